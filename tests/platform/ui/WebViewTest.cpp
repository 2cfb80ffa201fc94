// The web view: what it loads and how it reads pages, the order and timing
// of its delegate callbacks, the back/forward list, scripts, and http pages
// from a loopback server (redirects the delegate refuses, error pages,
// unreachable hosts).

#include <gtest/gtest.h>

#include <sstream>

#include "MockServer.h"
#include "TestSupport.h"
#include "UITestSupport.h"
#include <fmt/format.h>

#include "platform/RunLoop.h"
#include "platform/net/URLError.h"
#include "platform/ui/Console.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UIWebView.h"

using namespace platform;
using namespace uitest;
using testsupport::TempDir;

namespace {

// Records each delegate callback as one string in calls, in order of arrival: "should <type>
// <url>", "start", then "finish" or "fail <domain> <code>". finished is set by either end of a
// load, which settle waits for; allow, when set, answers whether a request may start.
class WebRecorder : public UIWebViewDelegate {
public:
    std::vector<std::string> calls;
    std::optional<Error> error;
    std::function<bool(const URLRequest&)> allow;
    bool finished = false;

    std::optional<bool> shouldStartLoadWithRequest(UIWebView&, const URLRequest& r, UIWebViewNavigationType type) override {
        // Indexed by the navigation type's integer value, so the names have to keep that
        // enumeration's order.
        static const char* names[] = {"link", "form", "backforward", "reload", "formresubmit", "other"};
        calls.push_back(std::string("should ") + names[static_cast<int>(type)] + " " + r.url().absoluteString());
        if (allow) return allow(r);
        // With no allow set the recorder gives no answer; in these tests such loads go ahead.
        return std::nullopt;
    }
    void webViewDidStartLoad(UIWebView&) override { calls.push_back("start"); }
    void webViewDidFinishLoad(UIWebView&) override {
        calls.push_back("finish");
        finished = true;
    }
    void didFailLoadWithError(UIWebView&, const Error& e) override {
        calls.push_back(fmt::format("fail {} {}", e.domain, e.code));
        error = e;
        finished = true;
    }
};

using Calls = std::vector<std::string>;

class WebViews : public UIFixture {
protected:
    TempDir dir;
    // Each test gets a fresh view and recorder, so calls starts empty.
    std::shared_ptr<UIWebView> web = std::make_shared<UIWebView>();
    std::shared_ptr<WebRecorder> recorder = std::make_shared<WebRecorder>();

