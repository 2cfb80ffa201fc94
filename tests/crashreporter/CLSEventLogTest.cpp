// The analytics event store: the line format, the log files, the folder
// tree with its states, removals and the clean-up walk, and gzip packaging
// checked with the gzip tool.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <random>
#include <set>

#include "TestSupport.h"
#include "crashreporter/CLSEventLog/CLSEventLogEventFile.h"
#include "crashreporter/CLSEventLog/CLSEventLogSessionRepository.h"
#include "crashreporter/CLSEventLog/CLSGzipFile.h"

namespace fs = std::filesystem;
using Repository = CLSEventLogSessionRepository;

namespace {

std::string text(const platform::Data& d) { return std::string(d.begin(), d.end()); }
platform::Data bytes(std::string_view s) { return platform::Data(s.begin(), s.end()); }

unsigned mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Every item below a folder, relative, folders with a trailing "/".
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        out.insert(fs::relative(e.path(), root).string() + (e.is_directory() && !e.is_symlink() ? "/" : ""));
    }
    return out;
}

class EventLogTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    Repository repo{dir / "analytics"};
    fs::path v1() { return dir / "analytics" / "v1"; }
};

}  // namespace

TEST(CLSEventLogEvent, LinesAndTheirReading) {
    struct Case {
        const char* name;
        CLSEventLogEvent event;
        std::string line;
    };
    const std::string binary("a\nb\t\0c\n", 7);
    const Case cases[] = {
        {"no payload", CLSEventLogEvent(1, 1700000000123, "app_launched"), "1700000000123\tapp_launched\n"},
        {"empty payload", CLSEventLogEvent(0, 5, "k", platform::Data{}), "5\tk\t0\t\n"},
        {"binary payload", CLSEventLogEvent(2, 7, "bin", bytes(binary)), "7\tbin\t7\t" + binary + "\n"},
    };
    std::string all;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(c.event.eventData()), c.line);
        all += c.line;
    }
    // Read back by their lengths: the newlines inside the payload do not cut it.
    auto read = CLSEventLogEvent::eventsFromData(bytes(all), 1);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 3u);
    EXPECT_FALSE((*read)[0].payload());
    EXPECT_EQ((*read)[1].payload(), platform::Data{});
    EXPECT_EQ(text(*(*read)[2].payload()), binary);
    EXPECT_EQ((*read)[2].key(), "bin");
    // A length that runs past the end, or a line without its newline, is no log.
    EXPECT_FALSE(CLSEventLogEvent::eventsFromData(bytes("7\tbin\t9\tabc\n"), 0));
    EXPECT_FALSE(CLSEventLogEvent::eventsFromData(bytes("7\tbin"), 0));
    EXPECT_FALSE(CLSEventLogEvent::eventsFromData(bytes("x\tbin\n"), 0));
}

TEST(CLSEventLogEvent, EqualityAndHash) {
    const CLSEventLogEvent base(1, 10, "k", bytes("p"));
    EXPECT_EQ(base, CLSEventLogEvent(1, 10, "k", bytes("p")));
    EXPECT_EQ(base.hash(), CLSEventLogEvent(1, 10, "k", bytes("p")).hash());
    EXPECT_NE(base, CLSEventLogEvent(2, 10, "k", bytes("p")));
    EXPECT_NE(base, CLSEventLogEvent(1, 11, "k", bytes("p")));
    EXPECT_NE(base, CLSEventLogEvent(1, 10, "j", bytes("p")));
    EXPECT_NE(base, CLSEventLogEvent(1, 10, "k"));
    EXPECT_NE(CLSEventLogEvent(1, 10, "k"), CLSEventLogEvent(1, 10, "k", platform::Data{}));
    EXPECT_EQ(CLSEventLogEvent(1, 10, "k"), CLSEventLogEvent(1, 10, "k"));
    EXPECT_EQ(CLSEventLogEvent(1, 10, "k").hash(), 1u + 20u + 4u * std::hash<std::string>{}("k"));
}

