// DBRestClient against the Dropbox stand-in (tests/mocks/dropbox.py), whose
// every signature python3-oauthlib checks: the browser's five operations end
// to end, the shapes of the requests, 304, 1004 after the background parse,
// 1001/1003/1005 without a request, the 401 order, callback precedence,
// replaced downloads, cancelling (also while a listing is being parsed),
// and the other operations as one table.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

#include "DropboxStandIn.h"
#include "dropbox/DBRestClient.h"
#include "platform/Log.h"
#include "platform/PercentEncoding.h"
#include "platform/ServiceSettings.h"
#include "platform/net/URLError.h"

using namespace platform;
using dropboxtest::StandInTest;

namespace {

// Writes down every callback as one line.
class Recorder : public DBRestClientDelegate {
public:
    // One entry per callback in arrival order, for example "loadMetadata failed 404". SetUp also
    // points the session listener at this vector, so authorization failures fall into the same
    // sequence and the tests can check which came first. waitForEvents counts its size.
    std::vector<std::string> events;
    std::vector<Error> errors;
    // Runs parallel to events: entry i tells whether the callback that wrote events[i] ran on the
    // main run loop thread.
    std::vector<bool> onMainThread;
    // Holds the last metadata from a listing or an upload. It is replaced on each such callback,
    // so after two listings it holds the later one's.
    std::shared_ptr<DBMetadata> metadata;
    std::optional<DBAccountInfo> account;
    // Filled only by a successful delta load. The failure callbacks leave it as it is, so a later
    // 401 in the same test does not clear it.
    std::vector<DBDeltaEntry> delta;
    // When false, the plain loadedFile reports itself as unimplemented by returning false. The
    // download test shows the client then turns to the overload that also takes a content type and
    // metadata.
    bool implementsPlainLoadedFile = true;

    // Both vectors grow together here, which keeps their indices matched.
    void note(std::string event) {
        events.push_back(std::move(event));
        onMainThread.push_back(RunLoop::isMainThread());
    }
    // Shared by every failure callback. It always returns true, and the text puts the error code
    // after the operation's name, so an Error with code 1004 from a listing reads "loadMetadata
    // failed 1004".
    bool failed(const char* what, const Error& error) {
        errors.push_back(error);
        note(fmt::format("{} failed {}", what, error.code));
        return true;
    }

