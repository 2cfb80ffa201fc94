/*
 * Defines the permission-list collection class; ETag is read from JSON "etag".
 */
#include "google/GTLDrivePermissionList.h"

GTL_DEFINE_CLASS(
    GTLDrivePermissionList, GTLCollectionObject, GTL_DRIVE_PERMISSION_LIST_PROPERTIES, .propertyToJSONKeyMap = [] {
        return GTLKeyMap{{"ETag", "etag"}};
    })
