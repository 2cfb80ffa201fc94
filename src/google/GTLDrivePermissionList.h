/*
 * Declares the permission-list collection: an items array of GTLDrivePermission with ETag, kind
 * and self link strings, and no paging fields.
 */
#pragma once

// A file's permissions.
// JSON kind "drive#permissionList".

#include "google/GTLCollectionObject.h"
#include "google/GTLDrivePermission.h"

#define GTL_DRIVE_PERMISSION_LIST_PROPERTIES(P)  \
    P(String, ETag, ETag)                        \
    P(ArrayOf(GTLDrivePermission), items, Items) \
    P(String, kind, Kind)                        \
    P(String, selfLink, SelfLink)

class GTLDrivePermissionList : public GTLCollectionObject {
    GTL_OBJECT_CLASS(GTLDrivePermissionList)
    GTL_PROPERTIES(GTL_DRIVE_PERMISSION_LIST_PROPERTIES)
};