    bool loadedMetadata(Client&, const Metadata& m) override {
        metadata = m;
        // A missing path prints as "?", so a listing without a path still produces an event
        // instead of failing the test at this point.
        note("loadedMetadata " + m->path().value_or("?"));
        return true;
    }
    bool metadataUnchangedAtPath(Client&, const std::string& path) override {
        note("metadataUnchanged " + path);
        return true;
    }
    // Each failure override passes its operation's name, which is the word the tests look for in
    // front of " failed ".
    bool loadMetadataFailedWithError(Client&, const Error& e) override { return failed("loadMetadata", e); }
    bool loadedDeltaEntries(Client&, const std::vector<DBDeltaEntry>& entries, bool reset, const std::string&,
                            bool hasMore) override {
        delta = entries;
        // The flags print as 1 or 0. With three entries, reset set and no more pages, the line is
        // "loadedDelta 3 true false" if the formatter prints bools as words, which is what the
        // operations table expects.
        note(fmt::format("loadedDelta {} {} {}", entries.size(), reset, hasMore));
        return true;
    }
    bool loadDeltaFailedWithError(Client&, const Error& e) override { return failed("loadDelta", e); }
    bool loadedAccountInfo(Client&, const DBAccountInfo& info) override {
        account = info;
        note("loadedAccountInfo " + info.userId().value_or("?"));
        return true;
    }
    bool loadAccountInfoFailedWithError(Client&, const Error& e) override { return failed("loadAccountInfo", e); }
    bool loadedFile(Client&, const std::string& dest) override {
        // Returning false before calling note means nothing is recorded for this overload when it
        // is switched off.
        if (!implementsPlainLoadedFile) return false;
        note("loadedFile " + dest);
        return true;
    }
    bool loadedFile(Client&, const std::string& dest, const std::optional<std::string>& type,
                    const Metadata& m) override {
        // An absent content type prints as "-" and absent metadata as "none", so each case gives a
        // distinct line.
        note("loadedFile+metadata " + dest + " " + type.value_or("-") + " " + (m ? m->path().value_or("?") : "none"));
        return true;
    }
    bool loadFileFailedWithError(Client&, const Error& e) override { return failed("loadFile", e); }
    bool uploadedFile(Client&, const std::string& dest, const std::string&, const Metadata& m) override {
        metadata = m;
        note("uploadedFile " + dest + " -> " + m->path().value_or("?"));
        return true;
    }
    bool uploadFileFailedWithError(Client&, const Error& e) override { return failed("uploadFile", e); }
    bool loadedThumbnail(Client&, const std::string& dest) override {
        note("loadedThumbnail " + dest);
        return true;
    }
    bool loadThumbnailFailedWithError(Client&, const Error& e) override { return failed("loadThumbnail", e); }
    bool uploadedFileChunk(Client&, const std::string& id, std::uint64_t offset, const std::string&,
                           const std::optional<Date>& expires) override {
        // Only whether an expiry came back is printed, not its value. A reply with an "expires"
        // field gives "true".
        note(fmt::format("uploadedFileChunk {} {} {}", id, offset, expires.has_value()));
        return true;
    }
    bool uploadFileChunkFailedWithError(Client&, const Error& e) override { return failed("uploadFileChunk", e); }
    bool uploadedFileFromUploadId(Client&, const std::string& dest, const std::string& id, const Metadata&) override {
        note("uploadedFromUploadId " + dest + " " + id);
        return true;
    }
    bool uploadFromUploadIdFailedWithError(Client&, const Error& e) override { return failed("commit", e); }
    bool loadedRevisions(Client&, const std::vector<Metadata>& revisions, const std::string& path) override {
        note(fmt::format("loadedRevisions {} {}", revisions.size(), path));
        return true;
    }
    bool loadRevisionsFailedWithError(Client&, const Error& e) override { return failed("loadRevisions", e); }
    bool restoredFile(Client&, const Metadata& m) override {
        note("restoredFile " + m->rev().value_or("?"));
        return true;
    }
    bool restoreFileFailedWithError(Client&, const Error& e) override { return failed("restoreFile", e); }
    bool createdFolder(Client&, const Metadata& m) override {
        note("createdFolder " + m->path().value_or("?"));
        return true;
    }
    bool createFolderFailedWithError(Client&, const Error& e) override { return failed("createFolder", e); }
    bool deletedPath(Client&, const std::string& path) override {
        note("deletedPath " + path);
        return true;
    }
    bool deletePathFailedWithError(Client&, const Error& e) override { return failed("deletePath", e); }
    bool copiedPath(Client&, const std::string& from, const Metadata& to) override {
        note("copiedPath " + from + " -> " + to->path().value_or("?"));
        return true;
    }
    bool copyPathFailedWithError(Client&, const Error& e) override { return failed("copyPath", e); }
    bool createdCopyRef(Client&, const std::string& ref) override {
        note("createdCopyRef " + ref);
        return true;
    }
    bool createCopyRefFailedWithError(Client&, const Error& e) override { return failed("createCopyRef", e); }
    bool copiedRef(Client&, const std::string& ref, const Metadata& to) override {
        note("copiedRef " + ref + " -> " + to->path().value_or("?"));
        return true;
    }
    bool copyFromRefFailedWithError(Client&, const Error& e) override { return failed("copyFromRef", e); }
    bool movedPath(Client&, const std::string& from, const Metadata& to) override {
        note("movedPath " + from + " -> " + to->path().value_or("?"));
        return true;
    }
    bool movePathFailedWithError(Client&, const Error& e) override { return failed("movePath", e); }
    bool loadedSearchResults(Client&, const std::optional<std::vector<Metadata>>& results, const std::string& path,
                             const std::string& keyword) override {
        // 99 stands for "no result list at all", so it can be told apart from an empty list (0) in
        // the event text.
        note(fmt::format("loadedSearchResults {} {} {}", results ? results->size() : 99, path, keyword));
        return true;
    }
    bool searchFailedWithError(Client&, const Error& e) override { return failed("search", e); }
    bool loadedSharableLink(Client&, const std::string& link, const std::string& path) override {
        note("loadedSharableLink " + link + " " + path);
        return true;
    }
    bool loadSharableLinkFailedWithError(Client&, const Error& e) override { return failed("loadSharableLink", e); }
    bool loadedStreamableURL(Client&, const std::optional<URL>& url, const std::string& path) override {
        // An absent URL prints as "none", so it can be told apart from any real link in the line.
        note("loadedStreamableURL " + (url ? url->absoluteString() : std::string("none")) + " " + path);
        return true;
    }
    bool loadStreamableURLFailedWithError(Client&, const Error& e) override {
        return failed("loadStreamableURL", e);
    }
};

// Passes authorization failures that the session reports into the recorder's event list.
class SessionListener : public DBSessionDelegate {
public:
    // Must be set before the session can call back, or the push below dereferences null. SetUp
    // sets it before the client is created.
    std::vector<std::string>* events = nullptr;
    // The user id is appended, so a failure for the fixture's user reads "authorizationFailure
    // 12345".
    void sessionDidReceiveAuthorizationFailure(DBSession&, const std::string& userId) override {
        events->push_back("authorizationFailure " + userId);
    }
};

// Query parameters in the order they were sent.
std::vector<std::pair<std::string, std::string>> queryOf(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    while (start < query.size()) {
        // When no '&' is left, find returns npos and min turns it into the query's length, so the
        // last piece runs to the end.
        std::size_t end = std::min(query.find('&', start), query.size());
        std::string_view piece = query.substr(start, end - start);
        const auto equals = piece.find('=');
        out.emplace_back(std::string(piece.substr(0, equals)),
                         equals == std::string_view::npos ? "" : *percentDecode(piece.substr(equals + 1)));
        // Skips the '&'. After a trailing '&', start equals the size and the loop ends without
        // adding an empty pair.
        start = end + 1;
    }
    return out;
}

// Keeps the order of the pairs, so tests can compare the exact order in which parameters were
// sent.
std::vector<std::string> names(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<std::string> out;
    for (const auto& [name, value] : pairs) out.push_back(name);
    return out;
}

// Every test starts with a linked session and a client for user "12345". The recorder serves as
// both the client's delegate and the event sink of the session listener.
class DBRestClientTest : public StandInTest {
protected:
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<SessionListener> listener = std::make_shared<SessionListener>();
    std::shared_ptr<DBRestClient> client;

    // The base fixture is set up and linked before the client is created. The listener is wired to
    // the session first, so no authorization failure can come before there is somewhere to write
    // it.
    void SetUp() override {
        StandInTest::SetUp();
        link();
        listener->events = &recorder->events;
        session->setDelegate(listener);
        // User "12345" is the linked user. Its token tok12345 and token secret sec-tok12345 show
        // up in the signature checked in RequestsHaveTheirShapes.
        client = DBRestClient::create(session, std::string("12345"));
        client->setDelegate(recorder);
    }
    // Counts events since the last clear, so tests that clear events between cases wait for 1
    // again instead of a running total. The ASSERTs treat a false result from runUntil as a failed
    // wait.
    bool waitForEvents(std::size_t n) {
        return runUntil([&] { return recorder->events.size() >= n; });
    }
    // Keeps only requests under /1/, the client's API routes. Any other traffic the server
    // recorded is left out of the counts.
    std::vector<mocks::RecordedRequest> apiRequests() {
        std::vector<mocks::RecordedRequest> out;
        for (auto& r : server.requests())
            if (r.path.starts_with("/1/")) out.push_back(r);
        return out;
    }
};

}  // namespace

