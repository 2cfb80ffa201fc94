// The Documents browser opens the viewers on both devices: a pushed
// DocumentViewController on an iPhone, the one FirstDetailViewController of
// the split view on an iPad; and its Help button opens the help screen.

#include "ViewerTestSupport.h"
#include "Classes/DocumentViewController.h"
#include "Classes/FirstDetailViewController.h"
#include "Classes/InstructionViewController.h"
#include "CupsDaemon.h"
#include "platform/ui/MFMailComposeViewController.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIPrintInteractionController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIToolbar.h"

using namespace platform;
using namespace shelltest;
using namespace viewertest;

namespace {

// Each test starts with two documents at the top, one in Sub, and a package to stand as a
// converted document. English is set as the language so language-dependent text, such as the help
// page, resolves to English.
class ViewerFromBrowserTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        write("notes.txt", "Remember the milk.");
        write("Sub/inner.txt", "Deeper down.");
        write("report.odt", "the package");
        UserDefaults::standardUserDefaults().setObject(Value::array({"en"}), "AppleLanguages");
    }

    // This finds the row by the name's index in getAllDocuments(), so it assumes section 0 lists
    // rows in that order. The ASSERTs fail the test if the name is missing or the tap is refused.
    static void tap(FileBrowserViewController& level, const std::string& name) {
        auto entries = level.getAllDocuments();
        auto it = std::find(entries.begin(), entries.end(), name);
        ASSERT_NE(it, entries.end()) << name;
        ASSERT_TRUE(level.tableView()->tapRow({0, it - entries.begin()})) << name;
    }
    // Returns null when the toolbar has no "Help" item, which the caller's ASSERT turns into a
    // failure.
    static std::shared_ptr<UIBarButtonItem> helpButton(FileBrowserViewController& level) {
        for (auto& item : level.toolbar()->items())
            if (item->title() == "Help") return item;
        return nullptr;
    }
    // Null when the split view's detail is not a FirstDetailViewController.
    std::shared_ptr<FirstDetailViewController> padPane(const std::shared_ptr<LantrelAppDelegate_iPad>& delegate) {
        return std::dynamic_pointer_cast<FirstDetailViewController>(delegate->splitViewController()->detailViewController());
    }
    // A new application on one device or the other (landscape on the iPad).
    std::shared_ptr<LantrelAppDelegate> launchAfresh(bool onPad) {
        // Resetting between rounds means the second launch starts without the first round's
        // application.
        UIApplication::resetForTesting();
        if (onPad) return launchPad(UIInterfaceOrientation::LandscapeLeft);
        return launch();
    }
    std::shared_ptr<LantrelAppDelegate_iPad> launchPad(UIInterfaceOrientation orientation) {
        setDevice(UIUserInterfaceIdiom::Pad);
        UIApplication::sharedApplication().setStatusBarOrientation(orientation);
        return std::dynamic_pointer_cast<LantrelAppDelegate_iPad>(launch());
    }
};

// On the iPhone each document pushes its own viewer: a new one for inner.txt, even after the first
// was popped with Back. Folders push a deeper browser level.
TEST_F(ViewerFromBrowserTest, IPhonePushesANewViewerForEachDocument) {
    auto delegate = launch();
    auto nav = delegate->navigationController();
    tap(*delegate->rootViewController(), "notes.txt");
    auto first = std::dynamic_pointer_cast<DocumentViewController>(nav->topViewController());
    ASSERT_TRUE(first);
    // The page must finish loading before its text or title can be read.
    finishLoads(*first->webView());
    EXPECT_EQ(first->navigationItem()->title(), "notes.txt");
    EXPECT_EQ(first->webView()->page().text(), "Remember the milk.");
    ASSERT_TRUE(nav->tapBackButton());

    tap(*delegate->rootViewController(), "Sub");
    auto sub = std::dynamic_pointer_cast<FileBrowserViewController>(nav->topViewController());
    ASSERT_TRUE(sub);
    tap(*sub, "inner.txt");
    auto second = std::dynamic_pointer_cast<DocumentViewController>(nav->topViewController());
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    finishLoads(*second->webView());
    EXPECT_EQ(second->navigationItem()->title(), "inner.txt");
    // The document URL carries the full path through Sub.
    EXPECT_EQ(second->docURL(), URL::fileURL(documents() / "Sub/inner.txt"));
    EXPECT_EQ(second->webView()->page().text(), "Deeper down.");
}

// On the iPad every document, even one picked from a deeper level, goes into the same detail pane,
// and only folders push onto the browser's stack.
TEST_F(ViewerFromBrowserTest, IPadShowsEveryDocumentInTheOnePane) {
    auto delegate = launchPad(UIInterfaceOrientation::LandscapeLeft);
    auto pane = padPane(delegate);
    ASSERT_TRUE(pane);
    // Before any document the pane shows the help page.
    finishLoads(*pane->webView());
    EXPECT_EQ(pane->webView()->page().title(), "Lantrel Help");
    EXPECT_EQ(pane->captionItem()->title(), "");

    auto root = delegate->rootViewController();
    tap(*root, "notes.txt");
    EXPECT_EQ(delegate->splitViewController()->detailViewController(), pane);
    EXPECT_TRUE(root->firstDetailViewPicked());
    finishLoads(*pane->webView());
    EXPECT_EQ(pane->captionItem()->title(), "notes.txt");
    EXPECT_EQ(pane->webView()->page().text(), "Remember the milk.");
    EXPECT_EQ(delegate->navigationController()->topViewController(), root) << "nothing is pushed";

    tap(*root, "Sub");
    auto sub = std::dynamic_pointer_cast<FileBrowserViewController>(delegate->navigationController()->topViewController());
    ASSERT_TRUE(sub);
    tap(*sub, "inner.txt");
    EXPECT_EQ(padPane(delegate), pane);
    finishLoads(*pane->webView());
    EXPECT_EQ(pane->captionItem()->title(), "inner.txt");
    EXPECT_EQ(pane->webView()->page().text(), "Deeper down.");
}

