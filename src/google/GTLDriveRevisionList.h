/*
 * Declares the revision-list collection: an items array of GTLDriveRevision plus ETag, kind and
 * self link strings, with no paging fields.
 */
#pragma once

// A file's revisions.
// JSON kind "drive#revisionList".

#include "google/GTLCollectionObject.h"
#include "google/GTLDriveRevision.h"

#define GTL_DRIVE_REVISION_LIST_PROPERTIES(P)  \
    P(String, ETag, ETag)                      \
    P(ArrayOf(GTLDriveRevision), items, Items) \
    P(String, kind, Kind)                      \
    P(String, selfLink, SelfLink)

class GTLDriveRevisionList : public GTLCollectionObject {
    GTL_OBJECT_CLASS(GTLDriveRevisionList)
    GTL_PROPERTIES(GTL_DRIVE_REVISION_LIST_PROPERTIES)
};
