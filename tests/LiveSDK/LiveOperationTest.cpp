// REST operations against the stand-in: URLs and headers, replies and their
// errors, bodies of the verbs, uploads (names, options, streams, the upload
// location), downloads with progress, cancel, and where the bearer token goes.

#include "LiveTestSupport.h"

#include "LiveSDK/LiveSDK/Internal/LiveConnectClientCore.h"
#include "LiveSDK/LiveSDK/Internal/UrlHelper.h"
#include "platform/Clock.h"
#include "platform/Digest.h"
#include "platform/InputStream.h"
#include "platform/OutputStream.h"
#include "platform/net/URLError.h"
#include "platform/ui/UIDevice.h"

using namespace platform;
using namespace livetest;

namespace {

class LiveOperationTest : public LiveTest {
protected:
    // Passed as the delegate of every call; calls() counts the results heard so far, and waitFor
    // compares against that count.
    std::shared_ptr<OperationRecorder> ops = std::make_shared<OperationRecorder>();

    void SetUp() override {
        LiveTest::SetUp();
        // Assigned after the base set-up has run.
        client = signedInClient();
    }
    // Waits until the recorder has heard n results.
    void waitFor(std::size_t n) { ASSERT_TRUE(spin([&] { return ops->calls() >= n; })); }
    nlohmann::json state() { return server.command({{"cmd", "state"}})["items"]; }
    // Returns the first item with that name, or JSON null when none has it; the tests check
    // absence with is_null.
    nlohmann::json item(const std::string& name) {
        for (auto& i : state())
            if (i["name"] == name) return i;
        return nullptr;
    }
    std::string rootId() {
        client->getWithPath("me/skydrive", ops);
        waitFor(ops->calls() + 1);
        return (*ops->succeeded.back()->result())["id"].toString();
    }

    // Declared after the recorder, so the client is destroyed first, before the recorder it
    // reports to.
    std::unique_ptr<LiveConnectClient> client;
};

TEST_F(LiveOperationTest, GetBuildsTheURLAndSendsTheHeaders) {
    // The two paths differ only in the leading slash; both have to reach the same request path.
    client->getWithPath("me/skydrive/files", ops, Value("a"));
    client->getWithPath("/me/skydrive/files", ops, Value("b"));
    waitFor(2);
    ASSERT_EQ(ops->succeeded.size(), 2u);
    auto requests = requestsTo("/v5.0/");
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.path, "/v5.0/me/skydrive/files");
        const Value query = UrlHelper::decodeUrlParameters(r.query.value_or(""));
        // A GET carries both suppress parameters; compare the upload's query, which has no
        // suppress_redirects.
        EXPECT_EQ(query, Value::dictionary({{"suppress_response_codes", "true"}, {"suppress_redirects", "true"}}));
        EXPECT_EQ(r.header("Authorization"), "bearer " + client->session()->accessToken());
        EXPECT_EQ(r.header("X-HTTP-Live-Library"), "iOS/iPhone" + UIDevice::currentDevice().systemVersion() + "_5.0");
        // A GET has no body, so it has no content type.
        EXPECT_FALSE(r.header("Content-Type"));
    }
    // The two answers may come in either order.
    const auto& op = *ops->succeeded[ops->succeeded[0]->userState() == Value("a") ? 0 : 1];
    EXPECT_EQ(op.method(), "GET");
    EXPECT_EQ(op.path(), "me/skydrive/files");
    EXPECT_EQ(op.userState(), Value("a"));
    EXPECT_EQ(*op.result(), Value::dictionary({{"data", Value::array()}}));
    // The raw text is kept as the server sent it, next to the parsed value.
    EXPECT_EQ(*op.rawResult(), R"({"data": []})");
}

