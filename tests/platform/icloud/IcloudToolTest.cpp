/*
 * Runs the command-line iCloud tool as a separate process on the fixture's iCloud folder, then
 * checks its output and exit status together with what the library in this process sees
 * afterwards. The fixture class builds a shell command that passes the folder with --icloud and
 * drops standard error, and toolStatus keeps only the exit status. The tests cover sign-in state,
 * writing with a chosen modification time, the status for bad arguments, and conflict versions
 * that NSFileVersion reads back. The last test spawns the tool directly with two pipes, so it can
 * tell when the tool holds a file's lock and when to make it let go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "UbiquityTestSupport.h"
#include "platform/icloud/NSFileCoordinator.h"
#include "platform/icloud/NSFileVersion.h"

// Passed to posix_spawn so that the tool runs with this process's environment.
extern char** environ;

using platform::NSFileVersion;
using platform::Ubiquity;
using testsupport::readFile;
using testsupport::runCommand;
using testsupport::writeFile;

namespace {

class IcloudToolTest : public icloudtest::UbiquityFixture {
protected:
    // Runs the tool on this test's iCloud folder; answers its standard output.
    std::string tool(const std::string& arguments, int* status = nullptr) {
        int ignored = 0;
        // The root is put in single quotes for the shell and standard error is thrown away, so
        // only standard output comes back; without a status pointer the status goes to a local and
        // is dropped.
        return runCommand(std::string(LANTREL_ICLOUD_TOOL) + " --icloud '" + root().string() + "' " + arguments +
                              " 2>/dev/null",
                          status ? status : &ignored);
    }
    int toolStatus(const std::string& arguments) {
        int status = -1;
        tool(arguments, &status);
        return status;
    }
};

TEST_F(IcloudToolTest, SignsInAndOut) {
    // The fixture begins signed in as account-1, and status reports that together with the
    // container path.
    EXPECT_EQ(tool("status"), "signed in: account-1\ncontainer: " + container_.string() + "\n");
    int status = -1;
    EXPECT_EQ(tool("signout", &status), "signed out\n");
    ASSERT_EQ(status, 0);
    // The sign-out done by the other process is seen through Ubiquity here, so the sign-in state
    // is kept where both processes read it.
    EXPECT_TRUE(Ubiquity::ubiquityIdentityToken().isNull());
    // Only the first line is compared; whatever status prints after it is not checked.
    EXPECT_EQ(tool("status").substr(0, 11), "signed out\n");
    EXPECT_EQ(tool("signin account-2", &status), "signed in: account-2\n");
    ASSERT_EQ(status, 0);
    EXPECT_EQ(Ubiquity::ubiquityIdentityToken(), platform::Value("account-2"));
    // signin with no account name makes a new token each time; the tool prints it and this process
    // reads the same one back.
    std::string said = tool("signin", &status);
    ASSERT_EQ(status, 0);
    platform::Value fresh = Ubiquity::ubiquityIdentityToken();
    ASSERT_TRUE(fresh.isString());
    EXPECT_NE(fresh, platform::Value("account-2")) << "a new account each time";
    EXPECT_EQ(said, "signed in: " + fresh.asString() + "\n");
}

TEST_F(IcloudToolTest, WritesWithAModificationTime) {
    struct Case {
        const char* time;
        double seconds;
    };
    // One time is given as fractional seconds and the other as ISO 8601 UTC text for the whole
    // second 1600000000; both must come back exactly as the stored modification date.
    const Case cases[] = {{"1600000000.25", 1600000000.25}, {"2020-09-13T12:26:40Z", 1600000000}};
    for (const Case& c : cases) {
        ASSERT_EQ(toolStatus(std::string("write sub/a.txt --text 'from the pad' --mtime ") + c.time), 0) << c.time;
        EXPECT_EQ(readFile(documents_ / "sub" / "a.txt"), "from the pad");
        EXPECT_EQ(platform::files::attributes(documents_ / "sub" / "a.txt")->modificationDate.secondsSince1970,
                  c.seconds)
            << c.time;
    }
    // Contents with NUL bytes check that --from copies binary data byte for byte, its length of 3
    // included.
    writeFile(temp_ / "source.bin", std::string("\0\1\2", 3));
    ASSERT_EQ(toolStatus("write b.bin --from '" + (temp_ / "source.bin").string() + "'"), 0);
    EXPECT_EQ(readFile(documents_ / "b.bin"), std::string("\0\1\2", 3));
    // A list line starts with the name, a tab, the size in bytes and a tab; the rest is not
    // compared.
    EXPECT_EQ(tool("list").substr(0, 8), "b.bin\t3\t");
}

TEST_F(IcloudToolTest, RefusesWrongArguments) {
    // Each of these must exit with 2: paths that leave Documents or are absolute or contain a "."
    // part, an unreadable time, both --text and --from, an option remove does not take, an unknown
    // command, and no command at all.
    for (const char* wrong : {"write ../outside.txt", "write /etc/x", "write a/./b", "write a --mtime yesterday",
                              "write a --text x --from y", "remove a --text x", "fly", ""}) {
        EXPECT_EQ(toolStatus(wrong), 2) << wrong;
    }
    // The write that tried to escape must not have created anything beside Documents.
    EXPECT_FALSE(std::filesystem::exists(container_ / "outside.txt"));
    // A well-formed command about a missing file exits with 1, which is kept apart from the 2 for
    // bad arguments.
    EXPECT_EQ(toolStatus("versions missing.txt"), 1);
}

TEST_F(IcloudToolTest, LeavesConflictVersionsThatTheLibrarySees) {
    ASSERT_EQ(toolStatus("write a.txt --text mine --mtime 1700000000"), 0);
    ASSERT_EQ(toolStatus("conflict a.txt --text theirs --mtime 1700000100 --device Pad"), 0);
    ASSERT_EQ(toolStatus("version a.txt --text older --mtime 1600000000"), 0);
    // Only the conflict is unresolved; the plain version added by "version" is not counted here.
    auto unresolved = NSFileVersion::unresolvedConflictVersionsOfItemAtURL(documents_ / "a.txt");
    ASSERT_EQ(unresolved.size(), 1u);
    EXPECT_EQ(readFile(unresolved[0]->URL()), "theirs");
    EXPECT_EQ(unresolved[0]->localizedNameOfSavingComputer(), "Pad");

    std::string listing = tool("versions a.txt");
    // The current file comes first, listed at the time the first write set, in ISO form with
    // milliseconds.
    EXPECT_TRUE(listing.starts_with("current\t2023-11-14T22:13:20.000Z\n")) << listing;
    // The other lines are tab-separated with time, kind, resolved state and saving device; the
    // plain version is resolved and carries a fixed device name.
    auto older = listing.find("\t2020-09-13T12:26:40.000Z\tversion\tresolved\tlantrel-icloud\n");
    auto theirs = listing.find("\t2023-11-14T22:15:00.000Z\tconflict\tunresolved\tPad\n");
    EXPECT_NE(older, std::string::npos) << listing;
    EXPECT_NE(theirs, std::string::npos) << listing;
    EXPECT_LT(older, theirs) << "oldest first after the current one";

    // Resolving through the library changes what the tool lists, so the flag is stored where both
    // processes read it.
    ASSERT_TRUE(unresolved[0]->setResolved(true));
    EXPECT_NE(tool("versions a.txt").find("\tconflict\tresolved\tPad\n"), std::string::npos);

    // Once the tool has removed the file, a new file of the same name has no other versions, so
    // the old versions went with it.
    ASSERT_EQ(toolStatus("remove a.txt"), 0);
    EXPECT_FALSE(std::filesystem::exists(documents_ / "a.txt"));
    writeFile(documents_ / "a.txt", "new");
    EXPECT_TRUE(NSFileVersion::otherVersionsOfItemAtURL(documents_ / "a.txt").empty());
}

// The tool holds a file's lock in another process; a writer here waits
// until the tool lets go.
TEST_F(IcloudToolTest, CoordinationExcludesAnotherProcess) {
    // toChild carries the release signal to the tool's standard input; fromChild carries its
    // "holding" line back.
    int toChild[2], fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    // The child closes the pipe ends it does not use, so its standard input sees end of file once
    // the test closes toChild[1].
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    std::string rootText = root().string();
    const char* argv[] = {LANTREL_ICLOUD_TOOL, "--icloud", rootText.c_str(), "hold", "a.txt", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, LANTREL_ICLOUD_TOOL, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);

    char said[16] = {};
    // Blocks until the tool reports that it holds the lock; only then does the writer start, so
    // the writer surely meets a held lock.
    ASSERT_EQ(::read(fromChild[0], said, 8), 8);
    ASSERT_EQ(std::string(said), "holding\n");

    std::atomic<bool> releasing{false};
    std::atomic<bool> wroteWhileHeld{false};
    std::thread writer([&] {
        platform::NSFileCoordinator coordinator;
        ASSERT_TRUE(coordinator.coordinateWritingItemAtURL(
            documents_ / "a.txt", platform::NSFileCoordinator::WritingOptions::None,
            [&](const std::filesystem::path& url) {
                // True only if the accessor ran before the test began releasing, that is, while
                // the tool still held the lock.
                wroteWhileHeld = !releasing.load();
                writeFile(url, "after the tool");
            }));
    });
    // Give a writer that ignored the lock the chance to show it; a correct
    // writer waits however long this takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Set before the newline is sent, so a writer admitted only after the tool lets go always sees
    // true.
    releasing = true;
    // The newline on the tool's standard input tells it to give up the lock and exit.
    ASSERT_EQ(::write(toChild[1], "\n", 1), 1);
    writer.join();
    ::close(toChild[1]);
    ::close(fromChild[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The status is read after waitpid; the hold command must end with 0.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(wroteWhileHeld);
    EXPECT_EQ(readFile(documents_ / "a.txt"), "after the tool");
}

}  // namespace