TEST(CLSEventLogNames, PriorityFromNames) {
    const std::pair<const char*, std::int64_t> cases[] = {
        {"0.log", 0}, {"1.log", 1}, {"2.log", 2}, {"1.log.zip", 1}, {"2.log.gz", 2}, {"3.log", -1},
        {"1.log.zip.zip", -1}, {"x.log", -1}, {"1.txt", -1}, {"", -1}, {"1", -1}, {".log", -1},
    };
    for (const auto& [name, priority] : cases) EXPECT_EQ(Repository::priorityForEventLogFileWithName(name), priority) << name;
    EXPECT_EQ(Repository::activeEventLogFileNameForPriority(2), "2.log");
    EXPECT_FALSE(Repository::activeEventLogFileNameForPriority(3));
    EXPECT_FALSE(Repository::activeEventLogFileNameForPriority(-1));
    EXPECT_EQ(Repository::sessionDirectoryNameWithIdentifier("ABC", 42), "42_ABC");
    EXPECT_TRUE(Repository::isPrepDirectoryURL("/a/b/1_X.prep"));
    EXPECT_FALSE(Repository::isPrepDirectoryURL("/a/b/1_X"));
}

TEST_F(EventLogTest, LogFileAppendsReadsAndResets) {
    const fs::path dirPath = dir / "f";
    fs::create_directories(dirPath);
    auto file = CLSEventLogEventFile::create(dirPath / "1.log");
    ASSERT_TRUE(file);
    EXPECT_EQ(mode(dirPath / "1.log"), 0600u);
    ASSERT_TRUE(file->appendEvent(CLSEventLogEvent(1, 1, "a")));
    ASSERT_TRUE(file->appendEvent(CLSEventLogEvent(1, 2, "b", bytes("x\ny"))));
    EXPECT_EQ(file->fileSize(), std::string("1\ta\n2\tb\t3\tx\ny\n").size());
    auto read = file->readFromFile();
    ASSERT_TRUE(read);
    EXPECT_EQ(text(*read), "1\ta\n2\tb\t3\tx\ny\n");
    // Still open for writing after the read, at the end.
    ASSERT_TRUE(file->appendEvent(CLSEventLogEvent(1, 3, "c")));
    EXPECT_EQ(testsupport::readFile(dirPath / "1.log"), "1\ta\n2\tb\t3\tx\ny\n3\tc\n");
    // Reopening continues at the end with the size it has.
    file.reset();
    auto again = CLSEventLogFile::create("1.log", dirPath);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fileSize(), fs::file_size(dirPath / "1.log"));
    ASSERT_TRUE(again->resetFile());
    EXPECT_EQ(again->fileSize(), 0u);
    EXPECT_EQ(fs::file_size(dirPath / "1.log"), 0u);
}

TEST_F(EventLogTest, AFolderWhereAFileIsWantedAndTheReverse) {
    // A folder (with contents) where the log file goes is replaced by an empty file.
    fs::create_directories(dir / "f" / "0.log" / "inner");
    auto file = CLSEventLogFile::create(dir / "f" / "0.log");
    ASSERT_TRUE(file);
    EXPECT_TRUE(fs::is_regular_file(dir / "f" / "0.log"));
    EXPECT_EQ(file->fileSize(), 0u);
    // A file where a folder goes is removed and the folder made.
    testsupport::writeFile(dir / "analytics" / "v1", "stray");
    auto states = repo.statesDirectoryURL();
    ASSERT_TRUE(states);
    EXPECT_TRUE(fs::is_directory(*states));
    // An existing folder is kept with what it holds.
    testsupport::writeFile(*states / "keep", "x");
    ASSERT_TRUE(repo.statesDirectoryURL());
    EXPECT_TRUE(fs::exists(*states / "keep"));
    // createFileWithURL: a folder in the way goes, an existing file stays as it is.
    fs::create_directories(dir / "g");
    ASSERT_TRUE(repo.createFileWithURL(dir / "g"));
    EXPECT_TRUE(fs::is_regular_file(dir / "g"));
    testsupport::writeFile(dir / "g", "kept");
    ASSERT_TRUE(repo.createFileWithURL(dir / "g"));
    EXPECT_EQ(testsupport::readFile(dir / "g"), "kept");
    // A link where a log file goes is never written through.
    testsupport::writeFile(dir / "target", "");
    fs::create_symlink(dir / "target", dir / "f" / "2.log");
    EXPECT_FALSE(CLSEventLogFile::create(dir / "f" / "2.log"));
}

