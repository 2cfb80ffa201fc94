// The Documents browser's file operations: the Options sheet of a row, the
// name dialog it opens, editing mode and delete, copy, cut and paste through
// the private clipboard with the overwrite question, and mail.

#include "ShellTestSupport.h"
#include "Classes/FileClipboard.h"
#include "Classes/TextEditViewController.h"
#include "platform/KeyedArchiver.h"
#include "MailServer.h"
#include "CupsDaemon.h"
#include "platform/BackgroundActivity.h"
#include "platform/ui/MFMailComposeViewController.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIPasteboard.h"
#include "platform/ui/UITableViewCell.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIToolbar.h"

using namespace platform;
using namespace shelltest;
using testsupport::readFile;

namespace {

// Every test starts with Documents holding folders A and B plus A/f.txt and top.txt, so the root
// level lists A, B and top.txt in that order.
class FileOperationsTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        makeFolder("A");
        makeFolder("B");
        write("A/f.txt", "from A");
        write("top.txt", "top");
    }

    // Casts the navigation stack's top. It is null when the top is another controller, such as the
    // name dialog.
    std::shared_ptr<FileBrowserViewController> top() const {
        return std::dynamic_pointer_cast<FileBrowserViewController>(delegate_->navigationController()->topViewController());
    }
    // Keeps the delegate so that top(), back() and composerShown() can reach the navigation
    // controller and the window.
    std::shared_ptr<FileBrowserViewController> start() {
        delegate_ = launch(std::make_shared<ViewingRoot>());
        return delegate_->rootViewController();
    }
    // The index is the name's position in getAllDocuments, in section 0. For example, the root
    // lists A, B and top.txt, so top.txt gives {0, 2}.
    NSIndexPath rowOf(FileBrowserViewController& level, const std::string& name) {
        auto entries = level.getAllDocuments();
        auto it = std::find(entries.begin(), entries.end(), name);
        EXPECT_NE(it, entries.end()) << name;
        return NSIndexPath{0, it - entries.begin()};
    }
    // Walks into a folder of the top level.
    std::shared_ptr<FileBrowserViewController> into(const std::string& folder) {
        // Tapping a folder row pushes its level, which then becomes the new top.
        auto level = top();
        EXPECT_TRUE(level->tableView()->tapRow(rowOf(*level, folder)));
        return top();
    }
    // The mail composer on screen (presented by the outermost container).
    std::shared_ptr<MFMailComposeViewController> composerShown() const {
        // Null when nothing, or something other than a composer, is presented.
        return std::dynamic_pointer_cast<MFMailComposeViewController>(
            delegate_->window()->rootViewController()->presentedViewController());
    }
    void back() { EXPECT_TRUE(delegate_->navigationController()->tapBackButton()); }
    // The row's detail button, as a person touches it.
    std::shared_ptr<UIActionSheet> options(FileBrowserViewController& level, const std::string& name) {
        // Touching the accessory both selects the row and shows the sheet, which is then fetched
        // as the most recently shown action sheet.
        EXPECT_TRUE(level.tableView()->tapAccessoryButton(rowOf(level, name)));
        return lastShown<UIActionSheet>();
    }
    // Chooses a row of the top level's Options sheet by its title.
    void choose(const std::string& name, const std::string& title) {
        // A failed ASSERT here returns only from choose, not from the test.
        auto sheet = options(*top(), name);
        ASSERT_TRUE(sheet);
        tapTitled(*sheet, title);
    }
    std::vector<std::string> alertMessages() const {
        // Collects every alert shown so far in the order shown, skipping views that are not
        // alerts.
        std::vector<std::string> messages;
        for (auto& view : UIApplication::sharedApplication().shownAlerts())
            if (auto alert = std::dynamic_pointer_cast<UIAlertView>(view)) messages.push_back(alert->message());
        return messages;
    }
    void answer(const std::string& button) {
        // Answers whichever alert was shown last.
        auto alert = lastShown<UIAlertView>();
        ASSERT_TRUE(alert);
        tapTitled(*alert, button);
    }

    std::shared_ptr<LantrelAppDelegate> delegate_;
};

// ---- Options sheet ------------------------------------------------------------

