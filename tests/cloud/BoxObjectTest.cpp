// BoxObject against the Box stand-in over TLS (tests/mocks/box.py), through
// the shared Box SDK: listings, folder creation and deletion, uploads,
// downloads, the thread the delegate is called on, and the refresh token in
// the keychain.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../BoxSDK/BoxTestSupport.h"
#include "TestSupport.h"
#include "BoxSDK/BoxItem.h"
#include "BoxSDK/BoxModel.h"
#include "cloud/BoxObject.h"
#include "platform/ApplicationHome.h"
#include "platform/BackgroundActivity.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Random.h"
#include "platform/RunLoop.h"
#include "platform/ServiceSettings.h"
#include "platform/security/Keychain.h"
#include "platform/security/SecItem.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Every delegate call, with the thread it came on.
class Recorder : public BoxObjectDelegate {
public:
    // One delegate call as the recorder saw it; the tests compare these in arrival order and clear
    // them between the steps of a test.
    struct Call {
        // The name of the delegate method that was called, e.g. "folderContentLoaded"; callNames()
        // collects these for comparison.
        std::string what;
        // Empty for every call but fileDeleted and folderDeleted.
        std::string name;  // the name of a deletion
        // Set only by the failure methods; errors() joins these into the message of a failed
        // assertion.
        std::optional<Error> error;
        // Kept only to compare with root.get() or file.get(); it does not hold the object alive.
        BoxObject* sender = nullptr;
        // Taken at the moment of the call, so it tells the thread the delegate was called on, not
        // the thread the work ran on.
        bool onMainThread = false;
    };
    // Appended in the order the delegate hears, so an expected vector like {"folderCreated"} also
    // checks that nothing else was reported.
    std::vector<Call> calls;

    // Shared by every override: success methods pass no error, and only the deletions pass the
    // deleted name.
    void record(std::string what, const std::shared_ptr<BoxObject>& sender, std::optional<Error> error = std::nullopt,
                std::string name = "") {
        // RunLoop::isMainThread() is read here, inside the callback, which is what the main-thread
        // assertions rest on.
        calls.push_back({std::move(what), std::move(name), std::move(error), sender.get(), RunLoop::isMainThread()});
    }
    // The overrides map one to one onto recorded names, so a wrong or extra callback shows up as a
    // different name in callNames().
    void folderContentLoaded(const std::shared_ptr<BoxObject>& f) override { record("folderContentLoaded", f); }
    void folderContentLoadingFailed(const Error& e, const std::shared_ptr<BoxObject>& s) override {
        record("folderContentLoadingFailed", s, e);
    }
    void fileContentLoaded(const std::shared_ptr<BoxObject>& f) override { record("fileContentLoaded", f); }
    void fileContentLoadingFailed(const Error& e, const std::shared_ptr<BoxObject>& s) override {
        record("fileContentLoadingFailed", s, e);
    }
    void fileUploaded(const std::shared_ptr<BoxObject>& f) override { record("fileUploaded", f); }
    void fileUploadingFailed(const Error& e, const std::shared_ptr<BoxObject>& s) override { record("fileUploadingFailed", s, e); }
    // Deletions report by name, so the name is stored for checks like calls[0].name == "Reports".
    void fileDeleted(const std::string& n, const std::shared_ptr<BoxObject>& s) override { record("fileDeleted", s, {}, n); }
    void fileDeletingFailed(const Error& e, const std::shared_ptr<BoxObject>& s) override { record("fileDeletingFailed", s, e); }
    void folderCreated(const std::shared_ptr<BoxObject>& p) override { record("folderCreated", p); }
    void folderCreatingFailed(const Error& e, const std::shared_ptr<BoxObject>& s) override {
        record("folderCreatingFailed", s, e);
    }
    void folderDeleted(const std::string& n, const std::shared_ptr<BoxObject>& s) override { record("folderDeleted", s, {}, n); }
    void folderDeletingFailed(const Error& e, const std::shared_ptr<BoxObject>& s) override {
        record("folderDeletingFailed", s, e);
    }
};

