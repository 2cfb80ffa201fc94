// The web browser and the download screen as the Documents browser reaches
// them: made once by the first level and handed down, the toolbar's "Web
// Download" and "Downloads" on both devices, the iPad's second detail pane,
// and a held link downloaded from the local mock through the main window,
// down to the file in Documents/Downloads and the rows of the two lists.

#include "ShellTestSupport.h"

#include <algorithm>

#include "Classes/SecondDetailViewController.h"
#include "MockServer.h"
#include "downloads/DownloadHistoryViewController.h"
#include "downloads/DownloadManagerViewController.h"
#include "downloads/DownloadQueueViewController.h"
#include "downloads/MyWindow.h"
#include "downloads/WebDownloadViewController.h"
#include "downloads/ZTDownloadManager.h"
#include "platform/RunLoop.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIEvent.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UITableViewCell.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIToolbar.h"
#include "platform/ui/UITouch.h"
#include "platform/ui/UIWebView.h"
#include "platform/ui/WebPageLayout.h"

using namespace platform;
using namespace shelltest;

namespace {

// Fixture for the tests below. Each test launches the application over a Documents folder that
// holds the folder Sub and the file top.txt. A local mock serves a page titled "Files" whose
// single link points at a PDF.
class WebFromBrowserTest : public ShellFixture {
protected:
    mocks::MockServer server;

    // The base set-up runs first and the entries are made after it, so the first level lists them;
    // the first test taps row 0 as Sub, and the iPad test looks top.txt up by name instead of by
    // row.
    void SetUp() override {
        ShellFixture::SetUp();
        makeFolder("Sub");
        write("top.txt", "top");
        // The link is relative, so from /page.html it resolves to /files/report.pdf, which is the
        // next route; the title "Files" is what typeAddress waits for.
        server.route("GET", "/page.html",
                     {.headers = {{"Content-Type", "text/html"}},
                      .body = "<title>Files</title><p>Reports of the year</p>"
                              "<p><a href='files/report.pdf'>the report</a></p>"});
        // The body is 15 bytes, which the history row shows as 0.00MB (15 / 1048576 rounds to
        // 0.00).
        server.route("GET", "/files/report.pdf", {.headers = {{"Content-Type", "application/pdf"}}, .body = "%PDF-1.4 report"});
    }
    // The download manager is the shared default one, so a download still queued or running would
    // carry into the next test.
    void TearDown() override {
        // Nothing may stay queued for the next test.
        auto manager = ZTDownloadManager::defaultManager();
        // EXPECT rather than ASSERT, so the base tear-down below still runs when downloads are
        // left behind.
        EXPECT_TRUE(manager->queue().empty() && manager->liveWorkers().empty()) << "a test left downloads behind";
        ShellFixture::TearDown();
    }

