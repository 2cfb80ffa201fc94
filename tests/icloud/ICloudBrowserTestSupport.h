/*
 * Builds the shared fixture for the iCloud browser tests on top of ShellFixture. SetUp signs in a
 * fixed account, creates the container's Documents folder under the test directory, makes a
 * manager and hands it to ICloudViewController, then waits for the manager's query to start. Each
 * test then calls start() to launch the application and drives it through helpers that tap
 * buttons, rows and sheets and read back table rows, cell pictures and alert titles. Automatic
 * polling is off and results arrive on the main loop, so settle() is the step that makes any tap
 * or file change visible. TearDown undoes SetUp in reverse order.
 */
#pragma once

// The fixture of the iCloud browser's tests: a signed-in account with the
// container's Documents folder, a manager of the test's own that the
// browsers use, the launched application, and helpers that read and touch
// the levels as a person does.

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

namespace icloudbrowsertest {

using namespace platform;
using namespace shelltest;

using Strings = std::vector<std::string>;

// An iCloud browser whose iPhone viewer records.
using ViewingICloud = ViewingBrowser<ICloudViewController>;

class ICloudBrowserTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        // With automatic polling off, file and account changes are seen only when settle() polls
        // or a test checks availability itself, so each test decides when the browser learns of a
        // change.
        Ubiquity::setAutomaticPolling(false);
        ASSERT_TRUE(Ubiquity::signIn("account-1"));
        // dir_ comes from ShellFixture; tool() passes dir_/icloud as its --icloud folder, so the
        // helper tool and the manager work on the same tree.
        cloudDocuments_ = dir_.path() / "icloud/Container/Documents";
        fs::create_directories(cloudDocuments_);
        manager_ = iCloud::create();
        // The setting is static and outlives the fixture, which is why TearDown clears it before
        // releasing the manager.
        ICloudViewController::setCloudForTesting(manager_);
        // The container look-up runs in the background.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return manager_->query()->isStarted(); }, 20));
    }
    // settle() runs first so pending deliveries reach the browsers while the manager still exists;
    // only then is the static cleared and the manager released.
    void TearDown() override {
        settle();
        ICloudViewController::setCloudForTesting(nullptr);
        manager_.reset();
        // Polling is turned back on so later fixtures start from the usual setting.
        Ubiquity::setAutomaticPolling(true);
        ShellFixture::TearDown();
    }

    // The user has seen the browser before and wants iCloud.
    static void returningUser(bool wantsCloud = true) {
        // Setting kHasLaunchedOnceKey skips the first-use welcome screen; passing false for
        // wantsCloud gives the turned-off case, where the welcome screen offers to turn iCloud on.
        auto& defaults = UserDefaults::standardUserDefaults();
        defaults.setBool(true, ICloudViewController::kHasLaunchedOnceKey);
        defaults.setBool(wantsCloud, ICloudViewController::kUserCloudPrefKey);
    }
    void cloudWrite(const std::string& relative, std::string_view text) {
        testsupport::writeFile(cloudDocuments_ / relative, text);
    }
    // Lets the query look and the main loop deliver everything under way.
    static void settle() {
        // pollNow lets the query see file and account changes, the idle run delivers what that
        // started, and a runUntil whose predicate is always false then runs the loop for a fixed
        // 0.05 to catch work posted late.
        Ubiquity::pollNow();
        BackgroundActivity::runMainRunLoopUntilIdle(30);
        RunLoop::main().runUntil([] { return false; }, 0.05);
    }
    int tool(const std::string& arguments) {
        // status starts at -1 and is returned unchanged if runCommand does not write it; the
        // tool's output is thrown away, so tests see only the exit status, with 0 meaning success.
        int status = -1;
        testsupport::runCommand(std::string(LANTREL_ICLOUD_TOOL) + " --icloud '" + (dir_.path() / "icloud").string() +
                                    "' " + arguments + " >/dev/null 2>&1",
                                &status);
        return status;
    }

    std::shared_ptr<FileBrowserViewController> start() {
        // The delegate is kept because nav(), welcome() and the other helpers reach the screens
        // through it.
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
        // Looks for the toolbar item titled "iCloud"; after the tap and settle() it returns the
        // top controller cast to ICloudViewController, which is null if no browser was pushed, and
        // records a failure without a button.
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
        // Pushes the recording ViewingICloud itself instead of going through the toolbar button.
        auto browser = std::make_shared<ViewingICloud>();
        nav()->pushViewController(browser, true);
        settle();
        return browser;
    }
    std::shared_ptr<WelcomeViewController> welcome() const {
        return std::dynamic_pointer_cast<WelcomeViewController>(nav()->presentedViewController());
    }
    // Both tests need alpha and interaction together, so a half-faded button, or one whose alpha
    // and interaction disagree, counts as neither shown nor gone.
    static bool isShown(const UIButton& button) { return button.alpha() == 1.0 && button.isUserInteractionEnabled(); }
    static bool isGone(const UIButton& button) { return button.alpha() == 0.0 && !button.isUserInteractionEnabled(); }

    // Reads only section 0 and asks the table for each cell, so the result is what the table
    // shows, not the manager's whole list.
    Strings rows(FileBrowserViewController& level) const {
        Strings names;
        auto table = level.tableView();
        for (std::int64_t r = 0; r < table->numberOfRowsInSection(0); ++r)
            names.push_back(table->cellForRowAtIndexPath({0, r})->textLabel()->text());
        return names;
    }
    // Returns null for a missing name; with duplicate names the first row wins.
    std::shared_ptr<UITableViewCell> cellOf(FileBrowserViewController& level, const std::string& name) const {
        auto names = rows(level);
        auto it = std::find(names.begin(), names.end(), name);
        if (it == names.end()) return nullptr;
        return level.tableView()->cellForRowAtIndexPath({0, it - names.begin()});
    }
    // An ASSERT inside this void helper only leaves the helper; the calling test carries on, so
    // later checks fail on their own.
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
        // The detail button of the row opens the Options sheet, and tapTitled picks its row by
        // title rather than position.
        ASSERT_TRUE(level.tableView()->tapAccessoryButton({0, it - names.begin()}));
        auto sheet = lastShown<UIActionSheet>();
        ASSERT_TRUE(sheet);
        tapTitled(*sheet, title);
    }
    static Strings alertTitles() {
        Strings titles;
        // Only UIAlertView entries of the shown alerts count, in the order the application keeps
        // them.
        for (auto& view : UIApplication::sharedApplication().shownAlerts())
            if (auto alert = std::dynamic_pointer_cast<UIAlertView>(view)) titles.push_back(alert->title());
        return titles;
    }
    static std::string imageOf(const UITableViewCell& cell) {
        auto image = cell.imageView()->image();
        // A cell without a picture gives "(none)", so a comparison with a file name still fails
        // with a readable value.
        return image ? image->name() : "(none)";
    }

    fs::path cloudDocuments_;
    std::shared_ptr<iCloud> manager_;
    std::shared_ptr<LantrelAppDelegate> delegate_;
};

}  // namespace icloudbrowsertest
