// The console of the real lantrel binary as a person at a terminal meets it
// (driven through a pseudo-terminal): a greeting that says where the
// documents and the log are, the screen printed again by itself when a
// conversion ends, and no log line on the terminal while the log file
// grows.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "BinarySupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using binarytest::LantrelProcess;
using binarytest::Terminal;
using testsupport::TempDir;

namespace {

class LiveConsole : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home / "Documents");
        fs::copy_file(testsupport::fixture("odf/lab-notes.odt"), home / "Documents/lab-notes.odt");
    }
    fs::path logFile() const { return home / "Library/Logs/lantrel.log"; }
    TempDir home;
};

TEST_F(LiveConsole, TheScreenFollowsAConversionWithoutACommandAndTheLogStaysOffTheTerminal) {
    LantrelProcess lantrel(home.path(), Terminal::Yes);
    ASSERT_TRUE(lantrel.lineWith("your documents are in " + (home / "Documents").string())) << lantrel.transcript();
    ASSERT_TRUE(lantrel.lineWith("The log goes to " + logFile().string())) << lantrel.transcript();
    ASSERT_TRUE(lantrel.lineWith("{File.png} lab-notes.odt")) << lantrel.transcript();
    auto logAtStart = fs::file_size(logFile());

    // The tap answers at once with the row's spinner; the viewer follows
    // when the conversion ends, with no other command typed.
    lantrel.send("tap lab-notes.odt");
    ASSERT_TRUE(lantrel.lineWith("lab-notes.odt")) << lantrel.transcript();
    auto viewer = lantrel.lineWith("== lab-notes.odt ==");
    ASSERT_TRUE(viewer) << lantrel.transcript();
    std::string shown = lantrel.transcript();
    auto tapped = shown.find("tap lab-notes.odt\n");
    ASSERT_NE(tapped, std::string::npos) << shown;
    std::string afterTap = shown.substr(tapped);
    auto spinner = afterTap.find("lab-notes.odt | ");
    auto page = afterTap.find("== lab-notes.odt ==");
    EXPECT_LT(spinner, page) << "the row first, then the viewer" << afterTap;
    EXPECT_NE(afterTap.substr(0, page).find(" (*)\n"), std::string::npos) << "the row's spinner turns" << afterTap;
    EXPECT_NE(afterTap.substr(0, page).find("\n> \n"), std::string::npos) << "printed anew after the prompt" << afterTap;
    ASSERT_TRUE(lantrel.lineWith("| Lab notebook, week 14")) << lantrel.transcript();

    // The conversion logged its steps into the file, none on the terminal.
    lantrel.send("help");
    ASSERT_TRUE(lantrel.lineWith("the log: " + logFile().string())) << lantrel.transcript();
    EXPECT_EQ(lantrel.quit(), 0) << lantrel.transcript();
    std::string log = testsupport::readFile(logFile());
    EXPECT_GT(log.size(), logAtStart);
    EXPECT_NE(log.find("[toFilename=ztqo"), std::string::npos) << log;
    EXPECT_NE(log.find("lantrel: application home " + home.path().string()), std::string::npos) << log;
    EXPECT_EQ(lantrel.transcript().find(" lantrel["), std::string::npos) << "no log line on the terminal\n"
                                                                         << lantrel.transcript();
    EXPECT_EQ(fs::status(logFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LiveConsole, LogChoosesStandardErrorOrAFile) {
    // "--log -" keeps the log on the terminal.
    {
        LantrelProcess lantrel(home.path(), Terminal::Yes, {"--log", "-"});
        ASSERT_TRUE(lantrel.lineWith("lantrel: application home " + home.path().string())) << lantrel.transcript();
        ASSERT_TRUE(lantrel.lineWith("The log goes to standard error.")) << lantrel.transcript();
        EXPECT_EQ(lantrel.quit(), 0);
        EXPECT_FALSE(fs::exists(logFile()));
    }
    // A file of one's own, also for scripts.
    fs::path mine = home / "mine.log";
    std::string out = binarytest::runScript(home.path(), "--log '" + mine.string() + "'", {"help"});
    EXPECT_NE(out.find("the log: " + mine.string()), std::string::npos) << out;
    EXPECT_NE(testsupport::readFile(mine).find("lantrel: application home"), std::string::npos);
}

}  // namespace
