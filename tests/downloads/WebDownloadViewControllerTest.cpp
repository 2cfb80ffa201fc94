// The in-app web browser: its set-up, the URL field, the scripts it runs
// after every load, back/forward, the error page, refused newtab loads, the
// mapping of a held window point into page coordinates, the context menu
// chosen from the page's element list (and where it is shown), and what
// each choice does -- down to a file from the local mock server kept in
// Documents/Downloads.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "DownloadTestSupport.h"
#include "MockServer.h"
#include "downloads/MyWindow.h"
#include "downloads/PageScriptEvaluator.h"
#include "downloads/WebDownloadViewController.h"
#include "downloads/WebViewAdditions.h"
#include "platform/Bundle.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/WebPageLayout.h"

using namespace platform;
using downloadtest::runUntil;

namespace {

// Reads JSTools.js from the main bundle as raw bytes, because the tests compare it with the exact
// script text the browser evaluates after a load. A missing resource fails the expectation and
// gives an empty string.
std::string pageScriptText() {
    auto path = Bundle::main().pathForResource("JSTools", "js");
    EXPECT_TRUE(path) << "JSTools.js is in the bundle";
    if (!path) return {};
    std::ifstream in(*path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Puts the browser inside a navigation controller inside a MyWindow that is made key and visible,
// so the view is loaded before each test starts. TearDown releases the window, the navigation
// controller and the browser before resetting the application. It then runs HomeTest::TearDown,
// which empties the shared download queue.
class BrowserTest : public downloadtest::HomeTest {
protected:
    std::shared_ptr<WebDownloadViewController> browser = std::make_shared<WebDownloadViewController>();
    std::shared_ptr<UINavigationController> nav;
    std::shared_ptr<MyWindow> window;

    void SetUp() override {
        UIApplication::resetForTesting();
        nav = UINavigationController::withRootViewController(browser);
        window = std::make_shared<MyWindow>();
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        ASSERT_TRUE(browser->isViewLoaded());
    }
    void TearDown() override {
        window.reset();
        nav.reset();
        browser.reset();
        UIApplication::resetForTesting();
        HomeTest::TearDown();
    }

    // Runs the action that starts a load and waits until that load has
    // finished: the last of the scripts run after a load has run once more
    // (a failed load finishes with the error page).
    void loaded(const std::function<void()>& action) {
        auto finishedLoads = [&] {
            const auto& scripts = browser->webView()->evaluatedScripts();
            return std::count(scripts.begin(), scripts.end(), "MyAppModifyWindowOpen()");
        };
        // The count is taken before the action runs, so loads that finished earlier never end the
        // wait. The wait ends only when there is a new finished load and the web view is no longer
        // loading.
        auto before = finishedLoads();
        action();
        runUntil([&] { return finishedLoads() > before && !browser->webView()->isLoading(); });
    }

    // The sheet on screen, if any.
    static std::shared_ptr<UIActionSheet> shownSheet() {
        // Only a visible action sheet counts. A sheet that is still listed among the shown alerts
        // but is no longer visible reads as none.
        for (const auto& shown : UIApplication::sharedApplication().shownAlerts())
            if (auto sheet = std::dynamic_pointer_cast<UIActionSheet>(shown); sheet && sheet->isVisible()) return sheet;
        return nullptr;
    }
    static std::vector<std::string> buttonsOf(const UIActionSheet& sheet) {
        std::vector<std::string> titles;
        for (std::int64_t i = 0; i < sheet.numberOfButtons(); ++i) titles.push_back(sheet.buttonTitleAtIndex(i));
        return titles;
    }
    // Taps the first button whose title matches, and returns false when no button does. Callers
    // check the result.
    static bool tap(UIActionSheet& sheet, std::string_view title) {
        for (std::int64_t i = 0; i < sheet.numberOfButtons(); ++i)
            if (sheet.buttonTitleAtIndex(i) == title) return sheet.tapButtonAtIndex(i);
        return false;
    }

    // The window's hold at a point of the web view.
    void holdAtWebViewPoint(CGPoint point) {
        // Converts the web-view point into window coordinates and posts the same notification
        // MyWindow posts after a hold, with the window as sender. This lets a test stage a hold
        // without any touches or waiting.
        CGPoint inWindow = browser->webView()->convertPointToView(point, nullptr);
        NotificationCenter::defaultCenter().post("TapAndHoldNotification", window.get(),
                                                 Value::dictionary({{"x", Value(inWindow.x)}, {"y", Value(inWindow.y)}}));
    }

    // Fetches every Download row of the given context, unfiltered and unsorted. Tests use it to
    // count the records a menu choice made.
    std::vector<std::shared_ptr<Download>> records(NSManagedObjectContext& in) {
        auto all = in.executeFetchRequest(NSFetchRequest::fetchRequestWithEntityName("Download"));
        std::vector<std::shared_ptr<Download>> out;
        for (const auto& o : *all) out.push_back(Download::cast(o));
        return out;
    }
};

TEST_F(BrowserTest, SetUpMakesTheScreenTheDelegateOfItsViews) {
    EXPECT_EQ(browser->title(), "Web Download");
    EXPECT_EQ(browser->webView()->delegate().get(), static_cast<UIWebViewDelegate*>(browser.get()));
    EXPECT_EQ(browser->urlTextField()->delegate().get(), static_cast<UITextFieldDelegate*>(browser.get()));
    EXPECT_FALSE(browser->backButton()->isEnabled());
    EXPECT_FALSE(browser->forwardButton()->isEnabled());
    EXPECT_TRUE(browser->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation::LandscapeRight));
}

TEST_F(BrowserTest, TypedTextGoesThroughTheURLCompletionAndLoads) {
    mocks::MockServer server;
    server.route("GET", "/start.html", {.headers = {{"Content-Type", "text/html"}}, .body = "<title>Start</title><p>hi</p>"});
    std::vector<std::string> asked;
    // The URL completion is replaced so that any typed text maps to the mock server's page. asked
    // records that the field's exact text was passed to it once. The checks inside the action run
    // right after Return is pressed, before the load finishes.
    browser->setURLForText([&](std::string_view text) -> std::optional<URL> {
        asked.emplace_back(text);
        return URL::parse(server.url("/start.html"));
    });
    auto field = browser->urlTextField();
    field->becomeFirstResponder();
    field->setText("127.0.0.1/start");
    loaded([&] {
        field->pressReturn();
        EXPECT_EQ(asked, std::vector<std::string>{"127.0.0.1/start"});
        EXPECT_FALSE(field->isFirstResponder()) << "the keyboard goes away";
    });
    EXPECT_EQ(browser->webView()->page().title(), "Start");
    EXPECT_EQ(field->text(), server.url("/start.html")) << "the field shows the address of each request";
    EXPECT_FALSE(UIApplication::sharedApplication().isNetworkActivityIndicatorVisible());

    // Text the completion does not take loads nothing.
    browser->setURLForText([](std::string_view) { return std::nullopt; });
    field->setText("ftp://elsewhere");
    field->pressReturn();
    // One pass of the run loop gives a load the chance to start. The page stays "Start" because a
    // nullopt completion loads nothing.
    RunLoop::current().runFor(0);
    EXPECT_FALSE(browser->webView()->isLoading());
    EXPECT_EQ(browser->webView()->page().title(), "Start");
}

TEST_F(BrowserTest, AfterEachLoadTheScriptsRunInOrderAndTheButtonsFollowTheHistory) {
    testsupport::TempDir pages;
    testsupport::writeFile(pages.path() / "one.html", "<title>One</title><a href='two.html'>two</a>");
    testsupport::writeFile(pages.path() / "two.html", "<title>Two</title>");
    // These are the four scripts each finished load runs, in this order. The last one is what
    // loaded() waits for.
    const std::vector<std::string> afterLoad = {"document.body.style.webkitTouchCallout='none';", pageScriptText(),
                                                "MyAppModifyLinkTargets()", "MyAppModifyWindowOpen()"};
    auto web = browser->webView();

    loaded([&] { browser->openURL(URL::fileURL(pages.path() / "one.html")); });
    EXPECT_EQ(web->evaluatedScripts(), afterLoad);
    EXPECT_FALSE(browser->backButton()->isEnabled());

    loaded([&] { ASSERT_TRUE(web->tapLink(0)); });
    EXPECT_EQ(web->page().title(), "Two");
    // After the second load the list holds two full rounds of four scripts each. begin() + 4 is
    // where the second round starts.
    EXPECT_EQ(web->evaluatedScripts().size(), 2 * afterLoad.size());
    EXPECT_TRUE(std::equal(afterLoad.begin(), afterLoad.end(), web->evaluatedScripts().begin() + 4));
    EXPECT_TRUE(browser->backButton()->isEnabled());
    EXPECT_FALSE(browser->forwardButton()->isEnabled());

    // Going back to One leaves nothing before it in the history, so back turns off and forward
    // turns on.
    loaded([&] { browser->backAction(); });
    EXPECT_EQ(web->page().title(), "One");
    EXPECT_FALSE(browser->backButton()->isEnabled());
    EXPECT_TRUE(browser->forwardButton()->isEnabled());

    loaded([&] { browser->forwardAction(); });
    EXPECT_EQ(web->page().title(), "Two");
}

TEST_F(BrowserTest, AFailedLoadShowsTheEscapedErrorText) {
    // Every <, >, & and " in the message becomes an entity, so the text of an error cannot add
    // markup to the error page.
    EXPECT_EQ(WebDownloadViewController::errorPage("<b>bad</b> & \"worse\""),
              "<html><center><font size=+5 color='red'>An error occurred:<br>&lt;b&gt;bad&lt;/b&gt; &amp; "
              "&quot;worse&quot;</font></center></html>");

    testsupport::TempDir pages;
    // The missing file's name carries markup, yet the failed load must still show only the error
    // text, with no links.
    loaded([&] { browser->openURL(URL::fileURL(pages.path() / "missing<script>.html")); });
    const auto& text = browser->webView()->page().text();
    EXPECT_NE(text.find("An error occurred:"), std::string::npos) << text;
    EXPECT_TRUE(browser->webView()->page().links().empty());
    EXPECT_FALSE(UIApplication::sharedApplication().isNetworkActivityIndicatorVisible());
}

TEST_F(BrowserTest, NewtabNavigationsAreRefusedAndTheCurrentPageStays) {
    testsupport::TempDir pages;
    // The link's target is a newtab: address that carries a percent-escaped http URL.
    testsupport::writeFile(pages.path() / "one.html",
                           "<title>One</title><a href='newtab:http%3A%2F%2F127.0.0.1%3A9%2Fother.html'>away</a>");
    loaded([&] { browser->openURL(URL::fileURL(pages.path() / "one.html")); });
    auto shownBefore = browser->webView()->request()->url().absoluteString();
    auto fieldBefore = browser->urlTextField()->text();

    // Asked directly, the delegate refuses a link click to a newtab: address.
    EXPECT_EQ(browser->shouldStartLoadWithRequest(*browser->webView(), URLRequest(*URL::parse("newtab:relative.html")),
                                                  UIWebViewNavigationType::LinkClicked),
              false);
    ASSERT_TRUE(browser->webView()->tapLink(0));
    // Twenty run-loop passes give a refused navigation the chance to show itself. The page, the
    // request and the field must all still be those of One.
    for (int i = 0; i < 20; ++i) RunLoop::current().runFor(0);
    EXPECT_FALSE(browser->webView()->isLoading());
    EXPECT_EQ(browser->webView()->page().title(), "One");
    EXPECT_EQ(browser->webView()->request()->url().absoluteString(), shownBefore);
    EXPECT_EQ(browser->urlTextField()->text(), fieldBefore) << "a refused address never reaches the field";
}

// Answers the browser's questions as a page would, and notes every script.
struct FakePage {
    // With the 320-point web view, innerWidth divided by 320 is the zoom factor used to map view
    // points to page points. The default of "320" gives a factor of 1.
    std::string innerWidth = "320";
    std::string pageXOffset = "0";
    std::string pageYOffset = "0";
    // The comma-framed element list returned for MyAppGetHTMLElementsAtPoint. A lone "," means
    // there is no element at that point.
    std::string tags = ",";
    std::string href;
    std::vector<std::string> scripts;

    // Notes every script and answers by exact text or by prefix, with "" for anything else,
    // including the after-load scripts. innerHeight is always "460".
    UIWebView::ScriptEvaluator evaluator() {
        return [this](UIWebView&, const std::string& script) -> std::string {
            scripts.push_back(script);
            if (script == "window.innerWidth") return innerWidth;
            if (script == "window.innerHeight") return "460";
            if (script == "window.pageXOffset") return pageXOffset;
            if (script == "window.pageYOffset") return pageYOffset;
            if (script.starts_with("MyAppGetHTMLElementsAtPoint(")) return tags;
            if (script.starts_with("MyAppGetHrefOfLinkAtPoint(")) return href;
            return "";
        };
    }
};

TEST_F(BrowserTest, AHeldPointOfAZoomedPageMapsIntoPageCoordinates) {
    FakePage page;
    page.innerWidth = "980";
    page.tags = ",A,BODY,HTML,";
    page.href = "http://127.0.0.1:9/file.bin";
    auto web = browser->webView();
    // The web view sits 41 points down, but the held point is given in web-view coordinates. The
    // page point therefore depends only on the zoom and the scroll offsets.
    web->setFrame(CGRectMake(0, 41, 320, 375));
    web->setScriptEvaluator(page.evaluator());

    holdAtWebViewPoint({100, 50});
    // Factor 980 / 320 = 3.0625: (306.25, 153.125), cut towards zero. The
    // page script is evaluated again first.
    ASSERT_GE(page.scripts.size(), 3u);
    std::vector<std::string> last(page.scripts.end() - 3, page.scripts.end());
    EXPECT_EQ(last, (std::vector<std::string>{pageScriptText(), "MyAppGetHTMLElementsAtPoint(306,153);",
                                              "MyAppGetHrefOfLinkAtPoint(306,153);"}));
    EXPECT_EQ(browser->contextURL(), "http://127.0.0.1:9/file.bin");
    ASSERT_TRUE(shownSheet());

    // Scrolled: the offset is added in page pixels.
    shownSheet()->tapButtonAtIndex(shownSheet()->cancelButtonIndex());
    page.pageXOffset = "10";
    page.pageYOffset = "2000";
    page.scripts.clear();
    holdAtWebViewPoint({100, 50});
    // The offset is added to the scaled point: 306 + 10 = 316 and 153 + 2000 = 2153.
    EXPECT_NE(std::find(page.scripts.begin(), page.scripts.end(), "MyAppGetHTMLElementsAtPoint(316,2153);"), page.scripts.end());
}

TEST_F(BrowserTest, TheMenuFollowsTheElementListLinksFirst) {
    struct Case {
        const char* tags;
        std::vector<std::string> buttons;  // none: no menu
    };
    // A list with A anywhere gives the link menu, even when IMG comes first. IMG without A gives
    // the picture menu. Letter case does not matter. Only whole names count, so AREA, ABBR and
    // IMGX give no menu, and so does an empty list.
    const Case cases[] = {
        {",A,BODY,HTML,", {"Open Link", "Download Link", "Cancel"}},
        {",IMG,A,P,BODY,HTML,", {"Open Link", "Download Link", "Cancel"}},
        {",img,a,body,html,", {"Open Link", "Download Link", "Cancel"}},
        {",IMG,BODY,HTML,", {"Save Picture", "Cancel"}},
        {",Img,DIV,BODY,HTML,", {"Save Picture", "Cancel"}},
        {",B,P,BODY,HTML,", {}},
        {",AREA,MAP,BODY,", {}},
        {",ABBR,BODY,", {}},
        {",IMGX,BODY,", {}},
        {",", {}},
        {"", {}},
    };
    FakePage page;
    page.href = "http://127.0.0.1:9/x.png";
    browser->webView()->setScriptEvaluator(page.evaluator());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tags);
        page.tags = c.tags;
        browser->openContextualMenuAt({12.9, 40.2});
        auto sheet = shownSheet();
        if (c.buttons.empty()) {
            EXPECT_FALSE(sheet);
            continue;
        }
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->title(), "Context Menu");
        EXPECT_EQ(buttonsOf(*sheet), c.buttons);
        EXPECT_EQ(sheet->buttonTitleAtIndex(sheet->cancelButtonIndex()), "Cancel");
        EXPECT_EQ(sheet->destructiveButtonIndex(), -1);
        // On the default idiom the sheet is shown in the web view itself, not from a rect.
        EXPECT_EQ(sheet->presentation().kind, UIActionSheet::PresentationKind::InView);
        EXPECT_EQ(sheet->presentation().view.lock(), browser->webView());
        EXPECT_TRUE(tap(*sheet, "Cancel"));
        EXPECT_FALSE(shownSheet());
    }
}

