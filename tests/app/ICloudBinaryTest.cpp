// The iCloud browser through the real lantrel binary: the container tool
// signs the account in and writes into the container as another device
// would; the console opens the browser from the Documents browser's button,
// goes through the welcome screen, lists the container and takes a file cut
// in Documents, which must then lie in the container folder on disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BinarySupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using binarytest::LantrelProcess;
using binarytest::Terminal;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

class ICloudBinary : public ::testing::Test {
protected:
    void SetUp() override {
        documents = home / "Documents";
        cloudDocuments = home / "iCloud/Container/Documents";
        writeFile(documents / "report.txt", "quarterly");
    }

    // The other device, on the home's iCloud folder.
    void tool(const std::string& arguments) {
        int status = -1;
        std::string out = testsupport::runCommand(std::string(LANTREL_ICLOUD_TOOL) + " --home '" + home.path().string() + "' " +
                                                      arguments + " 2>&1",
                                                  &status);
        ASSERT_EQ(status, 0) << arguments << ": " << out;
    }
    // Runs lantrel on the home with the commands; every command must work.
    std::string run(const std::vector<std::string>& commands) { return binarytest::runScript(home.path(), "", commands); }
    // The screen printed after the last echo of a command.
    static std::string after(const std::string& out, const std::string& command) {
        return binarytest::screenAfter(out, command, true);
    }
    static bool contains(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

    // The iCloud folder is the home's, whatever the environment names.
    testsupport::EnvScope noICloudFolder{"LANTREL_ICLOUD", nullptr};
    TempDir home;
    fs::path documents;
    fs::path cloudDocuments;
};

TEST_F(ICloudBinary, WelcomeScreenThenTheContainerListingAndACutFilePastedIntoIt) {
    tool("signin account-1");
    tool("write notes.txt --text 'from the phone'");
    // The container's file list arrives from its query a moment after the
    // browser shows: the listing is read after a wait.
    std::string out = run({"detail report.txt", "tap Cut", "tap iCloud", "tap Set Up iCloud",
                           "tap Turn On iCloud", "tap Start Using iCloud", "wait 1", "tap Paste"});
    // The Documents browser's button, then the welcome screen with the
    // set-up button only (iCloud is not turned on for the application yet).
    std::string welcome = after(out, "tap iCloud");
    EXPECT_TRUE(contains(welcome, "label: Welcome to iCloud Drive")) << out;
    EXPECT_TRUE(contains(welcome, "button: [Set Up iCloud]")) << out;
    EXPECT_FALSE(contains(welcome, "Start Using iCloud")) << out;
    EXPECT_TRUE(contains(after(out, "tap Set Up iCloud"), "alert: iCloud Disabled")) << out;
    EXPECT_TRUE(contains(after(out, "tap Turn On iCloud"), "button: [Start Using iCloud]")) << out;
    // The container listing.
    EXPECT_TRUE(contains(after(out, "tap Start Using iCloud"), "== iCloud Drive ==")) << out;
    std::string listing = after(out, "wait 1");
    EXPECT_TRUE(contains(listing, "== iCloud Drive ==")) << out;
    EXPECT_TRUE(contains(listing, "notes.txt")) << out;
    EXPECT_FALSE(contains(listing, "Welcome to iCloud Drive")) << out;
    // The pasted file, on disk and in the list.
    EXPECT_EQ(readFile(cloudDocuments / "report.txt"), "quarterly");
    EXPECT_FALSE(fs::exists(documents / "report.txt"));
    EXPECT_TRUE(contains(after(out, "tap Paste"), "report.txt")) << out;

    // A second run: no welcome screen, the listing at once.
    out = run({"tap iCloud", "wait 1"});
    EXPECT_FALSE(contains(out, "Welcome to iCloud Drive")) << out;
    EXPECT_TRUE(contains(after(out, "tap iCloud"), "== iCloud Drive ==")) << out;
    EXPECT_TRUE(contains(after(out, "wait 1"), "{FileClosed.png} notes.txt")) << out;
    EXPECT_TRUE(contains(after(out, "wait 1"), "{FileClosed.png} report.txt")) << out;
}

TEST_F(ICloudBinary, SignedOutTheWelcomeScreenSaysHowToSetUpICloud) {
    std::string out = run({"tap iCloud", "tap Set Up iCloud", "tap Turn On iCloud", "tap Set Up iCloud", "tap Okay"});
    EXPECT_TRUE(contains(after(out, "tap Turn On iCloud"), "button: [Set Up iCloud]")) << "still no iCloud: " << out;
    EXPECT_TRUE(contains(after(out, "tap Set Up iCloud"), "alert: Setup iCloud")) << out;
}

TEST_F(ICloudBinary, ASignInWhileTheWelcomeScreenShowsIsFollowedWithoutARestart) {
    LantrelProcess lantrel(home.path(), Terminal::No);
    lantrel.send("tap iCloud");
    ASSERT_TRUE(lantrel.lineWith("button: [Set Up iCloud]")) << lantrel.transcript();
    lantrel.send("tap Set Up iCloud");
    ASSERT_TRUE(lantrel.lineWith("alert: iCloud Disabled")) << lantrel.transcript();
    lantrel.send("tap Turn On iCloud");
    ASSERT_TRUE(lantrel.lineWith("button: [Set Up iCloud]")) << "still signed out" << lantrel.transcript();

    // The other device signs in: the running program hears it, and the
    // welcome screen offers to start.
    tool("signin account-1");
    tool("write notes.txt --text 'from the phone'");
    ASSERT_TRUE(lantrel.lineWith("button: [Start Using iCloud]")) << lantrel.transcript();
    lantrel.send("tap Start Using iCloud");
    ASSERT_TRUE(lantrel.lineWith("== iCloud Drive ==")) << lantrel.transcript();
    ASSERT_TRUE(lantrel.lineWith("{FileClosed.png} notes.txt")) << lantrel.transcript();

    // Signing out while the browser shows: the alert and the welcome screen.
    tool("signout");
    ASSERT_TRUE(lantrel.lineWith("alert: iCloud Unavailable")) << lantrel.transcript();
    lantrel.send("tap Okay");
    ASSERT_TRUE(lantrel.lineWith("button: [Set Up iCloud]")) << lantrel.transcript();
    EXPECT_EQ(lantrel.quit(), 0) << lantrel.transcript();
}

}  // namespace
