// The iCloud browser and its welcome screen in the launched application:
// the welcome screen's roads (first use, signed out, turned off and on
// again), and rows from the manager's list with state pictures, pull to
// refresh.

#include <gtest/gtest.h>

#include "ICloudBrowserTestSupport.h"

using namespace icloudbrowsertest;
using testsupport::readFile;

namespace {

// ---- The welcome screen -------------------------------------------------------

TEST_F(ICloudBrowserTest, FirstUseShowsTheWelcomeScreenEvenWithICloudReadyAndTheSecondDoesNot) {
    // Only the iCloud preference is set, not kHasLaunchedOnceKey, so this is a first use even
    // though the account is signed in and the user wants iCloud.
    UserDefaults::standardUserDefaults().setBool(true, ICloudViewController::kUserCloudPrefKey);
    cloudWrite("notes.txt", "in the cloud");
    start();
    auto browser = tapICloudButton();
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->title(), "iCloud Drive");
    // welcome() is the presented controller cast to WelcomeViewController; null means no welcome
    // screen is up.
    auto screen = welcome();
    ASSERT_TRUE(screen) << "first use";
    EXPECT_TRUE(UserDefaults::standardUserDefaults().boolForKey(ICloudViewController::kHasLaunchedOnceKey));
    // While the screen is up it is the manager's delegate, so availability news reaches it and not
    // the browser underneath.
    EXPECT_EQ(manager_->delegate(), std::dynamic_pointer_cast<iCloudDelegate>(screen)) << "the screen listens while shown";
    EXPECT_TRUE(isShown(*screen->startCloudButton()));
    EXPECT_TRUE(isGone(*screen->setupCloudButton()));
    // No alert is expected here because the account is signed in and iCloud is turned on.
    EXPECT_TRUE(alertTitles().empty());

    // settle() lets the dismissal and the first list delivery happen before the checks below.
    ASSERT_TRUE(screen->startCloudButton()->tap());
    settle();
    EXPECT_FALSE(nav()->presentedViewController());
    EXPECT_EQ(manager_->delegate(), std::dynamic_pointer_cast<iCloudDelegate>(browser)) << "taken back on iCloud Ready";
    EXPECT_EQ(rows(*browser), Strings{"notes.txt"});

    // Shown again: no welcome screen, the list straight away.
    ASSERT_TRUE(nav()->tapBackButton());
    // The first visit wrote kHasLaunchedOnceKey, so the newly pushed browser shows its list
    // without the welcome screen.
    auto again = tapICloudButton();
    ASSERT_TRUE(again);
    EXPECT_FALSE(welcome());
    EXPECT_EQ(rows(*again), Strings{"notes.txt"});
}

TEST_F(ICloudBrowserTest, SignedOutTheWelcomeScreenExplainsHowToSetUpICloud) {
    // A returning user who wants iCloud, so only the sign-out can bring the welcome screen.
    returningUser();
    ASSERT_TRUE(Ubiquity::signOut());
    start();
    auto browser = tapICloudButton();
    ASSERT_TRUE(browser);
    // The unavailable alert comes on opening the browser; only after its single button does the
    // welcome screen stand alone.
    EXPECT_EQ(alertTitles(), Strings{"iCloud Unavailable"});
    auto unavailable = lastShown<UIAlertView>();
    EXPECT_EQ(unavailable->message(),
              "iCloud is no longer available. Make sure that you are signed into a valid iCloud account.");
    ASSERT_EQ(unavailable->numberOfButtons(), 1);
    EXPECT_EQ(unavailable->buttonTitleAtIndex(0), "Okay");
    ASSERT_TRUE(unavailable->tapButtonAtIndex(0));

    auto screen = welcome();
    ASSERT_TRUE(screen) << "one welcome screen";
    // Signed out, the start button is hidden (alpha 0, no interaction) and the set-up button is
    // offered instead.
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
    // The only button just closes the alert; the same screen stays presented with the same
    // buttons.
    ASSERT_TRUE(setup->tapButtonAtIndex(0));
    EXPECT_TRUE(isShown(*screen->setupCloudButton())) << "nothing changes after Okay";
    EXPECT_TRUE(isGone(*screen->startCloudButton()));
    EXPECT_EQ(welcome(), screen);
}

