// Walking the Documents browser: folder levels, opening files in the viewer
// on both devices, the iPad's split view and detail panes.

#include "ShellTestSupport.h"
#include "Classes/DocumentViewController.h"
#include "Classes/FirstDetailViewController.h"
#include "Classes/OdfConverter.h"
#include "platform/BackgroundActivity.h"
#include "Classes/LantrelAppDelegate_iPad.h"
#include "platform/ui/UIPopoverController.h"
#include "platform/ui/UIToolbar.h"

using namespace platform;
using namespace shelltest;

namespace {

// Every test starts from Sub/Deeper/deep.txt, Sub/inside.txt and top.txt, so the root lists "Sub"
// then "top.txt".
class NavigationTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        makeFolder("Sub/Deeper");
        write("Sub/Deeper/deep.txt", "deep");
        write("Sub/inside.txt", "inside");
        write("top.txt", "top");
    }

    // Returns null when the top of the stack is not a browser level, such as a viewer.
    std::shared_ptr<FileBrowserViewController> top(const std::shared_ptr<LantrelAppDelegate>& delegate) {
        return std::dynamic_pointer_cast<FileBrowserViewController>(delegate->navigationController()->topViewController());
    }
    // Row numbers come from the level's own listing, which fixes the table order in section 0. An
    // absent name gives no path.
    std::optional<NSIndexPath> rowOf(FileBrowserViewController& level, const std::string& name) {
        auto entries = level.getAllDocuments();
        auto it = std::find(entries.begin(), entries.end(), name);
        if (it == entries.end()) return std::nullopt;
        return NSIndexPath{0, it - entries.begin()};
    }
    // A failed ASSERT here only leaves this helper, so the calling test goes on and reports the
    // failure later.
    void tap(FileBrowserViewController& level, const std::string& name) {
        auto row = rowOf(level, name);
        ASSERT_TRUE(row) << name;
        ASSERT_TRUE(level.tableView()->tapRow(*row)) << name;
    }
};

// Each folder tap pushes a new level whose path extends the parent's. Back pops one level at a
// time and fails at the root.
TEST_F(NavigationTest, FolderRowsPushLevelsAndBackReturns) {
    auto delegate = launch(std::make_shared<ViewingRoot>());
    auto root = delegate->rootViewController();
    auto nav = delegate->navigationController();
    tap(*root, "Sub");
    auto sub = top(delegate);
    ASSERT_TRUE(sub);
    EXPECT_NE(sub, root);
    EXPECT_EQ(sub->relativeFolderPath(), "Sub");
    EXPECT_EQ(sub->title(), "Sub");
    EXPECT_EQ(sub->getAllDocuments(), (std::vector<std::string>{"Deeper", "inside.txt"}));
    tap(*sub, "Deeper");
    auto deeper = top(delegate);
    EXPECT_EQ(deeper->relativeFolderPath(), "Sub/Deeper");
    EXPECT_EQ(deeper->getAllDocuments(), (std::vector<std::string>{"deep.txt"}));
    EXPECT_TRUE(nav->tapBackButton());
    EXPECT_EQ(top(delegate), sub);
    EXPECT_TRUE(nav->tapBackButton());
    EXPECT_EQ(top(delegate), root);
    EXPECT_FALSE(nav->tapBackButton());
}

// ViewingRoot records each viewer it shows. A plain file is shown from its own location, so both
// URLs match, and the tapped row is remembered as the current index path.
TEST_F(NavigationTest, FileRowOpensTheViewerOnIPhone) {
    auto root = std::make_shared<ViewingRoot>();
    auto delegate = launch(root);
    tap(*root, "Sub");
    auto sub = top(delegate);
    tap(*sub, "inside.txt");
    ASSERT_EQ(root->viewers->size(), 1u);
    auto viewer = root->viewers->front();
    EXPECT_EQ(delegate->navigationController()->topViewController(), viewer);
    ASSERT_EQ(viewer->shown.size(), 1u);
    EXPECT_EQ(viewer->shown[0].fileURL, URL::fileURL(documents() / "Sub/inside.txt"));
    EXPECT_EQ(viewer->shown[0].docURL, URL::fileURL(documents() / "Sub/inside.txt"));
    EXPECT_EQ(sub->currentIndexPath(), rowOf(*sub, "inside.txt"));
}

