// The application through the real lantrel binary: commands piped in, the
// printed screens compared with golden transcripts (GoldenSupport.h), and
// the files the application leaves in its home.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <string>
#include <vector>

#include "BinarySupport.h"
#include "GoldenSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// Every file gets this modification time, so that the rows' dates stay put
// (the binary runs in UTC).
void pinTime(const fs::path& path) {
    // Both entries, access time and then modification time, get the same seconds with zero
    // nanoseconds; flags 0 means a symbolic link at the path is followed.
    const timespec times[2] = {{1709649000, 0}, {1709649000, 0}};  // 2024-03-05 14:30:00 UTC
    // In a void helper a failed ASSERT returns from the helper only, so the path in the message is
    // what tells which file could not be pinned.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The parent folders are made first, so a nested path such as Reports/q1.txt needs no separate
// step; the content is bytes times 'x', so later checks can compare a file with std::string(bytes,
// 'x').
void writePinned(const fs::path& path, std::size_t bytes) {
    fs::create_directories(path.parent_path());
    testsupport::writeFile(path, std::string(bytes, 'x'));
    pinTime(path);
}

// Each test gets a fresh home whose Documents holds a small folder tree and two files, plus a
// separate src folder outside the home with files to hand over.
class ShellBinary : public ::testing::Test {
protected:
    void SetUp() override {
        documents = home / "Documents";
        // Writing q1.txt creates Reports on the way; Old is then made as an empty folder.
        writePinned(documents / "Reports/q1.txt", 1536);
        fs::create_directories(documents / "Reports/Old");
        // The folders are pinned only after their contents exist, because adding an entry to a
        // folder changes its modification time; pinning Reports before making Old would not hold.
        pinTime(documents / "Reports/Old");
        pinTime(documents / "Reports");
        // This notes.txt is 500 bytes and src has a 100-byte one of the same name, so a handover
        // of the src file must not replace this one.
        writePinned(documents / "notes.txt", 500);
        writePinned(documents / "Download.sqlite", 4096);
        writePinned(src / "Letter.pdf", 2048);
        writePinned(src / "notes.txt", 100);
    }

    // Runs lantrel with the flags and the commands; answers what it printed
    // with the source folder, the home and the bundle written as <src>,
    // <home> and <bundle>.
    std::string run(const std::string& flags, const std::vector<std::string>& commands, int* status = nullptr) {
        // The commands go into a file, one per line, which then becomes standard input; standard
        // error is dropped.
        std::string script;
        for (auto& c : commands) script += c + "\n";
        testsupport::writeFile(home / "commands", script);
        // TZ=UTC matches the pinned times and LANGUAGE=en fixes the language of the screens, so
        // the output can match the golden transcripts.
        std::string out = testsupport::runCommand("TZ=UTC LANGUAGE=en " + std::string(LANTREL_BINARY) + " --home '" + home.path().string() +
                                                      "' " + flags + " < '" + (home / "commands").string() + "' 2>/dev/null",
                                                  status);
        const std::pair<std::string, std::string> places[] = {
            {src.path().string(), "<src>"},
            {home.path().string(), "<home>"},
            {(fs::path(LANTREL_SOURCE_DIR) / "resources").string(), "<bundle>"},
        };
        // After a replacement the search resumes at the start of the inserted name; the names hold
        // no path, so they never match the place again.
        for (const auto& [place, name] : places)
            for (auto at = out.find(place); at != std::string::npos; at = out.find(place, at)) out.replace(at, place.size(), name);
        return out;
    }

    TempDir home;
    TempDir src;
    // Set in SetUp as home/Documents once home exists.
    fs::path documents;
};

TEST_F(ShellBinary, PhoneBrowsesTakesHandedOverFilesAndReachesTheChooser) {
    // -1 is no exit status a process gives, so the check against 0 needs the run to have set it.
    int status = -1;
    std::string out = run("--open '" + (src / "Letter.pdf").string() + "'",
                          {"back", "tap Reports", "tap Old", "back", "back", "tap Actions", "tap Cancel", "tap Actions",
                           "tap Storage Service", "tap Dropbox", "tap OK", "back", "back", "open " + (src / "notes.txt").string(), "back",
                           "open db-appkey://1/connect", "tap Letter.pdf"},
                          &status);
    EXPECT_EQ(status, 0) << out;
    // The whole transcript, with the paths replaced, must equal the golden one named shell-phone.
    goldentest::compareWithGolden("shell-phone", out);
    // Letter.pdf, handed over with --open, lands in Documents with its content unchanged.
    EXPECT_EQ(testsupport::readFile(documents / "Letter.pdf"), std::string(2048, 'x'));
    EXPECT_EQ(testsupport::readFile(documents / "notes.txt"), std::string(500, 'x')) << "the old file stays";
    // The second notes.txt is stored under the -1 suffix instead of overwriting the existing
    // 500-byte file.
    EXPECT_EQ(testsupport::readFile(documents / "notes-1.txt"), std::string(100, 'x'));
    // The handover leaves the source file in src.
    EXPECT_TRUE(fs::exists(src / "Letter.pdf"));
}

TEST_F(ShellBinary, PadShowsTheSplitViewWithTheBrowserAsMaster) {
    int status = -1;
    std::string out = run("--idiom pad", {"tap Documents", "tap Reports", "back", "back", "rotate", "tap Actions",
                                          "tap Storage Service", "back", "rotate"},
                          &status);
    EXPECT_EQ(status, 0) << out;
    goldentest::compareWithGolden("shell-pad", out);
}

TEST_F(ShellBinary, PadFromVersion8OffersTheActionsInAnAlertControllerOnEveryLevel) {
    int status = -1;
    // notes.txt is handed over at start while Documents already has one, so it arrives as
    // notes-1.txt, checked below.
    std::string out = run("--idiom pad --system-version 8.0 --open '" + (src / "notes.txt").string() + "'",
                          {"tap Documents", "tap Reports", "tap Actions", "tap Storage Service"}, &status);
    EXPECT_EQ(status, 0) << out;
    goldentest::compareWithGolden("shell-pad-8", out);
    EXPECT_TRUE(fs::exists(documents / "notes-1.txt"));
}

TEST_F(ShellBinary, HelpNamesTheOpenFlagAndBadOnesAreRefused) {
    int status = -1;
    std::string out = testsupport::runCommand(std::string(LANTREL_BINARY) + " --help", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("--open FILE"), std::string::npos) << out;
    // --open as the last argument has no file; 2>&1 merges the message into out, and status 2 sets
    // this start-up refusal apart from the 1 of a failed console command.
    out = testsupport::runCommand(std::string(LANTREL_BINARY) + " --home '" + home.path().string() + "' --open 2>&1", &status);
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.find("--open needs a file"), std::string::npos) << out;
}

