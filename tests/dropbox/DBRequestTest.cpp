// DBRequest: how a download ends (sizes, the destination, error bodies,
// transport failures, cancel), with the activity count back at its start
// after each, and the trust pinned to the library's roots or to the
// anchors file of the settings.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "DropboxStandIn.h"
#include "dropbox/DBRootCertificates.h"
#include "platform/Digest.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/net/URLError.h"

using namespace platform;
using dropboxtest::StandInTest;

namespace {

// What the completion callback saw: how often it ran, the request's error and its body as a
// string; reset with outcome = {} before each request.
struct Outcome {
    int calls = 0;
    std::optional<Error> error;
    std::string body;
};

class DBRequestTest : public StandInTest {
protected:
    // Passed to each request as its owner; once this pointer is released, the request still runs
    // but its completion callback is not called.
    std::shared_ptr<int> owner = std::make_shared<int>(0);
    Outcome outcome;

    // Builds a request for a test-server path, which runs without a further call. The path goes
    // into the user info so every error carries it, and destination, when given, is the file the
    // body is saved to.
    std::shared_ptr<DBRequest> start(const std::string& path, std::optional<std::filesystem::path> destination) {
        auto request = DBRequest::create(URLRequest(*URL::parse(server.url(path))), owner,
                                         [this](const std::shared_ptr<DBRequest>& done) {
                                             ++outcome.calls;
                                             outcome.error = done->error();
                                             outcome.body = done->resultString();
                                         });
        request->setUserInfo(Value::dictionary({{"path", path}}));
        request->setResultFilename(std::move(destination));
        return request;
    }
    // True only if the temporary folder can be listed and holds no entries, showing a download
    // left no temporary file behind.
    bool temporaryFolderEmpty() const {
        auto entries = files::contentsOfDirectory(ApplicationHome::temporaryDirectory());
        return entries && entries->empty();
    }
};

// The bytes the mock server sends for a generated body of n bytes, to compare a downloaded file
// with.
std::string pattern(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(mocks::MockServer::patternByte(i));
    return out;
}

}  // namespace