TEST_F(LiveOperationTest, RepliesAndTheirErrors) {
    server.route("GET", "/v5.0/broken", {.status = 404, .body = "<html>not found</html>"});
    server.route("GET", "/v5.0/failing", {.status = 500});
    server.route("GET", "/v5.0/odd", {.status = 200, .body = "[1, 2]"});
    // 200000 opening brackets, then as many closing ones: valid JSON nested far beyond the
    // parser's depth.
    server.route("GET", "/v5.0/deep", {.status = 200, .body = std::string(200000, '[') + std::string(200000, ']')});
    client->getWithPath("file.unknown", ops, Value("unknown"));
    client->getWithPath("broken", ops, Value("broken"));
    client->getWithPath("failing", ops, Value("failing"));
    client->getWithPath("odd", ops, Value("odd"));
    client->getWithPath("deep", ops, Value("deep"));
    waitFor(5);
    // Finds a failure by the user state it was tagged with; returns nullptr when that tag has no
    // failure.
    auto failure = [&](std::string_view tag) -> const Error* {
        for (auto& [error, op] : ops->failed)
            if (op->userState() == Value(tag)) return &error;
        return nullptr;
    };
    // 200 with an "error" object: code 5 with exactly that object.
    const Error* unknown = failure("unknown");
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->domain, "LiveServicesErrorDomain");
    EXPECT_EQ(unknown->code, 5);
    EXPECT_EQ(unknown->userInfo, Value::dictionary({{"code", "resource_not_found"},
                                                    {"message", "The resource 'file.unknown' doesn't exist."}}));
    // 404 and a body that is no JSON: the parser's error, not the status.
    const Error* broken = failure("broken");
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->domain, "MSJSONParserErrorDomain");
    // 500 and no body: "HTTP error 500".
    const Error* failing = failure("failing");
    ASSERT_NE(failing, nullptr);
    // Same code 5 as an error object from the service, with code and message built from the
    // status.
    EXPECT_EQ(failing->code, 5);
    EXPECT_EQ(failing->userInfo, Value::dictionary({{"code", "request_failed"}, {"message", "HTTP error 500"}}));
    // Nesting deeper than the parser takes: its error, before any value is made.
    const Error* deep = failure("deep");
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->domain, "MSJSONParserErrorDomain");
    // Any JSON is a result.
    ASSERT_EQ(ops->succeeded.size(), 1u);
    // JSON numbers come back as doubles.
    EXPECT_EQ(*ops->succeeded[0]->result(), Value::array({1.0, 2.0}));
}

TEST_F(LiveOperationTest, VerbsAndTheirBodies) {
    const std::string root = rootId();
    client->postWithPath(root, Dictionary{{"name", Value("docs")}, {"type", Value("folder")}}, ops, Value("mkdir"));
    // Two results: rootId's and the new folder's.
    waitFor(2);
    ASSERT_EQ(ops->succeeded.size(), 2u) << (ops->failed.empty() ? "" : ops->failed[0].first.description());
    const std::string folder = (*ops->succeeded[1]->result())["id"].toString();
    auto post = requestsTo("/v5.0/" + root).back();
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.header("Content-Type"), "application/json;charset=UTF-8");
    // The dictionary is sent as JSON with a tab indent and one key per line, in that order.
    EXPECT_EQ(post.body, "{\n\t\"name\": \"docs\",\n\t\"type\": \"folder\"\n}");

    client->uploadToPath(root, "note.txt", toData("hello"), LiveUploadOverwriteOption::DoNotOverwrite, ops);
    waitFor(3);
    ASSERT_EQ(ops->succeeded.size(), 3u);
    const std::string file = (*ops->succeeded[2]->result())["id"].toString();

    client->moveFromPath(file, folder, ops, Value("move"));
    waitFor(4);
    ASSERT_EQ(ops->succeeded.size(), 4u);
    auto move = requestsTo("/v5.0/" + file).back();
    EXPECT_EQ(move.method, "MOVE");
    EXPECT_EQ(move.body, "{\n\t\"destination\": \"" + folder + "\"\n}");
    EXPECT_EQ(item("note.txt")["parent"], folder);

    client->copyFromPath(file, root, ops, Value("copy"));
    waitFor(5);
    ASSERT_EQ(ops->succeeded.size(), 5u);
    EXPECT_EQ(requestsTo("/v5.0/" + file).back().method, "COPY");

    // PUT takes its body as a string already written as JSON.
    client->putWithPath(folder, R"({"name": "papers"})", ops, Value("rename"));
    waitFor(6);
    ASSERT_EQ(ops->succeeded.size(), 6u);
    EXPECT_EQ((*ops->succeeded[5]->result())["name"].toString(), "papers");

    // A DELETE without a body: "" and an empty dictionary.
    client->deleteWithPath(folder, ops, Value("delete"));
    waitFor(7);
    ASSERT_EQ(ops->succeeded.size(), 7u);
    // An empty reply body still succeeds, with an empty raw result and an empty dictionary as the
    // result.
    EXPECT_EQ(*ops->succeeded[6]->rawResult(), "");
    EXPECT_EQ(*ops->succeeded[6]->result(), Value::dictionary());
    EXPECT_TRUE(item("papers").is_null());
    EXPECT_TRUE(ops->failed.empty());
}

