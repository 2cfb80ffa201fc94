#pragma once

// The export addresses of a revision: MIME type -> URL text (strings).

#include "google/GTLObject.h"

#define GTL_DRIVE_REVISION_EXPORT_LINKS_PROPERTIES(P)

class GTLDriveRevisionExportLinks : public GTLObject {
    GTL_OBJECT_CLASS(GTLDriveRevisionExportLinks)
    GTL_PROPERTIES(GTL_DRIVE_REVISION_EXPORT_LINKS_PROPERTIES)
};