// The stand-in with the shared SDK pointed at it and signed in, in a fresh
// application home.
class BoxObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        home.emplace(dir.path());
        (void)files::createDirectory(ApplicationHome::documents());
        ServiceSettings::Override::Entry id{"Box", "ClientID", Value(server.settings()["Box"]["ClientID"].get<std::string>())};
        ServiceSettings::Override::Entry secret{"Box", "ClientSecret",
                                                Value(server.settings()["Box"]["ClientSecret"].get<std::string>())};
        // The override lasts as long as the optional holds it; TearDown resets it after the root
        // is gone.
        settings.emplace(std::initializer_list<ServiceSettings::Override::Entry>{id, secret});
        ServerTrust::setAdditionalCAFile(mocks::TestCertificates::get().caFile);
        auto& sdk = BoxSDK::sharedSDK();
        sdk.setAPIBaseURL(server.baseURL());
        sdk.filesManager()->setUploadBaseURL(server.baseURL() + "/api");
        // With no root id the object stands for folder "0" at path "/", as
        // TheRootObjectAndItsSettings shows.
        root = BoxObject::initWithRoot(std::nullopt);
        root->setDelegate(recorder);
        signIn();
    }
    // Draining comes first, so no operation still under way reports to the recorder or the root
    // while they are being reset.
    void TearDown() override {
        drain();
        root.reset();
        settings.reset();
        home.reset();
    }

    void signIn() {
        auto tokens = server.command({{"cmd", "issue_tokens"}});
        auto& session = *BoxSDK::sharedSDK().OAuth2Session();
        session.setAccessToken(tokens["access_token"].get<std::string>());
        session.setRefreshToken(tokens["refresh_token"].get<std::string>());
        session.setAccessTokenExpiration(Date{Date::now().secondsSince1970 + 3600});
    }
    // Runs the main run loop until every operation has reported.
    void settle() { ASSERT_TRUE(BackgroundActivity::runMainRunLoopUntilIdle(120)); }
    // Waits for the global, download and upload queues of the shared SDK to empty, then gives the
    // main run loop up to 10 to deliver what they posted; the result is ignored because teardown
    // has to go on either way.
    void drain() {
        // The static_cast takes the shared SDK's queue manager to be the parallel one with these
        // three queues.
        auto& queues = static_cast<BoxParallelAPIQueueManager&>(*BoxSDK::sharedSDK().queueManager());
        for (const auto& queue : {queues.globalQueue(), queues.downloadsQueue(), queues.uploadsQueue()})
            queue->waitUntilAllOperationsAreFinished();
        (void)BackgroundActivity::runMainRunLoopUntilIdle(10);
    }
    // The recorded method names in order, for comparison with an expected vector.
    std::vector<std::string> callNames() const {
        std::vector<std::string> names;
        for (const auto& c : recorder->calls) names.push_back(c.what);
        return names;
    }
    // Each failure as "domain code; ", e.g. "NSMachErrorDomain 200; ", used as the message when an
    // assertion on the calls fails.
    std::string errors() const {
        std::string out;
        for (const auto& c : recorder->calls)
            if (c.error) out += c.error->domain + " " + std::to_string(c.error->code) + "; ";
        return out;
    }
    std::size_t requestsTo(std::string_view prefix) {
        std::size_t n = 0;
        for (const auto& r : server.requests())
            if (r.path.starts_with(prefix)) ++n;
        return n;
    }
    nlohmann::json state() { return server.command({{"cmd", "state"}}); }
    // A file uploaded into the root, listed, as a loaded file object.
    std::shared_ptr<BoxObject> uploadedFile(const std::string& name, const std::string& contents) {
        // The upload and then the listing are each settled, so the file is both stored and among
        // root->files() before the search by name.
        fs::path source = ApplicationHome::documents() / name;
        testsupport::writeFile(source, contents);
        root->uploadFile(source);
        settle();
        root->loadFolderContent();
        settle();
        for (const auto& model : root->files()) {
            auto item = std::dynamic_pointer_cast<BoxItem>(model);
            if (item && item->name() == name) {
                // The object built from a listed item starts unloaded, and loadFileContentTo does
                // nothing while it is unloaded, so it is marked loaded here.
                auto file = BoxObject::boxObjectFrom(*item);
                file->setDelegate(recorder);
                file->setLoaded(true);
                return file;
            }
        }
        // With no match the test goes on with a null pointer; callers assert on it before use.
        ADD_FAILURE() << "no file " << name << " listed";
        return nullptr;
    }
    // Names in the service folder that are not `keep` (temporary files).
    static std::vector<std::string> strays(const fs::path& folder, const std::string& keep) {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename() != keep) out.push_back(entry.path().filename().string());
        return out;
    }

    // Members are built in this order: the temporary folder before the home scope that lives in
    // it, and the server before the settings SetUp reads from it.
    testsupport::TempDir dir;
    // Optional so the scope can start in SetUp and end in TearDown, before the temporary folder is
    // removed.
    std::optional<ApplicationHomeScope> home;
    mocks::MockServer server{{.tls = true, .modules = {"box.py"}}};
    std::optional<ServiceSettings::Override> settings;
    // The fixture owns the recorder; ResultsReachTheDelegateOnTheMainThreadOnly shows that a
    // delegate with no other owner does not live on through the objects.
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<BoxObject> root;
};

