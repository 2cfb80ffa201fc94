/*
 * Declares the account model as a GTLObject whose properties all come from one macro list, which
 * GTLDriveAbout.cpp also passes to GTL_DEFINE_CLASS. Five properties are arrays of the nested item
 * types included below, and the rest are strings and numbers. The JSON key of ETag is set in the
 * key map in the .cpp.
 */
#pragma once

// The signed-in user's account: quota, limits, formats and features.
// JSON kind "drive#about".

#include "google/GTLDriveAboutAdditionalRoleInfoItem.h"
#include "google/GTLDriveAboutExportFormatsItem.h"
#include "google/GTLDriveAboutFeaturesItem.h"
#include "google/GTLDriveAboutImportFormatsItem.h"
#include "google/GTLDriveAboutMaxUploadSizesItem.h"
#include "google/GTLObject.h"

// Each entry is P(value type, property name, the name with a capital first letter). P is whatever
// macro the list is handed, so the declaration here and the definition in the .cpp read the same
// entries and cannot disagree. A property renamed here that has an entry in the key map of the
// .cpp, as ETag does, needs that entry changed too. GTLDriveChangeList has a field with the same
// name as largestChangeId.
#define GTL_DRIVE_ABOUT_PROPERTIES(P)                                                       \
    P(ArrayOf(GTLDriveAboutAdditionalRoleInfoItem), additionalRoleInfo, AdditionalRoleInfo) \
    P(String, domainSharingPolicy, DomainSharingPolicy)                                     \
    P(String, ETag, ETag)                                                                   \
    P(ArrayOf(GTLDriveAboutExportFormatsItem), exportFormats, ExportFormats)                \
    P(ArrayOf(GTLDriveAboutFeaturesItem), features, Features)                               \
    P(ArrayOf(GTLDriveAboutImportFormatsItem), importFormats, ImportFormats)                \
    P(Number, isCurrentAppInstalled, IsCurrentAppInstalled)                                 \
    P(String, kind, Kind)                                                                   \
    P(Number, largestChangeId, LargestChangeId)                                             \
    P(ArrayOf(GTLDriveAboutMaxUploadSizesItem), maxUploadSizes, MaxUploadSizes)             \
    P(String, name, Name)                                                                   \
    P(String, permissionId, PermissionId)                                                   \
    P(Number, quotaBytesTotal, QuotaBytesTotal)                                             \
    P(Number, quotaBytesUsed, QuotaBytesUsed)                                               \
    P(Number, quotaBytesUsedInTrash, QuotaBytesUsedInTrash)                                 \
    P(Number, remainingChangeIds, RemainingChangeIds)                                       \
    P(String, rootFolderId, RootFolderId)                                                   \
    P(String, selfLink, SelfLink)

// The class registered for the JSON kind "drive#about" once GTLDriveRegisterObjectClasses has run.
class GTLDriveAbout : public GTLObject {
    GTL_OBJECT_CLASS(GTLDriveAbout)
    GTL_PROPERTIES(GTL_DRIVE_ABOUT_PROPERTIES)
};
