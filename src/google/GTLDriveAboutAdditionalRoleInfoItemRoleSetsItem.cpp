/*
 * Defines the role-set class from the same property list its header declares.
 */
#include "google/GTLDriveAboutAdditionalRoleInfoItemRoleSetsItem.h"

GTL_DEFINE_CLASS(GTLDriveAboutAdditionalRoleInfoItemRoleSetsItem, GTLObject,
                 GTL_DRIVE_ABOUT_ADDITIONAL_ROLE_INFO_ITEM_ROLE_SETS_ITEM_PROPERTIES)
