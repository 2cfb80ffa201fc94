/*
 * Drives the download screen's download entry point end to end against a mock HTTP server. A call
 * makes and saves a record, pushes the screen once onto its navigation controller and leaves the
 * download manager to fetch the file into Documents/Downloads. The fixture's navigation controller
 * starts with a plain root, so its stack size tells whether the screen was pushed, and records()
 * reads the store through the screen's own context. FakeList stands in for the two tabs and writes
 * each call into a shared journal, which lets the refresh test check the order of context,
 * appearance, fetch and editing calls.
 */
#include <gtest/gtest.h>

#include "DownloadTestSupport.h"
#include "MockServer.h"
#include "downloads/DownloadListScreen.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIWindow.h"

using namespace platform;
using downloadtest::runUntil;
using downloadtest::temporaryFiles;

namespace {

using Journal = std::shared_ptr<std::vector<std::string>>;

// A list screen that notes what the download screen asks of it.
class FakeList : public UIViewController, public DownloadListScreen {
public:
    // Every override appends the list's name and a suffix to the shared journal, so calls on both
    // lists land in one ordered log.
    FakeList(std::string name, Journal journal) : name_(std::move(name)), journal_(std::move(journal)) {}
    void setManagedObjectContext(std::shared_ptr<NSManagedObjectContext> context) override {
        context_ = std::move(context);
        journal_->push_back(name_ + ".context");
    }
    void fetch() override { journal_->push_back(name_ + ".fetch"); }
    void viewWillAppear(bool animated) override {
        UIViewController::viewWillAppear(animated);
        journal_->push_back(name_ + ".viewWillAppear");
    }
    void setEditing(bool editing, bool animated) override {
        UIViewController::setEditing(editing, animated);
        journal_->push_back(name_ + (editing ? ".editing" : ".done"));
    }
    // Public so the test can compare it with the screen's context after the push.
    std::shared_ptr<NSManagedObjectContext> context_;

private:
    std::string name_;
    Journal journal_;
};

class DownloadScreenTest : public downloadtest::HomeTest {
protected:
    mocks::MockServer server;
    std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
    std::shared_ptr<UINavigationController> nav = UINavigationController::withRootViewController(root);
    std::shared_ptr<DownloadManagerViewController> screen = std::make_shared<DownloadManagerViewController>();
    std::filesystem::path downloads = ApplicationHome::documents() / "Downloads";

    void SetUp() override {
        UIApplication::resetForTesting();
        screen->setNavigationController(nav);
    }

    std::vector<std::shared_ptr<Download>> records() {
        auto all = screen->managedObjectContext()->executeFetchRequest(NSFetchRequest::fetchRequestWithEntityName("Download"));
        std::vector<std::shared_ptr<Download>> out;
        for (const auto& o : *all) out.push_back(Download::cast(o));
        return out;
    }

    // False on an empty store, so a wait that starts before the first record is saved does not end
    // at once.
    bool allDone() {
        auto all = records();
        return !all.empty() && std::all_of(all.begin(), all.end(), [](const auto& d) { return d->done(); });
    }
};

}  // namespace

// curl fetches the same URL first to give a reference copy of the 3000000 generated bytes, which
// the downloaded file must match byte for byte.
TEST_F(DownloadScreenTest, AFinishedDownloadHasTheBytesCurlGets) {
    server.route("GET", "/files/report.pdf", {.generatedSize = 3000000});
    std::string url = server.url("/files/report.pdf");
    int status = -1;
    testsupport::runCommand("curl -s -o '" + (dir / "curl.out").string() + "' '" + url + "'", &status);
    ASSERT_EQ(status, 0);

    LogCapture log;
    screen->download(*URL::parse(url));
    EXPECT_EQ(nav->topViewController(), screen) << "the screen shows itself";
    EXPECT_FALSE(std::filesystem::exists(downloads)) << "the folder is made by the first finished download";
    auto all = records();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->url(), url);
    EXPECT_EQ(all[0]->method(), "GET");
    EXPECT_TRUE(all[0]->timeStamp());
    // Once every record is done, the saved file is compared with curl's copy. The log must show a
    // temporary file name in the temporary directory starting with "ZTLM", and no temporary file
    // may remain.
    runUntil([&] { return allDone(); });
    EXPECT_EQ(testsupport::readFile(downloads / "report.pdf"), testsupport::readFile(dir / "curl.out"));
    EXPECT_TRUE(log.contains("download url=" + url));
    EXPECT_TRUE(log.contains("temporaryFileName=" + ApplicationHome::temporaryDirectoryWithSlash() + "ZTLM"));
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_EQ(all[0]->bytesReceived(), 3000000u);
}

