#pragma once

// One feature of the account and its request limit.

#include "google/GTLObject.h"

#define GTL_DRIVE_ABOUT_FEATURES_ITEM_PROPERTIES(P) \
    P(String, featureName, FeatureName)             \
    P(Number, featureRate, FeatureRate)

class GTLDriveAboutFeaturesItem : public GTLObject {
    GTL_OBJECT_CLASS(GTLDriveAboutFeaturesItem)
    GTL_PROPERTIES(GTL_DRIVE_ABOUT_FEATURES_ITEM_PROPERTIES)
};