TEST_F(BrowserTest, OnAPadTheMenuStandsAtTheHeldPlace) {
    UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiom::Pad);
    FakePage page;
    page.tags = ",IMG,BODY,";
    page.href = "http://127.0.0.1:9/x.png";
    auto web = browser->webView();
    web->setFrame(CGRectMake(0, 41, 320, 375));
    web->setScriptEvaluator(page.evaluator());
    holdAtWebViewPoint({100, 50});
    auto sheet = shownSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->presentation().kind, UIActionSheet::PresentationKind::FromRect);
    EXPECT_EQ(sheet->presentation().view.lock(), web);
    EXPECT_TRUE(sheet->presentation().animated);
    // The rect starts at the held point in web-view coordinates, (100, 50), and has a fixed size
    // of 60 by 20.
    CGRect rect = sheet->presentation().rect;
    EXPECT_EQ(rect.origin.x, 100);
    EXPECT_EQ(rect.origin.y, 50);
    EXPECT_EQ(rect.size.width, 60);
    EXPECT_EQ(rect.size.height, 20);
}

TEST_F(BrowserTest, ABrowserOutOfSightLeavesTheHoldAlone) {
    // A second browser whose view is loaded but is never put in a window. A hold on the window
    // must ask only the visible browser's page, and that browser must become the sheet's delegate.
    auto hidden = std::make_shared<WebDownloadViewController>();
    hidden->view();
    FakePage hiddenPage;
    hiddenPage.tags = ",A,";
    hidden->webView()->setScriptEvaluator(hiddenPage.evaluator());
    FakePage page;
    page.tags = ",A,";
    browser->webView()->setScriptEvaluator(page.evaluator());
    holdAtWebViewPoint({10, 10});
    EXPECT_TRUE(hiddenPage.scripts.empty());
    EXPECT_FALSE(page.scripts.empty());
    auto sheet = shownSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->delegate().get(), static_cast<UIActionSheetDelegate*>(browser.get()));
}