TEST_F(FileOperationsTest, OptionsOfAFolderAndOfAFile) {
    // A folder's sheet offers only Rename and Cancel, with nothing destructive. A file's sheet
    // offers five buttons. The row stays selected while a sheet is up, and Cancel only deselects
    // it.
    auto root = start();
    auto folderSheet = options(*root, "A");
    ASSERT_TRUE(folderSheet);
    EXPECT_EQ(folderSheet->title(), "Options");
    ASSERT_EQ(folderSheet->numberOfButtons(), 2);
    EXPECT_EQ(folderSheet->buttonTitleAtIndex(0), "Rename");
    EXPECT_EQ(folderSheet->buttonTitleAtIndex(1), "Cancel");
    EXPECT_EQ(folderSheet->destructiveButtonIndex(), -1);
    EXPECT_EQ(root->tableView()->indexPathForSelectedRow(), rowOf(*root, "A"));
    EXPECT_EQ(folderSheet->presentation().kind, UIActionSheet::PresentationKind::FromRect);
    // The presentation holds the view weakly, hence lock().
    EXPECT_EQ(folderSheet->presentation().view.lock(), root->view());
    ASSERT_TRUE(folderSheet->tapButtonAtIndex(1));
    EXPECT_FALSE(root->tableView()->indexPathForSelectedRow()) << "Cancel only deselects";

    auto fileSheet = options(*root, "top.txt");
    // Asserted first, so indexes 0 to 4 below are in range.
    ASSERT_EQ(fileSheet->numberOfButtons(), 5);
    const char* titles[] = {"Email", "Copy", "Cut", "Rename", "Cancel"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fileSheet->buttonTitleAtIndex(i), titles[i]);
    EXPECT_EQ(fileSheet->destructiveButtonIndex(), 2) << "Cut is drawn as destructive";
    EXPECT_EQ(root->tableView()->indexPathForSelectedRow(), rowOf(*root, "top.txt"));
    ASSERT_TRUE(fileSheet->tapButtonAtIndex(4));
    EXPECT_FALSE(root->tableView()->indexPathForSelectedRow());
    // Cancel puts nothing on the clipboard and pushes no level.
    EXPECT_FALSE(FileClipboard::hasItem());
    EXPECT_EQ(top(), root);
}

TEST_F(FileOperationsTest, OnAPadATouchOutsideTheSheetOnlyDeselects) {
    auto pane = std::make_shared<RecordingPane>();
    auto padDelegate = launchPad(pane, UIInterfaceOrientation::LandscapeLeft);
    // Stored so the helpers act on the pad's delegate.
    delegate_ = padDelegate;
    auto root = delegate_->rootViewController();
    auto sheet = options(*root, "top.txt");
    ASSERT_TRUE(sheet);
    // Dismissing by a touch outside behaves like Cancel.
    ASSERT_TRUE(sheet->tapOutside());
    EXPECT_FALSE(root->tableView()->indexPathForSelectedRow());
    EXPECT_FALSE(FileClipboard::hasItem());
}

// Rename opens the name dialog with the old name, the kind of entry and the level's folder. The
// typed "renamed" becomes renamed.txt, so the extension is kept.
TEST_F(FileOperationsTest, RenameFromTheSheetAndFromEditingModeOpensTheNameDialog) {
    auto root = start();
    choose("top.txt", "Rename");
    auto dialog = std::dynamic_pointer_cast<TextEditViewController>(delegate_->navigationController()->topViewController());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->itemText(), "top.txt");
    EXPECT_FALSE(dialog->isDir());
    EXPECT_EQ(dialog->currentPath(), documents());
    ASSERT_TRUE(dialog->textField()->typeText("renamed"));
    ASSERT_TRUE(dialog->navigationItem()->rightBarButtonItem()->tap());
    // Saving pops back to the root, which lists the new name among the same three rows.
    ASSERT_EQ(top(), root);
    EXPECT_EQ(root->getAllDocuments(), (std::vector<std::string>{"A", "B", "renamed.txt"}));
    EXPECT_EQ(root->tableView()->numberOfRowsInSection(0), 3);

    // In editing mode a tap on a folder row renames it, in its own level.
    auto sub = into("A");
    sub->setEditing(true, true);
    // Inner is written after the A level appeared, so the table has to be reloaded before its row
    // exists.
    write("A/Inner/x.txt", "x");
    sub->tableView()->reloadData();
    // In editing mode, tapping a folder row opens the rename dialog instead of walking into the
    // folder.
    ASSERT_TRUE(sub->tableView()->tapRow(rowOf(*sub, "Inner")));
    dialog = std::dynamic_pointer_cast<TextEditViewController>(delegate_->navigationController()->topViewController());
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isDir());
    EXPECT_EQ(dialog->itemText(), "Inner");
    EXPECT_EQ(dialog->currentPath(), documents() / "A");
}

