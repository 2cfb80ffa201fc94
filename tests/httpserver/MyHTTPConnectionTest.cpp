// The Documents connection of the Wi-Fi server with real clients: listings,
// downloads, uploads with curl's own multipart bodies and with the body a
// browser's form sends, traversal attempts, dropped uploads, the Origin
// check and Digest access.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HTTPTestSupport.h"
#include "httpserver/MyHTTPConnection.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Random.h"

namespace fs = std::filesystem;
using httptest::curl;
using httptest::raw;
using httptest::request;
using httptest::ServerHarness;
using httptest::shellQuote;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::waitFor;
using testsupport::writeFile;

namespace {

// Copies the random bytes into a string, so they can be written as file contents and compared with
// what the server stored.
std::string randomBytes(std::size_t n) {
    const platform::Data data = platform::Random::bytes(n);
    return std::string(data.begin(), data.end());
}

// Files whose names start with the upload prefix, anywhere below root.
std::vector<std::string> leftovers(const fs::path& root) {
    // Walks the whole tree, subfolders included, because an upload into a subfolder would leave
    // its temporary file there.
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename().string().starts_with(".upload-")) found.push_back(entry.path().string());
    return found;
}

// Counts "NewFileUploaded" while alive.
struct UploadCounter {
    // Atomic, as the notification may arrive on a thread other than the test's.
    std::atomic<int> count{0};
    platform::NotificationCenter::Token token;
    UploadCounter() {
        // The observer captures this, so removeObserver in the destructor must run before the
        // counter goes away. Otherwise a later upload would touch a destroyed object.
        token = platform::NotificationCenter::defaultCenter().addObserver(
            std::string(NewFileUploadedNotification), nullptr, [this](const platform::Notification&) { ++count; });
    }
    ~UploadCounter() { platform::NotificationCenter::defaultCenter().removeObserver(token); }
};

class DocumentsServer : public ::testing::Test {
protected:
    // Each test starts with a server that needs no credentials. The Digest test calls start again
    // with some.
    void SetUp() override { start(nullptr); }

    void start(std::shared_ptr<const MyHTTPConnection::Access> access) {
        // The old server is destroyed before the new one is built, so two never run at once.
        harness.reset();
        harness = std::make_unique<ServerHarness>([access](HTTPServer& s) {
            // Every accepted socket gets a MyHTTPConnection sharing the same access settings. A
            // null pointer leaves requests unauthenticated.
            s.setConnectionFactory([access](std::shared_ptr<AsyncSocket> socket, HTTPServer* server) {
                return std::make_shared<MyHTTPConnection>(std::move(socket), server, access);
            });
        });
    }

    fs::path root() const { return harness->root(); }
    // Quoted because the URL becomes part of a curl command line.
    std::string url(std::string_view path) const { return shellQuote(harness->url(path)); }
    // A file outside the served folder, for curl to upload.
    fs::path source(const std::string& name, std::string_view contents) {
        // Sources live in their own temporary folder, outside the served root. They never show in
        // listings or break the checks that the root stays empty.
        const fs::path path = sources.path() / name;
        writeFile(path, contents);
        return path;
    }
    httptest::CurlResult upload(const fs::path& file, std::string_view path, const std::string& extra = "") {
        // curl's -F "file=@path" sends the file as a multipart part named "file", with the file's
        // own name as its filename. Extra options go before it.
        return curl(extra + " -F " + shellQuote("file=@" + file.string()) + " " + url(path));
    }

    TempDir sources;
    std::unique_ptr<ServerHarness> harness;
};

// A multipart body as a browser sends the page's form: the file part, then
// the submit button's part.
std::string formBody(const std::string& boundary, const std::string& fileName, const std::string& contents) {
    // The file part carries a filename and a content type, and the button part is a plain field
    // whose value is "Submit". An empty fileName gives filename="", as a form sends when no file
    // was chosen.
    return "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"" + fileName + "\"\r\n" +
           "Content-Type: application/octet-stream\r\n\r\n" + contents + "\r\n--" + boundary + "\r\n" +
           "Content-Disposition: form-data; name=\"button\"\r\n\r\nSubmit\r\n--" + boundary + "--\r\n";
}

}  // namespace

// ---------------------------------------------------------------------------
// Listings

