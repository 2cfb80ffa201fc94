/*
 * Defines the parent-list collection class, mapping its ETag property to JSON "etag".
 */
#include "google/GTLDriveParentList.h"

GTL_DEFINE_CLASS(
    GTLDriveParentList, GTLCollectionObject, GTL_DRIVE_PARENT_LIST_PROPERTIES, .propertyToJSONKeyMap = [] {
        return GTLKeyMap{{"ETag", "etag"}};
    })
