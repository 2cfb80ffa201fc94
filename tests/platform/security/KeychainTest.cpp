/*
 * Tests the keychain API against a store kept under a temporary application home. The tests cover
 * the status codes of each call, which fields must name an item before it can be changed or
 * deleted, returned attributes and persistent references, and Keychain::save replacing an item
 * whole. They also cover the store file's place, permissions and unreadable contents, the
 * unavailable switch, and concurrent adds from threads and child processes. Each test gets its own
 * TempDir and ApplicationHomeScope, so stores never carry over between tests.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/ApplicationHome.h"
#include "platform/security/Keychain.h"

using namespace platform;
using testsupport::TempDir;

namespace {

// Turns the string_view key constants into std::string for Value::dictionary.
std::string s(std::string_view v) { return std::string(v); }

// Class, service and account are the fields that name a generic password, as
// ChangesMustNameTheWholeItem requires.
Value generic(std::string_view service, std::string_view account) {
    return Value::dictionary({{s(kSecClass), s(kSecClassGenericPassword)},
                              {s(kSecAttrService), s(service)},
                              {s(kSecAttrAccount), s(account)}});
}

// Internet passwords are named by server, security domain and account.
Value internet(std::string_view server, std::string_view domain, std::string_view account) {
    return Value::dictionary({{s(kSecClass), s(kSecClassInternetPassword)},
                              {s(kSecAttrServer), s(server)},
                              {s(kSecAttrSecurityDomain), s(domain)},
                              {s(kSecAttrAccount), s(account)}});
}

// The deep copy leaves the caller's query unchanged even if Value shares nested storage between
// copies, so a base query such as item in StatusCodes can be reused.
Value with(Value v, std::string_view key, Value value) {
    v = v.deepCopy();
    v.set(key, std::move(value));
    return v;
}

// Data must be given as bytes; StatusCodes shows that a plain string under kSecValueData is
// refused with errSecParam.
Value withData(const Value& v, std::string_view text) { return with(v, kSecValueData, toData(text)); }

std::uint32_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Masking with 07777 keeps the permission bits, including setuid, setgid and sticky, and drops
    // the file type, so a private file reads 0600.
    return st.st_mode & 07777;
}

// The data of an item, or nothing.
std::optional<std::string> secret(const Value& query) {
    Value result;
    // Adds kSecReturnData to a copy of the query. Any status other than success, including not
    // found and not available, becomes nullopt.
    if (SecItemCopyMatching(with(query, kSecReturnData, true), &result) != errSecSuccess) return std::nullopt;
    return toString(result.asData());
}

class KeychainStore : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after dir, so the home opens on an existing directory and is torn down before that
    // directory goes.
    ApplicationHomeScope home{dir.path()};
};

}  // namespace

TEST_F(KeychainStore, StatusCodes) {
    const Value item = generic("svc", "alice");
    struct Case {
        const char* what;
        OSStatus status;
        OSStatus expected;
    };
    // Every call runs in order while the array is built, so each case sees the store left by the
    // cases above it.
    const Case cases[] = {
        {"add", SecItemAdd(withData(item, "one")), errSecSuccess},
        {"add again", SecItemAdd(withData(item, "two")), errSecDuplicateItem},
        {"find a missing item", SecItemCopyMatching(generic("svc", "bob"), nullptr), errSecItemNotFound},
        {"delete a missing item", SecItemDelete(generic("svc", "bob")), errSecItemNotFound},
        {"update a missing item", SecItemUpdate(generic("svc", "bob"), Value::dictionary({{s(kSecAttrLabel), "x"}})),
         errSecItemNotFound},
        {"add without class", SecItemAdd(Value::dictionary({{s(kSecAttrAccount), "x"}})), errSecParam},
        {"add with string data", SecItemAdd(with(generic("svc", "x"), kSecValueData, "text")), errSecParam},
        {"add with an unknown attribute", SecItemAdd(with(generic("svc", "x"), "nope", "y")), errSecParam},
        {"add a server to a generic password", SecItemAdd(with(generic("svc", "x"), kSecAttrServer, "h")), errSecParam},
        {"add with a four-character type code", SecItemAdd(with(generic("svc", "typed"), kSecAttrType, 0x6F617574)),
         errSecSuccess},
        {"add with a type that is no code", SecItemAdd(with(generic("svc", "typed2"), kSecAttrType, 1.5)), errSecParam},
        {"update changing the class",
         SecItemUpdate(item, Value::dictionary({{s(kSecClass), s(kSecClassInternetPassword)}})), errSecParam},
    };
    for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;
    // The refused second add and the refused class-changing update both left the first data in
    // place.
    EXPECT_EQ(secret(item), "one");
}

// A change must name every key field: a query that leaves one out would
// reach other items too.
TEST_F(KeychainStore, ChangesMustNameTheWholeItem) {
    ASSERT_EQ(SecItemAdd(withData(generic("svc", "alice"), "a")), errSecSuccess);
    ASSERT_EQ(SecItemAdd(withData(generic("svc", "bob"), "b")), errSecSuccess);
    ASSERT_EQ(SecItemAdd(withData(internet("api.example", "auth.example", "alice"), "i")), errSecSuccess);
    // Without the account, the query could match both svc items.
    Value serviceOnly = generic("svc", "alice");
    serviceOnly.remove(kSecAttrAccount);
    Value noDomain = internet("api.example", "auth.example", "alice");
    noDomain.remove(kSecAttrSecurityDomain);
    const Value label = Value::dictionary({{s(kSecAttrLabel), "x"}});
    EXPECT_EQ(SecItemDelete(serviceOnly), errSecParam);
    EXPECT_EQ(SecItemUpdate(serviceOnly, label), errSecParam);
    EXPECT_EQ(SecItemDelete(noDomain), errSecParam);
    // save is held to the same rule as delete and update.
    EXPECT_EQ(platform::Keychain::save(serviceOnly, label), errSecParam);
    // Finding may be loose: it changes nothing.
    Value all;
    // The same partial query finds both svc items when asked for all matches.
    EXPECT_EQ(SecItemCopyMatching(with(serviceOnly, kSecMatchLimit, s(kSecMatchLimitAll)), &all), errSecSuccess);
    EXPECT_EQ(all.size(), 2u);

    EXPECT_EQ(SecItemDelete(generic("svc", "alice")), errSecSuccess);
    EXPECT_FALSE(secret(generic("svc", "alice")));
    EXPECT_EQ(secret(generic("svc", "bob")), "b");
    EXPECT_EQ(secret(internet("api.example", "auth.example", "alice")), "i");
    // A different security domain names a different item, so nothing is found.
    EXPECT_FALSE(secret(internet("api.example", "other.example", "alice")));
}

TEST_F(KeychainStore, ResultsAttributesReferencesAndUpdates) {
    // kSecAttrGeneric is set so that the returned attributes can be checked for it below.
    const Value item = with(withData(generic("OAuth", "Zentak Quarlo"), "token=1"), kSecAttrGeneric, "OAuth");
    Value added;
    ASSERT_EQ(SecItemAdd(with(with(item, kSecAttrAccessible, s(kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly)),
                              kSecReturnPersistentRef, true),
                         &added),
              errSecSuccess);
    ASSERT_TRUE(added.isData());
    // With kSecReturnPersistentRef, the add returns the item's reference as 16 bytes of data.
    EXPECT_EQ(added.size(), 16u);

    Value attributes;
    ASSERT_EQ(SecItemCopyMatching(with(with(generic("OAuth", "Zentak Quarlo"), kSecReturnAttributes, true),
                                       kSecReturnData, true),
                                  &attributes),
              errSecSuccess);
    EXPECT_EQ(attributes[kSecAttrGeneric].asString(), "OAuth");
    EXPECT_EQ(attributes[kSecAttrAccessible].asString(), kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly);
    EXPECT_EQ(toString(attributes[kSecValueData].asData()), "token=1");
    EXPECT_TRUE(attributes[kSecAttrCreationDate].isDate());
    // Asking for attributes and data does not bring back the persistent reference.
    EXPECT_FALSE(attributes.contains(kSecValuePersistentRef));

    // Found by its reference alone.
    Value byReference = Value::dictionary({{s(kSecClass), s(kSecClassGenericPassword)},
                                           {s(kSecValuePersistentRef), added}});
    // A query of class plus reference, with no service or account, names the item, so even an
    // update is allowed.
    EXPECT_EQ(secret(byReference), "token=1");
    EXPECT_EQ(SecItemUpdate(byReference, Value::dictionary({{s(kSecValueData), toData("token=2")}})), errSecSuccess);
    EXPECT_EQ(secret(generic("OAuth", "Zentak Quarlo")), "token=2");

    // An update that would make two items one is refused and changes nothing.
    ASSERT_EQ(SecItemAdd(withData(generic("OAuth", "other"), "o")), errSecSuccess);
    // Renaming the other item's account to the first item's account would give two items the same
    // key.
    EXPECT_EQ(SecItemUpdate(generic("OAuth", "other"), Value::dictionary({{s(kSecAttrAccount), "Zentak Quarlo"}})),
              errSecDuplicateItem);
    EXPECT_EQ(secret(generic("OAuth", "other")), "o");
}

TEST_F(KeychainStore, SaveAddsOrReplacesInOneStep) {
    const Value query = internet("api.dropbox.example", "www.dropbox.example", "oauth_token");
    const Value extra = Value::dictionary({{s(kSecAttrAuthenticationType), s(kSecAttrAuthenticationTypeDefault)},
                                           {s(kSecAttrType), "oaut"},
                                           {s(kSecValueData), toData("first")}});
    // No item matches yet, so this save adds, and the query and extra together make the item.
    EXPECT_EQ(platform::Keychain::save(query, extra), errSecSuccess);
    Value first;
    ASSERT_EQ(SecItemCopyMatching(with(query, kSecReturnAttributes, true), &first), errSecSuccess);
    EXPECT_EQ(platform::Keychain::save(query, Value::dictionary({{s(kSecValueData), toData("second")}})), errSecSuccess);
    Value second;
    ASSERT_EQ(SecItemCopyMatching(with(with(query, kSecReturnAttributes, true), kSecReturnData, true), &second),
              errSecSuccess);
    EXPECT_EQ(toString(second[kSecValueData].asData()), "second");
    // Replacing keeps the creation date of the first save.
    EXPECT_EQ(second[kSecAttrCreationDate], first[kSecAttrCreationDate]);
    EXPECT_FALSE(second.contains(kSecAttrType));  // replaced, not merged
    Value everything;
    ASSERT_EQ(SecItemCopyMatching(Value::dictionary({{s(kSecClass), s(kSecClassInternetPassword)},
                                                     {s(kSecMatchLimit), s(kSecMatchLimitAll)},
                                                     {s(kSecReturnAttributes), true}}),
                                  &everything),
              errSecSuccess);
    // Two saves left one internet password, not two.
    EXPECT_EQ(everything.size(), 1u);
    // The key fields cannot be changed through a save.
    EXPECT_EQ(platform::Keychain::save(query, Value::dictionary({{s(kSecAttrAccount), "else"}})), errSecParam);
}

TEST_F(KeychainStore, TheStoreIsPrivateAndOutsideDocuments) {
    ASSERT_EQ(SecItemAdd(withData(generic("svc", "a"), "secret")), errSecSuccess);
    const auto store = platform::Keychain::storePath();
    EXPECT_TRUE(std::filesystem::exists(store));
    // The store sits two directory levels below the library directory.
    EXPECT_EQ(store.parent_path().parent_path(), ApplicationHome::library());
    EXPECT_EQ(modeOf(store), 0600u);
    EXPECT_EQ(modeOf(store.parent_path()), 0700u);
    EXPECT_EQ(std::string(store).find(ApplicationHome::documents().string()), std::string::npos);
    // The first 8 bytes are the binary property-list header.
    EXPECT_EQ(testsupport::readFile(store).substr(0, 8), "bplist00");

    // A store that cannot be read is reported and left alone, never
    // replaced: garbage, or a list nested 300,000 levels deep (which used to
    // overflow the stack).
    std::string deep = "<plist>";
    // Builds an opening tag followed by 300,000 array tags that are never closed.
    for (int i = 0; i < 300000; ++i) deep += "<array>";
    for (const std::string& contents : {std::string("not a property list"), deep}) {
        testsupport::writeFile(store, contents);
        EXPECT_EQ(SecItemCopyMatching(generic("svc", "a"), nullptr), errSecDecode);
        // An add must not write a fresh store over the unreadable one; the next line checks that
        // the file is still exactly what was written.
        EXPECT_EQ(SecItemAdd(withData(generic("svc", "b"), "x")), errSecDecode);
        EXPECT_EQ(testsupport::readFile(store), contents);
    }
}

TEST_F(KeychainStore, UnavailableAnswersNotAvailable) {
    ASSERT_EQ(SecItemAdd(withData(generic("svc", "a"), "x")), errSecSuccess);
    // This is a global switch and is turned back off below. The EXPECT macros in between do not
    // return early, so the reset runs even if one of them fails.
    platform::Keychain::setUnavailable(true);
    EXPECT_EQ(SecItemAdd(withData(generic("svc", "b"), "x")), errSecNotAvailable);
    EXPECT_EQ(SecItemCopyMatching(generic("svc", "a"), nullptr), errSecNotAvailable);
    EXPECT_EQ(SecItemUpdate(generic("svc", "a"), Value::dictionary({{s(kSecAttrLabel), "l"}})), errSecNotAvailable);
    EXPECT_EQ(SecItemDelete(generic("svc", "a")), errSecNotAvailable);
    EXPECT_EQ(platform::Keychain::save(generic("svc", "a"), Value::dictionary()), errSecNotAvailable);
    platform::Keychain::setUnavailable(false);
    // The item added before the switch survived.
    EXPECT_EQ(secret(generic("svc", "a")), "x");
}

TEST_F(KeychainStore, TwoProcessesAndTwoThreadsAtOnceLoseNothing) {
    // Runs the child in add mode on the same home with a count of 40, so it adds accounts a0 to
    // a39 or b0 to b39.
    auto child = [&](const char* prefix) {
        return testsupport::spawnWithOutput({LANTREL_KEYCHAIN_CHILD, dir.path().string(), "add", prefix, "40"});
    };
    auto a = child("a"), b = child("b");
    // The thread adds t0 to t39 while both children run. A failing ASSERT_EQ inside the lambda
    // only ends the thread's loop; 0 is the status expected from each add.
    std::thread local([] {
        for (int i = 0; i < 40; ++i) ASSERT_EQ(SecItemAdd(withData(generic("svc", "t" + std::to_string(i)), "x")), 0);
    });
    local.join();
    // Each child must exit 0, which it does only if all 40 of its adds succeeded.
    for (auto& c : {a, b}) {
        int status = 0;
        ASSERT_EQ(::waitpid(c.pid, &status, 0), c.pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ::close(c.output);
    }
    Value all;
    ASSERT_EQ(SecItemCopyMatching(Value::dictionary({{s(kSecClass), s(kSecClassGenericPassword)},
                                                     {s(kSecMatchLimit), s(kSecMatchLimitAll)},
                                                     {s(kSecReturnAttributes), true}}),
                                  &all),
              errSecSuccess);
    // 40 items come from the thread and 40 from each child, 120 distinct accounts in all, so any
    // lost write shows as a shortfall.
    EXPECT_EQ(all.size(), 120u);
}

// A process killed in the middle of a save leaves the old item or the new
// one, whole, never none.
TEST_F(KeychainStore, AKillMidSaveLeavesTheOldOrTheNewItem) {
    // The fixed seed makes the kill delays the same on every run.
    std::mt19937 random(7);
    const Value query = generic("loop", "item");
    for (int round = 0; round < 8; ++round) {
        auto c = testsupport::spawnWithOutput({LANTREL_KEYCHAIN_CHILD, dir.path().string(), "save-loop"});
        // Waiting for the first "saved" line means the item exists before any kill.
        ASSERT_EQ(testsupport::readLine(c.output), "saved\n");
        // Sleeps a random delay below 40 ms and then sends SIGKILL, which cannot be caught, so the
        // child may be stopped in the middle of a save.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
        ::kill(c.pid, SIGKILL);
        int status = 0;
        ::waitpid(c.pid, &status, 0);
        ::close(c.output);
        auto data = secret(query);
        ASSERT_TRUE(data) << "round " << round;
        // Each save writes 1 << 20 bytes of a single letter.
        ASSERT_EQ(data->size(), 1u << 20);
        // Every byte equals the first; a torn write would mix two letters.
        EXPECT_EQ(data->find_first_not_of(data->front()), std::string::npos) << "a mix of two saves";
    }
}