TEST_F(DocumentsServer, ListingShowsEveryEntryEscapedWithWorkingLinksAndTheForm) {
    // The names are plain text, HTML specials, a folder with a space, a hidden file and non-ASCII
    // letters. Each needs its own escaping in the link and in the shown text.
    harness->write("plain.txt", std::string(2048, 'x'));
    harness->write("a <b> & \"c\".txt", "1");
    harness->write("with space/inner.txt", "2");
    harness->write(".hidden", "3");
    harness->write("ünïcode €.txt", "4");

    const auto r = curl(url("/"));
    ASSERT_EQ(r.last().status, 200) << r.output;
    const std::string& page = r.last().body;
    EXPECT_TRUE(page.starts_with("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">"
                                 "<title>Files from </title><style>"))
        << page;
    EXPECT_NE(page.find("<h1>Files from </h1><bq>The following files are hosted live from Quarlo's Document "
                        "folder.</bq><p><a href=\"/\">..</a><br />\n"),
              std::string::npos)
        << page;
    // 2048 bytes are shown as "2.0 Kb", padded with spaces inside the parenthesis.
    EXPECT_NE(page.find("<a href=\"/plain.txt\">plain.txt</a>\t\t(     2.0 Kb, "), std::string::npos) << page;
    // In the href each special byte is percent-encoded, while the shown name uses HTML entities.
    EXPECT_NE(page.find("<a href=\"/a%20%3Cb%3E%20%26%20%22c%22.txt\">a &lt;b&gt; &amp; &quot;c&quot;.txt</a>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<a href=\"/with%20space/\">with space/</a>"), std::string::npos) << page;
    EXPECT_NE(page.find("<a href=\"/.hidden\">.hidden</a>"), std::string::npos) << page;
    // A non-ASCII name is percent-encoded as UTF-8 bytes in the link but shown as it is.
    EXPECT_NE(page.find("<a href=\"/%C3%BCn%C3%AFcode%20%E2%82%AC.txt\">ünïcode €.txt</a>"), std::string::npos) << page;
    EXPECT_TRUE(page.ends_with(
        "</p><form action=\"\" method=\"post\" enctype=\"multipart/form-data\" name=\"form1\" id=\"form1\">"
        "<label>upload file<input type=\"file\" name=\"file\" id=\"file\" /></label><label>"
        "<input type=\"submit\" name=\"button\" id=\"button\" value=\"Submit\" /></label></form></body></html>"))
        << page;
    // The "<b>" of a file name must appear only escaped.
    EXPECT_EQ(page.find("<b>"), std::string::npos) << "names are never markup";
    EXPECT_EQ(r.last().header("X-Frame-Options"), "DENY");
    EXPECT_EQ(r.last().header("Content-Type"), "text/html; charset=UTF-8");

    // The date of an entry: "2013-04-05 10:11:12 +0000".
    const std::size_t at = page.find("plain.txt</a>\t\t(     2.0 Kb, ");
    // The date starts 29 bytes into the match and is 25 bytes long. The 29 are "plain.txt</a>"
    // (13), two tabs (2), "(" (1), five spaces (5), "2.0" (3), " Kb," (4) and a space (1).
    std::string date = page.substr(at + 29, 25);
    EXPECT_TRUE(date.ends_with(" +0000")) << date;
    // Digits become D, so the shape can be checked whatever the file's modification time.
    for (char& c : date) if (std::isdigit(static_cast<unsigned char>(c))) c = 'D';
    EXPECT_EQ(date, "DDDD-DD-DD DD:DD:DD +DDDD");
    EXPECT_EQ(page.substr(at + 29 + 25, 8), ")<br />\n");
}

TEST_F(DocumentsServer, FolderLinksWorkWithAndWithoutTheTrailingSlash) {
    harness->write("Reports/Q1/sales.txt", "numbers");
    // The plain path, a trailing slash, a doubled slash with ".", and a query must all list the
    // same folder with the same links.
    for (const char* path : {"/Reports/Q1", "/Reports/Q1/", "/Reports//Q1/./", "/Reports/Q1?sort=1"}) {
        const auto r = curl(url(path));
        ASSERT_EQ(r.last().status, 200) << path;
        // The parent link of Q1 is /Reports/, whichever spelling was asked for.
        EXPECT_NE(r.last().body.find("<a href=\"/Reports/\">..</a>"), std::string::npos) << path;
        EXPECT_NE(r.last().body.find("<a href=\"/Reports/Q1/sales.txt\">sales.txt</a>"), std::string::npos) << path;
    }
    // The link, followed, gives the file; a name with a space asked for
    // percent-encoded resolves back to it.
    EXPECT_EQ(curl(url("/Reports/Q1/sales.txt")).last().body, "numbers");
    harness->write("my notes.txt", "spaced");
    EXPECT_EQ(curl(url("/my%20notes.txt")).last().body, "spaced");
}

