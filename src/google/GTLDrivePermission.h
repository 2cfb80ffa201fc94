/*
 * Declares the permission model: a role plus any additionalRoles, a type, value, name and photo
 * link, an auth key, a withLink flag typed as Number, and ETag, identifier, kind and self link.
 * The matching source renames ETag and identifier to the JSON keys "etag" and "id"; every other
 * property uses its own name as its key.
 */
#pragma once

// Who may do what with a file.
// JSON kind "drive#permission".

#include "google/GTLObject.h"

#define GTL_DRIVE_PERMISSION_PROPERTIES(P)           \
    P(StringArray, additionalRoles, AdditionalRoles) \
    P(String, authKey, AuthKey)                      \
    P(String, ETag, ETag)                            \
    P(String, identifier, Identifier)                \
    P(String, kind, Kind)                            \
    P(String, name, Name)                            \
    P(String, photoLink, PhotoLink)                  \
    P(String, role, Role)                            \
    P(String, selfLink, SelfLink)                    \
    P(String, type, Type)                            \
    P(String, value, Value)                          \
    P(Number, withLink, WithLink)

class GTLDrivePermission : public GTLObject {
    GTL_OBJECT_CLASS(GTLDrivePermission)
    GTL_PROPERTIES(GTL_DRIVE_PERMISSION_PROPERTIES)
};
