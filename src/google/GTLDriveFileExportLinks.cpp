/*
 * Defines the export-links class; its undeclared JSON entries decode as strings.
 */
#include "google/GTLDriveFileExportLinks.h"

GTL_DEFINE_CLASS(
    GTLDriveFileExportLinks, GTLObject, GTL_DRIVE_FILE_EXPORT_LINKS_PROPERTIES,
    .classForAdditionalProperties = [] { return &GTLClass::NSString(); })
