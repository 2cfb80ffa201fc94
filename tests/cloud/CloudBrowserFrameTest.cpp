// The cloud browsers' frame through a browser over a folder in memory: its
// screen, the two menus on every device road, what their buttons do, edit
// mode, the row texts, the service folder and the local names of downloads.

#include <gtest/gtest.h>

#include "CloudBrowserTestSupport.h"
#include "cloud/DownloadTarget.h"
#include "cloud/FilePickerViewController.h"
#include "cloud/FolderEditViewController.h"
#include "cloud/GoogleDriveUtilities.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/ui/Console.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UIAlertAction.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIPopoverPresentationController.h"
#include "platform/ui/UITableViewCell.h"
#include "platform/ui/UITextField.h"

using namespace platform;
using namespace cloudtest;
namespace fs = std::filesystem;

namespace {

constexpr auto kPhone = UIUserInterfaceIdiom::Phone;
constexpr auto kPad = UIUserInterfaceIdiom::Pad;

// Returns the first shown alert that is an action sheet, or null if none is.
std::shared_ptr<UIActionSheet> shownSheet() {
    for (const auto& view : UIApplication::sharedApplication().shownAlerts())
        if (auto sheet = std::dynamic_pointer_cast<UIActionSheet>(view)) return sheet;
    return nullptr;
}

// Returns the first shown alert that is a UIAlertView, or null if none is.
std::shared_ptr<UIAlertView> shownAlert() {
    for (const auto& view : UIApplication::sharedApplication().shownAlerts())
        if (auto alert = std::dynamic_pointer_cast<UIAlertView>(view)) return alert;
    return nullptr;
}

// Collects titles in index order, cancel button included.
std::vector<std::string> sheetButtons(const UIActionSheet& sheet) {
    std::vector<std::string> titles;
    for (std::int64_t i = 0; i < sheet.numberOfButtons(); ++i) titles.push_back(sheet.buttonTitleAtIndex(i));
    return titles;
}

// Taps the first button whose title matches exactly; the ASSERT inside returns only from this
// helper, and a missing title fails the test.
void tapSheetButton(UIActionSheet& sheet, const std::string& title) {
    for (std::int64_t i = 0; i < sheet.numberOfButtons(); ++i)
        if (sheet.buttonTitleAtIndex(i) == title) {
            ASSERT_TRUE(sheet.tapButtonAtIndex(i));
            return;
        }
    FAIL() << "no button " << title;
}

// Starts from BrowserFixture's in-memory browser with two folders and two files; reloadData makes
// the table reflect them. b.pdf at 1572864 bytes is 1.5 MB.
class FrameTest : public BrowserFixture {
protected:
    void SetUp() override {
        BrowserFixture::SetUp();
        browser->folders = {folderItem("Photos", "f1"), folderItem("Work", "f2")};
        browser->files = {fileItem("a.txt", "1", 512), fileItem("b.pdf", "2", 1572864)};
        browser->itemTableView()->reloadData();
    }
    std::shared_ptr<UIAlertController> presentedMenu() {
        // The outermost container presents.
        return std::dynamic_pointer_cast<UIAlertController>(nav->presentedViewController());
    }
    // Opens the "File Actions" menu of the file in row `row` of section 1.
    void openFileMenu(std::int64_t row) { ASSERT_TRUE(browser->itemTableView()->tapRow({1, row})); }
};

TEST_F(FrameTest, TheScreenHasItsButtonsTableAndSections) {
    EXPECT_TRUE(browser->addButton());
    EXPECT_TRUE(browser->refreshButton());
    EXPECT_EQ(browser->editButton()->title(), localizedString("Edit"));
    EXPECT_TRUE(browser->uploadProgressView());
    EXPECT_EQ(browser->navigationItem()->rightBarButtonItem(), browser->authButton());
    EXPECT_EQ(browser->authButton()->title(), "Sign In");
    EXPECT_EQ(browser->authButton()->style(), UIBarButtonItemStyle::Bordered);
    auto table = browser->itemTableView();
    EXPECT_EQ(table->numberOfSections(), 2);
    EXPECT_EQ(table->numberOfRowsInSection(0), 2);
    EXPECT_EQ(table->numberOfRowsInSection(1), 2);
    // Asking the browser for a third section yields 0 rows, although the table has only two
    // sections.
    EXPECT_EQ(browser->numberOfRowsInSection(*table, 2), 0);

    // Folder cells use subtitle style, indentation level 1 and a disclosure indicator; file cells
    // have no accessory.
    auto folder = table->cellForRowAtIndexPath({0, 0});
    EXPECT_EQ(folder->reuseIdentifier(), "itemCell");
    EXPECT_EQ(folder->style(), UITableViewCellStyle::Subtitle);
    EXPECT_EQ(folder->indentationLevel(), 1);
    EXPECT_EQ(folder->accessoryType(), UITableViewCellAccessoryType::DisclosureIndicator);
    EXPECT_EQ(folder->textLabel()->text(), "Photos");
    auto file = table->cellForRowAtIndexPath({1, 1});
    EXPECT_EQ(file->accessoryType(), UITableViewCellAccessoryType::None);
    EXPECT_EQ(file->textLabel()->text(), "b.pdf");

    browser->refreshButton()->tap();
    // The refresh button reaches the browser's refresh hook, which records the call in calls.
    EXPECT_EQ(browser->calls, std::vector<std::string>{"refresh"});
    EXPECT_TRUE(browser->shouldAutorotate());
    EXPECT_EQ(browser->supportedInterfaceOrientations(), 30u);
    EXPECT_EQ(browser->preferredInterfaceOrientationForPresentation(), UIInterfaceOrientation::Portrait);
}

// ---- the menus on every road ----------------------------------------------

enum class Road { InView, InWindow, FromAnchor, AlertController };

// One device setup: idiom, system version string, orientation, and the road its menus are expected
// to take.
struct MenuCase {
    const char* name;
    UIUserInterfaceIdiom idiom;
    const char* version;
    bool landscape;
    Road road;
};

// For example, phones take InView; a 5.1 pad takes InWindow in portrait but FromAnchor in
// landscape; an 8.0 pad takes FromAnchor in landscape but AlertController in portrait.
const MenuCase kMenuCases[] = {
    {"phone_7_1", kPhone, "7.1", false, Road::InView},
    {"phone_8_0_landscape", kPhone, "8.0", true, Road::InView},
    {"pad_3_1_answers_no_idiom", kPad, "3.1", false, Road::InView},
    {"pad_5_1_portrait", kPad, "5.1", false, Road::InWindow},
    {"pad_5_1_landscape", kPad, "5.1", true, Road::FromAnchor},
    {"pad_6_0_portrait", kPad, "6.0", false, Road::FromAnchor},
    {"pad_7_1_landscape", kPad, "7.1", true, Road::FromAnchor},
    {"pad_8_0_landscape", kPad, "8.0", true, Road::FromAnchor},
    {"pad_8_0_portrait", kPad, "8.0", false, Road::AlertController},
    {"pad_9_3_portrait", kPad, "9.3", false, Road::AlertController},
};

class MenuRoadTest : public FrameTest, public ::testing::WithParamInterface<MenuCase> {
protected:
    // Checks the menu shown now: its title, buttons (cancel last) and where
    // it hangs. `anchorRow` is the file row for the file menu, nothing for
    // the Actions menu (anchored at the add button).
    void expectMenu(const std::string& title, const std::vector<std::string>& buttons,
                    std::optional<NSIndexPath> anchorRow) {
        const auto& c = GetParam();
        // On the alert-controller road no action sheet may be shown. The presented controller's
        // last action has Cancel style and the others Default; its popover anchors at the row rect
        // in the browser's view, or at the add button.
        if (c.road == Road::AlertController) {
            ASSERT_FALSE(shownSheet());
            auto controller = presentedMenu();
            ASSERT_TRUE(controller);
            EXPECT_EQ(controller->preferredStyle(), UIAlertControllerStyle::ActionSheet);
            EXPECT_EQ(controller->alertTitle(), title);
            ASSERT_EQ(controller->actions().size(), buttons.size());
            for (std::size_t i = 0; i < buttons.size(); ++i) {
                EXPECT_EQ(controller->actions()[i]->title(), buttons[i]);
                EXPECT_EQ(controller->actions()[i]->style(),
                          i + 1 == buttons.size() ? UIAlertActionStyle::Cancel : UIAlertActionStyle::Default);
            }
            auto popover = controller->popoverPresentationController();
            if (anchorRow) {
                EXPECT_EQ(popover->sourceView(), browser->view());
                EXPECT_EQ(popover->sourceRect(), browser->itemTableView()->rectForRowAtIndexPath(*anchorRow));
            } else {
                EXPECT_EQ(popover->barButtonItem(), browser->addButton());
            }
            return;
        }
        // On the sheet roads the cancel index is always the last button and the browser is the
        // sheet's delegate.
        auto sheet = shownSheet();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->title(), title);
        EXPECT_EQ(sheetButtons(*sheet), buttons);
        EXPECT_EQ(sheet->cancelButtonIndex(), sheet->numberOfButtons() - 1);
        EXPECT_EQ(sheet->actionSheetStyle(), UIActionSheetStyle::Default);
        EXPECT_EQ(sheet->delegate(), std::static_pointer_cast<UIActionSheetDelegate>(browser));
        const auto& shown = sheet->presentation();
        switch (c.road) {
        case Road::InView:
            EXPECT_EQ(shown.kind, UIActionSheet::PresentationKind::InView);
            EXPECT_EQ(shown.view.lock(), browser->view());
            break;
        case Road::InWindow:
            EXPECT_EQ(shown.kind, UIActionSheet::PresentationKind::InView);
            EXPECT_EQ(shown.view.lock(), std::static_pointer_cast<UIView>(window));
            break;
        case Road::FromAnchor:
            // Row menus hang from the row's rect in the browser's view, and the Actions menu hangs
            // from the add button; both are shown animated.
            if (anchorRow) {
                EXPECT_EQ(shown.kind, UIActionSheet::PresentationKind::FromRect);
                EXPECT_EQ(shown.view.lock(), browser->view());
                EXPECT_EQ(shown.rect, browser->itemTableView()->rectForRowAtIndexPath(*anchorRow));
            } else {
                EXPECT_EQ(shown.kind, UIActionSheet::PresentationKind::FromBarButtonItem);
                EXPECT_EQ(shown.barButtonItem.lock(), browser->addButton());
            }
            EXPECT_TRUE(shown.animated);
            break;
        case Road::AlertController:
            break;
        }
    }
};

