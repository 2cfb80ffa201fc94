/*
 * Defines the file-list collection class; its ETag property uses the JSON key "etag".
 */
#include "google/GTLDriveFileList.h"

GTL_DEFINE_CLASS(
    GTLDriveFileList, GTLCollectionObject, GTL_DRIVE_FILE_LIST_PROPERTIES, .propertyToJSONKeyMap = [] {
        return GTLKeyMap{{"ETag", "etag"}};
    })
