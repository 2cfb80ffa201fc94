// The local file picker on a temporary Documents folder: which entries it
// offers, their texts, the walk into folders, and what it refuses.

#include <gtest/gtest.h>

#include "CloudBrowserTestSupport.h"
#include "cloud/FilePickerViewController.h"
#include "platform/Bundle.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableViewCell.h"

using namespace platform;
using namespace cloudtest;
namespace fs = std::filesystem;

namespace {

// Fixture on the shared browser test base, which supplies the browser and nav members used below.
// The Documents path is cached only after the base SetUp has run, so every entry a test writes
// lands in the folder the picker later lists.
class FilePickerTest : public BrowserFixture {
protected:
    void SetUp() override {
        BrowserFixture::SetUp();
        documents = ApplicationHome::documents();
    }
    // The browser's picker on screen.
    std::shared_ptr<FilePickerViewController> openPicker() {
        // Asking the browser for an upload pushes the picker. The cast yields null if anything
        // else ends up on top, which is why each caller asserts on the result before using it.
        browser->uploadFile();
        return std::dynamic_pointer_cast<FilePickerViewController>(nav->topViewController());
    }
    // Reads the title label of every row of section 0 in table order. The picker is used here with
    // that single section only.
    static std::vector<std::string> rowTexts(FilePickerViewController& picker) {
        std::vector<std::string> out;
        auto table = picker.itemsTableView();
        for (std::int64_t row = 0; row < table->numberOfRowsInSection(0); ++row)
            out.push_back(table->cellForRowAtIndexPath({0, row})->textLabel()->text());
        return out;
    }
    // Finds a row by its title and returns its subtitle. The "<no row>" result makes a missing row
    // fail the comparison with a readable value instead of dereferencing nothing.
    static std::string detailOf(FilePickerViewController& picker, const std::string& name) {
        auto table = picker.itemsTableView();
        for (std::int64_t row = 0; row < table->numberOfRowsInSection(0); ++row) {
            auto cell = table->cellForRowAtIndexPath({0, row});
            if (cell->textLabel()->text() == name) return cell->detailTextLabel()->text();
        }
        return "<no row>";
    }
    // Formats the entry's modification date with the browser's own formatter, so expected
    // subtitles match whatever format that formatter produces.
    static std::string dateOf(const fs::path& path) {
        return CloudBrowserViewController::dateFormatter().string(files::attributes(path)->modificationDate);
    }

    fs::path documents;
};

// The four files sharing the download store's name are hidden, while a dot-file is still offered.
// That leaves 4 rows: two folders, then two files. Only the grouping is fixed, not the order
// inside each group, hence the sorting of each pair.
TEST_F(FilePickerTest, FoldersFirstAndTheDownloadStoreHidden) {
    testsupport::writeFile(documents / "Download.sqlite", "store");
    testsupport::writeFile(documents / "Download.sqlite-wal", "log");
    testsupport::writeFile(documents / "Download.sqlite-shm", "shm");
    testsupport::writeFile(documents / "Download.sqlite-journal", "journal");
    testsupport::writeFile(documents / "notes.txt", "hello");
    testsupport::writeFile(documents / ".hidden", "shown all the same");
    fs::create_directory(documents / "Inbox");
    fs::create_directory(documents / "Sub");
    testsupport::writeFile(documents / "Sub" / "Download.sqlite", "a store one level down");
    auto picker = openPicker();
    ASSERT_TRUE(picker);
    auto rows = rowTexts(*picker);
    ASSERT_EQ(rows.size(), 4u);
    std::vector<std::string> firstTwo(rows.begin(), rows.begin() + 2);
    std::sort(firstTwo.begin(), firstTwo.end());
    EXPECT_EQ(firstTwo, (std::vector<std::string>{"Inbox", "Sub"}));
    std::vector<std::string> lastTwo(rows.begin() + 2, rows.end());
    std::sort(lastTwo.begin(), lastTwo.end());
    EXPECT_EQ(lastTwo, (std::vector<std::string>{".hidden", "notes.txt"}));

    // Row 0 is a folder, yet it has no accessory and indentation level 1, so folder and file cells
    // share one look.
    auto cell = picker->itemsTableView()->cellForRowAtIndexPath({0, 0});
    EXPECT_EQ(cell->reuseIdentifier(), "Cell");
    EXPECT_EQ(cell->style(), UITableViewCellStyle::Subtitle);
    EXPECT_EQ(cell->accessoryType(), UITableViewCellAccessoryType::None);
    EXPECT_EQ(cell->indentationLevel(), 1);
    // notes.txt holds 5 bytes, shown to two decimals as 0.00MB. Sub reports 1 item because its
    // hidden store file is still measured and counted.
    EXPECT_EQ(detailOf(*picker, "notes.txt"), "[0.00MB] " + dateOf(documents / "notes.txt"));
    EXPECT_EQ(detailOf(*picker, "Sub"), "[0.00MB - 1 Items] " + dateOf(documents / "Sub"));

    // One level down the store name is hidden too (the filter is by name).
    picker->itemsTableView()->tapRow({0, rows[0] == "Sub" ? 0 : 1});
    // Tapping the folder pushes a second picker whose folder path is relative to Documents.
    auto sub = std::dynamic_pointer_cast<FilePickerViewController>(nav->topViewController());
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->relativeFolderPath(), "Sub");
    // Sub holds only a file with the store's name, so nothing is left to offer.
    EXPECT_TRUE(rowTexts(*sub).empty());
}

