// The iCloud browser and its welcome screen in the launched application:
// the welcome screen's roads (first use, signed out, turned off and on
// again), rows from the manager's list with state pictures, pull to refresh,
// cut in the Documents browser and paste here, delete, and the conversion of
// an OpenDocument file that lies in the container.

#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "TestSupport.h"
#include "icloud/ICloudViewController.h"
#include "icloud/WelcomeViewController.h"
#include "Classes/FileClipboard.h"
#include "Classes/OdfConverter.h"
#include "platform/BackgroundActivity.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/icloud/UIDocument.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIRefreshControl.h"
#include "platform/ui/UITableViewCell.h"
#include "platform/ui/UIToolbar.h"

using namespace platform;
using namespace shelltest;
using testsupport::readFile;

namespace {

using Strings = std::vector<std::string>;

// An iCloud browser whose iPhone viewer records.
using ViewingICloud = ViewingBrowser<ICloudViewController>;

class ICloudBrowserTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        Ubiquity::setAutomaticPolling(false);
        ASSERT_TRUE(Ubiquity::signIn("account-1"));
        cloudDocuments_ = dir_.path() / "icloud/Container/Documents";
        fs::create_directories(cloudDocuments_);
        manager_ = iCloud::create();
        ICloudViewController::setCloudForTesting(manager_);
        // The container look-up runs in the background.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return manager_->query()->isStarted(); }, 20));
    }
    void TearDown() override {
        settle();
        ICloudViewController::setCloudForTesting(nullptr);
        manager_.reset();
        Ubiquity::setAutomaticPolling(true);
        ShellFixture::TearDown();
    }

    // The user has seen the browser before and wants iCloud.
    static void returningUser(bool wantsCloud = true) {
        auto& defaults = UserDefaults::standardUserDefaults();
        defaults.setBool(true, ICloudViewController::kHasLaunchedOnceKey);
        defaults.setBool(wantsCloud, ICloudViewController::kUserCloudPrefKey);
    }
    void cloudWrite(const std::string& relative, std::string_view text) {
        testsupport::writeFile(cloudDocuments_ / relative, text);
    }
    // Lets the query look and the main loop deliver everything under way.
    static void settle() {
        Ubiquity::pollNow();
        BackgroundActivity::runMainRunLoopUntilIdle(30);
        RunLoop::main().runUntil([] { return false; }, 0.05);
    }
    int tool(const std::string& arguments) {
        int status = -1;
        testsupport::runCommand(std::string(LANTREL_ICLOUD_TOOL) + " --icloud '" + (dir_.path() / "icloud").string() +
                                    "' " + arguments + " >/dev/null 2>&1",
                                &status);
        return status;
    }

    std::shared_ptr<FileBrowserViewController> start() {
        delegate_ = launch(std::make_shared<ViewingRoot>());
        return delegate_->rootViewController();
    }
    std::shared_ptr<UINavigationController> nav() const { return delegate_->navigationController(); }
    template <typename T>
    std::shared_ptr<T> top() const {
        return std::dynamic_pointer_cast<T>(nav()->topViewController());
    }
    // Taps the Documents browser's "iCloud" button.
    std::shared_ptr<ICloudViewController> tapICloudButton() {
        auto root = delegate_->rootViewController();
        for (auto& item : root->toolbar()->items()) {
            if (item->title() == "iCloud") {
                EXPECT_TRUE(item->tap());
                settle();
                return top<ICloudViewController>();
            }
        }
        ADD_FAILURE() << "no iCloud button";
        return nullptr;
    }
    // Pushes a browser whose viewer records (as the button does).
    std::shared_ptr<ViewingICloud> openViewingBrowser() {
        auto browser = std::make_shared<ViewingICloud>();
        nav()->pushViewController(browser, true);
        settle();
        return browser;
    }
    std::shared_ptr<WelcomeViewController> welcome() const {
        return std::dynamic_pointer_cast<WelcomeViewController>(nav()->presentedViewController());
    }
    static bool isShown(const UIButton& button) { return button.alpha() == 1.0 && button.isUserInteractionEnabled(); }
    static bool isGone(const UIButton& button) { return button.alpha() == 0.0 && !button.isUserInteractionEnabled(); }

    Strings rows(FileBrowserViewController& level) const {
        Strings names;
        auto table = level.tableView();
        for (std::int64_t r = 0; r < table->numberOfRowsInSection(0); ++r)
            names.push_back(table->cellForRowAtIndexPath({0, r})->textLabel()->text());
        return names;
    }
    std::shared_ptr<UITableViewCell> cellOf(FileBrowserViewController& level, const std::string& name) const {
        auto names = rows(level);
        auto it = std::find(names.begin(), names.end(), name);
        if (it == names.end()) return nullptr;
        return level.tableView()->cellForRowAtIndexPath({0, it - names.begin()});
    }
    void tapRow(FileBrowserViewController& level, const std::string& name) {
        auto names = rows(level);
        auto it = std::find(names.begin(), names.end(), name);
        ASSERT_NE(it, names.end()) << name;
        ASSERT_TRUE(level.tableView()->tapRow({0, it - names.begin()}));
    }
    // Chooses a row of a level's Options sheet.
    void choose(FileBrowserViewController& level, const std::string& name, const std::string& title) {
        auto names = rows(level);
        auto it = std::find(names.begin(), names.end(), name);
        ASSERT_NE(it, names.end()) << name;
        ASSERT_TRUE(level.tableView()->tapAccessoryButton({0, it - names.begin()}));
        auto sheet = lastShown<UIActionSheet>();
        ASSERT_TRUE(sheet);
        tapTitled(*sheet, title);
    }
    static Strings alertTitles() {
        Strings titles;
        for (auto& view : UIApplication::sharedApplication().shownAlerts())
            if (auto alert = std::dynamic_pointer_cast<UIAlertView>(view)) titles.push_back(alert->title());
        return titles;
    }
    static std::string imageOf(const UITableViewCell& cell) {
        auto image = cell.imageView()->image();
        return image ? image->name() : "(none)";
    }

    fs::path cloudDocuments_;
    std::shared_ptr<iCloud> manager_;
    std::shared_ptr<LantrelAppDelegate> delegate_;
};