TEST_F(ShellBinary, AFileThatCannotBeHandedOverLeavesTheListingAsItWas) {
    int status = -1;
    // The --open file does not exist, and the open command gets a text that is neither a URL nor a
    // file.
    std::string out = run("--open '" + (src / "missing.pdf").string() + "'", {"open relative-missing"}, &status);
    EXPECT_EQ(status, 1) << "the console command fails";
    EXPECT_NE(out.find("error: \"relative-missing\" is no URL and no file"), std::string::npos) << out;
    // "missing.pdf |" would start a listing row for the file, so its absence means the listing was
    // left as it was.
    EXPECT_EQ(out.find("missing.pdf |"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(documents / "missing.pdf"));
}

// One lantrel per home: a second start on a home in use says which process
// has it and ends at once with status 1; lantrel-icloud, another device of
// the account, still works on that home. Once the first has quit, the home
// is free again.
TEST_F(ShellBinary, ASecondLantrelOnAHomeInUseSaysWhoHasItAndEnds) {
    // The first instance stays running; "toolbar:" in its output means its screen is up, so it
    // holds the home before the second start.
    binarytest::LantrelProcess first(home.path(), binarytest::Terminal::No);
    ASSERT_TRUE(first.lineWith("toolbar:")) << first.transcript();
    // The same start command is used twice: once while the home is taken and once after it is
    // free.
    const std::string start = std::string(LANTREL_BINARY) + " --home '" + home.path().string() + "' 2>&1";
    int status = -1;
    std::string out = testsupport::runCommand(start, &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("lantrel: the application home " + home.path().string() + " is in use by process " +
                       std::to_string(first.pid()) + " (lantrel)."),
              std::string::npos)
        << out;
    // The refusal also prints the usage, which names --home for choosing another home.
    EXPECT_NE(out.find("--home DIR"), std::string::npos) << out;
    EXPECT_EQ(out.find("== Documents =="), std::string::npos) << "no screen: " << out;

    // lantrel-icloud runs on the same home while the first lantrel still holds it.
    testsupport::runCommand(std::string(LANTREL_ICLOUD_TOOL) + " --home '" + home.path().string() + "' status", &status);
    EXPECT_EQ(status, 0) << "lantrel-icloud takes no lock";

    EXPECT_EQ(first.quit(), 0);
    // After the first instance quit with 0, the same start gets the home and shows the Documents
    // screen.
    out = testsupport::runCommand(start, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("== Documents =="), std::string::npos) << out;
}

}  // namespace
