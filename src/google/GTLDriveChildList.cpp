/*
 * Defines GTLDriveChildList on GTLCollectionObject; ETag uses the JSON key "etag".
 */
#include "google/GTLDriveChildList.h"

GTL_DEFINE_CLASS(
    GTLDriveChildList, GTLCollectionObject, GTL_DRIVE_CHILD_LIST_PROPERTIES, .propertyToJSONKeyMap = [] {
        return GTLKeyMap{{"ETag", "etag"}};
    })
