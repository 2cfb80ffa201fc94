// A web download through the real lantrel binary, as a person at the
// console does it: open the web browser from the Documents browser, load a
// page of the local mock, hold a finger on a link at the window point the
// console shows for it, choose "Download Link", and watch the download in
// the queue and then in the history, with the file in Documents/Downloads;
// pause and restart it with the button of its row in the queue.
//
// The commands go to the program through a pipe one at a time; while the
// test waits for something to show, it sends "wait 1" whenever the program
// has been quiet for a while.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "BinarySupport.h"
#include "MockServer.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using binarytest::LantrelProcess;
using binarytest::Terminal;
using testsupport::TempDir;

namespace {

// The file's bytes as the mock server sends them.
bool hasServedBytes(const fs::path& file, std::uint64_t size) {
    std::string bytes = testsupport::readFile(file);
    if (bytes.size() != size) return false;
    for (std::uint64_t i = 0; i < size; ++i) {
        if (static_cast<std::uint8_t>(bytes[i]) != mocks::MockServer::patternByte(i)) return false;
    }
    return true;
}

// A page of the local server with a link to a report of kSize bytes, and
// the lantrel binary on a fresh home.
class WebDownloadBinary : public ::testing::Test {
protected:
    static constexpr std::uint64_t kSize = 2 * 1048576;

    WebDownloadBinary() {
        fs::create_directories(home / "Documents");
        server.route("GET", "/page.html",
                     {.headers = {{"Content-Type", "text/html"}},
                      .body = "<title>Files</title><p>Reports of the year</p><p><a href='files/report.pdf'>the report</a></p>"});
        serveReport("report");
    }
    // The report waits after its first bytes until the test releases the hold.
    void serveReport(const std::string& hold) {
        server.route("GET", "/files/report.pdf",
                     {.headers = {{"Content-Type", "application/pdf"}}, .generatedSize = kSize, .hold = hold, .holdAfter = 1000});
    }

    // Loads the page in the web browser; the held link's "Download Link"
    // puts the report into the queue.
    void startDownload() {
        lantrel.send("tap Web Download");
        ASSERT_TRUE(lantrel.lineWith("== Web Download ==")) << lantrel.transcript();
        lantrel.send("type 127.0.0.1:" + std::to_string(server.port()) + "/page.html");
        // The console shows where the link lies in the window.
        auto links = lantrel.lineWith("[the report @ ");
        ASSERT_TRUE(links) << lantrel.transcript();
        std::smatch at;
        ASSERT_TRUE(std::regex_search(*links, at, std::regex(R"(\[the report @ (-?\d+),(-?\d+)\])"))) << *links;
        EXPECT_NE(lantrel.transcript().find("web: " + server.url("/page.html")), std::string::npos) << lantrel.transcript();

        lantrel.send("hold " + at[1].str() + " " + at[2].str());
        ASSERT_TRUE(lantrel.lineWith("+-- sheet: Context Menu")) << lantrel.transcript();
        ASSERT_TRUE(lantrel.lineWith("[Open Link] [Download Link] [Cancel]")) << lantrel.transcript();
        lantrel.send("tap Download Link");
        ASSERT_TRUE(lantrel.lineWith("== Downloads ==")) << lantrel.transcript();
        // Under way: in the queue's "Active Downloads", with its address.
        ASSERT_TRUE(lantrel.lineWith("Active Downloads")) << lantrel.transcript();
        ASSERT_TRUE(lantrel.lineWith(server.url("/files/report.pdf"))) << lantrel.transcript();
    }

    TempDir home;
    mocks::MockServer server;
    LantrelProcess lantrel{home.path(), Terminal::No};
};

TEST_F(WebDownloadBinary, AHeldLinkIsDownloadedIntoDocumentsAndShownInTheQueueAndTheHistory) {
    startDownload();
    server.release("report");
    lantrel.send("tap History");
    ASSERT_TRUE(lantrel.lineWith("report.pdf[2.00MB]")) << lantrel.transcript();
    auto from = lantrel.lineWith(" from 127.0.0.1");
    ASSERT_TRUE(from) << lantrel.transcript();

    // The finished download made the folder "Downloads"; the bar button of
    // that name is still reached by its brackets, the row by its name.
    lantrel.send("back");
    ASSERT_TRUE(lantrel.lineWith("== Web Download ==")) << lantrel.transcript();
    lantrel.send("back");
    ASSERT_TRUE(lantrel.lineWith("{Folder.png} Downloads")) << lantrel.transcript();
    lantrel.send("tap [Downloads]");
    ASSERT_TRUE(lantrel.lineWith("== Downloads ==")) << lantrel.transcript();
    lantrel.send("back");
    lantrel.send("tap Downloads");
    ASSERT_TRUE(lantrel.lineWith("== Downloads ==")) << lantrel.transcript();
    ASSERT_TRUE(lantrel.lineWith("report.pdf")) << lantrel.transcript();
    EXPECT_EQ(lantrel.quit(), 0) << lantrel.transcript();

    EXPECT_TRUE(hasServedBytes(home / "Documents/Downloads/report.pdf", kSize)) << "the kept file has the bytes the server sent";
}

TEST_F(WebDownloadBinary, TheQueueRowsButtonPausesAndRestartsTheDownload) {
    startDownload();
    auto row = lantrel.lineWith("[pauseButton.png]");
    ASSERT_TRUE(row) << lantrel.transcript();

    // By the row's number: the download stops and the row offers to play.
    lantrel.send("tap #1 [pauseButton.png]");
    ASSERT_TRUE(lantrel.lineWhere([](const std::string& line) {
        return line.find("[playButton.png]") != std::string::npos || line.starts_with("error:");
    }).value_or("").find("[playButton.png]") != std::string::npos)
        << lantrel.transcript();
    ASSERT_TRUE(lantrel.lineWith("Queued Downloads")) << lantrel.transcript();

    // By the row's address: it starts again (the server holds this request
    // too, so that it shows as running) and, let go, finishes.
    serveReport("again");
    lantrel.send("tap " + server.url("/files/report.pdf") + " [playButton.png]");
    ASSERT_TRUE(lantrel.lineWith("Active Downloads")) << lantrel.transcript();
    ASSERT_TRUE(lantrel.lineWith("[pauseButton.png]")) << lantrel.transcript();
    server.release("again");
    lantrel.send("tap History");
    ASSERT_TRUE(lantrel.lineWith("report.pdf[2.00MB]")) << lantrel.transcript();
    EXPECT_EQ(lantrel.quit(), 0) << lantrel.transcript();
    EXPECT_TRUE(hasServedBytes(home / "Documents/Downloads/report.pdf", kSize));
}

}  // namespace
