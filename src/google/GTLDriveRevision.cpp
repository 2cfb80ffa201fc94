/*
 * Defines the revision class, mapping ETag to "etag" and identifier to "id".
 */
#include "google/GTLDriveRevision.h"

GTL_DEFINE_CLASS(
    GTLDriveRevision, GTLObject, GTL_DRIVE_REVISION_PROPERTIES, .propertyToJSONKeyMap = [] {
        return GTLKeyMap{{"ETag", "etag"}, {"identifier", "id"}};
    })
