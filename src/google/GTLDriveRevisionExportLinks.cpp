/*
 * Defines the revision export-links class; undeclared entries decode as strings.
 */
#include "google/GTLDriveRevisionExportLinks.h"

GTL_DEFINE_CLASS(
    GTLDriveRevisionExportLinks, GTLObject, GTL_DRIVE_REVISION_EXPORT_LINKS_PROPERTIES,
    .classForAdditionalProperties = [] { return &GTLClass::NSString(); })