// A new folder starts with no item text. After saving, the root lists A, B, Fresh and top.txt.
TEST_F(FileOperationsTest, NewFolderButtonOpensTheDialogForANewFolder) {
    auto root = start();
    ASSERT_TRUE(root->newFolderButton()->tap());
    auto dialog = std::dynamic_pointer_cast<TextEditViewController>(delegate_->navigationController()->topViewController());
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isDir());
    EXPECT_FALSE(dialog->itemText());
    ASSERT_TRUE(dialog->textField()->typeText("Fresh"));
    ASSERT_TRUE(dialog->navigationItem()->rightBarButtonItem()->tap());
    EXPECT_TRUE(fs::is_directory(documents() / "Fresh"));
    EXPECT_EQ(root->tableView()->numberOfRowsInSection(0), 4) << "the level lists it when shown again";
}

// ---- Editing mode and delete ------------------------------------------------------

TEST_F(FileOperationsTest, EditingModeTurnsTheToolbarOffAndBackOn) {
    auto root = start();
    // The paste button reads the clipboard only when refreshed, hence the explicit refresh after
    // put.
    FileClipboard::put(documents() / "top.txt");
    root->refreshPasteButton();
    ASSERT_TRUE(root->pasteButton()->isEnabled());
    // Entering editing mode turns off every toolbar item.
    ASSERT_TRUE(root->editButtonItem()->tap());
    EXPECT_TRUE(root->tableView()->isEditing());
    for (auto& item : root->toolbar()->items()) EXPECT_FALSE(item->isEnabled()) << item->displayTitle();
    // Cleared while editing, to show that leaving editing re-reads the clipboard instead of
    // restoring the earlier paste state.
    FileClipboard::clear();
    ASSERT_TRUE(root->editButtonItem()->tap());
    EXPECT_FALSE(root->tableView()->isEditing());
    EXPECT_TRUE(root->newFolderButton()->isEnabled());
    EXPECT_TRUE(root->actionButton()->isEnabled());
    EXPECT_FALSE(root->pasteButton()->isEnabled()) << "refreshed: the clipboard is empty now";
}

TEST_F(FileOperationsTest, DeleteRemovesFilesAndEmptyFoldersAndKeepsFullOnes) {
    makeFolder("Empty");
    auto root = start();
    auto table = root->tableView();
    // Editing mode without animation, so commitDelete acts like a confirmed swipe-to-delete.
    root->setEditing(true, false);

    ASSERT_TRUE(table->commitDelete(rowOf(*root, "top.txt")));
    EXPECT_FALSE(fs::exists(documents() / "top.txt"));
    // Four rows (A, B, Empty, top.txt) drop to three.
    EXPECT_EQ(table->numberOfRowsInSection(0), 3);
    ASSERT_TRUE(table->commitDelete(rowOf(*root, "Empty")));
    EXPECT_FALSE(fs::exists(documents() / "Empty"));
    EXPECT_EQ(table->numberOfRowsInSection(0), 2);
    EXPECT_TRUE(alertMessages().empty());

    // A folder with something in it: two alerts, one after the other; the
    // row and the folder stay.
    ASSERT_TRUE(table->commitDelete(rowOf(*root, "A")));
    // The two alerts come in this order, and the full folder keeps both its files and its row.
    EXPECT_EQ(alertMessages(), (std::vector<std::string>{"Directory A is NOT empty. Cannot delete!", "Failed to delete file A."}));
    EXPECT_EQ(readFile(documents() / "A/f.txt"), "from A");
    EXPECT_EQ(table->numberOfRowsInSection(0), 2);
}

// Deleting a link removes only the link, even when it points at a full folder. A name with no
// entry counts as deleted.
TEST_F(FileOperationsTest, DeletingALinkToAFullFolderRemovesOnlyTheLink) {
    fs::create_directory_symlink(documents() / "A", documents() / "LinkToA");
    auto root = start();
    EXPECT_TRUE(root->deleteFile("LinkToA"));
    // symlink_status looks at the link itself, whereas exists would follow it to A.
    EXPECT_FALSE(fs::exists(fs::symlink_status(documents() / "LinkToA")));
    EXPECT_EQ(readFile(documents() / "A/f.txt"), "from A");
    EXPECT_TRUE(root->deleteFile("missing")) << "nothing there is fine";
}

