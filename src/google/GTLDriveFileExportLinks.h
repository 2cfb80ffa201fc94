#pragma once

// The export addresses of a native document: MIME type -> URL text, read
// with JSONValueForKey("application/pdf") or as additional properties
// (strings).

#include "google/GTLObject.h"

#define GTL_DRIVE_FILE_EXPORT_LINKS_PROPERTIES(P)

class GTLDriveFileExportLinks : public GTLObject {
    GTL_OBJECT_CLASS(GTLDriveFileExportLinks)
    GTL_PROPERTIES(GTL_DRIVE_FILE_EXPORT_LINKS_PROPERTIES)
};