TEST_F(DBRestClientTest, TheBrowsersFiveOperationsEndToEnd) {
    const auto local = dir.path() / "report one.pdf";
    // 300000 bytes in which every seventh byte is a letter: index 0 gets 'a', index 7 gets 'h',
    // index 28 gets 'c'. The download must therefore return the exact bytes, not just the right
    // length.
    std::string content(300000, 'x');
    for (std::size_t i = 0; i < content.size(); i += 7) content[i] = static_cast<char>('a' + i % 26);
    testsupport::writeFile(local, content);

    // Each step waits for a cumulative count: the n-th operation is checked through the n-th
    // event.
    client->createFolder("/Docs");
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(recorder->events.back(), "createdFolder /Docs");

    // A null parent revision means no parent_rev. The destination is the folder joined with the
    // file name.
    client->uploadFile("report one.pdf", "/Docs", std::nullopt, local.string());
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(recorder->events.back(), "uploadedFile /Docs/report one.pdf -> /Docs/report one.pdf");
    EXPECT_EQ(testsupport::readFile(remote() / "Docs" / "report one.pdf"), content);
    // Without a parent revision and overwrite=false, a second upload keeps both.
    client->uploadFile("report one.pdf", "/Docs/", std::nullopt, local.string());
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(recorder->events.back(), "uploadedFile /Docs/report one.pdf -> /Docs/report one (1).pdf");

    client->loadMetadata("/Docs");
    ASSERT_TRUE(waitForEvents(4));
    ASSERT_EQ(recorder->events.back(), "loadedMetadata /Docs");
    ASSERT_TRUE(recorder->metadata->isDirectory());
    ASSERT_TRUE(recorder->metadata->contents());
    // The listing holds both uploads. at(0) is the renamed copy and at(1) the original with all
    // 300000 bytes.
    ASSERT_EQ(recorder->metadata->contents()->size(), 2u);
    EXPECT_EQ(recorder->metadata->contents()->at(0)->filename(), "report one (1).pdf");
    EXPECT_EQ(recorder->metadata->contents()->at(1)->totalBytes(), 300000);
    EXPECT_TRUE(recorder->metadata->contents()->at(1)->lastModifiedDate());

    const auto destination = dir.path() / "downloaded.pdf";
    client->loadFile("/Docs/report one.pdf", destination.string());
    ASSERT_TRUE(waitForEvents(5));
    EXPECT_EQ(recorder->events.back(), "loadedFile " + destination.string());
    EXPECT_EQ(testsupport::readFile(destination), content);

    client->deletePath("/Docs/report one.pdf");
    ASSERT_TRUE(waitForEvents(6));
    EXPECT_EQ(recorder->events.back(), "deletedPath /Docs/report one.pdf");
    EXPECT_FALSE(std::filesystem::exists(remote() / "Docs" / "report one.pdf"));

    // Reading metadata of the deleted file fails with HTTP 404. The server's error text and the
    // requested path both arrive in userInfo.
    client->loadMetadata("/Docs/report one.pdf");
    ASSERT_TRUE(waitForEvents(7));
    EXPECT_EQ(recorder->events.back(), "loadMetadata failed 404");
    EXPECT_EQ(recorder->errors.back().userInfo["error"], Value("Path '/Docs/report one.pdf' not found"));
    EXPECT_EQ(recorder->errors.back().userInfo["path"], Value("/Docs/report one.pdf"));

    // No callback may run off the main thread. A request count of zero means no finished request
    // stays registered, and equal start and stop counts mean the activity calls balanced.
    for (bool main : recorder->onMainThread) EXPECT_TRUE(main);
    EXPECT_EQ(client->requestCount(), 0u);
    EXPECT_EQ(activity->started, activity->stopped);
}

