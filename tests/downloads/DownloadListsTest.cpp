// The two tabs of the download screen: the queue (downloads not done, in
// "Active Downloads" and "Queued Downloads"), its rows, start/pause and the
// edit menu's Delete; the history (finished downloads), its rows and swipe
// to delete; and the screen that holds both as tabs.

#include <gtest/gtest.h>

#include "DownloadTestSupport.h"
#include "MockServer.h"
#include "downloads/DownloadHistoryViewController.h"
#include "downloads/DownloadManagerViewController.h"
#include "downloads/DownloadQueueViewController.h"
#include "downloads/DownloadTableViewCell.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIMenuController.h"
#include "platform/ui/UITabBarController.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UIWindow.h"

using namespace platform;
using downloadtest::runUntil;

namespace {

// getFileSizeInMB divides the byte count by 1048576 and keeps the first four characters of the
// decimal text, so it truncates rather than rounds. For example, 5000000 bytes are 4.768… MB and
// show as "4.76MB", and 157286400 bytes are exactly 150 MB, whose first four characters "150."
// keep the point. Both nullopt and the largest uint64 stand for an unknown length and print "?".
TEST(DownloadSizeText, TheFirstFourCharactersOfTheMegabytesAndUnknownAsAQuestionMark) {
    struct Case {
        std::optional<std::uint64_t> bytes;
        const char* text;
    };
    const Case cases[] = {
        {1048576, "1.00MB"},
        {5000000, "4.76MB"},
        {157286400, "150.MB"},
        {1572864, "1.50MB"},
        {10485760, "10.0MB"},
        {512, "0.00MB"},
        {0, "0.00MB"},
        // Five digits and more are all kept: ten gigabytes are not 1024MB.
        {10737418240ull, "10240MB"},
        {std::nullopt, "?"},
        {std::numeric_limits<std::uint64_t>::max(), "?"},  // a response without a length
    };
    for (const auto& c : cases) {
        // Names the byte count of a failing case, or "unset" for nullopt, since the table rows
        // otherwise look alike in the failure output.
        SCOPED_TRACE(c.bytes ? std::to_string(*c.bytes) : "unset");
        EXPECT_EQ(DownloadQueueViewController::getFileSizeInMB(c.bytes), c.text);
    }
}

// progressOf divides received by expected and maps every case that would give a NaN, an infinity
// or a value above one to a number in range. A missing received count, a missing or zero expected
// count and the largest uint64 (an unknown length) all give 0, while 2048 of 1024 bytes clamps to
// 1.
TEST(DownloadProgress, ReceivedOverExpectedNeverANaN) {
    using Q = DownloadQueueViewController;
    constexpr auto unknown = std::numeric_limits<std::uint64_t>::max();
    EXPECT_FLOAT_EQ(Q::progressOf(512, 1024), 0.5f);
    EXPECT_FLOAT_EQ(Q::progressOf(std::nullopt, 1024), 0.0f);
    EXPECT_FLOAT_EQ(Q::progressOf(std::nullopt, std::nullopt), 0.0f);
    EXPECT_FLOAT_EQ(Q::progressOf(0, 0), 0.0f);
    EXPECT_FLOAT_EQ(Q::progressOf(7, 0), 0.0f);
    EXPECT_FLOAT_EQ(Q::progressOf(7000, unknown), 0.0f);
    EXPECT_FLOAT_EQ(Q::progressOf(2048, 1024), 1.0f);
}

// Each test gets a queue list and a history list bound to the same context, so records made with
// make() are what both lists fetch. The mock server serves the tests that start real downloads.
class ListsTest : public downloadtest::HomeTest {
protected:
    mocks::MockServer server;
    std::shared_ptr<DownloadQueueViewController> queue = std::make_shared<DownloadQueueViewController>();
    std::shared_ptr<DownloadHistoryViewController> history = std::make_shared<DownloadHistoryViewController>();

    std::shared_ptr<UIWindow> window;

