// The console: what it prints for each kind of screen element, and how its
// commands reach the screens -- including that a bad command changes nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

#include "UITestSupport.h"
#include "platform/BackgroundActivity.h"
#include "platform/RunLoop.h"
#include "platform/ui/Console.h"
#include "platform/ui/TargetAction.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIEvent.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIMenuController.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIRefreshControl.h"
#include "platform/ui/UITableViewController.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UITouch.h"

using namespace platform;
using namespace uitest;

namespace {

// Two sections of rows; the second row has a detail button; rows can be
// deleted; selecting a row shows the edit menu, whose Delete removes it.
class ListScreen : public UITableViewController, public UITextFieldDelegate {
public:
    // Rows of section 0, while section 1 always has the single row "last". commitEditingStyle
    // erases from this vector so the table's row count follows it.
    std::vector<std::string> rows{"alpha", "beta", "gamma"};
    std::vector<std::string> calls;
    std::shared_ptr<UIBarButtonItem> paste;

    // The disabled Paste item and the edit button are rendered as "[Paste (disabled)]" and
    // "[Edit]". The refresh control's value-changed target is what the console's "pull" reaches.
    void viewDidLoad() override {
        UITableViewController::viewDidLoad();
        setTitle("List");
        navigationItem()->setRightBarButtonItem(editButtonItem());
        paste = UIBarButtonItem::itemWithTitle("Paste", UIBarButtonItemStyle::Bordered);
        paste->setEnabled(false);
        navigationItem()->setLeftBarButtonItem(paste);
        auto refresh = std::make_shared<UIRefreshControl>();
        refresh->addTarget([this](UIControl&) { calls.push_back("refresh"); }, UIControlEventValueChanged);
        tableView()->addSubview(refresh);
    }
    std::int64_t numberOfSectionsInTableView(UITableView&) override { return 2; }
    std::optional<std::string> titleForHeaderInSection(UITableView&, std::int64_t s) override {
        return s == 0 ? "Letters" : "Other";
    }
    std::int64_t numberOfRowsInSection(UITableView&, std::int64_t s) override {
        return s == 0 ? static_cast<std::int64_t>(rows.size()) : 1;
    }
    // In section 1 the cell has a light-gray label and a spinning accessory view, rendered
    // "(lightGray) (*)". In section 0, row 1 gets a detail-disclosure button, rendered "(i)", and
    // the other rows get an indicator, rendered ">".
    std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& table, const NSIndexPath& ip) override {
        auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Subtitle, "Cell");
        if (ip.section == 1) {
            cell->textLabel()->setText("last");
            cell->textLabel()->setTextColor(UIColor::lightGrayColor());
            auto spinner = std::make_shared<UIActivityIndicatorView>();
            spinner->startAnimating();
            cell->setAccessoryView(spinner);
            return cell;
        }
        cell->textLabel()->setText(rows[static_cast<std::size_t>(ip.row)]);
        cell->detailTextLabel()->setText("detail " + std::to_string(ip.row));
        if (ip.row == 1) {
            auto b = UIButton::buttonWithType(UIButtonType::DetailDisclosure);
            b->addTarget([this](UIControl&) { calls.push_back("detail button"); }, UIControlEventTouchUpInside);
            cell->setAccessoryView(b);
        } else {
            cell->setAccessoryType(UITableViewCellAccessoryType::DisclosureIndicator);
        }
        return cell;
    }
    // Records section.row, makes the screen first responder and shows the shared menu over the
    // row. The console then lists the menu, which offers only Delete because respondsToEditAction
    // allows nothing else.
    void didSelectRowAtIndexPath(UITableView& table, const NSIndexPath& ip) override {
        calls.push_back("select " + std::to_string(ip.section) + "." + std::to_string(ip.row));
        becomeFirstResponder();
        auto& menu = UIMenuController::sharedMenuController();
        menu.setTargetRect(table.rectForRowAtIndexPath(ip), tableView());
        menu.setMenuVisible(true, true);
    }
    // Only section 0 rows are removed. The row is erased from rows before deleteRowsAtIndexPaths
    // so the data source's count already matches. Section 1's row reports success and stays.
    bool commitEditingStyle(UITableView& table, UITableViewCellEditingStyle, const NSIndexPath& ip) override {
        if (ip.section != 0) return true;
        rows.erase(rows.begin() + ip.row);
        table.deleteRowsAtIndexPaths({ip}, UITableViewRowAnimation::Fade);
        return true;
    }
    bool canBecomeFirstResponder() const override { return true; }
    bool respondsToEditAction(UIEditAction a) const override { return a == UIEditAction::Delete; }
    // The menu's Delete goes through the same commitEditingStyle path as a row delete, using the
    // selected row; with no selection it does nothing.
    void delete_() override {
        if (auto ip = tableView()->indexPathForSelectedRow()) commitEditingStyle(*tableView(), UITableViewCellEditingStyle::Delete, *ip);
    }
};