// Without a recording root, the real browser pushes a DocumentViewController for the tapped file.
TEST_F(NavigationTest, TheDocumentsBrowserPushesADocumentViewer) {
    auto delegate = launch();
    auto root = delegate->rootViewController();
    tap(*root, "top.txt");
    auto viewer = std::dynamic_pointer_cast<DocumentViewController>(delegate->navigationController()->topViewController());
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->docURL(), URL::fileURL(documents() / "top.txt"));
    EXPECT_EQ(root->currentIndexPath(), rowOf(*root, "top.txt"));
}

// With the flag set, the file is looked up in the document's temporary folder while the document
// URL still names the original. Without the flag, both URLs are the same file.
TEST_F(NavigationTest, ConversionOutputIsShownFromTheDocumentsTemporaryFolder) {
    write("Report.odt", "package");
    auto root = std::make_shared<ViewingRoot>();
    launch(root);
    root->showFile(FileInfo{"ztqo42.htm", "Report.odt", true});
    root->showFile(FileInfo{"ztqo42.htm", "Report.odt", false});
    ASSERT_EQ(root->viewers->size(), 2u);
    auto& converted = root->viewers->at(0)->shown.at(0);
    EXPECT_EQ(converted.fileURL, URL::fileURL(root->getTemporaryFolderPath("Report.odt") / "ztqo42.htm"));
    EXPECT_EQ(converted.docURL, URL::fileURL(documents() / "Report.odt"));
    auto& plain = root->viewers->at(1)->shown.at(0);
    EXPECT_EQ(plain.fileURL, plain.docURL);
}

// A package that fails to convert shows nothing. One that converts, even with an upper-case
// extension, is shown only after the background work completes, as the page inside its temporary
// folder.
TEST_F(NavigationTest, OpenDocumentPackagesReachTheViewerOnlyAsTheirConvertedPage) {
    fs::copy_file(testsupport::fixture("odf/kickoff-slides.odp"), documents() / "Slides.ODP");
    write("Broken.odt", "no package");
    auto root = std::make_shared<ViewingRoot>();
    launch(root);
    root->openFile("Broken.odt");
    root->openFile("Slides.ODP");
    EXPECT_TRUE(root->viewers->empty()) << "nothing is shown before the conversion ends";
    ASSERT_TRUE(BackgroundActivity::runMainRunLoopUntilIdle(60));
    ASSERT_EQ(root->viewers->size(), 1u);
    EXPECT_EQ(root->viewers->front()->shown.at(0).fileURL,
              URL::fileURL(root->getTemporaryFolderPath("Slides.ODP") / OdfConverter::getOutputFilename("Slides.ODP")));
    EXPECT_EQ(root->viewers->front()->shown.at(0).docURL, URL::fileURL(documents() / "Slides.ODP"));
}

// Tapping a row whose file has vanished opens nothing and reloads the table, leaving only "Sub".
TEST_F(NavigationTest, ATapOnARowTheFolderLostReloadsTheTable) {
    auto root = std::make_shared<ViewingRoot>();
    launch(root);
    auto table = root->tableView();
    ASSERT_EQ(table->numberOfRowsInSection(0), 2);
    fs::remove(documents() / "top.txt");
    table->tapRow({0, 1});
    EXPECT_TRUE(root->viewers->empty());
    EXPECT_EQ(table->numberOfRowsInSection(0), 1);
}