TEST_F(DocumentsServer, AFolderWithIndexHtmlAskedWithSlashGivesThatFile) {
    harness->write("site/index.html", "<p>home</p>");
    harness->write("index.html", "<p>root</p>");
    // Only the slash form serves the index. Without the slash the folder is listed, with
    // index.html as an entry.
    EXPECT_EQ(curl(url("/site/")).last().body, "<p>home</p>");
    EXPECT_NE(curl(url("/site")).last().body.find("<a href=\"/site/index.html\">index.html</a>"), std::string::npos);
    // The root stays browsable whatever it holds.
    EXPECT_NE(curl(url("/")).last().body.find("<form"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Downloads

TEST_F(DocumentsServer, FilesDownloadWholeInRangesAndByHead) {
    // 300000 random bytes. The bodies are compared with EXPECT_TRUE on == so a failure does not
    // make gtest print the whole binary.
    const std::string contents = randomBytes(300000);
    harness->write("sub/data.bin", contents);
    const auto whole = curl(url("/sub/data.bin"));
    ASSERT_EQ(whole.last().status, 200);
    EXPECT_TRUE(whole.last().body == contents);
    EXPECT_EQ(whole.last().header("Content-Security-Policy"), "sandbox");
    EXPECT_EQ(whole.last().header("Content-Length"), "300000");

    // The inclusive range 1000-1999 is 1000 bytes, answered with 206 and a Content-Range naming
    // the total size.
    const auto range = curl("-r 1000-1999 " + url("/sub/data.bin"));
    EXPECT_EQ(range.last().status, 206);
    EXPECT_TRUE(range.last().body == contents.substr(1000, 1000));
    EXPECT_EQ(range.last().header("Content-Range"), "bytes 1000-1999/300000");

    // A suffix range asks for the last 10 bytes.
    const auto tail = curl("-r -10 " + url("/sub/data.bin"));
    EXPECT_TRUE(tail.last().body == contents.substr(contents.size() - 10));

    // HEAD gives the full Content-Length but no body.
    const auto head = curl("-I " + url("/sub/data.bin"));
    EXPECT_EQ(head.last().status, 200);
    EXPECT_EQ(head.last().header("Content-Length"), "300000");
    EXPECT_EQ(head.last().body, "");

    EXPECT_EQ(curl(url("/sub/missing.bin")).last().status, 404);
}

// ---------------------------------------------------------------------------
// The resolver

TEST_F(DocumentsServer, EveryWayOutOfTheFolderIsNotFound) {
    // The served folder is <tmp>/X; a sibling shares its name as a prefix.
    const fs::path sibling = fs::path(root().string() + "2");
    fs::create_directories(sibling);
    writeFile(sibling / "secret.txt", "sibling secret");
    writeFile(root().parent_path() / "outside.txt", "outside secret");
    harness->write("in.txt", "inside");
    // "up" leads to the root's parent and "link.txt" to the sibling's secret, while
    // "sub/inner-link.txt" points back inside.
    fs::create_symlink(root().parent_path(), root() / "up");
    fs::create_symlink(sibling / "secret.txt", root() / "link.txt");
    fs::create_directories(root() / "sub");
    fs::create_symlink(root() / "in.txt", root() / "sub/inner-link.txt");

    const std::string siblingName = sibling.filename().string();
    // The targets try plain and encoded dot segments, an encoded slash, an absolute-form target
    // and one without a leading slash. Others try a NUL byte and invalid or truncated percent
    // escapes.
    const std::vector<std::string> attempts = {
        "/../outside.txt",
        "/%2e%2e/outside.txt",
        "/%2E%2E/outside.txt",
        "/sub/../../outside.txt",
        "/..%2foutside.txt",
        "/../" + siblingName + "/secret.txt",
        "/%2e%2e/" + siblingName + "/secret.txt",
        "/up/outside.txt",
        "/up/",
        "/link.txt",
        "//etc/passwd",
        "/%2fetc%2fpasswd",
        "http://localhost/etc/passwd",
        "etc/passwd",
        "/in.txt%00.png",
        "/%ff.txt",
        "/%zz",
        "/in%2",
    };
    for (const auto& target : attempts) {
        // A raw client sends each target byte for byte, because curl would normalise the dot
        // segments itself before sending.
        httptest::RawClient client(harness->port());
        ASSERT_TRUE(client.send("GET " + target + " HTTP/1.1\r\nHost: t\r\n\r\n")) << target;
        const auto reply = client.read();
        ASSERT_TRUE(reply) << target;
        EXPECT_EQ(reply->status, 404) << target;
        // Even a 404 page must not carry a file from outside.
        EXPECT_EQ(reply->body.find("secret"), std::string::npos) << target;
    }
    // A link that stays inside is followed; dots that stay inside are fine.
    EXPECT_EQ(curl(url("/sub/inner-link.txt")).last().body, "inside");
    // --path-as-is keeps "sub/../", so the server resolves it rather than curl.
    EXPECT_EQ(curl("--path-as-is " + url("/sub/../in.txt")).last().body, "inside");
    // Uploads go through the same resolver.
    const fs::path file = source("x.txt", "planted");
    // Uploads through the outward link and to the sibling folder are both refused, and nothing is
    // written there.
    EXPECT_EQ(upload(file, "/up/", "--path-as-is").last().status, 404);
    EXPECT_EQ(upload(file, "/../" + siblingName + "/", "--path-as-is").last().status, 404);
    EXPECT_FALSE(fs::exists(root().parent_path() / "x.txt"));
    EXPECT_FALSE(fs::exists(sibling / "x.txt"));
}

TEST(MyHTTPConnectionResolve, SegmentsAreDecodedAndNormalised) {
    struct Case {
        const char* target;
        std::vector<std::string> segments;
        bool trailingSlash;
    };
    const Case cases[] = {
        {"/", {}, true},
        {"/a%20b", {"a b"}, false},
        {"/a%20b/c/", {"a b", "c"}, true},
        {"/a%20b/./c/..//c", {"a b", "c"}, false},
        {"/a%20b/c/../..", {}, false},
    };
    for (const auto& c : cases) {
        // Trace of "/a%20b/./c/..//c": "a b" is decoded, "." dropped, "c" pushed and then popped
        // by "..". The empty segment is skipped and "c" pushed again, giving {"a b", "c"}.
        const auto r = MyHTTPConnection::resolve(c.target);
        ASSERT_TRUE(r) << c.target;
        EXPECT_EQ(r->segments, c.segments) << c.target;
        EXPECT_EQ(r->trailingSlash, c.trailingSlash) << c.target;
    }
    // A third ".." after two segments would climb above the root, so resolution fails. It also
    // fails for an encoded slash and for a target without a leading slash.
    EXPECT_FALSE(MyHTTPConnection::resolve("/a%20b/c/../../.."));
    EXPECT_FALSE(MyHTTPConnection::resolve("/a%2Fb"));
    EXPECT_FALSE(MyHTTPConnection::resolve("a%20b"));
}

// ---------------------------------------------------------------------------
// Uploads

TEST_F(DocumentsServer, CurlUploadsStoreExactBytesInTheFolderThePathNames) {
    UploadCounter counter;
    harness->write("Inbox/keep.txt", "kept");
    struct Case {
        std::string name;
        std::string contents;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"a.txt", "abc", "/"},
        {"empty.txt", "", "/Inbox/"},
        {"binary.bin", randomBytes(200000) + "\r\n--", "/Inbox"},
        {"lines.txt", "\r\n\r\n--\r\n--x\r\n", "/Inbox/"},
    };
    int uploads = 0;
    for (const auto& c : cases) {
        const auto r = upload(source(c.name, c.contents), c.path);
        ASSERT_EQ(r.last().status, 200) << c.name << "\n" << r.output.substr(0, 2000);
        ++uploads;
        // For "/" substr(1) is empty, and the file lands in the root itself.
        const fs::path stored = root() / c.path.substr(1) / c.name;
        EXPECT_TRUE(readFile(stored) == c.contents) << c.name << ": " << readFile(stored).size() << " bytes";
        // The answer is the refreshed listing of that folder.
        EXPECT_NE(r.last().body.find(">" + c.name + "</a>"), std::string::npos) << c.name;
        // Each stored upload posts exactly one notification, so the count follows the uploads so
        // far.
        EXPECT_EQ(counter.count, uploads);
    }
    EXPECT_EQ(readFile(root() / "Inbox/keep.txt"), "kept");
    // No upload may leave a temporary ".upload-" file behind.
    EXPECT_EQ(leftovers(root()), std::vector<std::string>{});
}

TEST_F(DocumentsServer, TheFormsBodyFromABrowserStoresJustTheFile) {
    UploadCounter counter;
    for (const std::string& contents : {std::string("abc"), std::string(), randomBytes(100000)}) {
        // The body is sent with --data-binary, so curl passes this hand-built multipart as it is
        // instead of building its own.
        const std::string boundary = "----WebKitFormBoundaryAb12Cd34Ef56Gh78";
        const fs::path body = source("body", formBody(boundary, "page.bin", contents));
        const auto r = curl("-H " + shellQuote("Content-Type: multipart/form-data; boundary=" + boundary) +
                            " --data-binary @" + shellQuote(body.string()) + " " + url("/"));
        ASSERT_EQ(r.last().status, 200) << r.output.substr(0, 1000);
        // Only the file's bytes are stored, without the button's part or the CR LF before the
        // delimiter.
        EXPECT_TRUE(readFile(root() / "page.bin") == contents) << contents.size();
    }
    EXPECT_EQ(counter.count, 3);
}

TEST_F(DocumentsServer, WindowsPathsAreReducedToTheirLastComponent) {
    const fs::path file = source("b.txt", "windows");
    for (const char* name : {"C:\\dir\\b.txt", "/tmp/elsewhere/b.txt", "..\\..\\b.txt"}) {
        // Removed before each try, so the read below proves this upload wrote the file.
        fs::remove(root() / "b.txt");
        const auto r = curl("-F " + shellQuote(std::string("file=@") + file.string() + ";filename=" + name) + " " + url("/"));
        EXPECT_EQ(r.last().status, 200) << name;
        EXPECT_EQ(readFile(root() / "b.txt"), "windows") << name;
    }
    // Backslashes separate components just as slashes do. An empty or missing filename, or one
    // ending in a backslash, leaves no usable name.
    EXPECT_EQ(MyHTTPConnection::fileNameOfDisposition("Content-Disposition: form-data; name=\"file\"; filename=\"C:\\dir\\b.txt\""),
              "b.txt");
    EXPECT_EQ(MyHTTPConnection::fileNameOfDisposition("Content-Disposition: form-data; name=\"file\"; filename=\"\""),
              std::nullopt);
    EXPECT_EQ(MyHTTPConnection::fileNameOfDisposition("Content-Disposition: form-data; name=\"button\""), std::nullopt);
    EXPECT_EQ(MyHTTPConnection::fileNameOfDisposition("Content-Disposition: form-data; name=\"file\"; filename=\"dir\\\""),
              std::nullopt);
}

TEST_F(DocumentsServer, AFormWithoutAFileStoresNothingAndShowsTheListing) {
    UploadCounter counter;
    const std::string boundary = "xyz123";
    const fs::path body = source("body", formBody(boundary, "", ""));
    const auto r = curl("-H " + shellQuote("Content-Type: multipart/form-data; boundary=" + boundary) +
                        " --data-binary @" + shellQuote(body.string()) + " " + url("/"));
    // A form with no file chosen is answered 400 with the listing and a message. Nothing is stored
    // or announced.
    EXPECT_EQ(r.last().status, 400) << "nothing was stored";
    EXPECT_NE(r.last().body.find("<form"), std::string::npos);
    EXPECT_NE(r.last().body.find("No file was chosen."), std::string::npos);
    EXPECT_EQ(counter.count, 0);
    EXPECT_TRUE(fs::is_empty(root()));

    // A body that is no multipart at all: refused, nothing stored.
    const auto junk = curl("--data-binary 'just text' " + url("/"));
    EXPECT_EQ(junk.last().status, 400);
    EXPECT_TRUE(fs::is_empty(root()));
}

// Every shape of body a POST may bring: exactly one file part with a usable
// name, in a whole form, is stored; anything else stores nothing, leaves no
// temporary file and answers 400 (403 for a refused name), never 200.
TEST_F(DocumentsServer, MultipartBodies) {
    UploadCounter counter;
    const std::string b = "FormBoundary7";
    const std::string open = "--" + b + "\r\n";
    const std::string next = "\r\n--" + b + "\r\n";
    const std::string close = "\r\n--" + b + "--\r\n";
    // A file part with a filename and content type, and a plain field. The cases join them with
    // open, next and close.
    auto file = [](const std::string& name, const std::string& data) {
        return "Content-Disposition: form-data; name=\"file\"; filename=\"" + name +
               "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data;
    };
    auto field = [](const std::string& name, const std::string& value) {
        return "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value;
    };
    const std::string type = "multipart/form-data; boundary=" + b;
    struct Case {
        const char* what;
        std::string contentType;
        std::string body;
        int status;
        const char* stored;  // the file that must exist afterwards, if any
    };
    const std::vector<Case> cases = {
        {"one file part", type, open + file("one.txt", "1") + close, 200, "one.txt"},
        {"a field, then the file", type, open + field("note", "hi") + next + file("two.txt", "2") + close, 200, "two.txt"},
        {"the file, then the button", type, open + file("three.txt", "3") + next + field("button", "Submit") + close, 200,
         "three.txt"},
        {"fields only", type, open + field("note", "hi") + next + field("button", "Submit") + close, 400, nullptr},
        {"an empty file name", type, open + file("", "") + close, 400, nullptr},
        {"a name without quotes", type,
         open + "Content-Disposition: form-data; name=\"file\"; filename=x.txt\r\n\r\nx" + close, 400, nullptr},
        {"two file parts", type, open + file("a.txt", "a") + next + file("b.txt", "b") + close, 400, nullptr},
        {"a name that is no UTF-8", type, open + file("bad\xff.txt", "x") + close, 400, nullptr},
        {"the name of an upload under way", type, open + file(".upload-abc", "x") + close, 403, nullptr},
        {"ends right after the part header", type, open + file("cut.txt", ""), 400, nullptr},
        {"ends without its close", type, open + file("cut.txt", "some data"), 400, nullptr},
        {"a malformed delimiter", type, open + file("cut.txt", "x") + "\r\n--" + b + "junk" + close, 400, nullptr},
        {"a part header too long", type, open + "X-Long: " + std::string(20000, 'l') + "\r\n" + file("cut.txt", "x") + close,
         400, nullptr},
        {"no boundary", "multipart/form-data", open + file("cut.txt", "x") + close, 400, nullptr},
        {"not a form", "text/plain", "just text", 400, nullptr},
        {"an empty body", type, "", 400, nullptr},
    };
    // Counts the accepted cases, to compare with the notifications at the end.
    int stored = 0;
    for (const auto& c : cases) {
        httptest::RawClient client(harness->port());
        // Content-Length is the body's exact size, so a cut body ends the request instead of
        // leaving the server waiting for more.
        ASSERT_TRUE(client.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Type: " + c.contentType +
                                "\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body))
            << c.what;
        const auto reply = client.read();
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->status, c.status) << c.what;
        // Even a refused POST is answered with the listing page.
        EXPECT_NE(reply->body.find("<form"), std::string::npos) << c.what << ": the listing comes with the answer";
        if (c.stored) {
            EXPECT_TRUE(fs::exists(root() / c.stored)) << c.what;
            ++stored;
        }
        EXPECT_EQ(leftovers(root()), std::vector<std::string>{}) << c.what;
    }
    // Only the three accepted uploads remain in the root, so none of the refused cases left a
    // file.
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(root())) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"one.txt", "three.txt", "two.txt"}));
    // The field before the file did not leak into the stored data.
    EXPECT_EQ(readFile(root() / "two.txt"), "2");
    EXPECT_EQ(counter.count, stored);
}