    // The application is reset before the lists are bound, so no application state left by an
    // earlier test reaches this one.
    void SetUp() override {
        UIApplication::resetForTesting();
        queue->setManagedObjectContext(context);
        history->setManagedObjectContext(context);
    }
    // Releases this test's window and resets the application before the base class tears down its
    // own state.
    void TearDown() override {
        window.reset();
        UIApplication::resetForTesting();
        HomeTest::TearDown();
    }

    // Inserts one Download and saves it at once, so a fetch right after sees it. The expected
    // length stays unset unless given, which the lists show as an unknown size.
    std::shared_ptr<Download> make(const std::string& url, bool running, bool done, Date stamp,
                                   std::optional<std::uint64_t> expected = std::nullopt) {
        auto d = Download::insertNewDownload(*context, url);
        d->setRunning(running);
        d->setDone(done);
        d->setTimeStamp(stamp);
        if (expected) d->setBytesExpected(*expected);
        EXPECT_TRUE(context->save());
        return d;
    }
    // Reads the URL label of each row in a section. A row whose cell is not a
    // DownloadTableViewCell reads as "?", so a comparison fails instead of crashing on a null
    // cast.
    static std::vector<std::string> rowsOf(UITableView& table, std::int64_t section) {
        std::vector<std::string> out;
        for (std::int64_t r = 0; r < table.numberOfRowsInSection(section); ++r) {
            auto cell = std::dynamic_pointer_cast<DownloadTableViewCell>(table.cellForRowAtIndexPath({section, r}));
            out.push_back(cell ? cell->urlLabel()->text() : "?");
        }
        return out;
    }
    // Counts every stored Download through the fixture's context, done or not, whatever either
    // list shows.
    std::size_t storedRecords() {
        return context->executeFetchRequest(NSFetchRequest::fetchRequestWithEntityName("Download"))->size();
    }
    // Puts the list in a window, where its table shows cells.
    void show(const std::shared_ptr<UIViewController>& list) {
        window = std::make_shared<UIWindow>();
        window->setRootViewController(list);
        window->makeKeyAndVisible();
    }
};

// Records split by their two flags: running and not done go to "Active Downloads", neither running
// nor done to "Queued Downloads", and done ones appear in no queue section. So section 0 holds
// b.bin, and section 1 holds a.bin then c.bin.
TEST_F(ListsTest, TheQueueShowsActiveThenQueuedDownloadsAndNothingDone) {
    Date t(1.7e9);
    make("http://127.0.0.1:9/a.bin", false, false, t);
    make("http://127.0.0.1:9/b.bin", true, false, t);
    make("http://127.0.0.1:9/c.bin", false, false, t);
    make("http://127.0.0.1:9/done.bin", false, true, t);
    show(queue);
    queue->fetch();
    auto table = queue->tableView();
    ASSERT_EQ(table->numberOfSections(), 2);
    EXPECT_EQ(table->headerTitleForSection(0), "Active Downloads");
    EXPECT_EQ(table->headerTitleForSection(1), "Queued Downloads");
    EXPECT_EQ(rowsOf(*table, 0), std::vector<std::string>{"http://127.0.0.1:9/b.bin"});
    EXPECT_EQ(rowsOf(*table, 1), (std::vector<std::string>{"http://127.0.0.1:9/a.bin", "http://127.0.0.1:9/c.bin"}));

    // Only waiting ones: a single section, "Queued Downloads".
    queue->downloadAtIndexPath({0, 0})->setRunning(false);
    ASSERT_TRUE(context->save());
    queue->fetch();
    // With no running record the active section is dropped, so section 0 is the queued one with
    // all three waiting rows.
    ASSERT_EQ(table->numberOfSections(), 1);
    EXPECT_EQ(table->headerTitleForSection(0), "Queued Downloads");
    EXPECT_EQ(table->numberOfRowsInSection(0), 3);

    // The done record left out of the queue is the one row of the history.
    history->fetch();
    ASSERT_EQ(history->tableView()->numberOfSections(), 1);
    EXPECT_EQ(history->tableView()->numberOfRowsInSection(0), 1);
}

// The running record is the row in section 0 and the waiting one is the row in section 1. For the
// running one, 1048576 of 4 × 1048576 bytes gives 0.25 progress and "4.00MB", and its time label
// is the queue's own formatter applied to the timestamp.
TEST_F(ListsTest, AQueueRowShowsItsButtonURLProgressSizeAndTime) {
    Date t(1.7e9);
    auto waiting = make("http://127.0.0.1:9/new.bin", false, false, t);
    auto running = make("http://127.0.0.1:9/big.iso", true, false, t, 4 * 1048576);
    running->setBytesReceived(1048576);
    ASSERT_TRUE(context->save());
    // The capture starts before the fetch because building each cell logs its progress with six
    // decimals; both rows' lines are checked at the end.
    LogCapture logs;
    show(queue);
    queue->fetch();
    auto table = queue->tableView();

    auto cell = std::dynamic_pointer_cast<DownloadTableViewCell>(table->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->reuseIdentifier(), "DownloadCell");
    ASSERT_TRUE(cell->startPauseButton()->imageView()->image());
    EXPECT_EQ(cell->startPauseButton()->imageView()->image()->name(), "pauseButton.png");
    EXPECT_EQ(cell->urlLabel()->text(), "http://127.0.0.1:9/big.iso");
    EXPECT_FLOAT_EQ(cell->progressView()->progress(), 0.25f);
    EXPECT_EQ(cell->sizeLabel()->text(), "4.00MB");
    EXPECT_EQ(cell->timeLabel()->text(), DownloadQueueViewController::dateFormatter().string(t));
    EXPECT_FALSE(cell->timeLabel()->text().empty());

    // No response yet: the play button, no progress, an unknown size.
    cell = std::dynamic_pointer_cast<DownloadTableViewCell>(table->cellForRowAtIndexPath({1, 0}));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(cell->startPauseButton()->imageView()->image());
    EXPECT_EQ(cell->startPauseButton()->imageView()->image()->name(), "playButton.png");
    EXPECT_FLOAT_EQ(cell->progressView()->progress(), 0.0f);
    EXPECT_EQ(cell->sizeLabel()->text(), "?");
    EXPECT_TRUE(logs.contains("progress=0.250000"));
    EXPECT_TRUE(logs.contains("progress=0.000000"));
}

// The route sends 10000 bytes and then holds the rest until release("slow"), so the download stays
// running long enough to be paused.
TEST_F(ListsTest, ThePlayButtonStartsAWaitingDownloadAndPauseStopsARunningOne) {
    server.route("GET", "/slow.bin", {.generatedSize = 2000000, .hold = "slow", .holdAfter = 10000});
    auto record = make(server.url("/slow.bin"), false, false, Date(1.7e9));
    show(queue);
    queue->fetch();
    auto table = queue->tableView();
    auto cell = std::dynamic_pointer_cast<DownloadTableViewCell>(table->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(cell->startPauseButton()->tap());
    // A second tap before any answer came: still one download of the record.
    ASSERT_TRUE(cell->startPauseButton()->tap());
    // Workers and queued entries are counted together because the second tap may find the download
    // in either place; the total stays 1.
    auto manager = ZTDownloadManager::defaultManager();
    EXPECT_EQ(manager->liveWorkers().size() + manager->queue().size(), 1u);
    // Waits until the record is marked running and the held 10000 bytes have arrived, so the next
    // tap meets a running download.
    runUntil([&] { return record->running() && record->bytesReceived().value_or(0) >= 10000; });
    EXPECT_EQ(manager->liveWorkers().size(), 1u);

    // A second tap while it runs is a pause: the worker stops and the record
    // waits again.
    queue->fetch();
    EXPECT_EQ(table->headerTitleForSection(0), "Active Downloads");
    cell = std::dynamic_pointer_cast<DownloadTableViewCell>(table->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->startPauseButton()->imageView()->image()->name(), "pauseButton.png");
    ASSERT_TRUE(cell->startPauseButton()->tap());
    EXPECT_TRUE(manager->liveWorkers().empty());
    EXPECT_TRUE(manager->queue().empty());
    EXPECT_FALSE(record->running());
    EXPECT_FALSE(record->done());
    // Lets the server finish the held response so it is not left waiting after the test.
    server.release("slow");
}

// A download that fails goes back to the waiting ones and says why on its
// row, in a sentence, until it is started again.
TEST_F(ListsTest, AFailedDownloadSaysWhyOnItsRowUntilItIsStartedAgain) {
    struct Case {
        std::string url;
        std::string failure;
    };
    server.route("GET", "/missing.bin", {.status = 404});
    const Case cases[] = {
        {"http://127.0.0.1:9/refused.bin", "Failed: Could not connect to the server."},
        {server.url("/missing.bin"), "Failed: The server answered 404 (not found)"},
    };
    auto manager = ZTDownloadManager::defaultManager();
    show(queue);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto record = make(c.url, false, false, Date(1.7e9));
        // The time text is computed once so the row can be checked before and after the failure;
        // after it, the failure sentence follows the time after two spaces.
        const std::string time = DownloadQueueViewController::dateFormatter().string(Date(1.7e9));
        queue->fetch();
        auto cell = std::dynamic_pointer_cast<DownloadTableViewCell>(queue->tableView()->cellForRowAtIndexPath({0, 0}));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->timeLabel()->text(), time);
        LogCapture logs;
        ASSERT_TRUE(cell->startPauseButton()->tap());
        // Waits until the manager has no worker and nothing queued, the point at which the failed
        // download has been handed back.
        runUntil([&] { return manager->liveWorkers().empty() && manager->queue().empty(); });
        EXPECT_FALSE(record->running());
        EXPECT_FALSE(record->done());
        ASSERT_TRUE(manager->failureOf(record));
        // substr(8) drops the 8 characters of "Failed: ", since the log gives the bare reason
        // after the URL.
        EXPECT_TRUE(logs.contains("the download of " + c.url + " failed: " + c.failure.substr(8)));

        // After a refetch the row carries the failure and shows the play button, because the
        // record is not running.
        queue->fetch();
        cell = std::dynamic_pointer_cast<DownloadTableViewCell>(queue->tableView()->cellForRowAtIndexPath({0, 0}));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->timeLabel()->text(), time + "  " + c.failure);
        EXPECT_EQ(cell->startPauseButton()->imageView()->image()->name(), "playButton.png");

