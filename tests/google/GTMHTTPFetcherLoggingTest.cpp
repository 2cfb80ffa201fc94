// The fetcher's opt-in log: records in log() and, with files on, a run
// folder under Library/Caches with the HTML page, the text records and the
// interesting bodies; secrets never reach any of them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "FetcherTestSupport.h"
#include "google/GTMGatherInputStream.h"
#include "google/GTMMIMEDocument.h"

using namespace platform;
using namespace fetchtest;
namespace fs = std::filesystem;

namespace {

// Logging settings are set through static calls on GTMHTTPFetcher, so they hold for the whole
// process. The constructor sets every one a test relies on, and the destructor turns logging off
// and restores the rest so later tests are unaffected.
class GTMHTTPFetcherLoggingTest : public FetcherTest {
protected:
    GTMHTTPFetcherLoggingTest() {
        GTMHTTPFetcher::setLoggingDirectory(std::nullopt);  // the default, in this test's home
        GTMHTTPFetcher::setLoggingProcessName("lantrel_tests");
        // A fixed stamp makes the run folder's name predictable:
        // lantrel_tests_log_12-13_08-30-00AM under the logging folder.
        GTMHTTPFetcher::setLoggingDateStamp("12-13_08-30-00AM");
        // Resetting the run before logging is on makes the first logged fetch open a new run
        // folder instead of reusing one from an earlier test.
        GTMHTTPFetcher::resetLoggingRun();
        GTMHTTPFetcher::setLoggingToFileEnabled(true);
        GTMHTTPFetcher::setLoggingEnabled(true);
    }
    ~GTMHTTPFetcherLoggingTest() override {
        GTMHTTPFetcher::setLoggingEnabled(false);
        // File logging goes back to on, the state the constructor sets, since one test turns it
        // off.
        GTMHTTPFetcher::setLoggingToFileEnabled(true);
        GTMHTTPFetcher::setLoggingDirectory(std::nullopt);
        GTMHTTPFetcher::resetLoggingRun();
    }

