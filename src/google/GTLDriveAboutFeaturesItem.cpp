/*
 * Defines the feature class from its header's property list, with no key map.
 */
#include "google/GTLDriveAboutFeaturesItem.h"

GTL_DEFINE_CLASS(GTLDriveAboutFeaturesItem, GTLObject, GTL_DRIVE_ABOUT_FEATURES_ITEM_PROPERTIES)