// ---- The welcome screen -------------------------------------------------------

TEST_F(ICloudBrowserTest, FirstUseShowsTheWelcomeScreenEvenWithICloudReadyAndTheSecondDoesNot) {
    UserDefaults::standardUserDefaults().setBool(true, ICloudViewController::kUserCloudPrefKey);
    cloudWrite("notes.txt", "in the cloud");
    start();
    auto browser = tapICloudButton();
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->title(), "iCloud Drive");
    auto screen = welcome();
    ASSERT_TRUE(screen) << "first use";
    EXPECT_TRUE(UserDefaults::standardUserDefaults().boolForKey(ICloudViewController::kHasLaunchedOnceKey));
    EXPECT_EQ(manager_->delegate(), std::dynamic_pointer_cast<iCloudDelegate>(screen)) << "the screen listens while shown";
    EXPECT_TRUE(isShown(*screen->startCloudButton()));
    EXPECT_TRUE(isGone(*screen->setupCloudButton()));
    EXPECT_TRUE(alertTitles().empty());

    ASSERT_TRUE(screen->startCloudButton()->tap());
    settle();
    EXPECT_FALSE(nav()->presentedViewController());
    EXPECT_EQ(manager_->delegate(), std::dynamic_pointer_cast<iCloudDelegate>(browser)) << "taken back on iCloud Ready";
    EXPECT_EQ(rows(*browser), Strings{"notes.txt"});

    // Shown again: no welcome screen, the list straight away.
    ASSERT_TRUE(nav()->tapBackButton());
    auto again = tapICloudButton();
    ASSERT_TRUE(again);
    EXPECT_FALSE(welcome());
    EXPECT_EQ(rows(*again), Strings{"notes.txt"});
}

