/*
 * Defines the revision-list collection class; ETag maps to JSON "etag".
 */
#include "google/GTLDriveRevisionList.h"

GTL_DEFINE_CLASS(
    GTLDriveRevisionList, GTLCollectionObject, GTL_DRIVE_REVISION_LIST_PROPERTIES, .propertyToJSONKeyMap = [] {
        return GTLKeyMap{{"ETag", "etag"}};
    })