        // Started again, the row forgets the failure; deleting the record
        // forgets it too.
        ZTDownloadManager::queueFileDownload(record, false, ZTDownloadManager::FileCompletion());
        // Queuing clears the stored failure at once, before the new attempt runs. The same URL
        // fails again, so the failure is back once the manager is idle.
        EXPECT_FALSE(manager->failureOf(record));
        runUntil([&] { return manager->liveWorkers().empty() && manager->queue().empty(); });
        ASSERT_TRUE(manager->failureOf(record));
        ASSERT_TRUE(DownloadManagerViewController::deleteDownload(record));
        EXPECT_FALSE(manager->failureOf(record));
    }
}

// A record saved as running with no worker behind it, as a run that ended mid-download would leave
// it. The pause tap leaves the flag set and neither starts nor queues anything.
TEST_F(ListsTest, PausingARecordLeftRunningByAnEarlierRunChangesNothing) {
    auto record = make("http://127.0.0.1:9/stale.bin", true, false, Date(1.7e9));
    show(queue);
    queue->fetch();
    auto table = queue->tableView();
    EXPECT_EQ(table->headerTitleForSection(0), "Active Downloads");
    auto cell = std::dynamic_pointer_cast<DownloadTableViewCell>(table->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(cell->startPauseButton()->tap());
    EXPECT_TRUE(record->running());
    EXPECT_TRUE(ZTDownloadManager::defaultManager()->liveWorkers().empty());
    EXPECT_TRUE(ZTDownloadManager::defaultManager()->queue().empty());
}

TEST_F(ListsTest, TheEditMenuOffersDeleteOnlyAndDeletesTheSelectedRecord) {
    Date t(1.7e9);
    make("http://127.0.0.1:9/keep.bin", false, false, t);
    make("http://127.0.0.1:9/drop.bin", false, false, t);
    show(queue);
    queue->fetch();
    auto table = queue->tableView();
    ASSERT_EQ(rowsOf(*table, 0).at(1), "http://127.0.0.1:9/drop.bin");

    // delete_ acts on the table's selection, and none exists yet, so both records survive.
    queue->delete_();
    EXPECT_EQ(storedRecords(), 2u) << "nothing selected, nothing deleted";

    // Tapping a row selects it and shows the shared edit menu anchored at that row's rectangle,
    // with Delete as its only command; canPerformAction refuses others such as Paste.
    ASSERT_TRUE(table->tapRow({0, 1}));
    auto& menu = UIMenuController::sharedMenuController();
    EXPECT_TRUE(menu.isMenuVisible());
    EXPECT_EQ(menu.visibleCommands(), std::vector<UIEditAction>{UIEditAction::Delete});
    EXPECT_EQ(menu.targetView(), table);
    EXPECT_EQ(menu.targetRect(), table->rectForRowAtIndexPath({0, 1}));
    EXPECT_FALSE(queue->canPerformAction(UIEditAction::Paste));

    // A refresh in between keeps the selection on the same record.
    queue->fetch();
    ASSERT_TRUE(menu.tapCommand(UIEditAction::Delete));
    EXPECT_EQ(storedRecords(), 1u);
    EXPECT_EQ(rowsOf(*table, 0), std::vector<std::string>{"http://127.0.0.1:9/keep.bin"});
    // A new stack reads the store file anew, showing the delete was saved and not only removed
    // from the context.
    DownloadStack fresh;
    auto stored = fresh.managedObjectContext()->executeFetchRequest(NSFetchRequest::fetchRequestWithEntityName("Download"));
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ(Download::cast(stored->at(0))->url(), "http://127.0.0.1:9/keep.bin");
}

// The history title is the last path component without its query, followed by the size in
// brackets. The detail is the formatted time, then " from " and the URL's host.
TEST_F(ListsTest, AHistoryRowNamesTheFileItsSizeTimeAndHost) {
    Date t(1.7e9);
    make("http://127.0.0.1:9/docs/report.pdf?v=2", false, true, t, 1572864);
    // The largest uint64 as expected length means unknown, so the 5000000 received bytes give the
    // size: 4.768… MB, truncated to "4.76MB" in the title below.
    auto unknown = make("https://files.example/get/archive.zip", false, true, t, std::numeric_limits<std::uint64_t>::max());
    unknown->setBytesReceived(5000000);
    ASSERT_TRUE(context->save());
    show(history);
    history->fetch();
    auto table = history->tableView();
    ASSERT_EQ(table->numberOfRowsInSection(0), 2);
    auto cell = table->cellForRowAtIndexPath({0, 0});
    EXPECT_EQ(cell->reuseIdentifier(), "Cell");
    EXPECT_EQ(cell->textLabel()->text(), "report.pdf[1.50MB]");
    EXPECT_EQ(cell->detailTextLabel()->text(), DownloadHistoryViewController::dateFormatter().string(t) + " from 127.0.0.1");
    // A response without a length: the bytes that came are its size.
    cell = table->cellForRowAtIndexPath({0, 1});
    EXPECT_EQ(cell->textLabel()->text(), "archive.zip[4.76MB]");
    EXPECT_EQ(cell->detailTextLabel()->text(), DownloadHistoryViewController::dateFormatter().string(t) + " from files.example");
}

// Both records expect 3 bytes, but only a.txt has a file under Documents/Downloads, so the test
// can check that deleting its row leaves the file alone.
TEST_F(ListsTest, SwipingAHistoryRowDeletesTheRecordAndKeepsTheFile) {
    make("http://127.0.0.1:9/a.txt", false, true, Date(1.7e9), 3);
    make("http://127.0.0.1:9/b.txt", false, true, Date(1.7e9), 3);
    auto kept = ApplicationHome::documents() / "Downloads" / "a.txt";
    testsupport::writeFile(kept, "abc");
    show(history);
    history->fetch();
    auto table = history->tableView();
    // Every history row offers the delete style. Committing it removes the record from the store
    // and the row from the table, and b.txt moves up to row 0, its 3 bytes shown as "0.00MB".
    EXPECT_EQ(table->editingStyleForRow({0, 0}), UITableViewCellEditingStyle::Delete);
    ASSERT_TRUE(table->commitDelete({0, 0}));
    EXPECT_EQ(storedRecords(), 1u);
    ASSERT_EQ(table->numberOfRowsInSection(0), 1);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->textLabel()->text(), "b.txt[0.00MB]");
    EXPECT_EQ(testsupport::readFile(kept), "abc");

    // Editing mode is the table's only.
    history->setEditing(true, false);
    EXPECT_TRUE(table->isEditing());
    history->setEditing(false, false);
    EXPECT_FALSE(table->isEditing());
}