TEST_F(ICloudBrowserTest, TurnedOffTheWelcomeScreenTurnsICloudOnAgain) {
    // Signed in but with the preference off: no unavailable alert, yet the welcome screen offers
    // set-up.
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
    // tapTitled picks the button by its title, so the check does not depend on the order asserted
    // above.
    tapTitled(*disabled, "Cancel");
    EXPECT_FALSE(UserDefaults::standardUserDefaults().boolForKey(ICloudViewController::kUserCloudPrefKey));
    EXPECT_TRUE(isShown(*screen->setupCloudButton()));

    // Turned on: the start button at once.
    ASSERT_TRUE(screen->setupCloudButton()->tap());
    // Turning iCloud on writes the preference and swaps the buttons at once, without a poll or
    // settle().
    tapTitled(*lastShown<UIAlertView>(), "Turn On iCloud");
    EXPECT_TRUE(UserDefaults::standardUserDefaults().boolForKey(ICloudViewController::kUserCloudPrefKey));
    EXPECT_TRUE(isShown(*screen->startCloudButton()));
    EXPECT_TRUE(isGone(*screen->setupCloudButton()));

    // Signed out while the screen is up: the start button goes again.
    ASSERT_TRUE(Ubiquity::signOut());
    // With automatic polling off, the explicit availability check is what tells the screen, as the
    // manager's delegate, that the account is gone.
    EXPECT_FALSE(manager_->checkCloudAvailability());
    EXPECT_TRUE(isGone(*screen->startCloudButton()));
    EXPECT_TRUE(isShown(*screen->setupCloudButton()));
    // Signing in again with SetUp's account makes the check succeed and brings the start button
    // back.
    ASSERT_TRUE(Ubiquity::signIn("account-1"));
    EXPECT_TRUE(manager_->checkCloudAvailability());
    ASSERT_TRUE(screen->startCloudButton()->tap());
    settle();
    // Once the welcome screen is dismissed, the browser pushed by tapICloudButton is the top of
    // the navigation stack.
    auto browser = top<ICloudViewController>();
    ASSERT_TRUE(browser);
    EXPECT_FALSE(welcome());
    EXPECT_EQ(rows(*browser), Strings{"notes.txt"});
}

// Turned off and signed out: "Turn On iCloud" turns it on, the screen keeps
// its set-up button, and the log says why iCloud cannot be used; "Setup
// iCloud" says it again.
TEST_F(ICloudBrowserTest, TurnedOnWithoutAnAccountTheLogSaysWhy) {
    returningUser(false);
    ASSERT_TRUE(Ubiquity::signOut());
    start();
    tapICloudButton();
    // Taps through any "iCloud Unavailable" alerts without fixing how many appear; the loop stops
    // at the first other alert, when none is left, or when a tap fails.
    while (auto shown = lastShown<UIAlertView>()) {
        if (shown->title() != "iCloud Unavailable" || !shown->tapButtonAtIndex(0)) break;
    }
    auto screen = welcome();
    ASSERT_TRUE(screen);
    // The reason must match the log line character for character, including the token path from
    // Ubiquity.
    const std::string why = "iCloud is turned on for this app but not available: no iCloud account is signed in on "
                            "this machine: " +
                            Ubiquity::identityTokenPath().string() +
                            " holds no identity token (lantrel-icloud signin signs one in)";
    // The capture starts after the opening alerts, so the expected lines come from the two taps
    // below.
    LogCapture logs;
    ASSERT_TRUE(screen->setupCloudButton()->tap());
    tapTitled(*lastShown<UIAlertView>(), "Turn On iCloud");
    EXPECT_TRUE(UserDefaults::standardUserDefaults().boolForKey(ICloudViewController::kUserCloudPrefKey));
    EXPECT_TRUE(isShown(*screen->setupCloudButton()));
    // On failure the captured lines are printed to show what was logged instead.
    EXPECT_TRUE(logs.contains("Turn On iCloud: " + why)) << ::testing::PrintToString(logs.lines());

    // Now the preference is on but there is still no account, so the set-up button shows "Setup
    // iCloud" instead of "iCloud Disabled" and logs the same reason with its own prefix.
    ASSERT_TRUE(screen->setupCloudButton()->tap());
    EXPECT_EQ(lastShown<UIAlertView>()->title(), "Setup iCloud");
    EXPECT_TRUE(logs.contains("Set Up iCloud: " + why)) << ::testing::PrintToString(logs.lines());
}