    // Spins the current run loop for up to 60 seconds; the ASSERT inside this helper returns only
    // from the helper, so the calling test goes on after a timeout and fails at its next check.
    static void runUntil(const std::function<bool()>& condition) {
        ASSERT_TRUE(RunLoop::current().runUntil(condition, 60)) << "gave up waiting";
    }
    // Returns the first toolbar item with this exact title, or nullptr when none matches.
    static std::shared_ptr<UIBarButtonItem> toolbarButton(FileBrowserViewController& level, std::string_view title) {
        for (auto& item : level.toolbar()->items())
            if (item->title() == title) return item;
        return nullptr;
    }
    // Fails the test both when no button has the title and when the tap has no effect; the title
    // goes into either message.
    static void tapToolbar(FileBrowserViewController& level, std::string_view title) {
        auto button = toolbarButton(level, title);
        ASSERT_TRUE(button) << title;
        ASSERT_TRUE(button->tap()) << title;
    }
    // iPhone: the toolbar's "Web Download", and the browser it pushed.
    static std::shared_ptr<WebDownloadViewController> pushedBrowser(FileBrowserViewController& level) {
        // Returns nullptr when the button is missing or its tap fails, and also when the top of
        // the level's navigation controller is not a browser; on an iPad the browser is not
        // pushed, so this helper is for the iPhone only.
        auto button = toolbarButton(level, "Web Download");
        if (!button || !button->tap()) return nullptr;
        return std::dynamic_pointer_cast<WebDownloadViewController>(level.navigationController()->topViewController());
    }
    // Hidden sheets and other kinds of shown alerts are skipped; the first visible action sheet
    // wins.
    static std::shared_ptr<UIActionSheet> shownSheet() {
        for (const auto& shown : UIApplication::sharedApplication().shownAlerts())
            if (auto sheet = std::dynamic_pointer_cast<UIActionSheet>(shown); sheet && sheet->isVisible()) return sheet;
        return nullptr;
    }
    // Taps the first button whose title matches; FAIL ends only this helper, so the caller's next
    // checks still run.
    static void choose(UIActionSheet& sheet, std::string_view title) {
        for (std::int64_t i = 0; i < sheet.numberOfButtons(); ++i)
            if (sheet.buttonTitleAtIndex(i) == title) {
                ASSERT_TRUE(sheet.tapButtonAtIndex(i));
                return;
            }
        FAIL() << "no button " << title;
    }

    // Types the address into the browser's field and waits for the page.
    void typeAddress(WebDownloadViewController& browser, const std::string& text) {
        // The field has to become first responder before it takes typed text; return then starts
        // the load.
        auto field = browser.urlTextField();
        ASSERT_TRUE(field->becomeFirstResponder());
        field->typeText(text);
        field->pressReturn();
        // Both conditions are needed: the title alone can show before the load ends, and
        // holdOnLink lays out the finished page.
        runUntil([&] {
            return browser.webView()->page().title() == "Files" && !browser.webView()->isLoading();
        });
    }
    // Holds a finger still on the page's first link, through the main
    // window, until the menu shows.
    void holdOnLink(WebDownloadViewController& browser) {
        auto web = browser.webView();
        // Lays out the loaded page at the web view's current width; index 0 is the page's only
        // link, and the point is in the web view's coordinates.
        auto link = WebPageLayout(web->page(), web->frame().size.width).pointOfLink(0);
        ASSERT_TRUE(link);
        auto window = UIApplication::sharedApplication().keyWindow();
        // The held touch is sent through the application to this window; any other key window
        // would not turn it into the menu.
        ASSERT_TRUE(std::dynamic_pointer_cast<MyWindow>(window)) << "the main window watches held fingers";
        // A null target converts the point into window coordinates, which is where the touch is
        // placed.
        CGPoint at = web->convertPointToView(*link, nullptr);
        // The finger stays down without moving while runUntil spins, so the hold lasts until the
        // sheet shows; only then is the same touch ended.
        auto touch = std::make_shared<UITouch>(UITouchPhase::Began, at, window);
        UIApplication::sharedApplication().sendEvent(UIEvent({touch}));
        runUntil([] { return shownSheet() != nullptr; });
        touch->setPhase(UITouchPhase::Ended);
        UIApplication::sharedApplication().sendEvent(UIEvent({touch}));
    }
    // The download screen shows the finished download in its history once
    // its timer ticked.
    void expectKeptAndListed(DownloadManagerViewController& screen) {
        // The file keeps the link's last path component as its name, under the Downloads folder of
        // Documents.
        fs::path kept = documents() / "Downloads/report.pdf";
        runUntil([&] { return fs::exists(kept); });
        EXPECT_EQ(testsupport::readFile(kept), "%PDF-1.4 report");
        auto history = std::dynamic_pointer_cast<DownloadHistoryViewController>(screen.dlHistoryViewController());
        auto queue = std::dynamic_pointer_cast<DownloadQueueViewController>(screen.dlQueueViewController());
        ASSERT_TRUE(history && queue);
        // The history fills on the screen's timer, so the test waits for its single section before
        // asking for a row.
        runUntil([&] { return history->tableView()->numberOfSections() == 1; });
        // The history is the tab behind: its row as the list makes it.
        auto cell = history->cellForRowAtIndexPath(*history->tableView(), {0, 0});
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->textLabel()->text(), "report.pdf[0.00MB]");
        EXPECT_TRUE(cell->detailTextLabel()->text().ends_with(" from 127.0.0.1")) << cell->detailTextLabel()->text();
        EXPECT_EQ(queue->tableView()->numberOfSections(), 0) << "nothing left in the queue";
    }
};

