// The Dropbox session: its keychain item, the older stored forms it moves
// into the current one, linking and unlinking users, and a second process
// that finds the link.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "TestSupport.h"
#include "dropbox/DBKeychain.h"
#include "dropbox/DBSession.h"
#include "platform/ApplicationHome.h"
#include "platform/KeyedArchiver.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/security/Keychain.h"
#include "platform/security/SecItem.h"

using namespace platform;

namespace {

// Builds one user entry as the current stored form keeps it inside "kDBDropboxUserCredentials".
// The tests compare whole Values with EXPECT_EQ, so these three key names must match the session's
// keys exactly, and any extra or missing key fails the comparison.
Value user(const std::string& id, const std::string& token, const std::string& secret) {
    return Value::dictionary({{"kDBDropboxUserId", id},
                              {"kMPOAuthCredentialAccessToken", token},
                              {"kMPOAuthCredentialAccessTokenSecret", secret}});
}

// Builds the whole expected keychain item: the app key, the form's version number and the array of
// user entries. Version 3 is the current form. The tests also use this helper to seed items in
// version 2 and with another app key.
Value storedForm(const std::string& key, std::int64_t version, Value users) {
    return Value::dictionary({{"kMPOAuthCredentialConsumerKey", key},
                              {"DBCredentialVersion", version},
                              {"kDBDropboxUserCredentials", std::move(users)}});
}

// How many Dropbox items the keychain holds.
std::size_t itemCount() {
    // Counts every generic-password item in the store, since the query filters by class only. A
    // match-all query that returns attributes yields one element per item, so the size is the item
    // count.
    Value result;
    const Value query = Value::dictionary({{std::string(kSecClass), std::string(kSecClassGenericPassword)},
                                           {std::string(kSecMatchLimit), std::string(kSecMatchLimitAll)},
                                           {std::string(kSecReturnAttributes), true}});
    // Any status other than success counts as zero items, including the status for no match. The
    // tests therefore read 0 as "the item was deleted".
    if (SecItemCopyMatching(query, &result) != errSecSuccess) return 0;
    return result.size();
}

// Each test gets a fresh temporary directory as the application home, so the keychain store and
// the defaults file start empty. Members are built in declaration order, so dir exists before home
// points at it, and home is torn down before dir is removed.
class DBSessionTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    ApplicationHomeScope home{dir.path()};

    // Cached defaults from an earlier test would otherwise still hold the older stored forms that
    // the migration cases write.
    void SetUp() override { UserDefaults::resetStandardUserDefaults(); }
    void TearDown() override {
        // The shared session is static, so it is cleared here; otherwise the next test would start
        // with this test's session already set.
        DBSession::setSharedSession(nullptr);
        UserDefaults::resetStandardUserDefaults();
    }
    // Each call makes a new session over the same keychain, which mimics a fresh launch reading
    // what an earlier session saved. Passing another key lets a test create a session whose app
    // key does not match the stored item.
    std::shared_ptr<DBSession> session(const std::string& key = "appkey") {
        return DBSession::create(key, "appsecret", "dropbox");
    }
};

}  // namespace