TEST_F(DBRequestTest, DownloadsEndAsTheyShould) {
    // Table rows are positional: name, reply, what exists at the destination beforehand, expected
    // code, error domain (empty on success), what the destination holds afterwards, and whether
    // the error is logged.
    struct Case {
        const char* name;
        mocks::Reply reply;
        enum { None, File, Folder } before;
        std::optional<std::int64_t> code;        // none: success
        std::string domain = std::string(DBSDKErrorDomain);
        std::optional<std::string> destinationAfter;  // none: absent, "<folder>": a folder
        bool logged = true;                       // the error is logged
    };
    const std::string meta100 = R"({"bytes": 100, "path": "/f"})";
    // A body with no size at all is accepted as sent. 99 of the 100 bytes the metadata announces
    // fails as a size mismatch and writes nothing. A failed request leaves an old file in place,
    // while a whole body replaces it. A folder in the way fails with EISDIR and stays.
    const std::vector<Case> cases = {
        {"no size at all", {.body = "hello", .chunked = true}, Case::None, std::nullopt, "", "hello"},
        {"Content-Length 0", {.body = ""}, Case::None, std::nullopt, "", ""},
        {"size 100 from the metadata, 99 sent",
         {.headers = {{"X-Dropbox-Metadata", meta100}}, .generatedSize = 99, .chunked = true},
         Case::None, DBErrorSizeMismatch, std::string(DBSDKErrorDomain), std::nullopt},
        {"size 100 sent whole, an old file replaced",
         {.headers = {{"X-Dropbox-Metadata", meta100}}, .generatedSize = 100}, Case::File, std::nullopt, "",
         pattern(100)},
        {"a folder at the destination stays", {.body = "data"}, Case::Folder, EISDIR,
         std::string(kPOSIXErrorDomain), "<folder>"},
        {"404 with a JSON body",
         {.status = 404, .headers = {{"Content-Type", "application/json"}}, .body = R"({"error": "Path '/f' not found"})"},
         Case::File, 404, std::string(DBSDKErrorDomain), "old"},
        {"500 with a body that is not JSON", {.status = 500, .body = "<html>oops</html>"}, Case::None, 500,
         std::string(DBSDKErrorDomain), std::nullopt},
        {"304 is not logged", {.status = 304}, Case::None, 304, std::string(DBSDKErrorDomain), std::nullopt, false},
        {"the connection dropped", {.noReply = true}, Case::File, std::nullopt, std::string(kURLErrorDomain), "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.reset();
        server.route("GET", "/dl", c.reply);
        // Routes and the destination are reset for each case, so nothing carries over from the
        // previous row.
        const auto destination = dir.path() / "dest";
        std::filesystem::remove_all(destination);
        if (c.before == Case::File) testsupport::writeFile(destination, "old");
        if (c.before == Case::Folder) std::filesystem::create_directory(destination);
        outcome = {};
        // Activity counts are taken as differences, so each case must start exactly once and stop
        // exactly once, however it ends.
        const int startedBefore = activity->started;
        const int stoppedBefore = activity->stopped;
        LogCapture log;
        auto request = start("/dl", destination);
        ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
        // A zero-length run drains pending events, so a late second callback would still be
        // counted.
        runUntil([] { return false; }, 0);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(activity->started - startedBefore, 1);
        EXPECT_EQ(activity->stopped - stoppedBefore, 1);
        if (c.domain == kURLErrorDomain) {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->domain, kURLErrorDomain);
            // Only domain and code, and the request's own user info: the
            // failing URL (a signed one in real use) is not carried.
            EXPECT_EQ(outcome.error->userInfo, Value::dictionary({{"path", "/dl"}}));
        } else if (c.code) {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->domain, c.domain);
            EXPECT_EQ(outcome.error->code, *c.code);
            // The request's user info is carried into every error it reports.
            EXPECT_EQ(outcome.error->userInfo["path"], Value("/dl"));
        } else {
            EXPECT_FALSE(outcome.error) << outcome.error->description();
        }
        if (c.code == 404) {
            // A JSON error body adds its error field to the user info.
            EXPECT_EQ(outcome.error->userInfo["error"], Value("Path '/f' not found"));
        }
        if (c.code == 500) {
            // A body that is not JSON adds nothing beyond the request's own user info.
            EXPECT_EQ(outcome.error->userInfo, Value::dictionary({{"path", "/dl"}}));
        }
        // The log line appears exactly when an error was reported, except for 304, which ends
        // quietly.
        EXPECT_EQ(log.contains("DropboxSDK: error making request to /dl"), c.logged && outcome.error.has_value());
        if (!c.destinationAfter) {
            EXPECT_FALSE(std::filesystem::exists(destination));
        } else if (*c.destinationAfter == "<folder>") {
            EXPECT_TRUE(std::filesystem::is_directory(destination));
        } else {
            EXPECT_EQ(testsupport::readFile(destination), *c.destinationAfter);
        }
        // However the download ends, the temporary file is removed and its name cleared.
        EXPECT_FALSE(request->tempFilename());
        EXPECT_TRUE(temporaryFolderEmpty());
    }
}

TEST_F(DBRequestTest, TheTemporaryFileIsPrivateAndAFailureToMakeItEndsTheRequest) {
    // The reply pauses after 1024 of its 4096 bytes, so the temporary file exists and can be
    // inspected before release.
    server.route("GET", "/dl", {.generatedSize = 4096, .hold = "half", .holdAfter = 1024});
    const auto destination = dir.path() / "dest";
    auto request = start("/dl", destination);
    ASSERT_TRUE(runUntil([&] { return request->bytesDownloaded() > 0; }));
    ASSERT_TRUE(request->tempFilename());
    struct stat st {};
    ASSERT_EQ(stat(request->tempFilename()->c_str(), &st), 0);
    // Only the owner may read or write it (mode 0600), and it lives directly in the application's
    // temporary folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(request->tempFilename()->parent_path(), ApplicationHome::temporaryDirectory());
    server.release("half");
    ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(testsupport::readFile(destination), pattern(4096));

    // No temporary folder to write in: the request ends at once with 1002
    // instead of reporting an empty file as a success.
    std::filesystem::remove_all(ApplicationHome::temporaryDirectory());
    // A plain file in place of the temporary folder makes creating the temporary file fail.
    testsupport::writeFile(ApplicationHome::temporaryDirectory(), "not a folder");
    outcome = {};
    LogCapture log;
    const int stoppedBefore = activity->stopped;
    start("/dl", dir.path() / "second");
    ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, DBErrorTemporaryFile);
    EXPECT_TRUE(log.contains("DBRequest#connection:didReceiveData: Error creating temp file:"));
    // Nothing is written at the destination, and the activity still stops exactly once on this
    // path.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "second"));
    EXPECT_EQ(activity->stopped - stoppedBefore, 1);
}