// ManualTimeScope keeps the clock from moving on its own, so each Clock::advance(1.0) followed by
// a zero-length run-loop pass fires the once-a-second refresh.
TEST_F(ListsTest, TheDownloadScreenHoldsBothListsAsTabsAndRefreshesThemEverySecond) {
    ManualTimeScope time;
    auto screen = DownloadManagerViewController::create();
    auto tabs = screen->tabBarController();
    ASSERT_EQ(tabs->viewControllers().size(), 2u);
    auto q = std::dynamic_pointer_cast<DownloadQueueViewController>(tabs->viewControllers()[0]);
    auto h = std::dynamic_pointer_cast<DownloadHistoryViewController>(tabs->viewControllers()[1]);
    ASSERT_TRUE(q && h);
    EXPECT_EQ(q->title(), "Queue");
    EXPECT_EQ(h->title(), "History");

    // The screen is shown inside a navigation controller in a window. The queue tab shares the
    // screen's context, so a record saved there is what the next refresh fetches.
    window = std::make_shared<UIWindow>();
    auto nav = UINavigationController::withRootViewController(screen);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    ASSERT_EQ(q->managedObjectContext(), screen->managedObjectContext());
    auto shared = screen->managedObjectContext();
    auto d = Download::insertNewDownload(*shared, "http://127.0.0.1:9/moving.bin");
    ASSERT_TRUE(shared->save());
    EXPECT_EQ(q->tableView()->numberOfSections(), 0) << "seen at the next tick, not before";

    // At each tick the lists refetch. The new record first appears as queued, moves to active once
    // marked running, and once done it leaves the queue and becomes the one history row.
    Clock::advance(1.0);
    RunLoop::current().runFor(0);
    EXPECT_EQ(q->tableView()->headerTitleForSection(0), "Queued Downloads");
    d->setRunning(true);
    ASSERT_TRUE(shared->save());
    Clock::advance(1.0);
    RunLoop::current().runFor(0);
    EXPECT_EQ(q->tableView()->headerTitleForSection(0), "Active Downloads");
    d->setRunning(false);
    d->setDone(true);
    ASSERT_TRUE(shared->save());
    Clock::advance(1.0);
    RunLoop::current().runFor(0);
    EXPECT_EQ(q->tableView()->numberOfSections(), 0);
    EXPECT_EQ(h->tableView()->numberOfRowsInSection(0), 1);
}

}  // namespace
