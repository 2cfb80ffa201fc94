/*
 * Defines GTLDriveChange; identifier uses the JSON key "id".
 */
#include "google/GTLDriveChange.h"

GTL_DEFINE_CLASS(
    GTLDriveChange, GTLObject, GTL_DRIVE_CHANGE_PROPERTIES, .propertyToJSONKeyMap = [] {
        return GTLKeyMap{{"identifier", "id"}};
    })