TEST_F(DocumentsServer, AnUploadReplacesTheFileOfItsName) {
    harness->write("doc.txt", "old version");
    EXPECT_EQ(upload(source("doc.txt", "new"), "/").last().status, 200);
    EXPECT_EQ(readFile(root() / "doc.txt"), "new");
    // A folder of that name is not replaced.
    harness->write("folder.txt/inner", "x");
    const auto r = upload(source("folder.txt", "file"), "/");
    // A folder with the upload's name gives 409 and stays a folder.
    EXPECT_EQ(r.last().status, 409);
    EXPECT_TRUE(fs::is_directory(root() / "folder.txt"));
    EXPECT_EQ(leftovers(root()), std::vector<std::string>{});
}

TEST_F(DocumentsServer, RefusedNamesStoreNothing) {
    UploadCounter counter;
    harness->write("Download.sqlite", "the store");
    const fs::path file = source("x", "payload");
    struct Case {
        const char* name;
        const char* path;
        int status;
    };
    const Case cases[] = {
        {"Download.sqlite", "/", 403},
        {"Download.sqlite-wal", "/", 403},
        {"Download.sqlite-shm", "/", 403},
        {".", "/", 403},
        {"..", "/", 403},
        {".upload-x", "/", 403},                   // the name of an upload under way
        {"Download.sqlite", "/self/", 403},        // the root, reached through a link
        {"Download.sqlite", "/self/self/", 403},
        {"Download.sqlite", "/sub/", 200},         // only the root holds the store
    };
    fs::create_directories(root() / "sub");
    // "self" points at the root, so "/self/" and "/self/self/" reach the root under other paths.
    // The refusal follows the real folder, not how the path is spelled.
    fs::create_symlink(".", root() / "self");
    for (const auto& c : cases) {
        const auto r = curl("-F " + shellQuote(std::string("file=@") + file.string() + ";filename=" + c.name) + " " +
                            url(c.path));
        EXPECT_EQ(r.last().status, c.status) << c.name << " in " << c.path;
    }
    // The store keeps its contents and neither companion file appears. Only the copy in "sub" was
    // written, the single accepted upload.
    EXPECT_EQ(readFile(root() / "Download.sqlite"), "the store");
    EXPECT_FALSE(fs::exists(root() / "Download.sqlite-wal"));
    EXPECT_FALSE(fs::exists(root() / "Download.sqlite-shm"));
    EXPECT_EQ(readFile(root() / "sub/Download.sqlite"), "payload");
    EXPECT_FALSE(fs::exists(root() / ".upload-x"));
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(leftovers(root()), std::vector<std::string>{});
    // A name holding a NUL byte is refused.
    EXPECT_TRUE(MyHTTPConnection::isRefusedUploadName(std::string("a\0b", 3), false));
}