// On this system a memory warning unloads the views of hidden levels. Going back must rebuild the
// title and rows from the stored relative path.
TEST_F(NavigationTest, ALevelWhoseViewWasUnloadedKeepsItsFolder) {
    setDevice(UIUserInterfaceIdiom::Phone, "5.1");
    auto delegate = launch();
    tap(*delegate->rootViewController(), "Sub");
    auto sub = top(delegate);
    tap(*sub, "Deeper");
    UIApplication::sharedApplication().deliverMemoryWarning();
    ASSERT_FALSE(sub->isViewLoaded()) << "the hidden level's view is unloaded on this system";
    delegate->navigationController()->tapBackButton();
    ASSERT_EQ(top(delegate), sub);
    EXPECT_EQ(sub->title(), "Sub");
    EXPECT_EQ(sub->relativeFolderPath(), "Sub");
    // "Deeper" and "inside.txt".
    EXPECT_EQ(sub->tableView()->numberOfRowsInSection(0), 2);
}

// On iPad, files open in the detail pane instead of being pushed. The first one shown marks the
// first pane as picked.
TEST_F(NavigationTest, IPadShowsFilesInTheDetailPaneFromEveryLevel) {
    auto pane = std::make_shared<RecordingPane>();
    auto delegate = launchPad(pane, UIInterfaceOrientation::LandscapeLeft);
    auto root = delegate->rootViewController();
    EXPECT_FALSE(root->firstDetailViewPicked());
    tap(*root, "top.txt");
    ASSERT_EQ(pane->shown.size(), 1u);
    EXPECT_EQ(pane->shown[0].docURL, URL::fileURL(documents() / "top.txt"));
    EXPECT_TRUE(root->firstDetailViewPicked());
    EXPECT_EQ(delegate->splitViewController()->detailViewController(), pane);

    tap(*root, "Sub");
    auto sub = top(delegate);
    // Deeper levels inherit the pane and the split view from the level that pushed them.
    EXPECT_EQ(sub->firstDetailViewController(), pane) << "handed down";
    EXPECT_EQ(sub->splitViewController(), delegate->splitViewController());
    tap(*sub, "inside.txt");
    ASSERT_EQ(pane->shown.size(), 2u);
    EXPECT_EQ(pane->shown[1].fileURL, URL::fileURL(documents() / "Sub/inside.txt"));
    EXPECT_EQ(delegate->navigationController()->topViewController(), sub) << "nothing is pushed on iPad";
}

// In portrait the split view hides the browser. The pane gets a "Documents" button, and the root
// keeps both that button and the split's popover. Landscape takes them all back.
TEST_F(NavigationTest, TheSplitViewButtonMovesIntoThePaneInPortrait) {
    auto pane = std::make_shared<RecordingPane>();
    auto delegate = launchPad(pane, UIInterfaceOrientation::Portrait);
    auto root = delegate->rootViewController();
    auto split = delegate->splitViewController();
    ASSERT_TRUE(split->isMasterHidden());
    ASSERT_TRUE(pane->button);
    EXPECT_EQ(pane->button->title(), "Documents");
    EXPECT_EQ(root->rootPopoverButtonItem(), pane->button);
    EXPECT_EQ(root->popoverController(), split->masterPopoverController());

    UIApplication::sharedApplication().setStatusBarOrientation(UIInterfaceOrientation::LandscapeLeft);
    EXPECT_FALSE(split->isMasterHidden());
    EXPECT_FALSE(pane->button);
    EXPECT_FALSE(root->rootPopoverButtonItem());
    EXPECT_FALSE(root->popoverController());
}