// A page served by the local mock, held on, and each choice of the menu.
class BrowserDownloadTest : public BrowserTest {
protected:
    mocks::MockServer server;
    std::shared_ptr<DownloadManagerViewController> downloads = std::make_shared<DownloadManagerViewController>();
    // The folder where a finished download is kept, under the name taken from its URL.
    std::filesystem::path kept = ApplicationHome::documents() / "Downloads";

    void SetUp() override {
        BrowserTest::SetUp();
        // The page has a PDF link, a picture and an ftp link, in that order. Link indexes count
        // only links, so link 0 is the PDF and link 1 is the ftp link.
        server.route("GET", "/page.html",
                     {.headers = {{"Content-Type", "text/html"}},
                      .body = "<title>Files</title><p>intro text</p>"
                              "<p><a href='files/report.pdf'>the report</a></p>"
                              "<p><img src='pics/photo.png' alt='a photo'></p>"
                              "<p><a href='ftp://127.0.0.1/x.bin'>by ftp</a></p>"});
        server.route("GET", "/files/report.pdf", {.headers = {{"Content-Type", "application/pdf"}}, .body = "%PDF-1.4 report"});
        server.route("GET", "/pics/photo.png", {.headers = {{"Content-Type", "image/png"}}, .body = "PNGDATA"});
        // The download screen gets the browser's navigation controller so that a download choice
        // can push it.
        downloads->setNavigationController(nav);
        browser->setDownloadManagerViewController(downloads);
        loaded([&] { browser->openURL(*URL::parse(server.url("/page.html"))); });
        ASSERT_EQ(browser->webView()->page().title(), "Files");
    }