TEST_F(LiveOperationTest, UploadNamesAndOptions) {
    const std::string root = rootId();
    const std::size_t start = ops->calls();
    // The same name is uploaded twice with Rename, so the second copy has to come out as "a b 1".
    for (int i = 0; i < 2; ++i)
        client->uploadToPath("me/skydrive", "a b", toData("first"), LiveUploadOverwriteOption::Rename, ops);
    waitFor(start + 2);
    ASSERT_EQ(ops->succeeded.size(), start + 2);
    EXPECT_FALSE(item("a b").is_null());
    EXPECT_FALSE(item("a b 1").is_null());
    auto puts = requestsTo("/v5.0/" + root + "/files/");
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(puts[0].method, "PUT");
    // The space is percent-encoded within the name's single path segment.
    EXPECT_EQ(puts[0].path, "/v5.0/" + root + "/files/a%20b");
    // Rename is sent as overwrite=choosenewname; the upload's query has no suppress_redirects,
    // unlike a GET.
    EXPECT_EQ(UrlHelper::decodeUrlParameters(puts[0].query.value_or("")),
              Value::dictionary({{"suppress_response_codes", "true"}, {"overwrite", "choosenewname"}}));
    EXPECT_FALSE(puts[0].header("Content-Type"));
    // The folder was asked for its upload location first.
    auto queries = requestsTo("/v5.0/me/skydrive");
    // Each upload first queries the folder once for its upload location, so two uploads plus
    // rootId's GET make 3.
    EXPECT_EQ(queries.size(), 3u);  // rootId's and the two uploads'

    // The name is one path segment: it cannot change the option or the folder.
    client->uploadToPath("me/skydrive", "x?overwrite=true", toData("1"), LiveUploadOverwriteOption::DoNotOverwrite, ops);
    waitFor(start + 3);
    client->uploadToPath("me/skydrive", "a/b", toData("2"), LiveUploadOverwriteOption::Overwrite, ops);
    waitFor(start + 4);
    puts = requestsTo("/v5.0/" + root + "/files/");
    ASSERT_EQ(puts.size(), 4u);
    // "?" and "=" are escaped in the name, and the DoNotOverwrite option still reads "false".
    EXPECT_EQ(puts[2].path, "/v5.0/" + root + "/files/x%3Foverwrite%3Dtrue");
    EXPECT_EQ(UrlHelper::decodeUrlParameters(puts[2].query.value_or(""))["overwrite"].toString(), "false");
    EXPECT_EQ(puts[3].path, "/v5.0/" + root + "/files/a%2Fb");
    // Both names reach the service escaped, and both uploads fail there; failed[1] is the one
    // named "a/b".
    ASSERT_EQ(ops->failed.size(), 2u);  // the service refuses both names
    EXPECT_EQ(ops->failed[1].first.userInfo["code"].toString(), "request_parameter_invalid");

    // Overwrite options against an existing name.
    client->uploadToPath("me/skydrive", "a b", toData("again"), LiveUploadOverwriteOption::DoNotOverwrite, ops);
    waitFor(start + 5);
    ASSERT_EQ(ops->failed.size(), 3u);
    // DoNotOverwrite on an existing name fails with the service's own error code.
    EXPECT_EQ(ops->failed[2].first.userInfo["code"].toString(), "resource_already_exists");
    client->uploadToPath("me/skydrive", "a b", toData("replaced"), LiveUploadOverwriteOption::Overwrite, ops);
    waitFor(start + 6);
    // Overwrite replaces the file: "replaced" is 8 bytes.
    EXPECT_EQ(item("a b")["size"], 8);
}