    void SetUp() override {
        UIFixture::SetUp();
        web->setDelegate(recorder);
    }
    void TearDown() override {
        // The network loader and the default script evaluator are set on the class, not on one
        // view; resetting them keeps one test's settings out of the next.
        UIWebView::setNetworkLoader({});
        UIWebView::setDefaultScriptEvaluator({});
        UIFixture::TearDown();
    }
    // Runs the main run loop until the load ends.
    void settle() {
        // Cleared first, so a flag left by an earlier load does not end the wait at once; the wait
        // gives up after its limit of 10, and the zero-length run after it lets work already
        // queued on the loop run before the test looks.
        recorder->finished = false;
        RunLoop::main().runUntil([&] { return recorder->finished; }, 10);
        RunLoop::main().runFor(0);
    }
    URL file(const std::string& name, const std::string& contents) {
        // Writes the contents into the test's temporary folder and returns a file URL to it, so
        // tests name files without building paths.
        testsupport::writeFile(dir / name, contents);
        return URL::fileURL(dir / name);
    }
};

TEST_F(WebViews, ReadsAnHTMLFileAsAReaderSeesIt) {
    auto url = file("help.html", R"(<!DOCTYPE html><html><head><title>Quarlo  Help</title>
<style>p { color: red }</style><script>document.write("no")</script></head>
<body><h1>Getting started</h1><p>Tap a   file
to open it.</p><ul><li>Copy</li><li>Paste</li></ul>
<table><tr><th>Key</th><th>Action</th></tr><tr><td>Edit</td><td>Rename</td></tr></table>
<p>See <a href="more.html">more help</a> or <a href="http://example.org/"><img src="x.png" alt="the site"></a>.</p>
<p>Caf&eacute; &#x2603;</p></body></html>)");
    web->loadRequest(URLRequest(url));
    // loadRequest only schedules the load: no delegate call comes and isLoading stays false until
    // the run loop runs.
    EXPECT_TRUE(recorder->calls.empty()) << "nothing before the call returns";
    EXPECT_FALSE(web->isLoading());
    settle();
    // A direct load is put to the delegate with type "other", then started, then finished.
    EXPECT_EQ(recorder->calls, (Calls{"should other " + url.absoluteString(), "start", "finish"}));
    const WebPage& page = web->page();
    // The run of two blanks in the title becomes one.
    EXPECT_EQ(page.title(), "Quarlo Help");
    // Style and script text show nothing; blanks and the line break inside a paragraph fold into
    // one blank; the picture link shows as its bracketed alternative text; the entities become
    // UTF-8 bytes.
    EXPECT_EQ(page.lines(), (std::vector<std::string>{"Getting started", "", "Tap a file to open it.", "- Copy", "- Paste",
                                                      "Key | Action", "Edit | Rename", "See more help or [the site] .",
                                                      "Caf\xC3\xA9 \xE2\x98\x83"}));
    ASSERT_EQ(page.links().size(), 2u);
    EXPECT_EQ(page.links()[0].text, "more help");
    EXPECT_EQ(page.links()[1].text, "the site");
    EXPECT_EQ(web->request()->url(), url);
    // A first load leaves nothing to go back to.
    EXPECT_FALSE(web->canGoBack());
}

TEST_F(WebViews, FilesThatAreNotHTMLGetADescriptionOrTheirText) {
    struct Case {
        const char* name;
        std::string contents;
        std::vector<std::string> lines;
    };
    // Plain text keeps its markup as written, one line per line of the file; the others become one
    // descriptive line with the name, a type and the size, and for the PDF the number of page
    // keys, where "/Type /Page" and "/Type/Page" count but "/Type /Pages" does not.
    const Case cases[] = {
        {"notes.txt", "first line\nsecond <b>line</b>\n", {"first line", "second <b>line</b>"}},
        {"a.pdf", "%PDF-1.4\n1 0 obj <</Type /Pages /Kids [2 0 R 3 0 R]>>\n2 0 obj <</Type /Page>>\n3 0 obj <</Type/Page>>\n",
         {"PDF document: a.pdf (2 pages, 101 bytes)"}},
        {"photo.JPG", std::string("\xFF\xD8\xFF\xE0", 4), {"Image: photo.JPG (image/jpeg, 4 bytes)"}},
        {"sheet.xls", "x", {"Document: sheet.xls (application/vnd.ms-excel, 1 byte)"}},
    };
    for (const auto& c : cases) {
        web->loadRequest(URLRequest(file(c.name, c.contents)));
        // Each case reloads the same view, and settle waits for that load's end.
        settle();
        EXPECT_EQ(web->page().lines(), c.lines) << c.name;
    }
}

namespace {

// Bytes this process has read from files and pipes so far, as the kernel
// counts them.
std::uint64_t bytesReadByThisProcess() {
    // rchar counts every byte passed through read-type system calls, this read of /proc/self/io
    // included, so the figure is a little above what the view itself read.
    std::istringstream io(testsupport::readFile("/proc/self/io"));
    // The file holds "key: value" pairs; each key word is followed by its number.
    for (std::string key; io >> key;) {
        std::uint64_t value = 0;
        io >> value;
        if (key == "rchar:") return value;
    }
    // A non-fatal failure; returning 0 lets the test go on.
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

}  // namespace

// A file that is described, not shown, is not read into memory: showing it
// costs the same whatever its size.
TEST_F(WebViews, AFileThatIsOnlyDescribedIsNotRead) {
    // 4 << 20 is 4194304 bytes, the size each description must name.
    const std::size_t size = 4 << 20;
    const std::string contents(size, 'x');
    for (std::string name : {"data.bin", "photo.png", "sheet.xls"}) {
        URL url = file(name, contents);
        std::uint64_t before = bytesReadByThisProcess();
        web->loadRequest(URLRequest(url));
        settle();
        std::uint64_t read = bytesReadByThisProcess() - before;
        // Reading the file once would take all 4194304 bytes; a sixteenth, 262144 bytes, leaves
        // room for the other reads during the load.
        EXPECT_LT(read, size / 16) << name;
        ASSERT_EQ(web->page().lines().size(), 1u) << name;
        EXPECT_NE(web->page().lines()[0].find(name + " ("), std::string::npos) << web->page().lines()[0];
        EXPECT_NE(web->page().lines()[0].find("4194304 bytes)"), std::string::npos) << web->page().lines()[0];
    }
    // A PDF file too large to count its pages in a moment: its size alone
    // (the file is sparse: it takes no disk space).
    const std::uint64_t large = WebPage::kPdfPagesCountedUpTo + 1;
    // Only this short head is written, then resize_file grows it to one byte past the limit; the
    // expected line carries the size alone, though the head holds a page key.
    testsupport::writeFile(dir / "large.pdf", "%PDF-1.4\n<</Type /Page>>\n");
    std::filesystem::resize_file(dir / "large.pdf", large);
    std::uint64_t before = bytesReadByThisProcess();
    web->loadRequest(URLRequest(URL::fileURL(dir / "large.pdf")));
    settle();
    EXPECT_LT(bytesReadByThisProcess() - before, size / 16);
    EXPECT_EQ(web->page().lines(), std::vector<std::string>{fmt::format("PDF document: large.pdf ({} bytes)", large)});
}

// A PDF file larger than the pieces it is read in: every page key is counted
// once wherever it lies against the pieces' edges, and a key that a byte of
// the next piece makes "/Pages" is no page. The same bytes from the network
// (whole in memory) count the same.
TEST_F(WebViews, PagesOfAPDFFileAreCountedAcrossThePiecesItIsReadIn) {
    // Each of the 14 page keys is placed so that a piece edge falls after `before` of its bytes:
    // with before = 0 the key starts at an edge, with before = 13 the 13-byte "/Type /Page>>" ends
    // on one.
    const std::size_t piece = WebPage::kFilePieceSize;
    std::string pdf = "%PDF-1.4\n";
    int pages = 0;
    std::size_t edge = piece;
    // Each round moves the edge on by one piece, so every key meets its own edge; resize pads with
    // blanks up to the key's start.
    for (std::size_t before = 0; before <= 13; ++before, edge += piece) {
        pdf.resize(edge - before, ' ');
        // Odd rounds take the spelling with a blank, so both spellings are split by an edge.
        pdf += before % 2 ? "/Type /Page>>" : "/Type/Page>>";
        ++pages;
    }
    // "/Type/Page" ends exactly at an edge; the "s" after it is in the next piece.
    pdf.resize(edge - std::string("/Type/Page").size(), ' ');
    pdf += "/Type/Pages>>";
    pdf += "\n%%EOF\n";
    web->loadRequest(URLRequest(file("big.pdf", pdf)));
    settle();
    // pages is 14: the final "/Type/Pages" key is not among them.
    const std::string line = fmt::format("PDF document: big.pdf ({} pages, {} bytes)", pages, pdf.size());
    EXPECT_EQ(web->page().lines(), std::vector<std::string>{line});
    // The same bytes handed over in memory, with the file name as the last argument.
    EXPECT_EQ(WebPage::fromContent(toData(pdf), "application/pdf", "", "big.pdf").lines(), std::vector<std::string>{line});
}

TEST_F(WebViews, MissingFilesFoldersAndOtherSchemesFail) {
    struct Case {
        std::string url;
        std::int64_t code;
    };
    // A real folder, for the second case.
    std::filesystem::create_directory(dir / "folder");
    // A missing file and a folder give two different codes; both schemes give the unsupported URL
    // code.
    const Case cases[] = {
        {URL::fileURL(dir / "none.html").absoluteString(), -1100},
        {URL::fileURL(dir / "folder").absoluteString(), -1101},
        {"newtab:http%3A%2F%2Fexample.org", kURLErrorUnsupportedURL},
        {"db-abc://1/connect?state=x", kURLErrorUnsupportedURL},
    };
    for (const auto& c : cases) {
        // Cleared per case, so the count covers only this load.
        recorder->calls.clear();
        web->loadRequest(*URLRequest::withString(c.url));
        settle();
        ASSERT_TRUE(recorder->error) << c.url;
        EXPECT_EQ(recorder->error->domain, kURLErrorDomain) << c.url;
        EXPECT_EQ(recorder->error->code, c.code) << c.url;
        // A failing load is still asked about and started before it fails, so each case records
        // three calls.
        EXPECT_EQ(recorder->calls.size(), 3u) << "asked, started, failed: " << c.url;
        EXPECT_FALSE(web->isLoading());
    }
}

TEST_F(WebViews, ARefusedRequestIsNeverStarted) {
    // Refuses only the newtab scheme.
    recorder->allow = [](const URLRequest& r) { return r.url().scheme() != "newtab"; };
    web->loadRequest(*URLRequest::withString("newtab:http%3A%2F%2Fexample.org"));
    // A short run instead of settle: a refused request ends with no finish or fail, so settle
    // would wait out its whole limit.
    RunLoop::main().runFor(0.05);
    EXPECT_EQ(recorder->calls, (Calls{"should other newtab:http%3A%2F%2Fexample.org"}));
    EXPECT_FALSE(web->isLoading());
    EXPECT_FALSE(web->request());
}

TEST_F(WebViews, HTMLStringsLinksAndTheBackForwardList) {
    auto base = URL::fileURL(dir / "page.html");
    file("second.html", "<title>Second</title><p>two</p>");
    // Relative links resolve against the base URL, which need not exist as a file.
    web->loadHTMLString("<p>one <a href='second.html'>next</a> <a href='#top'>top</a></p>", base);
    settle();
    EXPECT_EQ(web->page().lines(), (std::vector<std::string>{"one next top"}));
    // tapLink takes an index into the page's links: 1 is "#top".
    ASSERT_TRUE(web->tapLink(1));
    RunLoop::main().runFor(0.05);
    // The three calls are the first load's; the fragment link is not even put to the delegate.
    EXPECT_EQ(recorder->calls.size(), 3u) << "a link into the same page loads nothing";
    ASSERT_TRUE(web->tapLink(0));
    settle();
    EXPECT_EQ(web->page().title(), "Second");
    // Calls 3 to 5 are the second page's should, start and finish; a tapped link is asked with
    // type "link" and the resolved URL.
    EXPECT_EQ(recorder->calls[3], "should link " + (URL::fileURL(dir / "second.html")).absoluteString());
    EXPECT_TRUE(web->canGoBack());
    web->goBack();
    settle();
    EXPECT_EQ(web->page().lines(), (std::vector<std::string>{"one next top"}));
    // Going back puts the first page's base URL to the delegate with type "backforward", as call
    // 6.
    EXPECT_EQ(recorder->calls[6], "should backforward " + base.absoluteString());
    EXPECT_TRUE(web->canGoForward());
    web->goForward();
    settle();
    EXPECT_EQ(web->page().title(), "Second");
    // Reload asks with type "reload", followed by start and finish, hence the third call from the
    // end.
    web->reload();
    settle();
    EXPECT_EQ(recorder->calls[recorder->calls.size() - 3], "should reload " + (URL::fileURL(dir / "second.html")).absoluteString());
    // Reloading keeps the list as it was: the view is at its last entry, with the first page
    // behind it.
    EXPECT_TRUE(web->canGoBack());
    EXPECT_FALSE(web->canGoForward());
}

TEST_F(WebViews, StoppingOrReplacingALoadCancelsIt) {
    auto a = file("a.html", "<p>a</p>");
    auto b = file("b.html", "<p>b</p>");
    web->loadRequest(URLRequest(a));
    RunLoop::main().runUntil([&] { return !recorder->calls.empty() && recorder->calls.back() == "start"; }, 5);
    // stopLoading ends isLoading at once; the failure, code -999 in the URL error domain, is
    // reported later from the run loop.
    web->stopLoading();
    EXPECT_FALSE(web->isLoading());
    settle();
    EXPECT_EQ(recorder->calls.back(), "fail NSURLErrorDomain -999");

    recorder->calls.clear();
    web->loadRequest(URLRequest(a));
    RunLoop::main().runUntil([&] { return !recorder->calls.empty() && recorder->calls.back() == "start"; }, 5);
    // A new load while one is running cancels the first: its failure comes before the second
    // request is asked about.
    web->loadRequest(URLRequest(b));
    // settle returns on the first fail, which also sets finished; the wait after it lets the
    // second load reach finish.
    settle();
    RunLoop::main().runUntil([&] { return recorder->calls.back() == "finish"; }, 5);
    EXPECT_EQ(recorder->calls, (Calls{"should other " + a.absoluteString(), "start", "fail NSURLErrorDomain -999",
                                      "should other " + b.absoluteString(), "start", "finish"}));
    EXPECT_EQ(web->page().lines(), (std::vector<std::string>{"b"}));
}

TEST_F(WebViews, ScriptsAreRecordedAndAnsweredByTheEvaluator) {
    // With no evaluator and no title yet, a script gives an empty string.
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.title"), "");
    // The default evaluator is shared by every view; this one answers only "1+1".
    UIWebView::setDefaultScriptEvaluator([](UIWebView&, const std::string& s) { return s == "1+1" ? "2" : ""; });
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("1+1"), "2");
    // A view's own evaluator is asked before the default.
    web->setScriptEvaluator([](UIWebView& w, const std::string&) { return w.page().title(); });
    // Without a base URL the page's request is about:blank.
    web->loadHTMLString("<title>T</title>", std::nullopt);
    settle();
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.title"), "T");
    // Every script is recorded in order, whatever answered it, the unanswered first call too.
    EXPECT_EQ(web->evaluatedScripts(), (std::vector<std::string>{"document.title", "1+1", "document.title"}));
    EXPECT_EQ(web->request()->url().absoluteString(), "about:blank");

    // Without any evaluator the page's title is still known; nothing else is.
    web->setScriptEvaluator({});
    UIWebView::setDefaultScriptEvaluator({});
    // With no evaluator "document.title" still gives the page title; any other script gives "".
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.title"), "T");
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("1+1"), "");
}

TEST_F(WebViews, LoadsHttpPagesAndLetsTheDelegateStopARedirect) {
    mocks::MockServer server;
    // The body is in ISO-8859-1, as the header says; the title is expected back in UTF-8.
    server.route("GET", "/page", {.headers = {{"Content-Type", "text/html; charset=iso-8859-1"}},
                                  .body = "<title>Caf\xE9</title><p>ok</p>"});
    server.route("GET", "/missing", {.status = 404, .headers = {{"Content-Type", "text/html"}}, .body = "<h1>Not Found</h1>"});
    // Redirects to a custom scheme, which the delegate refuses below.
    server.route("GET", "/authorize", {.status = 302, .headers = {{"Location", "boxsdk-abc://boxsdkoauth2redirect?code=42"}}});
    server.route("GET", "/hop", {.status = 301, .headers = {{"Location", "/page"}}});

    web->loadRequest(*URLRequest::withString(server.url("/hop")));
    settle();
    // A redirect is put to the delegate as another "other" request, with no second start, and the
    // load finishes once, at the redirect's target.
    EXPECT_EQ(recorder->calls, (Calls{"should other " + server.url("/hop"), "start", "should other " + server.url("/page"), "finish"}));
    EXPECT_EQ(web->page().title(), "Caf\xC3\xA9");
    // The request afterwards is the redirect's target, not the URL loaded.
    EXPECT_EQ(web->request()->url().absoluteString(), server.url("/page"));

    web->loadRequest(*URLRequest::withString(server.url("/missing")));
    settle();
    // A 404 response with an HTML body finishes like any page.
    EXPECT_EQ(recorder->calls.back(), "finish") << "an error page is a page";
    EXPECT_EQ(web->page().lines(), (std::vector<std::string>{"Not Found"}));

    recorder->calls.clear();
    recorder->allow = [](const URLRequest& r) { return r.url().scheme() != "boxsdk-abc"; };
    web->loadRequest(*URLRequest::withString(server.url("/authorize")));
    settle();
    EXPECT_EQ(recorder->calls, (Calls{"should other " + server.url("/authorize"), "start",
                                      "should other boxsdk-abc://boxsdkoauth2redirect?code=42", "fail WebKitErrorDomain 102"}));
    // Refusing the redirect fails the load with code 102 in another domain, with no start for the
    // refused URL, and the page shown stays.
    EXPECT_EQ(web->page().lines(), (std::vector<std::string>{"Not Found"})) << "the last page stays";
    // The refused URL never reaches the server as a request.
    for (auto& r : server.requests()) EXPECT_NE(r.path, "boxsdkoauth2redirect");
}

TEST_F(WebViews, AnUnreachableServerFails) {
    int port;
    {
        // gone lives only in this block, so its port has no listener by the time the view
        // connects.
        mocks::MockServer gone;
        port = gone.port();
    }
    web->loadRequest(*URLRequest::withString("http://127.0.0.1:" + std::to_string(port) + "/"));
    settle();
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->code, kURLErrorCannotConnectToHost);
}

