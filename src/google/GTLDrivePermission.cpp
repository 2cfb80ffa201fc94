/*
 * Defines the permission class, mapping ETag to "etag" and identifier to "id".
 */
#include "google/GTLDrivePermission.h"

GTL_DEFINE_CLASS(
    GTLDrivePermission, GTLObject, GTL_DRIVE_PERMISSION_PROPERTIES, .propertyToJSONKeyMap = [] {
        return GTLKeyMap{{"ETag", "etag"}, {"identifier", "id"}};
    })