TEST_F(LiveOperationTest, UploadsOfStreamsFilePathsAndFullURLs) {
    const std::string root = rootId();
    const std::size_t start = ops->calls();
    Data bytes(100000);
    // Fills the bytes with i * 7 cut to a byte, so the content is not uniform and the SHA-1 check
    // is meaningful.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    client->uploadToPath("me/skydrive", "stream.bin", InputStream::withData(bytes), LiveUploadOverwriteOption::Rename,
                         ops);
    waitFor(start + 1);
    ASSERT_EQ(ops->succeeded.size(), start + 1);
    auto uploaded = item("stream.bin");
    EXPECT_EQ(uploaded["size"], 100000);
    EXPECT_EQ(uploaded["sha1"], hexString(Digest::sha1(bytes)));
    ASSERT_FALSE(ops->uploadProgress.empty());
    // The last progress report has all 100000 bytes sent out of 100000.
    EXPECT_EQ(ops->uploadProgress.back(), std::make_pair(std::uint64_t{100000}, std::uint64_t{100000}));

    // A "file." path: the file's own upload location, no name, no option.
    const std::string file = uploaded["id"].get<std::string>();
    // The name "ignored" and the Rename option play no part: the PUT goes to the file's /content
    // with only suppress_response_codes.
    client->uploadToPath(file, "ignored", toData("new"), LiveUploadOverwriteOption::Rename, ops);
    waitFor(start + 2);
    ASSERT_EQ(ops->succeeded.size(), start + 2);
    auto put = requestsTo("/v5.0/" + file + "/content").back();
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(UrlHelper::decodeUrlParameters(put.query.value_or("")),
              Value::dictionary({{"suppress_response_codes", "true"}}));
    // The file now holds "new", 3 bytes.
    EXPECT_EQ(item("stream.bin")["size"], 3);

    // A full URL is the upload location itself.
    client->uploadToPath(base() + "/v5.0/" + root + "/files/", "full.txt", toData("full"),
                         LiveUploadOverwriteOption::Rename, ops);
    waitFor(start + 3);
    ASSERT_EQ(ops->succeeded.size(), start + 3);
    EXPECT_EQ(item("full.txt")["size"], 4);

    // A stream that fails ends the upload with the stream's error.
    client->uploadToPath("me/skydrive", "gone.bin", InputStream::withFileAtPath(dir / "missing"),
                         LiveUploadOverwriteOption::Rename, ops);
    waitFor(start + 4);
    ASSERT_EQ(ops->failed.size(), 1u);
    EXPECT_EQ(ops->failed[0].first.domain, kPOSIXErrorDomain);
}

