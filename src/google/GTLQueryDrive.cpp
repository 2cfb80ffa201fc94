/*
 * Offers one factory function per Drive RPC method. Each function names the method, sets the path
 * IDs it takes as string parameters, and records the class the response is expected to decode
 * into. The delete methods record none. Functions that take an object go through withBody, which
 * returns nullptr when the object is missing and attaches upload parameters for files.insert and
 * files.update. The rest go straight to make. All of them build their query through
 * GTLQueryDrive::queryWithMethodName, so each one consumes a request number.
 */
#include "google/GTLQueryDrive.h"

#include <initializer_list>
#include <utility>

#include "google/GTLDriveAbout.h"
#include "google/GTLDriveApp.h"
#include "google/GTLDriveAppList.h"
#include "google/GTLDriveChange.h"
#include "google/GTLDriveChangeList.h"
#include "google/GTLDriveChildList.h"
#include "google/GTLDriveChildReference.h"
#include "google/GTLDriveFile.h"
#include "google/GTLDriveFileList.h"
#include "google/GTLDriveParentList.h"
#include "google/GTLDriveParentReference.h"
#include "google/GTLDrivePermission.h"
#include "google/GTLDrivePermissionList.h"
#include "google/GTLDriveRevision.h"
#include "google/GTLDriveRevisionList.h"

// Defines GTLQueryDrive's class record with GTLQuery as its parent. queryOfClassWithMethodName
// refuses any class that is not a subclass of GTLQuery, so the factories below depend on this
// parent link.
GTL_DEFINE_CLASS(GTLQueryDrive, GTLQuery, GTL_QUERY_DRIVE_PROPERTIES)

namespace {

using Parameters = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// A query for the method with the given text parameters and result class.
std::shared_ptr<GTLQueryDrive> make(std::string_view methodName, const GTLClass* expectedClass, Parameters parameters) {
    // Every method name passed in here is a non-empty literal, so the empty-name nullptr return
    // cannot occur, and the result is used without a check.
    auto query = GTLQueryDrive::queryWithMethodName(methodName);
    // Each pair is stored as a string Value under its own name. The first pair creates the
    // parameter dictionary, and an empty ID is still stored, as "".
    for (const auto& [name, value] : parameters) query->setJSONValue(name, platform::Value(std::string(value)));
    // nullptr, used by the delete methods, leaves the query with no expected class.
    query->setExpectedObjectClass(expectedClass);
    return query;
}

// The same with a body object (no query without one) and, for uploads,
// the media source (nullptr for none).
std::shared_ptr<GTLQueryDrive> withBody(std::string_view methodName, const GTLClass* expectedClass,
                                        Parameters parameters, std::shared_ptr<GTLObject> body,
                                        const std::shared_ptr<GTLUploadParameters>& uploadParameters = nullptr) {
    // Checks the body before calling make, so a rejected call draws no request number from the
    // shared sequence.
    if (!body) return nullptr;
    auto query = make(methodName, expectedClass, parameters);
    query->setBodyObject(std::move(body));
    // setUploadParameters stores a copy, so later changes to the caller's upload object do not
    // affect this query. When the argument is nullptr, the query has no upload source.
    if (uploadParameters) query->setUploadParameters(uploadParameters);
    return query;
}

}  // namespace

