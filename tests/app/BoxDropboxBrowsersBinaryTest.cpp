// The Box and Dropbox browsers of the real lantrel binary, driven through
// its console against the stand-ins of scripts/cloud-mocks.sh (over TLS
// with the run's test CA): sign in on the service's page, upload a local
// file, make a folder, download the file into Documents/<service>, then, in
// the next start (signed in from the keychain), delete both and sign out;
// a start after that asks to sign in again. Each service starts with the
// small tree the script seeds for a person. The stand-ins keep the remote
// files under RUN/box/ and RUN/dropbox/, where the test looks.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BinarySupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using binarytest::runScript;
using binarytest::screenAfter;

namespace {

// scripts/cloud-mocks.sh in a folder of its own, for the life of the object,
// with the environment of its env file set.
class CloudMocks {
public:
    explicit CloudMocks(fs::path dir) : dir_(std::move(dir)) {
        child_ = testsupport::spawnWithOutput({LANTREL_SOURCE_DIR "/scripts/cloud-mocks.sh", dir_.string()});
        for (int i = 0; i < 100; ++i) {
            std::string line = testsupport::readLine(child_.output);
            if (line.empty()) break;
            if (line == "ready\n") {
                ready_ = true;
                break;
            }
        }
        services_.emplace("LANTREL_SERVICES", (dir_ / "services.plist").c_str());
        ca_.emplace("LANTREL_ADDITIONAL_CA_FILE", (dir_ / "certs/ca.pem").c_str());
    }
    ~CloudMocks() {
        if (child_.pid > 0) {
            ::kill(child_.pid, SIGTERM);
            ::waitpid(child_.pid, nullptr, 0);
        }
        if (child_.output >= 0) ::close(child_.output);
    }
    bool ready() const { return ready_; }
    // A command to a stand-in; its answer is the last line of its log.
    std::string command(const std::string& service, const std::string& json) {
        fs::path log = dir_ / (service + ".log");
        auto before = testsupport::readFile(log).size();
        int fd = ::open((dir_ / (service + ".control")).c_str(), O_WRONLY);
        if (fd < 0) return {};
        std::string line = json + "\n";
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
        // At once as a rule; a busy machine may take many seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {
            std::string text = testsupport::readFile(log);
            auto answer = text.find("{\"ok\"", before);
            if (answer != std::string::npos && text.find('\n', answer) != std::string::npos)
                return text.substr(answer, text.find('\n', answer) - answer);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        return {};
    }

private:
    fs::path dir_;
    testsupport::ChildProcess child_;
    bool ready_ = false;
    std::optional<testsupport::EnvScope> services_;
    std::optional<testsupport::EnvScope> ca_;
};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class BoxDropboxBrowsersBinary : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home / "Documents");
        testsupport::writeFile(home / "Documents/notes.txt", "box test\n");
        ASSERT_TRUE(mocks.ready()) << "the stand-ins did not start";
    }
    fs::path keychainFile() const { return home / "Library/Keychains/keychain.plist"; }
    std::string lantrel(const std::vector<std::string>& commands, std::string* log) {
        return runScript(home.path(), "--log -", commands, log);
    }
    static std::vector<std::string> opening(const std::string& service) {
        return {"tap Actions", "tap Storage Service", "tap " + service};
    }

    testsupport::TempDir work;
    testsupport::TempDir home;
    fs::path run = work / "run";
    CloudMocks mocks{work / "run"};
};

// The round's first start: sign in, upload, a folder, a download.
const std::vector<std::string> kWork = {"tap +",          "tap Upload File", "tap notes.txt", "tap +",
                                        "tap New Folder", "type Reports",    "tap Save",      "tap notes.txt",
                                        "tap Download",   "tap OK"};