TEST_F(DBRestClientTest, RequestsHaveTheirShapes) {
    server.route("GET", "/1/metadata/dropbox/", {.body = R"({"path": "/", "is_dir": true})"}, 0, true);
    server.route("POST", "/1/files_put/dropbox/", {.body = R"({"path": "/up/a b.txt"})"}, 0, true);
    server.route("GET", "/1/revisions/dropbox/", {.body = "[]"}, 0, true);
    client->loadMetadata("/");
    client->loadMetadata("/My Files/a#b%c.pdf");
    client->loadRevisionsForFile("/a.txt");
    testsupport::writeFile(dir.path() / "a", "12345");
    client->uploadFile("a b.txt", "/up", "rev1", (dir.path() / "a").string());
    // The four calls run at once. Only the count of four events is waited for, because the order
    // of completion is not fixed.
    ASSERT_TRUE(waitForEvents(4));

    auto sent = apiRequests();
    ASSERT_EQ(sent.size(), 4u);
    // Keyed by the sent path, since the two listings differ only in their paths. '#' and '%' in
    // the name must arrive encoded as %23 and %25.
    std::map<std::string, mocks::RecordedRequest> byPath;
    for (const auto& r : sent) byPath[r.path] = r;
    ASSERT_TRUE(byPath.contains("/1/metadata/dropbox/"));
    ASSERT_TRUE(byPath.contains("/1/metadata/dropbox/My%20Files/a%23b%25c.pdf"));

    const auto& listing = byPath["/1/metadata/dropbox/"];
    EXPECT_EQ(listing.method, "GET");
    const auto query = queryOf(listing.query.value_or(""));
    // For a GET, locale comes first, then the OAuth parameters in alphabetical order, and the
    // signature always comes last.
    EXPECT_EQ(names(query), (std::vector<std::string>{"locale", "oauth_consumer_key", "oauth_nonce",
                                                      "oauth_signature_method", "oauth_timestamp", "oauth_token",
                                                      "oauth_version", "oauth_signature"}));
    EXPECT_EQ(query[0].second, DBRestClient::bestLanguage());
    EXPECT_EQ(query[3].second, "PLAINTEXT");
    // The PLAINTEXT signature is the consumer secret and the token secret joined by '&'.
    EXPECT_EQ(query[7].second, "APP_SECRET&sec-tok12345");
    EXPECT_EQ(listing.header("User-Agent"), DBRestClient::userAgent());
    EXPECT_TRUE(DBRestClient::userAgent().ends_with(" OfficialDropboxIosSdk/1.3.11"));

    // No revision limit was passed, so the request carries rev_limit=10.
    const auto& revisions = byPath["/1/revisions/dropbox/a.txt"];
    const auto revisionQuery = queryOf(revisions.query.value_or(""));
    EXPECT_NE(std::find(revisionQuery.begin(), revisionQuery.end(), std::pair<std::string, std::string>("rev_limit", "10")),
              revisionQuery.end());

    // The upload: OAuth in the query, sorted, no locale, no User-Agent of
    // the library, one Content-Length, the file as the body.
    const auto& upload = byPath["/1/files_put/dropbox/up/a%20b.txt"];
    EXPECT_EQ(upload.method, "POST");
    const auto uploadQuery = queryOf(upload.query.value_or(""));
    EXPECT_EQ(names(uploadQuery), (std::vector<std::string>{"oauth_consumer_key", "oauth_nonce",
                                                            "oauth_signature_method", "oauth_timestamp", "oauth_token",
                                                            "oauth_version", "overwrite", "parent_rev",
                                                            "oauth_signature"}));
    // The header appears exactly once, and 5 matches the five bytes written to the source file.
    EXPECT_EQ(upload.headerValues("Content-Length"), std::vector<std::string>{"5"});
    EXPECT_EQ(upload.header("Content-Type"), "application/octet-stream");
    // Only inequality is checked: the upload must not carry the client's own User-Agent string.
    EXPECT_NE(upload.header("User-Agent").value_or(""), DBRestClient::userAgent());
    EXPECT_EQ(upload.body, "12345");

    // '/' stays as it is. The space, '~' and every other reserved or sub-delimiter character is
    // percent-encoded, and 'é' becomes its two UTF-8 bytes %C3%A9.
    EXPECT_EQ(DBRestClient::escapePath("/a b/#%~:?=,!$&'()*+;[]@é"),
              "/a%20b/%23%25%7E%3A%3F%3D%2C%21%24%26%27%28%29%2A%2B%3B%5B%5D%40%C3%A9");
}

TEST_F(DBRestClientTest, DotSegmentsOfARemotePathStayNamesBelowTheRoot) {
    // Only segments that are exactly "." or ".." get their dots encoded. Segments like "...",
    // "..c" and "x.." keep their dots as written.
    EXPECT_EQ(DBRestClient::escapePath("/../a/./b/.../..c/x../"), "/%2E%2E/a/%2E/b/.../..c/x../");
    EXPECT_EQ(DBRestClient::escapePath(".."), "%2E%2E");
    // "/../../account/info" below /1/files/dropbox/ would be the account
    // route of the host if the dots were steps.
    testsupport::writeFile(dir.path() / "up", "12345");
    const std::string up = (dir.path() / "up").string();
    const std::string dest = (dir.path() / "out").string();
    const std::string hostile = "/../../account/info";
    // Each case pairs one operation with the exact path that must reach the server for the
    // "/../../account/info" path.
    struct Case {
        const char* name;
        std::function<void(DBRestClient&)> call;
        std::string sentPath;
    };
    const std::vector<Case> cases = {
        {"metadata", [&](auto& c) { c.loadMetadata(hostile); }, "/1/metadata/dropbox/%2E%2E/%2E%2E/account/info"},
        {"file", [&](auto& c) { c.loadFile(hostile, dest); }, "/1/files/dropbox/%2E%2E/%2E%2E/account/info"},
        {"upload", [&](auto& c) { c.uploadFile("info", "/../../account", std::nullopt, up); },
         "/1/files_put/dropbox/%2E%2E/%2E%2E/account/info"},
        {"thumbnail", [&](auto& c) { c.loadThumbnail(hostile, std::nullopt, dest); },
         "/1/thumbnails/dropbox/%2E%2E/%2E%2E/account/info"},
        {"revisions", [&](auto& c) { c.loadRevisionsForFile(hostile); }, "/1/revisions/dropbox/%2E%2E/%2E%2E/account/info"},
        {"restore", [&](auto& c) { c.restoreFile(hostile, "1"); }, "/1/restore/dropbox/%2E%2E/%2E%2E/account/info"},
        {"copy ref", [&](auto& c) { c.createCopyRef(hostile); }, "/1/copy_ref/dropbox/%2E%2E/%2E%2E/account/info"},
        {"search", [&](auto& c) { c.searchPath(hostile, "x"); }, "/1/search/dropbox/%2E%2E/%2E%2E/account/info"},
        {"share", [&](auto& c) { c.loadSharableLinkForFile(hostile, false); },
         "/1/shares/dropbox/%2E%2E/%2E%2E/account/info"},
        {"media", [&](auto& c) { c.loadStreamableURLForFile(hostile); }, "/1/media/dropbox/%2E%2E/%2E%2E/account/info"},
        {"commit", [&](auto& c) { c.uploadFileFromUploadId("info", "/../../account", std::nullopt, "U1"); },
         "/1/commit_chunked_upload/dropbox/%2E%2E/%2E%2E/account/info"},
    };
    // Each case must end in a failure callback after exactly one request, sent to the encoded
    // path. Events and recorded requests are cleared per case so waitForEvents(1) and the size
    // check apply to that case alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        recorder->events.clear();
        c.call(*client);
        ASSERT_TRUE(waitForEvents(1));
        EXPECT_TRUE(recorder->events.back().find(" failed ") != std::string::npos) << recorder->events.back();
        auto sent = apiRequests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].path, c.sentPath);
    }
    // Both the download and the thumbnail target dest. Since each request stayed under its own
    // route and failed, no file was ever written there.
    EXPECT_FALSE(std::filesystem::exists(dest)) << "nothing of another route was written";
}

