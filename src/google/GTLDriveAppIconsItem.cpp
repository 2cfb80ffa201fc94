/*
 * Defines the icon class from its property list, with no key map.
 */
#include "google/GTLDriveAppIconsItem.h"

GTL_DEFINE_CLASS(GTLDriveAppIconsItem, GTLObject, GTL_DRIVE_APP_ICONS_ITEM_PROPERTIES)