// The store filter applies to files only: a folder with that exact name is listed.
TEST_F(FilePickerTest, AFolderNamedLikeTheStoreIsOffered) {
    fs::create_directory(documents / "Download.sqlite");
    auto picker = openPicker();
    EXPECT_EQ(rowTexts(*picker), std::vector<std::string>{"Download.sqlite"});
}

// Full holds 524288 bytes directly and 1048576 in Inner, so 1572864 bytes in all: 1.50MB at
// 1048576 bytes per MB. The nested file is measured too. A missing name gives no info, and an
// empty name measures 0.
TEST_F(FilePickerTest, FolderTexts) {
    fs::create_directory(documents / "Empty");
    fs::create_directories(documents / "Full" / "Inner");
    testsupport::writeFile(documents / "Full" / "half.bin", std::string(524288, 'h'));
    testsupport::writeFile(documents / "Full" / "Inner" / "one.bin", std::string(1048576, 'o'));
    auto picker = openPicker();
    EXPECT_EQ(detailOf(*picker, "Empty"), "[0.00MB - 0 Items] " + dateOf(documents / "Empty"));
    EXPECT_EQ(detailOf(*picker, "Full"), "[1.50MB - 2 Items] " + dateOf(documents / "Full"));
    EXPECT_EQ(picker->getDirectoryInfo("nothing-here"), std::nullopt);
    EXPECT_EQ(picker->getDirectorySize(""), 0.0f);
}

// After the folder is removed, reloading re-reads it and finds nothing. tapRow returns false when
// there is no row to tap.
TEST_F(FilePickerTest, AFolderDeletedMeanwhileShowsNoRows) {
    fs::create_directories(documents / "Going" / "Inner");
    auto picker = openPicker();
    picker->itemsTableView()->tapRow({0, 0});
    auto level = std::dynamic_pointer_cast<FilePickerViewController>(nav->topViewController());
    ASSERT_TRUE(level);
    EXPECT_EQ(rowTexts(*level), std::vector<std::string>{"Inner"});
    fs::remove_all(documents / "Going");
    level->itemsTableView()->reloadData();
    EXPECT_TRUE(rowTexts(*level).empty());
    EXPECT_FALSE(level->itemsTableView()->tapRow({0, 0}));
}

// The two links point back at Loop and at Documents, so following them would never end. The size
// stays at data.bin's 1.00MB, while both links still count as items, making 3.
TEST_F(FilePickerTest, ALinkLoopIsMeasuredWithoutFollowingIt) {
    fs::create_directory(documents / "Loop");
    testsupport::writeFile(documents / "Loop" / "data.bin", std::string(1048576, 'd'));
    fs::create_directory_symlink(documents / "Loop", documents / "Loop" / "again");
    fs::create_directory_symlink(documents, documents / "Loop" / "up");
    auto picker = openPicker();
    std::string detail = detailOf(*picker, "Loop");
    EXPECT_TRUE(detail.starts_with("[1.00MB - 3 Items] ")) << detail;
}

// Links resolving outside Documents are still listed, but tapping one leaves the picker on top and
// shows an alert that names the entry. No upload is requested for either.
TEST_F(FilePickerTest, AnEntryThatLeadsOutOfDocumentsIsRefused) {
    testsupport::TempDir elsewhere;
    testsupport::writeFile(elsewhere / "secret.txt", "not a document");
    fs::create_directory(elsewhere / "folder");
    fs::create_symlink(elsewhere / "secret.txt", documents / "secret-link");
    fs::create_directory_symlink(elsewhere / "folder", documents / "folder-link");
    testsupport::writeFile(documents / "inside.txt", "a document");
    fs::create_symlink(documents / "inside.txt", documents / "inside-link");
    auto picker = openPicker();
    auto rows = rowTexts(*picker);
    for (const char* name : {"secret-link", "folder-link"}) {
        auto at = std::find(rows.begin(), rows.end(), name);
        ASSERT_NE(at, rows.end()) << name;
        ASSERT_TRUE(picker->itemsTableView()->tapRow({0, at - rows.begin()}));
        EXPECT_EQ(nav->topViewController(), picker) << name;
        auto alerts = UIApplication::sharedApplication().shownAlerts();
        ASSERT_EQ(alerts.size(), 1u) << name;
        auto alert = std::dynamic_pointer_cast<UIAlertView>(alerts.front());
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), localizedString("Alert"));
        EXPECT_NE(alert->message().find(name), std::string::npos);
        // Dismissing each alert is required so the next pass again finds exactly one shown alert.
        alert->tapButtonAtIndex(0);
    }
    EXPECT_TRUE(browser->calls.empty());

    // A link that stays inside Documents is a file like any other.
    auto at = std::find(rows.begin(), rows.end(), "inside-link");
    ASSERT_NE(at, rows.end());
    ASSERT_TRUE(picker->itemsTableView()->tapRow({0, at - rows.begin()}));
    // The upload goes out under the link's own path inside Documents, not the path it resolves to.
    EXPECT_EQ(browser->calls, std::vector<std::string>{"upload " + (documents / "inside-link").string()});
}

}  // namespace