TEST_F(EventLogTest, TreeNamesAndPermissions) {
    auto log = repo.eventLogFileURLForStateName(Repository::kActiveStateName, "SESSION", 100, "FRAG", 200, 1);
    ASSERT_TRUE(log);
    EXPECT_EQ(*log, v1() / "ACTIVE" / "100_SESSION" / "200_FRAG" / "1.log");
    EXPECT_FALSE(fs::exists(*log)) << "only the folder is made";
    for (auto p : {dir / "analytics", v1(), v1() / "ACTIVE", v1() / "ACTIVE" / "100_SESSION", log->parent_path()}) {
        EXPECT_EQ(mode(p), 0700u) << p;
    }
    EXPECT_FALSE(repo.eventLogFileURLForStateName(Repository::kActiveStateName, "SESSION", 100, "FRAG", 200, 3));
    // Identifiers never lead out of their folder.
    for (const char* bad : {"../x", "a/b", ".."}) {
        EXPECT_FALSE(repo.sessionDirectoryURLForStateName(Repository::kActiveStateName, bad, 1)) << bad;
        EXPECT_FALSE(repo.sessionFragmentDirectoryURLForStateName(Repository::kActiveStateName, "S", 1, bad, 2)) << bad;
    }
    EXPECT_FALSE(repo.stateDirectoryURLForStateName("../up"));
    EXPECT_FALSE(fs::exists(dir / "up"));
}

TEST_F(EventLogTest, ListingsSkipHiddenLinksAndOtherFiles) {
    auto fragment = repo.sessionFragmentDirectoryURLForStateName("ACTIVE", "S", 1, "F", 2);
    ASSERT_TRUE(fragment);
    for (const char* name : {"0.log", "1.log.zip", "notes.txt", ".hidden.log"}) testsupport::writeFile(*fragment / name, "x");
    fs::create_directories(*fragment / "sub.log");
    fs::create_symlink(*fragment / "0.log", *fragment / "link.log");
    auto logs = repo.logFileURLsForSessionFragmentDirectory(*fragment);
    ASSERT_TRUE(logs);
    EXPECT_EQ(*logs, (std::vector<fs::path>{*fragment / "0.log", *fragment / "1.log.zip"}));
    testsupport::writeFile(v1() / "ACTIVE" / "stray", "x");
    fs::create_directories(v1() / "ACTIVE" / ".hidden");
    auto sessions = repo.sessionDirectoryURLsForStateName("ACTIVE");
    ASSERT_TRUE(sessions);
    EXPECT_EQ(*sessions, std::vector<fs::path>{v1() / "ACTIVE" / "1_S"});
    auto packaged = repo.sessionDirectoryURLsForStateName("PACKAGED");
    ASSERT_TRUE(packaged);
    EXPECT_TRUE(packaged->empty()) << "a missing state lists nothing";
    EXPECT_FALSE(fs::exists(v1() / "PACKAGED")) << "and is not made by the listing";
    auto prepFragment = repo.sessionFragmentDirectoryURLForStateName("PACKAGED", "S", 1, "G", 3);
    testsupport::writeFile(*prepFragment / "2.log.zip", "z");
    auto all = repo.logFileURLsForAllStates();
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, (std::vector<fs::path>{*fragment / "0.log", *fragment / "1.log.zip", *prepFragment / "2.log.zip"}));
}