// A window that records the touches it is sent.
class RecordingWindow : public UIWindow {
public:
    std::vector<std::string> seen;
    // The base runs first so the touch is still delivered. Each touch is then recorded with its
    // window coordinates, and any phase other than Began is written as "ended".
    void sendEvent(const UIEvent& event) override {
        UIWindow::sendEvent(event);
        for (auto& t : event.allTouches()) {
            CGPoint p = t->locationInView(nullptr);
            seen.push_back(std::string(t->phase() == UITouchPhase::Began ? "began " : "ended ") +
                           std::to_string(static_cast<int>(p.x)) + "," + std::to_string(static_cast<int>(p.y)));
        }
    }
};

// The list sits in a navigation controller inside a recording window. The time passer records each
// duration instead of waiting, so hold and wait return at once and tests can check the requested
// times.
class ConsoleCommands : public UIFixture {
protected:
    std::shared_ptr<ListScreen> list = std::make_shared<ListScreen>();
    std::shared_ptr<UINavigationController> nav = UINavigationController::withRootViewController(list);
    std::shared_ptr<RecordingWindow> window;
    Console console;
    std::vector<double> waited;

    void SetUp() override {
        UIFixture::SetUp();
        window = std::make_shared<RecordingWindow>();
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        console.setTimePasser([this](double s) { waited.push_back(s); });
    }
    // Keeps only the output text and drops the ok flag.
    std::string run(const std::string& line) {
        auto r = console.execute(line);
        return r.output;
    }
};

// The full render: title, bar items, section headers, then rows numbered across sections with the
// detail after "|" and then the accessory mark. #4 is section 1's only row.
TEST_F(ConsoleCommands, PrintsRowsSectionsAccessoriesAndBars) {
    EXPECT_EQ(console.render(),
              "== List ==\n"
              "left: [Paste (disabled)]\n"
              "right: [Edit]\n"
              "-- Letters --\n"
              " #1 alpha | detail 0 >\n"
              " #2 beta | detail 1 (i)\n"
              " #3 gamma | detail 2 >\n"
              "-- Other --\n"
              " #4 last (lightGray) (*)\n");
}

