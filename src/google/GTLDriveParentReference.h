/*
 * Declares a parent-folder reference: string identifier, kind, parent link and self link, and an
 * isRoot flag typed as Number; identifier is read from JSON "id".
 */
#pragma once

// A reference to a file's parent folder.
// JSON kind "drive#parentReference".

#include "google/GTLObject.h"

#define GTL_DRIVE_PARENT_REFERENCE_PROPERTIES(P) \
    P(String, identifier, Identifier)            \
    P(Number, isRoot, IsRoot)                    \
    P(String, kind, Kind)                        \
    P(String, parentLink, ParentLink)            \
    P(String, selfLink, SelfLink)

class GTLDriveParentReference : public GTLObject {
    GTL_OBJECT_CLASS(GTLDriveParentReference)
    GTL_PROPERTIES(GTL_DRIVE_PARENT_REFERENCE_PROPERTIES)
};