TEST_F(DBRestClientTest, ListingsThatAreNoListingFailWith1004AndWrongTypesAreLeftOut) {
    struct Case {
        const char* name;
        std::string body;
    };
    // Each body must end in error 1004 rather than a crash or a partial listing. The last one is
    // 200000 opening brackets followed by 200000 closing ones.
    const Case cases[] = {
        {"not JSON", "<html>oops</html>"},
        {"an array", "[1, 2]"},
        {"cut short", R"({"path": "/x", "contents": [)"},
        {"nested deeper than the parser takes", std::string(200000, '[') + std::string(200000, ']')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->events.clear();
        // The final 1 limits the scripted answer to one use, so each case gets exactly one reply
        // with its own body.
        server.route("GET", "/1/metadata/dropbox/x", {.body = c.body}, 1);
        client->loadMetadata("/x");
        ASSERT_TRUE(waitForEvents(1));
        EXPECT_EQ(recorder->events.back(), "loadMetadata failed 1004");
    }
    // Fields of the wrong type are read as absent: the listing holds what
    // can be read of it.
    recorder->events.clear();
    // is_dir and bytes have the wrong types, and three of the four contents entries are not usable
    // entries. The listing still loads, reported under path "/x".
    server.route("GET", "/1/metadata/dropbox/x",
                 {.body = R"({"path": "/x", "is_dir": "yes", "bytes": "many", "contents": [1, "two", {"path": 3},
                              {"path": "/x/ok.txt", "bytes": 5}]})"},
                 1);
    client->loadMetadata("/x");
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(recorder->events.back(), "loadedMetadata /x");
}

TEST_F(DBRestClientTest, RepliesKeptInMemoryAreBoundedDownloadsAreNot) {
    // Replies kept in memory are capped at 64 KiB for this test only, through the scoped override
    // object.
    ServiceSettings::Override small("Replies", "MaximumLength", Value(std::int64_t{64 * 1024}));
    // 8 << 30 bytes, which is 8 GiB, far beyond the 64 KiB cap.
    constexpr std::uint64_t kEndless = 8ull << 30;
    testsupport::writeFile(remote() / "big.bin", std::string(200 * 1024, 'b'));
    // One reply streams without a declared length and one announces its length. The failed
    // download with status 500 also streams a body, which is held in memory as an error reply.
    server.route("GET", "/1/metadata/dropbox/endless", {.generatedSize = kEndless, .chunked = true}, 1);
    server.route("GET", "/1/metadata/dropbox/announced", {.generatedSize = kEndless}, 1);
    server.route("GET", "/1/files/dropbox/broken.bin", {.status = 500, .generatedSize = kEndless, .chunked = true}, 1);
    client->loadMetadata("/endless");
    client->loadMetadata("/announced");
    const auto broken = dir.path() / "broken.bin";
    client->loadFile("/broken.bin", broken.string());
    ASSERT_TRUE(waitForEvents(3));
    // All three must fail with the URL error domain's "data length exceeds maximum" code.
    for (const auto& e : recorder->errors) {
        EXPECT_EQ(e.domain, kURLErrorDomain);
        EXPECT_EQ(e.code, kURLErrorDataLengthExceedsMaximum);
    }
    // The failed download leaves no file at its destination.
    EXPECT_FALSE(std::filesystem::exists(broken));
    // A file is no reply: it goes to its file whatever the bound.
    const auto big = dir.path() / "big.bin";
    // 200 KiB is more than three times the cap, yet the download must arrive complete.
    client->loadFile("/big.bin", big.string());
    ASSERT_TRUE(waitForEvents(4));
    EXPECT_EQ(recorder->events.back(), "loadedFile " + big.string());
    EXPECT_EQ(std::filesystem::file_size(big), 200u * 1024);
    EXPECT_EQ(activity->started, activity->stopped);
}

TEST_F(DBRestClientTest, AnUnchangedFolderAndABodyThatIsNotAListing) {
    std::filesystem::create_directories(remote() / "Folder");
    testsupport::writeFile(remote() / "Folder" / "a.txt", "a");
    client->loadMetadata("/Folder");
    ASSERT_TRUE(waitForEvents(1));
    // The first listing supplies the folder's hash. The second call sends it back, and the
    // unchanged answer yields metadataUnchanged instead of a listing.
    const auto hash = recorder->metadata->hash();
    ASSERT_TRUE(hash);
    client->loadMetadataWithHash("/Folder", hash);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(recorder->events.back(), "metadataUnchanged /Folder");
    EXPECT_TRUE(recorder->errors.empty());

    server.route("GET", "/1/metadata/dropbox/broken", {.body = "<html>not json</html>"});
    LogCapture log;
    client->loadMetadata("/broken");
    // Checked right after the call returns: the request is registered while it runs.
    EXPECT_EQ(client->requestCount(), 1u);
    ASSERT_TRUE(waitForEvents(3));
    // The failure comes after the background parse, on the main thread, with the path in userInfo
    // and a warning in the log.
    EXPECT_EQ(recorder->events.back(), "loadMetadata failed 1004");
    EXPECT_EQ(recorder->errors.back().userInfo["path"], Value("/broken"));
    EXPECT_TRUE(recorder->onMainThread.back());
    EXPECT_TRUE(log.contains("[WARNING] DropboxSDK: error parsing metadata"));
}

