// The name dialog: what it shows for each use, and what Save does to the
// folder on success and on failure (the alert, the dialog left open).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Classes/TextEditViewController.h"
#include "TestSupport.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIWindow.h"

using namespace platform;
using testsupport::readFile;
using testsupport::writeFile;
namespace fs = std::filesystem;

namespace {

// Each test gets fresh application state, an empty temporary Documents folder, and a key window.
// The window's navigation controller has a placeholder root, so a pushed dialog can be seen to
// close when it stops being the top screen.
class TextEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Resetting clears alerts left by earlier tests, so alerts() sees only this test's.
        UIApplication::resetForTesting();
        folder = dir.path() / "Documents";
        fs::create_directories(folder);
        // The placeholder root means that popping the dialog leaves a different controller on top,
        // which closed() relies on.
        nav = UINavigationController::withRootViewController(std::make_shared<UIViewController>());
        window = std::make_shared<UIWindow>();
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
    }
    void TearDown() override { UIApplication::resetForTesting(); }

    // Pushes a dialog for the use, as a browser does.
    std::shared_ptr<TextEditViewController> open(bool isDir, std::optional<std::string> itemText) {
        // Each call replaces `dialog`, so saveAs() and closed() always act on the newest dialog.
        dialog = std::make_shared<TextEditViewController>();
        dialog->setIsDir(isDir);
        dialog->setItemText(std::move(itemText));
        // The folder the typed name is resolved in; WithoutAFolderSaveOnlyCloses leaves it unset.
        dialog->setCurrentPath(folder);
        nav->pushViewController(dialog, true);
        return dialog;
    }
    // Types the text and taps Save.
    void saveAs(const std::string& text) {
        // The field's text is replaced rather than appended to: after "b" fails, typing "c" saves
        // c.pdf, not "bc.pdf".
        ASSERT_TRUE(dialog->textField()->typeText(text));
        // The right item is the Save button, as the first test checks. The ASSERT fails the test
        // if the tap is not accepted.
        ASSERT_TRUE(dialog->navigationItem()->rightBarButtonItem()->tap());
    }
    // True once the dialog has been popped, or once another screen has been pushed over it.
    bool closed() const { return nav->topViewController() != dialog; }
    // The messages of the alerts on screen, oldest first.
    std::vector<std::string> alerts() const {
        std::vector<std::string> messages;
        // shownAlerts() can also hold action sheets, so only UIAlertView entries are kept.
        for (auto& view : UIApplication::sharedApplication().shownAlerts())
            if (auto alert = std::dynamic_pointer_cast<UIAlertView>(view)) messages.push_back(alert->message());
        return messages;
    }
    void dismissAlerts() {
        // This loops over a copy, so the application's list can change as alerts are dismissed.
        auto shown = UIApplication::sharedApplication().shownAlerts();
        for (auto& view : shown)
            if (auto alert = std::dynamic_pointer_cast<UIAlertView>(view)) alert->tapButtonAtIndex(alert->cancelButtonIndex());
    }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        // directory_iterator gives no fixed order, so the names are sorted before they are
        // compared.
        for (auto& entry : fs::directory_iterator(folder)) result.push_back(entry.path().filename().string());
        std::sort(result.begin(), result.end());
        return result;
    }

    testsupport::TempDir dir;
    fs::path folder;
    std::shared_ptr<UINavigationController> nav;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<TextEditViewController> dialog;
};

// Files split at the last dot: the part before it is shown and the rest kept apart as the suffix.
// Folders keep their dots. A new item shows an empty field and has no old text.
TEST_F(TextEditTest, ShowsTheBaseNameAndKeepsTheExtensionApart) {
    struct Case {
        bool isDir;
        std::optional<std::string> itemText;
        std::string shown;
        std::optional<std::string> oldText;
        std::optional<std::string> suffix;
        std::string label;
    };
    // Trace: "x.tar.gz" shows "x.tar" with suffix "gz". ".profile" splits at its only dot, giving
    // an empty base and the suffix "profile".
    const Case cases[] = {
        {false, "report.final.pdf", "report.final", "report.final", "pdf", "File"},
        {false, "x.tar.gz", "x.tar", "x.tar", "gz", "File"},
        {false, "notes", "notes", "notes", std::nullopt, "File"},
        {false, ".profile", "", "", "profile", "File"},
        {true, "my.dir", "my.dir", "my.dir", std::nullopt, "Directory"},
        {true, std::nullopt, "", std::nullopt, std::nullopt, "Directory"},
        {false, std::nullopt, "", std::nullopt, std::nullopt, "File"},
    };
    for (const auto& c : cases) {
        // Cases without item text are traced as "(new)".
        SCOPED_TRACE(c.itemText.value_or("(new)"));
        open(c.isDir, c.itemText);
        EXPECT_EQ(dialog->textField()->text(), c.shown);
        EXPECT_EQ(dialog->oldText(), c.oldText);
        EXPECT_EQ(dialog->fileSuffix(), c.suffix);
        EXPECT_EQ(dialog->labelField()->text(), c.label);
        EXPECT_EQ(dialog->title(), "File Operation");
        auto save = dialog->navigationItem()->rightBarButtonItem();
        ASSERT_TRUE(save);
        EXPECT_EQ(save->systemItem(), UIBarButtonSystemItem::Save);
        // Popping without animation puts the placeholder back on top before the next case.
        nav->popViewControllerAnimated(false);
    }
}