TEST_F(ICloudBrowserTest, SignedOutTheWelcomeScreenExplainsHowToSetUpICloud) {
    returningUser();
    ASSERT_TRUE(Ubiquity::signOut());
    start();
    auto browser = tapICloudButton();
    ASSERT_TRUE(browser);
    EXPECT_EQ(alertTitles(), Strings{"iCloud Unavailable"});
    auto unavailable = lastShown<UIAlertView>();
    EXPECT_EQ(unavailable->message(),
              "iCloud is no longer available. Make sure that you are signed into a valid iCloud account.");
    ASSERT_EQ(unavailable->numberOfButtons(), 1);
    EXPECT_EQ(unavailable->buttonTitleAtIndex(0), "Okay");
    ASSERT_TRUE(unavailable->tapButtonAtIndex(0));

    auto screen = welcome();
    ASSERT_TRUE(screen) << "one welcome screen";
    EXPECT_TRUE(isGone(*screen->startCloudButton()));
    EXPECT_TRUE(isShown(*screen->setupCloudButton()));
    ASSERT_TRUE(screen->setupCloudButton()->tap());
    auto setup = lastShown<UIAlertView>();
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->title(), "Setup iCloud");
    EXPECT_EQ(setup->message(),
              "iCloud is not available. Sign into an iCloud account on this device and check that this app has valid "
              "entitlements.");
    ASSERT_EQ(setup->numberOfButtons(), 1);
    ASSERT_TRUE(setup->tapButtonAtIndex(0));
    EXPECT_TRUE(isShown(*screen->setupCloudButton())) << "nothing changes after Okay";
    EXPECT_TRUE(isGone(*screen->startCloudButton()));
    EXPECT_EQ(welcome(), screen);
}

TEST_F(ICloudBrowserTest, TurnedOffTheWelcomeScreenTurnsICloudOnAgain) {
    returningUser(false);
    cloudWrite("notes.txt", "in the cloud");
    start();
    tapICloudButton();
    auto screen = welcome();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(alertTitles().empty()) << "iCloud itself is there";
    EXPECT_TRUE(isShown(*screen->setupCloudButton()));

    // Cancel changes nothing.
    ASSERT_TRUE(screen->setupCloudButton()->tap());
    auto disabled = lastShown<UIAlertView>();
    ASSERT_TRUE(disabled);
    EXPECT_EQ(disabled->title(), "iCloud Disabled");
    EXPECT_EQ(disabled->message(), "You have disabled iCloud for this app. Would you like to turn it on again?");
    ASSERT_EQ(disabled->numberOfButtons(), 2);
    EXPECT_EQ(disabled->buttonTitleAtIndex(0), "Cancel");
    EXPECT_EQ(disabled->buttonTitleAtIndex(1), "Turn On iCloud");
    tapTitled(*disabled, "Cancel");
    EXPECT_FALSE(UserDefaults::standardUserDefaults().boolForKey(ICloudViewController::kUserCloudPrefKey));
    EXPECT_TRUE(isShown(*screen->setupCloudButton()));

    // Turned on: the start button at once.
    ASSERT_TRUE(screen->setupCloudButton()->tap());
    tapTitled(*lastShown<UIAlertView>(), "Turn On iCloud");
    EXPECT_TRUE(UserDefaults::standardUserDefaults().boolForKey(ICloudViewController::kUserCloudPrefKey));
    EXPECT_TRUE(isShown(*screen->startCloudButton()));
    EXPECT_TRUE(isGone(*screen->setupCloudButton()));

    // Signed out while the screen is up: the start button goes again.
    ASSERT_TRUE(Ubiquity::signOut());
    EXPECT_FALSE(manager_->checkCloudAvailability());
    EXPECT_TRUE(isGone(*screen->startCloudButton()));
    EXPECT_TRUE(isShown(*screen->setupCloudButton()));
    ASSERT_TRUE(Ubiquity::signIn("account-1"));
    EXPECT_TRUE(manager_->checkCloudAvailability());
    ASSERT_TRUE(screen->startCloudButton()->tap());
    settle();
    auto browser = top<ICloudViewController>();
    ASSERT_TRUE(browser);
    EXPECT_FALSE(welcome());
    EXPECT_EQ(rows(*browser), Strings{"notes.txt"});
}

TEST_F(ICloudBrowserTest, LosingICloudWhileTheListShowsBringsTheAlertAndTheWelcomeScreen) {
    returningUser();
    start();
    auto browser = tapICloudButton();
    ASSERT_TRUE(browser);
    ASSERT_FALSE(welcome());
    ASSERT_TRUE(Ubiquity::signOut());
    manager_->checkCloudAvailability();
    EXPECT_EQ(alertTitles(), Strings{"iCloud Unavailable"});
    ASSERT_TRUE(welcome());
}

// ---- Rows ---------------------------------------------------------------------