TEST_P(MenuRoadTest, ActionsMenu) {
    const auto& c = GetParam();
    // The device is set before the tap, because the road is chosen when the menu opens.
    setDevice(c.idiom, c.version, c.landscape);
    browser->addButton()->tap();
    expectMenu("Actions", {"New Folder", "Upload File", "Cancel"}, std::nullopt);
}

TEST_P(MenuRoadTest, FileActionsMenu) {
    const auto& c = GetParam();
    setDevice(c.idiom, c.version, c.landscape);
    openFileMenu(1);
    expectMenu("File Actions", {"Download", "Delete", "Cancel"}, NSIndexPath{1, 1});
}

TEST_P(MenuRoadTest, EachButtonDoesItsWork) {
    const auto& c = GetParam();
    setDevice(c.idiom, c.version, c.landscape);
    // Taps the button of the menu shown now, sheet or alert controller.
    auto tap = [&](const std::string& title) {
        if (c.road == Road::AlertController) {
            auto controller = presentedMenu();
            ASSERT_TRUE(controller);
            if (title == "Cancel") {  // not shown on a pad: a touch outside
                ASSERT_TRUE(controller->tapOutside());
                return;
            }
            for (const auto& action : controller->actions())
                if (action->title() == title) {
                    ASSERT_TRUE(controller->tapAction(action));
                    return;
                }
            FAIL() << "no action " << title;
        } else {
            auto sheet = shownSheet();
            ASSERT_TRUE(sheet);
            // A pad's sheet has no cancel button: a touch outside cancels.
            if (title == "Cancel" && UIDevice::currentDevice().isPad()) ASSERT_TRUE(sheet->tapOutside());
            else tapSheetButton(*sheet, title);
        }
    };
    // Each add-button action is followed by a non-animated pop, so the browser is back on top
    // before the next menu opens.
    browser->addButton()->tap();
    tap("New Folder");
    EXPECT_TRUE(std::dynamic_pointer_cast<FolderEditViewController>(nav->topViewController()));
    nav->popViewControllerAnimated(false);

    browser->addButton()->tap();
    tap("Upload File");
    EXPECT_TRUE(std::dynamic_pointer_cast<FilePickerViewController>(nav->topViewController()));
    nav->popViewControllerAnimated(false);

    browser->addButton()->tap();
    tap("Cancel");
    EXPECT_EQ(nav->topViewController(), browser);

    openFileMenu(0);
    tap("Download");
    openFileMenu(1);
    tap("Delete");
    openFileMenu(0);
    tap("Cancel");
    // Download acted on row 0 (a.txt) and Delete on row 1 (b.pdf); Cancel recorded nothing.
    EXPECT_EQ(browser->calls, (std::vector<std::string>{"download a.txt", "delete b.pdf"}));
}