TEST_F(WebFromBrowserTest, TheFirstLevelMakesBothScreensAndHandsThemDown) {
    // Runs the same checks once per device; the reset gives each launch a fresh application, and
    // the orientation is set before launch.
    for (auto idiom : {UIUserInterfaceIdiom::Phone, UIUserInterfaceIdiom::Pad}) {
        UIApplication::resetForTesting();
        setDevice(idiom);
        UIApplication::sharedApplication().setStatusBarOrientation(UIInterfaceOrientation::LandscapeLeft);
        auto delegate = launch();
        auto root = delegate->rootViewController();
        auto downloads = root->downloadManagerViewController();
        auto browser = root->webDownloadViewController();
        auto pane = std::dynamic_pointer_cast<SecondDetailViewController>(root->secondDetailViewController());
        ASSERT_TRUE(downloads && browser && pane);
        EXPECT_EQ(pane->webDownloadViewController(), browser) << "the pane holds the browser";
        EXPECT_EQ(browser->downloadManagerViewController(), downloads);
        // The download screen has been given the delegate's navigation controller, which is where
        // it is pushed later.
        EXPECT_EQ(downloads->navigationController(), delegate->navigationController());

        // Row 0 is Sub; opening it pushes a new level, which has to receive the same three screens
        // rather than make its own.
        ASSERT_TRUE(root->tableView()->tapRow({0, 0}));  // Sub
        auto sub = std::dynamic_pointer_cast<FileBrowserViewController>(delegate->navigationController()->topViewController());
        ASSERT_TRUE(sub && sub != root);
        EXPECT_EQ(sub->downloadManagerViewController(), downloads);
        EXPECT_EQ(sub->webDownloadViewController(), browser);
        EXPECT_EQ(sub->secondDetailViewController(), pane);
    }
}

TEST_F(WebFromBrowserTest, OnAnIPhoneEachWebDownloadIsANewBrowserAndDownloadsPushesTheScreenOnce) {
    auto delegate = launch();
    auto root = delegate->rootViewController();
    auto nav = delegate->navigationController();
    auto first = pushedBrowser(*root);
    ASSERT_TRUE(first);
    EXPECT_NE(first, root->webDownloadViewController()) << "not the pane's browser";
    EXPECT_EQ(first->title(), "Web Download");
    EXPECT_EQ(first->downloadManagerViewController(), root->downloadManagerViewController());
    // Typed text goes through the application's URL completion.
    typeAddress(*first, "127.0.0.1:" + std::to_string(server.port()) + "/page.html");
    // The address was typed without a scheme; the request's URL is the mock's full form, so
    // completion added what was missing.
    EXPECT_EQ(first->webView()->request()->url().absoluteString(), server.url("/page.html"));

    // Pops the browser so that the next tap starts again from the first level.
    ASSERT_TRUE(nav->tapBackButton());
    auto second = pushedBrowser(*root);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    ASSERT_TRUE(nav->tapBackButton());

    tapToolbar(*root, "Downloads");
    EXPECT_EQ(nav->topViewController(), root->downloadManagerViewController());
    auto depth = nav->viewControllers().size();
    // The download screen is already on top, so showing it again leaves the stack depth as it was.
    root->showDownloadManager();
    EXPECT_EQ(nav->viewControllers().size(), depth) << "never pushed twice";
}

