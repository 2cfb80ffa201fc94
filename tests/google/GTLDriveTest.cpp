// The Drive API binding: model classes decoded from Drive replies (by kind,
// by key map, by array element class), and the query constructors with
// exactly the parameters, body, upload source and result class each names.

#include <gtest/gtest.h>

#include <set>

#include "google/GTLDriveConstants.h"
#include "google/GTLDriveAbout.h"
#include "google/GTLDriveAppList.h"
#include "google/GTLDriveChangeList.h"
#include "google/GTLDriveChildList.h"
#include "google/GTLDriveFileList.h"
#include "google/GTLDriveParentList.h"
#include "google/GTLDrivePermissionList.h"
#include "google/GTLDriveRevisionList.h"
#include "google/GTLJSONParser.h"
#include "google/GTLUtilities.h"
#include "google/GTLQueryDrive.h"
#include "platform/ServiceSettings.h"

using platform::Value;

namespace {

// Parses the text with the library's JSON parser. A parse failure is recorded as a non-fatal test
// failure, and an empty Value is returned so that the caller's own assertions fail next instead of
// the test aborting here.
Value parse(std::string_view text) {
    auto json = GTLJSONParser::objectWithString(std::string(text));
    EXPECT_TRUE(json.has_value());
    return json ? *json : Value();
}

// The Drive kinds are registered when the library is loaded.
std::shared_ptr<GTLObject> decode(std::string_view text, const GTLClass& defaultClass = GTLObject::staticClass()) {
    // No surrogates are passed. The default class applies only when the kind is missing or
    // unregistered. It defaults to the base class, so a Drive class can come out only through the
    // registry lookup on the reply's "kind".
    return GTLObject::objectForJSON(parse(text), &defaultClass, nullptr);
}

// Collects the top-level keys of the query's JSON, which is where the query keeps its parameters.
// If nothing was set and the JSON is not a dictionary, the set stays empty. That is what lets the
// parameterless methods in the table compare equal to {}.
std::set<std::string> parameterNames(const GTLQuery& query) {
    std::set<std::string> names;
    if (query.JSON().isDictionary())
        for (const auto& [key, value] : query.JSON().asDictionary()) names.insert(key);
    return names;
}

}  // namespace

