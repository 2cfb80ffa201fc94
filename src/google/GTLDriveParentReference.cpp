/*
 * Defines the parent-reference class, whose identifier property uses the JSON key "id".
 */
#include "google/GTLDriveParentReference.h"

GTL_DEFINE_CLASS(
    GTLDriveParentReference, GTLObject, GTL_DRIVE_PARENT_REFERENCE_PROPERTIES, .propertyToJSONKeyMap = [] {
        return GTLKeyMap{{"identifier", "id"}};
    })
