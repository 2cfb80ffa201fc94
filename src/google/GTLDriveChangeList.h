/*
 * Declares a list of GTLDriveChange items as a GTLCollectionObject. Besides items, it carries
 * largestChangeId as GTLDriveAbout does, and the strings nextLink and nextPageToken, which
 * GTLDriveAppList lacks.
 */
#pragma once

// A page of changes.
// JSON kind "drive#changeList".

#include "google/GTLCollectionObject.h"
#include "google/GTLDriveChange.h"

#define GTL_DRIVE_CHANGE_LIST_PROPERTIES(P)     \
    P(String, ETag, ETag)                       \
    P(ArrayOf(GTLDriveChange), items, Items)    \
    P(String, kind, Kind)                       \
    P(Number, largestChangeId, LargestChangeId) \
    P(String, nextLink, NextLink)               \
    P(String, nextPageToken, NextPageToken)     \
    P(String, selfLink, SelfLink)

class GTLDriveChangeList : public GTLCollectionObject {
    GTL_OBJECT_CLASS(GTLDriveChangeList)
    GTL_PROPERTIES(GTL_DRIVE_CHANGE_LIST_PROPERTIES)
};