TEST_F(DBRequestTest, CancelMidBodyRemovesTheTemporaryFileAndReportsNothing) {
    // Pauses after 5000 of 100000 bytes so the cancel lands mid-body, after progress has already
    // been reported.
    server.route("GET", "/dl", {.generatedSize = 100000, .hold = "rest", .holdAfter = 5000});
    const int startedBefore = activity->started;
    const int stoppedBefore = activity->stopped;
    auto request = start("/dl", dir.path() / "dest");
    int progress = 0;
    request->setDownloadProgressSelector([&](const std::shared_ptr<DBRequest>& r) {
        ++progress;
        // Bytes are still held back whenever progress is reported, so each value lies strictly
        // between 0 and 1.
        EXPECT_GT(r->downloadProgress(), 0.0);
        EXPECT_LT(r->downloadProgress(), 1.0);
    });
    ASSERT_TRUE(runUntil([&] { return request->bytesDownloaded() > 0; }));
    const auto temporary = request->tempFilename();
    ASSERT_TRUE(temporary && std::filesystem::exists(*temporary));
    request->cancel();
    request->cancel();  // a second cancel sends nothing more
    server.release("rest");
    // A short run gives the released bytes time to cause any callback, so silence afterwards means
    // something.
    runUntil([] { return false; }, 0.3);
    EXPECT_GT(progress, 0);
    // Cancel reports nothing to the callback, deletes the temporary file and writes no
    // destination. The activity stops exactly once despite two cancel calls.
    EXPECT_EQ(outcome.calls, 0);
    EXPECT_FALSE(std::filesystem::exists(*temporary));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "dest"));
    EXPECT_EQ(activity->started - startedBefore, 1);
    EXPECT_EQ(activity->stopped - stoppedBefore, 1);

    // A cancel after the end sends nothing either.
    server.route("GET", "/small", {.body = "x"});
    auto finished = start("/small", std::nullopt);
    ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
    // A cancel after completion changes nothing: two starts and two stops in all, and the body
    // already delivered.
    finished->cancel();
    EXPECT_EQ(activity->started - startedBefore, 2);
    EXPECT_EQ(activity->stopped - stoppedBefore, 2);
    EXPECT_EQ(outcome.body, "x");
}

TEST_F(DBRequestTest, AGoneTargetHearsNothingAndTheJSONBodyIsChecked) {
    server.route("GET", "/json", {.body = R"({"a": 1})"});
    auto request = start("/json", std::nullopt);
    ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
    EXPECT_EQ(request->parseResponseAsType(Value::Type::Dictionary), Value::dictionary({{"a", 1}}));
    // Asking for an array when the body holds a dictionary returns nothing. It also records
    // DBErrorInvalidResponse on the request, with the user info path.
    EXPECT_FALSE(request->parseResponseAsType(Value::Type::Array));
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->code, DBErrorInvalidResponse);
    EXPECT_EQ(request->error()->userInfo["path"], Value("/json"));

    outcome = {};
    auto orphan = start("/json", std::nullopt);
    // The owner is released right after start; the request still finishes, but its callback is
    // skipped.
    owner.reset();
    ASSERT_TRUE(runUntil([&] { return orphan->isFinished(); }));
    EXPECT_EQ(outcome.calls, 0);
}

TEST_F(DBRequestTest, ASignedRequestFollowsNoRedirectToAnotherOrigin) {
    mocks::MockServer other({.tls = true});
    other.route("GET", "/elsewhere", {.body = "moved"});
    // The redirect points at a separate TLS server, another origin. The request ends with the 302
    // as its error, and that server sees no request at all.
    server.route("GET", "/away", {.status = 302, .headers = {{"Location", other.url("/elsewhere")}}});
    // A relative Location stays on the same origin and is followed to /json.
    server.route("GET", "/here", {.status = 302, .headers = {{"Location", "/json"}}});
    server.route("GET", "/json", {.body = "{}"});
    start("/away", std::nullopt);
    ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, 302);
    EXPECT_TRUE(other.requests().empty());
    outcome = {};
    start("/here", std::nullopt);
    ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.body, "{}");
}