// Two listings of one folder (a screen that appears again, then the listing
// after a change): the older one's answer is held, so the newer one's comes
// (and is parsed) first, yet it is reported after the older one's: the last
// report is the newest listing, never the older one's rows.
TEST_F(DBRestClientTest, ListingsOfOnePathReportInTheOrderTheyWereAskedFor) {
    std::filesystem::create_directories(remote() / "F");
    testsupport::writeFile(remote() / "F" / "new.txt", "n");
    server.route("GET", "/1/metadata/dropbox/F",
                 {.body = R"({"path": "/F", "is_dir": true, "hash": "older", "contents": []})", .hold = "older"}, 1);
    client->loadMetadata("/F");
    // Waiting until the first request has reached the server fixes which of the two is the older
    // one.
    ASSERT_TRUE(runUntil([&] { return apiRequests().size() == 1; }));
    client->loadMetadata("/F");
    // One stop means the second request was answered while the first is still held.
    ASSERT_TRUE(runUntil([&] { return activity->stopped == 1; })) << "the newer listing is answered";
    runUntil([] { return false; }, 0.5);  // its parse ends meanwhile
    EXPECT_TRUE(recorder->events.empty()) << "the newer listing's report waits for the older one's";

    server.release("older");
    ASSERT_TRUE(waitForEvents(2));
    // The listings are reported in the order asked for. The last metadata kept is the newer
    // listing, with a hash other than "older" and the single entry new.txt.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"loadedMetadata /F", "loadedMetadata /F"}));
    EXPECT_NE(recorder->metadata->hash(), "older");
    ASSERT_TRUE(recorder->metadata->contents());
    ASSERT_EQ(recorder->metadata->contents()->size(), 1u);
    EXPECT_EQ(recorder->metadata->contents()->front()->filename(), "new.txt");
    EXPECT_EQ(client->requestCount(), 0u);
}

TEST_F(DBRestClientTest, UploadsThatCannotStartAndClientsWithoutCredentialsSendNothing) {
    std::filesystem::create_directory(dir.path() / "folder");
    LogCapture log;
    // The source file does not exist, so error 1001 is reported synchronously, before uploadFile
    // returns.
    client->uploadFile("x", "/", std::nullopt, (dir.path() / "missing").string());
    ASSERT_EQ(recorder->events.size(), 1u);  // before the call returned
    EXPECT_EQ(recorder->events.back(), "uploadFile failed 1001");
    // userInfo holds the source path and the destination, with "/" and "x" joined into "/x".
    EXPECT_EQ(recorder->errors.back().userInfo,
              Value::dictionary({{"sourcePath", (dir.path() / "missing").string()}, {"destinationPath", "/x"}}));
    // The source is a folder, which gives 1003, also during the call.
    client->uploadFile("x", "/", std::nullopt, (dir.path() / "folder").string());
    ASSERT_EQ(recorder->events.size(), 2u);
    EXPECT_EQ(recorder->events.back(), "uploadFile failed 1003");
    EXPECT_TRUE(log.contains("[WARNING] DropboxSDK: File does not exist"));
    EXPECT_TRUE(log.contains("[WARNING] DropboxSDK: Unable to upload folders"));

    // A user without a credential store (unlinked since the client was made).
    auto orphan = DBRestClient::create(session, std::string("999"));
    orphan->setDelegate(recorder);
    orphan->loadMetadata("/");
    orphan->deletePath("/x");
    // Unlike 1001 and 1003, error 1005 is delivered later, not inside the call.
    EXPECT_EQ(recorder->events.size(), 2u);  // not during the call
    ASSERT_TRUE(waitForEvents(4));
    EXPECT_EQ(recorder->events[2], "loadMetadata failed 1005");
    EXPECT_EQ(recorder->events[3], "deletePath failed 1005");
    EXPECT_EQ(recorder->errors.back().domain, DBSDKErrorDomain);
    // No request left the client and no network activity started.
    EXPECT_TRUE(apiRequests().empty());
    EXPECT_EQ(activity->started, 0);
}

TEST_F(DBRestClientTest, ARefusedTokenTellsTheSessionFirst) {
    // The server now rejects the token, so any signed request is answered 401.
    server.command({{"cmd", "revoke"}, {"token", "tok12345"}});
    client->deletePath("/a");
    ASSERT_TRUE(waitForEvents(2));
    // The session's delegate hears of the failure with the user id before the operation's failure
    // callback.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"authorizationFailure 12345", "deletePath failed 401"}));
    EXPECT_EQ(recorder->errors.back().userInfo["error"], Value("Invalid or expired token"));

    // A wrong token secret fails the signature check.
    recorder->events.clear();
    // Relinking restores a valid token. The secret set afterwards is wrong, so the PLAINTEXT
    // signature no longer matches.
    link("12345", "tok12345");
    session->setAccessToken("tok12345", "wrong", "12345");
    client->loadAccountInfo();
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"authorizationFailure 12345", "loadAccountInfo failed 401"}));
    EXPECT_EQ(recorder->errors.back().userInfo["error"], Value("Invalid signature."));
}