TEST_F(ICloudBrowserTest, EachLevelListsTheEntriesOfItsOwnFolder) {
    returningUser();
    cloudWrite("top.txt", "top");
    cloudWrite("Sub/inner.txt", "inner");
    fs::create_directories(cloudDocuments_ / "Sub/Deeper");
    start();
    auto browser = tapICloudButton();
    ASSERT_TRUE(browser);
    EXPECT_EQ(rows(*browser), (Strings{"Sub", "top.txt"}));
    EXPECT_EQ(browser->fileNameList().size(), 4u) << "the manager delivers the whole container";
    EXPECT_EQ(imageOf(*cellOf(*browser, "Sub")), "Folder.png");
    EXPECT_EQ(cellOf(*browser, "Sub")->detailTextLabel()->text().rfind("[0.00KB - 2 Items] ", 0), 0u);
    EXPECT_EQ(cellOf(*browser, "top.txt")->detailTextLabel()->text().rfind("[0.00KB] ", 0), 0u);
    EXPECT_DOUBLE_EQ(cellOf(*browser, "top.txt")->detailTextLabel()->minimumScaleFactor(), 0.3);

    tapRow(*browser, "Sub");
    auto sub = top<ICloudViewController>();
    ASSERT_NE(sub, browser);
    EXPECT_EQ(sub->title(), "Sub");
    settle();
    EXPECT_EQ(rows(*sub), (Strings{"Deeper", "inner.txt"}));
    EXPECT_EQ(manager_->delegate(), std::dynamic_pointer_cast<iCloudDelegate>(sub));
    // Back on the root level, the level takes the delegate place back.
    ASSERT_TRUE(nav()->tapBackButton());
    EXPECT_EQ(manager_->delegate(), std::dynamic_pointer_cast<iCloudDelegate>(browser));
}

TEST_F(ICloudBrowserTest, StatePicturesAndGreyRowsForAConflictMadeByAnotherDevice) {
    returningUser();
    cloudWrite("plain.txt", "plain");
    cloudWrite("clash.txt", "mine");
    ASSERT_EQ(tool("conflict clash.txt --text theirs --device phone-2"), 0);
    start();
    auto browser = tapICloudButton();
    ASSERT_TRUE(browser);
    ASSERT_EQ(rows(*browser), (Strings{"clash.txt", "plain.txt"}));

    auto plain = cellOf(*browser, "plain.txt");
    EXPECT_EQ(imageOf(*plain), "FileClosed.png") << "open nowhere";
    EXPECT_TRUE(plain->accessoryView()) << "the detail button";
    EXPECT_EQ(plain->textLabel()->textColor(), UIColor::blackColor());

    auto clash = cellOf(*browser, "clash.txt");
    EXPECT_EQ(imageOf(*clash), "FileInConflict.png");
    EXPECT_FALSE(clash->accessoryView());
    EXPECT_EQ(clash->accessoryType(), UITableViewCellAccessoryType::None);
    EXPECT_EQ(clash->textLabel()->textColor(), UIColor::lightGrayColor());
    EXPECT_EQ(clash->detailTextLabel()->textColor(), UIColor::lightGrayColor());
    EXPECT_FALSE(browser->tableView()->tapAccessoryButton({0, 0}));

    // The conflict settled by the other device: the row is plain again.
    ASSERT_EQ(tool("remove clash.txt"), 0);
    cloudWrite("clash.txt", "settled");
    browser->refreshCloudList();
    settle();
    clash = cellOf(*browser, "clash.txt");
    ASSERT_TRUE(clash);
    EXPECT_EQ(imageOf(*clash), "FileClosed.png");
    EXPECT_EQ(clash->textLabel()->textColor(), UIColor::blackColor()) << "a reused cell loses the grey";
    EXPECT_TRUE(clash->accessoryView());
}

TEST_F(ICloudBrowserTest, PicturesByDocumentState) {
    struct Case {
        std::optional<unsigned> state;
        const char* image;
        bool blocked;
    } cases[] = {
        {std::nullopt, "File.png", false},
        {UIDocument::kNormal, "File.png", false},
        {UIDocument::kClosed, "FileClosed.png", false},
        {UIDocument::kInConflict, "FileInConflict.png", true},
        {UIDocument::kClosed | UIDocument::kInConflict, "FileInConflict.png", true},
        {UIDocument::kSavingError, "FileSavingError.png", true},
        {UIDocument::kEditingDisabled, "FileEditingDisabled.png", true},
        {UIDocument::kClosed | UIDocument::kEditingDisabled, "FileEditingDisabled.png", true},
    };
    for (const auto& c : cases) {
        bool blocked = !c.blocked;
        EXPECT_EQ(ICloudViewController::imageNameForState(c.state, &blocked), c.image) << c.state.value_or(99);
        EXPECT_EQ(blocked, c.blocked) << c.state.value_or(99);
        EXPECT_TRUE(UIImage::imageNamed(c.image)) << c.image << " is in the bundle";
    }
}

