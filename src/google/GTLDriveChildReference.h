#pragma once

// A reference to a folder's child.
// JSON kind "drive#childReference".

#include "google/GTLObject.h"

#define GTL_DRIVE_CHILD_REFERENCE_PROPERTIES(P) \
    P(String, childLink, ChildLink)             \
    P(String, identifier, Identifier)           \
    P(String, kind, Kind)                       \
    P(String, selfLink, SelfLink)

class GTLDriveChildReference : public GTLObject {
    GTL_OBJECT_CLASS(GTLDriveChildReference)
    GTL_PROPERTIES(GTL_DRIVE_CHILD_REFERENCE_PROPERTIES)
};