// commitDelete acts on the entry the row showed, not on whatever a fresh listing puts at that
// index. After late.txt appears, the listing A, B, late.txt, top.txt puts late.txt at index 2, yet
// top.txt is the one deleted.
TEST_F(FileOperationsTest, DeleteHitsTheEntryTheRowShowsWhenTheFolderChangedBehindTheTable) {
    auto root = start();
    auto table = root->tableView();
    ASSERT_EQ(table->numberOfRowsInSection(0), 3);
    // Row 3 shows top.txt; a new file now sorts into its place.
    ASSERT_EQ(table->cellForRowAtIndexPath({0, 2})->textLabel()->text(), "top.txt");
    write("late.txt", "late");
    ASSERT_TRUE(table->commitDelete({0, 2}));
    EXPECT_FALSE(fs::exists(documents() / "top.txt"));
    EXPECT_EQ(readFile(documents() / "late.txt"), "late");
    // The table re-reads the folder: A, B and late.txt.
    EXPECT_EQ(table->numberOfRowsInSection(0), 3) << "late.txt came, top.txt went: the table reads afresh";

    // The row's entry is gone: nothing else is deleted in its place.
    fs::remove(documents() / "late.txt");
    // The rows are now A, B and top.txt has already gone, so row 1 shows B.
    table->reloadData();
    ASSERT_EQ(table->cellForRowAtIndexPath({0, 1})->textLabel()->text(), "B");
    // B vanishes and Bz.txt sorts into index 1. Deleting row 1 must touch neither, and must raise
    // no alert.
    fs::remove_all(documents() / "B");
    write("Bz.txt", "Bz");
    ASSERT_TRUE(table->commitDelete({0, 1}));
    EXPECT_EQ(readFile(documents() / "Bz.txt"), "Bz");
    EXPECT_TRUE(alertMessages().empty());
    EXPECT_EQ(table->numberOfRowsInSection(0), 2) << "A and Bz.txt, read afresh";
}

// clearFolder empties the folder, including subfolders, but keeps the folder itself. A link inside
// it is removed without emptying what it points at.
TEST_F(FileOperationsTest, ClearFolderEmptiesItAndNeverFollowsLinks) {
    write("Full/a.txt", "a");
    write("Full/Deep/b.txt", "b");
    write("Keep/precious.txt", "precious");
    fs::create_directory_symlink(documents() / "Keep", documents() / "Full/LinkToKeep");
    auto root = start();
    root->clearFolder(documents() / "Full");
    EXPECT_TRUE(fs::is_directory(documents() / "Full"));
    EXPECT_TRUE(fs::is_empty(documents() / "Full"));
    EXPECT_EQ(readFile(documents() / "Keep/precious.txt"), "precious");
}

// ---- Copy, cut, paste -----------------------------------------------------------

TEST_F(FileOperationsTest, CutAndPasteMovesAFileBetweenFolders) {
    // A cut sets the moving flag and turns paste on at once on the level that cut. Other levels
    // refresh when they appear. The paste moves the file, empties the clipboard and turns the
    // button off.
    auto root = start();
    auto a = into("A");
    ASSERT_FALSE(a->pasteButton()->isEnabled());
    choose("f.txt", "Cut");
    EXPECT_TRUE(delegate_->movingFile());
    EXPECT_TRUE(FileClipboard::hasItem());
    EXPECT_TRUE(a->pasteButton()->isEnabled()) << "on at once on the level that cut";
    back();
    auto b = into("B");
    ASSERT_TRUE(b->pasteButton()->isEnabled()) << "refreshed when the level appeared";
    ASSERT_TRUE(b->pasteButton()->tap());
    EXPECT_FALSE(fs::exists(documents() / "A/f.txt"));
    EXPECT_EQ(readFile(documents() / "B/f.txt"), "from A");
    EXPECT_FALSE(FileClipboard::hasItem());
    EXPECT_EQ(b->tableView()->numberOfRowsInSection(0), 1);
    EXPECT_FALSE(b->pasteButton()->isEnabled()) << "off once the paste emptied the clipboard";
    // A second paste does nothing.
    b->paste();
    EXPECT_EQ(b->tableView()->numberOfRowsInSection(0), 1);
    EXPECT_TRUE(alertMessages().empty());
    back();
    // The root refreshes its button when it is shown again.
    EXPECT_FALSE(root->pasteButton()->isEnabled()) << "off when the browser is shown again";
}