TEST_F(DocumentsServer, UploadsUnderWayAreNeitherListedNorServed) {
    harness->write(".upload-AbCdEf123456", "half an upload");
    harness->write("sub/.upload-x", "another");
    harness->write("visible.txt", "shown");
    // A link to an upload file must not serve it, and neither must the name with a trailing slash.
    fs::create_symlink(".upload-AbCdEf123456", root() / "to-upload");
    for (const char* path : {"/", "/sub/"}) {
        const auto listing = curl(url(path));
        EXPECT_EQ(listing.last().status, 200);
        EXPECT_EQ(listing.last().body.find(".upload-"), std::string::npos) << path;
    }
    for (const char* path : {"/.upload-AbCdEf123456", "/sub/.upload-x", "/to-upload", "/.upload-AbCdEf123456/"})
        EXPECT_EQ(curl(url(path)).last().status, 404) << path;
    EXPECT_EQ(curl(url("/visible.txt")).last().body, "shown");
}

TEST_F(DocumentsServer, ADroppedUploadLeavesTheOldFileAndNoPartialFile) {
    UploadCounter counter;
    harness->write("report.txt", "the old report");
    // Over an existing file and under a new name: the client goes away after
    // the header, the part header and 100 KB of the file's 200 KB.
    for (const std::string name : {"report.txt", "new.txt"}) {
        const std::string boundary = "bnd";
        const std::string body = formBody(boundary, name, std::string(200000, 'n'));
        // Line ends are written as backslash escapes, the form passed to raw's send command here.
        // The part header is escaped the same way below.
        const std::string head = "POST / HTTP/1.1\\r\\nHost: t\\r\\nContent-Type: multipart/form-data; boundary=" +
                                 boundary + "\\r\\nContent-Length: " + std::to_string(body.size()) + "\\r\\n\\r\\n";
        // The opening boundary line and the part's header fields, up to and including the blank
        // line.
        const std::string partHeader = body.substr(0, body.find("\r\n\r\n") + 4);
        std::string escaped;
        for (char c : partHeader)
            escaped += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
        // Content-Length promises the whole body, but only 100000 of its 200000 data bytes follow
        // before the client leaves.
        raw(harness->port(), {"send:" + head + escaped, "sendrep:100000:n"});
        // Waiting until no connection remains lets the server finish handling the drop before the
        // checks run.
        ASSERT_TRUE(waitFor([&] { return harness->connections() == 0; })) << name;
    }
    EXPECT_EQ(readFile(root() / "report.txt"), "the old report");
    EXPECT_FALSE(fs::exists(root() / "new.txt"));
    EXPECT_EQ(leftovers(root()), std::vector<std::string>{});
    // A dropped upload is never announced.
    EXPECT_EQ(counter.count, 0);
}

