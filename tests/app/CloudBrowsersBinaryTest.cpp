// The Google Drive and OneDrive browsers in the real lantrel binary, driven
// by a script as a person drives them, against the stand-ins that
// scripts/cloud-mocks.sh starts: sign in, upload a local file, make a
// folder, download the seeded "Plan", then (after a restart, which finds the
// sign-in again) delete both and sign out; the stand-ins' folders, the
// Documents folder and the keychain are checked between the two runs and at
// the end; no token the stand-ins handed out reaches the log or the console.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BinarySupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

extern char** environ;

namespace {

// scripts/cloud-mocks.sh DIR for the life of the object, with its DIR/env
// put into this process's environment (and so into lantrel's).
class CloudMocks {
public:
    explicit CloudMocks(fs::path dir) : dir_(std::move(dir)) {
        std::string out = (dir_.parent_path() / "mocks.out").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::string script = LANTREL_CLOUD_MOCKS;
        std::string folder = dir_.string();
        char* argv[] = {script.data(), folder.data(), nullptr};
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 1200 && pid_ > 0; ++i) {
            if (testsupport::readFile(out).find("ready\n") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ready_ = testsupport::readFile(out).find("ready\n") != std::string::npos;
        if (!ready_) return;
        std::ifstream env(dir_ / "env");
        for (std::string line; std::getline(env, line);) {
            // export NAME=VALUE (the values are paths without blanks here)
            auto eq = line.find('=');
            if (line.rfind("export ", 0) != 0 || eq == std::string::npos) continue;
            std::string name = line.substr(7, eq - 7);
            std::string value = line.substr(eq + 1);
            if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
            ::setenv(name.c_str(), value.c_str(), 1);
            set_.push_back(name);
        }
    }
    ~CloudMocks() {
        for (const auto& name : set_) ::unsetenv(name.c_str());
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }
    const fs::path& dir() const { return dir_; }

    // A command to a stand-in through its control pipe; its answer is the
    // next answer line of its log.
    nlohmann::json command(const std::string& service, const nlohmann::json& cmd) {
        fs::path log = dir_ / (service + ".log");
        auto answers = [&] {
            std::vector<std::string> lines;
            std::ifstream in(log);
            for (std::string line; std::getline(in, line);)
                if (line.rfind("{\"ok\"", 0) == 0) lines.push_back(line);
            return lines;
        };
        std::size_t before = answers().size();
        {
            std::ofstream control(dir_ / (service + ".control"));
            control << cmd.dump() << "\n";
        }
        // At once as a rule; a busy machine may take many seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {
            auto lines = answers();
            if (lines.size() > before) return nlohmann::json::parse(lines[before]);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        } while (std::chrono::steady_clock::now() < deadline);
        return nullptr;
    }

private:
    fs::path dir_;
    pid_t pid_ = -1;
    bool ready_ = false;
    std::vector<std::string> set_;
};

// The files of a folder whose bytes equal the text.
std::size_t filesHolding(const fs::path& folder, const std::string& text) {
    std::size_t n = 0;
    if (!fs::is_directory(folder)) return 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && testsupport::readFile(entry.path()) == text) ++n;
    return n;
}

bool keychainHolds(const fs::path& home, const std::string& item) {
    fs::path store = home / "Library/Keychains/keychain.plist";
    return fs::exists(store) && testsupport::readFile(store).find(item) != std::string::npos;
}

