// A web download through the real lantrel binary, as a person at the
// console does it: open the web browser from the Documents browser, load a
// page of the local mock, hold a finger on a link at the window point the
// console shows for it, choose "Download Link", and watch the download in
// the queue and then in the history, with the file in Documents/Downloads.
//
// The commands go to the program through a pipe one at a time; while the
// test waits for something to show, it sends "wait 1" whenever the program
// has been quiet for a while.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "MockServer.h"
#include "TestSupport.h"

extern char** environ;

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// The lantrel binary on a home, its standard input and output on pipes.
class Lantrel {
public:
    explicit Lantrel(const fs::path& home) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::string binary = LANTREL_BINARY, flag = "--home", where = home.string();
        char* argv[] = {binary.data(), flag.data(), where.data(), nullptr};
        int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        if (rc != 0) throw std::runtime_error("cannot start lantrel");
        input_ = in[1];
        output_ = out[0];
    }
    ~Lantrel() {
        if (input_ >= 0) close(input_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        close(output_);
    }

    void send(const std::string& command) {
        std::string line = command + "\n";
        ASSERT_EQ(::write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // Reads the program's lines until one satisfies the test, and answers
    // it; "wait 1" goes in whenever nothing came for a second and a half.
    // Nothing after a minute or at the end of the output.
    std::optional<std::string> lineWhere(const std::function<bool(const std::string&)>& test) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{output_, POLLIN, 0};
            if (::poll(&p, 1, 1500) <= 0) {
                send("wait 1");
                continue;
            }
            std::string line = testsupport::readLine(output_);
            if (line.empty()) return std::nullopt;
            transcript_ += line;
            if (!line.starts_with("> ") && test(line)) return line;
        }
        return std::nullopt;
    }
    std::optional<std::string> lineWith(const std::string& text) {
        return lineWhere([&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    // Ends the program with "quit" and answers its status.
    int quit() {
        send("quit");
        close(input_);
        input_ = -1;
        while (!testsupport::readLine(output_).empty()) {
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& transcript() const { return transcript_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string transcript_;
};

TEST(WebDownloadBinary, AHeldLinkIsDownloadedIntoDocumentsAndShownInTheQueueAndTheHistory) {
    TempDir home;
    fs::create_directories(home / "Documents");
    mocks::MockServer server;
    server.route("GET", "/page.html",
                 {.headers = {{"Content-Type", "text/html"}},
                  .body = "<title>Files</title><p>Reports of the year</p><p><a href='files/report.pdf'>the report</a></p>"});
    // The file waits after its first bytes until the test lets it go on.
    constexpr std::uint64_t kSize = 3 * 1048576;
    server.route("GET", "/files/report.pdf",
                 {.headers = {{"Content-Type", "application/pdf"}}, .generatedSize = kSize, .hold = "report", .holdAfter = 1000});

    Lantrel lantrel(home.path());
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

    server.release("report");
    lantrel.send("tap History");
    ASSERT_TRUE(lantrel.lineWith("report.pdf[3.00MB]")) << lantrel.transcript();
    auto from = lantrel.lineWith(" from 127.0.0.1");
    ASSERT_TRUE(from) << lantrel.transcript();
    EXPECT_EQ(lantrel.quit(), 0) << lantrel.transcript();

    fs::path kept = home / "Documents/Downloads/report.pdf";
    ASSERT_TRUE(fs::exists(kept));
    std::string bytes = testsupport::readFile(kept);
    ASSERT_EQ(bytes.size(), kSize);
    bool same = true;
    for (std::uint64_t i = 0; i < kSize && same; ++i)
        same = static_cast<std::uint8_t>(bytes[i]) == mocks::MockServer::patternByte(i);
    EXPECT_TRUE(same) << "the kept file has the bytes the server sent";
}

}  // namespace
