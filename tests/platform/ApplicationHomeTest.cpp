/*
 * Tests how the application home folder is chosen from the command line and the environment,
 * created with private permissions, locked to one process, and exposed through path accessors.
 * Most tests open a home through ApplicationHomeScope, which makes it the current home and
 * restores the one before it when the scope ends, so the static accessors answer for that folder.
 * The chooser cases run with HOME and the home variable pinned through EnvScope. The last test
 * runs the built program itself.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/ApplicationHome.h"
#include "platform/Log.h"

using namespace platform;
using testsupport::EnvScope;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// Puts a program name in front so the vector has the shape of main's argv, and choose receives a
// count that includes that entry.
Expected<fs::path> chooseFrom(std::vector<const char*> args) {
    args.insert(args.begin(), "lantrel");
    return ApplicationHome::choose(static_cast<int>(args.size()), args.data());
}

}  // namespace

TEST(ApplicationHome, ChoosesFlagThenEnvironmentThenDefault) {
    EnvScope home("HOME", "/home/someone");
    {
        EnvScope env("LANTREL_HOME", "/from/env");
        EXPECT_EQ(chooseFrom({"--home", "/from/flag"}).value(), "/from/flag");
        EXPECT_EQ(chooseFrom({"--home=/from/equals"}).value(), "/from/equals");
        // When the flag is given twice the later value wins, and an unrelated flag in between is
        // passed over.
        EXPECT_EQ(chooseFrom({"--home", "/first", "--other", "--home", "/last"}).value(), "/last");
        // With no flag, the variable set in this block decides.
        EXPECT_EQ(chooseFrom({}).value(), "/from/env");
    }
    {
        EnvScope env("LANTREL_HOME", "");
        EXPECT_EQ(chooseFrom({}).value(), "/home/someone/.lantrel") << "an empty variable counts as unset";
    }
    // A null value unsets the variable, so the default under HOME applies; unrelated arguments
    // such as a port do not count as a home.
    EnvScope env("LANTREL_HOME", nullptr);
    EXPECT_EQ(chooseFrom({"--port", "8080"}).value(), "/home/someone/.lantrel");
}

TEST(ApplicationHome, FlagWithoutValueIsAnError) {
    // Each of the three spellings gives no usable path: the flag at the very end, nothing after
    // the equals sign, and an empty next argument. All three fail with EINVAL.
    for (auto args : {std::vector<const char*>{"--home"}, {"--home="}, {"--home", ""}}) {
        auto r = chooseFrom(args);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, EINVAL);
    }
}

TEST(ApplicationHome, RelativeHomeIsMadeAbsolute) {
    auto r = chooseFrom({"--home", "rel/home"});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_absolute());
    // The result is the working directory joined with the relative path and lexically normalized,
    // so a relative home is resolved against the current directory.
    EXPECT_EQ(*r, (fs::current_path() / "rel" / "home").lexically_normal());
}

TEST(ApplicationHome, OpenCreatesPrivateFoldersAndAnswersPaths) {
    TempDir dir;
    fs::path root = dir / "home" / "nested";
    // Opening creates both missing parents, home and nested, in one go. Each folder, the root
    // included, must then be a directory with mode 0700.
    ApplicationHomeScope scope(root);
    for (const char* sub : {"", "Documents", "Library", "Library/Preferences", "Library/Caches", "tmp"}) {
        struct stat st;
        fs::path p = sub[0] ? root / sub : root;
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << p;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    }
    EXPECT_EQ(ApplicationHome::root(), root);
    EXPECT_EQ(ApplicationHome::documents(), root / "Documents");
    EXPECT_EQ(ApplicationHome::library(), root / "Library");
    EXPECT_EQ(ApplicationHome::caches(), root / "Library" / "Caches");
    EXPECT_EQ(ApplicationHome::preferences(), root / "Library" / "Preferences");
    EXPECT_EQ(ApplicationHome::temporaryDirectory(), root / "tmp");
    // The slash form is the tmp path as a string with one trailing slash added.
    EXPECT_EQ(ApplicationHome::temporaryDirectoryWithSlash(), (root / "tmp").string() + "/");
}

// An existing home keeps its own mode (it may be a folder the user shares on
// purpose), but the folders inside that are open to others are tightened.
TEST(ApplicationHome, ExistingHomeKeepsItsModeButItsFoldersAreTightened) {
    TempDir dir;
    fs::path root = dir / "shared";
    fs::create_directories(root / "Documents");
    ::chmod(root.c_str(), 0755);
    ::chmod((root / "Documents").c_str(), 0777);
    // The capture has to exist before the scope opens the home, because the warning about the open
    // root is logged while opening.
    LogCapture capture;
    ApplicationHomeScope scope(root);
    struct stat st;
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_TRUE(capture.contains("open to other users"));
    ASSERT_EQ(::stat((root / "Documents").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ApplicationHome, FileInTheWayIsAnError) {
    TempDir dir;
    // A regular file sits where the Library folder would go, so opening cannot create that folder
    // and must fail with a POSIX error rather than use the file.
    testsupport::writeFile(dir / "h" / "Library", "a file");
    auto r = ApplicationHome::open(dir / "h");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().domain, kPOSIXErrorDomain);
}

TEST(ApplicationHome, ScopeRestoresThePreviousHome) {
    TempDir a, b;
    // Scopes nest: the inner one replaces the current home, and its destructor puts the outer one
    // back.
    ApplicationHomeScope outer(a.path());
    {
        ApplicationHomeScope inner(b / "h");
        EXPECT_EQ(ApplicationHome::root(), b / "h");
    }
    EXPECT_EQ(ApplicationHome::root(), a.path());
}

TEST(ApplicationHome, NoOpenHomeThrows) {
    // Closing leaves no current home, after which an accessor throws rather than returning an
    // empty path.
    ApplicationHome::close();
    EXPECT_FALSE(ApplicationHome::isOpen());
    EXPECT_THROW(ApplicationHome::documents(), Exception);
}

TEST(ApplicationHome, ExportedTemporaryDirectoryIsTheHomesTmp) {
    TempDir dir;
    // TMPDIR is unset first so the check shows the export, since temp_directory_path reads TMPDIR
    // on POSIX systems.
    EnvScope tmpdir("TMPDIR", nullptr);
    ApplicationHomeScope scope(dir / "h");
    ApplicationHome::exportTemporaryDirectory();
    EXPECT_EQ(fs::temp_directory_path(), dir / "h" / "tmp");
}

// A home is taken by one process at a time: the lock file names the holder,
// and a second lock (here a second open file of this process, which flock
// treats as another holder) fails and says who holds the home.
TEST(ApplicationHome, ASecondLockOnAHomeFailsAndNamesTheHolder) {
    TempDir dir;
    const fs::path home = dir / "h";
    // The lock creates the home itself, with Library inside it, and writes this process id
    // followed by a newline into the lock file.
    ASSERT_TRUE(ApplicationHome::lockForThisProcess(home));
    const fs::path file = home / "Library" / ApplicationHome::kLockFileName;
    EXPECT_EQ(testsupport::readFile(file), std::to_string(::getpid()) + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(home.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "a home the lock makes is private";

    // The command name read here ends in a newline, which pop_back drops so it matches the name in
    // the error text.
    std::string name = testsupport::readFile("/proc/self/comm");
    name.pop_back();
    // The second call opens the lock file again and fails with EWOULDBLOCK. Its message names the
    // home, the holder's pid and, in parentheses, the holder's command name.
    auto again = ApplicationHome::lockForThisProcess(home);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EWOULDBLOCK);
    EXPECT_EQ(again.error().localizedDescription(),
              "the application home " + home.string() + " is in use by process " + std::to_string(::getpid()) + " (" +
                  name + ")");
    EXPECT_EQ(testsupport::readFile(file), std::to_string(::getpid()) + "\n") << "the holder's file stays";
}

// The program itself: `lantrel --home DIR` creates the home and exits 0.
TEST(ApplicationHome, ProgramCreatesTheHomeAndExitsCleanly) {
    fs::path program = fs::path(LANTREL_BINARY_DIR) / "app" / "lantrel";
    if (!fs::exists(program)) GTEST_SKIP() << "lantrel is not built";
    TempDir dir;
    int status = -1;
    // Standard error is discarded so the program's log stays out of the test output; the exit
    // status comes back through the pointer.
    testsupport::runCommand(program.string() + " --home " + (dir / "h").string() + " 2>/dev/null", &status);
    EXPECT_EQ(status, 0);
    for (const char* sub : {"Documents", "Library/Preferences", "Library/Caches", "tmp"})
        EXPECT_TRUE(fs::is_directory(dir / "h" / sub)) << sub;
    // A trailing home flag with no value must make the program exit non-zero, just as choose
    // rejects it with EINVAL.
    testsupport::runCommand(program.string() + " --home 2>/dev/null", &status);
    EXPECT_NE(status, 0);
}