TEST(CloudBrowsersBinary, GoogleDriveAndOneDriveRoundsAgainstTheCloudMocks) {
    TempDir work;
    CloudMocks mocks(work / "run");
    ASSERT_TRUE(mocks.ready()) << testsupport::readFile(work / "mocks.out");
    fs::path home = work / "home";
    const std::string notes = "Notes for the Drive: bring the plan.\n";
    testsupport::writeFile(home / "Documents/notes.txt", notes);

    // First run: both services, up to the download.
    std::string log1, log2;
    std::string out = binarytest::runScript(
        home, "",
        {"tap Actions", "tap Storage Service", "tap Google Drive", "tap Sign in", "tap Per-file Access", "wait 2",
         "tap Allow", "tap +", "tap Upload File", "tap notes.txt", "tap OK", "tap +", "tap New Folder",
         "type Reports", "tap Save", "tap OK", "tap Plan", "tap Download", "tap OK",
         "back", "tap Sky Drive", "tap Sign in", "wait 2", "tap Allow", "tap +", "tap Upload File", "tap notes.txt",
         "tap +", "tap New Folder", "type Reports", "tap Save", "tap Plan.txt", "tap Download", "tap OK"},
        &log1);
    const std::string firstOut = out;
    EXPECT_NE(binarytest::screenAfter(out, "tap Allow").find("Plan"), std::string::npos) << out;
    EXPECT_NE(binarytest::screenAfter(out, "tap notes.txt").find("Uploaded file \"notes.txt\""), std::string::npos) << out;
    EXPECT_NE(binarytest::screenAfter(out, "tap Save").find("Created folder \"Reports\""), std::string::npos) << out;
    EXPECT_NE(binarytest::screenAfter(out, "tap Download").find("File Plan.pdf saved into GoogleDrive folder!"),
              std::string::npos)
        << out;
    EXPECT_NE(binarytest::screenAfter(out, "tap Download", true).find("File Plan.txt saved into SkyDrive folder!"),
              std::string::npos)
        << out;

    // Google: the upload's bytes and the folder at the stand-in, the export on disk.
    EXPECT_EQ(filesHolding(mocks.dir() / "google/drive", notes), 1u);
    auto reports = mocks.command("google", {{"cmd", "drive_find"}, {"title", "Reports"}});
    ASSERT_FALSE(reports.is_null());
    EXPECT_EQ(reports["ids"].size(), 1u);
    std::string plan = testsupport::readFile(home / "Documents/GoogleDrive/Plan.pdf");
    EXPECT_EQ(plan.rfind("%PDF-", 0), 0u) << plan;
    EXPECT_NE(plan.find("export of Plan"), std::string::npos) << plan;
    EXPECT_TRUE(keychainHolds(home, "Zentak Quarlo"));
    // OneDrive: the same.
    EXPECT_EQ(filesHolding(mocks.dir() / "live/files", notes), 1u);
    auto state = mocks.command("live", {{"cmd", "state"}});
    ASSERT_FALSE(state.is_null());
    std::vector<std::string> names;
    for (const auto& item : state["items"]) names.push_back(item["name"]);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Plan.txt", "Projects", "Reports", "SkyDrive", "notes.txt"}));
    EXPECT_EQ(testsupport::readFile(home / "Documents/SkyDrive/Plan.txt"), "Plan: ship the OneDrive browser.\n");

    // Second run: the sign-ins are found again; delete both, sign out.
    out = binarytest::runScript(home, "",
                                {"tap Actions", "tap Storage Service", "tap Google Drive", "delete notes.txt",
                                 "tap OK", "delete Reports", "tap OK", "tap Sign out", "back", "tap Sky Drive",
                                 "delete notes.txt", "delete Reports", "tap Sign out"},
                                &log2);
    EXPECT_NE(out.find("\"notes.txt\" deleted"), std::string::npos) << out;
    EXPECT_NE(out.find("\"Reports\" deleted"), std::string::npos) << out;
    EXPECT_NE(binarytest::screenAfter(out, "tap Sign out", true).find("[Sign in]"), std::string::npos) << out;

    EXPECT_EQ(filesHolding(mocks.dir() / "google/drive", notes), 0u);
    reports = mocks.command("google", {{"cmd", "drive_find"}, {"title", "Reports"}});
    ASSERT_FALSE(reports.is_null());
    EXPECT_TRUE(reports["ids"].empty());
    EXPECT_FALSE(keychainHolds(home, "Zentak Quarlo"));
    EXPECT_EQ(filesHolding(mocks.dir() / "live/files", notes), 0u);
    state = mocks.command("live", {{"cmd", "state"}});
    names.clear();
    for (const auto& item : state["items"]) names.push_back(item["name"]);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Plan.txt", "Projects", "SkyDrive"}));

    // No token either service handed out was logged or printed.
    for (const auto& [service, command] : {std::pair{"google", "google_issued_tokens"}, std::pair{"live", "issued_tokens"}}) {
        auto issued = mocks.command(service, {{"cmd", command}});
        ASSERT_FALSE(issued.is_null()) << service;
        EXPECT_GE(issued["tokens"].size(), 2u) << service;
        for (const auto& token : issued["tokens"]) {
            const std::string text = token.get<std::string>();
            for (const std::string* where : std::initializer_list<const std::string*>{&log1, &log2, &firstOut, &out})
                EXPECT_EQ(where->find(text), std::string::npos) << service << " token in the log or on the console";
        }
    }
}

}  // namespace