TEST_F(DocumentsServer, AnUploadNamedLikeALinkReplacesTheLinkNotWhatItPointsTo) {
    const fs::path outside = sources.path() / "outside.txt";
    writeFile(outside, "outside, untouched");
    fs::create_symlink(outside, root() / "link.txt");
    const auto r = upload(source("link.txt", "uploaded"), "/");
    EXPECT_EQ(r.last().status, 200) << r.output.substr(0, 500);
    EXPECT_EQ(readFile(outside), "outside, untouched");
    // The link itself is replaced by a regular file holding the upload, and its target keeps its
    // contents.
    EXPECT_FALSE(fs::is_symlink(root() / "link.txt"));
    EXPECT_EQ(readFile(root() / "link.txt"), "uploaded");
}

TEST_F(DocumentsServer, APostFromAnotherOriginIsRefused) {
    UploadCounter counter;
    const fs::path file = source("o.txt", "cross-site");
    // The Host curl sends for the harness URL. Only an Origin with the same scheme and host:port
    // is accepted.
    const std::string host = fmt::format("127.0.0.1:{}", harness->port());
    struct Case {
        std::string origin;
        int status;
    };
    // "null", https for the same host, and the host followed by more name are all refused. The
    // case of the scheme does not matter.
    const std::vector<Case> cases = {
        {"http://evil.example", 403},
        {"null", 403},
        {"https://" + host, 403},
        {"http://" + host + ".evil.example", 403},
        {"http://" + host, 200},
        {"HTTP://" + host, 200},
    };
    for (const auto& c : cases) {
        fs::remove(root() / "o.txt");
        const auto r = upload(file, "/", "-H " + shellQuote("Origin: " + c.origin));
        EXPECT_EQ(r.last().status, c.status) << c.origin;
        EXPECT_EQ(fs::exists(root() / "o.txt"), c.status == 200) << c.origin;
    }
    // Port 80 may be written or left out.
    fs::remove(root() / "o.txt");
    // A Host without a port and an Origin with :80 count as the same origin.
    EXPECT_EQ(upload(file, "/", "-H 'Host: files.local' -H 'Origin: http://files.local:80'").last().status, 200);
    // Two accepted in the loop plus this one.
    EXPECT_EQ(counter.count, 3);
}

