/*
 * Defines GTLDriveAbout from its property list; the property ETag uses the JSON key "etag".
 */
#include "google/GTLDriveAbout.h"

GTL_DEFINE_CLASS(
    GTLDriveAbout, GTLObject, GTL_DRIVE_ABOUT_PROPERTIES, .propertyToJSONKeyMap = [] {
        return GTLKeyMap{{"ETag", "etag"}};
    })