TEST_F(LiveOperationTest, TheBearerTokenGoesOnlyToTheAPIHost) {
    mocks::MockServer elsewhere({.tls = true});
    // A second server over TLS, on another host than the API, which answers the upload and the
    // download.
    elsewhere.route("PUT", "/", {.status = 201, .body = R"({"id": "file.x"})"}, 0, true);
    elsewhere.route("GET", "/", {.body = "{}"}, 0, true);
    // A folder whose upload location points at another host.
    server.route("GET", "/v5.0/folder.away",
                 {.headers = {{"Content-Type", "application/json"}},
                  .body = R"({"id": "folder.away", "upload_location": ")" + elsewhere.baseURL() + R"(/up/"})"});
    client->uploadToPath("folder.away", "n.txt", toData("x"), LiveUploadOverwriteOption::Rename, ops);
    // A plain API call in between, so that both hosts are exercised; both results have to succeed.
    client->getWithPath("me/skydrive", ops);
    waitFor(2);
    EXPECT_TRUE(ops->failed.empty());
    client->downloadFromPath(elsewhere.baseURL() + "/d", ops);
    waitFor(3);
    auto away = elsewhere.requests();
    ASSERT_EQ(away.size(), 2u);
    EXPECT_EQ(away[0].path, "/up/n.txt");
    // Neither the upload nor the download sent to the other host carries the bearer token.
    for (const auto& r : away) EXPECT_FALSE(r.header("Authorization")) << r.path;
    // A full download URL gets /content appended, as an id does.
    EXPECT_EQ(away[1].path, "/d/content");
    // The API host still receives the token.
    EXPECT_TRUE(requestsTo("/v5.0/me/skydrive").back().header("Authorization"));

    // An upload location that is blank fails.
    server.route("GET", "/v5.0/folder.blank", {.headers = {{"Content-Type", "application/json"}}, .body = "{}"});
    client->uploadToPath("folder.blank", "n.txt", toData("x"), LiveUploadOverwriteOption::Rename, ops);
    waitFor(4);
    ASSERT_EQ(ops->failed.size(), 1u);
    EXPECT_EQ(ops->failed[0].first.userInfo,
              Value::dictionary({{"code", "request_failed"}, {"message", "Failed to query upload location."}}));
}

TEST_F(LiveOperationTest, DownloadsReportProgressAndKeepTheBytes) {
    server.route("GET", "/v5.0/file.ten/content",
                 {.headers = {{"Content-Length", "10"}}, .body = "0123456789", .holds = {{4, "rest"}}});
    ops->onProgress = [&] {
        // Releases the rest on the first progress report, so the bytes arrive as two pieces: 4,
        // then 6.
        if (ops->downloadProgress.size() == 1) server.release("rest");
    };
    auto download = client->downloadFromPath("file.ten", ops);
    waitFor(1);
    ASSERT_EQ(ops->succeeded.size(), 1u);
    EXPECT_EQ(toString(download->data()), "0123456789");
    // A download keeps bytes only and has no raw text result.
    EXPECT_FALSE(download->rawResult());
    ASSERT_EQ(ops->downloadProgress.size(), 2u);
    EXPECT_EQ(ops->downloadProgress[0], std::make_pair(std::uint64_t{4}, std::uint64_t{10}));
    EXPECT_EQ(ops->downloadProgress[1], std::make_pair(std::uint64_t{10}, std::uint64_t{10}));
    EXPECT_EQ(ops->pieceSizes, (std::vector<std::size_t>{4, 6}));
    auto request = requestsTo("/v5.0/file.ten/content").back();
    // Unlike GETs, a download sends no query parameters.
    EXPECT_FALSE(request.query);  // no parameters on downloads

    // A real file, and a failure with the service's error object.
    client->uploadToPath("me/skydrive", "d.bin", toData("payload"), LiveUploadOverwriteOption::Rename, ops);
    waitFor(2);
    const std::string id = (*ops->succeeded.back()->result())["id"].toString();
    auto back = client->downloadFromPath(id, ops);
    client->downloadFromPath("file.nothing", ops, Value("missing"));
    // Results: the first download, the upload, then two more downloads, 4 in all.
    waitFor(4);
    EXPECT_EQ(toString(back->data()), "payload");
    ASSERT_EQ(ops->failed.size(), 1u);
    EXPECT_EQ(ops->failed[0].first.code, 5);
    EXPECT_EQ(ops->failed[0].first.userInfo["code"].toString(), "resource_not_found");
}

