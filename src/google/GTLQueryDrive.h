/*
 * Builds Drive API version 2 requests. A caller picks the static constructor named for the
 * resource and verb and gets a shared GTLQueryDrive that already holds the parameters that call
 * needs. It then changes optional parameters through the accessors before handing the query to the
 * service that runs GTLQuery objects. The property-list macro below is the only place the
 * parameters are listed, and GTL_PROPERTIES expands it inside the class.
 */
#pragma once

// The calls of the Google Drive API (version 2): a query class whose
// parameters are dynamic properties sent under their own names, and one
// constructor per API method. A constructor sets the method name, the
// parameters it names (and no others), the body object, the upload
// parameters where it takes them and the class of the result; a
// constructor that takes a body object gives no query (nullptr) without
// one. Callers add further parameters (maxResults, pageToken, q, ...) with
// the setters.
//
//   auto query = GTLQueryDrive::queryForChildrenListWithFolderId("root");
//   query->setMaxResults(100);

#include <memory>
#include <string_view>

#include "google/GTLDriveChildReference.h"
#include "google/GTLDriveFile.h"
#include "google/GTLDriveParentReference.h"
#include "google/GTLDrivePermission.h"
#include "google/GTLDriveRevision.h"
#include "google/GTLQuery.h"
#include "google/GTLUploadParameters.h"

// Each row gives a parameter's value kind, the name it is sent under, and the capitalised form
// used in accessor names such as setMaxResults. The rows are in alphabetical order of name. A new
// parameter is added here as one more row.
#define GTL_QUERY_DRIVE_PROPERTIES(P)                       \
    P(String, appId, AppId)                                 \
    P(String, changeId, ChangeId)                           \
    P(String, childId, ChildId)                             \
    P(Bool, convert, Convert)                               \
    P(String, fields, Fields)                               \
    P(String, fileId, FileId)                               \
    P(String, folderId, FolderId)                           \
    P(Bool, includeDeleted, IncludeDeleted)                 \
    P(Bool, includeSubscribed, IncludeSubscribed)           \
    P(Int64, maxChangeIdCount, MaxChangeIdCount)            \
    P(Int64, maxResults, MaxResults)                        \
    P(Bool, newRevision, NewRevision)                       \
    P(Bool, ocr, Ocr)                                       \
    P(String, ocrLanguage, OcrLanguage)                     \
    P(String, pageToken, PageToken)                         \
    P(String, parentId, ParentId)                           \
    P(String, permissionId, PermissionId)                   \
    P(Bool, pinned, Pinned)                                 \
    P(String, projection, Projection)                       \
    P(String, q, Q)                                         \
    P(String, revisionId, RevisionId)                       \
    P(Bool, sendNotificationEmails, SendNotificationEmails) \
    P(Bool, setModifiedDate, SetModifiedDate)               \
    P(String, sourceLanguage, SourceLanguage)               \
    P(Int64, startChangeId, StartChangeId)                  \
    P(String, targetLanguage, TargetLanguage)               \
    P(String, timedTextLanguage, TimedTextLanguage)         \
    P(String, timedTextTrackName, TimedTextTrackName)       \
    P(Bool, updateViewedDate, UpdateViewedDate)

// Takes its request machinery from GTLQuery and adds only parameter accessors and the per-method
// constructors.
class GTLQueryDrive : public GTLQuery {
    GTL_QUERY_CLASS(GTLQueryDrive)
    GTL_PROPERTIES(GTL_QUERY_DRIVE_PROPERTIES)

