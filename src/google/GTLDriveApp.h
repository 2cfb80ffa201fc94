/*
 * Declares the app model as a GTLObject whose properties come from one macro list shared with
 * GTLDriveApp.cpp. Icons are an array of GTLDriveAppIconsItem, and the file extensions and MIME
 * types an app handles are string arrays.
 */
#pragma once

// An application installed in the user's Drive.
// JSON kind "drive#app".

#include "google/GTLDriveAppIconsItem.h"
#include "google/GTLObject.h"

// Flags such as authorized, installed, useByDefault and the supports entries are typed Number.
// identifier is the property whose JSON key is "id" in the key map of the .cpp, so renaming it
// here means changing that map too.
#define GTL_DRIVE_APP_PROPERTIES(P)                                  \
    P(Number, authorized, Authorized)                                \
    P(ArrayOf(GTLDriveAppIconsItem), icons, Icons)                   \
    P(String, identifier, Identifier)                                \
    P(Number, installed, Installed)                                  \
    P(String, kind, Kind)                                            \
    P(String, name, Name)                                            \
    P(String, objectType, ObjectType)                                \
    P(StringArray, primaryFileExtensions, PrimaryFileExtensions)     \
    P(StringArray, primaryMimeTypes, PrimaryMimeTypes)               \
    P(String, productUrl, ProductUrl)                                \
    P(StringArray, secondaryFileExtensions, SecondaryFileExtensions) \
    P(StringArray, secondaryMimeTypes, SecondaryMimeTypes)           \
    P(Number, supportsCreate, SupportsCreate)                        \
    P(Number, supportsImport, SupportsImport)                        \
    P(Number, useByDefault, UseByDefault)

// Registered for the kind "drive#app"; GTLDriveAppList holds these in its items array.
class GTLDriveApp : public GTLObject {
    GTL_OBJECT_CLASS(GTLDriveApp)
    GTL_PROPERTIES(GTL_DRIVE_APP_PROPERTIES)
};