TEST_F(DocumentsServer, DigestCredentialsAreNeededForEverything) {
    auto access = std::make_shared<MyHTTPConnection::Access>();
    access->user = "lantrel";
    access->password = "k3y-of-the-day";
    // start replaces the harness, so files are written after it, into the new server's root.
    start(access);
    harness->write("private.txt", "mine");
    const fs::path file = source("u.txt", "uploaded with credentials");

    // A listing and a file both need credentials.
    for (const std::string& path : {std::string("/"), std::string("/private.txt")}) {
        const auto none = curl(url(path));
        EXPECT_EQ(none.last().status, 401) << path;
        EXPECT_TRUE(none.last().header("WWW-Authenticate").value_or("").starts_with("Digest realm=\"Lantrel\"")) << path;
        EXPECT_EQ(none.last().body.find("mine"), std::string::npos);
        // A wrong password, a wrong user, and the right pair sent as Basic are all refused.
        EXPECT_EQ(curl("--digest -u lantrel:wrong " + url(path)).last().status, 401) << path;
        EXPECT_EQ(curl("--digest -u someone:k3y-of-the-day " + url(path)).last().status, 401) << path;
        EXPECT_EQ(curl("--basic -u lantrel:k3y-of-the-day " + url(path)).last().status, 401) << path;
    }
    EXPECT_EQ(curl("--digest -u lantrel:k3y-of-the-day " + url("/private.txt")).last().body, "mine");

    // A refused upload writes nothing.
    EXPECT_EQ(upload(file, "/", "--digest -u lantrel:wrong").last().status, 401);
    EXPECT_FALSE(fs::exists(root() / "u.txt"));
    const auto ok = upload(file, "/", "--digest -u lantrel:k3y-of-the-day");
    EXPECT_EQ(ok.last().status, 200) << ok.output;
    EXPECT_EQ(readFile(root() / "u.txt"), "uploaded with credentials");
}