TEST_F(ICloudBrowserTest, LosingICloudWhileTheListShowsBringsTheAlertAndTheWelcomeScreen) {
    returningUser();
    start();
    auto browser = tapICloudButton();
    ASSERT_TRUE(browser);
    ASSERT_FALSE(welcome());
    ASSERT_TRUE(Ubiquity::signOut());
    // The sign-out reaches the browser only through this check, which brings both the alert and
    // the welcome screen over the list.
    manager_->checkCloudAvailability();
    EXPECT_EQ(alertTitles(), Strings{"iCloud Unavailable"});
    ASSERT_TRUE(welcome());
}

// ---- Rows ---------------------------------------------------------------------

TEST_F(ICloudBrowserTest, EachLevelListsTheEntriesOfItsOwnFolder) {
    // The tree is top.txt, Sub/inner.txt and an empty Sub/Deeper, so the root level shows two rows
    // while the container holds four entries.
    returningUser();
    cloudWrite("top.txt", "top");
    cloudWrite("Sub/inner.txt", "inner");
    fs::create_directories(cloudDocuments_ / "Sub/Deeper");
    start();
    auto browser = tapICloudButton();
    ASSERT_TRUE(browser);
    EXPECT_EQ(rows(*browser), (Strings{"Sub", "top.txt"}));
    // The four are top.txt, Sub, Sub/inner.txt and Sub/Deeper: the level filters the manager's
    // full list down to its own folder.
    EXPECT_EQ(browser->fileNameList().size(), 4u) << "the manager delivers the whole container";
    EXPECT_EQ(imageOf(*cellOf(*browser, "Sub")), "Folder.png");
    // rfind with position 0 is a starts-with test; Sub holds two items, inner.txt and Deeper, and
    // its tiny size prints as 0.00KB; the text after the prefix is not checked.
    EXPECT_EQ(cellOf(*browser, "Sub")->detailTextLabel()->text().rfind("[0.00KB - 2 Items] ", 0), 0u);
    EXPECT_EQ(cellOf(*browser, "top.txt")->detailTextLabel()->text().rfind("[0.00KB] ", 0), 0u);
    EXPECT_DOUBLE_EQ(cellOf(*browser, "top.txt")->detailTextLabel()->minimumScaleFactor(), 0.3);

    // Tapping a folder row pushes a new level titled after the folder; settle() lets its list
    // arrive.
    tapRow(*browser, "Sub");
    auto sub = top<ICloudViewController>();
    ASSERT_NE(sub, browser);
    EXPECT_EQ(sub->title(), "Sub");
    settle();
    EXPECT_EQ(rows(*sub), (Strings{"Deeper", "inner.txt"}));
    // The pushed level takes the manager's delegate place while it is on top.
    EXPECT_EQ(manager_->delegate(), std::dynamic_pointer_cast<iCloudDelegate>(sub));
    // Back on the root level, the level takes the delegate place back.
    ASSERT_TRUE(nav()->tapBackButton());
    EXPECT_EQ(manager_->delegate(), std::dynamic_pointer_cast<iCloudDelegate>(browser));
}

