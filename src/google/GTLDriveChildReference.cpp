/*
 * Defines GTLDriveChildReference; identifier uses the JSON key "id".
 */
#include "google/GTLDriveChildReference.h"

GTL_DEFINE_CLASS(
    GTLDriveChildReference, GTLObject, GTL_DRIVE_CHILD_REFERENCE_PROPERTIES, .propertyToJSONKeyMap = [] {
        return GTLKeyMap{{"identifier", "id"}};
    })