// The AnchorsFile setting picks the roots. A readable file becomes the only anchor, and an empty
// value means the built-in roots, which lack the test CA. An unreadable file fails validation too.
TEST_F(DBRequestTest, TrustIsPinnedToTheLibrarysRootsOrTheAnchorsFile) {
    server.route("GET", "/json", {.body = "{}"});
    struct Case {
        const char* name;
        std::optional<std::string> anchors;  // none: the built-in set
        bool trusted;
    };
    const std::vector<Case> cases = {
        {"the test CA anchored", mocks::TestCertificates::get().caFile.string(), true},
        {"the built-in roots", std::nullopt, false},
        {"another CA", mocks::TestCertificates::get().otherCAFile.string(), false},
        {"an anchors file that cannot be read", (dir.path() / "missing.pem").string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceSettings::Override anchors("Dropbox", "AnchorsFile", c.anchors ? Value(*c.anchors) : Value(""));
        // The additional CA file of the platform does not count either.
        ServerTrust::setAdditionalCAFile(mocks::TestCertificates::get().caFile);
        outcome = {};
        LogCapture log;
        start("/json", std::nullopt);
        ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
        // Cleared after each request so the platform CA file does not reach later cases.
        ServerTrust::setAdditionalCAFile("");
        if (c.trusted) {
            EXPECT_FALSE(outcome.error);
        } else {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->domain, kURLErrorDomain);
            // Every rejected case fails with the same URL-domain code and logs the host whose
            // certificate could not be validated.
            EXPECT_EQ(outcome.error->code, kURLErrorServerCertificateUntrusted);
            EXPECT_TRUE(log.contains("[ERROR] DropboxSDK: SSL Error. Cannot validate a certificate for the host: 127.0.0.1"));
        }
    }
}

TEST(DBRootCertificates, TheBuiltInRootsAreTheAuthoritiesCertificates) {
    struct Root {
        const char* subject;
        const char* sha256;
    };
    // Subjects and SHA-256 fingerprints as the authorities publish them.
    // Nine of the eighteen authorities the library was written to trust:
    // the DigiCert, Entrust and Go Daddy roots that the system's trust store
    // (Debian's ca-certificates, which follows Mozilla's) still carries. The
    // other nine stay out on purpose: the four GeoTrust and the three thawte
    // Primary roots were distrusted by the browsers (Symantec's certificate
    // business) and Thawte Premium Server CA (a 1024-bit root) was retired
    // before them, so pinning them would trust what the web no longer
    // trusts; Go Daddy Secure Certification Authority is an intermediate,
    // no root, issued under Go Daddy Class 2, which is here.
    const std::vector<Root> expected = {
        {"DigiCert Assured ID Root CA", "3e9099b5015e8f486c00bcea9d111ee721faba355a89bcf1df69561e3dc6325c"},
        {"DigiCert Global Root CA", "4348a0e9444c78cb265e058d5e8944b4d84f9662bd26db257f8934a443c70161"},
        {"DigiCert High Assurance EV Root CA", "7431e5f4c3c1ce4690774f0b61e05440883ba9a01ed00ba6abd7806ed3b118cf"},
        {"Entrust Root Certification Authority - EC1", "02ed0eb28c14da45165c566791700d6451d7fb56f0b2ab1d3b8eb070e56edff5"},
        {"Entrust Root Certification Authority - G2", "43df5774b03e7fef5fe40d931a7bedf1bb2e6b42738c4e6d3841103d3aa7f339"},
        {"Entrust Root Certification Authority", "73c176434f1bc6d5adf45b0e76e727287c8de57616c1e6e6141a2b2cbc7d8e4c"},
        {"Entrust.net Certification Authority (2048)", "6dc47172e01cbcb0bf62580d895fe2b8ac9ad4f873801e0c10b9c837d21eb177"},
        {"Go Daddy Class 2 Certification Authority", "c3846bf24b9e93ca64274c0ec67c1ecc5e024ffcacd2d74019350e81fe546ae4"},
        {"Go Daddy Root Certificate Authority - G2", "45140b3247eb9cc8c5b4f0d7b53091f73292089e6e5a63e2749dd3aca9198eda"},
    };
    // The decoded roots must match the table in order, by subject summary and by the SHA-256 of
    // their DER bytes, and the source texts must be as many.
    const auto& roots = DBRequest::rootCertificates();
    ASSERT_EQ(roots.size(), expected.size());
    ASSERT_EQ(DBRootCertificateTexts().size(), expected.size());
    for (std::size_t i = 0; i < roots.size(); ++i) {
        EXPECT_EQ(roots[i].subjectSummary(), expected[i].subject);
        EXPECT_EQ(hexString(Digest::sha256(roots[i].der())), expected[i].sha256) << expected[i].subject;
    }
    EXPECT_EQ(&DBRequest::rootCertificates(), &roots);  // decoded once
}
