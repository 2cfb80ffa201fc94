// The file operations through the real lantrel binary: console commands
// piped in on a fresh application home, then the tree on disk checked after
// each flow.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "BinarySupport.h"
#include "CupsDaemon.h"
#include "MailServer.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Each test gets its own TempDir home whose Documents holds A/f.txt ("from A"), an empty folder B
// and top.txt ("top"). The expected lists passed to tree() are this starting shape with each
// flow's changes applied.
class FileOperationsBinary : public ::testing::Test {
protected:
    void SetUp() override {
        // documents is set first because both tree() and the tests resolve every path under it. B
        // needs create_directories of its own, since no file is written into it.
        documents = home / "Documents";
        writeFile(documents / "A/f.txt", "from A");
        fs::create_directories(documents / "B");
        writeFile(documents / "top.txt", "top");
    }

    // Runs lantrel on the home with the commands; every command must work
    // (the console answers 1 when one fails).
    std::string run(const std::vector<std::string>& commands) { return binarytest::runScript(home.path(), "", commands); }
    // Every path below Documents, relative, sorted ("A/", "A/f.txt", ...).
    std::vector<std::string> tree() const {
        std::vector<std::string> paths;
        // Directories get a trailing "/" so an empty folder such as B still shows up and reads
        // differently from a file. Sorting removes any dependence on the iterator's order: "A/"
        // sorts before "A/f.txt" because it is the shorter prefix, giving "A/", "A/f.txt", "B/",
        // "top.txt" at the start.
        for (auto& e : fs::recursive_directory_iterator(documents)) {
            std::string p = fs::relative(e.path(), documents).string();
            paths.push_back(e.is_directory() ? p + "/" : p);
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    static bool contains(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

    TempDir home;
    fs::path documents;
};

TEST_F(FileOperationsBinary, CutInOneFolderPastedInAnother) {
    // Cut is a move: after pasting into B, the expected tree has no A/f.txt left. The action sheet
    // opened by detail lists Cut as destructive.
    std::string out = run({"tap A", "detail f.txt", "tap Cut", "back", "tap B", "tap Paste", "back"});
    EXPECT_TRUE(contains(out, "|   [Email] [Copy] [Cut (destructive)] [Rename] [Cancel]")) << out;
    EXPECT_EQ(tree(), (std::vector<std::string>{"A/", "B/", "B/f.txt", "top.txt"}));
    EXPECT_EQ(readFile(documents / "B/f.txt"), "from A");
    // The paste button shows the clipboard's state on every level: on where
    // the file was cut, off where it was pasted, and off back on the root.
    EXPECT_TRUE(contains(binarytest::screenAfter(out, "tap Cut"), " [Paste] ")) << out;
    EXPECT_TRUE(contains(binarytest::screenAfter(out, "tap Paste"), "[Paste (disabled)]")) << out;
    // Passing true takes the screen after the last "back", the one that returns to the root after
    // the paste. The first "back" comes right after Cut.
    EXPECT_TRUE(contains(binarytest::screenAfter(out, "back", true), "[Paste (disabled)]")) << out;
}

TEST_F(FileOperationsBinary, PasteIsOnWhereCopyWasTapped) {
    // Copy is tapped on the root, then the paste happens inside A. The checks follow the paste
    // button from off, to on after Copy, to off once pasted.
    std::string out = run({"detail top.txt", "tap Copy", "tap A", "tap Paste"});
    EXPECT_TRUE(contains(binarytest::screenAfter(out, "detail top.txt"), "[Paste (disabled)]")) << out;
    EXPECT_TRUE(contains(binarytest::screenAfter(out, "tap Copy"), " [Paste] ")) << out;
    EXPECT_TRUE(contains(binarytest::screenAfter(out, "tap Paste"), "[Paste (disabled)]")) << out;
    EXPECT_EQ(readFile(documents / "A/top.txt"), "top");
}

TEST_F(FileOperationsBinary, CopyPastedIntoTheSameFolderAsksAndKeepsTheFolder) {
    // Pasting onto the file's own folder hits its own name, so an overwrite alert appears.
    // Answering Yes and then, on a second paste, No must both leave the tree and top.txt's content
    // as they started.
    std::string out = run({"detail top.txt", "tap Copy", "tap A", "back", "tap Paste", "tap Yes", "tap Paste", "tap No"});
    EXPECT_TRUE(contains(out, "+-- alert: Confirm\n|   Overwrite top.txt?\n|   [No] [Yes]")) << out;
    EXPECT_EQ(tree(), (std::vector<std::string>{"A/", "A/f.txt", "B/", "top.txt"}));
    EXPECT_EQ(readFile(documents / "top.txt"), "top");
}

TEST_F(FileOperationsBinary, OverwriteWithNoKeepsAndWithYesReplaces) {
    writeFile(documents / "B/f.txt", "old");
    // Two separate runs on the same home. The copy answered with No keeps both the old target and
    // the source. The cut answered with Yes replaces B/f.txt and removes A/f.txt.
    run({"tap A", "detail f.txt", "tap Copy", "back", "tap B", "tap Paste", "tap No"});
    EXPECT_EQ(readFile(documents / "B/f.txt"), "old");
    EXPECT_EQ(readFile(documents / "A/f.txt"), "from A");

    run({"tap A", "detail f.txt", "tap Cut", "back", "tap B", "tap Paste", "tap Yes"});
    EXPECT_EQ(readFile(documents / "B/f.txt"), "from A");
    EXPECT_EQ(tree(), (std::vector<std::string>{"A/", "B/", "B/f.txt", "top.txt"}));
}

TEST_F(FileOperationsBinary, DeleteAFileAndAFullFolder) {
    // Deleting top.txt succeeds. A still holds f.txt, so it is refused with two alerts, each
    // dismissed with OK, and A stays on disk.
    std::string out = run({"edit", "delete top.txt", "delete A", "tap OK", "tap OK", "edit"});
    EXPECT_TRUE(contains(out, "|   Directory A is NOT empty. Cannot delete!")) << out;
    EXPECT_TRUE(contains(out, "|   Failed to delete file A.")) << out;
    EXPECT_EQ(tree(), (std::vector<std::string>{"A/", "A/f.txt", "B/"}));
}

TEST_F(FileOperationsBinary, NewFolderRenameAndARefusedName) {
    // The typed "B/../x" is refused, and the message shows it with ".txt" appended. The retyped
    // "notes" then gives notes.txt with top.txt's content. Renaming B to Reports fails because the
    // folder made in the first steps already has that name.
    std::string out = run({"tap New Folder", "type Reports", "tap Save", "detail top.txt", "tap Rename", "type B/../x",
                           "tap Save", "tap OK", "type notes", "tap Save", "detail B", "tap Rename", "type Reports",
                           "tap Save", "tap OK", "back"});
    EXPECT_TRUE(contains(out, "|   Failed to rename top.txt to B/../x.txt")) << out;
    EXPECT_TRUE(contains(out, "|   Failed to rename B to Reports")) << out;
    EXPECT_EQ(tree(), (std::vector<std::string>{"A/", "A/f.txt", "B/", "Reports/", "notes.txt"}));
    EXPECT_EQ(readFile(documents / "notes.txt"), "top");
}

TEST_F(FileOperationsBinary, EmailSendsTheFileThroughTheAccountsServer) {
    testsupport::MailServer server;
    LANTREL_NEED_DAEMON(server, "aiosmtpd");
    binarytest::setUpMailAccount(home.path(), server.url(), server.options().user, server.options().password);
    writeFile(documents / "Letter.pdf", "%PDF-1.4");
    // The alert's result line alone is not enough: the server must have received exactly one
    // message, for the typed address, with the PDF attached under its name.
    std::string out = run({"detail Letter.pdf", "tap Email", "type someone@example.com", "tap Send", "tap OK"});
    EXPECT_TRUE(contains(out, "Result: sent to Mail app. Please open Mail app to check if it is sent out.")) << out;
    auto received = server.messages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].to, std::vector<std::string>{"someone@example.com"});
    std::string message = received[0].data;
    EXPECT_TRUE(contains(message, "Subject: Document from Quarlo")) << message;
    EXPECT_TRUE(contains(message, "application/pdf")) << message;
    EXPECT_TRUE(contains(message, "Letter.pdf")) << message;
    EXPECT_TRUE(contains(message, "Quarlo Document")) << message;
    // The copy of what was sent stays in the sent folder.
    std::vector<fs::path> sent;
    // Exactly one file must be kept in the Sent folder, byte for byte the data the server
    // received.
    for (auto& e : fs::directory_iterator(home / "Library/Mail/Sent")) sent.push_back(e.path());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(readFile(sent[0]), message);
}

}  // namespace
