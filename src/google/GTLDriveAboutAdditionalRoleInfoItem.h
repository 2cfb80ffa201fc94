/*
 * Declares one entry of the additionalRoleInfo array of GTLDriveAbout: a file type string and its
 * role sets, each a GTLDriveAboutAdditionalRoleInfoItemRoleSetsItem, from one macro list.
 */
#pragma once

// Additional roles offered for one type of file.

#include "google/GTLDriveAboutAdditionalRoleInfoItemRoleSetsItem.h"
#include "google/GTLObject.h"

#define GTL_DRIVE_ABOUT_ADDITIONAL_ROLE_INFO_ITEM_PROPERTIES(P)                     \
    P(ArrayOf(GTLDriveAboutAdditionalRoleInfoItemRoleSetsItem), roleSets, RoleSets) \
    P(String, type, Type)

class GTLDriveAboutAdditionalRoleInfoItem : public GTLObject {
    GTL_OBJECT_CLASS(GTLDriveAboutAdditionalRoleInfoItem)
    GTL_PROPERTIES(GTL_DRIVE_ABOUT_ADDITIONAL_ROLE_INFO_ITEM_PROPERTIES)
};