TEST_F(DBSessionTest, OneKeychainItemIsCreatedThenUpdated) {
    auto first = session();
    EXPECT_FALSE(first->isLinked());
    EXPECT_TRUE(DBKeychain::credentials().isNull());

    // The arguments are token, secret and then user id; the third becomes the entry's
    // "kDBDropboxUserId".
    first->updateAccessToken("token-1", "secret-1", "100");
    EXPECT_EQ(itemCount(), 1u);
    EXPECT_EQ(DBKeychain::credentials(), storedForm("appkey", 3, Value::array({user("100", "token-1", "secret-1")})));

    // A second user id adds an entry to the same item rather than creating a second item, so the
    // count stays 1.
    first->updateAccessToken("token-2", "secret-2", "200");
    EXPECT_EQ(itemCount(), 1u);
    EXPECT_EQ(DBKeychain::credentials(), storedForm("appkey", 3,
                                                    Value::array({user("100", "token-1", "secret-1"),
                                                                  user("200", "token-2", "secret-2")})));
    // userIds keeps the order in which users were linked, not a sorted order.
    EXPECT_EQ(first->userIds(), (std::vector<std::string>{"100", "200"}));

    // The store file is the owner's alone; the defaults hold no token.
    struct stat file {}, folder {};
    ASSERT_EQ(stat(Keychain::storePath().c_str(), &file), 0);
    ASSERT_EQ(stat(Keychain::storePath().parent_path().c_str(), &folder), 0);
    // Masking with 0777 drops the file-type bits, leaving only the permission bits: 0600 is
    // read/write for the owner only, and 0700 is full access for the owner only.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    // Flushes the defaults to disk first, so the scan below sees their current contents. The file
    // may still be missing when nothing was ever written, hence the exists check.
    UserDefaults::standardUserDefaults().synchronize();
    const auto defaultsFile = UserDefaults::standardUserDefaults().filePath();
    if (std::filesystem::exists(defaultsFile)) {
        const std::string text = testsupport::readFile(defaultsFile);
        EXPECT_EQ(text.find("token-1"), std::string::npos);
        EXPECT_EQ(text.find("secret-1"), std::string::npos);
    }
    const std::string store = testsupport::readFile(Keychain::storePath());
    EXPECT_EQ(store.find("appsecret"), std::string::npos);  // the app secret is never stored
}

TEST_F(DBSessionTest, StoredFormsAreMovedIntoTheCurrentOne) {
    struct Case {
        const char* name;
        Value keychain;  // null: no item
        Value defaultsOld, defaultsSaved;  // null: no entry
        std::vector<std::string> users;
        bool itemAfterwards;
        bool markerKept;  // the item was left as it was
    };
    // "marker" is a key the session does not know. It survives only if the session leaves the item
    // untouched, so its presence afterwards tells whether the item was rewritten.
    const Value marker = Value("kept");
    auto withMarker = [&](Value form) {
        form.set("marker", marker);
        return form;
    };
    // Version 1 keeps a single token pair at the top level with no user id, which is why its case
    // expects a single user named "unknown".
    const Value versionOne = withMarker(Value::dictionary({{"kMPOAuthCredentialConsumerKey", "appkey"},
                                                           {"DBCredentialVersion", 1},
                                                           {"kMPOAuthCredentialAccessToken", "t"},
                                                           {"kMPOAuthCredentialAccessTokenSecret", "s"}}));
    const Value twoUsers = Value::array({user("1", "t1", "s1"), user("2", "t2", "s2")});
    // Traced example: version 2 holding users "1" and "2" comes back as version 3 with the same
    // two users but without the marker, so it was rewritten. The same users already in version 3
    // keep the marker, so that item is left as it is. Any form carrying "otherkey" ends with no
    // item and no users.
    const std::vector<Case> cases{
        {"version 1 becomes user unknown", versionOne, {}, {}, {"unknown"}, true, false},
        {"version 2 is rewritten", withMarker(storedForm("appkey", 2, twoUsers)), {}, {}, {"1", "2"}, true, false},
        {"version 3 is read as it is", withMarker(storedForm("appkey", 3, twoUsers)), {}, {}, {"1", "2"}, true, true},
        {"another app key is deleted", withMarker(storedForm("otherkey", 3, twoUsers)), {}, {}, {}, false, false},
        {"the oldest defaults form", {},
         Value::dictionary({{"kMPOAuthCredentialConsumerKey", "appkey"},
                            {"kMPOAuthCredentialAccessToken", "t"},
                            {"kMPOAuthCredentialAccessTokenSecret", "s"}}),
         {}, {"unknown"}, true, false},
        {"the oldest defaults form of another key", {},
         Value::dictionary({{"kMPOAuthCredentialConsumerKey", "otherkey"}, {"kMPOAuthCredentialAccessToken", "t"}}),
         {}, {}, false, false},
        {"the per-user defaults form", {}, {},
         Value::dictionary({{"kMPOAuthCredentialConsumerKey", "appkey"}, {"kDBDropboxUserCredentials", twoUsers}}),
         {"1", "2"}, true, false},
        {"the per-user defaults form of another key", {}, {},
         Value::dictionary({{"kMPOAuthCredentialConsumerKey", "otherkey"}, {"kDBDropboxUserCredentials", twoUsers}}),
         {}, false, false},
    };
    // Only the keychain is cleared between cases, not the defaults. The checks below require the
    // session to remove both defaults keys in every case, which keeps one case's entries out of
    // the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DBKeychain::deleteCredentials();
        auto& defaults = UserDefaults::standardUserDefaults();
        if (!c.keychain.isNull()) DBKeychain::setCredentials(c.keychain);
        if (!c.defaultsOld.isNull()) {
            ASSERT_TRUE(defaults.setObject(c.defaultsOld, "kDBDropboxSavedCredentialsKey"));
        }
        if (!c.defaultsSaved.isNull()) {
            ASSERT_TRUE(defaults.setObject(c.defaultsSaved, "kDBDropboxSavedCredentials"));
        }

        // Swallows whatever the migration logs, for example when it discards another key's
        // credentials, so the output stays readable.
        LogCapture quiet;
        auto made = session();
        EXPECT_EQ(made->userIds(), c.users);
        EXPECT_EQ(made->isLinked(), !c.users.empty());
        // Both older defaults entries must be gone after creation, whether their app key matched
        // or not.
        EXPECT_TRUE(defaults.objectForKey("kDBDropboxSavedCredentialsKey").isNull());
        EXPECT_TRUE(defaults.objectForKey("kDBDropboxSavedCredentials").isNull());

        const Value stored = DBKeychain::credentials();
        EXPECT_EQ(stored.isNull(), !c.itemAfterwards);
        if (c.itemAfterwards) {
            EXPECT_EQ(stored["DBCredentialVersion"].toInt(), 3);
            EXPECT_EQ(stored["kDBDropboxUserCredentials"].size(), c.users.size());
            EXPECT_EQ(stored.contains("marker"), c.markerKept);
        }
        // The tokens reach the users' stores.
        if (!c.users.empty()) {
            // The migrated tokens must reach the per-user store. Its consumer key comes from the
            // session, and its signature method is PLAINTEXT.
            auto store = made->credentialStoreForUserId(c.users.front());
            ASSERT_NE(store, nullptr);
            EXPECT_TRUE(store->accessToken().has_value());
            EXPECT_EQ(store->consumerKey(), "appkey");
            EXPECT_EQ(store->signatureMethod(), "PLAINTEXT");
        }
    }
}