    // Holds on the link (or picture) and answers the menu.
    void holdOnAndChoose(std::optional<CGPoint> pagePoint, std::string_view choice) {
        // An ASSERT in a void helper returns from the helper only. The failure is recorded and the
        // calling test goes on.
        ASSERT_TRUE(pagePoint);
        holdAtWebViewPoint(*pagePoint);
        auto sheet = shownSheet();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(tap(*sheet, choice)) << choice;
    }
    std::optional<CGPoint> linkPoint(std::size_t index) {
        // The point comes from laying out the page at the web view's width, so it is the page
        // point the page script reports for that link.
        return WebPageLayout(browser->webView()->page(), browser->webView()->frame().size.width).pointOfLink(index);
    }
};

TEST_F(BrowserDownloadTest, TheScriptAnswersFromThePageItShows) {
    auto web = browser->webView();
    auto link = linkPoint(0);
    ASSERT_TRUE(link);
    // Page points are cut to whole numbers before the script is asked.
    auto x = static_cast<long long>(link->x), y = static_cast<long long>(link->y);
    EXPECT_EQ(PageScriptEvaluator::elementsAtPoint(*web, x, y), ",A,BODY,HTML,");
    EXPECT_EQ(PageScriptEvaluator::hrefOfLinkAtPoint(*web, x, y), server.url("/files/report.pdf"));
    auto picture = WebPageLayout(web->page(), web->frame().size.width).pointOfPicture(0);
    ASSERT_TRUE(picture);
    x = static_cast<long long>(picture->x), y = static_cast<long long>(picture->y);
    EXPECT_EQ(PageScriptEvaluator::elementsAtPoint(*web, x, y), ",IMG,BODY,HTML,");
    EXPECT_EQ(PageScriptEvaluator::hrefOfLinkAtPoint(*web, x, y), server.url("/pics/photo.png"));
    // The first line is plain text; left of the page lies nothing.
    EXPECT_EQ(PageScriptEvaluator::elementsAtPoint(*web, 4, 10), ",BODY,HTML,");
    EXPECT_EQ(PageScriptEvaluator::hrefOfLinkAtPoint(*web, 4, 10), "");
    // A negative x lies outside the page, and the answer is the bare ",".
    EXPECT_EQ(PageScriptEvaluator::elementsAtPoint(*web, -1, 5), ",");
    EXPECT_EQ(WebViewAdditions::title(*web), "Files");
    EXPECT_EQ(WebViewAdditions::url(*web)->absoluteString(), server.url("/page.html"));
    EXPECT_EQ(WebViewAdditions::windowSize(*web).width, static_cast<long long>(web->frame().size.width));

    // Scrolled down by 20 points (one line): the same page point is the
    // same link, the view's first row is the page's second.
    web->scrollView()->setContentOffset({0, 20});
    EXPECT_EQ(WebViewAdditions::scrollOffset(*web).y, 20);
    EXPECT_EQ(PageScriptEvaluator::hrefOfLinkAtPoint(*web, static_cast<long long>(link->x), static_cast<long long>(link->y)),
              server.url("/files/report.pdf"));
}

