// OpenDocument files opened from the console of the real lantrel binary:
// the tap converts the package and the screen printed after it is the
// viewer showing the page under the document's name.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BinarySupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

class ConversionBinary : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home / "Documents");
        fs::copy_file(testsupport::fixture("odf/lab-notes.odt"), home / "Documents/lab-notes.odt");
        testsupport::writeFile(home / "Documents/broken.odt", "not a package");
    }
    // Runs lantrel with the flags and the commands; answers what it printed
    // (standard error into *log when given).
    std::string run(const std::string& flags, const std::vector<std::string>& commands, std::string* log = nullptr) {
        return binarytest::runScript(home.path(), flags, commands, log);
    }
    // The screen printed after the command (up to the next command).
    static std::string after(const std::string& out, const std::string& command) {
        return binarytest::screenAfter(out, command);
    }
    // The page's URL: the home's tmp/odf<number>/ztqo<number>.htm.
    static std::string pageURLIn(const std::string& screen) {
        auto at = screen.find("web: file://");
        if (at == std::string::npos) return {};
        return screen.substr(at + 5, screen.find('\n', at) - at - 5);
    }

    TempDir home;
};

TEST_F(ConversionBinary, PhoneTapShowsTheViewerTitledWithTheNameAndThePageFromItsFirstHeading) {
    std::string log;
    std::string out = run("", {"tap lab-notes.odt"}, &log);
    std::string viewer = after(out, "tap lab-notes.odt");
    EXPECT_EQ(viewer.rfind("== lab-notes.odt ==\nback: < Documents\nright: [Action]\nweb: file://", 0), 0u) << viewer;
    std::string url = pageURLIn(viewer);
    EXPECT_TRUE(url.starts_with("file://" + (home / "tmp/odf").string())) << url;
    EXPECT_TRUE(url.ends_with(".htm")) << url;
    // The page's text, after its title, starts with the document's first
    // heading (the "Heading 1" paragraph) and goes on with its body.
    auto text = viewer.find("\n  | ");
    ASSERT_NE(text, std::string::npos) << viewer;
    EXPECT_EQ(viewer.substr(text + 5, viewer.find('\n', text + 1) - text - 5), "Lab notebook, week 14") << viewer;
    EXPECT_NE(viewer.find("  | Bench overview\n"), std::string::npos) << viewer;
    EXPECT_NE(log.find("[toFilename=ztqo"), std::string::npos) << log;
}

TEST_F(ConversionBinary, PadShowsThePageInTheDetailPaneAndABrokenPackageShowsWhyInAnAlert) {
    std::string log;
    std::string out = run("--idiom pad --landscape", {"tap broken.odt", "tap OK", "tap lab-notes.odt"}, &log);
    std::string broken = after(out, "tap broken.odt");
    // The row is back as it was: its detail button, no spinner.
    auto row = broken.find("*#1 {File.png} broken.odt | [");
    ASSERT_NE(row, std::string::npos) << broken;
    std::string line = broken.substr(row, broken.find('\n', row) - row);
    EXPECT_TRUE(line.ends_with(" (i)")) << line;
    EXPECT_EQ(broken.find("(*)"), std::string::npos) << "no spinner is left turning" << broken;
    EXPECT_EQ(broken.find("ztqo"), std::string::npos) << broken;
    EXPECT_NE(log.find("Exception: ZipException"), std::string::npos) << log;
    // The user is told which document failed and why.
    EXPECT_NE(broken.find("|   \"broken.odt\" cannot be shown. The file is no readable OpenDocument package.\n"),
              std::string::npos)
        << broken;

    std::string shown = after(out, "tap lab-notes.odt");
    EXPECT_NE(shown.find("=== detail ===\n  web: file://" + (home / "tmp/odf").string()), std::string::npos) << shown;
    EXPECT_NE(shown.find("    | Lab notebook, week 14\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("  toolbar: [lab-notes.odt] [Action] [Compose]\n"), std::string::npos) << shown;
}

}  // namespace