// Each of the fifteen Drive kind strings must select its own class. The check compares the address
// of the class object that staticClass() returns, so a subclass or a lookalike class would not
// pass.
TEST(GTLDrive, KindsPickTheirClasses) {
    struct Case {
        const char* kind;
        const GTLClass& cls;
    };
    const Case cases[] = {
        {"drive#about", GTLDriveAbout::staticClass()},
        {"drive#app", GTLDriveApp::staticClass()},
        {"drive#appList", GTLDriveAppList::staticClass()},
        {"drive#change", GTLDriveChange::staticClass()},
        {"drive#changeList", GTLDriveChangeList::staticClass()},
        {"drive#childList", GTLDriveChildList::staticClass()},
        {"drive#childReference", GTLDriveChildReference::staticClass()},
        {"drive#file", GTLDriveFile::staticClass()},
        {"drive#fileList", GTLDriveFileList::staticClass()},
        {"drive#parentList", GTLDriveParentList::staticClass()},
        {"drive#parentReference", GTLDriveParentReference::staticClass()},
        {"drive#permission", GTLDrivePermission::staticClass()},
        {"drive#permissionList", GTLDrivePermissionList::staticClass()},
        {"drive#revision", GTLDriveRevision::staticClass()},
        {"drive#revisionList", GTLDriveRevisionList::staticClass()},
    };
    for (const Case& c : cases) {
        // Builds the smallest possible reply, e.g. {"kind": "drive#file"}. Because decode's
        // default is the base class, the resulting class can only have come from the kind.
        auto object = decode(std::string(R"({"kind": ")") + c.kind + R"("})");
        // ASSERT inside the loop ends the test at the first kind that decodes to null, since the
        // next line dereferences the object. Streaming the kind names the failing case.
        ASSERT_TRUE(object) << c.kind;
        EXPECT_EQ(&object->gtlClass(), &c.cls) << c.kind;
    }
    // Registering again changes nothing.
    GTLDriveRegisterObjectClasses();
    // This runs after the second call to the registration function just above. "drive#file" must
    // still map to the same class object, so repeating the registration is harmless for this key.
    EXPECT_EQ(GTLObject::registeredObjectClassForKind("drive#file"), &GTLDriveFile::staticClass());
}

// Covers three ways a Drive reply gets typed: array elements take the array's declared element
// class, nested objects take their property's class, and dictionaries keyed by arbitrary strings
// become additional properties.
TEST(GTLDrive, ChildListItemsAndFileArraysDecodeToTheirClasses) {
    // dynamic_pointer_cast yields null if the kind picked any class other than the child list, and
    // the next assertion catches that.
    auto list = std::dynamic_pointer_cast<GTLDriveChildList>(decode(R"({
        "kind": "drive#childList", "etag": "\"e1\"", "nextPageToken": "p2",
        "items": [{"kind": "drive#childReference", "id": "c1", "childLink": "https://x/c1"},
                  {"id": "c2"}]})"));
    ASSERT_TRUE(list);
    // The etag keeps its escaped surrounding quotes. The accessor returns the raw string with the
    // quotes, so any comparison against server etags must include them.
    EXPECT_EQ(list->ETag(), "\"e1\"");
    EXPECT_EQ(list->nextPageToken(), "p2");
    auto items = list->items();
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    // Index order follows the JSON array order. The second element carries no kind yet still
    // decodes.
    EXPECT_EQ((*items)[0]->identifier(), "c1");
    EXPECT_EQ((*items)[1]->identifier(), "c2");
    // Items without a kind take the array's element class too.
    EXPECT_EQ(list->itemsOfClass<GTLDriveChildReference>().size(), 2u);
    // The identifier lookup returns the very object the items accessor returned (pointer
    // equality). Decoded items are therefore held, not rebuilt on each access.
    EXPECT_EQ(list->itemForIdentifier(GTLValue("c2")).as<GTLDriveChildReference>(), (*items)[1]);

    auto file = std::dynamic_pointer_cast<GTLDriveFile>(decode(R"({
        "kind": "drive#file", "id": "f1", "title": "Report.pdf", "description": "Q3",
        "fileSize": "12345678901234567", "modifiedDate": "2013-05-02T09:30:00.000Z",
        "mimeType": "application/pdf", "ownerNames": ["Ann", "Bob"],
        "parents": [{"kind": "drive#parentReference", "id": "root", "isRoot": true}, {"id": "p2"}],
        "labels": {"starred": false, "trashed": true},
        "exportLinks": {"application/pdf": "https://x/export?f=pdf", "text/plain": "https://x/export?f=txt"},
        "userPermission": {"kind": "drive#permission", "role": "owner", "etag": "\"p\""}})"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->identifier(), "f1");
    EXPECT_EQ(file->descriptionProperty(), "Q3");
    EXPECT_EQ(file->title(), "Report.pdf");
    // fileSize arrives as a JSON string. 12345678901234567 is above 2^53 (9007199254740992), so a
    // double could not hold it exactly. Equality here proves that every digit survives the
    // conversion to int64.
    EXPECT_EQ(GTLInt64FromNumber(*file->fileSize()), 12345678901234567);
    ASSERT_TRUE(file->modifiedDate());
    // The input's ".000" milliseconds do not appear in the written RFC 3339 string. A comparison
    // against the input text would therefore fail.
    EXPECT_EQ(file->modifiedDate()->RFC3339String(), "2013-05-02T09:30:00Z");
    EXPECT_EQ(file->ownerNames(), (std::vector<std::string>{"Ann", "Bob"}));
    auto parents = file->parents();
    ASSERT_TRUE(parents);
    ASSERT_EQ(parents->size(), 2u);
    EXPECT_EQ((*parents)[0]->identifier(), "root");
    EXPECT_EQ((*parents)[1]->identifier(), "p2");
    // isRoot is compared with Value(true), not a C++ bool, because the accessor hands back the
    // JSON value itself. The same holds for the trashed label below.
    EXPECT_EQ((*parents)[0]->isRoot(), Value(true));
    ASSERT_TRUE(file->labels());
    EXPECT_EQ(file->labels()->trashed(), Value(true));
    ASSERT_TRUE(file->userPermission());
    EXPECT_EQ(file->userPermission()->role(), "owner");
    EXPECT_EQ(file->userPermission()->ETag(), "\"p\"");

    // Export links: read raw by MIME type, or decoded as string additional
    // properties.
    auto links = file->exportLinks();
    ASSERT_TRUE(links);
    // MIME-type keys cannot be declared properties. They are reachable both as raw JSON by key and
    // as additional properties decoded as strings, and the key count of 2 shows that nothing else
    // was counted as additional.
    EXPECT_EQ(links->JSONValueForKey("application/pdf"), Value("https://x/export?f=pdf"));
    EXPECT_EQ(links->additionalPropertyForName("text/plain"), GTLValue("https://x/export?f=txt"));
    EXPECT_EQ(links->additionalJSONKeys().size(), 2u);
}

// Setters must write under the server's key names, which differ from some accessor names:
// setIdentifier writes "id" and setDescriptionProperty writes "description".
TEST(GTLDrive, KeyMapsWriteTheServersKeys) {
    auto file = GTLDriveFile::object();
    file->setIdentifier("abc");
    file->setDescriptionProperty("notes");
    file->setETag("\"v1\"");
    file->setTitle("Reports");
    file->setMimeType("application/vnd.google-apps.folder");
    auto parent = GTLDriveParentReference::object();
    parent->setIdentifier("root");
    file->setParents(std::vector{parent});
    // Whole-dictionary equality also proves that no extra keys were written, such as a "kind" or
    // an "identifier" key. The parent reference is stored as its own JSON inside the "parents"
    // array.
    EXPECT_EQ(file->JSON(), parse(R"({"id": "abc", "description": "notes", "etag": "\"v1\"", "title": "Reports",
        "mimeType": "application/vnd.google-apps.folder", "parents": [{"id": "root"}]})"));

    auto change = GTLDriveChange::object();
    // The change's identifier is set from a number and read back as the JSON number 42, so this
    // setter stores the Value as given rather than forcing a string.
    change->setIdentifier(Value(42));
    EXPECT_EQ(change->JSONValueForKey("id"), Value(42));

    // Known keys come from the declarations and the key maps; the rest is
    // additional.
    auto known = GTLObject::allKnownKeys(GTLDriveFile::staticClass());
    for (const char* key : {"id", "description", "etag", "downloadUrl", "exportLinks", "parents"})
        EXPECT_NE(std::find(known.begin(), known.end(), key), known.end()) << key;
    EXPECT_EQ(std::find(known.begin(), known.end(), "identifier"), known.end());
}

// For every query constructor, the table records the JSON-RPC method name, the exact parameter key
// set, the expected result class, the body object, and, checked in the loop, the absence of upload
// parameters.
TEST(GTLDrive, ConstructorsSetOnlyTheirNamedParameters) {
    auto file = GTLDriveFile::object();
    auto child = GTLDriveChildReference::object();
    auto parent = GTLDriveParentReference::object();
    auto permission = GTLDrivePermission::object();
    auto revision = GTLDriveRevision::object();
    struct Case {
        std::shared_ptr<GTLQueryDrive> query;
        const char* method;
        std::set<std::string> parameters;
        // nullptr marks a method with no result object; in this table those are the delete
        // methods.
        const GTLClass* expected;
        // Compared by pointer, so a constructor must keep the very object it was given rather than
        // a copy.
        std::shared_ptr<GTLObject> body;
    };
    using Q = GTLQueryDrive;
    // The argument strings are arbitrary placeholders; only the parameter key names enter the set
    // comparison. The files insert row has an empty set because the file travels as the body, not
    // as a fileId.
    const Case cases[] = {
        {Q::queryForAboutGet(), "drive.about.get", {}, &GTLDriveAbout::staticClass(), nullptr},
        {Q::queryForAppsGetWithAppId("a"), "drive.apps.get", {"appId"}, &GTLDriveApp::staticClass(), nullptr},
        {Q::queryForAppsList(), "drive.apps.list", {}, &GTLDriveAppList::staticClass(), nullptr},
        {Q::queryForChangesGetWithChangeId("c"), "drive.changes.get", {"changeId"}, &GTLDriveChange::staticClass(),
         nullptr},
        {Q::queryForChangesList(), "drive.changes.list", {}, &GTLDriveChangeList::staticClass(), nullptr},
        {Q::queryForChildrenDeleteWithFolderId("f", "c"), "drive.children.delete", {"folderId", "childId"}, nullptr,
         nullptr},
        {Q::queryForChildrenGetWithFolderId("f", "c"), "drive.children.get", {"folderId", "childId"},
         &GTLDriveChildReference::staticClass(), nullptr},
        {Q::queryForChildrenInsertWithObject(child, "f"), "drive.children.insert", {"folderId"},
         &GTLDriveChildReference::staticClass(), child},
        {Q::queryForChildrenListWithFolderId("root"), "drive.children.list", {"folderId"},
         &GTLDriveChildList::staticClass(), nullptr},
        {Q::queryForFilesCopyWithObject(file, "x"), "drive.files.copy", {"fileId"}, &GTLDriveFile::staticClass(), file},
        {Q::queryForFilesDeleteWithFileId("x"), "drive.files.delete", {"fileId"}, nullptr, nullptr},
        {Q::queryForFilesGetWithFileId("x"), "drive.files.get", {"fileId"}, &GTLDriveFile::staticClass(), nullptr},
        {Q::queryForFilesInsertWithObject(file, nullptr), "drive.files.insert", {}, &GTLDriveFile::staticClass(), file},
        {Q::queryForFilesList(), "drive.files.list", {}, &GTLDriveFileList::staticClass(), nullptr},
        {Q::queryForFilesPatchWithObject(file, "x"), "drive.files.patch", {"fileId"}, &GTLDriveFile::staticClass(),
         file},
        {Q::queryForFilesTouchWithFileId("x"), "drive.files.touch", {"fileId"}, &GTLDriveFile::staticClass(), nullptr},
        {Q::queryForFilesTrashWithFileId("x"), "drive.files.trash", {"fileId"}, &GTLDriveFile::staticClass(), nullptr},
        {Q::queryForFilesUntrashWithFileId("x"), "drive.files.untrash", {"fileId"}, &GTLDriveFile::staticClass(),
         nullptr},
        {Q::queryForFilesUpdateWithObject(file, "x", nullptr), "drive.files.update", {"fileId"},
         &GTLDriveFile::staticClass(), file},
        {Q::queryForParentsDeleteWithFileId("x", "p"), "drive.parents.delete", {"fileId", "parentId"}, nullptr,
         nullptr},
        {Q::queryForParentsGetWithFileId("x", "p"), "drive.parents.get", {"fileId", "parentId"},
         &GTLDriveParentReference::staticClass(), nullptr},
        {Q::queryForParentsInsertWithObject(parent, "x"), "drive.parents.insert", {"fileId"},
         &GTLDriveParentReference::staticClass(), parent},
        {Q::queryForParentsListWithFileId("x"), "drive.parents.list", {"fileId"}, &GTLDriveParentList::staticClass(),
         nullptr},
        {Q::queryForPermissionsDeleteWithFileId("x", "p"), "drive.permissions.delete", {"fileId", "permissionId"},
         nullptr, nullptr},
        {Q::queryForPermissionsGetWithFileId("x", "p"), "drive.permissions.get", {"fileId", "permissionId"},
         &GTLDrivePermission::staticClass(), nullptr},
        {Q::queryForPermissionsInsertWithObject(permission, "x"), "drive.permissions.insert", {"fileId"},
         &GTLDrivePermission::staticClass(), permission},
        {Q::queryForPermissionsListWithFileId("x"), "drive.permissions.list", {"fileId"},
         &GTLDrivePermissionList::staticClass(), nullptr},
        {Q::queryForPermissionsPatchWithObject(permission, "x", "p"), "drive.permissions.patch",
         {"fileId", "permissionId"}, &GTLDrivePermission::staticClass(), permission},
        {Q::queryForPermissionsUpdateWithObject(permission, "x", "p"), "drive.permissions.update",
         {"fileId", "permissionId"}, &GTLDrivePermission::staticClass(), permission},
        {Q::queryForRevisionsDeleteWithFileId("x", "r"), "drive.revisions.delete", {"fileId", "revisionId"}, nullptr,
         nullptr},
        {Q::queryForRevisionsGetWithFileId("x", "r"), "drive.revisions.get", {"fileId", "revisionId"},
         &GTLDriveRevision::staticClass(), nullptr},
        {Q::queryForRevisionsListWithFileId("x"), "drive.revisions.list", {"fileId"},
         &GTLDriveRevisionList::staticClass(), nullptr},
        {Q::queryForRevisionsPatchWithObject(revision, "x", "r"), "drive.revisions.patch", {"fileId", "revisionId"},
         &GTLDriveRevision::staticClass(), revision},
        {Q::queryForRevisionsUpdateWithObject(revision, "x", "r"), "drive.revisions.update", {"fileId", "revisionId"},
         &GTLDriveRevision::staticClass(), revision},
    };
    // Pins the row count, so a row that is dropped or duplicated by mistake shows up here even
    // though the per-row checks would still pass.
    EXPECT_EQ(std::size(cases), 34u);
    for (const Case& c : cases) {
        ASSERT_TRUE(c.query) << c.method;
        EXPECT_EQ(c.query->methodName(), c.method);
        // Exact set equality means a constructor may set only its named parameters, with no
        // defaults or extra keys added.
        EXPECT_EQ(parameterNames(*c.query), c.parameters) << c.method;
        // Class pointers are compared, so nullptr on both sides passes for the methods that return
        // nothing.
        EXPECT_EQ(c.query->expectedObjectClass(), c.expected) << c.method;
        EXPECT_EQ(c.query->bodyObject(), c.body) << c.method;
        // Every row passed either no upload source or nullptr, so none of these queries may report
        // upload parameters.
        EXPECT_FALSE(c.query->uploadParameters()) << c.method;
    }
    // The arguments land in their parameters, in the order the names say.
    auto get = Q::queryForRevisionsGetWithFileId("file-1", "rev-2");
    // Distinct values catch swapped arguments, which the placeholder table cannot detect because
    // it checks only key names.
    EXPECT_EQ(get->fileId(), "file-1");
    EXPECT_EQ(get->revisionId(), "rev-2");
}

TEST(GTLDrive, BodyConstructorsNeedTheirObject) {
    using Q = GTLQueryDrive;
    // Every constructor that takes a body object returns null when that object is null.
    EXPECT_FALSE(Q::queryForFilesInsertWithObject(nullptr, nullptr));
    // Upload parameters, even with empty data, do not make up for a missing metadata object; the
    // constructor still returns null.
    EXPECT_FALSE(Q::queryForFilesInsertWithObject(
        nullptr, GTLUploadParameters::uploadParametersWithData(platform::Data(), "text/plain")));
    EXPECT_FALSE(Q::queryForFilesCopyWithObject(nullptr, "x"));
    EXPECT_FALSE(Q::queryForFilesUpdateWithObject(nullptr, "x", nullptr));
    EXPECT_FALSE(Q::queryForChildrenInsertWithObject(nullptr, "f"));
    EXPECT_FALSE(Q::queryForParentsInsertWithObject(nullptr, "x"));
    EXPECT_FALSE(Q::queryForPermissionsPatchWithObject(nullptr, "x", "p"));
    EXPECT_FALSE(Q::queryForRevisionsUpdateWithObject(nullptr, "x", "r"));

    // A file with upload parameters is an upload; without them a
    // metadata-only insert (how a folder is made).
    auto file = GTLDriveFile::object();
    file->setTitle("notes.txt");
    auto upload = GTLUploadParameters::uploadParametersWithData(platform::Data{'h', 'i'}, "text/plain");
    // The insert keeps the file as its body and also holds the upload parameters. The MIME type
    // check confirms that the given upload object's type was carried through.
    auto insert = Q::queryForFilesInsertWithObject(file, upload);
    ASSERT_TRUE(insert);
    ASSERT_TRUE(insert->uploadParameters());
    EXPECT_EQ(insert->uploadParameters()->MIMEType(), "text/plain");
    EXPECT_EQ(insert->bodyObject(), file);
    auto update = Q::queryForFilesUpdateWithObject(file, "x", upload);
    // Update follows the same rule: the body object plus upload parameters make it an upload. Both
    // must be present for the single check to pass.
    ASSERT_TRUE(update && update->uploadParameters());
}

// Sets parameters of integer, string and boolean types on a query and checks that each lands in
// the query JSON under its own key, next to the folderId from the constructor.
TEST(GTLDrive, QueryParametersOfEachType) {
    auto query = GTLQueryDrive::queryForChildrenListWithFolderId("root");
    query->setMaxResults(100);
    query->setPageToken("p2");
    query->setQ("title contains 'x'");
    query->setConvert(true);
    // A false boolean is still written as an explicit false, not dropped, as the expected
    // "includeDeleted": false shows.
    query->setIncludeDeleted(false);
    EXPECT_EQ(query->JSON(), parse(R"({"folderId": "root", "maxResults": 100, "pageToken": "p2",
        "q": "title contains 'x'", "convert": true, "includeDeleted": false})"));
    EXPECT_EQ(query->maxResults(), 100);
    EXPECT_TRUE(query->convert());
    // A copy answers to the same request ID with the same parameters.
    auto copy = query->copy();
    EXPECT_EQ(copy->requestID(), query->requestID());
    // Equal JSON after the copy shows that folderId and all five parameters set above were carried
    // over.
    EXPECT_EQ(copy->JSON(), query->JSON());
}

TEST(GTLDrive, ScopesLiveOnTheConfiguredAPIsHost) {
    // Override replaces the "APIsHost" setting of the "Google" service while the object lives.
    platform::ServiceSettings::Override apis("Google", "APIsHost", Value("127.0.0.1:4443"));
    // The scope functions read the host setting when called, so both scope URLs reflect the
    // overridden host and port with an https prefix.
    EXPECT_EQ(GTLAuthScopeDriveReadonly(), "https://127.0.0.1:4443/auth/drive.readonly");
    EXPECT_EQ(GTLAuthScopeDriveFile(), "https://127.0.0.1:4443/auth/drive.file");
}