// Each instantiated test is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Roads, MenuRoadTest, ::testing::ValuesIn(kMenuCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The menu remembers the item it was opened for, not just the row index: after the reload row 0
// holds other.txt, so Delete acts on nothing.
TEST_F(FrameTest, FileMenuActsOnNothingWhenItsRowNowHoldsAnotherItem) {
    openFileMenu(0);
    auto sheet = shownSheet();
    ASSERT_TRUE(sheet);
    // A listing arrives under the open menu: row 0 now holds another file.
    browser->files = {fileItem("other.txt", "9", 10), fileItem("a.txt", "1", 512)};
    browser->itemTableView()->reloadData();
    tapSheetButton(*sheet, "Delete");
    EXPECT_TRUE(browser->calls.empty());

    // The same item still in its row (a listing that changed nothing) is
    // acted on.
    openFileMenu(1);
    browser->itemTableView()->reloadData();
    tapSheetButton(*shownSheet(), "Download");
    EXPECT_EQ(browser->calls, std::vector<std::string>{"download a.txt"});
}

TEST_F(FrameTest, ASheetOfAnotherTitleGoesToTheBrowsersHook) {
    struct OwnSheetBrowser : MemoryBrowser {
        std::vector<std::string> own;
        // Claims only sheets titled Choose Auth Scope and records the tapped title; returning true
        // means the frame does nothing further.
        bool otherSheetClicked(UIActionSheet& sheet, const std::string& title) override {
            if (sheet.title() != "Choose Auth Scope") return false;
            own.push_back(title);
            return true;
        }
    };
    auto own = std::make_shared<OwnSheetBrowser>();
    own->files = {fileItem("a.txt", "1")};
    nav->pushViewController(own, false);
    // Creates a sheet whose title matches neither menu, with Cancel and two other buttons,
    // delegated to the browser.
    auto sheet = UIActionSheet::create("Choose Auth Scope", own, "Cancel", std::nullopt, {"Download", "Full"});
    sheet->showInView(own->view());
    tapSheetButton(*sheet, "Download");
    EXPECT_EQ(own->own, std::vector<std::string>{"Download"});
    EXPECT_TRUE(own->calls.empty());
}