TEST_F(ConsoleCommands, ControlCharactersOfNamesAreShownEscapedAndStillTapped) {
    // Names from outside (a listing, an upload) that would drive a terminal:
    // a title and screen clear, a bell, a forged row, a right-to-left turn.
    list->rows = {"a\x1b]0;owned\x07" "b", "x\n #9 forged", "\x1b[2J\x1b[Hclear", "\xe2\x80\xae" "fdp.exe"};
    list->tableView()->reloadData();
    list->setTitle("in\x1b[31mred");
    UIAlertView::create("Alert", "File \x1b[1mbold\x07 saved", {}, "OK\r")->show();
    const std::string screen = console.render();
    // Every byte other than a newline must be 0x20 or above. Bytes of multi-byte UTF-8 text pass
    // because, read as unsigned char, they are at least 0x80.
    for (char c : screen) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
    EXPECT_EQ(screen.find("\xe2\x80\xae"), std::string::npos);
    EXPECT_NE(screen.find("== in\\x1B[31mred =="), std::string::npos) << screen;
    EXPECT_NE(screen.find(" #1 a\\x1B]0;owned\\x07b | detail 0 >\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find(" #2 x\\n #9 forged | detail 1 (i)\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find(" #4 \\u202Efdp.exe"), std::string::npos) << screen;
    EXPECT_NE(screen.find("|   File \\x1B[1mbold\\x07 saved\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("[OK\\r]"), std::string::npos) << screen;
    // What is printed is what can be typed.
    auto answered = console.execute("tap OK\\r");
    EXPECT_TRUE(answered.ok) << answered.output;
    auto tapped = console.execute("tap \\x1B[2J\\x1B[Hclear");
    EXPECT_TRUE(tapped.ok) << tapped.output;
    // The escaped name matched the third row of section 0, hence "select 0.2".
    EXPECT_EQ(list->calls.back(), "select 0.2");
    // A failure's line that names the row shows it escaped too.
    auto failed = console.execute("detail #1");
    EXPECT_EQ(failed.output, "error: row \"a\\x1B]0;owned\\x07b\" has no detail button\n");
}

// Each bad command must fail with exactly one line starting "error: " and leave the render
// unchanged. The list includes tapping the disabled Paste item and typing on a screen with no text
// field. None may reach the screen's journal or the time passer.
TEST_F(ConsoleCommands, ABadCommandPrintsOneLineAndChangesNothing) {
    const std::string before = console.render();
    for (const char* bad : {"jump", "tap Nothing", "tap #9", "tap #0", "tap #x", "detail alpha", "delete #4x", "hold 1",
                            "hold 1 2 3", "hold 9999 1", "wait forever", "wait -1", "back", "pull now", "rotate sideways",
                            "tap Paste", "type hello", "show me"}) {
        auto r = console.execute(bad);
        EXPECT_FALSE(r.ok) << bad;
        EXPECT_EQ(r.output.rfind("error: ", 0), 0u) << bad << ": " << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << bad;
        EXPECT_EQ(console.render(), before) << bad;
    }
    EXPECT_TRUE(list->calls.empty());
    EXPECT_TRUE(waited.empty());
}

// Row text and #numbers both select. #4 is the one row of section 1, so it gives "select 1.0".
// "ALPHA" reaches "alpha" only because no row matches it exactly.
TEST_F(ConsoleCommands, TapFindsRowsByTextAndNumberAcrossSections) {
    run("tap gamma");
    run("tap #4");
    run("tap ALPHA");  // case is forgiven when nothing matches exactly
    EXPECT_EQ(list->calls[0], "select 0.2");
    EXPECT_EQ(list->calls[1], "select 1.0");
    EXPECT_EQ(list->calls[2], "select 0.0");
}

// "detail" on a row without a detail button fails with a line naming the row. After "delete
// alpha", gamma's tap output shows the edit menu. The menu's Delete removes gamma, and the next
// output no longer shows a menu.
TEST_F(ConsoleCommands, DetailDeleteAndTheEditMenu) {
    run("detail beta");
    EXPECT_EQ(list->calls, (std::vector<std::string>{"detail button"}));
    EXPECT_EQ(run("detail #1"), "error: row \"alpha\" has no detail button\n");
    run("delete alpha");
    EXPECT_EQ(list->rows, (std::vector<std::string>{"beta", "gamma"}));
    std::string out = run("tap gamma");
    EXPECT_NE(out.find("menu: [Delete]\n"), std::string::npos) << out;
    out = run("tap Delete");
    EXPECT_EQ(list->rows, (std::vector<std::string>{"beta"}));
    EXPECT_EQ(out.find("menu:"), std::string::npos) << "the menu went away";
}

// "edit" toggles editing. While editing, the render shows Done on the right and a "(-)" mark on
// the rows of both sections.
TEST_F(ConsoleCommands, EditTogglesTheStandardButton) {
    std::string out = run("edit");
    EXPECT_TRUE(list->isEditing());
    EXPECT_NE(out.find("right: [Done]\n"), std::string::npos);
    EXPECT_NE(out.find(" (-) #1 alpha"), std::string::npos) << out;
    EXPECT_NE(out.find(" (-) #4 last"), std::string::npos) << "the second section's row is editable too" << out;
    run("edit");
    EXPECT_FALSE(list->isEditing());
}

// While an alert shows, every command aimed at the screen behind fails with one fixed message,
// even for names that exist nowhere. Only the alert's buttons take taps, and "Yes" reports index 1
// because the cancel button "No" is 0.
TEST_F(ConsoleCommands, AnAlertTakesEveryTapUntilAnswered) {
    class Answer : public UIAlertViewDelegate {
    public:
        std::int64_t index = -2;
        void clickedButtonAtIndex(UIAlertView&, std::int64_t i) override { index = i; }
    };
    auto answer = std::make_shared<Answer>();
    UIAlertView::create("Confirm", "Overwrite gamma?", answer, "No", {"Yes"})->show();
    std::string screen = console.render();
    EXPECT_NE(screen.find("+-- alert: Confirm\n|   Overwrite gamma?\n|   [No] [Yes]\n+--\n"), std::string::npos) << screen;
    // Every command that would touch what lies behind says why it cannot.
    for (const char* behind : {"tap alpha", "tap #2", "tap Nothing", "tap [Edit]", "delete alpha", "delete #1",
                               "detail beta", "back", "pull"}) {
        auto r = console.execute(behind);
        EXPECT_FALSE(r.ok) << behind;
        EXPECT_EQ(r.output, "error: the alert waits for an answer: tap one of its buttons\n") << behind;
    }
    EXPECT_TRUE(list->calls.empty());
    EXPECT_EQ(list->rows.size(), 3u);
    EXPECT_TRUE(console.execute("tap Yes").ok);
    EXPECT_EQ(answer->index, 1);
}

// What a terminal sends for keys that are no text (Ctrl-L, a tab, an arrow
// key) is no part of a command.
TEST_F(ConsoleCommands, ControlCharactersAndKeySequencesAreIgnored) {
    struct Case {
        const char* typed;
        const char* call;  // nullptr: nothing happens, and no error
    };
    // Escape sequences, form feeds, DEL and Ctrl-C bytes are dropped, and a tab separates words as
    // a space does. For example, "al\x7fpha" becomes "alpha". A line made only of such keys
    // succeeds and does nothing.
    const Case cases[] = {
        {"\x0ctap gamma", "select 0.2"},
        {"tap\tbeta\x0c", "select 0.1"},
        {"\x1b[Atap #4", "select 1.0"},
        {"\x1bOBtap al\x7fpha", "select 0.0"},
        {"\x1b[1;5Dtap\x1b[C alpha\x03", "select 0.0"},
        {"\x0c", nullptr},
        {"\x1b[A\x1b[B", nullptr},
    };
    for (const auto& c : cases) {
        list->calls.clear();
        auto r = console.execute(c.typed);
        EXPECT_TRUE(r.ok) << c.typed << ": " << r.output;
        if (c.call) {
            EXPECT_EQ(list->calls, std::vector<std::string>{c.call}) << c.typed;
        } else {
            EXPECT_TRUE(list->calls.empty()) << c.typed;
        }
        EXPECT_EQ(r.output.find("unknown command"), std::string::npos) << r.output;
    }
}

// With no field focused, "type" focuses the first field, types into it and presses return, which
// the first field's delegate records. Once the second field has focus it takes the text, and the
// output marks it focused. The second field has no delegate, so its return is not recorded.
TEST_F(ConsoleCommands, TypeGoesToTheFocusedFieldAndPressesReturn) {
    class FieldScreen : public UIViewController, public UITextFieldDelegate {
    public:
        std::shared_ptr<UITextField> first = std::make_shared<UITextField>(CGRectMake(0, 0, 100, 30));
        std::shared_ptr<UITextField> second = std::make_shared<UITextField>(CGRectMake(0, 40, 100, 30));
        std::vector<std::string> returned;
        void viewDidLoad() override {
            first->setPlaceholder("First");
            second->setPlaceholder("Second");
            view()->addSubview(first);
            view()->addSubview(second);
            first->setDelegate(sharedAs<FieldScreen>());
        }
        std::optional<bool> textFieldShouldReturn(UITextField& f) override {
            returned.push_back(f.text());
            f.resignFirstResponder();
            return true;
        }
    };
    auto screen = std::make_shared<FieldScreen>();
    nav->pushViewController(screen, false);
    run("type one");  // no field has focus: the first takes it
    EXPECT_EQ(screen->returned, (std::vector<std::string>{"one"}));
    screen->second->becomeFirstResponder();
    std::string out = run("type two");
    EXPECT_EQ(screen->second->text(), "two");
    EXPECT_EQ(screen->first->text(), "one");
    EXPECT_NE(out.find("field: \"two\" (focused)"), std::string::npos) << out;
}

// "hold" sends Began then Ended at the same window point and asks the time passer for one second.
// "wait" passes its number through unchanged.
TEST_F(ConsoleCommands, HoldSendsATouchThroughTheWindowAndWaits) {
    run("hold 100 50");
    EXPECT_EQ(window->seen, (std::vector<std::string>{"began 100,50", "ended 100,50"}));
    EXPECT_EQ(waited, (std::vector<double>{1.0}));
    run("wait 2.5");
    EXPECT_EQ(waited.back(), 2.5);
}

// "pull" fires the refresh target, the render shows "(refreshing)", and a second pull fails. A
// pushed screen adds a back line naming the previous title, and "back" pops to the list. "rotate"
// with no argument turns to LandscapeLeft and swaps the window bounds to 480 by 320. "rotate
// portrait" turns back.
TEST_F(ConsoleCommands, PullBackAndRotate) {
    run("pull");
    EXPECT_EQ(list->calls, (std::vector<std::string>{"refresh"}));
    EXPECT_NE(console.render().find("(refreshing)"), std::string::npos);
    EXPECT_EQ(run("pull"), "error: the table is refreshing already\n");
    auto second = std::make_shared<RecordingController>("Second", makeJournal());
    nav->pushViewController(second, false);
    EXPECT_NE(console.render().find("back: < List\n"), std::string::npos);
    run("back");
    EXPECT_EQ(nav->topViewController(), list);
    run("rotate");
    EXPECT_EQ(UIApplication::sharedApplication().statusBarOrientation(), UIInterfaceOrientation::LandscapeLeft);
    EXPECT_EQ(window->bounds().size, (CGSize{480, 320}));
    run("rotate portrait");
    EXPECT_EQ(UIApplication::sharedApplication().statusBarOrientation(), UIInterfaceOrientation::Portrait);
}

// run echoes each command after "> " and writes errors below it. It stops at quit, so "tap beta"
// never runs, and it returns 1 because one command failed.
TEST_F(ConsoleCommands, RunEchoesAndStopsAtQuit) {
    std::istringstream in("tap alpha\n\nnonsense\nquit\ntap beta\n");
    std::ostringstream out;
    int status = console.run(in, out, true);
    EXPECT_EQ(status, 1) << "a command failed";
    std::string text = out.str();
    EXPECT_NE(text.find("> tap alpha\n"), std::string::npos);
    EXPECT_NE(text.find("> nonsense\nerror: unknown command \"nonsense\" (help lists the commands)\n"), std::string::npos);
    EXPECT_EQ(text.find("tap beta"), std::string::npos) << "nothing after quit";
    EXPECT_EQ(list->calls, (std::vector<std::string>{"select 0.0"}));
}

// The quit descriptor (SIGTERM, in lantrel) ends a run as quit does, also
// while the console runs the main run loop: during a wait, and while it
// waits for work elsewhere that would end only after a minute.
TEST_F(ConsoleCommands, TheQuitDescriptorEndsARunAsQuitDoes) {
    struct Case {
        const char* what;
        const char* commands;
        bool workElsewhere;
    };
    // In each case a thread writes to the quit pipe 100 ms in, while the run is blocked. One case
    // blocks in "wait 60"; the other blocks in "show", which waits on a BackgroundActivity that
    // never ends. The run must stop before "tap alpha".
    for (const Case& c : {Case{"a wait", "wait 60\ntap alpha\n", false}, Case{"work elsewhere", "show\ntap alpha\n", true}}) {
        SCOPED_TRACE(c.what);
        int quit[2];
        ASSERT_EQ(::pipe(quit), 0);
        // This local console shadows the fixture's, so it has no recording time passer and its
        // waits are real waits on the main run loop.
        Console console;  // its waits run the main run loop
        console.setQuitDescriptor(quit[0]);
        // The activity lives until the end of the iteration, so it is still unfinished for the
        // whole run.
        auto work = c.workElsewhere ? std::make_unique<BackgroundActivity>("never reports") : nullptr;
        std::thread asker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_EQ(::write(quit[1], "q", 1), 1);
        });
        std::istringstream in(c.commands);
        std::ostringstream out;
        console.run(in, out, true);
        asker.join();
        EXPECT_EQ(out.str().find("> tap alpha"), std::string::npos) << out.str();
        EXPECT_TRUE(list->calls.empty());
        // Asked before the run: no command runs at all.
        std::istringstream again("tap alpha\n");
        std::ostringstream none;
        console.run(again, none, true);
        EXPECT_EQ(none.str().find("> tap alpha"), std::string::npos) << none.str();
        EXPECT_TRUE(list->calls.empty());
        ::close(quit[0]);
        ::close(quit[1]);
    }
}

}  // namespace

// A worker posts to the main run loop after 50 ms. The output of "show" must already begin with
// the reported title, so "show" waits until the posted block has run and no BackgroundActivity
// remains. The screen is captured weakly, so the posted block does not keep it alive. The activity
// is moved into the block and released there, after the title changes.
TEST_F(ConsoleCommands, TheScreenAfterACommandShowsWhatWorkUnderWayElsewhereReportedBack) {
    // A conversion-like job: another thread reports to the main run loop a
    // while after the command.
    auto activity = std::make_shared<BackgroundActivity>("job");
    std::weak_ptr<ListScreen> screen = list;
    std::thread worker([activity = std::move(activity), screen]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        RunLoop::main().post([activity = std::move(activity), screen]() mutable {
            if (auto s = screen.lock()) s->setTitle("Reported");
            activity.reset();
        });
    });
    std::string out = run("show");
    worker.join();
    EXPECT_EQ(BackgroundActivity::count(), 0u);
    EXPECT_EQ(out.rfind("== Reported ==\n", 0), 0u) << out;
}
