// The SDK object's wiring, every request of the resource managers as it
// goes out, and the folder and file work of the application against the
// stand-in, also over TLS with the test CA.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "BoxSDK/BoxCollection.h"
#include "BoxSDK/BoxComment.h"
#include "BoxSDK/BoxFile.h"
#include "BoxSDK/BoxFolder.h"
#include "BoxSDK/BoxUser.h"
#include "BoxTestSupport.h"
#include "TestSupport.h"
#include "platform/Random.h"
#include "platform/ServiceSettings.h"
#include "platform/RunLoop.h"
#include "platform/net/URLConnection.h"

using namespace platform;
using boxtest::BoxStandIn;

// The API base is https plus the API host. The upload base is https plus the upload host, port
// kept, plus /api, with version 2.1. The session and the queue manager point at each other.
TEST(BoxSDK, WiringFollowsTheSettings) {
    ServiceSettings::Override hosts({{"Box", "APIHost", Value("api.box.test")}, {"Box", "UploadHost", Value("up.box.test:8443")}});
    BoxSDK sdk;
    EXPECT_EQ(sdk.APIBaseURL(), "https://api.box.test");
    auto session = sdk.OAuth2Session();
    EXPECT_TRUE(dynamic_cast<BoxParallelOAuth2Session*>(session.get()));
    EXPECT_EQ(session->APIBaseURLString(), "https://api.box.test");
    // No client id is configured here, so the session holds an empty one.
    EXPECT_EQ(session->clientID(), "");
    EXPECT_EQ(session->queueManager(), sdk.queueManager());
    EXPECT_EQ(sdk.queueManager()->OAuth2Session(), session);
    // The global queue runs one operation at a time, while downloads and uploads each allow ten at
    // once.
    auto& queues = dynamic_cast<BoxParallelAPIQueueManager&>(*sdk.queueManager());
    EXPECT_EQ(queues.globalQueue()->name(), "BoxSerialAPIQueueManager global queue");
    EXPECT_EQ(queues.globalQueue()->maxConcurrentOperationCount(), 1);
    EXPECT_EQ(queues.downloadsQueue()->name(), "BoxSerialAPIQueueManager download queue");
    EXPECT_EQ(queues.downloadsQueue()->maxConcurrentOperationCount(), 10);
    EXPECT_EQ(queues.uploadsQueue()->name(), "BoxSerialAPIQueueManager upload queue");
    EXPECT_EQ(queues.uploadsQueue()->maxConcurrentOperationCount(), 10);
    EXPECT_EQ(sdk.filesManager()->uploadBaseURL(), "https://up.box.test:8443/api");
    EXPECT_EQ(sdk.filesManager()->uploadAPIVersion(), "2.1");

    // Setting the base reaches the session and every manager. All five managers share the SDK's
    // session and queue manager.
    sdk.setAPIBaseURL("http://127.0.0.1:9");
    EXPECT_EQ(session->APIBaseURLString(), "http://127.0.0.1:9");
    for (BoxAPIResourceManager* manager :
         std::initializer_list<BoxAPIResourceManager*>{sdk.filesManager().get(), sdk.foldersManager().get(),
                                                       sdk.searchManager().get(), sdk.usersManager().get(),
                                                       sdk.commentsManager().get()}) {
        EXPECT_EQ(manager->APIBaseURL(), "http://127.0.0.1:9");
        EXPECT_EQ(manager->APIVersion(), "2.0");
        EXPECT_EQ(manager->OAuth2Session(), session);
        EXPECT_EQ(manager->queueManager(), sdk.queueManager());
    }
    EXPECT_EQ(sdk.filesManager()->uploadBaseURL(), "https://up.box.test:8443/api") << "the upload base stays";
}

// Four threads ask for the shared SDK at the same moment, and every one must get the same address.
// The slots are atomic so the threads' writes do not race with the reads after join.
TEST(BoxSDK, TheSharedSDKIsOneObject) {
    std::atomic<BoxSDK*> seen[4] = {};
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &BoxSDK::sharedSDK(); });
    for (auto& t : threads) t.join();
    for (auto& slot : seen) EXPECT_EQ(slot.load(), &BoxSDK::sharedSDK());
}