// ---- edit mode, deletion, drill-down ------------------------------------------

TEST_F(FrameTest, EditTogglesTheTableAndTheButtonTitle) {
    // The log must contain exactly two lines, Editing and then Not Editing.
    LogCapture log;
    browser->editButton()->tap();
    EXPECT_TRUE(browser->isEditing());
    EXPECT_TRUE(browser->itemTableView()->isEditing());
    EXPECT_EQ(browser->editButton()->title(), localizedString("Done"));
    browser->editButton()->tap();
    EXPECT_FALSE(browser->itemTableView()->isEditing());
    EXPECT_EQ(browser->editButton()->title(), localizedString("Edit"));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Editing", "Not Editing"}));
}

TEST_F(FrameTest, EveryRowDeletesThroughTheBrowser) {
    auto table = browser->itemTableView();
    // Rows in both sections offer deletion. Commits go through the browser, which records a folder
    // and a file by name in commit order.
    EXPECT_EQ(browser->editingStyleForRowAtIndexPath(*table, {0, 1}), UITableViewCellEditingStyle::Delete);
    EXPECT_EQ(browser->editingStyleForRowAtIndexPath(*table, {1, 0}), UITableViewCellEditingStyle::Delete);
    browser->setEditing(true, false);
    EXPECT_TRUE(table->commitDelete({0, 1}));
    EXPECT_TRUE(table->commitDelete({1, 0}));
    EXPECT_EQ(browser->calls, (std::vector<std::string>{"delete Work", "delete a.txt"}));
}