TEST_F(ICloudBrowserTest, PullToRefreshEndsWhenTheListArrivesAnEmptyOneToo) {
    returningUser();
    start();
    auto browser = tapICloudButton();
    ASSERT_TRUE(browser);
    auto control = browser->tableView()->refreshControl();
    ASSERT_TRUE(control);
    EXPECT_EQ(control, browser->refreshControl());
    EXPECT_TRUE(rows(*browser).empty());
    ASSERT_TRUE(control->pull());
    EXPECT_TRUE(control->isRefreshing());
    settle();
    EXPECT_FALSE(control->isRefreshing()) << "an empty list ends it";

    ASSERT_EQ(tool("write fresh.txt --text new"), 0);
    ASSERT_TRUE(control->pull());
    settle();
    EXPECT_FALSE(control->isRefreshing());
    EXPECT_EQ(rows(*browser), Strings{"fresh.txt"});
}

// ---- Moving files in ------------------------------------------------------------

TEST_F(ICloudBrowserTest, ACutFileLandsInTheContainerRootFromAnyLevelAndACopyInTheLevelShown) {
    returningUser();
    write("report.txt", "quarterly");
    write("copy.txt", "copied");
    fs::create_directories(cloudDocuments_ / "Sub");
    auto root = start();
    choose(*root, "report.txt", "Cut");
    EXPECT_TRUE(delegate_->movingFile());

    auto browser = tapICloudButton();
    ASSERT_TRUE(browser);
    tapRow(*browser, "Sub");
    auto sub = top<ICloudViewController>();
    ASSERT_TRUE(sub->pasteButton()->isEnabled());
    LogCapture log;
    ASSERT_TRUE(sub->pasteButton()->tap());
    settle();
    EXPECT_FALSE(fs::exists(documents() / "report.txt"));
    EXPECT_EQ(readFile(cloudDocuments_ / "report.txt"), "quarterly");
    EXPECT_FALSE(fs::exists(cloudDocuments_ / "Sub/report.txt"));
    EXPECT_FALSE(FileClipboard::hasItem());
    EXPECT_TRUE(log.contains("moved file to cloud: <FileRepresentation fileName=report.txt url=file://" +
                             (cloudDocuments_ / "report.txt").string() + ">"))
        << "logged with the destination";
    EXPECT_TRUE(rows(*sub).empty());

    // The root level lists it once the manager reported it.
    ASSERT_TRUE(nav()->tapBackButton());
    settle();
    EXPECT_EQ(rows(*browser), (Strings{"Sub", "report.txt"}));

    // A copy lands where the browser stands.
    ASSERT_TRUE(nav()->tapBackButton());
    choose(*root, "copy.txt", "Copy");
    tapICloudButton();
    tapRow(*top<ICloudViewController>(), "Sub");
    sub = top<ICloudViewController>();
    ASSERT_TRUE(sub->pasteButton()->tap());
    settle();
    EXPECT_EQ(readFile(cloudDocuments_ / "Sub/copy.txt"), "copied");
    EXPECT_EQ(readFile(documents() / "copy.txt"), "copied");
    EXPECT_EQ(rows(*sub), Strings{"copy.txt"});
}

TEST_F(ICloudBrowserTest, PastingACutFileOverANameInTheContainerAsksFirst) {
    returningUser();
    write("report.txt", "new");
    cloudWrite("report.txt", "old");
    auto root = start();
    choose(*root, "report.txt", "Cut");
    auto browser = tapICloudButton();
    ASSERT_TRUE(browser->pasteButton()->tap());
    auto question = lastShown<UIAlertView>();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->message(), "Overwrite report.txt?");
    tapTitled(*question, "No");
    settle();
    EXPECT_EQ(readFile(cloudDocuments_ / "report.txt"), "old");
    EXPECT_EQ(readFile(documents() / "report.txt"), "new");

    ASSERT_TRUE(browser->pasteButton()->tap());
    tapTitled(*lastShown<UIAlertView>(), "Yes");
    settle();
    EXPECT_EQ(readFile(cloudDocuments_ / "report.txt"), "new");
    EXPECT_FALSE(fs::exists(documents() / "report.txt"));
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(cloudDocuments_)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, Strings{"report.txt"}) << "nothing staged is left behind";
    EXPECT_EQ(rows(*browser), Strings{"report.txt"});
}