    static std::shared_ptr<GTLQueryDrive> queryForAboutGet();
    // Lookups take only the identifier their method needs. List forms such as queryForAppsList
    // take none, so callers page through results with setPageToken and setMaxResults.
    static std::shared_ptr<GTLQueryDrive> queryForAppsGetWithAppId(std::string_view appId);
    static std::shared_ptr<GTLQueryDrive> queryForAppsList();
    static std::shared_ptr<GTLQueryDrive> queryForChangesGetWithChangeId(std::string_view changeId);
    static std::shared_ptr<GTLQueryDrive> queryForChangesList();
    // Children calls name an entry by two ids: folderId for the folder and childId for the entry.
    static std::shared_ptr<GTLQueryDrive> queryForChildrenDeleteWithFolderId(std::string_view folderId, std::string_view childId);
    static std::shared_ptr<GTLQueryDrive> queryForChildrenGetWithFolderId(std::string_view folderId, std::string_view childId);
    // The body object comes first and the folder id second, unlike the id-only children calls
    // above.
    static std::shared_ptr<GTLQueryDrive> queryForChildrenInsertWithObject(std::shared_ptr<GTLDriveChildReference> object, std::string_view folderId);
    static std::shared_ptr<GTLQueryDrive> queryForChildrenListWithFolderId(std::string_view folderId);
    // Takes a file body together with the id of the file it copies, and takes no upload
    // parameters.
    static std::shared_ptr<GTLQueryDrive> queryForFilesCopyWithObject(std::shared_ptr<GTLDriveFile> object, std::string_view fileId);
    static std::shared_ptr<GTLQueryDrive> queryForFilesDeleteWithFileId(std::string_view fileId);
    static std::shared_ptr<GTLQueryDrive> queryForFilesGetWithFileId(std::string_view fileId);
    // One of only two constructors that take upload parameters. It names no fileId, and it
    // receives the upload parameters by const reference to the shared pointer, so ownership stays
    // with the caller.
    static std::shared_ptr<GTLQueryDrive> queryForFilesInsertWithObject(std::shared_ptr<GTLDriveFile> object, const std::shared_ptr<GTLUploadParameters>& uploadParameters);
    static std::shared_ptr<GTLQueryDrive> queryForFilesList();
    // Patch takes no upload parameters, so it can change metadata only. Content goes through
    // queryForFilesUpdateWithObject.
    static std::shared_ptr<GTLQueryDrive> queryForFilesPatchWithObject(std::shared_ptr<GTLDriveFile> object, std::string_view fileId);
    // Touch, trash and untrash take only the file id and carry no body.
    static std::shared_ptr<GTLQueryDrive> queryForFilesTouchWithFileId(std::string_view fileId);
    static std::shared_ptr<GTLQueryDrive> queryForFilesTrashWithFileId(std::string_view fileId);
    static std::shared_ptr<GTLQueryDrive> queryForFilesUntrashWithFileId(std::string_view fileId);
    // Takes the body, the file id and the upload parameters, in that order.
    static std::shared_ptr<GTLQueryDrive> queryForFilesUpdateWithObject(std::shared_ptr<GTLDriveFile> object, std::string_view fileId, const std::shared_ptr<GTLUploadParameters>& uploadParameters);
    // Parents calls name a link by fileId and parentId, the reverse of the children calls, where
    // the folder comes first.
    static std::shared_ptr<GTLQueryDrive> queryForParentsDeleteWithFileId(std::string_view fileId, std::string_view parentId);
    static std::shared_ptr<GTLQueryDrive> queryForParentsGetWithFileId(std::string_view fileId, std::string_view parentId);
    static std::shared_ptr<GTLQueryDrive> queryForParentsInsertWithObject(std::shared_ptr<GTLDriveParentReference> object, std::string_view fileId);
    static std::shared_ptr<GTLQueryDrive> queryForParentsListWithFileId(std::string_view fileId);
    // Permission calls name a permission by fileId and permissionId.
    static std::shared_ptr<GTLQueryDrive> queryForPermissionsDeleteWithFileId(std::string_view fileId, std::string_view permissionId);
    static std::shared_ptr<GTLQueryDrive> queryForPermissionsGetWithFileId(std::string_view fileId, std::string_view permissionId);
    static std::shared_ptr<GTLQueryDrive> queryForPermissionsInsertWithObject(std::shared_ptr<GTLDrivePermission> object, std::string_view fileId);
    static std::shared_ptr<GTLQueryDrive> queryForPermissionsListWithFileId(std::string_view fileId);
    // Patch and update have the same signature and differ only in the API method they name.
    static std::shared_ptr<GTLQueryDrive> queryForPermissionsPatchWithObject(std::shared_ptr<GTLDrivePermission> object, std::string_view fileId, std::string_view permissionId);
    static std::shared_ptr<GTLQueryDrive> queryForPermissionsUpdateWithObject(std::shared_ptr<GTLDrivePermission> object, std::string_view fileId, std::string_view permissionId);
    // Revisions have get, list, patch, update and delete constructors but no insert.
    static std::shared_ptr<GTLQueryDrive> queryForRevisionsDeleteWithFileId(std::string_view fileId, std::string_view revisionId);
    static std::shared_ptr<GTLQueryDrive> queryForRevisionsGetWithFileId(std::string_view fileId, std::string_view revisionId);
    static std::shared_ptr<GTLQueryDrive> queryForRevisionsListWithFileId(std::string_view fileId);
    static std::shared_ptr<GTLQueryDrive> queryForRevisionsPatchWithObject(std::shared_ptr<GTLDriveRevision> object, std::string_view fileId, std::string_view revisionId);
    static std::shared_ptr<GTLQueryDrive> queryForRevisionsUpdateWithObject(std::shared_ptr<GTLDriveRevision> object, std::string_view fileId, std::string_view revisionId);
};