TEST_F(FrameTest, AFolderRowPushesANewLevel) {
    // Row 1 of section 0 is Work; levelsMade counts the levels the browser has built.
    ASSERT_TRUE(browser->itemTableView()->tapRow({0, 1}));
    EXPECT_EQ(browser->levelsMade, 1);
    auto top = std::dynamic_pointer_cast<MemoryBrowser>(nav->topViewController());
    ASSERT_TRUE(top);
    EXPECT_NE(top, browser);
    EXPECT_EQ(top->title(), "Work");
    EXPECT_FALSE(shownSheet());
    // Going back stops what the level still loads; the level below it, which
    // only went out of sight, keeps its own.
    nav->popViewControllerAnimated(false);
    EXPECT_EQ(top->calls, std::vector<std::string>{"cancel"});
    EXPECT_TRUE(browser->calls.empty());
}

// ---- the two pushed screens --------------------------------------------------------

TEST_F(FrameTest, FolderNameScreenHandsTheTypedNameOnAndPops) {
    // createFolder pushes the name screen. Save hands the typed text, spaces included, to the
    // browser and pops back to it.
    browser->createFolder();
    auto screen = std::dynamic_pointer_cast<FolderEditViewController>(nav->topViewController());
    ASSERT_TRUE(screen);
    Console console;
    ASSERT_TRUE(console.execute("type Reports 2024").ok);
    ASSERT_TRUE(console.execute("tap Save").ok);
    EXPECT_EQ(nav->topViewController(), browser);
    EXPECT_EQ(browser->calls, std::vector<std::string>{"create Reports 2024"});
}

TEST_F(FrameTest, AnEmptyFolderNameIsHandedOnUnchanged) {
    browser->createFolder();
    auto screen = std::dynamic_pointer_cast<FolderEditViewController>(nav->topViewController());
    ASSERT_TRUE(screen);
    // Tapping the right bar button with nothing typed hands on an empty name, so the recorded call
    // is "create " with nothing after the space.
    screen->navigationItem()->rightBarButtonItem()->tap();
    EXPECT_EQ(browser->calls, std::vector<std::string>{"create "});
}

TEST_F(FrameTest, AFileChosenTwoLevelsDownIsUploadedAndOnlyTheTopPickerGoes) {
    fs::path documents = ApplicationHome::documents();
    fs::create_directories(documents / "One" / "Two");
    testsupport::writeFile(documents / "One" / "Two" / "deep.txt", "deep");
    // The picker pushes one level per folder. Choosing deep.txt uploads its full path and pops
    // only the top picker, leaving the browser, the root picker and the picker for One.
    browser->uploadFile();
    Console console;
    ASSERT_TRUE(console.execute("tap One").ok);
    ASSERT_TRUE(console.execute("tap Two").ok);
    ASSERT_TRUE(console.execute("tap deep.txt").ok);
    EXPECT_EQ(browser->calls, std::vector<std::string>{"upload " + (documents / "One" / "Two" / "deep.txt").string()});
    auto top = std::dynamic_pointer_cast<FilePickerViewController>(nav->topViewController());
    ASSERT_TRUE(top);
    EXPECT_EQ(top->relativeFolderPath(), "One");
    EXPECT_EQ(nav->viewControllers().size(), 3u);
}

// ---- texts -------------------------------------------------------------------------

TEST_F(FrameTest, SizeAndDateTexts) {
    const Date when = Date::now();
    // The date is formatted with the browser's own formatter, so the expected detail matches
    // exactly.
    const std::string date = CloudBrowserViewController::dateFormatter().string(when);
    struct Case {
        double bytes;
        std::string detail;
    };
    // The detail reads "[size] date". A zero size shows only the date, 512 bytes rounds to 0.00MB,
    // 1.5 MiB shows 1.50MB, and 12 GiB shows 12288MB with no decimals.
    const Case cases[] = {
        {0, date},
        {512, "[0.00MB] " + date},
        {1048576, "[1.00MB] " + date},
        {1572864, "[1.50MB] " + date},
        {12.0 * 1024 * 1024 * 1024, "[12288MB] " + date},
    };
    for (const auto& c : cases) {
        browser->files = {fileItem("f", "1", c.bytes, when)};
        browser->itemTableView()->reloadData();
        auto cell = browser->itemTableView()->cellForRowAtIndexPath({1, 0});
        EXPECT_EQ(cell->detailTextLabel()->text(), c.detail) << c.bytes;
    }
    // Sizes in the thousands lose their decimals, 123 MB gives "123.MB" with a trailing dot, and
    // an absent size gives 0.00MB.
    EXPECT_EQ(CloudBrowserViewController::getFileSizeInMB(9999.0 * 1048576), "9999MB");
    EXPECT_EQ(CloudBrowserViewController::getFileSizeInMB(10000.0 * 1048576), "10000MB");
    EXPECT_EQ(CloudBrowserViewController::getFileSizeInMB(123.0 * 1048576), "123.MB");
    EXPECT_EQ(CloudBrowserViewController::getFileSizeInMB(std::nullopt), "0.00MB");

    struct NoDetails : MemoryBrowser {
        // When showsDetailText returns false, the detail label of a file row is empty.
        bool showsDetailText() const override { return false; }
    };
    auto plain = std::make_shared<NoDetails>();
    plain->files = {fileItem("f", "1", 512, when)};
    nav->pushViewController(plain, false);
    EXPECT_EQ(plain->itemTableView()->cellForRowAtIndexPath({1, 0})->detailTextLabel()->text(), "");
}