// The edit menu offers copy and cut for a selected row but never paste. A copy after a cut clears
// the moving flag.
TEST_F(FileOperationsTest, CopyAndPasteLeavesTheSourceAndTheEditMenuOffersNoPaste) {
    auto root = start();
    // Selects the row without scrolling, so copy and cut have a selected file to act on.
    root->tableView()->selectRowAtIndexPath(rowOf(*root, "top.txt"), false, UITableViewScrollPosition::None);
    EXPECT_TRUE(root->canPerformAction(UIEditAction::Copy));
    EXPECT_TRUE(root->canPerformAction(UIEditAction::Cut));
    EXPECT_FALSE(root->canPerformAction(UIEditAction::Paste));
    root->cut();
    EXPECT_TRUE(delegate_->movingFile());
    root->copy();
    EXPECT_FALSE(delegate_->movingFile()) << "a copy after a cut pastes as a copy";
    auto b = into("B");
    b->paste();
    EXPECT_EQ(readFile(documents() / "top.txt"), "top");
    EXPECT_EQ(readFile(documents() / "B/top.txt"), "top");
    // The clipboard is emptied after a copy's paste too.
    EXPECT_FALSE(FileClipboard::hasItem());
}

// With no selected row, neither route puts anything on the clipboard or sets the flag.
TEST_F(FileOperationsTest, WithoutASelectedRowCopyAndCutDoNothing) {
    auto root = start();
    root->cut();
    root->copyAction();
    EXPECT_FALSE(FileClipboard::hasItem());
    EXPECT_FALSE(delegate_->movingFile());
    EXPECT_FALSE(root->getSelectedFileName());
}

// Pasting into the folder that already holds the source asks to overwrite. Either answer leaves
// the file, the listing and the clipboard as they were. userConfirmed records only a Yes.
TEST_F(FileOperationsTest, PasteIntoTheSameFolderAsksAndEitherAnswerChangesNothing) {
    for (const char* answerText : {"No", "Yes"}) {
        SCOPED_TRACE(answerText);
        // Resets the shown alerts, so lastShown and the sheet see only this round.
        UIApplication::resetForTesting();
        auto root = start();
        choose("top.txt", "Copy");
        root->paste();
        auto question = lastShown<UIAlertView>();
        ASSERT_TRUE(question);
        EXPECT_EQ(question->title(), "Confirm");
        EXPECT_EQ(question->message(), "Overwrite top.txt?");
        EXPECT_EQ(question->buttonTitleAtIndex(0), "No");
        EXPECT_EQ(question->buttonTitleAtIndex(1), "Yes");
        EXPECT_FALSE(root->userConfirmed()) << "waiting for the answer";
        answer(answerText);
        EXPECT_EQ(root->userConfirmed(), std::string(answerText) == "Yes");
        EXPECT_EQ(readFile(documents() / "top.txt"), "top");
        EXPECT_EQ(root->getAllDocuments(), (std::vector<std::string>{"A", "B", "top.txt"}));
        EXPECT_TRUE(FileClipboard::hasItem());
    }
}

// Pasting over a file of the same name in another folder. No keeps both the target and the
// clipboard. Yes replaces the target and empties the clipboard, and for a cut it also removes the
// source.
TEST_F(FileOperationsTest, OverwriteWithYesReplacesTheTargetAndWithNoKeepsIt) {
    struct Case {
        const char* sheetRow;
        const char* answer;
        const char* target;  // what B/f.txt holds afterwards
        bool sourceStays;
        bool clipboardStays;
    };
    const Case cases[] = {
        {"Copy", "No", "old", true, true},
        {"Copy", "Yes", "from A", true, false},
        {"Cut", "No", "old", true, true},
        {"Cut", "Yes", "from A", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sheetRow) + " " + c.answer);
        UIApplication::resetForTesting();
        // Both files are rewritten each round, because the previous round may have replaced or
        // moved them.
        write("A/f.txt", "from A");
        write("B/f.txt", "old");
        start();
        into("A");
        choose("f.txt", c.sheetRow);
        back();
        auto b = into("B");
        ASSERT_TRUE(b->pasteButton()->tap());
        ASSERT_EQ(lastShown<UIAlertView>()->message(), "Overwrite f.txt?");
        answer(c.answer);
        EXPECT_EQ(readFile(documents() / "B/f.txt"), c.target);
        EXPECT_EQ(fs::exists(documents() / "A/f.txt"), c.sourceStays);
        EXPECT_EQ(FileClipboard::hasItem(), c.clipboardStays);
        std::vector<std::string> expected{"f.txt"};
        // No temporary entry is left beside the replaced file.
        EXPECT_EQ(b->getAllDocuments(), expected) << "nothing is left beside the target";
    }
}

