/*
 * Declares a list of children as a GTLCollectionObject. Its items are GTLDriveChildReference
 * values, which hold an identifier and links rather than a full GTLDriveFile. Like the change
 * list, it carries nextLink and nextPageToken.
 */
#pragma once

// A page of a folder's children.
// JSON kind "drive#childList".

#include "google/GTLCollectionObject.h"
#include "google/GTLDriveChildReference.h"

#define GTL_DRIVE_CHILD_LIST_PROPERTIES(P)           \
    P(String, ETag, ETag)                            \
    P(ArrayOf(GTLDriveChildReference), items, Items) \
    P(String, kind, Kind)                            \
    P(String, nextLink, NextLink)                    \
    P(String, nextPageToken, NextPageToken)          \
    P(String, selfLink, SelfLink)

class GTLDriveChildList : public GTLCollectionObject {
    GTL_OBJECT_CLASS(GTLDriveChildList)
    GTL_PROPERTIES(GTL_DRIVE_CHILD_LIST_PROPERTIES)
};
