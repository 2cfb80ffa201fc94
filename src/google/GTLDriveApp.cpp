/*
 * Defines GTLDriveApp; its property identifier uses the JSON key "id".
 */
#include "google/GTLDriveApp.h"

GTL_DEFINE_CLASS(
    GTLDriveApp, GTLObject, GTL_DRIVE_APP_PROPERTIES, .propertyToJSONKeyMap = [] {
        return GTLKeyMap{{"identifier", "id"}};
    })