TEST_F(LiveOperationTest, ADownloadIntoAStreamKeepsNothingInMemoryAndItsEndIsTheFile) {
    // Lowers the reply limit to 64 KiB for this test only.
    ServiceSettings::Override small("Replies", "MaximumLength", Value(std::int64_t{64 * 1024}));
    // 1 MiB is 16 times the 64 KiB limit; it has to pass because the bytes go to the stream and
    // not to memory.
    constexpr std::uint64_t kSize = 1u << 20;  // far beyond the reply bound
    server.route("GET", "/v5.0/file.big/content", {.generatedSize = kSize, .chunked = true});
    testsupport::TempDir dir;
    // The bytes go only to this file, so data() stays empty.
    auto download = client->downloadFromPath("file.big", OutputStream::toFileAtPath(dir / "big.bin", false), ops);
    waitFor(1);
    ASSERT_EQ(ops->succeeded.size(), 1u) << (ops->failed.empty() ? "" : ops->failed[0].first.description());
    EXPECT_TRUE(download->data().empty()) << "the bytes went to the stream only";
    EXPECT_EQ(std::filesystem::file_size(dir / "big.bin"), kSize);
    std::string expected(kSize, '\0');
    for (std::size_t i = 0; i < kSize; ++i) expected[i] = static_cast<char>(mocks::MockServer::patternByte(i));
    EXPECT_EQ(testsupport::readFile(dir / "big.bin"), expected);
    EXPECT_EQ(ops->downloadProgress.back().first, kSize);

    // The body of a failed download is an answer: bounded, and it never
    // reaches the stream.
    server.route("GET", "/v5.0/file.broken/content", {.status = 500, .generatedSize = 8ull << 30, .chunked = true});
    client->downloadFromPath("file.broken", OutputStream::toFileAtPath(dir / "broken.bin", false), ops);
    waitFor(2);
    ASSERT_EQ(ops->failed.size(), 1u);
    EXPECT_EQ(ops->failed[0].first.domain, kURLErrorDomain);
    EXPECT_EQ(ops->failed[0].first.code, kURLErrorDataLengthExceedsMaximum);
    // Passes whether the file was never made or was made but stayed empty.
    EXPECT_FALSE(std::filesystem::exists(dir / "broken.bin") && std::filesystem::file_size(dir / "broken.bin") > 0);

    // A stream that cannot take the bytes ends the download with its error.
    client->downloadFromPath("file.big", OutputStream::toFileAtPath(dir / "missing/x.bin", false), ops);
    waitFor(3);
    ASSERT_EQ(ops->failed.size(), 2u);
    EXPECT_EQ(ops->failed[1].first.domain, kPOSIXErrorDomain);
}

TEST_F(LiveOperationTest, RepliesAndMemoryDownloadsAreBounded) {
    ServiceSettings::Override small("Replies", "MaximumLength", Value(std::int64_t{64 * 1024}));
    const std::string listing = R"({"data": [)";
    // A chunked listing that starts as JSON and repeats one entry for 8 GiB; with no length given,
    // it is stopped only as the bytes arrive.
    server.route("GET", "/v5.0/folder.endless/files",
                 {.body = listing, .generatedSize = 8ull << 30, .repeat = R"({"id": "file.x", "name": "x"}, )", .chunked = true});
    // Here the 8 GiB size is given without chunking.
    server.route("GET", "/v5.0/folder.announced/files", {.generatedSize = 8ull << 30});
    // 1 MiB into memory, beyond the 64 KiB limit.
    server.route("GET", "/v5.0/file.big/content", {.generatedSize = 1u << 20});
    client->getWithPath("folder.endless/files", ops);
    client->getWithPath("folder.announced/files", ops);
    client->downloadFromPath("file.big", ops);
    waitFor(3);
    ASSERT_EQ(ops->failed.size(), 3u);
    // All three fail the same way: the endless reply, the one whose size exceeds the limit, and
    // the download into memory.
    for (const auto& [error, operation] : ops->failed) {
        EXPECT_EQ(error.domain, kURLErrorDomain);
        EXPECT_EQ(error.code, kURLErrorDataLengthExceedsMaximum);
    }
}