TEST_F(BoxObjectTest, TheRootObjectAndItsSettings) {
    // A root made without an id is folder "0".
    EXPECT_EQ(root->identity(), "0");
    EXPECT_EQ(root->path(), "/");
    EXPECT_FALSE(root->loaded());
    ASSERT_TRUE(root->keychain());
    EXPECT_EQ(BoxSDK::sharedSDK().OAuth2Session()->clientID(), server.settings()["Box"]["ClientID"].get<std::string>());
    // An id given to initWithRoot is kept as the identity.
    EXPECT_EQ(BoxObject::initWithRoot("12345")->identity(), "12345");

}

TEST_F(BoxObjectTest, AListingKeepsFoldersAndFilesAndDropsWebLinks) {
    // The service answers with one of each kind.
    mocks::Reply listing;
    listing.headers = {{"Content-Type", "application/json"}};
    listing.body = R"({"total_count": 3, "offset": 0, "limit": 100, "entries": [
        {"type": "folder", "id": "11", "name": "Sub", "sequence_id": "0"},
        {"type": "web_link", "id": "12", "name": "Home page", "url": "https://example.invalid/"},
        {"type": "file", "id": "13", "name": "notes.txt", "sequence_id": "2", "size": 1234}]})";
    server.route("GET", "/2.0/folders/0/items", listing, 1);
    root->loadFolderContent();
    settle();
    // One listing gives exactly one callback, from the root, on the main thread.
    ASSERT_EQ(callNames(), std::vector<std::string>{"folderContentLoaded"});
    EXPECT_EQ(recorder->calls[0].sender, root.get());
    EXPECT_TRUE(recorder->calls[0].onMainThread);
    // The web link is dropped: of three entries only one folder and one file are kept.
    ASSERT_EQ(root->folders().size(), 1u);
    ASSERT_EQ(root->files().size(), 1u);
    EXPECT_EQ(root->folders()[0]->modelID(), "11");
    EXPECT_EQ(root->files()[0]->modelID(), "13");
    EXPECT_TRUE(root->loaded());
    EXPECT_TRUE(root->isDeleted());

    // The file object takes its fields from the listed item: id "13", size 1234, and rev "2" from
    // sequence_id.
    auto file = BoxObject::boxObjectFrom(*std::dynamic_pointer_cast<BoxItem>(root->files()[0]));
    EXPECT_EQ(file->identity(), "13");
    EXPECT_EQ(file->filename(), "notes.txt");
    EXPECT_EQ(file->totalBytes(), 1234);
    EXPECT_EQ(file->humanReadableSize(), "1234");
    EXPECT_EQ(file->rev(), "2");
    EXPECT_FALSE(file->isDirectory());
    EXPECT_FALSE(file->loaded());
    // Unlike the root, an object made from an item has no keychain.
    EXPECT_FALSE(file->keychain());
    EXPECT_TRUE(BoxObject::boxObjectFrom(*std::dynamic_pointer_cast<BoxItem>(root->folders()[0]))->isDirectory());
}

TEST_F(BoxObjectTest, ANilRootListsFolderZero) {
    root->loadFolderContent();
    settle();
    // The root with no id lists folder 0, and does so with a single request.
    EXPECT_EQ(requestsTo("/2.0/folders/0/items"), 1u);
    EXPECT_EQ(callNames(), std::vector<std::string>{"folderContentLoaded"});
}