TEST_F(DBRestClientTest, DownloadCallbacksAndReplacedDownloads) {
    testsupport::writeFile(remote() / "a.txt", "content of a");
    const auto destination = (dir.path() / "a.txt").string();

    // Only the first callback the delegate implements.
    client->loadFile("/a.txt", destination);
    ASSERT_TRUE(waitForEvents(1));
    // A delegate with both overloads gets only the plain loadedFile.
    EXPECT_EQ(recorder->events, std::vector<std::string>{"loadedFile " + destination});
    recorder->implementsPlainLoadedFile = false;
    client->loadFile("/a.txt", destination);
    ASSERT_TRUE(waitForEvents(2));
    // With the plain form declined, the richer form reports the content type and the file's
    // metadata.
    EXPECT_EQ(recorder->events.back(), "loadedFile+metadata " + destination + " application/octet-stream /a.txt");

    // Two downloads of one path: the table keeps the later one, and the
    // earlier one stays reachable; cancelFileLoad cancels only the later.
    recorder->implementsPlainLoadedFile = true;
    // Used on every matching request until released, so both downloads below are held at the
    // server.
    server.route("GET", "/1/files/dropbox/slow.bin", {.generatedSize = 1000, .hold = "slow"});
    client->loadFile("/slow.bin", (dir.path() / "first").string());
    client->loadFile("/slow.bin", (dir.path() / "second").string());
    // Both downloads of the same path are registered at this point.
    EXPECT_EQ(client->requestCount(), 2u);
    // Only the later download is cancelled. The earlier one is still counted and still runs.
    client->cancelFileLoad("/slow.bin");
    EXPECT_EQ(client->requestCount(), 1u);
    server.release("slow");
    ASSERT_TRUE(waitForEvents(3));
    // The extra 0.3 s gives the cancelled download time to report if it were going to; it must
    // not.
    runUntil([] { return false; }, 0.3);
    EXPECT_EQ(recorder->events.back(), "loadedFile " + (dir.path() / "first").string());
    EXPECT_EQ(recorder->events.size(), 3u);
    // The cancelled download never created its file.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "second"));
    EXPECT_EQ(client->requestCount(), 0u);

    // cancelAllRequests reaches a replaced download too.
    server.route("GET", "/1/files/dropbox/held.bin", {.generatedSize = 10, .hold = "held"});
    client->loadFile("/held.bin", (dir.path() / "h1").string());
    client->loadFile("/held.bin", (dir.path() / "h2").string());
    // Cancels both downloads of held.bin, including the earlier one whose path entry was replaced
    // by the later one.
    client->cancelAllRequests();
    EXPECT_EQ(client->requestCount(), 0u);
    server.release("held");
    runUntil([] { return false; }, 0.3);
    // Still 3: neither held download reported after being cancelled.
    EXPECT_EQ(recorder->events.size(), 3u);
    EXPECT_EQ(activity->started, activity->stopped);
}

// Cancels the client's requests when a request stops: the listing's parse
// has started then and its result is not yet delivered.
class CancelOnStop : public DBNetworkRequestDelegate {
public:
    // Not owned. It is cleared before the fixture's client is destroyed further down.
    DBRestClient* client = nullptr;
    void networkRequestStarted() override {}
    // Runs as each request stops. For a listing, the parse has begun by then and its result has
    // not yet been delivered.
    void networkRequestStopped() override {
        if (client) client->cancelAllRequests();
    }
};

TEST_F(DBRestClientTest, NothingArrivesAfterCancelAllRequestsOrTheClientsEnd) {
    std::filesystem::create_directories(remote() / "F");
    auto canceller = std::make_shared<CancelOnStop>();
    canceller->client = client.get();
    // The delegate is installed through a static setter on DBRequest, so it sees the stops of all
    // requests.
    DBRequest::setNetworkRequestDelegate(canceller);
    client->loadMetadata("/F");
    // One second is long enough for a parsed listing to arrive if cancellation had not dropped it.
    runUntil([] { return false; }, 1.0);
    EXPECT_TRUE(recorder->events.empty());
    EXPECT_EQ(client->requestCount(), 0u);

    // The client's end while a listing is parsed.
    canceller->client = nullptr;
    std::weak_ptr<DBRestClient> weak = client;
    client->loadMetadata("/F");
    // Zero requests means this listing was answered and its parse has begun.
    runUntil([&] { return client->requestCount() == 0; });
    client.reset();
    // The weak pointer expiring shows nothing else kept the client alive after reset. The wait
    // that follows checks that the parse then reports nothing.
    EXPECT_TRUE(weak.expired());
    runUntil([] { return false; }, 1.0);
    EXPECT_TRUE(recorder->events.empty());
}