TEST_F(DocumentsServer, ABodyWithMorePartsStoresTheFirstPartOnly) {
    const std::string boundary = "AaB03x";
    const std::string contents = randomBytes(300000);
    // The 300000-byte file part is followed by two fields, and only the file's bytes may end up in
    // first.bin.
    const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"first.bin\"\r\n\r\n" +
                             contents + "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello" +
                             "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"button\"\r\n\r\nSubmit\r\n--" +
                             boundary + "--\r\n";
    const fs::path file = source("body", body);
    const auto r = curl("-H " + shellQuote("Content-Type: multipart/form-data; boundary=" + boundary) +
                        " --data-binary @" + shellQuote(file.string()) + " " + url("/"));
    ASSERT_EQ(r.last().status, 200) << r.output.substr(0, 500);
    EXPECT_TRUE(readFile(root() / "first.bin") == contents) << readFile(root() / "first.bin").size() << " bytes";
}

TEST_F(DocumentsServer, AClientThatExpectsLeaveToSendGetsItAtOnce) {
    const std::string contents = randomBytes(50000);
    // Without the interim answer curl would wait this long and send anyway.
    const auto r = upload(source("e.bin", contents), "/", "-H 'Expect: 100-continue' --expect100-timeout 60");
    // Two replies arrive: the interim 100, then the final 200.
    ASSERT_EQ(r.replies.size(), 2u) << r.output.substr(0, 500);
    EXPECT_EQ(r.replies[0].status, 100);
    EXPECT_EQ(r.last().status, 200);
    EXPECT_TRUE(readFile(root() / "e.bin") == contents);
}
