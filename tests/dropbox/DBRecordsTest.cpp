// The Dropbox records (metadata, account, quota, delta entries) with their
// archives, and the extras: query strings, path comparison and the
// desktop token flow against the stand-in.

#include <gtest/gtest.h>

#include <clocale>
#include <thread>

#include "DropboxStandIn.h"
#include "dropbox/DBAccountInfo.h"
#include "dropbox/DBDeltaEntry.h"
#include "dropbox/DBMetadata.h"
#include "dropbox/DBRestClient.h"
#include "dropbox/NSDictionaryDropbox.h"
#include "dropbox/NSStringDropbox.h"
#include "platform/KeyedArchiver.h"
#include "platform/Log.h"

using namespace platform;
using dropboxtest::StandInTest;

namespace {

// Builds a complete file metadata dictionary whose fields all parse; only path and rev vary
// between calls, so a test can change one key and compare against a known baseline.
Value fileRecord(std::string path, std::string rev) {
    return Value::dictionary({{"path", std::move(path)},
                              {"rev", std::move(rev)},
                              {"bytes", 1234},
                              {"thumb_exists", true},
                              {"is_dir", false},
                              {"modified", "Wed, 02 Jan 2013 10:20:30 +0000"},
                              {"client_mtime", "Tue, 01 Jan 2013 09:00:00 +0100"},
                              {"size", "1.2 KB"},
                              {"root", "dropbox"},
                              {"icon", "page_white"},
                              {"revision", 77}});
}

const Date kJan2{1357122030};  // 2013-01-02 10:20:30 UTC

}  // namespace

TEST(DBMetadata, FieldsDatesAndEquality) {
    const DBMetadata file(fileRecord("/Docs/a.pdf", "r1"));
    EXPECT_EQ(file.path(), "/Docs/a.pdf");
    EXPECT_EQ(file.filename(), "a.pdf");
    EXPECT_EQ(file.totalBytes(), 1234);
    EXPECT_TRUE(file.thumbnailExists());
    EXPECT_FALSE(file.isDirectory());
    EXPECT_FALSE(file.isDeleted());
    EXPECT_EQ(file.humanReadableSize(), "1.2 KB");
    EXPECT_EQ(file.revision(), 77);
    EXPECT_EQ(file.lastModifiedDate(), kJan2);
    // client_mtime is 09:00 at +0100, which is 08:00 UTC on 1 January, or 1357027200. That is
    // 94830 s (26 h 20 min 30 s) before kJan2, so the offset is applied rather than ignored.
    EXPECT_EQ(file.clientMtime(), Date{1357027200});
    EXPECT_FALSE(file.contents());

    struct Edge {
        Value json;
        std::string filename;
        bool hasModified;
    };
    // The root keeps / as its filename, and a trailing slash is dropped before the last component
    // is taken. A bad modified string yields no date. An empty dictionary still builds a record
    // with an empty filename. Without bytes, totalBytes is 0.
    const std::vector<Edge> edges = {
        {Value::dictionary({{"path", "/"}}), "/", false},
        {Value::dictionary({{"path", "/Folder/"}, {"modified", "not a date"}}), "Folder", false},
        {Value::dictionary({{"path", "/x"}, {"modified", "Wed, 02 Jan 2013 10:20:30 +0000"}}), "x", true},
        {Value::dictionary(), "", false},
    };
    for (const auto& e : edges) {
        const DBMetadata m(e.json);
        EXPECT_EQ(m.filename(), e.filename);
        EXPECT_EQ(m.lastModifiedDate().has_value(), e.hasModified);
        EXPECT_EQ(m.totalBytes(), 0);
    }

    // Equal by revision alone; never equal to a record of another revision.
    Value other = fileRecord("/elsewhere", "r1");
    // Changing path and bytes leaves equality untouched, because only rev is compared.
    other.set("bytes", 1);
    EXPECT_TRUE(file == DBMetadata(other));
    EXPECT_FALSE(file == DBMetadata(fileRecord("/Docs/a.pdf", "r2")));
    // Without a revision on both sides there is nothing to compare: two
    // records without one are unequal even with every other field the same
    // (a record is still equal to itself).
    Value withoutRev = fileRecord("/Docs/a.pdf", "r1");
    withoutRev.remove("rev");
    const DBMetadata unrevised(withoutRev);
    EXPECT_FALSE(unrevised == DBMetadata(withoutRev));
    EXPECT_FALSE(unrevised == file);
    EXPECT_FALSE(file == unrevised);
    EXPECT_TRUE(unrevised == unrevised);

    // The contents array becomes nested records in array order, so at(2) is /F/3, whose filename
    // is 3.
    Value folder = Value::dictionary({{"path", "/F"}, {"is_dir", true}, {"hash", "h"},
                                      {"contents", Value::array({fileRecord("/F/1", "a"), fileRecord("/F/2", "b"),
                                                                 fileRecord("/F/3", "c")})}});
    const DBMetadata listing(folder);
    ASSERT_TRUE(listing.contents());
    ASSERT_EQ(listing.contents()->size(), 3u);
    EXPECT_EQ(listing.contents()->at(2)->filename(), "3");
    EXPECT_EQ(listing.hash(), "h");
}