// The kept suffix is added to the typed base. "x.tar.gz" typed as "y" becomes "y.gz", since ".tar"
// belonged to the replaced base. With no suffix to keep, the typed text is used whole, dots
// included.
TEST_F(TextEditTest, RenameKeepsTheExtensionAndClosesTheDialog) {
    struct Case {
        bool isDir;
        std::string from;
        std::string typed;
        std::string to;
    };
    const Case cases[] = {
        {false, "a.pdf", "b", "b.pdf"},
        {false, "x.tar.gz", "y", "y.gz"},
        {false, "notes", "todo.txt", "todo.txt"},
        {false, ".profile", "old", "old.profile"},
        {true, "my.dir", "new.name", "new.name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        if (c.isDir) {
            fs::create_directory(folder / c.from);
            writeFile(folder / c.from / "inside.txt", "inside");
        } else {
            writeFile(folder / c.from, "contents of " + c.from);
        }
        open(c.isDir, c.from);
        saveAs(c.typed);
        EXPECT_TRUE(closed());
        EXPECT_TRUE(alerts().empty());
        EXPECT_EQ(names(), std::vector<std::string>{c.to});
        // itemText becomes the typed text, not the full new name on disk.
        EXPECT_EQ(dialog->itemText(), c.typed);
        if (c.isDir) EXPECT_EQ(readFile(folder / c.to / "inside.txt"), "inside");
        else EXPECT_EQ(readFile(folder / c.to), "contents of " + c.from);
        // The renamed item is removed so that names() sees only the next case's item.
        fs::remove_all(folder / c.to);
    }
}

// "a" plus the kept "pdf" equals the old name, so no rename is tried and no alert appears.
TEST_F(TextEditTest, SavingWithoutAChangeTouchesNothing) {
    writeFile(folder / "a.pdf", "a");
    open(false, "a.pdf");
    saveAs("a");
    EXPECT_TRUE(closed());
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(names(), std::vector<std::string>{"a.pdf"});
}

// A clash is refused with an alert that names both full names. Both files keep their contents, and
// the dialog stays open for another try.
TEST_F(TextEditTest, RenameOntoAnExistingNameLeavesBothFilesAndTheDialogOpen) {
    writeFile(folder / "a.pdf", "first");
    writeFile(folder / "b.pdf", "second");
    open(false, "a.pdf");
    saveAs("b");
    EXPECT_FALSE(closed());
    EXPECT_EQ(alerts(), std::vector<std::string>{"Failed to rename a.pdf to b.pdf"});
    EXPECT_EQ(readFile(folder / "a.pdf"), "first");
    EXPECT_EQ(readFile(folder / "b.pdf"), "second");

    // A folder onto a file and a file onto a folder: refused alike.
    fs::create_directory(folder / "dir");
    writeFile(folder / "dir" / "kept.txt", "kept");
    // A folder has no suffix, so typing "a.pdf" targets the existing file exactly.
    open(true, "dir");
    saveAs("a.pdf");
    EXPECT_FALSE(closed());
    EXPECT_EQ(readFile(folder / "a.pdf"), "first");
    EXPECT_EQ(readFile(folder / "dir" / "kept.txt"), "kept");
}

// The alert has the title "Alert" and an OK cancel button. Dismissing it leaves the typed "b" in
// the field. Saving again as "c" renames a.pdf to c.pdf and leaves b.pdf as it was.
TEST_F(TextEditTest, AFailedRenameCanBeCorrectedAndSavedAgain) {
    writeFile(folder / "a.pdf", "first");
    writeFile(folder / "b.pdf", "second");
    open(false, "a.pdf");
    saveAs("b");
    ASSERT_FALSE(closed());
    auto alert = std::dynamic_pointer_cast<UIAlertView>(UIApplication::sharedApplication().shownAlerts().at(0));
    EXPECT_EQ(alert->title(), "Alert");
    EXPECT_EQ(alert->buttonTitleAtIndex(alert->cancelButtonIndex()), "OK");
    ASSERT_TRUE(alert->tapButtonAtIndex(0));
    EXPECT_EQ(dialog->textField()->text(), "b") << "the typed name stays for correcting";
    saveAs("c");
    EXPECT_TRUE(closed());
    EXPECT_EQ(names(), (std::vector<std::string>{"b.pdf", "c.pdf"}));
    EXPECT_EQ(readFile(folder / "c.pdf"), "first");
}