TEST_F(BoxDropboxBrowsersBinary, BoxRound) {
    std::string log;
    std::string out = lantrel(opening("Box") + std::vector<std::string>{"wait 2", "tap Allow"} + kWork, &log);
    EXPECT_NE(screenAfter(out, "wait 2").find("Allow"), std::string::npos) << "the sign-in sheet opened by itself\n" << out;
    EXPECT_NE(screenAfter(out, "tap Allow").find("[Logout]"), std::string::npos) << out;
    // A run for a person starts with a small tree to look at.
    EXPECT_NE(screenAfter(out, "tap Allow").find("Projects"), std::string::npos) << out;
    EXPECT_NE(screenAfter(out, "tap Allow").find("Welcome.txt"), std::string::npos) << out;
    EXPECT_TRUE(fs::is_regular_file(run / "box/Welcome.txt"));
    EXPECT_NE(screenAfter(out, "tap Download").find("Downloaded to folder Box"), std::string::npos) << out;
    EXPECT_EQ(testsupport::readFile(run / "box/notes.txt"), "box test\n") << "the upload reached the service";
    EXPECT_TRUE(fs::is_directory(run / "box/Reports"));
    EXPECT_EQ(testsupport::readFile(home / "Documents/Box/notes.txt"), "box test\n");
    EXPECT_EQ(fs::status(keychainFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // The next start is signed in by the kept refresh token: it lists at once.
    std::string log2;
    out = lantrel(opening("Box") + std::vector<std::string>{"delete notes.txt", "delete Reports", "tap Logout"}, &log2);
    auto listed = screenAfter(out, "tap Box");
    EXPECT_NE(listed.find("[Logout]"), std::string::npos) << out;
    EXPECT_NE(listed.find("Reports"), std::string::npos) << out;
    EXPECT_EQ(listed.find("Allow"), std::string::npos) << "no sign-in\n" << out;
    EXPECT_NE(screenAfter(out, "tap Logout").find("Account Unlinked!"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(run / "box/notes.txt"));
    EXPECT_FALSE(fs::exists(run / "box/Reports"));
    EXPECT_EQ(testsupport::readFile(home / "Documents/Box/notes.txt"), "box test\n");

    // No token the service issued is kept or logged.
    std::string answer = mocks.command("box", R"({"cmd": "issued_tokens"})");
    ASSERT_NE(answer.find("\"tokens\""), std::string::npos) << answer;
    std::string kept = testsupport::readFile(keychainFile());
    std::size_t tokens = 0;
    for (std::size_t at = answer.find("[\""); at != std::string::npos;) {
        auto end = answer.find('"', at + 2);
        std::string token = answer.substr(at + 2, end - at - 2);
        ++tokens;
        EXPECT_EQ(kept.find(token), std::string::npos) << "the keychain keeps no Box token after Logout";
        EXPECT_EQ(log.find(token), std::string::npos);
        EXPECT_EQ(log2.find(token), std::string::npos);
        at = answer.find(", \"", end);
        if (at != std::string::npos) ++at;
    }
    EXPECT_GE(tokens, 4u) << answer;

    // And the start after that asks to sign in.
    out = lantrel(opening("Box") + std::vector<std::string>{"wait 2"}, nullptr);
    EXPECT_NE(screenAfter(out, "wait 2").find("Allow"), std::string::npos) << out;
}

TEST_F(BoxDropboxBrowsersBinary, DropboxRound) {
    fs::path remote = run / "dropbox/files/12345";
    std::string log;
    std::string out = lantrel(opening("Dropbox") + std::vector<std::string>{"tap Link Dropbox", "wait 2", "tap Allow"} + kWork,
                              &log);
    EXPECT_NE(screenAfter(out, "wait 2").find("Allow"), std::string::npos) << "the login page\n" << out;
    EXPECT_NE(screenAfter(out, "tap Allow").find("[Unlink Dropbox]"), std::string::npos) << out;
    EXPECT_NE(screenAfter(out, "tap Allow").find("Projects"), std::string::npos) << out;
    EXPECT_NE(screenAfter(out, "tap Allow").find("Welcome.txt"), std::string::npos) << out;
    EXPECT_TRUE(fs::is_regular_file(remote / "Welcome.txt"));
    EXPECT_NE(screenAfter(out, "tap Download").find("Downloaded to folder Dropbox"), std::string::npos) << out;
    EXPECT_EQ(testsupport::readFile(remote / "notes.txt"), "box test\n") << "the upload reached the service";
    EXPECT_TRUE(fs::is_directory(remote / "Reports"));
    EXPECT_EQ(testsupport::readFile(home / "Documents/Dropbox/notes.txt"), "box test\n");
    EXPECT_EQ(fs::status(keychainFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    out = lantrel(opening("Dropbox") + std::vector<std::string>{"delete notes.txt", "delete Reports", "tap Unlink Dropbox"},
                  nullptr);
    auto listed = screenAfter(out, "tap Dropbox");
    EXPECT_NE(listed.find("[Unlink Dropbox]"), std::string::npos) << out;
    EXPECT_NE(listed.find("Reports"), std::string::npos) << out;
    EXPECT_NE(screenAfter(out, "tap Unlink Dropbox").find("Account Unlinked!"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(remote / "notes.txt"));
    EXPECT_FALSE(fs::exists(remote / "Reports"));

    // Unlinked for good: the next start offers the link.
    out = lantrel(opening("Dropbox"), nullptr);
    EXPECT_NE(screenAfter(out, "tap Dropbox").find("[Link Dropbox]"), std::string::npos) << out;
    EXPECT_EQ(log.find("oauth_token_secret="), std::string::npos) << "the return's secrets stay out of the log";
}

}  // namespace