TEST_F(ICloudBrowserTest, StatePicturesAndGreyRowsForAConflictMadeByAnotherDevice) {
    returningUser();
    cloudWrite("plain.txt", "plain");
    cloudWrite("clash.txt", "mine");
    // The helper tool adds a version of clash.txt written on another device, so the file is in
    // conflict when the browser first lists it.
    ASSERT_EQ(tool("conflict clash.txt --text theirs --device phone-2"), 0);
    start();
    auto browser = tapICloudButton();
    ASSERT_TRUE(browser);
    ASSERT_EQ(rows(*browser), (Strings{"clash.txt", "plain.txt"}));

    auto plain = cellOf(*browser, "plain.txt");
    // A file not open anywhere gets the closed picture and keeps its detail button.
    EXPECT_EQ(imageOf(*plain), "FileClosed.png") << "open nowhere";
    EXPECT_TRUE(plain->accessoryView()) << "the detail button";
    EXPECT_EQ(plain->textLabel()->textColor(), UIColor::blackColor());

    auto clash = cellOf(*browser, "clash.txt");
    EXPECT_EQ(imageOf(*clash), "FileInConflict.png");
    EXPECT_FALSE(clash->accessoryView());
    EXPECT_EQ(clash->accessoryType(), UITableViewCellAccessoryType::None);
    EXPECT_EQ(clash->textLabel()->textColor(), UIColor::lightGrayColor());
    EXPECT_EQ(clash->detailTextLabel()->textColor(), UIColor::lightGrayColor());
    // Row {0, 0} is clash.txt by the order asserted above; a conflicted row refuses the detail
    // tap.
    EXPECT_FALSE(browser->tableView()->tapAccessoryButton({0, 0}));

    // The conflict settled by the other device: the row is plain again.
    ASSERT_EQ(tool("remove clash.txt"), 0);
    cloudWrite("clash.txt", "settled");
    browser->refreshCloudList();
    settle();
    // The cell is fetched again because the table may hand back a reused cell for the row.
    clash = cellOf(*browser, "clash.txt");
    ASSERT_TRUE(clash);
    EXPECT_EQ(imageOf(*clash), "FileClosed.png");
    EXPECT_EQ(clash->textLabel()->textColor(), UIColor::blackColor()) << "a reused cell loses the grey";
    EXPECT_TRUE(clash->accessoryView());
}

TEST_F(ICloudBrowserTest, PicturesByDocumentState) {
    struct Case {
        // No value for state means the document's state is unknown; blocked is the flag the call
        // is expected to write.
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
        // The flag starts at the opposite of the expected value, so the check proves
        // imageNameForState writes it rather than leaving it.
        bool blocked = !c.blocked;
        // In combined flags the problem state wins over closed: kClosed with kInConflict gives
        // FileInConflict.png and blocked true; 99 only labels the no-state case in failure
        // messages.
        EXPECT_EQ(ICloudViewController::imageNameForState(c.state, &blocked), c.image) << c.state.value_or(99);
        EXPECT_EQ(blocked, c.blocked) << c.state.value_or(99);
        // Each name in the table must resolve to a picture in the bundle.
        EXPECT_TRUE(UIImage::imageNamed(c.image)) << c.image << " is in the bundle";
    }
}

TEST_F(ICloudBrowserTest, PullToRefreshEndsWhenTheListArrivesAnEmptyOneToo) {
    returningUser();
    start();
    auto browser = tapICloudButton();
    ASSERT_TRUE(browser);
    // The table's refresh control must be the same object the browser exposes.
    auto control = browser->tableView()->refreshControl();
    ASSERT_TRUE(control);
    EXPECT_EQ(control, browser->refreshControl());
    EXPECT_TRUE(rows(*browser).empty());
    // With an empty container the pull starts refreshing, and the delivery of an empty list has to
    // end it just as a full one does.
    ASSERT_TRUE(control->pull());
    EXPECT_TRUE(control->isRefreshing());
    settle();
    EXPECT_FALSE(control->isRefreshing()) << "an empty list ends it";

    // The tool writes the file outside the application, so only the next pull and settle() bring
    // it into the rows.
    ASSERT_EQ(tool("write fresh.txt --text new"), 0);
    ASSERT_TRUE(control->pull());
    settle();
    EXPECT_FALSE(control->isRefreshing());
    EXPECT_EQ(rows(*browser), Strings{"fresh.txt"});
}

}  // namespace