// A version-1 item yields the placeholder user "unknown".
TEST_F(DBSessionTest, ARealUserReplacesUnknown) {
    DBKeychain::setCredentials(Value::dictionary({{"kMPOAuthCredentialConsumerKey", "appkey"},
                                                  {"DBCredentialVersion", 1},
                                                  {"kMPOAuthCredentialAccessToken", "old"},
                                                  {"kMPOAuthCredentialAccessTokenSecret", "olds"}}));
    auto made = session();
    EXPECT_EQ(made->userIds(), std::vector<std::string>{"unknown"});
    // The first real link replaces "unknown" instead of adding beside it, so the item ends with
    // "42" alone.
    made->updateAccessToken("new", "news", "42");
    EXPECT_EQ(made->userIds(), std::vector<std::string>{"42"});
    EXPECT_EQ(DBKeychain::credentials(), storedForm("appkey", 3, Value::array({user("42", "new", "news")})));
}

// Unlinking one of two users rewrites the item with the rest; unlinking the last deletes the item
// itself.
TEST_F(DBSessionTest, UnlinkingRemovesUsersAndTheItem) {
    auto made = session();
    made->updateAccessToken("t1", "s1", "1");
    made->updateAccessToken("t2", "s2", "2");
    made->unlinkUserId("1");
    EXPECT_EQ(made->userIds(), std::vector<std::string>{"2"});
    EXPECT_EQ(DBKeychain::credentials()["kDBDropboxUserCredentials"].size(), 1u);
    // An unlinked user also loses their credential store, not just their keychain entry.
    EXPECT_EQ(made->credentialStoreForUserId(std::string("1")), nullptr);

    made->unlinkAll();
    EXPECT_FALSE(made->isLinked());
    EXPECT_EQ(itemCount(), 0u);
    // A brand-new session finds nothing to read, so it is unlinked too.
    EXPECT_FALSE(session()->isLinked());

    LogCapture capture;
    // With no item left, the delete fails with the keychain status shown in the log line. This is
    // reported as a warning and does not throw.
    made->unlinkAll();  // nothing left to delete: a warning only
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"[WARNING] DropboxSDK: error deleting credentials (-25300)"});
}

