// The document viewer through the real lantrel binary: commands piped in,
// the printed screens read back, the print jobs (on a CUPS scheduler of the
// test's own) and mail (to an SMTP server of the test's own) it sends.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BinarySupport.h"
#include "CupsDaemon.h"
#include "MailServer.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// notes.txt has two short lines for the viewer to show; Scan.PDF holds 19 bytes of text that only
// begin like a PDF, which the attachment size below counts.
class ViewerBinary : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::writeFile(home / "Documents/notes.txt", "Buy milk.\nCall Anna.\n");
        testsupport::writeFile(home / "Documents/Scan.PDF", "%PDF-1.4 not really");
    }

    // Runs lantrel with the flags and the commands; answers what it printed
    // (standard error into *log when given).
    std::string run(const std::string& flags, const std::vector<std::string>& commands, std::string* log = nullptr) {
        // A thin wrapper over binarytest::runScript with this fixture's home.
        return binarytest::runScript(home.path(), flags, commands, log);
    }
    // The screen printed after the command (up to the next command).
    static std::string after(const std::string& out, const std::string& command) {
        return binarytest::screenAfter(out, command);
    }
    std::string notesURL() const { return "file://" + (home / "Documents/notes.txt").string(); }

    TempDir home;
};

TEST_F(ViewerBinary, PhoneTapOnAFilePushesTheViewerTitledWithItsNameAndShowingItsText) {
    testsupport::CupsDaemon cups;
    // The test needs its own CUPS scheduler running, named here by its daemon cupsd.
    LANTREL_NEED_DAEMON(cups, "cupsd");
    std::string log;
    // Print goes to the printer named Files, whose output file is read back at the end.
    std::string out = run("", {"tap notes.txt", "tap Action", "tap Print", "back", "tap Help"}, &log);
    std::string viewer = after(out, "tap notes.txt");
    // rfind from position 0 only matches at the start, so the screen must begin with the header,
    // the back and right buttons, the URL and the text lines with their "  | " prefix.
    EXPECT_EQ(viewer.rfind("== notes.txt ==\nback: < Documents\nright: [Action]\nweb: " + notesURL() +
                               "\n  | Buy milk.\n  | Call Anna.\n",
                           0),
              0u)
        << viewer;
    std::string panel = after(out, "tap Action");
    EXPECT_NE(panel.find("+-- print: notes.txt\n|   item: " + notesURL() + "\n|   printer: [Files] (chosen)\n"
                         "|   copies: 1 [-] [+]\n|   [Cancel] [Print]\n"),
              std::string::npos)
        << panel;
    // The print steps are checked in standard error, captured in log: the URLs handed over, then
    // the job accepted and completed.
    EXPECT_NE(log.find("fileUrl=" + notesURL()), std::string::npos) << log;
    EXPECT_NE(log.find("docUrl=" + notesURL()), std::string::npos) << log;
    EXPECT_NE(log.find("Print job \"notes.txt\" accepted by Files as job 1"), std::string::npos) << log;
    EXPECT_NE(log.find("Print job \"notes.txt\" (job 1 on Files) completed"), std::string::npos) << log;
    // The job's output on Files equals the file's text byte for byte.
    EXPECT_EQ(testsupport::readFile(cups.output("Files")), "Buy milk.\nCall Anna.\n");
    std::string help = after(out, "tap Help");
    // Help is pushed on the Documents browser too, with back leading to Documents.
    EXPECT_NE(help.find("== Help ==\nback: < Documents\nweb: file://"), std::string::npos) << help;
    EXPECT_NE(help.find("en.lproj/help.html\n  title: Lantrel Help\n"), std::string::npos) << help;
}

TEST_F(ViewerBinary, PadShowsTheFileInTheDetailPaneAndMailsIt) {
    testsupport::MailServer server;
    LANTREL_NEED_DAEMON(server, "aiosmtpd");
    // The mail account points at the test's own SMTP server, with its user and password, before
    // lantrel starts.
    binarytest::setUpMailAccount(home.path(), server.url(), server.options().user, server.options().password);
    std::string log;
    // In landscape on the pad the master stays visible next to the detail, unlike the portrait
    // test below.
    std::string out = run("--idiom ipad --landscape",
                          {"tap notes.txt", "tap Scan.PDF", "tap Compose", "type friend@example.org", "tap Send", "tap OK"}, &log);
    // Before any document the pane shows the help page.
    std::string start = out.substr(0, out.find("\n> ") + 1);
    EXPECT_NE(start.find("=== detail ===\n  web: file://"), std::string::npos) << start;
    EXPECT_NE(start.find("  toolbar: [Action] [Compose]\n"), std::string::npos) << start;

    std::string shown = after(out, "tap notes.txt");
    EXPECT_NE(shown.find("=== detail ===\n  web: " + notesURL() + "\n    | Buy milk.\n    | Call Anna.\n"
                         "  toolbar: [notes.txt] [Action] [Compose]\n"),
              std::string::npos)
        << shown;
    // Showing a document in the detail pane leaves the browser in the master pane.
    EXPECT_NE(shown.find("=== master ===\n  == Documents =="), std::string::npos) << "the browser stays" << shown;

    std::string composer = after(out, "tap Compose");
    EXPECT_NE(composer.find("label: Subject: Document from Quarlo\n"), std::string::npos) << composer;
    // The attachment is Scan.PDF, the last document tapped, not notes.txt; its 19 bytes match the
    // content written in SetUp.
    EXPECT_NE(composer.find("label: Attachment: Scan.PDF (application/octet-stream, 19 bytes)"), std::string::npos)
        << composer;
    EXPECT_NE(after(out, "tap Send").find("|   Result: sent\n"), std::string::npos) << out;

    // Exactly one message reached the server.
    auto received = server.messages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].to, std::vector<std::string>{"friend@example.org"});
    std::string message = received[0].data;
    EXPECT_NE(message.find("filename=\"Scan.PDF\""), std::string::npos) << message;
    EXPECT_NE(message.find("Content-Type: application/octet-stream"), std::string::npos) << message;
}

TEST_F(ViewerBinary, PadInPortraitPicksTheFileFromThePopover) {
    // In portrait the master is hidden; tapping Documents brings up the browser to pick from.
    std::string out = run("--idiom pad", {"tap Documents", "tap notes.txt"});
    std::string shown = after(out, "tap notes.txt");
    // "master (hidden)" right before the detail shows the browser is out of the way again once the
    // file is picked, and the toolbar gains the Documents button.
    EXPECT_NE(shown.find("=== master (hidden) ===\n=== detail ===\n  web: " + notesURL() +
                         "\n    | Buy milk.\n    | Call Anna.\n  toolbar: [Documents] [notes.txt] [Action] [Compose]\n"),
              std::string::npos)
        << shown;
}

// LANGUAGE=de:en lists German first, so the German help page and its German title are expected;
// echo pipes in the single command and standard error is dropped.
TEST_F(ViewerBinary, TheHelpPageFollowsTheUsersLanguage) {
    // The first language of the user's list decides, as the defaults give it.
    std::string out = testsupport::runCommand("echo 'tap Help' | LANGUAGE=de:en " + std::string(LANTREL_BINARY) +
                                              " --home '" + home.path().string() + "' 2>/dev/null");
    std::string help = after(out, "tap Help");
    EXPECT_NE(help.find("de.lproj/help.html\n  title: Lantrel-Hilfe\n"), std::string::npos) << help;
}

}  // namespace