TEST_F(ICloudBrowserTest, AMoveIntoICloudThatFailsIsOnlyLogged) {
    returningUser();
    write("report.txt", "quarterly");
    auto root = start();
    choose(*root, "report.txt", "Cut");
    auto browser = tapICloudButton();
    // Signed out between the cut and the paste.
    ASSERT_TRUE(Ubiquity::signOut());
    LogCapture log;
    browser->moveFileToiCloud(FileRepresentation{"report.txt", documents() / "report.txt"});
    settle();
    EXPECT_TRUE(log.contains("Couldn't move file to iCloud: <FileRepresentation fileName=report.txt url=file://" +
                             (documents() / "report.txt").string() + ">"))
        << "logged with the file it was given";
    EXPECT_EQ(readFile(documents() / "report.txt"), "quarterly") << "the file stays where it was";
    EXPECT_FALSE(fs::exists(cloudDocuments_ / "report.txt"));
}

// ---- Delete and open ------------------------------------------------------------

TEST_F(ICloudBrowserTest, DeletingARowRemovesTheFileAndAsksForTheList) {
    returningUser();
    cloudWrite("a.txt", "a");
    cloudWrite("b.txt", "b");
    start();
    auto browser = tapICloudButton();
    ASSERT_EQ(rows(*browser), (Strings{"a.txt", "b.txt"}));
    ASSERT_TRUE(browser->tableView()->commitDelete({0, 0}));
    EXPECT_FALSE(fs::exists(cloudDocuments_ / "a.txt"));
    EXPECT_EQ(rows(*browser), Strings{"b.txt"}) << "gone at once";
    settle();
    EXPECT_EQ(browser->fileNameList(), Strings{"b.txt"}) << "the manager's list follows";
}

TEST_F(ICloudBrowserTest, AnOpenDocumentFileInTheContainerConvertsAndShows) {
    returningUser();
    fs::copy_file(testsupport::fixture("odf/agenda.odt"), cloudDocuments_ / "agenda.odt");
    cloudWrite("plain.txt", "plain");
    start();
    auto browser = openViewingBrowser();
    ASSERT_EQ(rows(*browser), (Strings{"agenda.odt", "plain.txt"}));
    tapRow(*browser, "agenda.odt");
    settle();
    ASSERT_EQ(browser->viewers->size(), 1u);
    const auto& shown = browser->viewers->front()->shown;
    ASSERT_EQ(shown.size(), 1u);
    fs::path page = OdfConverter::getTemporaryFolderPath("agenda.odt") / OdfConverter::getOutputFilename("agenda.odt");
    EXPECT_EQ(shown[0].fileURL, URL::fileURL(page));
    EXPECT_EQ(shown[0].docURL, URL::fileURL(cloudDocuments_ / "agenda.odt"));
    std::string html = readFile(page);
    EXPECT_NE(html.find("<html"), std::string::npos);
    EXPECT_EQ(html.find("office:document-content"), std::string::npos) << "the page, not the raw XML";

    tapRow(*browser, "plain.txt");
    ASSERT_EQ(browser->viewers->size(), 2u);
    EXPECT_EQ(browser->viewers->back()->shown.at(0).fileURL, URL::fileURL(cloudDocuments_ / "plain.txt"));
}

TEST_F(ICloudBrowserTest, OnAPadTheDetailPaneShowsWhatTheICloudBrowserOpens) {
    returningUser();
    cloudWrite("plain.txt", "plain");
    auto pane = std::make_shared<RecordingPane>();
    delegate_ = launchPad(pane, UIInterfaceOrientation::LandscapeLeft);
    auto browser = tapICloudButton();
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->firstDetailViewController(), pane) << "handed down by the Documents browser";
    tapRow(*browser, "plain.txt");
    ASSERT_EQ(pane->shown.size(), 1u);
    EXPECT_EQ(pane->shown[0].fileURL, URL::fileURL(cloudDocuments_ / "plain.txt"));
    EXPECT_TRUE(browser->firstDetailViewPicked());
}

}  // namespace