TEST_F(EventLogTest, PrepRenameReplacesAnExistingFolder) {
    auto fragment = repo.sessionFragmentDirectoryURLForStateName("ACTIVE", "S", 1, "F", 2);
    ASSERT_TRUE(fragment);
    auto prep = repo.prepSessionFragmentDirectoryURLForStateName("PACKAGED", *fragment);
    ASSERT_TRUE(prep);
    EXPECT_EQ(*prep, v1() / "PACKAGED" / "1_S" / "2_F.prep");
    testsupport::writeFile(*prep / "0.log.zip", "new");
    // A final folder already there (an earlier, interrupted packaging) is replaced.
    fs::create_directories(v1() / "PACKAGED" / "1_S" / "2_F");
    testsupport::writeFile(v1() / "PACKAGED" / "1_S" / "2_F" / "old", "old");
    auto final = repo.removePrepStatusFromSessionFragmentDirectoryURL(*prep);
    ASSERT_TRUE(final);
    EXPECT_EQ(*final, v1() / "PACKAGED" / "1_S" / "2_F");
    EXPECT_EQ(tree(*final), std::set<std::string>{"0.log.zip"});
    EXPECT_FALSE(fs::exists(*prep));
    // Only prep folders lose a prep status; too short a path makes none.
    EXPECT_FALSE(repo.removePrepStatusFromSessionFragmentDirectoryURL(*final));
    EXPECT_FALSE(repo.prepSessionFragmentDirectoryURLForStateName("PACKAGED", "F"));
    // Purging removes only prep folders.
    auto leftover = repo.prepSessionFragmentDirectoryURLForStateName("PACKAGED", *fragment);
    ASSERT_TRUE(leftover);
    ASSERT_TRUE(repo.purgePrepSessionFragmentDirectoriesForStateName("PACKAGED"));
    EXPECT_FALSE(fs::exists(*leftover));
    EXPECT_TRUE(fs::exists(*final));
}

TEST_F(EventLogTest, RemovalsTakeEmptyParentsAlong) {
    auto a = repo.sessionFragmentDirectoryURLForStateName("ACTIVE", "S", 1, "A", 2);
    auto b = repo.sessionFragmentDirectoryURLForStateName("ACTIVE", "S", 1, "B", 3);
    ASSERT_TRUE(a && b);
    testsupport::writeFile(*a / "0.log", "x");
    testsupport::writeFile(*a / "1.log", "x");
    testsupport::writeFile(*b / "2.log", "x");
    // The fragment keeps its other file.
    ASSERT_TRUE(repo.removeLogFile(*a / "0.log"));
    EXPECT_TRUE(fs::exists(*a / "1.log"));
    // The last file takes the fragment; its session stays for the other one.
    ASSERT_TRUE(repo.removeLogFile(*a / "1.log"));
    EXPECT_FALSE(fs::exists(*a));
    EXPECT_TRUE(fs::exists(*b));
    // The last fragment takes the session and the state.
    ASSERT_TRUE(repo.removeSessionFragmentDirectory(*b));
    EXPECT_FALSE(fs::exists(v1() / "ACTIVE"));
    EXPECT_TRUE(fs::exists(v1()));
    // Removing what is not there is no failure.
    EXPECT_TRUE(repo.deleteItemAtURL(dir / "nothing"));
}

TEST_F(EventLogTest, DeletingWhatCannotBeDeletedFails) {
    // Files of /proc cannot be removed, not even by root.
    EXPECT_FALSE(repo.deleteItemAtURL("/proc/self/status"));
    EXPECT_TRUE(fs::exists("/proc/self/status"));
}