TEST_F(TextEditTest, NamesThatLeaveTheFolderAreRefusedForEveryOperation) {
    fs::create_directory(folder / "sub");
    writeFile(folder / "a.pdf", "a");
    // The length of 8 keeps the embedded NUL; constructing from the literal alone would stop at
    // "nul".
    const std::string bad[] = {"", ".", "..", "x/y", "../escape", "/abs", std::string("nul\0byte", 8)};
    struct Use {
        bool isDir;
        std::optional<std::string> itemText;
        std::string message;  // with {} for the typed name
    };
    const Use uses[] = {
        {true, std::nullopt, "Failed to create directory: {}"},
        {false, std::nullopt, "Failed to create file: {}"},
        {false, "a.pdf", "Failed to rename a.pdf to {}.pdf"},
        {true, "sub", "Failed to rename sub to {}"},
    };
    // Every bad name is tried with all four uses: new folder, new file, renaming a file, and
    // renaming a folder.
    for (const auto& use : uses) {
        for (const auto& name : bad) {
            SCOPED_TRACE(use.message + " / " + name);
            open(use.isDir, use.itemText);
            saveAs(name);
            EXPECT_FALSE(closed());
            std::string expected = use.message;
            // The typed name replaces the placeholder. Renaming a.pdf to ".." expects "Failed to
            // rename a.pdf to ...pdf".
            expected.replace(expected.find("{}"), 2, name);
            EXPECT_EQ(alerts(), std::vector<std::string>{expected});
            // The folder keeps exactly its two items, and "sub" stays empty, so nothing was
            // created inside it.
            EXPECT_EQ(names(), (std::vector<std::string>{"a.pdf", "sub"}));
            EXPECT_TRUE(fs::is_empty(folder / "sub"));
            // Dismissing and popping between attempts makes each attempt show exactly one alert.
            dismissAlerts();
            nav->popViewControllerAnimated(false);
        }
    }
    // Nothing may appear one level above Documents or at the filesystem root.
    EXPECT_FALSE(fs::exists(dir.path() / "escape"));
    EXPECT_FALSE(fs::exists("/abs"));
}

// Creating a folder that already exists closes quietly and keeps what is inside it.
TEST_F(TextEditTest, NewFolderIsCreatedAndAnExistingFolderIsFine) {
    open(true, std::nullopt);
    saveAs("Reports");
    EXPECT_TRUE(closed());
    EXPECT_TRUE(fs::is_directory(folder / "Reports"));

    writeFile(folder / "Reports" / "q1.txt", "q1");
    open(true, std::nullopt);
    saveAs("Reports");
    EXPECT_TRUE(closed());
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(readFile(folder / "Reports" / "q1.txt"), "q1");
}

// A new folder cannot take the name of an existing file, and the file is left untouched.
TEST_F(TextEditTest, NewFolderOverAFileFailsAndKeepsTheFile) {
    writeFile(folder / "taken", "file");
    open(true, std::nullopt);
    saveAs("taken");
    EXPECT_FALSE(closed());
    EXPECT_EQ(alerts(), std::vector<std::string>{"Failed to create directory: taken"});
    EXPECT_EQ(readFile(folder / "taken"), "file");
}

// A new file is created empty. An existing file of that name is refused with an alert, never
// emptied.
TEST_F(TextEditTest, NewFileIsEmptyAndNeverTruncatesAnExistingOne) {
    open(false, std::nullopt);
    saveAs("empty.txt");
    EXPECT_TRUE(closed());
    ASSERT_TRUE(fs::is_regular_file(folder / "empty.txt"));
    EXPECT_EQ(fs::file_size(folder / "empty.txt"), 0u);

    writeFile(folder / "full.txt", "precious");
    open(false, std::nullopt);
    saveAs("full.txt");
    EXPECT_FALSE(closed());
    EXPECT_EQ(alerts(), std::vector<std::string>{"Failed to create file: full.txt"});
    EXPECT_EQ(readFile(folder / "full.txt"), "precious");
}

TEST_F(TextEditTest, AVanishedFolderClosesTheDialog) {
    // Changed text: the dialog just closes. Unchanged text: the message
    // names the text.
    const std::pair<const char*, std::vector<std::string>> cases[] = {{"b", {}}, {"a", {"a already exists"}}};
    // The Documents path is kept, because `folder` is pointed at the "gone" subfolder for open()
    // and then removed.
    const fs::path documents = folder;
    for (const auto& [typed, messages] : cases) {
        SCOPED_TRACE(typed);
        // This recreates "gone" with its file in each round, since the previous round deleted it.
        writeFile(documents / "gone" / "a.txt", "a");
        folder = documents / "gone";
        open(false, "a.txt");
        // The folder is removed after the dialog opens, so Save finds it missing.
        fs::remove_all(folder);
        saveAs(typed);
        EXPECT_TRUE(closed());
        EXPECT_EQ(alerts(), messages);
        // Saving must not recreate the vanished folder.
        EXPECT_FALSE(fs::exists(documents / "gone"));
        dismissAlerts();
    }
}

// With neither item text nor a current path set, Save only closes the dialog and creates nothing
// in Documents.
TEST_F(TextEditTest, WithoutAFolderSaveOnlyCloses) {
    dialog = std::make_shared<TextEditViewController>();
    dialog->setIsDir(true);
    nav->pushViewController(dialog, false);
    saveAs("Anything");
    EXPECT_TRUE(closed());
    EXPECT_TRUE(alerts().empty());
    EXPECT_TRUE(names().empty());
}

}  // namespace