// The root first gets a child, so that emptying it on failure can be seen.
TEST_F(BoxObjectTest, AFailedListingEmptiesTheChildren) {
    root->createFolder("Kept");
    settle();
    root->loadFolderContent();
    settle();
    ASSERT_EQ(root->folders().size(), 1u);
    server.command({{"cmd", "expire"}});
    BoxSDK::sharedSDK().OAuth2Session()->setRefreshToken("not-a-token");
    recorder->calls.clear();
    root->loadFolderContent();
    settle();
    // The library may first report the refused token (code 20000: the
    // request will run again after a refresh) and then the second refusal;
    // both are passed on as they are.
    ASSERT_FALSE(recorder->calls.empty());
    // Every call must be a listing failure; errors() names them if not.
    for (const auto& call : recorder->calls) EXPECT_EQ(call.what, "folderContentLoadingFailed") << errors();
    // The failure path leaves no background activity running.
    EXPECT_EQ(BackgroundActivity::count(), 0u);
    EXPECT_TRUE(root->folders().empty());
    EXPECT_TRUE(root->files().empty());
}

TEST_F(BoxObjectTest, FoldersAreCreatedAndDeletedByName) {
    root->createFolder("Reports");
    settle();
    ASSERT_EQ(callNames(), std::vector<std::string>{"folderCreated"});
    auto folders = state()["folders"];
    ASSERT_EQ(folders.size(), 2u);  // the root and the new one
    // The listing puts "Reports" among the root's children before it is deleted by name below.
    root->loadFolderContent();
    settle();

    // An unknown name sends nothing and reports nothing.
    server.clearRequests();
    recorder->calls.clear();
    root->deleteFolder("No such folder");
    // deleteFile does not match a folder's name, so this sends nothing either.
    root->deleteFile("Reports");  // a folder is no file
    settle();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(recorder->calls.empty());

    root->deleteFolder("Reports");
    settle();
    ASSERT_EQ(callNames(), std::vector<std::string>{"folderDeleted"});
    EXPECT_EQ(recorder->calls[0].name, "Reports");
    // Back to the root alone.
    EXPECT_EQ(state()["folders"].size(), 1u);

    // A name the service refuses: the failure, and the status in the log.
    LogCapture log;
    recorder->calls.clear();
    root->createFolder("..");
    settle();
    ASSERT_EQ(callNames(), std::vector<std::string>{"folderCreatingFailed"});
    EXPECT_TRUE(log.contains("folder create failed with error code: 400"));
}

TEST_F(BoxObjectTest, AnUploadArrivesByteForByteAndAFileIsDeletedByName) {
    // 300 KiB plus 7 random bytes, so the stored size and SHA-1 show the upload arrived whole and
    // unchanged.
    Data bytes = Random::bytes(300 * 1024 + 7);
    fs::path source = ApplicationHome::documents() / "photo.bin";
    ASSERT_TRUE(files::writeAtomically(source, std::span<const std::uint8_t>(bytes.data(), bytes.size())));
    root->uploadFile(source);
    settle();
    ASSERT_EQ(callNames(), std::vector<std::string>{"fileUploaded"});
    auto stored = state()["files"];
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["name"], "photo.bin");
    // Parent "0" is the root the upload went into.
    EXPECT_EQ(stored[0]["parent"], "0");
    EXPECT_EQ(stored[0]["size"], bytes.size());
    EXPECT_EQ(stored[0]["sha1"], boxtest::sha1Hex(bytes));

    root->loadFolderContent();
    settle();
    recorder->calls.clear();
    // The listing above lets deleteFile find "photo.bin" by name.
    root->deleteFile("photo.bin");
    settle();
    ASSERT_EQ(callNames(), std::vector<std::string>{"fileDeleted"});
    EXPECT_EQ(recorder->calls[0].name, "photo.bin");
    EXPECT_TRUE(state()["files"].empty());
}