// Every request of the managers against a server that answers anything:
// method, path, query and body as they went out, and the model the success
// block got.
TEST(BoxResourceManagers, EveryRequestAsItGoesOut) {
    // Every method and path gets the same JSON answer, so each success block receives a model
    // whatever was asked.
    mocks::MockServer server;
    server.route("*", "/", {.headers = {{"Content-Type", "application/json"}}, .body = R"({"type": "x", "id": "9"})"},
                 0, true);
    BoxSDK sdk;
    // Both bases point at the server, and the token is set directly, so every request must carry
    // "Bearer T" without any sign-in.
    sdk.setAPIBaseURL(server.baseURL());
    sdk.filesManager()->setUploadBaseURL(server.baseURL() + "/api");
    sdk.OAuth2Session()->setAccessToken("T");

    // The dictionary given to the constructor becomes the query, so each folder call using this
    // builder ends in ?fields=name.
    auto folderBuilder = std::make_shared<BoxFoldersRequestBuilder>(Value::dictionary({{"fields", "name"}}));
    folderBuilder->setName("New");
    folderBuilder->setParentID("0");
    auto fileBuilder = std::make_shared<BoxFilesRequestBuilder>();
    fileBuilder->setName("renamed.txt");
    auto userBuilder = std::make_shared<BoxUsersRequestBuilder>();
    userBuilder->setName("Ann");
    auto commentBuilder = std::make_shared<BoxCommentsRequestBuilder>();
    commentBuilder->setMessage("hi");
    // The space in the search text must go out as %20.
    auto search = std::make_shared<BoxSearchRequestBuilder>("a b");

    // The counters are atomic because success blocks may run on another thread than the test.
    std::atomic<int> folders{0}, files{0}, users{0}, comments{0}, collections{0}, deletes{0};
    auto onFolder = [&](std::shared_ptr<BoxFolder>) { ++folders; };
    auto onFile = [&](std::shared_ptr<BoxFile>) { ++files; };
    auto onUser = [&](std::shared_ptr<BoxUser>) { ++users; };
    auto onComment = [&](std::shared_ptr<BoxComment>) { ++comments; };
    auto onCollection = [&](std::shared_ptr<BoxCollection>) { ++collections; };
    // Delete blocks receive the id that was asked for, not the server's "9". They are appended
    // under the mutex in the order the calls finish.
    std::vector<std::string> deleted;
    std::mutex deletedMutex;
    auto onDelete = [&](const std::string& id) {
        std::lock_guard lock(deletedMutex);
        deleted.push_back(id);
        ++deletes;
    };
    auto& fo = *sdk.foldersManager();
    auto& fi = *sdk.filesManager();
    auto& us = *sdk.usersManager();
    auto& co = *sdk.commentsManager();
    const std::string folderBody = R"({"name":"New","parent":{"id":"0"}})";

    // The expected body is the exact JSON text sent, with no spaces. An empty body means nothing
    // was sent.
    struct Case {
        std::function<std::shared_ptr<Operation>()> call;
        std::string method, target, body;
    } cases[] = {
        {[&] { return fo.folderInfoWithID("5", folderBuilder, onFolder, nullptr); }, "GET", "/2.0/folders/5?fields=name", ""},
        {[&] { return fo.createFolderWithRequestBuilder(folderBuilder, onFolder, nullptr); }, "POST", "/2.0/folders?fields=name", folderBody},
        {[&] { return fo.folderItemsWithID("5", nullptr, onCollection, nullptr); }, "GET", "/2.0/folders/5/items", ""},
        {[&] { return fo.editFolderWithID("5", folderBuilder, onFolder, nullptr); }, "PUT", "/2.0/folders/5?fields=name", folderBody},
        {[&] { return fo.deleteFolderWithID("5", BoxFoldersRequestBuilder::withRecursiveKey(true), onDelete, nullptr); }, "DELETE", "/2.0/folders/5?recursive=true", ""},
        {[&] { return fo.copyFolderWithID("5", folderBuilder, onFolder, nullptr); }, "POST", "/2.0/folders/5/copy?fields=name", folderBody},
        {[&] { return fo.folderInfoFromTrashWithID("5", nullptr, onFolder, nullptr); }, "GET", "/2.0/folders/5/trash", ""},
        {[&] { return fo.restoreFolderFromTrashWithID("5", nullptr, onFolder, nullptr); }, "POST", "/2.0/folders/5", ""},
        {[&] { return fo.deleteFolderFromTrashWithID("5", nullptr, onDelete, nullptr); }, "DELETE", "/2.0/folders/5/trash", ""},
        {[&] { return fi.fileInfoWithID("7", nullptr, onFile, nullptr); }, "GET", "/2.0/files/7", ""},
        {[&] { return fi.editFileWithID("7", fileBuilder, onFile, nullptr); }, "PUT", "/2.0/files/7", R"({"name":"renamed.txt"})"},
        {[&] { return fi.copyFileWithID("7", fileBuilder, onFile, nullptr); }, "POST", "/2.0/files/7/copy", R"({"name":"renamed.txt"})"},
        {[&] { return fi.deleteFileWithID("7", nullptr, onDelete, nullptr); }, "DELETE", "/2.0/files/7", ""},
        {[&] {
             auto link = std::make_shared<BoxFilesRequestBuilder>();
             auto shared = std::make_shared<BoxSharedObjectBuilder>();
             shared->setAccess("open");
             link->setSharedLink(shared);
             // The item is a file model holding only id 7. Its id picks the path, and the body
             // holds only the shared_link part.
             return fi.createSharedLinkForItem(BoxFile(Value::dictionary({{"id", "7"}}), true), link, onFile, nullptr);
         },
         "PUT", "/2.0/files/7", R"({"shared_link":{"access":"open"}})"},
        {[&] { return sdk.searchManager()->searchWithBuilder(search, onCollection, nullptr); }, "GET", "/2.0/search?query=a%20b", ""},
        {[&] { return us.userInfoWithID("3", nullptr, onUser, nullptr); }, "GET", "/2.0/users/3", ""},
        {[&] { return us.userInfos(nullptr, onCollection, nullptr); }, "GET", "/2.0/users", ""},
        {[&] { return us.createUserWithRequestBuilder(userBuilder, onUser, nullptr); }, "POST", "/2.0/users", R"({"name":"Ann"})"},
        {[&] { return us.editUserWithID("3", userBuilder, onUser, nullptr); }, "PUT", "/2.0/users/3", R"({"name":"Ann"})"},
        {[&] { return us.deleteUserWithID("3", nullptr, onDelete, nullptr); }, "DELETE", "/2.0/users/3", ""},
        {[&] { return co.commentInfoWithID("4", nullptr, onComment, nullptr); }, "GET", "/2.0/comments/4", ""},
        {[&] { return co.createCommentWithRequestBuilder(commentBuilder, onComment, nullptr); }, "POST", "/2.0/comments", R"({"message":"hi"})"},
        {[&] { return co.editCommentWithID("4", commentBuilder, onComment, nullptr); }, "PUT", "/2.0/comments/4", R"({"message":"hi"})"},
        {[&] { return co.deleteCommentWithID("4", nullptr, onDelete, nullptr); }, "DELETE", "/2.0/comments/4", ""},
    };
    // Each call is awaited before the next one starts, so the server records them in table order,
    // which the indexed comparison below relies on.
    for (auto& c : cases) boxtest::waitFor(c.call());
    auto requests = server.requests();
    // This is fatal so requests[i] and cases[i] stay in range below.
    ASSERT_EQ(requests.size(), std::size(cases));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(cases[i].method + " " + cases[i].target);
        EXPECT_EQ(requests[i].method, cases[i].method);
        EXPECT_EQ(requests[i].target, cases[i].target);
        EXPECT_EQ(requests[i].body, cases[i].body);
        EXPECT_EQ(requests[i].header("Authorization"), "Bearer T");
    }
    // The six folder models come from info, create, edit, copy, info from trash and restore. The
    // three collections come from the folder items, search and the user list.
    EXPECT_EQ(folders, 6);
    EXPECT_EQ(files, 4);
    EXPECT_EQ(users, 3);
    EXPECT_EQ(comments, 3);
    EXPECT_EQ(collections, 3);
    // The ids come from the folder delete, the folder delete from trash, then the file, user and
    // comment deletes.
    EXPECT_EQ(deleted, (std::vector<std::string>{"5", "5", "7", "3", "4"}));
}