TEST_F(WebViews, TheConsoleShowsThePageAndFollowsItsLinks) {
    file("next.html", "<title>Next</title><p>arrived</p>");
    auto screen = std::make_shared<UIViewController>();
    // The view goes into the view of a shown screen, which the console then renders.
    auto w = show(screen);
    screen->view()->addSubview(web);
    web->loadHTMLString("<title>Start</title><p>go <a href='next.html'>on</a></p>", URL::fileURL(dir / "start.html"));
    settle();
    Console console;
    // The console lists the URL, the title, each line after "  | " and each link with the window
    // point of its first character: "on" starts at column 3, so 3 × 8 + 4 = 28 across and 10 down,
    // the middle of row 0.
    EXPECT_EQ(console.render(), "web: " + URL::fileURL(dir / "start.html").absoluteString() + "\n"
                                "  title: Start\n  | go on\n  links: [on @ 28,10]\n");
    // execute finds the link by its text and returns once the new page has loaded.
    ASSERT_TRUE(console.execute("tap on").ok) << "the console lets the load finish";
    // The new page has no links, so no links line follows.
    EXPECT_EQ(console.render(), "web: " + URL::fileURL(dir / "next.html").absoluteString() + "\n"
                                "  title: Next\n  | arrived\n");
}

TEST_F(WebViews, TheConsoleTellsWhereInTheWindowLinksAndPicturesShow) {
    // Rows are 20 points high and characters 8 wide; a place is the middle
    // of its first character, in window coordinates.
    auto screen = std::make_shared<UIViewController>();
    auto w = show(screen);
    screen->view()->addSubview(web);
    web->loadHTMLString("<title>T</title><p>first</p><p>a <a href='x.html'>link</a> and <img src='p.png' alt='pic'></p>"
                        "<p><img src='bare.png'></p>",
                        URL::fileURL(dir / "t.html"));
    settle();
    struct Case {
        CGRect frame;
        CGPoint scrolled;
        std::string shown;
    } cases[] = {
        {CGRectMake(0, 0, 320, 460), {0, 0}, "  links: [link @ 20,30]\n  pictures: [pic @ 92,30]\n"},
        {CGRectMake(100, 50, 320, 460), {0, 0}, "  links: [link @ 120,80]\n  pictures: [pic @ 192,80]\n"},
        // Scrolled by a row: the second line shows in the first row.
        {CGRectMake(0, 0, 320, 460), {0, 20}, "  links: [link @ 20,10]\n  pictures: [pic @ 92,10]\n"},
        // Scrolled past it: out of sight, no place.
        {CGRectMake(0, 0, 320, 460), {0, 40}, "  links: [link]\n  pictures: [pic]\n"},
        // Narrower than the line: it goes on in the next row.
        {CGRectMake(0, 0, 64, 460), {0, 0}, "  links: [link @ 20,30]\n  pictures: [pic @ 28,50]\n"},
    };
    // At 64 points a row holds 8 characters: "[pic]" at character 11 falls in row 2 at column 3,
    // so 28, 50, while "link" stays in row 1.
    for (const auto& c : cases) {
        // A frame at (100, 50) adds 100 and 50 to every place.
        web->setFrame(c.frame);
        // Scrolling by 20 lifts row 1 to y 10; by 40 it is above the view and places are left out.
        web->scrollView()->setContentOffset(c.scrolled);
        std::string shown = Console().render();
        // Only the text from the links on is compared, since the lines before it hold the
        // temporary folder's path.
        auto at = shown.find("  links:");
        ASSERT_NE(at, std::string::npos) << shown;
        EXPECT_EQ(shown.substr(at), c.shown) << "frame " << c.frame.origin.x << "," << c.frame.size.width << " scrolled "
                                             << c.scrolled.y;
    }
}

}  // namespace
