#pragma once

// The MIME types a source MIME type can be imported as.

#include "google/GTLObject.h"

#define GTL_DRIVE_ABOUT_IMPORT_FORMATS_ITEM_PROPERTIES(P) \
    P(String, source, Source)                             \
    P(StringArray, targets, Targets)

class GTLDriveAboutImportFormatsItem : public GTLObject {
    GTL_OBJECT_CLASS(GTLDriveAboutImportFormatsItem)
    GTL_PROPERTIES(GTL_DRIVE_ABOUT_IMPORT_FORMATS_ITEM_PROPERTIES)
};