namespace {

// The application's folder and file work from sign-in to clean-up.
void workThroughFoldersAndFiles(BoxStandIn& box) {
    auto session = box.sdk.OAuth2Session();
    // The recorder exists before the grant, so the authentication notification cannot be missed.
    boxtest::NotificationRecorder notes(session.get());
    // The sign-in page: granting access sends the browser to the redirect URI.
    struct Catcher : URLConnectionDelegate {
        std::optional<URLRequest> willSendRequest(URLConnection&, URLRequest proposal, const HTTPURLResponse&) override {
            redirect = proposal.url();
            return std::nullopt;
        }
        void didFinishLoading(URLConnection&) override { done = true; }
        void didFailWithError(URLConnection&, const Error&) override { done = true; }
        std::optional<URL> redirect;
        bool done = false;
    };
    auto catcher = std::make_shared<Catcher>();
    auto page = URLConnection::create(URLRequest(boxtest::linkOnPage(session->authorizeURL(), "Grant access")), catcher);
    RunLoop::current().runUntil([&] { return catcher->redirect || catcher->done; }, 20);
    // Cancels the page whether or not it redirected.
    page->cancel();
    ASSERT_TRUE(catcher->redirect);
    // The exchange of the grant runs asynchronously, and its success shows only as the
    // notification awaited next.
    session->performAuthorizationCodeGrantWithReceivedURL(*catcher->redirect);
    ASSERT_TRUE(notes.waitFor(BoxOAuth2SessionDidBecomeAuthenticatedNotification));

    std::shared_ptr<BoxFolder> folder;
    auto builder = std::make_shared<BoxFoldersRequestBuilder>();
    builder->setName("Reports");
    builder->setParentID("0");
    boxtest::waitFor(box.sdk.foldersManager()->createFolderWithRequestBuilder(
        builder, [&](std::shared_ptr<BoxFolder> f) { folder = f; }, nullptr));
    ASSERT_TRUE(folder);
    // Creating the same name under the same parent again must fail. The error carries HTTP 409,
    // and the service's JSON error body sits under BoxJSONErrorResponseKey.
    std::optional<Error> conflict;
    boxtest::waitFor(box.sdk.foldersManager()->createFolderWithRequestBuilder(
        builder, nullptr, [&](const URLRequest&, const HTTPURLResponse*, const Error& e, const Value&) { conflict = e; }));
    ASSERT_TRUE(conflict);
    EXPECT_EQ(conflict->code, 409);
    EXPECT_EQ(conflict->userInfo[BoxJSONErrorResponseKey]["code"], Value("item_name_in_use"));

    // 2 << 20 is 2,097,152 random bytes.
    const Data bytes = Random::bytes(2 << 20);
    auto fileBuilder = std::make_shared<BoxFilesRequestBuilder>();
    fileBuilder->setParentID(*folder->modelID());
    fileBuilder->setName("q1.bin");
    std::shared_ptr<BoxFile> file;
    boxtest::waitFor(box.sdk.filesManager()->uploadFileWithData(bytes, "application/octet-stream", fileBuilder,
                                                                [&](std::shared_ptr<BoxFile> f) { file = f; }, nullptr));
    ASSERT_TRUE(file);

    std::shared_ptr<BoxCollection> listing;
    boxtest::waitFor(box.sdk.foldersManager()->folderItemsWithID(
        *folder->modelID(), nullptr, [&](std::shared_ptr<BoxCollection> c) { listing = c; }, nullptr));
    ASSERT_TRUE(listing);
    // The new folder lists exactly the uploaded file, and the entry comes back as a BoxFile model.
    ASSERT_EQ(listing->numberOfEntries(), 1u);
    auto entry = std::dynamic_pointer_cast<BoxFile>(listing->modelAtIndex(0));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name(), "q1.bin");

