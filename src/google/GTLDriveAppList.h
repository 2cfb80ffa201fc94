/*
 * Declares the app list as a GTLCollectionObject rather than a plain GTLObject. Its items array
 * holds GTLDriveApp values, and unlike the change and child lists it has no nextPageToken.
 */
#pragma once

// A list of applications.
// JSON kind "drive#appList".

#include "google/GTLCollectionObject.h"
#include "google/GTLDriveApp.h"

#define GTL_DRIVE_APP_LIST_PROPERTIES(P)  \
    P(String, ETag, ETag)                 \
    P(ArrayOf(GTLDriveApp), items, Items) \
    P(String, kind, Kind)                 \
    P(String, selfLink, SelfLink)

class GTLDriveAppList : public GTLCollectionObject {
    GTL_OBJECT_CLASS(GTLDriveAppList)
    GTL_PROPERTIES(GTL_DRIVE_APP_LIST_PROPERTIES)
};