TEST_F(FrameTest, ExtensionsOfMIMETypes) {
    EXPECT_EQ(CloudBrowserViewController::extensionForMIMEType("application/pdf"), "pdf");
    // A type with no known extension yields nullopt rather than an empty string.
    EXPECT_EQ(CloudBrowserViewController::extensionForMIMEType("application/x-no-such-type"), std::nullopt);
}

TEST_F(FrameTest, TheServiceFolderIsMadeOnceAndThenKept) {
    fs::path expected = ApplicationHome::documents().string() + "/Box";
    ASSERT_FALSE(fs::exists(expected));
    // The first call creates Documents/Box; later calls return the same path and leave its
    // contents alone.
    EXPECT_EQ(browser->getDownloadFolderPath(), expected);
    ASSERT_TRUE(fs::is_directory(expected));
    testsupport::writeFile(expected / "kept.txt", "x");
    EXPECT_EQ(browser->getDownloadFolderPath(), expected);
    EXPECT_TRUE(fs::exists(expected / "kept.txt"));

    // A file where the folder belongs: the path all the same, nothing made.
    fs::remove_all(expected);
    testsupport::writeFile(expected, "in the way");
    EXPECT_EQ(browser->getDownloadFolderPath(), expected);
    EXPECT_TRUE(fs::is_regular_file(expected));
}

TEST_F(FrameTest, RemoteNamesBecomeOneLocalComponentOrAnAlert) {
    const fs::path folder = ApplicationHome::documents().string() + "/Box";
    struct Case {
        std::string remote;
        std::optional<std::string> local;
    };
    // Each slash and NUL becomes an underscore while dots stay, so "../../escape.txt" becomes
    // ".._.._escape.txt". Empty, "." and ".." are refused.
    const Case cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../escape.txt", ".._.._escape.txt"},
        {"/etc/passwd", "_etc_passwd"},
        {std::string("a\0b", 3), "a_b"},
        // Control characters stay in the name (a name on disk may hold them)
        // and the file stays in the service folder; the console shows them
        // escaped.
        {"line\nbreak\x1b[2J", "line\nbreak\x1b[2J"},
        {"..\n/..", "..\n_.."},
        {".hidden", ".hidden"},
        {"...", "..."},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DownloadTarget::localName(c.remote), c.local) << c.remote;
        auto path = browser->downloadPathForRemoteName(c.remote);
        if (c.local) {
            ASSERT_TRUE(path) << c.remote;
            EXPECT_EQ(*path, folder / *c.local);
            EXPECT_FALSE(shownAlert());
        } else {
            EXPECT_FALSE(path) << c.remote;
            auto alert = shownAlert();
            ASSERT_TRUE(alert) << c.remote;
            EXPECT_EQ(alert->title(), localizedString("Alert"));
            EXPECT_EQ(alert->message(), localizedString("Failed to download") + " " + c.remote);
            alert->tapButtonAtIndex(0);
        }
    }
}

TEST_F(FrameTest, AServiceFolderThatLeadsOutOfDocumentsTakesNoDownload) {
    testsupport::TempDir elsewhere;
    // Documents/Box is made a symlink to a folder outside Documents, and the browser then gives no
    // download path and shows an alert.
    fs::create_directory_symlink(elsewhere.path(), ApplicationHome::documents() / "Box");
    EXPECT_FALSE(browser->downloadPathForRemoteName("a.txt"));
    EXPECT_TRUE(shownAlert());
}