// An item put directly on the pasteboard with a path outside the application's folders is ignored
// silently by paste. The foreign file stays where it is.
TEST_F(FileOperationsTest, PasteIgnoresItemsFromOutsideTheApplicationsFolders) {
    testsupport::writeFile(outside() / "foreign.txt", "foreign");
    UIPasteboard::generalPasteboard().setData(
        *KeyedArchiver::archivedDataWithRootObject(Value((outside() / "foreign.txt").string())),
        std::string(FileClipboard::kPasteboardType));
    auto root = start();
    // The moving flag is set, so accepting the item would also have removed it from outside.
    delegate_->setMovingFile(true);
    root->paste();
    EXPECT_FALSE(fs::exists(documents() / "foreign.txt"));
    EXPECT_EQ(readFile(outside() / "foreign.txt"), "foreign");
    EXPECT_TRUE(alertMessages().empty());
}

// A file cut from the iCloud container's Documents folder is moved into local Documents, and its
// container copy is removed.
TEST_F(FileOperationsTest, AFileCutFromTheICloudContainerPastesIntoDocuments) {
    ASSERT_TRUE(Ubiquity::signIn("token"));
    // Available only after the sign-in above.
    auto container = Ubiquity::URLForUbiquityContainerIdentifier();
    ASSERT_TRUE(container);
    testsupport::writeFile(*container / "Documents" / "cloud.txt", "cloud");
    auto root = start();
    ASSERT_TRUE(FileClipboard::put(*container / "Documents" / "cloud.txt"));
    delegate_->setMovingFile(true);
    root->paste();
    EXPECT_EQ(readFile(documents() / "cloud.txt"), "cloud");
    EXPECT_FALSE(fs::exists(*container / "Documents" / "cloud.txt"));
}

// Pasting a cut folder into itself does nothing: A keeps its file and no A/A appears.
TEST_F(FileOperationsTest, AFolderIsNeverPastedIntoItself) {
    auto root = start();
    root->tableView()->selectRowAtIndexPath(rowOf(*root, "A"), false, UITableViewScrollPosition::None);
    root->cut();
    auto a = into("A");
    a->paste();
    EXPECT_EQ(readFile(documents() / "A/f.txt"), "from A");
    EXPECT_FALSE(fs::exists(documents() / "A/A"));
}

// ---- Mail -------------------------------------------------------------------------

TEST_F(FileOperationsTest, EmailAttachesTheFileWithItsTypeAndReportsTheResult) {
    testsupport::MailServer server;
    LANTREL_NEED_DAEMON(server, "aiosmtpd");
    setUpMailAccount(server.url());
    write("Letter.pdf", "%PDF-1.4 letter");
    auto root = start();
    // The composer carries a fixed subject and body as plain text, plus one attachment. The
    // attachment has the file's name, a MIME type from the extension and the file's bytes.
    choose("Letter.pdf", "Email");
    auto composer = composerShown();
    ASSERT_TRUE(composer);
    EXPECT_EQ(composer->subject(), "Document from Quarlo");
    EXPECT_EQ(composer->messageBody(), "Quarlo Document");
    EXPECT_FALSE(composer->isHTML());
    ASSERT_EQ(composer->attachments().size(), 1u);
    auto& attachment = composer->attachments()[0];
    EXPECT_EQ(attachment.fileName, "Letter.pdf");
    EXPECT_EQ(attachment.mimeType, "application/pdf");
    EXPECT_EQ(attachmentBytes(attachment), "%PDF-1.4 letter");

    // Sent through the server: the message reaches it.
    composer->setToRecipients({"someone@example.com"});
    ASSERT_TRUE(composer->send());
    // Sending finishes asynchronously, so the main run loop is run until idle, with a limit of 60,
    // before checking the dismissal, the result alert and the server.
    ASSERT_TRUE(BackgroundActivity::runMainRunLoopUntilIdle(60));
    EXPECT_FALSE(composerShown()) << "dismissed";
    EXPECT_EQ(alertMessages(),
              std::vector<std::string>{"Result: sent to Mail app. Please open Mail app to check if it is sent out."});
    ASSERT_EQ(server.messages().size(), 1u);
    EXPECT_EQ(server.messages()[0].to, std::vector<std::string>{"someone@example.com"});
    std::string message = server.messages()[0].data;
    EXPECT_NE(message.find("application/pdf"), std::string::npos);
    EXPECT_NE(message.find("Letter.pdf"), std::string::npos);
}