    // Cookie storage is set to none so a Set-Cookie in one reply is not stored and sent with later
    // fetches, leaving each request's headers as the test set them. The wait uses EXPECT rather
    // than ASSERT because ASSERT_* only compiles in functions returning void.
    std::shared_ptr<GTMHTTPFetcher> fetch(URLRequest r, std::optional<Data> body = std::nullopt) {
        auto fetcher = GTMHTTPFetcher::fetcherWithRequest(r);
        fetcher->setCookieStorageMethod(kGTMHTTPFetcherCookieStorageMethodNone);
        if (body) fetcher->setPostData(std::move(body));
        Reports reports;
        fetcher->beginFetchWithCompletionHandler(reports.block());
        EXPECT_TRUE(runUntil([&] { return reports.done(); }));
        return fetcher;
    }
    // Every file under the logging folder, read whole (links followed once).
    std::string everythingLogged() {
        std::string all;
        for (const auto& entry : fs::recursive_directory_iterator(GTMHTTPFetcher::loggingDirectory()))
            if (entry.is_regular_file()) all += testsupport::readFile(entry.path());
        return all;
    }
    // loggingRunDirectory is dereferenced without a check, so a run folder must already exist:
    // file logging on and at least one logged fetch done.
    std::string page() { return testsupport::readFile(*GTMHTTPFetcher::loggingRunDirectory() / "aperçu_http_log.html"); }
};

// Copies the characters byte for byte into Data, with no terminator.
Data bytes(std::string_view text) { return Data(text.begin(), text.end()); }

// Each secret is sent or received once, in a header, a cookie, a form body or a reply. The log
// must show _snip_ in its place while the harmless fields around it stay readable.
TEST_F(GTMHTTPFetcherLoggingTest, SecretsNeverReachTheLog) {
    const std::string secrets[] = {"AT-123secret", "RT-456secret", "CS-789secret", "CODE-4secret",
                                   "SESSION-cookie", "SET-cookie-secret", "BEARER-xyz", "PW-hunter2",
                                   "SID-aaa", "LSID-bbb", "AUTH-ccc", "REVOKE-tok"};
    server_.route("POST", "/token",
                  {.headers = {{"Content-Type", "application/json"}, {"Set-Cookie", "NID=SET-cookie-secret; Path=/"}},
                   .body = R"({"access_token": "AT-123secret", "refresh_token": "RT-456secret", "expires_in": 3600})"});
    URLRequest token = request(server_.url("/token"));
    token.setValue("application/x-www-form-urlencoded", "Content-Type");
    token.setValue("Bearer BEARER-xyz", "Authorization");
    token.setValue("SID=SESSION-cookie; lang=en", "Cookie");
    auto fetcher = fetch(token, bytes("client_id=app&client_secret=CS-789secret&code=CODE-4secret"
                                      "&refresh_token=RT-456secret&grant_type=authorization_code"));
    ASSERT_TRUE(fetcher->log());
    const std::string& log = *fetcher->log();
    // The reply's JSON is logged reformatted, with " : " between key and value.
    EXPECT_NE(log.find("\"access_token\" : \"_snip_\""), std::string::npos) << log;
    // Only the values of client_secret, code and refresh_token are cut; client_id and grant_type
    // stay.
    EXPECT_NE(log.find("client_secret=_snip_&code=_snip_&refresh_token=_snip_&grant_type=authorization_code"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("  Authorization: Bearer _snip_\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  Cookie: _snip_\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  Set-Cookie: _snip_\n"), std::string::npos) << log;
    // expires_in is not a secret field, so its value survives; the cutting goes by field, not over
    // the whole body.
    EXPECT_NE(log.find("\"expires_in\" : 3600"), std::string::npos) << log;

    // A client-login reply and a revocation body.
    server_.route("POST", "/ClientLogin", {.headers = {{"Content-Type", "text/plain"}},
                                           .body = "SID=SID-aaa\nLSID=LSID-bbb\nAuth=AUTH-ccc\n"});
    // Both sides of a client-login exchange are checked: the SID, LSID and Auth lines of the reply
    // and the password of the request are cut, while the email stays.
    auto login = fetch(request(server_.url("/ClientLogin")), bytes("accountType=HOSTED&Email=a%40b.c&Passwd=PW-hunter2"));
    EXPECT_NE(login->log()->find("SID=_snip_\nLSID=_snip_\nAuth=_snip_"), std::string::npos) << *login->log();
    EXPECT_NE(login->log()->find("Email=a%40b.c&Passwd=_snip_"), std::string::npos) << *login->log();
    server_.route("POST", "/revoke", {.body = ""});
    // Nothing is checked on this fetch's own record; its token only has to stay out of the files
    // read below.
    fetch(request(server_.url("/revoke")), bytes("token=REVOKE-tok"));

    std::string all = everythingLogged();
    // Without this, an empty folder would make every secret check below pass.
    ASSERT_FALSE(all.empty());
    for (const auto& secret : secrets) EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

TEST_F(GTMHTTPFetcherLoggingTest, TheRunFolderAndItsPage) {
    // The root answers 500 with "trouble" and /moved redirects to it, giving the page a failed
    // status and a redirect to mark.
    server_.route("GET", "/", {.status = 500, .body = "trouble"}, 0, true);
    server_.route("GET", "/moved", {.status = 302, .headers = {{"Location", "/"}}});
    // Text from outside (a file name in a comment, a header) stands on the
    // page as text.
    auto fetcher = GTMHTTPFetcher::fetcherWithRequest(request(server_.url("/a?q=%3Cscript%3E")));
    // Markup comes in twice, percent-escaped in the query and raw in the comment; neither may
    // reach the page as a tag.
    fetcher->setComment(std::string("upload of <script>alert(1)</script>.pdf"));
    Reports reports;
    fetcher->beginFetchWithCompletionHandler(reports.block());
    ASSERT_TRUE(runUntil([&] { return reports.done(); }));
    fetch(request(server_.url("/moved")));

    // The folder: private, under the caches, never Documents.
    fs::path folder = GTMHTTPFetcher::loggingDirectory();
    EXPECT_EQ(folder, ApplicationHome::caches() / "GTMHTTPDebugLogs");
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // Only the owner may read, write or enter the folder: permission bits 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::path run = *GTMHTTPFetcher::loggingRunDirectory();
    // The run folder is named from the process name, "_log_", then the date stamp.
    EXPECT_EQ(run, folder / "lantrel_tests_log_12-13_08-30-00AM");
    EXPECT_FALSE(fs::exists(ApplicationHome::documents() / "GTMHTTPDebugLogs"));
    EXPECT_TRUE(fs::exists(run / "fetch_1.txt"));
    // A link beside the run folders points at the newest run's page.
    fs::path newest = folder / "lantrel_tests_log_newest.html";
    ASSERT_TRUE(fs::is_symlink(newest));
    EXPECT_EQ(fs::read_symlink(newest), run / "aperçu_http_log.html");

    std::string html = page();
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(html.find("<title>lantrel_tests HTTP fetch log 12-13_08-30-00AM</title>"), std::string::npos);
    // The 500 reply is shown in magenta with a flag character.
    EXPECT_NE(html.find("<FONT COLOR='#FF00FF'>500 &nbsp;&#x2691;</FONT>"), std::string::npos);
    EXPECT_NE(html.find("<FONT COLOR='#990066'><i>redirects</i></FONT>"), std::string::npos);
    // Searching for a <title> after the first </title> finds none, so the page head is written
    // once even though two fetches were logged into it.
    EXPECT_EQ(html.find("<title>", html.find("</title>")), std::string::npos) << "one head for the run";

    // A later run of the process with the same stamp takes the next name.
    GTMHTTPFetcher::resetLoggingRun();
    fetch(request(server_.url("/b")));
    EXPECT_EQ(*GTMHTTPFetcher::loggingRunDirectory(), folder / "lantrel_tests_log_12-13_08-30-00AM_2");
}

TEST_F(GTMHTTPFetcherLoggingTest, AStreamedMultipartBodyShowsItsBinaryPartAsACount) {
    server_.route("POST", "/upload", {.body = "ok"});
    auto doc = GTMMIMEDocument::MIMEDocument();
    doc->addPartWithHeaders({{"Content-Type", "application/json"}}, bytes(R"({"title":"x"})"));
    // Bytes such as 0x00 and 0xff keep this part from reading as text.
    Data binary = {0x00, 0xff, 0xfe, 0x10, 0x80, 0x81, 0x20};
    doc->addPartWithHeaders({{"Content-Type", "image/png"}}, binary);
    GTMMIMEDocument::Body body = doc->generateInputStream();
    URLRequest r = request(server_.url("/upload"));
    r.setValue("multipart/related; boundary=" + body.boundary, "Content-Type");
    Reports reports;
    auto fetcher = fetchStreamed(r, body.stream, reports);
    // The message after << is only built when the assertion fails, that is when an error is
    // present, so description() is never called on an empty one.
    ASSERT_FALSE(reports.error) << reports.error->description();
    // The server still got every byte through the capturing stream.
    EXPECT_EQ(server_.requests().at(0).body.size(), body.length);
    ASSERT_TRUE(fetcher->loggedStreamData());
    // The captured copy holds as many bytes as the whole generated body.
    EXPECT_EQ(fetcher->loggedStreamData()->size(), body.length);
    const std::string& log = *fetcher->log();
    EXPECT_NE(log.find(R"({"title":"x"})"), std::string::npos) << log;
    // The part's 7 bytes and the line break before the next boundary.
    EXPECT_NE(log.find("Content-Type: image/png\r<<9 bytes>>\r"), std::string::npos) << log;
}

TEST_F(GTMHTTPFetcherLoggingTest, WithoutFilesOnlyTheRecordIsMade) {
    GTMHTTPFetcher::setLoggingToFileEnabled(false);
    server_.route("GET", "/x", {.headers = {{"Content-Type", "application/atom+xml"}}, .body = "<feed/>"});
    // With files off, the fixture's settings still produce the text record.
    auto fetcher = fetch(request(server_.url("/x")));
    ASSERT_TRUE(fetcher->log());
    EXPECT_NE(fetcher->log()->find("Response: status 200\n"), std::string::npos);
    EXPECT_NE(fetcher->log()->find("<feed/>"), std::string::npos);
    // No logging folder appears, so the folder is not made ahead of a fetch logged to files.
    EXPECT_FALSE(fs::exists(ApplicationHome::caches() / "GTMHTTPDebugLogs"));
    EXPECT_FALSE(GTMHTTPFetcher::loggingRunDirectory());

    // Off altogether: nothing.
    GTMHTTPFetcher::setLoggingEnabled(false);
    auto quiet = fetch(request(server_.url("/x")));
    // With logging off a fetcher has no log at all, not an empty one.
    EXPECT_FALSE(quiet->log());
}

TEST(GTMHTTPFetcherLoggingUtilities, SnipsAndBodies) {
    // The text between the marker and the next "&" is replaced. With no "&" after it the cut runs
    // to the end, a string without the marker is unchanged, and nullopt gives nullopt.
    EXPECT_EQ(GTMHTTPFetcher::snipSubstringOfString("a=1&secret=xyz&b=2", "secret=", "&"), "a=1&secret=_snip_&b=2");
    EXPECT_EQ(GTMHTTPFetcher::snipSubstringOfString("secret=xyz", "secret=", "&"), "secret=_snip_");
    EXPECT_EQ(GTMHTTPFetcher::snipSubstringOfString("plain", "secret=", "&"), "plain");
    EXPECT_FALSE(GTMHTTPFetcher::snipSubstringOfString(std::nullopt, "a", "b"));

    // Headers print one per line with two leading spaces, in name order (A, Authorization, b). An
    // Authorization value keeps its scheme word and, for GoogleLogin, its auth= prefix; the rest
    // becomes _snip_.
    HTTPHeaderFields headers{{"b", "2"}, {"Authorization", "OAuth oauth_token=\"tok\", oauth_nonce=\"n\""},
                             {"A", "1"}};
    EXPECT_EQ(GTMHTTPFetcher::headersStringForDictionary(headers),
              "  A: 1\n  Authorization: OAuth _snip_\n  b: 2\n");
    EXPECT_EQ(GTMHTTPFetcher::headersStringForDictionary({{"Authorization", "GoogleLogin auth=abc"}}),
              "  Authorization: GoogleLogin auth=_snip_\n");
    EXPECT_EQ(GTMHTTPFetcher::headersStringForDictionary({{"Authorization", "Basic dXNlcjpwdw=="}}),
              "  Authorization: Basic _snip_\n");

    // A non-text type is summed up as a byte count (3 bytes here), a text type is shown as it is,
    // and bytes that are not valid UTF-8 give no formatted string.
    EXPECT_EQ(GTMHTTPFetcher::stringFromStreamData(Data{0x00, 0x01, 0xff}, "application/octet-stream"), "<<3 bytes>>");
    EXPECT_EQ(GTMHTTPFetcher::stringFromStreamData(bytes("a=b"), "text/plain"), "a=b");
    EXPECT_FALSE(GTMHTTPFetcher::formattedStringFromData(Data{0xff, 0xfe}, "text/plain"));
    Value json;
    // A JSON type with a charset parameter is still parsed, and the parsed value is handed back
    // through the optional out-parameter.
    auto formatted = GTMHTTPFetcher::formattedStringFromData(bytes(R"({"error": {"code": 403}})"), "application/json; charset=UTF-8", &json);
    ASSERT_TRUE(formatted);
    EXPECT_EQ(json["error"]["code"].toInt(), 403);
}

}  // namespace