TEST_F(EventLogTest, CleanUpKeepsTheOpenFragmentAndLogsAndDropsTheRest) {
    const fs::path active = v1() / "ACTIVE", packaged = v1() / "PACKAGED";
    for (const auto& [path, body] : std::vector<std::pair<fs::path, std::string>>{
             {active / "1_S" / "10_OPEN" / "0.log", "x"},        // the open fragment
             {active / "1_S" / "11_EMPTY" / ".keepme", ""},        // only a hidden stray
             {active / "1_S" / "12_CLOSED" / "1.log", "x"},       // a closed fragment with a log
             {active / "1_S" / "12_CLOSED" / "notes.txt", "x"},   // a stray file beside it
             {active / "2_T" / "13_X" / "sub" / "0.log", "x"},    // a log one folder too deep
             {active / "stray", "x"},                              // a file where a session goes
             {packaged / "1_S" / "14_P" / "0.log.zip", "z"},
             {packaged / "1_S" / "stray", "x"},                    // a file where a fragment goes
             {v1() / "other" / "x", "x"},                          // not a state: kept
         }) {
        testsupport::writeFile(path, body);
    }
    fs::create_directories(active / "3_U" / "15_Y");
    fs::create_directories(active / "1_S" / "16_OPEN_EMPTY");
    ASSERT_TRUE(repo.cleanUpEventLogRepositoryIgnoringSessionFragmentDirectoryURL(active / "1_S" / "." / "10_OPEN"));
    EXPECT_EQ(tree(v1()), (std::set<std::string>{
                              "ACTIVE/", "ACTIVE/1_S/", "ACTIVE/1_S/10_OPEN/", "ACTIVE/1_S/10_OPEN/0.log",
                              "ACTIVE/1_S/12_CLOSED/", "ACTIVE/1_S/12_CLOSED/1.log", "PACKAGED/", "PACKAGED/1_S/",
                              "PACKAGED/1_S/14_P/", "PACKAGED/1_S/14_P/0.log.zip", "other/", "other/x"}));
    // An empty open fragment survives too; with nothing to keep it goes.
    fs::create_directories(active / "4_V" / "17_OPEN");
    ASSERT_TRUE(repo.cleanUpEventLogRepositoryIgnoringSessionFragmentDirectoryURL(active / "4_V" / "17_OPEN"));
    EXPECT_TRUE(fs::exists(active / "4_V" / "17_OPEN"));
    ASSERT_TRUE(repo.cleanUpEventLogRepositoryIgnoringSessionFragmentDirectoryURL(std::nullopt));
    EXPECT_FALSE(fs::exists(active / "4_V"));
    // A missing tree is clean.
    Repository empty(dir / "none");
    EXPECT_TRUE(empty.cleanUpEventLogRepositoryIgnoringSessionFragmentDirectoryURL(std::nullopt));
}

namespace {

// Compresses `input` with CLSGzipFile and checks the result with the gzip tool.
void checkGzip(const fs::path& input, const fs::path& output) {
    std::FILE* in = std::fopen(input.c_str(), "r");
    std::FILE* out = std::fopen(output.c_str(), "w+");
    ASSERT_TRUE(in && out);
    EXPECT_EQ(CLSGzipFile(in, out), 0);
    std::fclose(in);
    std::fclose(out);
    int status = -1;
    testsupport::runCommand(fmt::format("gzip -t '{}'", output.string()), &status);
    EXPECT_EQ(status, 0) << "gzip -t";
    testsupport::runCommand(fmt::format("gzip -dc '{}' | cmp -s - '{}'", output.string(), input.string()), &status);
    EXPECT_EQ(status, 0) << "gunzipped bytes differ";
}

}  // namespace

TEST(CLSGzipFile, EmptyTextAndIncompressibleInputs) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "empty", "");
    std::string lines;
    for (int i = 0; i < 5000; ++i) lines += fmt::format("{}\tview_controller_appeared\t{}\t{{\"eventId\":\"{}\"}}\n", i, 20, i);
    testsupport::writeFile(dir / "text", lines);
    // Random bytes grow under deflate: every chunk needs more output room
    // than its own size.
    std::string noise(8 << 20, '\0');
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i < noise.size(); i += 8) {
        const std::uint64_t r = random();
        std::memcpy(noise.data() + i, &r, 8);
    }
    testsupport::writeFile(dir / "random", noise);
    for (const char* name : {"empty", "text", "random"}) {
        SCOPED_TRACE(name);
        checkGzip(dir / name, dir / (std::string(name) + ".zip"));
    }
    EXPECT_LT(fs::file_size(dir / "text.zip"), lines.size() / 4);
    // Nothing to read from or write to.
    EXPECT_EQ(CLSGzipFile(nullptr, nullptr), -1);
}

TEST(CLSGzipFile, AWriteFailureIsReported) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "text", std::string(100000, 'a'));
    std::FILE* in = std::fopen((dir / "text").c_str(), "r");
    std::FILE* out = std::fopen("/dev/full", "w");
    ASSERT_TRUE(in && out);
    EXPECT_EQ(CLSGzipFile(in, out), -1);
    std::fclose(in);
    std::fclose(out);
}