TEST_F(DownloadScreenTest, NamesAreKeptApartAndInTheFolder) {
    // The newest route answers first.
    server.route("GET", "/same.txt", {.body = "second"}, 1);
    server.route("GET", "/same.txt", {.body = "first"}, 1);
    server.route("GET", "/get.php", {.body = "php"});
    server.route("GET", "/", {.body = "root"});
    server.route("GET", "/x/..%2F..%2Fescape", {.body = "escape"});
    // Both of these finish before /same.txt is asked for again, so the first answer takes
    // "same.txt" and the second, from the remaining route, must take a fresh name.
    for (const char* path : {"/same.txt", "/get.php?id=3&name=x"}) screen->download(*URL::parse(server.url(path)));
    runUntil([&] { return allDone(); });
    screen->download(*URL::parse(server.url("/same.txt")));
    screen->download(*URL::parse(server.url("/")));
    // The last path segment carries encoded slashes. The file is saved as ".._.._escape" inside
    // the folder, and the loop at the end checks that nothing named "escape" landed in the test
    // directory.
    screen->download(*URL::parse(server.url("/x/..%2F..%2Fescape")));
    runUntil([&] { return records().size() == 5 && allDone(); });
    EXPECT_EQ(nav->viewControllers().size(), 2u) << "pushed once";
    EXPECT_EQ(testsupport::readFile(downloads / "same.txt"), "first");
    EXPECT_EQ(testsupport::readFile(downloads / "same-1.txt"), "second") << "a taken name gets a fresh one";
    EXPECT_EQ(testsupport::readFile(downloads / "get.php"), "php") << "the query is not part of the name";
    EXPECT_EQ(testsupport::readFile(downloads / "127.0.0.1"), "root") << "no name: the host";
    EXPECT_EQ(testsupport::readFile(downloads / ".._.._escape"), "escape");
    std::set<std::string> kept;
    for (const auto& e : std::filesystem::directory_iterator(downloads)) kept.insert(e.path().filename().string());
    EXPECT_EQ(kept.size(), 5u);
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) EXPECT_NE(e.path().filename(), "escape");
}

// Only web URLs are accepted: file, ftp and data URLs make no record and push nothing, and the
// refusal is logged with the URL.
TEST_F(DownloadScreenTest, OnlyWebURLsAreDownloaded) {
    LogCapture log;
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/file", "data:text/plain,hello"})
        screen->download(*URL::parse(url));
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_TRUE(log.contains("DownloadManagerViewController::download refused file:///etc/passwd"));
}

// A directory put at the store's path makes the store fail to open, so the record that download
// inserts cannot be saved.
TEST_F(DownloadScreenTest, AStoreThatDoesNotOpenStopsTheDownloadAtTheSave) {
    std::filesystem::remove(DownloadStack::storePath());
    std::filesystem::create_directory(DownloadStack::storePath());
    LogCapture log;
    auto broken = std::make_shared<DownloadManagerViewController>();
    broken->setNavigationController(nav);
    broken->download(*URL::parse(server.url("/anything")));
    EXPECT_TRUE(log.contains("CoreData Error: cannot open"));
    // The failed save stops download before it pushes the screen or queues anything, and the
    // unsaved record is dropped from the context.
    EXPECT_TRUE(log.contains("DownloadManagerViewController::download error"));
    EXPECT_EQ(nav->viewControllers().size(), 1u) << "nothing is pushed";
    EXPECT_TRUE(ZTDownloadManager::defaultManager()->queue().empty());
    EXPECT_TRUE(ZTDownloadManager::defaultManager()->liveWorkers().empty()) << "nothing is queued";
    EXPECT_FALSE(broken->managedObjectContext()->hasChanges()) << "the unsaved record does not linger";
}

