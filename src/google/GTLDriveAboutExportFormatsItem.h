#pragma once

// The MIME types a source MIME type can be exported to.

#include "google/GTLObject.h"

#define GTL_DRIVE_ABOUT_EXPORT_FORMATS_ITEM_PROPERTIES(P) \
    P(String, source, Source)                             \
    P(StringArray, targets, Targets)

class GTLDriveAboutExportFormatsItem : public GTLObject {
    GTL_OBJECT_CLASS(GTLDriveAboutExportFormatsItem)
    GTL_PROPERTIES(GTL_DRIVE_ABOUT_EXPORT_FORMATS_ITEM_PROPERTIES)
};