// Parses the same date under three locales, setting both the C locale and LANG, so the parse
// cannot rest on localized month or weekday names; then parses again on a second thread.
TEST(DBMetadata, DatesParseTheSameWhateverTheLocaleAndOnEveryThread) {
    const char* saved = std::setlocale(LC_ALL, nullptr);
    // The string setlocale returns may be overwritten by the next setlocale call, so it is copied;
    // a null result falls back to C.
    const std::string restore = saved ? saved : "C";
    for (const char* locale : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"}) {
        std::setlocale(LC_ALL, locale);
        testsupport::EnvScope lang("LANG", locale);
        EXPECT_EQ(DBMetadata(fileRecord("/a", "1")).lastModifiedDate(), kJan2) << locale;
    }
    std::setlocale(LC_ALL, restore.c_str());
    const DateFormatter* mine = &DBMetadata::dateFormatter();
    const DateFormatter* theirs = nullptr;
    std::optional<Date> parsed;
    std::thread([&] {
        theirs = &DBMetadata::dateFormatter();
        parsed = DBMetadata(fileRecord("/a", "1")).lastModifiedDate();
    }).join();
    // A different address on the other thread shows dateFormatter() gives one formatter per
    // thread, and that one still parses kJan2.
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(parsed, kJan2);
}

TEST(DBRecords, ArchivesRoundTrip) {
    // Sets is_dir, is_deleted, hash and a nested contents array so the round trip covers the
    // optional fields as well as the base record.
    Value folder = fileRecord("/F", "f1");
    folder.set("is_dir", true);
    folder.set("is_deleted", true);
    folder.set("hash", "abc");
    folder.set("contents", Value::array({fileRecord("/F/a", "a1")}));
    const DBMetadata original(folder);
    auto data = original.archive();
    ASSERT_TRUE(data);
    auto back = DBMetadata::unarchive(*data);
    ASSERT_TRUE(back);
    // Comparing the encoded dictionaries checks every field encodeWithCoder writes, not only the
    // few read back below.
    EXPECT_EQ((*back)->encodeWithCoder(), original.encodeWithCoder());
    EXPECT_EQ((*back)->filename(), "F");
    EXPECT_TRUE((*back)->isDeleted());
    EXPECT_EQ((*back)->lastModifiedDate(), kJan2);
    ASSERT_TRUE((*back)->contents());
    EXPECT_EQ((*back)->contents()->at(0)->rev(), "a1");
    // filename is not among the encoded keys; after unarchive it still comes back from path, as F.
    EXPECT_EQ(original.encodeWithCoder().get("filename"), nullptr);

    const Value account = Value::dictionary({{"uid", 12345},
                                             {"display_name", "Ann"},
                                             {"country", "DE"},
                                             {"referral_link", "https://db.tt/r"},
                                             {"quota_info", Value::dictionary({{"normal", 5}, {"shared", 7}, {"quota", 100}})}});
    const DBAccountInfo info(account);
    // uid is a number in the dictionary, but userId() returns it as a string.
    EXPECT_EQ(info.userId(), "12345");
    ASSERT_TRUE(info.quota());
    // normal 5 plus shared 7 makes 12 consumed bytes; quota 100 is the total.
    EXPECT_EQ(info.quota()->totalConsumedBytes(), 12);
    auto archived = info.archive();
    ASSERT_TRUE(archived);
    auto infoBack = DBAccountInfo::unarchive(*archived);
    ASSERT_TRUE(infoBack);
    EXPECT_EQ(infoBack->original(), account);
    EXPECT_EQ(infoBack->quota()->totalBytes(), 100);

    // The older form: one key per field, the quota as its own record.
    const Value older = Value::dictionary({{"country", "DE"},
                                           {"displayName", "Ann"},
                                           {"userId", "12345"},
                                           {"referralLink", "https://db.tt/r"},
                                           {"quota", DBQuota(account["quota_info"]).encodeWithCoder()}});
    // The per-field layout is archived directly, so unarchive must recognize it and rebuild a
    // dictionary equal to the server form, with server key names and a nested quota_info.
    auto olderData = KeyedArchiver::archivedDataWithRootObject(older);
    ASSERT_TRUE(olderData);
    auto fromOlder = DBAccountInfo::unarchive(*olderData);
    ASSERT_TRUE(fromOlder);
    EXPECT_EQ(fromOlder->original(), account);

    // Delta entries, with and without metadata.
    const DBDeltaEntry deleted(Value::array({"/gone", nullptr}));
    EXPECT_FALSE(deleted.metadata());
    EXPECT_TRUE(deleted == DBDeltaEntry(Value::array({"/gone", nullptr})));
    const DBDeltaEntry present(Value::array({"/f/a", fileRecord("/F/a", "a1")}));
    EXPECT_FALSE(present == deleted);
    for (const auto* entry : {&deleted, &present}) {
        auto entryData = entry->archive();
        ASSERT_TRUE(entryData);
        auto entryBack = DBDeltaEntry::unarchive(*entryData);
        ASSERT_TRUE(entryBack);
        EXPECT_TRUE(*entryBack == *entry);
        EXPECT_EQ(entryBack->lowercasePath(), entry->lowercasePath());
    }
}