TEST_F(LiveOperationTest, CancelReportsOnceAndSendsNothingLater) {
    // Holds the clock still, so that the request waits until the test advances time.
    ManualTimeScope manual(Clock::now());
    // Waiting for the refresh rule's 0.1 s.
    auto op = client->getWithPath("me/skydrive", ops, Value("cancelled"));
    // The second cancel must not report again: exactly one failure, code 4.
    op->cancel();
    op->cancel();
    ASSERT_EQ(ops->failed.size(), 1u);
    EXPECT_EQ(ops->failed[0].first.code, 4);
    EXPECT_EQ(ops->failed[0].first.userInfo,
              Value::dictionary({{"error", "request_canceled"}, {"error_description", "The request was canceled."}}));
    Clock::advance(0.5);
    // After the clock passes the wait, nothing was sent and no further result came.
    settle(0.3);
    EXPECT_TRUE(requestsTo("/v5.0/").empty());
    EXPECT_EQ(ops->calls(), 1u);

    // After success a cancel reports nothing more.
    auto done = client->getWithPath("me/skydrive", ops);
    // Advancing 0.1 s lets the request go out.
    Clock::advance(0.1);
    waitFor(2);
    // The operation has already reported success, so this cancel adds no result.
    done->cancel();
    settle(0.1);
    EXPECT_EQ(ops->calls(), 2u);

    // An upload cancelled while it asks for the location sends no PUT.
    server.command({{"cmd", "hold"}, {"endpoint", "api"}, {"name", "location"}});
    auto upload = client->uploadToPath("me/skydrive", "never.txt", toData("x"), LiveUploadOverwriteOption::Rename, ops);
    Clock::advance(0.1);  // the upload starts and asks for the location ...
    settle(0.1);
    Clock::advance(0.1);  // ... through an operation of its own
    // Two GETs of me/skydrive: the earlier one, and the upload's location query.
    ASSERT_TRUE(spin([&] { return requestsTo("/v5.0/me/skydrive").size() == 2; }));
    upload->cancel();
    // Released only after the cancel, so the held answer comes back to an operation that is
    // already cancelled.
    server.release("location");
    settle(0.5);
    // The cancelled upload reports once, as code 4, and no PUT is ever sent.
    EXPECT_EQ(ops->calls(), 3u);
    EXPECT_EQ(ops->failed.back().first.code, 4);
    for (const auto& r : server.requests()) EXPECT_NE(r.method, "PUT");
}

TEST_F(LiveOperationTest, ASessionAboutToExpireSendsNoToken) {
    server.command({{"cmd", "token_lifetime"}, {"seconds", 2}});
    auto shortLived = signedInClient();
    // Less than 3 seconds remain, which is within the client's window for a session about to
    // expire.
    ASSERT_LT(shortLived->session()->expires().secondsSince1970 - Date::now().secondsSince1970, 3);
    shortLived->getWithPath("me/skydrive", ops);
    waitFor(1);
    ASSERT_EQ(ops->failed.size(), 1u);
    EXPECT_EQ(ops->failed[0].first.userInfo["code"].toString(), "request_token_missing");
    EXPECT_FALSE(requestsTo("/v5.0/me/skydrive").back().header("Authorization"));
}

}  // namespace