// std::nullopt asks for the anonymous store. The same object comes back each time, and it carries
// no token.
TEST_F(DBSessionTest, TheAnonymousStoreIsOneAndHasNoToken) {
    auto made = session();
    made->updateAccessToken("t", "s", "1");
    auto anonymous = made->credentialStoreForUserId(std::nullopt);
    EXPECT_EQ(anonymous, made->credentialStoreForUserId(std::nullopt));
    EXPECT_FALSE(anonymous->accessToken().has_value());
    // The signing key is the app secret, then "&", then the user's token secret, which is empty
    // here. For user "1" this gives "appsecret&" plus "s".
    EXPECT_EQ(anonymous->signingKey(), "appsecret&");
    EXPECT_EQ(made->credentialStoreForUserId(std::string("1"))->signingKey(), "appsecret&s");
    // An id that was never linked gets no store at all, rather than an empty one.
    EXPECT_EQ(made->credentialStoreForUserId(std::string("nobody")), nullptr);
}

// The delegate's callback appends each user id, so the test can tell that the call went through
// delegate().
TEST_F(DBSessionTest, TheSharedSessionAndItsWeakDelegate) {
    struct Delegate : DBSessionDelegate {
        std::vector<std::string> failures;
        void sessionDidReceiveAuthorizationFailure(DBSession&, const std::string& userId) override {
            failures.push_back(userId);
        }
    };
    EXPECT_EQ(DBSession::sharedSession(), nullptr);
    auto made = session();
    DBSession::setSharedSession(made);
    // Setting the same session twice is allowed and leaves it shared.
    DBSession::setSharedSession(made);
    EXPECT_EQ(DBSession::sharedSession(), made);
    auto delegate = std::make_shared<Delegate>();
    made->setDelegate(delegate);
    made->delegate()->sessionDidReceiveAuthorizationFailure(*made, "7");
    EXPECT_EQ(delegate->failures, std::vector<std::string>{"7"});
    delegate.reset();
    // The session keeps the delegate weakly: once the test drops its only shared_ptr, delegate()
    // returns null.
    EXPECT_EQ(made->delegate(), nullptr);
}

// The session made on the next line links user "1" while the keychain still works, so an item
// exists before the failures start.
TEST_F(DBSessionTest, KeychainFailuresAreLoggedAndLeaveTheSessionUnlinked) {
    session()->updateAccessToken("t", "s", "1");
    Keychain::setUnavailable(true);
    LogCapture capture;
    // The read fails, so the session logs it and starts unlinked rather than throwing.
    auto made = session();
    EXPECT_FALSE(made->isLinked());
    // The save fails, is logged, and leaves the stored item as it was.
    made->updateAccessToken("t2", "s2", "2");
    // The keychain must be available again before the last check, or the final session could not
    // read the item.
    Keychain::setUnavailable(false);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"[WARNING] DropboxSDK: error reading stored credentials (-25291)",
                                                         "[WARNING] DropboxSDK: error saving credentials (-25291)"}));
    EXPECT_EQ(session()->userIds(), std::vector<std::string>{"1"});  // the old item stands
}

// A separate process given the same home directory and app key reads the item written here, and
// prints the linked user id.
TEST_F(DBSessionTest, ANewProcessSeesTheLink) {
    session()->updateAccessToken("t", "s", "314");
    int status = -1;
    const std::string output =
        testsupport::runCommand(std::string(LANTREL_DROPBOX_SESSION_CHILD) + " " + dir.path().string() + " appkey", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "linked 314\n");
    // The child's stderr is discarded. With a different app key the child's session deletes the
    // item, as in the migration cases.
    EXPECT_EQ(testsupport::runCommand(std::string(LANTREL_DROPBOX_SESSION_CHILD) + " " + dir.path().string() +
                                      " otherkey 2>/dev/null"),
              "not linked\n");
    EXPECT_FALSE(session()->isLinked());  // the other key's session deleted the item
}