    testsupport::TempDir dir;
    std::optional<Error> failure;
    boxtest::waitFor(box.sdk.filesManager()->downloadFile(
        *file, dir / "q1.bin", nullptr,
        [&](const URLRequest&, const HTTPURLResponse*, const Error& e) { failure = e; }));
    // The streamed description is evaluated only when the assertion fails, so it never runs on an
    // empty failure.
    ASSERT_FALSE(failure) << failure->description();
    // The downloaded file must match the uploaded bytes exactly.
    EXPECT_EQ(testsupport::readFile(dir / "q1.bin"), toString(bytes));

    std::optional<Error> notEmpty;
    boxtest::waitFor(box.sdk.foldersManager()->deleteFolderWithID(
        *folder->modelID(), nullptr, nullptr,
        [&](const URLRequest&, const HTTPURLResponse*, const Error& e, const Value&) { notEmpty = e; }));
    // Deleting a folder that still holds a file without the recursive flag fails with 400.
    ASSERT_TRUE(notEmpty);
    EXPECT_EQ(notEmpty->code, 400);
    std::string deletedID;
    // With recursive=true the delete succeeds and hands back the folder's id.
    boxtest::waitFor(box.sdk.foldersManager()->deleteFolderWithID(
        *folder->modelID(), BoxFoldersRequestBuilder::withRecursiveKey(true),
        [&](const std::string& id) { deletedID = id; }, nullptr));
    EXPECT_EQ(deletedID, *folder->modelID());
    // Afterwards the server holds no files and one folder.
    EXPECT_TRUE(box.state()["files"].empty());
    EXPECT_EQ(box.state()["folders"].size(), 1u);
}

}  // namespace

TEST(BoxSDK, FolderAndFileWork) {
    BoxStandIn box;
    workThroughFoldersAndFiles(box);
}

// The same work over https, trusting the test CA that the constructor installs.
TEST(BoxSDK, FolderAndFileWorkOverTLS) {
    BoxStandIn box(true);
    ASSERT_TRUE(box.server.baseURL().starts_with("https://"));
    workThroughFoldersAndFiles(box);
}