// The real first pane puts the browser button at the front of its toolbar, giving 7 items in
// portrait and 6 once landscape removes the button.
TEST_F(NavigationTest, TheViewerPaneHoldsTheButtonFirstInItsToolbar) {
    setDevice(UIUserInterfaceIdiom::Pad);
    auto delegate = std::dynamic_pointer_cast<LantrelAppDelegate_iPad>(launch());
    auto pane = std::dynamic_pointer_cast<FirstDetailViewController>(delegate->splitViewController()->detailViewController());
    ASSERT_TRUE(pane);
    ASSERT_EQ(pane->toolbar()->items().size(), 7u);
    EXPECT_EQ(pane->toolbar()->items()[0]->title(), "Documents");
    // The button opens the browser in the popover.
    ASSERT_TRUE(pane->toolbar()->items()[0]->tap());
    auto popover = delegate->splitViewController()->masterPopoverController();
    ASSERT_TRUE(popover && popover->isPopoverVisible());
    EXPECT_EQ(popover->contentViewController(), delegate->navigationController());
    // Bringing the pane up again does not add the button a second time.
    delegate->rootViewController()->setDetailView(true);
    // Showing the pane again while the button is already present must not insert it twice.
    EXPECT_EQ(pane->toolbar()->items().size(), 7u);
    UIApplication::sharedApplication().setStatusBarOrientation(UIInterfaceOrientation::LandscapeRight);
    EXPECT_EQ(pane->toolbar()->items().size(), 6u);
    EXPECT_NE(pane->toolbar()->items()[0]->title(), "Documents");
}

// setDetailView(false) makes the second pane the detail, moves the same button over and dismisses
// the open popover. setDetailView(true) reverses this.
TEST_F(NavigationTest, SetDetailViewSwitchesPanesAndMovesTheButton) {
    auto first = std::make_shared<RecordingPane>();
    auto second = std::make_shared<RecordingPane>();
    auto delegate = launchPad(first, UIInterfaceOrientation::Portrait);
    auto root = delegate->rootViewController();
    root->setSecondDetailViewController(second);
    auto split = delegate->splitViewController();
    auto button = first->button;
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->tap());
    ASSERT_TRUE(split->masterPopoverController()->isPopoverVisible());

    root->setDetailView(false);
    EXPECT_FALSE(root->firstDetailViewPicked());
    EXPECT_EQ(split->detailViewController(), second);
    EXPECT_EQ(second->button, button);
    EXPECT_FALSE(split->masterPopoverController()->isPopoverVisible());

    root->setDetailView(true);
    EXPECT_TRUE(root->firstDetailViewPicked());
    EXPECT_EQ(split->detailViewController(), first);
    EXPECT_EQ(first->button, button);
}

}  // namespace

namespace {

class LifetimeTest : public ShellFixture {};

TEST_F(LifetimeTest, TheScreensGoWithTheApplication) {
    // Covers both idioms in both orientations, each from a freshly reset application.
    for (auto orientation : {UIInterfaceOrientation::Portrait, UIInterfaceOrientation::LandscapeLeft}) {
        for (auto idiom : {UIUserInterfaceIdiom::Phone, UIUserInterfaceIdiom::Pad}) {
            UIApplication::resetForTesting();
            setDevice(idiom);
            UIApplication::sharedApplication().setStatusBarOrientation(orientation);
            std::weak_ptr<RootViewController> root;
            std::weak_ptr<FileBrowserViewController> sub;
            {
                auto delegate = launch();
                root = delegate->rootViewController();
                // In iPad portrait the browser is hidden, so its button is tapped to bring the
                // browser up before its first row ("Sub") is tapped.
                if (auto pad = std::dynamic_pointer_cast<LantrelAppDelegate_iPad>(delegate); pad && pad->splitViewController()->isMasterHidden())
                    pad->splitViewController()->masterBarButtonItem()->tap();
                root.lock()->tableView()->tapRow({0, 0});
                sub = std::dynamic_pointer_cast<FileBrowserViewController>(delegate->navigationController()->topViewController());
                ASSERT_FALSE(sub.expired());
                // Opening the storage manager as well checks that it does not keep the level
                // alive.
                sub.lock()->showStorageManager();
            }
            UIApplication::resetForTesting();
            // Both weak pointers must expire after the reset. If they do not, something still
            // holds the controllers after the application is gone.
            EXPECT_TRUE(root.expired()) << "pad " << (idiom == UIUserInterfaceIdiom::Pad) << " portrait "
                                        << (orientation == UIInterfaceOrientation::Portrait);
            EXPECT_TRUE(sub.expired());
        }
    }
}

}  // namespace
