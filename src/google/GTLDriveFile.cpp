/*
 * Defines GTLDriveFile, mapping ETag, descriptionProperty and identifier to the JSON keys "etag",
 * "description" and "id".
 */
#include "google/GTLDriveFile.h"

GTL_DEFINE_CLASS(
    GTLDriveFile, GTLObject, GTL_DRIVE_FILE_PROPERTIES, .propertyToJSONKeyMap = [] {
        return GTLKeyMap{{"ETag", "etag"}, {"descriptionProperty", "description"}, {"identifier", "id"}};
    })
