#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

// The settings a person may have in their environment (LANTREL_HOME, the
// LANTREL_SERVICES and LANTREL_ADDITIONAL_CA_FILE of scripts/cloud-mocks.sh's
// env file, the crash reporter's switches, ...) never reach a test: each
// test sets what it needs. LANTREL_REQUIRE_BROWSER (CI's demand that the
// browser tests run) and LANTREL_UPDATE_GOLDEN (a request to rewrite the
// golden transcripts) are meant for the tests and stay. scripts/test.sh
// starts CTest by the same rule.
void clearPersonalSettings() {
    std::vector<std::string> names;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        if (name == "LANTREL_REQUIRE_BROWSER" || name == "LANTREL_UPDATE_GOLDEN") continue;
        if (name.starts_with("LANTREL_") || name == "KravloAPIEndpoint" || name == "CrashReporting" ||
            name == "CrashSubmission")
            names.emplace_back(name);
    }
    for (const auto& name : names) unsetenv(name.c_str());
}

// What a test, and every program it starts, makes in the temporary
// directory goes into a folder of this process (TMPDIR points there),
// removed when the tests end: also what a child leaves that dies on purpose
// (the re-run of a death test, a crash test's program) or is killed.
class RunTemporaryDirectory {
public:
    RunTemporaryDirectory() {
        std::error_code ec;
        std::string pattern = (std::filesystem::temp_directory_path(ec) / "lantrel-test-run-XXXXXX").string();
        if (ec || !mkdtemp(pattern.data())) return;
        path_ = pattern;
        // Others may pass through but not list it: the daemons a test starts
        // run parts of themselves as other users (CUPS's filters as lp) and
        // must reach the folder the test made for them inside it, which is
        // itself private unless the test opens it.
        ::chmod(path_.c_str(), 0711);
        setenv("TMPDIR", path_.c_str(), 1);
    }
    ~RunTemporaryDirectory() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    RunTemporaryDirectory(const RunTemporaryDirectory&) = delete;
    RunTemporaryDirectory& operator=(const RunTemporaryDirectory&) = delete;

private:
    std::filesystem::path path_;
};

}  // namespace

#include "AvahiTestDaemon.h"

int main(int argc, char** argv) {
    clearPersonalSettings();
    RunTemporaryDirectory temporary;
    // The crash reporter started by the application (in a test process or in
    // a program a test runs) neither installs crash capture nor talks to its
    // service, unless a test turns these switches on for its own children.
    setenv("CrashReporting", "0", 1);
    setenv("CrashSubmission", "0", 1);
    // Bonjour publications of a test (and of the programs it starts) go to
    // a system bus of this process, where nothing listens unless the test
    // starts its own Avahi there (AvahiTestDaemon): never to the machine's.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", testsupport::AvahiTestDaemon::privateBusAddress().c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