TEST_F(BoxObjectTest, AMissingUploadSourceFailsAtOnceWithoutARequest) {
    // The request log is cleared so the empty check below sees only this upload's requests.
    server.clearRequests();
    root->uploadFile(ApplicationHome::documents() / "gone.txt");
    settle();
    ASSERT_EQ(callNames(), std::vector<std::string>{"fileUploadingFailed"});
    const auto& error = *recorder->calls[0].error;
    // A missing source fails before any request, with NSMachErrorDomain 200 and its message, still
    // reported on the main thread.
    EXPECT_EQ(error.domain, "NSMachErrorDomain");
    EXPECT_EQ(error.code, 200);
    EXPECT_EQ(error.userInfo["Message"].toString(), "File to upload doesn't exist");
    EXPECT_TRUE(recorder->calls[0].onMainThread);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(BoxObjectTest, ADownloadReplacesTheOldFileOnlyWhenWhole) {
    const std::string contents(200 * 1024, 'n');
    // 200 KiB of one byte, uploaded and listed, so the download compares against known contents.
    auto file = uploadedFile("report.txt", contents);
    ASSERT_TRUE(file);
    fs::path folder = ApplicationHome::documents() / "Box";
    fs::create_directories(folder);
    fs::path target = folder / "report.txt";
    // An old file at the target, so each failing case can show it was left as it was.
    testsupport::writeFile(target, "the old report");

    // Not loaded: nothing starts.
    recorder->calls.clear();
    server.clearRequests();
    // Not loaded: the download neither starts nor reports.
    file->setLoaded(false);
    file->loadFileContentTo(target);
    settle();
    EXPECT_TRUE(recorder->calls.empty());
    EXPECT_TRUE(server.requests().empty());
    file->setLoaded(true);

    // A body cut short: the old file stays, no temporary is left.
    mocks::Reply cut;
    cut.headers = {{"Content-Type", "application/octet-stream"}};
    cut.generatedSize = 100000;
    cut.closeAfter = 5000;
    server.route("GET", "/d/", cut, 1, true);
    file->loadFileContentTo(target);
    settle();
    ASSERT_EQ(callNames(), std::vector<std::string>{"fileContentLoadingFailed"});
    EXPECT_EQ(testsupport::readFile(target), "the old report");
    // The cut transfer left no partial file beside the old one.
    EXPECT_EQ(strays(folder, "report.txt"), std::vector<std::string>{});

    // A file the service does not know (404): the same.
    recorder->calls.clear();
    auto unknown = BoxObject::boxObjectFrom(BoxItem(Value::dictionary({{"type", Value("file")}, {"id", Value("999999")},
                                                                       {"name", Value("report.txt")}}),
                                                    true));
    unknown->setDelegate(recorder);
    unknown->setLoaded(true);
    unknown->loadFileContentTo(target);
    settle();
    ASSERT_EQ(callNames(), std::vector<std::string>{"fileContentLoadingFailed"});
    EXPECT_EQ(testsupport::readFile(target), "the old report");
    EXPECT_EQ(strays(folder, "report.txt"), std::vector<std::string>{});

    // A whole download replaces it.
    recorder->calls.clear();
    // Only a whole body replaces the target, and the success comes from the file object.
    file->loadFileContentTo(target);
    settle();
    ASSERT_EQ(callNames(), std::vector<std::string>{"fileContentLoaded"});
    EXPECT_EQ(recorder->calls[0].sender, file.get());
    EXPECT_EQ(testsupport::readFile(target), contents);
    EXPECT_EQ(strays(folder, "report.txt"), std::vector<std::string>{});

    // A missing folder: the failure, nothing written anywhere.
    recorder->calls.clear();
    // A target in a folder that does not exist fails too.
    file->loadFileContentTo(folder / "missing" / "report.txt");
    settle();
    EXPECT_EQ(callNames(), std::vector<std::string>{"fileContentLoadingFailed"});
}

TEST_F(BoxObjectTest, ResultsReachTheDelegateOnTheMainThreadOnly) {
    // The library finishes on its network thread; the delegate hears on the
    // main thread, and only while it lives.
    root->createFolder("A");
    root->createFolder("B");
    root->loadFolderContent();
    settle();
    ASSERT_EQ(recorder->calls.size(), 3u);
    for (const auto& call : recorder->calls) EXPECT_TRUE(call.onMainThread) << call.what;
    // Every operation has ended its background activity once settled.
    EXPECT_EQ(BackgroundActivity::count(), 0u);

    // The new delegate's only owner is this block, so once it closes only the weak pointer
    // remains.
    std::weak_ptr<Recorder> gone;
    {
        auto shortLived = std::make_shared<Recorder>();
        gone = shortLived;
        root->setDelegate(shortLived);
        root->loadFolderContent();
    }
    settle();
    // Settling while the listing finishes shows the root kept nothing holding the old delegate
    // alive.
    EXPECT_TRUE(gone.expired());
}

// ---- the refresh token in the keychain --------------------------------------------

Value storedTokenItem() {
    // Finds the stored refresh-token item by its generic attribute "box_api_refresh_token", with
    // its attributes and data; a null Value means nothing is stored.
    Value query = Value::dictionary({{std::string(kSecClass), Value(std::string(kSecClassGenericPassword))},
                                     {std::string(kSecAttrGeneric), Value("box_api_refresh_token")},
                                     {std::string(kSecReturnAttributes), Value(true)},
                                     {std::string(kSecReturnData), Value(true)}});
    Value found;
    if (SecItemCopyMatching(query, &found) != errSecSuccess) return Value();
    return found;
}

// The stat of the keychain's store file; on failure it is left zeroed, since the return value is
// ignored.
struct stat storeStat() {
    struct stat st {};
    ::stat(Keychain::storePath().c_str(), &st);
    return st;
}

TEST_F(BoxObjectTest, TokenNotificationsKeepTheRefreshTokenInTheKeychain) {
    auto& session = *BoxSDK::sharedSDK().OAuth2Session();
    // Posts as the shared session, the sender the object's observers answer to.
    auto post = [&](std::string_view name) {
        NotificationCenter::defaultCenter().post(std::string(name), static_cast<const void*>(&session));
    };
    // A fresh home starts with no token item.
    EXPECT_TRUE(storedTokenItem().isNull());

    session.setRefreshToken("first-token");
    post(BoxOAuth2SessionDidBecomeAuthenticatedNotification);
    Value item = storedTokenItem();
    ASSERT_TRUE(item.isDictionary());
    EXPECT_EQ(item[kSecAttrService].toString(), "Quarlo");
    EXPECT_EQ(item[kSecAttrAccount].toString(), "");
    EXPECT_EQ(toString(item[kSecValueData].asData()), "first-token");
    struct stat written = storeStat();
    // The store file is readable and writable by its owner only.
    EXPECT_EQ(written.st_mode & 0777, 0600u);

    // The same token again writes nothing.
    post(BoxOAuth2SessionDidRefreshTokensNotification);
    struct stat again = storeStat();
    // An unchanged inode shows the store file was not written again.
    EXPECT_EQ(again.st_ino, written.st_ino);

    // A refused write is logged without the token and made good by the next
    // notification, even with the same token.
    session.setRefreshToken("second-token");
    {
        LogCapture log;
        // With the keychain refusing, the write fails and is logged without the token itself.
        Keychain::setUnavailable(true);
        post(BoxOAuth2SessionDidRefreshTokensNotification);
        Keychain::setUnavailable(false);
        EXPECT_TRUE(log.contains("not written"));
        EXPECT_FALSE(log.contains("second-token"));
    }
    // The refused write left the old token in place.
    EXPECT_EQ(toString(storedTokenItem()[kSecValueData].asData()), "first-token");
    // The next notification writes the same session token, so a repeat is measured against what is
    // stored.
    post(BoxOAuth2SessionDidRefreshTokensNotification);
    EXPECT_EQ(toString(storedTokenItem()[kSecValueData].asData()), "second-token");

    // Another session's notification is not ours.
    BoxSDK other;
    other.OAuth2Session()->setRefreshToken("someone-else");
    // A notification sent as another SDK's session leaves the stored token alone.
    NotificationCenter::defaultCenter().post(std::string(BoxOAuth2SessionDidRefreshTokensNotification),
                                             static_cast<const void*>(other.OAuth2Session().get()));
    EXPECT_EQ(toString(storedTokenItem()[kSecValueData].asData()), "second-token");

    // The next start hands the kept token to the session; the old root's
    // observers went with it.
    root.reset();
    session.setRefreshToken(std::nullopt);
    auto next = BoxObject::initWithRoot(std::nullopt);
    EXPECT_EQ(session.refreshToken(), "second-token");
    next.reset();
    session.setRefreshToken("after-the-object");
    // With no object observing, the new token is not stored.
    post(BoxOAuth2SessionDidRefreshTokensNotification);
    EXPECT_EQ(toString(storedTokenItem()[kSecValueData].asData()), "second-token");
}

TEST_F(BoxObjectTest, WithNoItemStoredTheSessionGetsAnEmptyRefreshToken) {
    auto& session = *BoxSDK::sharedSDK().OAuth2Session();
    session.setRefreshToken("stale");
    auto fresh = BoxObject::initWithRoot(std::nullopt);
    // No stored item: the session's refresh token becomes empty, replacing "stale".
    EXPECT_EQ(session.refreshToken(), "");
    // The new root's keychain is keyed by the same generic attribute the query above looks up.
    EXPECT_EQ(fresh->keychain()->objectForKey(kSecAttrGeneric)->toString(), "box_api_refresh_token");
}

}  // namespace
