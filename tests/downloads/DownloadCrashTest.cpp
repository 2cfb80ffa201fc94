#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DownloadTestSupport.h"
#include "MockServer.h"

using namespace platform;

// A process killed in the middle of a download leaves a store that opens,
// with the record as it was last saved, and the record can be started again.
TEST(DownloadCrash, AKilledDownloadLeavesAConsistentStore) {
    testsupport::TempDir dir;
    mocks::MockServer server;
    server.route("GET", "/big.bin", {.generatedSize = 50000000, .hold = "never", .holdAfter = 3000000});
    std::string home = (dir / "home").string();
    std::string url = server.url("/big.bin");

    auto child = testsupport::spawnWithOutput({LANTREL_DOWNLOAD_CHILD, home, url});
    ASSERT_EQ(testsupport::readLine(child.output), "ready\n");
    close(child.output);
    // Let the body flow until the server holds it, then kill the process.
    std::filesystem::path tmp = std::filesystem::path(home) / "tmp";
    auto written = [&] {
        std::uintmax_t total = 0;
        for (const auto& e : std::filesystem::directory_iterator(tmp)) total += e.file_size();
        return total;
    };
    downloadtest::runUntil([&] { return written() >= 3000000; });
    kill(child.pid, SIGKILL);
    int status = 0;
    waitpid(child.pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    std::filesystem::path store = std::filesystem::path(home) / "Documents" / "Download.sqlite";
    int rc = -1;
    EXPECT_EQ(testsupport::runCommand("sqlite3 '" + store.string() + "' 'PRAGMA integrity_check'", &rc), "ok\n");
    EXPECT_EQ(testsupport::runCommand("sqlite3 '" + store.string() + "' 'SELECT url, running, done FROM Download'", &rc),
              url + "|1|0\n")
        << "the record as the killed process last saved it";

    // The next start lists the record, no longer running, and can run it again.
    ApplicationHomeScope scope(home);
    DownloadStack stack;
    auto records = stack.managedObjectContext()->executeFetchRequest(NSFetchRequest::fetchRequestWithEntityName("Download"));
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    auto record = Download::cast(records->front());
    EXPECT_FALSE(record->running());
    EXPECT_FALSE(record->done());
    EXPECT_LE(record->bytesReceived().value_or(0), 3000000u);
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the killed download's temporary file is gone";

    server.route("GET", "/big.bin", {.generatedSize = 10000});
    ZTDownloadManager::queueFileDownload(record, false,
                                         ZTDownloadManager::HandOver(&DownloadManagerViewController::copyTemporaryFile));
    downloadtest::runUntil([&] { return record->done(); });
    EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(home) / "Documents" / "Downloads" / "big.bin"), 10000u);
}
