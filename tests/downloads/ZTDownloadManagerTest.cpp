/*
 * Tests the download queue against a local mock server whose replies can be held back until the
 * test releases a named hold. A manager runs up to maximumWorkers workers at once and keeps the
 * rest in a queue. A worker that ends, fails or is stopped leaves liveWorkers and lets a waiting
 * one start. Downloads tied to a Download record go through queueFileDownload. They write into a
 * private file in tmp/, save their progress in the record and hand the file over on success.
 * Failures, stops and refused requests keep nothing and leave tmp/ empty.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "DownloadTestSupport.h"
#include "MockServer.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

using namespace platform;
using downloadtest::runUntil;
using downloadtest::temporaryFiles;

namespace {

// Builds the n bytes the mock server generates for a body of that size by asking patternByte for
// each index. This lets a kept file be compared byte for byte.
std::string patternBytes(std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(mocks::MockServer::patternByte(i));
    return out;
}

class DownloadQueueTest : public downloadtest::HomeTest {
protected:
    mocks::MockServer server;

    std::vector<std::string> requestPaths() {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.path);
        return out;
    }

    // Makes a worker for the server path, tied to the manager. Its completion appends path when a
    // file came and "failed " + path when none did. finished must outlive the worker.
    std::shared_ptr<ZTDownloadFileWorker> fileWorker(const std::shared_ptr<ZTDownloadManager>& manager,
                                                    const std::string& path, std::vector<std::string>* finished) {
        auto worker = std::make_shared<ZTDownloadFileWorker>();
        worker->setUrl(URL::parse(server.url(path)));
        worker->setDownloadManager(manager);
        worker->setFileCompletionTask([finished, path](const std::optional<std::string>& file) {
            finished->push_back(file ? path : "failed " + path);
            return true;
        });
        return worker;
    }
};

}  // namespace

TEST_F(DownloadQueueTest, FiveRunAtOnceTheSixthWhenOneEnds) {
    auto manager = ZTDownloadManager::create();
    std::vector<std::string> posts;
    // The observer is bound to this manager with an empty name, and posts collects the name of
    // every notification it receives.
    auto token = NotificationCenter::defaultCenter().addObserver("", manager.get(), [&](const Notification& n) {
        posts.push_back(n.name);
    });
    std::vector<std::string> finished;
    std::vector<std::shared_ptr<ZTDownloadFileWorker>> workers;
    for (int i = 1; i <= 6; ++i) {
        std::string path = fmt::format("/f{}", i);
        // Each path has its own hold, so each of the six can be released alone. The first five
        // start at once; the sixth waits in the queue and does not run.
        server.route("GET", path, {.body = "body " + path, .hold = fmt::format("h{}", i)});
        workers.push_back(fileWorker(manager, path, &finished));
        manager->enqueueWorker(workers.back(), false);
        EXPECT_EQ(manager->liveWorkers().size(), static_cast<std::size_t>(std::min(i, 5))) << i;
    }
    ASSERT_EQ(manager->queue().size(), 1u);
    EXPECT_EQ(manager->queue()[0], workers[5]);
    EXPECT_FALSE(workers[5]->running());
    // Five requests arrive and no sixth, because the waiting worker sends nothing until a place
    // frees.
    runUntil([&] { return server.requests().size() == 5; });
    EXPECT_FALSE(workers[5]->running());

    // Releasing h3 finishes the third download. Its completion frees a place, the sixth starts,
    // and the finished worker's manager link is cleared.
    server.release("h3");
    runUntil([&] { return !finished.empty(); });
    EXPECT_EQ(finished, std::vector<std::string>{"/f3"});
    EXPECT_TRUE(workers[5]->running()) << "the finished worker made room for the waiting one";
    EXPECT_TRUE(manager->queue().empty());
    EXPECT_EQ(manager->liveWorkers().size(), 5u);
    EXPECT_EQ(workers[2]->downloadManager(), nullptr);
    runUntil([&] { return server.requests().size() == 6; });
    EXPECT_EQ(requestPaths().back(), "/f6");

    for (int i = 1; i <= 6; ++i) server.release(fmt::format("h{}", i));
    runUntil([&] { return finished.size() == 6; });
    EXPECT_TRUE(manager->liveWorkers().empty());
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.front(), "kZTDownloadManagerActivityStarted");
    EXPECT_EQ(posts.back(), "kZTDownloadManagerActivityEnded");

    // A call that starts nothing still posts.
    posts.clear();
    // With nothing running or waiting, processQueue still posts the ended notification.
    manager->processQueue();
    EXPECT_EQ(posts, std::vector<std::string>{"kZTDownloadManagerActivityEnded"});
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(DownloadQueueTest, TheTopOfTheQueueGoesFirst) {
    auto manager = ZTDownloadManager::create();
    manager->setMaximumWorkers(1);
    std::vector<std::string> finished;
    server.route("GET", "/a", {.body = "a", .hold = "a"});
    for (const char* p : {"/b", "/c", "/d"}) server.route("GET", p, {.body = p});
    manager->enqueueWorker(fileWorker(manager, "/a", &finished), false);
    manager->enqueueWorker(fileWorker(manager, "/b", &finished), false);
    manager->enqueueWorker(fileWorker(manager, "/c", &finished), false);
    // With one place, /a runs and is held. /b and /c queue in order, and /d, enqueued with true,
    // goes to the top. So after /a come /d, /b and /c, both in the requests and in the
    // completions.
    manager->enqueueWorker(fileWorker(manager, "/d", &finished), true);
    EXPECT_EQ(manager->liveWorkers().size(), 1u);
    server.release("a");
    runUntil([&] { return finished.size() == 4; });
    EXPECT_EQ(finished, (std::vector<std::string>{"/a", "/d", "/b", "/c"}));
    EXPECT_EQ(requestPaths(), (std::vector<std::string>{"/a", "/d", "/b", "/c"}));
}

TEST_F(DownloadQueueTest, RaisingTheLimitStartsOneMoreAtOnce) {
    auto manager = ZTDownloadManager::create();
    manager->setMaximumWorkers(1);
    std::vector<std::string> finished;
    for (int i = 1; i <= 5; ++i) {
        std::string path = fmt::format("/m{}", i);
        server.route("GET", path, {.body = path, .hold = "m"});
        manager->enqueueWorker(fileWorker(manager, path, &finished), false);
    }
    EXPECT_EQ(manager->liveWorkers().size(), 1u);
    // Raising the limit from 1 to 3 starts just one more worker at once, giving 2 live and 3
    // waiting. The next processQueue fills the third place.
    manager->setMaximumWorkers(3);
    EXPECT_EQ(manager->liveWorkers().size(), 2u) << "one more at once";
    EXPECT_EQ(manager->queue().size(), 3u);
    EXPECT_EQ(manager->maximumWorkers(), 3);
    manager->processQueue();
    EXPECT_EQ(manager->liveWorkers().size(), 3u);
    server.release("m");
    runUntil([&] { return finished.size() == 5; });
}

TEST_F(DownloadQueueTest, QueryFieldsAreEncodedEachOnItsOwn) {
    struct Case {
        std::string method;
        std::string path;
        Value query;
        std::string target;
        std::string body;
    };
    // Each key and each value is form-encoded on its own. A space becomes +, while &, =, +, # and
    // / are percent-encoded, and é goes as its UTF-8 bytes. An existing "%20" has its % encoded as
    // %25. The pairs follow any existing query after &. A null query adds nothing, and for POST
    // the pairs go in the body instead of the target.
    const std::vector<Case> cases = {
        {"GET", "/q", Value::dictionary({{"q", Value("a b")}, {"x", Value("1&2=3+4#5")}}), "/q?q=a+b&x=1%262%3D3%2B4%235", ""},
        {"GET", "/q?k=v", Value::dictionary({{"name", Value("é/ü")}}), "/q?k=v&name=%C3%A9%2F%C3%BC", ""},
        {"GET", "/q", Value::dictionary({{"a=b", Value("%20")}}), "/q?a%3Db=%2520", ""},
        {"GET", "/q", Value(), "/q", ""},
        {"POST", "/q", Value::dictionary({{"q", Value("a b")}}), "/q", "q=a+b"},
    };
    server.route("*", "/q", {.body = "answer"});
    for (const auto& c : cases) {
        server.clearRequests();
        std::optional<Data> result;
        bool called = false;
        ZTDownloadManager::queueDownloadFromURL(*URL::parse(server.url(c.path)), c.method, c.query,
                                                Value::dictionary({{"X-Lantrel", Value("yes")}}), false,
                                                [&](const std::optional<Data>& data) {
                                                    result = data;
                                                    called = true;
                                                });
        runUntil([&] { return called; });
        ASSERT_TRUE(result) << c.target;
        EXPECT_EQ(toString(*result), "answer");
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, c.method);
        EXPECT_EQ(requests[0].target, c.target);
        EXPECT_EQ(requests[0].body, c.body);
        EXPECT_EQ(requests[0].header("X-Lantrel"), "yes");
        if (!c.body.empty()) {
            EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
        }
    }
}

TEST_F(DownloadQueueTest, ARecordFollowsRedirectsAndEndsDone) {
    const std::string body = patternBytes(300000);
    // The 302 to /new is followed, but the record still names /old, so the hand-over's "to" is the
    // kept name of /old, "old".
    server.route("GET", "/old", {.status = 302, .headers = {{"Location", "/new"}}, .body = "moved"});
    // 300000 generated bytes with a stated length, so bytesExpected equals bytesReceived at the
    // end.
    server.route("GET", "/new", {.generatedSize = body.size()});
    auto d = record(server.url("/old"));
    std::optional<Value> handOver;
    ZTDownloadManager::queueFileDownload(d, false, ZTDownloadManager::HandOver([&](const Value& info) {
                                             handOver = info;
                                             EXPECT_EQ(testsupport::readFile(info["from"].asString()), body);
                                             return true;
                                         }));
    runUntil([&] { return handOver.has_value(); });
    EXPECT_EQ((*handOver)["to"], Value("old"));
    EXPECT_TRUE(d->done());
    EXPECT_FALSE(d->running());
    EXPECT_EQ(d->bytesReceived(), body.size());
    EXPECT_EQ(d->bytesExpected(), body.size());
    EXPECT_EQ(requestPaths(), (std::vector<std::string>{"/old", "/new"}));

    // Saved: another stack reads the finished record.
    DownloadStack other;
    // A separate stack reads the row from the store, which shows the done state and the counts
    // were saved, not only set in memory.
    auto again = other.managedObjectContext()->existingObjectWithID(d->objectID());
    ASSERT_TRUE(again);
    EXPECT_TRUE(Download::cast(*again)->done());
    EXPECT_EQ(Download::cast(*again)->bytesReceived(), body.size());
    EXPECT_TRUE(temporaryFiles().empty()) << "the worker took its file with it";
}

TEST_F(DownloadQueueTest, ABodyOfUnknownLength) {
    // No stated length: 100000 bytes arrive as 14 chunks of 7000 and one of 2000.
    server.route("GET", "/chunked", {.generatedSize = 100000, .chunked = true, .chunkSize = 7000});
    auto d = record(server.url("/chunked"));
    bool kept = false;
    ZTDownloadManager::queueFileDownload(d, false, ZTDownloadManager::HandOver([&](const Value& info) {
                                             kept = testsupport::readFile(info["from"].asString()) == patternBytes(100000);
                                             return true;
                                         }));
    runUntil([&] { return d->done(); });
    EXPECT_TRUE(kept);
    EXPECT_EQ(d->bytesExpected(), ~std::uint64_t{0}) << "no stated length is kept as the all-ones count";
    EXPECT_EQ(d->bytesReceived(), 100000u);
}

TEST_F(DownloadQueueTest, FailuresKeepNothing) {
    struct Case {
        const char* what;
        std::string path;
        mocks::Reply reply;
        bool reachesServer;
    };
    // A reset after 5000 of 200000 bytes, a 404 and a 500 each end with no hand-over. The record
    // is neither done nor running, in memory and in the store, and tmp/ is empty. An error status
    // counts as a failure even though a body arrived.
    const std::vector<Case> cases = {
        {"reset in the middle of the body", "/reset", {.generatedSize = 200000, .closeAfter = 5000}, true},
        {"an error page", "/missing", {.status = 404, .body = "<html>not here</html>"}, true},
        {"a server error", "/broken", {.status = 500, .body = "oops"}, true},
    };
    for (const auto& c : cases) {
        server.route("GET", c.path, c.reply);
        auto d = record(server.url(c.path));
        int handOvers = 0;
        ZTDownloadManager::queueFileDownload(d, false, ZTDownloadManager::HandOver([&](const Value&) {
                                                 ++handOvers;
                                                 return true;
                                             }));
        runUntil([&] { return ZTDownloadManager::defaultManager()->liveWorkers().empty(); });
        EXPECT_EQ(handOvers, 0) << c.what;
        EXPECT_FALSE(d->done()) << c.what;
        EXPECT_FALSE(d->running()) << c.what;
        EXPECT_TRUE(temporaryFiles().empty()) << c.what;
        DownloadStack other;
        auto saved = Download::cast(*other.managedObjectContext()->existingObjectWithID(d->objectID()));
        EXPECT_FALSE(saved->done()) << c.what;
        EXPECT_FALSE(saved->running()) << c.what;
    }
}

// Five servers that trickle their bodies (ten bytes a tenth of a second,
// never idle long enough for the inactivity time-out) would hold all five
// places of the queue for ever: each download that stays below the minimum
// rate fails as timed out and gives its place to the next one, while a
// download at a sound rate goes on.
TEST_F(DownloadQueueTest, DownloadsBelowTheMinimumRateFailAndFreeTheirPlaces) {
    auto manager = ZTDownloadManager::create();
    std::vector<std::pair<std::uint64_t, std::string>> points;
    // Holds t1 to t199 sit at body offsets 10, 20, and so on up to 1990, so each slow body stops
    // every ten bytes. The thread below releases one hold every 100 ms, which is about 100 bytes a
    // second.
    for (int k = 1; k < 200; ++k) points.emplace_back(10 * k, fmt::format("t{}", k));
    std::vector<std::string> finished;
    std::vector<std::shared_ptr<ZTDownloadFileWorker>> workers;
    for (int i = 1; i <= 5; ++i) {
        const std::string path = fmt::format("/slow{}", i);
        server.route("GET", path, {.generatedSize = 2000, .holds = points});
        workers.push_back(fileWorker(manager, path, &finished));
    }
    server.route("GET", "/fast", {.generatedSize = 300000});
    workers.push_back(fileWorker(manager, "/fast", &finished));
    for (const auto& worker : workers) {
        // The minimum of 1000 bytes a second is ten times what the slow bodies deliver. /fast has
        // no holds and runs at full speed once a failed worker frees a place.
        worker->setMinimumRate(1000, 0.5);
        manager->enqueueWorker(worker, false);
    }
    EXPECT_EQ(manager->liveWorkers().size(), 5u);
    std::atomic<bool> trickling{true};
    // The loop stops once trickling is cleared, and the thread is joined before the test ends
    // because it uses server.
    std::thread trickle([&] {
        for (int k = 1; k < 200 && trickling; ++k) {
            server.release(fmt::format("t{}", k));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    runUntil([&] { return finished.size() == 6; }, 30);
    trickling = false;
    trickle.join();
    for (int i = 1; i <= 5; ++i) {
        EXPECT_NE(std::find(finished.begin(), finished.end(), fmt::format("failed /slow{}", i)), finished.end()) << i;
        ASSERT_TRUE(workers[i - 1]->error());
        EXPECT_EQ(workers[i - 1]->error()->code, platform::kURLErrorTimedOut);
        EXPECT_GT(workers[i - 1]->bytesReceived(), 0u) << "it was moving, only too slowly";
    }
    EXPECT_NE(std::find(finished.begin(), finished.end(), "/fast"), finished.end())
        << "the sixth got a place and finished";
    EXPECT_EQ(workers[5]->bytesReceived(), 300000u);
}

TEST_F(DownloadQueueTest, RequestsThatMustNotBeSentAreNot) {
    server.route("GET", "/x", {.body = "x"});
    struct Case {
        const char* what;
        std::string url;
        Value headers;
    };
    // Header values with CR or LF, a header name that is not a token, and URLs that are not http
    // or do not parse. Each must end in a completion with no file, and no request may reach the
    // server.
    const std::vector<Case> cases = {
        {"a header value with a line break", server.url("/x"),
         Value::dictionary({{"X-A", Value("1\r\nX-Injected: 2")}})},
        {"a header value with a bare LF", server.url("/x"), Value::dictionary({{"X-A", Value("1\nX-B: 2")}})},
        {"a header name that is no token", server.url("/x"), Value::dictionary({{"X A:", Value("1")}})},
        {"a file URL", "file:///etc/passwd", Value()},
        {"an ftp URL", "ftp://127.0.0.1/x", Value()},
        {"no URL at all", "not a url", Value()},
    };
    for (const auto& c : cases) {
        auto d = record(c.url);
        d->setHTTPParameters(c.headers);
        ASSERT_TRUE(context->save());
        bool called = false;
        ZTDownloadManager::queueFileDownload(d, false, ZTDownloadManager::FileCompletion(
                                                           [&](const std::optional<std::string>& path) {
                                                               called = true;
                                                               EXPECT_FALSE(path) << c.what;
                                                               return false;
                                                           }));
        runUntil([&] { return called; });
        EXPECT_FALSE(d->done()) << c.what;
        EXPECT_TRUE(ZTDownloadManager::defaultManager()->liveWorkers().empty());
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadQueueTest, StoppingFindsTheRecordItselfRunningOrWaiting) {
    auto manager = ZTDownloadManager::defaultManager();
    manager->setMaximumWorkers(1);
    // The first body stops at 20000 of 1000000 bytes until "first" is released, so it stays
    // running. With one place, the second download waits.
    server.route("GET", "/same/file.bin", {.generatedSize = 1000000, .hold = "first", .holdAfter = 20000});
    server.route("GET", "/other/file.bin", {.generatedSize = 1000});
    auto first = record(server.url("/same/file.bin"));
    auto second = record(server.url("/other/file.bin"));
    int handOvers = 0;
    // Adds one per hand-over and returns true.
    auto count = ZTDownloadManager::HandOver([&](const Value&) { return ++handOvers > 0; });
    ZTDownloadManager::queueFileDownload(first, false, count);
    ZTDownloadManager::queueFileDownload(second, false, count);
    runUntil([&] { return first->bytesReceived().value_or(0) >= 20000; });
    EXPECT_TRUE(first->running());
    // Both workers, the running one and the waiting one, already own a temporary file.
    EXPECT_EQ(temporaryFiles().size(), 2u) << "each worker has its file from the start";

    // Queueing a record that already has a worker does nothing.
    ZTDownloadManager::queueFileDownload(first, false, count);
    ZTDownloadManager::queueFileDownload(second, true, count);
    EXPECT_EQ(manager->liveWorkers().size(), 1u);
    EXPECT_EQ(manager->queue().size(), 1u);

    // Stop the waiting one through another screen's object of the same row.
    DownloadStack otherScreen;
    auto secondThere = Download::cast(*otherScreen.managedObjectContext()->existingObjectWithID(second->objectID()));
    // The other stack returns a different object for the same row, so stopFileDownload must find
    // the worker by the row.
    ASSERT_NE(secondThere, second);
    manager->stopFileDownload(secondThere);
    EXPECT_TRUE(manager->queue().empty());
    EXPECT_EQ(manager->liveWorkers().size(), 1u) << "the running one goes on";
    // Stopping the waiting worker removes it from the queue and deletes its file.
    EXPECT_EQ(temporaryFiles().size(), 1u);

    // Then the running one.
    auto firstThere = Download::cast(*otherScreen.managedObjectContext()->existingObjectWithID(first->objectID()));
    manager->stopFileDownload(firstThere);
    EXPECT_TRUE(manager->liveWorkers().empty());
    EXPECT_TRUE(temporaryFiles().empty()) << "the stopped worker's file is gone";
    EXPECT_FALSE(firstThere->running());
    EXPECT_FALSE(firstThere->done());
    DownloadStack fresh;
    auto saved = Download::cast(*fresh.managedObjectContext()->existingObjectWithID(first->objectID()));
    EXPECT_FALSE(saved->running());
    EXPECT_FALSE(saved->done());

    // No completion follows, and the record can be started again from byte 0.
    server.release("first");
    // The new route gives the restart a short body. A count of 5000 shows the download began again
    // at byte 0 rather than going on from 20000.
    server.route("GET", "/same/file.bin", {.generatedSize = 5000});
    ZTDownloadManager::queueFileDownload(first, false, count);
    runUntil([&] { return first->done(); });
    EXPECT_EQ(handOvers, 1);
    EXPECT_EQ(first->bytesReceived(), 5000u);

    // Stopping a record with no worker changes nothing.
    manager->stopFileDownload(second);
    EXPECT_FALSE(second->running());
}

TEST_F(DownloadQueueTest, TemporaryFilesArePrivateAndOneEach) {
    auto a = std::make_shared<ZTDownloadFileWorker>();
    auto b = std::make_shared<ZTDownloadFileWorker>();
    ASSERT_FALSE(a->temporaryFileName().empty());
    EXPECT_NE(a->temporaryFileName(), b->temporaryFileName());
    for (const auto& w : {a, b}) {
        std::filesystem::path p = w->temporaryFileName();
        EXPECT_EQ(p.parent_path(), ApplicationHome::temporaryDirectory());
        EXPECT_TRUE(p.filename().string().starts_with("ZTLM"));
        // Each worker creates its file as soon as it is made: in tmp/, with mode 0600 (owner read
        // and write only), and empty. Destroying a worker deletes its file and leaves the other's.
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
    }
    std::string path = a->temporaryFileName();
    a.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(temporaryFiles().size(), 1u);
}

TEST(ZTDownloadManager, KeptNamesStayInTheirFolder) {
    struct Case {
        const char* url;
        const char* name;
    };
    // The kept name is the decoded last path part. An encoded slash and a line break each become
    // "_", never a folder step. When the last part is empty, ".", or ".." (encoded or not), the
    // host without its port is used. A folder URL gives its last folder's name.
    const std::vector<Case> cases = {
        {"http://h/files/report.pdf", "report.pdf"},
        {"http://h/get.php?id=3&name=x", "get.php"},
        {"http://h/a%20b.txt", "a b.txt"},
        {"http://h/x/..%2F..%2Fetc%2Fpasswd", ".._.._etc_passwd"},
        {"http://h/x/%2E%2E", "h"},
        {"http://h/x/..", "h"},
        {"http://h/", "h"},
        {"http://127.0.0.1:8080", "127.0.0.1"},
        {"http://h/dir/", "dir"},
        {"http://h/a%0Ab", "a_b"},
    };
    for (const auto& c : cases) EXPECT_EQ(ZTDownloadManager::keptFileName(URL::parse(c.url)), c.name) << c.url;
    // With no URL at all the name is "download".
    EXPECT_EQ(ZTDownloadManager::keptFileName(std::nullopt), "download");
    std::string longName = std::string(300, 'a') + ".pdf";
    // 304 bytes are cut to 255, and the ".pdf" ending is kept.
    std::string cut = ZTDownloadManager::cleanFileName(longName);
    EXPECT_EQ(cut.size(), 255u);
    EXPECT_TRUE(cut.ends_with(".pdf"));
    std::string wide;
    // 200 two-byte characters make 400 bytes, so the cut must land between characters for the
    // result to stay valid UTF-8.
    for (int i = 0; i < 200; ++i) wide += "é";
    EXPECT_TRUE(isValidUTF8(ZTDownloadManager::cleanFileName(wide))) << "no character cut in two";
}

// Five downloads that never end (no announced length: a little of the body,
// then nothing more for the moment, as a server dripping just above the
// minimum rate looks between its drips) hold every place of the queue. A
// download the user starts then takes the place of the oldest of them,
// which is paused (not running, not done) and can be started again; when
// the five make their way toward their announced ends, they keep their
// places and the new download waits its turn.
TEST_F(DownloadQueueTest, ADownloadTheUserStartsTakesThePlaceOfTheOldestStalledOne) {
    UserDefaults::resetStandardUserDefaults();
    // The defaults are set in the constructor and removed in the destructor, so they are undone
    // even when an ASSERT ends the test early.
    struct Defaults {
        Defaults() {
            // The rate check off (only stalls count here), and an interval of
            // a second before a download may count as stalled.
            UserDefaults::standardUserDefaults().setDouble(0, ZTDownloadWorker::kMinimumBytesPerSecondKey);
            UserDefaults::standardUserDefaults().setDouble(1, ZTDownloadWorker::kMinimumRateIntervalKey);
        }
        ~Defaults() {
            UserDefaults::standardUserDefaults().removeObjectForKey(ZTDownloadWorker::kMinimumBytesPerSecondKey);
            UserDefaults::standardUserDefaults().removeObjectForKey(ZTDownloadWorker::kMinimumRateIntervalKey);
            UserDefaults::resetStandardUserDefaults();
        }
    } defaults;
    auto manager = ZTDownloadManager::defaultManager();
    server.route("GET", "/wanted", {.body = "wanted"});
    struct Case {
        const char* what;
        mocks::Reply reply;
        bool givesWay;
    };
    const Case cases[] = {
        {"endless", {.generatedSize = std::uint64_t{1} << 40, .chunked = true, .hold = "never", .holdAfter = 1000}, true},
        {"on its way", {.generatedSize = 20000, .hold = "never", .holdAfter = 10000}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::shared_ptr<Download>> held;
        auto ignore = ZTDownloadManager::FileCompletion([](const std::optional<std::string>&) { return false; });
        // Fills every default place of the shared manager, so the wanted download must either wait
        // or take a place.
        for (int i = 0; i < ZTDownloadManager::kDefaultMaximumWorkers; ++i) {
            const std::string path = fmt::format("/{}/{}", c.givesWay ? "endless" : "onway", i);
            server.route("GET", path, c.reply);
            held.push_back(record(server.url(path)));
            ZTDownloadManager::queueFileDownload(held.back(), false, ignore);
        }
        downloadtest::runUntil([&] {
            return std::all_of(held.begin(), held.end(),
                               [](const auto& d) { return d->bytesReceived().value_or(0) >= 1000; });
        });
        // Every held download has its first 1000 bytes. A further 1.2 s passes the 1 s interval,
        // so each one may now count as stalled.
        const double since = Clock::monotonic();
        downloadtest::runUntil([&] { return Clock::monotonic() - since > 1.2; });

        auto wanted = record(server.url("/wanted"));
        bool finished = false;
        ZTDownloadManager::queueFileDownload(wanted, false, ZTDownloadManager::FileCompletion(
                                                                [&](const std::optional<std::string>& path) {
                                                                    finished = path.has_value();
                                                                    return false;
                                                                }));
        if (c.givesWay) {
            downloadtest::runUntil([&] { return finished; });
            // The oldest download, held[0], was paused to make room: it is not running, not done
            // and has no worker. The other four go on.
            EXPECT_FALSE(held[0]->running());
            EXPECT_FALSE(held[0]->done());
            EXPECT_EQ(manager->workerForDownload(held[0]), nullptr);
            for (std::size_t i = 1; i < held.size(); ++i) EXPECT_TRUE(held[i]->running()) << i;
        } else {
            // For half a second the wanted download must not start. The held downloads keep their
            // places, and the queue holds only the wanted one.
            RunLoop::current().runUntil([] { return false; }, 0.5);
            EXPECT_FALSE(finished);
            EXPECT_EQ(manager->queue().size(), 1u);
            for (const auto& d : held) EXPECT_TRUE(d->running());
        }
        // Stops all six so that the next case and TearDown start from an empty shared queue.
        for (const auto& d : held) manager->stopFileDownload(d);
        manager->stopFileDownload(wanted);
    }
}