TEST_F(DBRestClientTest, TheOtherOperations) {
    testsupport::writeFile(remote() / "a.txt", "aaa");
    std::filesystem::create_directories(remote() / "dir");
    testsupport::writeFile(remote() / "dir" / "notes a.txt", "n");
    testsupport::writeFile(dir.path() / "chunk", "0123456789");
    const std::string metadataBody = R"({"path": "/x", "rev": "9"})";
    // The table's cases run in order and build on each other: a.txt moves to b.txt, b.txt is
    // copied to c.txt, and later cases use c.txt.
    struct Case {
        const char* name;
        std::function<void(DBRestClient&)> call;
        std::string method, path;
        // Each listed pair must be among the parameters sent. Other parameters may be sent too.
        std::vector<std::pair<std::string, std::string>> params;  // among the sent ones
        std::string event;
        // When set, the reply answers this case's first request once.
        std::optional<mocks::Reply> scripted;  // none: the stand-in answers
        // Whether a 401 for this operation also reaches the session's delegate.
        bool checks401;
    };
    // Captured by value in the thumbnail lambda so the path outlives the table's construction.
    const std::string dest = (dir.path() / "thumb.jpg").string();
    const std::vector<Case> cases = {
        {"delta", [](auto& c) { c.loadDelta(std::nullopt); }, "POST", "/1/delta", {}, "loadedDelta 3 true false", {}, true},
        {"account", [](auto& c) { c.loadAccountInfo(); }, "GET", "/1/account/info", {}, "loadedAccountInfo 12345", {}, true},
        {"revisions", [](auto& c) { c.loadRevisionsForFile("/a.txt", 3); }, "GET", "/1/revisions/dropbox/a.txt",
         {{"rev_limit", "3"}}, "loadedRevisions 1 /a.txt", {}, false},
        {"restore", [](auto& c) { c.restoreFile("/a.txt", "9"); }, "GET", "/1/restore/dropbox/a.txt", {{"rev", "9"}},
         "restoredFile 9", mocks::Reply{.body = metadataBody}, false},
        {"move", [](auto& c) { c.moveFrom("/a.txt", "/b.txt"); }, "POST", "/1/fileops/move",
         {{"root", "dropbox"}, {"from_path", "/a.txt"}, {"to_path", "/b.txt"}}, "movedPath /a.txt -> /b.txt", {}, true},
        {"copy", [](auto& c) { c.copyFrom("/b.txt", "/c.txt"); }, "POST", "/1/fileops/copy",
         {{"from_path", "/b.txt"}, {"to_path", "/c.txt"}}, "copiedPath /b.txt -> /c.txt", {}, true},
        {"copy ref", [](auto& c) { c.createCopyRef("/c.txt"); }, "POST", "/1/copy_ref/dropbox/c.txt", {},
         "createdCopyRef REF1", mocks::Reply{.body = R"({"copy_ref": "REF1"})"}, true},
        {"copy from ref", [](auto& c) { c.copyFromRef("REF1", "/d.txt"); }, "POST", "/1/fileops/copy/",
         {{"from_copy_ref", "REF1"}, {"to_path", "/d.txt"}}, "copiedRef REF1 -> /x", mocks::Reply{.body = metadataBody},
         true},
        {"search", [](auto& c) { c.searchPath("/dir", "notes"); }, "GET", "/1/search/dropbox/dir", {{"query", "notes"}},
         "loadedSearchResults 1 /dir notes", {}, true},
        {"share", [](auto& c) { c.loadSharableLinkForFile("/c.txt", false); }, "GET", "/1/shares/dropbox/c.txt",
         {{"short_url", "false"}}, "loadedSharableLink https://db.tt/shares/c.txt /c.txt", {}, true},
        {"media", [](auto& c) { c.loadStreamableURLForFile("/c.txt"); }, "GET", "/1/media/dropbox/c.txt", {},
         "loadedStreamableURL https://db.tt/media/c.txt /c.txt", {}, true},
        {"thumbnail", [dest](auto& c) { c.loadThumbnail("/pic.png", std::string("small"), dest); }, "GET",
         "/1/thumbnails/dropbox/pic.png", {{"format", "PNG"}, {"size", "small"}}, "loadedThumbnail " + dest,
         mocks::Reply{.body = "PNGDATA"}, true},
        {"chunk", [this](auto& c) { c.uploadFileChunk(std::nullopt, 4, (dir.path() / "chunk").string()); }, "POST",
         "/1/chunked_upload", {{"offset", "4"}}, "uploadedFileChunk U1 6 true",
         mocks::Reply{.body = R"({"upload_id": "U1", "offset": 6, "expires": "Wed, 02 Jan 2013 10:20:30 +0000"})"},
         false},
        {"commit", [](auto& c) { c.uploadFileFromUploadId("big.bin", "/up", std::nullopt, "U1"); }, "POST",
         "/1/commit_chunked_upload/dropbox/up/big.bin", {{"upload_id", "U1"}, {"overwrite", "false"}},
         "uploadedFromUploadId /up/big.bin U1", mocks::Reply{.body = metadataBody}, false},
    };
    // Each case runs twice: once answered normally, with its request's method, path and parameters
    // checked, and once answered 401.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        recorder->events.clear();
        if (c.scripted) server.route(c.method, c.path, *c.scripted, 1);
        c.call(*client);
        ASSERT_TRUE(waitForEvents(1));
        EXPECT_EQ(recorder->events.back(), c.event);
        auto sent = apiRequests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, c.method);
        EXPECT_EQ(sent[0].path, c.path);
        // GET requests and chunk uploads carry their parameters in the query. The other POSTs
        // carry them as a form-encoded body.
        const bool inQuery = sent[0].method == "GET" || sent[0].path == "/1/chunked_upload";
        auto params = queryOf(inQuery ? sent[0].query.value_or("") : sent[0].body);
        for (const auto& expected : c.params)
            EXPECT_NE(std::find(params.begin(), params.end(), expected), params.end()) << expected.first;
        // Wherever the parameters travel, the signature is always the last one.
        EXPECT_EQ(names(params).back(), "oauth_signature");

        // The same operation answered 401: the session hears of it only
        // where the operation checks.
        recorder->events.clear();
        // Used once, so it answers only the repeated call.
        server.route(c.method, c.path, {.status = 401, .body = R"({"error": "no"})"}, 1);
        c.call(*client);
        // Operations that notify the session produce two events: the authorization failure first,
        // then the failure callback.
        ASSERT_TRUE(waitForEvents(c.checks401 ? 2 : 1));
        EXPECT_EQ(recorder->events.front() == "authorizationFailure 12345", c.checks401);
        EXPECT_TRUE(recorder->events.back().ends_with("failed 401")) << recorder->events.back();
    }
    // The thumbnail's repeat call was answered 401, and the file still holds the bytes of the
    // first call.
    EXPECT_EQ(testsupport::readFile(dest), "PNGDATA");
    // The recorder's delta comes from the table's first case. Later failures left it untouched,
    // and a.txt was still three bytes then.
    ASSERT_EQ(recorder->delta.size(), 3u);
    EXPECT_EQ(recorder->delta[0].lowercasePath(), "/a.txt");
    ASSERT_TRUE(recorder->delta[0].metadata());
    EXPECT_EQ(recorder->delta[0].metadata()->totalBytes(), 3);
}