TEST_F(BrowserDownloadTest, DownloadLinkKeepsTheFileAndOpenLinkLoadsIt) {
    holdOnAndChoose(linkPoint(0), "Download Link");
    EXPECT_EQ(browser->contextURL(), server.url("/files/report.pdf"));
    EXPECT_EQ(nav->topViewController(), downloads) << "the download screen shows itself";
    auto context = downloads->managedObjectContext();
    auto all = records(*context);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->url(), server.url("/files/report.pdf"));
    // The record is complete only when the worker finishes on the run loop, so the kept file is
    // read after done.
    runUntil([&] { return all[0]->done(); });
    EXPECT_EQ(testsupport::readFile(kept / "report.pdf"), "%PDF-1.4 report");

    // Popping the download screen returns to the browser. Open Link then loads the PDF in the web
    // view and adds no record.
    nav->popViewControllerAnimated(false);
    loaded([&] { holdOnAndChoose(linkPoint(0), "Open Link"); });
    EXPECT_EQ(browser->webView()->request()->url().absoluteString(), server.url("/files/report.pdf"));
    EXPECT_EQ(records(*context).size(), 1u) << "opening downloads nothing";
}

TEST_F(BrowserDownloadTest, SavePictureKeepsThePicture) {
    auto point = WebPageLayout(browser->webView()->page(), browser->webView()->frame().size.width).pointOfPicture(0);
    holdOnAndChoose(point, "Save Picture");
    auto all = records(*downloads->managedObjectContext());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->url(), server.url("/pics/photo.png"));
    runUntil([&] { return all[0]->done(); });
    EXPECT_EQ(testsupport::readFile(kept / "photo.png"), "PNGDATA");
}

TEST_F(BrowserDownloadTest, OnlyWebLinksReachTheQueueAndCancelDoesNothing) {
    // The ftp link still sets contextURL, but it makes no record and the download screen is not
    // pushed.
    holdOnAndChoose(linkPoint(1), "Download Link");
    EXPECT_EQ(browser->contextURL(), "ftp://127.0.0.1/x.bin");
    EXPECT_TRUE(records(*downloads->managedObjectContext()).empty());
    EXPECT_EQ(nav->topViewController(), browser);

    holdOnAndChoose(linkPoint(0), "Cancel");
    EXPECT_TRUE(records(*downloads->managedObjectContext()).empty());
    EXPECT_EQ(browser->webView()->page().title(), "Files");
}

}  // namespace