// A converted document takes its title, document URL and mail attachment from the package, but
// printing uses the generated page. The test skips when cupsd is not available.
TEST_F(ViewerFromBrowserTest, AConvertedDocumentIsTitledAndMailedAsThePackageButPrintedAsThePage) {
    testsupport::CupsDaemon cups;
    LANTREL_NEED_DAEMON(cups, "cupsd");
    setUpMailAccount();
    for (bool onPad : {false, true}) {
        SCOPED_TRACE(onPad ? "iPad" : "iPhone");
        auto delegate = launchAfresh(onPad);
        auto root = delegate->rootViewController();
        // The page is written where the browser keeps report.odt's temporary files, standing in
        // for a finished conversion.
        fs::path page = root->getTemporaryFolderPath("report.odt") / "ztqo3.htm";
        testsupport::writeFile(page, "<html><body><h1>Report</h1></body></html>");
        root->showFile(FileInfo{"ztqo3.htm", "report.odt", true});
        // padPane() already returns the concrete pane, so a static upcast suffices. On the iPhone
        // the viewer is whatever screen is on top, so it needs a checked cast.
        std::shared_ptr<DocumentViewerController> viewer =
            onPad ? std::static_pointer_cast<DocumentViewerController>(
                        padPane(std::dynamic_pointer_cast<LantrelAppDelegate_iPad>(delegate)))
                  : std::dynamic_pointer_cast<DocumentViewerController>(delegate->navigationController()->topViewController());
        ASSERT_TRUE(viewer);
        finishLoads(*viewer->webView());
        EXPECT_EQ(viewer->webView()->page().text(), "Report");
        EXPECT_EQ(viewer->fileURL(), URL::fileURL(page));
        EXPECT_EQ(viewer->docURL(), URL::fileURL(documents() / "report.odt"));
        std::string title = onPad ? std::dynamic_pointer_cast<FirstDetailViewController>(viewer)->captionItem()->title()
                                  : viewer->navigationItem()->title();
        EXPECT_EQ(title, "report.odt");

        viewer->printImage();
        auto printer = UIPrintInteractionController::sharedPrintController();
        ASSERT_TRUE(printer->isVisible());
        EXPECT_EQ(printer->printInfo()->jobName(), "ztqo3.htm");
        EXPECT_EQ(std::get<URL>(*printer->printingItem()), URL::fileURL(page));
        // Cancelling frees the shared print controller for the next round.
        printer->cancel();

        viewer->displayComposerSheet();
        auto composer = std::dynamic_pointer_cast<MFMailComposeViewController>(
            delegate->window()->rootViewController()->presentedViewController());
        ASSERT_TRUE(composer);
        ASSERT_EQ(composer->attachments().size(), 1u);
        EXPECT_EQ(composer->attachments()[0].fileName, "report.odt");
        // The attachment carries the package's own bytes, not the page.
        EXPECT_EQ(attachmentBytes(composer->attachments()[0]), "the package");
    }
}

// In portrait the pane's toolbar starts with a "Documents" button that opens the browser. Picking
// a document must not add the button a second time, so the count stays at 7.
TEST_F(ViewerFromBrowserTest, InPortraitThePanesButtonOpensTheBrowserToPickTheNextDocument) {
    auto delegate = launchPad(UIInterfaceOrientation::Portrait);
    auto pane = padPane(delegate);
    auto& items = pane->toolbar()->items();
    ASSERT_EQ(items.size(), 7u);
    ASSERT_EQ(items[0]->title(), "Documents");
    ASSERT_TRUE(items[0]->tap());
    tap(*delegate->rootViewController(), "notes.txt");
    finishLoads(*pane->webView());
    EXPECT_EQ(pane->captionItem()->title(), "notes.txt");
    EXPECT_EQ(pane->toolbar()->items().size(), 7u) << "the button stays, once";
}

// On both devices Help pushes the help screen onto the browser's navigation controller, with a
// back button titled "Documents".
TEST_F(ViewerFromBrowserTest, TheHelpButtonPushesTheHelpScreenOnBothDevices) {
    for (bool onPad : {false, true}) {
        SCOPED_TRACE(onPad ? "iPad" : "iPhone");
        auto delegate = launchAfresh(onPad);
        auto root = delegate->rootViewController();
        auto button = helpButton(*root);
        ASSERT_TRUE(button);
        ASSERT_TRUE(button->tap());
        auto help = std::dynamic_pointer_cast<InstructionViewController>(delegate->navigationController()->topViewController());
        ASSERT_TRUE(help);
        finishLoads(*help->webView());
        EXPECT_EQ(help->webView()->page().title(), "Lantrel Help");
        EXPECT_EQ(delegate->navigationController()->backButtonTitle(), "Documents");
    }
}

}  // namespace
