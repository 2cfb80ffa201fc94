/*
 * Declares one element of the roleSets array of GTLDriveAboutAdditionalRoleInfoItem: a primary
 * role string and a string array of roles that go with it.
 */
#pragma once

// The additional roles that go with one primary role.

#include "google/GTLObject.h"

#define GTL_DRIVE_ABOUT_ADDITIONAL_ROLE_INFO_ITEM_ROLE_SETS_ITEM_PROPERTIES(P) \
    P(StringArray, additionalRoles, AdditionalRoles)                           \
    P(String, primaryRole, PrimaryRole)

class GTLDriveAboutAdditionalRoleInfoItemRoleSetsItem : public GTLObject {
    GTL_OBJECT_CLASS(GTLDriveAboutAdditionalRoleInfoItemRoleSetsItem)
    GTL_PROPERTIES(GTL_DRIVE_ABOUT_ADDITIONAL_ROLE_INFO_ITEM_ROLE_SETS_ITEM_PROPERTIES)
};