// The type comes from an exact, case-sensitive match on the extension. b.PDF, f.tar.gz and a name
// without an extension all fall back to application/octet-stream.
TEST_F(FileOperationsTest, TheAttachmentTypeFollowsTheExactExtension) {
    setUpMailAccount();
    const std::pair<const char*, const char*> cases[] = {
        {"a.pdf", "application/pdf"},     {"b.PDF", "application/octet-stream"}, {"c.docx", "application/msword"},
        {"d.mp4", "audio/mp4"},           {"e.tar", "application/x-tar"},        {"f.tar.gz", "application/octet-stream"},
        {"g.jpeg", "image/jpeg"},         {"h", "application/octet-stream"},     {"i.m4v", "video/mp4"},
    };
    // All files are written before launch so that the root lists every one of them.
    for (auto& [name, type] : cases) write(name, "x");
    auto root = start();
    for (auto& [name, type] : cases) {
        SCOPED_TRACE(name);
        choose(name, "Email");
        auto composer = composerShown();
        ASSERT_TRUE(composer);
        ASSERT_EQ(composer->attachments().size(), 1u);
        EXPECT_EQ(composer->attachments()[0].mimeType, type);
        // Finishing dismisses the composer, so the next choose can present a new one.
        root->didFinishWithResult(*composer, MFMailComposeResult::Cancelled, std::nullopt);
    }
}

// Each result shows its own text in an alert titled Alert. A value outside the known results, here
// 9, gives "not sent".
TEST_F(FileOperationsTest, EachMailResultHasItsText) {
    setUpMailAccount();
    const std::pair<MFMailComposeResult, const char*> cases[] = {
        {MFMailComposeResult::Cancelled, "Result: canceled"},
        {MFMailComposeResult::Saved, "Result: saved"},
        {MFMailComposeResult::Sent, "Result: sent to Mail app. Please open Mail app to check if it is sent out."},
        {MFMailComposeResult::Failed, "Result: failed"},
        {static_cast<MFMailComposeResult>(9), "Result: not sent"},
    };
    auto root = start();
    for (auto& [result, text] : cases) {
        SCOPED_TRACE(text);
        choose("top.txt", "Email");
        auto composer = composerShown();
        ASSERT_TRUE(composer);
        root->didFinishWithResult(*composer, result, std::nullopt);
        EXPECT_FALSE(composerShown());
        auto alert = lastShown<UIAlertView>();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), "Alert");
        EXPECT_EQ(alert->message(), text);
        // Dismisses the alert before the next round.
        ASSERT_TRUE(alert->tapButtonAtIndex(0));
    }
}

// Without an account no composer appears, only the alert.
TEST_F(FileOperationsTest, WithoutAMailAccountAnAlertSaysSo) {
    // A fresh home has no mail account.
    auto root = start();
    choose("top.txt", "Email");
    EXPECT_FALSE(composerShown());
    EXPECT_EQ(alertMessages(), std::vector<std::string>{
                                   "No email account available. Please add at least one email account, then try again"});
}

// The selected name now denotes a directory, so reading it fails. Instead of a composer with an
// empty attachment, the user gets an alert naming the file.
TEST_F(FileOperationsTest, AFileThatCannotBeReadIsNotMailedEmpty) {
    setUpMailAccount();
    auto root = start();
    root->tableView()->selectRowAtIndexPath(rowOf(*root, "top.txt"), false, UITableViewScrollPosition::None);
    fs::remove(documents() / "top.txt");
    fs::create_directory(documents() / "top.txt");  // no longer a file
    root->displayComposerSheet();
    EXPECT_FALSE(composerShown());
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"Failed to read file top.txt."});
}

}  // namespace
