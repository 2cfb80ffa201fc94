/*
 * Declares the parent-list collection: an items array of GTLDriveParentReference with ETag, kind
 * and self link strings; unlike the file list it declares no paging fields.
 */
#pragma once

// A file's parents.
// JSON kind "drive#parentList".

#include "google/GTLCollectionObject.h"
#include "google/GTLDriveParentReference.h"

#define GTL_DRIVE_PARENT_LIST_PROPERTIES(P)           \
    P(String, ETag, ETag)                             \
    P(ArrayOf(GTLDriveParentReference), items, Items) \
    P(String, kind, Kind)                             \
    P(String, selfLink, SelfLink)

class GTLDriveParentList : public GTLCollectionObject {
    GTL_OBJECT_CLASS(GTLDriveParentList)
    GTL_PROPERTIES(GTL_DRIVE_PARENT_LIST_PROPERTIES)
};
