/*
 * Declares one element of the icons array of GTLDriveApp: the icon's category, its address as a
 * string and its size as a number.
 */
#pragma once

// One icon of an application.

#include "google/GTLObject.h"

#define GTL_DRIVE_APP_ICONS_ITEM_PROPERTIES(P) \
    P(String, category, Category)              \
    P(String, iconUrl, IconUrl)                \
    P(Number, size, Size)

class GTLDriveAppIconsItem : public GTLObject {
    GTL_OBJECT_CLASS(GTLDriveAppIconsItem)
    GTL_PROPERTIES(GTL_DRIVE_APP_ICONS_ITEM_PROPERTIES)
};