// The fake lists are set before the push, so the screen binds and shows them in place of its own
// lists.
TEST_F(DownloadScreenTest, TheListsAreRefreshedEverySecondWhileTheScreenShows) {
    ManualTimeScope time;
    auto journal = std::make_shared<std::vector<std::string>>();
    auto queue = std::make_shared<FakeList>("queue", journal);
    auto history = std::make_shared<FakeList>("history", journal);
    screen->setDlQueueViewController(queue);
    screen->setDlHistoryViewController(history);
    auto window = std::make_shared<UIWindow>();
    window->setRootViewController(nav);
    window->makeKeyAndVisible();

    nav->pushViewController(screen, false);
    EXPECT_EQ(screen->title(), "Downloads");
    EXPECT_EQ(screen->navigationItem()->rightBarButtonItem(), screen->editButtonItem());
    EXPECT_EQ(queue->context_, screen->managedObjectContext());
    EXPECT_EQ(history->context_, screen->managedObjectContext());
    // On push the screen gives each list its context, queue first, and then each list gets
    // viewWillAppear; the tab bar's view is placed inside the screen's view.
    EXPECT_EQ(*journal, (std::vector<std::string>{"queue.context", "history.context", "queue.viewWillAppear",
                                                  "history.viewWillAppear"}));
    EXPECT_EQ(screen->tabBarController()->viewControllers(),
              (std::vector<std::shared_ptr<UIViewController>>{queue, history}));
    EXPECT_EQ(screen->tabBarController()->view()->superview(), screen->view());

    journal->clear();
    // Three one-second ticks give three refreshes, each fetching the queue and then the history.
    for (int i = 0; i < 3; ++i) {
        Clock::advance(1.0);
        RunLoop::current().runFor(0);
    }
    EXPECT_EQ(*journal, (std::vector<std::string>{"queue.fetch", "history.fetch", "queue.fetch", "history.fetch",
                                                  "queue.fetch", "history.fetch"}));

    journal->clear();
    // Editing mode is passed to the history list only.
    screen->setEditing(true, false);
    EXPECT_EQ(*journal, std::vector<std::string>{"history.editing"});

    journal->clear();
    // After the pop, five seconds pass with no fetch: the refresh stops once the screen has left
    // the navigation stack.
    nav->popViewControllerAnimated(false);
    Clock::advance(5.0);
    RunLoop::current().runFor(0);
    EXPECT_TRUE(journal->empty()) << "no refresh once the screen is gone";
}

// The held route keeps the download running after 10000 bytes. deleteDownload stops the worker and
// removes its temporary file before deleting the record, and a fresh stack confirms the delete was
// saved.
TEST_F(DownloadScreenTest, DeletingARunningRecordStopsItsDownloadFirst) {
    server.route("GET", "/slow.bin", {.generatedSize = 2000000, .hold = "slow", .holdAfter = 10000});
    screen->download(*URL::parse(server.url("/slow.bin")));
    auto record = records().at(0);
    runUntil([&] { return record->bytesReceived().value_or(0) >= 10000; });
    ASSERT_TRUE(DownloadManagerViewController::deleteDownload(record));
    EXPECT_TRUE(ZTDownloadManager::defaultManager()->liveWorkers().empty());
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_TRUE(records().empty());
    DownloadStack fresh;
    EXPECT_TRUE(fresh.managedObjectContext()->executeFetchRequest(NSFetchRequest::fetchRequestWithEntityName("Download"))->empty());
    server.release("slow");
}
