/*
 * Defines GTLDriveChangeList on GTLCollectionObject; ETag uses the JSON key "etag".
 */
#include "google/GTLDriveChangeList.h"

GTL_DEFINE_CLASS(
    GTLDriveChangeList, GTLCollectionObject, GTL_DRIVE_CHANGE_LIST_PROPERTIES, .propertyToJSONKeyMap = [] {
        return GTLKeyMap{{"ETag", "etag"}};
    })