TEST_F(WebFromBrowserTest, AHeldLinkOnAnIPhoneIsDownloadedAndListed) {
    auto delegate = launch();
    auto root = delegate->rootViewController();
    auto nav = delegate->navigationController();
    auto browser = pushedBrowser(*root);
    ASSERT_TRUE(browser);
    typeAddress(*browser, server.url("/page.html"));
    holdOnLink(*browser);
    auto sheet = shownSheet();
    ASSERT_TRUE(sheet);
    // Title of the sheet the main window shows for a held link.
    EXPECT_EQ(sheet->title(), "Context Menu");
    choose(*sheet, "Download Link");
    auto downloads = root->downloadManagerViewController();
    // Choosing "Download Link" pushes the download screen on the iPhone's single navigation
    // controller.
    EXPECT_EQ(nav->topViewController(), downloads) << "the download screen shows itself";
    expectKeptAndListed(*downloads);
}

TEST_F(WebFromBrowserTest, OnAnIPadWebDownloadShowsTheSecondPaneWhoseHeldLinksAreDownloaded) {
    // Placed as the split view's first detail; in portrait it receives the Documents button, which
    // the test reads back from `button`.
    auto first = std::make_shared<RecordingPane>();
    auto delegate = launchPad(first, UIInterfaceOrientation::Portrait);
    auto root = delegate->rootViewController();
    auto split = delegate->splitViewController();
    auto button = first->button;
    ASSERT_TRUE(button) << "portrait: the browser is behind the Documents button";
    ASSERT_TRUE(button->tap());

    // On the iPad this swaps the split view's detail for the second pane instead of pushing a
    // browser.
    tapToolbar(*root, "Web Download");
    auto pane = std::dynamic_pointer_cast<SecondDetailViewController>(split->detailViewController());
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane, root->secondDetailViewController());
    EXPECT_FALSE(root->firstDetailViewPicked());
    // The button leaves the first pane and goes onto the second pane's bar, so the browser column
    // stays reachable in portrait.
    EXPECT_EQ(pane->navigationBar()->topItem()->leftBarButtonItem(), button) << "the Documents button moved along";
    EXPECT_EQ(delegate->navigationController()->topViewController(), root) << "nothing pushed in the browser column";

    // Landscape: the browser column stands beside the pane; the button goes.
    UIApplication::sharedApplication().setStatusBarOrientation(UIInterfaceOrientation::LandscapeLeft);
    EXPECT_FALSE(pane->navigationBar()->topItem()->leftBarButtonItem());

    // On the iPad the browser is the one held by the pane, not a new one as on the iPhone.
    auto browser = root->webDownloadViewController();
    typeAddress(*browser, server.url("/page.html"));
    holdOnLink(*browser);
    choose(*shownSheet(), "Download Link");
    auto downloads = root->downloadManagerViewController();
    // The download screen goes onto the browser column's navigation controller, while the detail
    // keeps the web page.
    EXPECT_EQ(delegate->navigationController()->topViewController(), downloads)
        << "the download screen shows itself in the browser column";
    EXPECT_EQ(split->detailViewController(), pane) << "the web page stays";
    expectKeptAndListed(*downloads);

    // A document brings the first pane back.
    ASSERT_TRUE(delegate->navigationController()->tapBackButton());
    auto entries = root->getAllDocuments();
    // find returns end when the name is absent, which makes row equal to the size, and the next
    // assertion catches that.
    auto row = std::find(entries.begin(), entries.end(), "top.txt") - entries.begin();
    ASSERT_LT(row, static_cast<std::ptrdiff_t>(entries.size()));
    ASSERT_TRUE(root->tableView()->tapRow({0, row}));
    // Tapping a document restores the first detail pane that was launched.
    EXPECT_EQ(split->detailViewController(), first);
}

}  // namespace