TEST(DropboxExtras, QueryStringsAndPaths) {
    // A repeated key keeps its last value (a=2). A pair without = is dropped, and so is a pair
    // with a bad escape such as %ZZ. Escapes decode as UTF-8 bytes, so %C3%A9 becomes é.
    EXPECT_EQ(dictionaryWithQueryString("a=1&b=x%20y&a=2&bare&c=%ZZ&d=%C3%A9"),
              Value::dictionary({{"a", "2"}, {"b", "x y"}, {"d", "é"}}));
    // Keys and values are both percent-encoded, including space, &, ?, quote, slash and the UTF-8
    // bytes of é. Numbers are written in decimal, and pairs are joined by &.
    EXPECT_EQ(urlRepresentation(Value::dictionary({{"k", "a b&c"}, {"n", 5}, {"q?", "\"/é"}})),
              "k=a%20b%26c&n=5&q%3F=%22%2F%C3%A9");
    EXPECT_EQ(urlRepresentation(Value::dictionary()), "");

    struct Same {
        const char* a;
        const char* b;
        bool equal;
    };
    // Comparison ignores letter case, also for Greek letters, and composed versus decomposed
    // forms, and treats / and the empty path as the same root; a trailing slash still makes paths
    // differ.
    const std::vector<Same> paths = {
        {"/", "", true},
        {"/Foo", "/foo", true},
        {"/caf\u00e9", "/cafe\u0301", true},        // precomposed and decomposed é
        {"/CAF\u00c9", "/cafe\u0301", true},
        {"/\u0394elta", "/\u03b4ELTA", true},       // Greek capital and small delta
        {"/a", "/b", false},
        {"/a/", "/a", false},
    };
    for (const auto& p : paths) EXPECT_EQ(isEqualToDropboxPath(p.a, p.b), p.equal) << p.a << " " << p.b;
    EXPECT_EQ(normalizedDropboxPath("/"), "");
    // The root normalizes to the empty string, and A followed by a combining acute is composed and
    // lowercased to á.
    EXPECT_EQ(normalizedDropboxPath("/A\u0301"), "/\u00e1");
}

TEST(DropboxExtras, TokenAnswersAreParsed) {
    LogCapture log;
    auto all = DBRestClient::parse("oauth_token_secret=s&uid=7&oauth_token=t");
    EXPECT_EQ(all.token, "t");
    EXPECT_EQ(all.secret, "s");
    EXPECT_EQ(all.userId, "7");
    // An unknown key is logged but does not stop parsing, so uid after it is still read.
    auto extra = DBRestClient::parse("oauth_token=t&oauth_token_secret=s&uid=7&more=1");
    EXPECT_EQ(extra.userId, "7");
    EXPECT_TRUE(log.contains("DBRestClient+Dropbox: unknown parameter received"));
    // A pair without = is logged as a parse error, and parsing stops there: the token before it is
    // kept, but uid after it is lost.
    auto broken = DBRestClient::parse("oauth_token=t&garbage&uid=7");
    EXPECT_EQ(broken.token, "t");
    EXPECT_FALSE(broken.userId);
    EXPECT_TRUE(log.contains("DBRestClient+OSX: error parsing oauth result"));
}

namespace {

// Records each delegate callback as a string, failures with their error code, so tests can wait on
// the number of events and check the latest one; every callback returns true.
class TokenListener : public DBRestClientDelegate {
public:
    std::vector<std::string> events;
    bool restClientLoadedRequestToken(Client&) override {
        events.push_back("requestToken");
        return true;
    }
    bool loadRequestTokenFailedWithError(Client&, const Error& e) override {
        events.push_back("requestToken failed " + std::to_string(e.code));
        return true;
    }
    bool restClientLoadedAccessToken(Client&) override {
        events.push_back("accessToken");
        return true;
    }
    bool loadAccessTokenFailedWithError(Client&, const Error& e) override {
        events.push_back("accessToken failed " + std::to_string(e.code));
        return true;
    }
};

class DesktopFlowTest : public StandInTest {};

}  // namespace