TEST_F(FrameTest, AlertsAndTheLoadingMessage) {
    // showAlert uses the Alert title, a single OK button, and the browser as delegate.
    browser->showAlert("Something failed");
    auto alert = shownAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), localizedString("Alert"));
    EXPECT_EQ(alert->message(), "Something failed");
    ASSERT_EQ(alert->numberOfButtons(), 1);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), localizedString("OK"));
    EXPECT_EQ(alert->delegate(), std::static_pointer_cast<UIAlertViewDelegate>(browser));
    alert->tapButtonAtIndex(0);

    // On 7.1 the spinner is the gray accessory view; on 6.1 it is the first subview in WhiteLarge
    // style. Both sit at (125, 50), 30 by 30.
    for (const char* version : {"7.1", "6.1"}) {
        UIDevice::currentDevice().setSystemVersion(version);
        browser->showLoadingMessage("Loading...");
        auto loading = browser->loadingMessage();
        ASSERT_TRUE(loading);
        EXPECT_TRUE(loading->isVisible());
        EXPECT_EQ(loading->title(), "Loading...");
        EXPECT_EQ(loading->message(), "");
        // No service can hold the screen: Cancel is offered.
        ASSERT_EQ(loading->numberOfButtons(), 1);
        EXPECT_EQ(loading->buttonTitleAtIndex(0), localizedString("Cancel"));
        EXPECT_EQ(loading->cancelButtonIndex(), 0);
        std::shared_ptr<UIActivityIndicatorView> spinner;
        if (std::string(version) == "7.1") {
            spinner = std::dynamic_pointer_cast<UIActivityIndicatorView>(loading->accessoryView());
            ASSERT_TRUE(spinner);
            EXPECT_EQ(spinner->activityIndicatorViewStyle(), UIActivityIndicatorViewStyle::Gray);
        } else {
            EXPECT_FALSE(loading->accessoryView());
            ASSERT_FALSE(loading->subviews().empty());
            spinner = std::dynamic_pointer_cast<UIActivityIndicatorView>(loading->subviews().front());
            ASSERT_TRUE(spinner);
            EXPECT_EQ(spinner->activityIndicatorViewStyle(), UIActivityIndicatorViewStyle::WhiteLarge);
        }
        EXPECT_TRUE(spinner->isAnimating());
        EXPECT_EQ(spinner->frame(), CGRectMake(125, 50, 30, 30));
        // Dismissing by code hides the message and clears it without recording a cancel.
        browser->dismissLoadingMessage();
        EXPECT_FALSE(loading->isVisible());
        EXPECT_FALSE(browser->loadingMessage());
    }
    EXPECT_TRUE(browser->calls.empty()) << "closing the message by its operation's end cancels nothing";
    // Cancel closes the message and stops the browser's transfers.
    browser->showLoadingMessage("Downloading file");
    // Tapping button 0, the message's Cancel, closes the message and records one cancel.
    ASSERT_TRUE(browser->loadingMessage()->tapButtonAtIndex(0));
    EXPECT_FALSE(browser->loadingMessage());
    EXPECT_FALSE(shownAlert());
    EXPECT_EQ(browser->calls, std::vector<std::string>{"cancel"});

    // This helper shows an alert with a single Dismiss button and the given message.
    auto error = GoogleDriveUtilities::showErrorMessageWithTitle("Error", "Listing failed");
    EXPECT_TRUE(error->isVisible());
    ASSERT_EQ(error->numberOfButtons(), 1);
    EXPECT_EQ(error->buttonTitleAtIndex(0), "Dismiss");
    EXPECT_EQ(error->message(), "Listing failed");
}

TEST_F(FrameTest, TheConsoleShowsTheFrameAndOpensItsMenus) {
    Console console;
    // The rendered screen must show a folder name, a file name, that file's size text and the auth
    // button's title.
    std::string screen = console.render();
    EXPECT_NE(screen.find("Photos"), std::string::npos) << screen;
    EXPECT_NE(screen.find("b.pdf"), std::string::npos) << screen;
    EXPECT_NE(screen.find("[1.50MB]"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Sign In"), std::string::npos) << screen;
    // Tapping a file row through the console opens the File Actions menu, and its Download action
    // reaches the browser.
    auto result = console.execute("tap a.txt");
    ASSERT_TRUE(result.ok) << result.output;
    EXPECT_NE(result.output.find("File Actions"), std::string::npos) << result.output;
    ASSERT_TRUE(console.execute("tap Download").ok);
    EXPECT_EQ(browser->calls, std::vector<std::string>{"download a.txt"});
}

}  // namespace
