/*
 * Defines GTLDriveAppList on GTLCollectionObject; ETag uses the JSON key "etag".
 */
#include "google/GTLDriveAppList.h"

GTL_DEFINE_CLASS(
    GTLDriveAppList, GTLCollectionObject, GTL_DRIVE_APP_LIST_PROPERTIES, .propertyToJSONKeyMap = [] {
        return GTLKeyMap{{"ETag", "etag"}};
    })