TEST_F(DesktopFlowTest, RequestTokenAuthorizeAndAccessToken) {
    auto listener = std::make_shared<TokenListener>();
    auto client = DBRestClient::create(session, std::nullopt);
    client->setDelegate(listener);
    {
        LogCapture log;
        // Without a request token, authorizeURL returns nothing and loadAccessToken only logs;
        // neither sends a request.
        EXPECT_FALSE(client->authorizeURL());
        EXPECT_TRUE(log.contains("DBRestClient: You must get a request token before creating the authorize url"));
        client->loadAccessToken();
        EXPECT_TRUE(log.contains("You must get a request token and authorize it before getting an access token"));
        EXPECT_EQ(client->requestCount(), 0u);
    }
    client->loadRequestToken();
    ASSERT_TRUE(runUntil([&] { return !listener->events.empty(); }));
    EXPECT_EQ(listener->events.back(), "requestToken");
    ASSERT_TRUE(client->requestTokenLoaded());
    const std::string requestToken = *client->credentialStore()->requestToken();
    // The authorize URL carries the request token from the credential store, osx_protocol made of
    // db- and the app key, and embedded=1, on the test server's host.
    EXPECT_EQ(client->authorizeURL()->absoluteString(),
              "https://" + host + "/1/oauth/authorize?oauth_token=" + requestToken + "&osx_protocol=db-APP_KEY&embedded=1");

    // A server failure keeps the request token for another try.
    server.route("POST", "/1/oauth/access_token", {.status = 500, .body = "{}"}, 1);
    // Both methods get a 500, so the failure is seen whichever one the client uses.
    server.route("GET", "/1/oauth/access_token", {.status = 500, .body = "{}"}, 1);
    client->loadAccessToken();
    ASSERT_TRUE(runUntil([&] { return listener->events.size() >= 2; }));
    EXPECT_EQ(listener->events.back(), "accessToken failed 500");
    EXPECT_TRUE(client->requestTokenLoaded());

    // Approved: the user is linked and kept.
    server.command({{"cmd", "approve"}, {"token", requestToken}, {"uid", "4242"}});
    client->loadAccessToken();
    ASSERT_TRUE(runUntil([&] { return listener->events.size() >= 3; }));
    EXPECT_EQ(listener->events.back(), "accessToken");
    // A successful exchange clears the request token, sets the client's user and adds 4242 to the
    // session with its own credential store holding an access token the server issued.
    EXPECT_FALSE(client->requestTokenLoaded());
    EXPECT_EQ(client->userId(), "4242");
    EXPECT_EQ(session->userIds(), std::vector<std::string>{"4242"});
    auto store = session->credentialStoreForUserId(std::string("4242"));
    ASSERT_TRUE(store && store->accessToken());
    EXPECT_TRUE(server.command({{"cmd", "tokens"}})["tokens"].contains(*store->accessToken()));

    // 401 drops the request token.
    auto second = DBRestClient::create(session, std::nullopt);
    second->setDelegate(listener);
    second->loadRequestToken();
    ASSERT_TRUE(runUntil([&] { return listener->events.size() >= 4; }));
    ASSERT_TRUE(second->requestTokenLoaded());
    second->loadAccessToken();  // never approved: token_rejected
    ASSERT_TRUE(runUntil([&] { return listener->events.size() >= 5; }));
    EXPECT_EQ(listener->events.back(), "accessToken failed 401");
    EXPECT_FALSE(second->requestTokenLoaded());
}

TEST_F(DesktopFlowTest, AnAccessTokenAnswerWithoutAUserStoresNothing) {
    auto listener = std::make_shared<TokenListener>();
    auto client = DBRestClient::create(session, std::nullopt);
    client->setDelegate(listener);
    // The request token and secret are set by hand, skipping loadRequestToken, so only the
    // access-token answer is exercised; that answer has a token and secret but no uid.
    client->credentialStore()->setRequestToken("rt");
    client->credentialStore()->setRequestTokenSecret("rs");
    server.route("GET", "/1/oauth/access_token", {.body = "oauth_token=t&oauth_token_secret=s"}, 1);
    client->loadAccessToken();
    ASSERT_TRUE(runUntil([&] { return !listener->events.empty(); }));
    // Without a uid the exchange fails with 1004, and neither a session link nor a client user is
    // stored.
    EXPECT_EQ(listener->events.back(), "accessToken failed 1004");
    EXPECT_FALSE(session->isLinked());
    EXPECT_FALSE(client->userId());
}