std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForAboutGet() {
    // Takes no parameters, so the query's JSON stays null, and the response is decoded as
    // GTLDriveAbout.
    return make("drive.about.get", &GTLDriveAbout::staticClass(), {});
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForAppsGetWithAppId(std::string_view appId) {
    // For example, appId "abc" gives parameters {"appId": "abc"} on method "drive.apps.get".
    return make("drive.apps.get", &GTLDriveApp::staticClass(), {{"appId", appId}});
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForAppsList() {
    return make("drive.apps.list", &GTLDriveAppList::staticClass(), {});
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForChangesGetWithChangeId(std::string_view changeId) {
    return make("drive.changes.get", &GTLDriveChange::staticClass(), {{"changeId", changeId}});
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForChangesList() {
    // Takes no parameters. Paging or filter values would have to be set on the returned query
    // afterwards.
    return make("drive.changes.list", &GTLDriveChangeList::staticClass(), {});
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForChildrenDeleteWithFolderId(std::string_view folderId,
                                                                                 std::string_view childId) {
    // Both IDs are set as parameters, and no expected class is given, as with every delete here.
    return make("drive.children.delete", nullptr, {{"folderId", folderId}, {"childId", childId}});
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForChildrenGetWithFolderId(std::string_view folderId,
                                                                              std::string_view childId) {
    return make("drive.children.get", &GTLDriveChildReference::staticClass(),
                {{"folderId", folderId}, {"childId", childId}});
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForChildrenInsertWithObject(
    std::shared_ptr<GTLDriveChildReference> object, std::string_view folderId) {
    // The child reference is the body and the folder is the only parameter. A null object returns
    // nullptr.
    return withBody("drive.children.insert", &GTLDriveChildReference::staticClass(), {{"folderId", folderId}},
                    std::move(object));
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForChildrenListWithFolderId(std::string_view folderId) {
    return make("drive.children.list", &GTLDriveChildList::staticClass(), {{"folderId", folderId}});
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForFilesCopyWithObject(std::shared_ptr<GTLDriveFile> object,
                                                                          std::string_view fileId) {
    // The body describes the new file and fileId names the file being copied. The response is
    // decoded as a GTLDriveFile.
    return withBody("drive.files.copy", &GTLDriveFile::staticClass(), {{"fileId", fileId}}, std::move(object));
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForFilesDeleteWithFileId(std::string_view fileId) {
    return make("drive.files.delete", nullptr, {{"fileId", fileId}});
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForFilesGetWithFileId(std::string_view fileId) {
    return make("drive.files.get", &GTLDriveFile::staticClass(), {{"fileId", fileId}});
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForFilesInsertWithObject(
    std::shared_ptr<GTLDriveFile> object, const std::shared_ptr<GTLUploadParameters>& uploadParameters) {
    // Takes no ID parameter, because the file does not exist yet. Upload parameters are optional,
    // and nullptr sends metadata only.
    return withBody("drive.files.insert", &GTLDriveFile::staticClass(), {}, std::move(object), uploadParameters);
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForFilesList() {
    return make("drive.files.list", &GTLDriveFileList::staticClass(), {});
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForFilesPatchWithObject(std::shared_ptr<GTLDriveFile> object,
                                                                           std::string_view fileId) {
    // Unlike files.update, patch takes no upload parameters, so only the metadata in the body is
    // sent.
    return withBody("drive.files.patch", &GTLDriveFile::staticClass(), {{"fileId", fileId}}, std::move(object));
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForFilesTouchWithFileId(std::string_view fileId) {
    // Takes no body, only the file ID. The changed file comes back as a GTLDriveFile, the same as
    // for trash and untrash below.
    return make("drive.files.touch", &GTLDriveFile::staticClass(), {{"fileId", fileId}});
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForFilesTrashWithFileId(std::string_view fileId) {
    return make("drive.files.trash", &GTLDriveFile::staticClass(), {{"fileId", fileId}});
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForFilesUntrashWithFileId(std::string_view fileId) {
    return make("drive.files.untrash", &GTLDriveFile::staticClass(), {{"fileId", fileId}});
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForFilesUpdateWithObject(
    std::shared_ptr<GTLDriveFile> object, std::string_view fileId,
    const std::shared_ptr<GTLUploadParameters>& uploadParameters) {
    // The only factory here that takes an ID parameter, a body and upload parameters together.
    return withBody("drive.files.update", &GTLDriveFile::staticClass(), {{"fileId", fileId}}, std::move(object),
                    uploadParameters);
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForParentsDeleteWithFileId(std::string_view fileId,
                                                                              std::string_view parentId) {
    // Removes a parent link, so both the file and parent IDs are needed, and no result class is
    // expected.
    return make("drive.parents.delete", nullptr, {{"fileId", fileId}, {"parentId", parentId}});
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForParentsGetWithFileId(std::string_view fileId,
                                                                           std::string_view parentId) {
    return make("drive.parents.get", &GTLDriveParentReference::staticClass(),
                {{"fileId", fileId}, {"parentId", parentId}});
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForParentsInsertWithObject(
    std::shared_ptr<GTLDriveParentReference> object, std::string_view fileId) {
    // The body is the parent reference to add, and fileId names the file that gets it.
    return withBody("drive.parents.insert", &GTLDriveParentReference::staticClass(), {{"fileId", fileId}},
                    std::move(object));
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForParentsListWithFileId(std::string_view fileId) {
    return make("drive.parents.list", &GTLDriveParentList::staticClass(), {{"fileId", fileId}});
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForPermissionsDeleteWithFileId(std::string_view fileId,
                                                                                  std::string_view permissionId) {
    return make("drive.permissions.delete", nullptr, {{"fileId", fileId}, {"permissionId", permissionId}});
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForPermissionsGetWithFileId(std::string_view fileId,
                                                                               std::string_view permissionId) {
    // Both IDs are set as parameters, and the response is decoded as a single GTLDrivePermission.
    return make("drive.permissions.get", &GTLDrivePermission::staticClass(),
                {{"fileId", fileId}, {"permissionId", permissionId}});
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForPermissionsInsertWithObject(
    std::shared_ptr<GTLDrivePermission> object, std::string_view fileId) {
    // Takes only fileId, because the permission being inserted has no ID until the response
    // returns one.
    return withBody("drive.permissions.insert", &GTLDrivePermission::staticClass(), {{"fileId", fileId}},
                    std::move(object));
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForPermissionsListWithFileId(std::string_view fileId) {
    return make("drive.permissions.list", &GTLDrivePermissionList::staticClass(), {{"fileId", fileId}});
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForPermissionsPatchWithObject(
    std::shared_ptr<GTLDrivePermission> object, std::string_view fileId, std::string_view permissionId) {
    // The same parameters as permissions.update below; the two queries differ only in the method
    // name.
    return withBody("drive.permissions.patch", &GTLDrivePermission::staticClass(),
                    {{"fileId", fileId}, {"permissionId", permissionId}}, std::move(object));
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForPermissionsUpdateWithObject(
    std::shared_ptr<GTLDrivePermission> object, std::string_view fileId, std::string_view permissionId) {
    return withBody("drive.permissions.update", &GTLDrivePermission::staticClass(),
                    {{"fileId", fileId}, {"permissionId", permissionId}}, std::move(object));
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForRevisionsDeleteWithFileId(std::string_view fileId,
                                                                                std::string_view revisionId) {
    // Needs both IDs, and no result class is expected.
    return make("drive.revisions.delete", nullptr, {{"fileId", fileId}, {"revisionId", revisionId}});
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForRevisionsGetWithFileId(std::string_view fileId,
                                                                             std::string_view revisionId) {
    return make("drive.revisions.get", &GTLDriveRevision::staticClass(),
                {{"fileId", fileId}, {"revisionId", revisionId}});
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForRevisionsListWithFileId(std::string_view fileId) {
    return make("drive.revisions.list", &GTLDriveRevisionList::staticClass(), {{"fileId", fileId}});
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForRevisionsPatchWithObject(std::shared_ptr<GTLDriveRevision> object,
                                                                               std::string_view fileId,
                                                                               std::string_view revisionId) {
    // The same shape as the permission patch and update: two ID parameters plus a required body.
    return withBody("drive.revisions.patch", &GTLDriveRevision::staticClass(),
                    {{"fileId", fileId}, {"revisionId", revisionId}}, std::move(object));
}
std::shared_ptr<GTLQueryDrive> GTLQueryDrive::queryForRevisionsUpdateWithObject(
    std::shared_ptr<GTLDriveRevision> object, std::string_view fileId, std::string_view revisionId) {
    // With a null revision object, withBody returns nullptr before any parameters are set.
    return withBody("drive.revisions.update", &GTLDriveRevision::staticClass(),
                    {{"fileId", fileId}, {"revisionId", revisionId}}, std::move(object));
}
