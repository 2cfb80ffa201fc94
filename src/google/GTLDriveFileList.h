/*
 * Declares one page of a file listing as a collection object: an items array of GTLDriveFile, the
 * paging fields nextLink and nextPageToken, and kind, ETag and self link.
 */
#pragma once

// A page of files.
// JSON kind "drive#fileList".

#include "google/GTLCollectionObject.h"
#include "google/GTLDriveFile.h"

#define GTL_DRIVE_FILE_LIST_PROPERTIES(P)   \
    P(String, ETag, ETag)                   \
    P(ArrayOf(GTLDriveFile), items, Items)  \
    P(String, kind, Kind)                   \
    P(String, nextLink, NextLink)           \
    P(String, nextPageToken, NextPageToken) \
    P(String, selfLink, SelfLink)

class GTLDriveFileList : public GTLCollectionObject {
    GTL_OBJECT_CLASS(GTLDriveFileList)
    GTL_PROPERTIES(GTL_DRIVE_FILE_LIST_PROPERTIES)
};
