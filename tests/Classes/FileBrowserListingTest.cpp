// The Documents browser's listing, names, sizes and rows.

#include <sys/stat.h>
#include <fmt/format.h>
#include <unistd.h>

#include "ShellTestSupport.h"
#include "platform/DateFormatter.h"
#include "platform/Files.h"
#include "platform/StringHash.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

using namespace platform;
using namespace shelltest;

namespace {

class ListingTest : public ShellFixture {
protected:
    // A level of the browser over `relative` (nothing: the root level).
    std::shared_ptr<RootViewController> level(std::optional<std::string> relative = std::nullopt) {
        auto browser = std::make_shared<RootViewController>();
        browser->setRelativeFolderPath(std::move(relative));
        return browser;
    }
};

// The expected list pins the ordering rules. Folders come first, and a link to a folder counts as
// one. Files follow. Each group is in byte order, so '.' and upper-case letters sort before
// lower-case ones. The Download.sqlite store, any name ending in it, and its -wal, -shm and
// -journal companions are all left out. "-old" and the ".d" folder stay, and the dangling link
// disappears.
TEST_F(ListingTest, FoldersFirstThenFilesByNameWithoutTheDownloadStore) {
    for (const char* file : {"b.txt", "a.txt", ".hidden", "Download.sqlite", "old-Download.sqlite",
                             "Download.sqlite-wal", "Download.sqlite-shm", "Download.sqlite-journal",
                             "Download.sqlite-old"})
        write(file, "x");
    for (const char* folder : {"zeta", "Alpha", "Download.sqlite.d"}) makeFolder(folder);
    // A directory link should sort among the folders under its own name, "linked", and not as a
    // file.
    fs::create_directory_symlink(documents() / "zeta", documents() / "linked");
    // Its target never exists, so this link must not appear at all.
    fs::create_symlink(documents() / "gone", documents() / "dangling");
    // A link to a file is listed as an ordinary file.
    fs::create_symlink(documents() / "a.txt", documents() / "link.txt");

    EXPECT_EQ(level()->getAllDocuments(),
              (std::vector<std::string>{"Alpha", "Download.sqlite.d", "linked", "zeta", ".hidden", "Download.sqlite-old",
                                        "a.txt", "b.txt", "link.txt"}));
}

// Each level resolves its relative path under the documents folder. A folder that is missing or
// can't be read yields an empty list rather than an error.
TEST_F(ListingTest, DeeperLevelsAndMissingOrUnreadableFoldersListAsEmpty) {
    makeFolder("Sub/Deeper");
    write("Sub/Deeper/inner.txt", "x");
    write("Sub/top.txt", "x");
    EXPECT_EQ(level("Sub")->getAllDocuments(), (std::vector<std::string>{"Deeper", "top.txt"}));
    EXPECT_EQ(level("Sub/Deeper")->getAllDocuments(), (std::vector<std::string>{"inner.txt"}));
    EXPECT_EQ(level("Sub/Deeper")->getCurrentAbsolutePath(), documents() / "Sub/Deeper");
    EXPECT_EQ(level("Sub")->getAbsolutePath("top.txt"), documents() / "Sub/top.txt");
    EXPECT_TRUE(level("Missing")->getAllDocuments().empty());
    // The root user bypasses permission bits, so the unreadable case can only be checked for other
    // users.
    if (geteuid() != 0) {
        ::chmod((documents() / "Sub").c_str(), 0);
        // Permissions 0 make the folder unreadable, so listing it must fail quietly to empty. It
        // is restored to 0700 afterwards so the fixture can remove it.
        EXPECT_TRUE(level("Sub")->getAllDocuments().empty());
        ::chmod((documents() / "Sub").c_str(), 0700);
    }
}

// isDirectory follows links, so "link" is a directory. isDirectoryEmpty reports true for anything
// that is not a directory with entries, including a plain file and a missing path.
TEST_F(ListingTest, DirectoryTests) {
    makeFolder("Empty");
    makeFolder("Full");
    write("Full/f", "x");
    write("file", "x");
    fs::create_directory_symlink(documents() / "Full", documents() / "link");
    struct Case {
        const char* name;
        bool directory;
        bool empty;
    } cases[] = {{"Empty", true, true}, {"Full", true, false}, {"file", false, true}, {"missing", false, true},
                 {"link", true, false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = documents() / c.name;
        EXPECT_EQ(RootViewController::isDirectory(path), c.directory);
        EXPECT_EQ(RootViewController::isDirectoryEmpty(path), c.empty);
    }
}

// The value is bytes/1024 in KB below 1024 KB, otherwise bytes/1048576 in MB, with no larger unit.
// The two-decimal text is cut to four characters without rounding, but integer digits are never
// cut. So 500 gives 0.488 → "0.48", 1048575 gives 1023.999 → "1023" and 123456789 gives 117.74 →
// "117.". 20 GiB shows all five digits, "20480MB". An absent size reads as zero.
TEST_F(ListingTest, SizeTexts) {
    struct Case {
        std::optional<double> bytes;
        const char* text;
    } cases[] = {
        {std::nullopt, "0.00KB"},     {0, "0.00KB"},           {500, "0.48KB"},           {1536, "1.50KB"},
        {1048575, "1023KB"},          {1048576, "1.00MB"},     {1572864, "1.50MB"},       {123456789, "117.MB"},
        {5368709120.0, "5120MB"},     {21474836480.0, "20480MB"},
    };
    // -1 in the failure message marks the absent case.
    for (auto& c : cases) EXPECT_EQ(RootViewController::getFileSizeInMB(c.bytes), c.text) << (c.bytes ? *c.bytes : -1);
}

// Paths here are relative to the documents root. Sizes and dates come back as optionals that are
// empty for missing entries.
TEST_F(ListingTest, FileSizeDateAndFolderInformation) {
    makeFolder("Box/Inner");
    write("Box/a", std::string(1024, 'a'));
    write("Box/b", std::string(512, 'b'));
    write("Box/Inner/c", std::string(2048, 'c'));
    write("Box/.hidden", "");
    write("Box/Download.sqlite", std::string(512, 'd'));
    auto browser = level();
    // getFileSize returns the exact byte count of a regular file.
    EXPECT_EQ(browser->getFileSize("Box/a"), 1024u);
    EXPECT_FALSE(browser->getFileSize("nothing"));
    EXPECT_FALSE(browser->getLastestModificationDate("nothing"));
    auto attributes = files::attributes(documents() / "Box/a");
    ASSERT_TRUE(attributes);
    // The date must be the same modification date the platform's file attributes report.
    EXPECT_EQ(browser->getLastestModificationDate("Box/a"), attributes->modificationDate);

    // The size is recursive and counts every file, hidden and store included: 1024+512+2048+512 =
    // 4096 bytes, which is why the info below reads "4.00KB".
    EXPECT_FLOAT_EQ(browser->getDirectorySize("Box"), 1024 + 512 + 2048 + 512);
    // A plain file or a missing path gives 0 rather than its own size.
    EXPECT_EQ(browser->getDirectorySize("Box/a"), 0);
    EXPECT_EQ(browser->getDirectorySize("nothing"), 0);
    // Every entry directly inside counts, the hidden one and the store too.
    EXPECT_EQ(browser->getDirectoryInfo("Box"), "4.00KB - 5 Items");
    // Only folders get an info text. A file gives none.
    EXPECT_FALSE(browser->getDirectoryInfo("Box/a"));
    EXPECT_EQ(browser->getDirectoryInfo("Box/Inner"), "2.00KB - 1 Items");
}

// Links inside a folder count by their own size, which is the length of their target path, and are
// not followed.
TEST_F(ListingTest, FolderSizesDoNotFollowLinks) {
    makeFolder("Loop/Sub");
    write("Loop/Sub/f", std::string(100, 'f'));
    // This 1 MiB file lies outside the documents, so following the link would inflate the total by
    // 1048576.
    testsupport::writeFile(outside() / "big", std::string(1 << 20, 'b'));
    // A link back up (endless when followed) and a link to a big file outside.
    fs::create_directory_symlink(documents() / "Loop", documents() / "Loop/Sub/up");
    fs::create_symlink(outside() / "big", documents() / "Loop/big");
    auto linkSize = [](const fs::path& p) { return static_cast<float>(fs::read_symlink(p).string().size()); };
    // Following the "up" link would recurse forever, so the expected sum holds only if neither
    // link is entered.
    float expected = 100 + linkSize(documents() / "Loop/Sub/up") + linkSize(documents() / "Loop/big");
    EXPECT_FLOAT_EQ(level()->getDirectorySize("Loop"), expected);
}

// getActualFilename looks in this level for "stem-N.ext" with the same extension and picks the
// highest N. A non-numeric N counts as 0. A name with no dot or with two dots is returned
// unchanged.
TEST_F(ListingTest, ActualFilenameIsTheHighestNumberedVariant) {
    for (const char* f : {"notes.txt", "notes-2.txt", "notes-10.txt", "notes-x.txt", "notes-3.doc", "report.pdf",
                          "archive.tar.gz", "archive-4.tar.gz", "README", "README-2"})
        write(f, "x");
    auto root = level();
    struct Case {
        const char* name;
        const char* actual;
    } cases[] = {
        {"notes.txt", "notes-10.txt"},       // 10 beats 2, "x" reads as 0
        {"report.pdf", "report.pdf"},        // no variants
        {"archive.tar.gz", "archive.tar.gz"},  // two dots: its own name
        {"README", "README"},                // no dot
        {"notes.doc", "notes-3.doc"},        // the name itself need not exist
        {"missing.txt", "missing.txt"},
    };
    for (auto& c : cases) EXPECT_EQ(root->getActualFilename(c.name), c.actual) << c.name;
    // Only the level's own entries count.
    makeFolder("Sub");
    write("Sub/notes.txt", "x");
    // The root's notes-10.txt is not visible from the "Sub" level, so the name stays as given.
    EXPECT_EQ(level("Sub")->getActualFilename("notes.txt"), "notes.txt");
}

// freshFilename returns a name unchanged if it is free. Otherwise it inserts one more than the
// highest taken number before the first dot: notes-10 taken → notes-11, a-1.b taken → a-2.b. A
// dotless name or a name with only a leading dot gets "-1" appended, and archive.tar.gz becomes
// archive-1.tar.gz.
TEST_F(ListingTest, FreshFilenameNumbersPastTheTakenNames) {
    for (const char* f : {"notes.txt", "notes-2.txt", "notes-10.txt", "archive.tar.gz", "README", ".profile", "a-1.b"})
        write(f, "x");
    write("a.b", "x");
    auto root = level();
    struct Case {
        const char* name;
        const char* fresh;
    } cases[] = {
        {"free.pdf", "free.pdf"}, {"notes.txt", "notes-11.txt"}, {"archive.tar.gz", "archive-1.tar.gz"},
        {"README", "README-1"},   {".profile", ".profile-1"},     {"a.b", "a-2.b"},
    };
    for (auto& c : cases) EXPECT_EQ(root->freshFilename(c.name), c.fresh) << c.name;
}

TEST_F(ListingTest, PlainNames) {
    for (const char* ok : {"a", "a.txt", "..a", "a..", ".hidden", "name with blanks"}) EXPECT_TRUE(RootViewController::isPlainName(ok)) << ok;
    // A plain name is one path component. It must not be empty, ".", "..", or contain '/' or NUL.
    // The explicit length 3 keeps the embedded NUL that a C string would cut off.
    for (std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."), std::string_view("a/b"),
                                 std::string_view("/"), std::string_view("../x"), std::string_view("a\0b", 3)})
        EXPECT_FALSE(RootViewController::isPlainName(bad)) << bad;
}

TEST_F(ListingTest, RowsShowNameImageSizeAndDate) {
    makeFolder("Photos");
    write("Photos/p.jpg", std::string(2048, 'p'));
    write("memo.txt", std::string(1536, 'm'));
    auto root = level();
    // The table only loads rows once the level sits in a key, visible window.
    auto nav = UINavigationController::withRootViewController(root);
    auto window = std::make_shared<UIWindow>();
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    auto table = root->tableView();
    ASSERT_TRUE(table);
    // Two rows: the Photos folder first, then memo.txt.
    ASSERT_EQ(table->numberOfRowsInSection(0), 2);
    // Rows show dates with a short date style and a medium time style, so the expected texts use
    // the same formatter.
    auto formatter = DateFormatter::withStyles(DateFormatter::Style::Short, DateFormatter::Style::Medium);

    auto folder = table->cellForRowAtIndexPath({0, 0});
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->reuseIdentifier(), "Cell");
    EXPECT_EQ(folder->style(), UITableViewCellStyle::Subtitle);
    EXPECT_EQ(folder->indentationLevel(), 1);
    EXPECT_EQ(folder->accessoryType(), UITableViewCellAccessoryType::DisclosureIndicator);
    EXPECT_EQ(folder->textLabel()->text(), "Photos");
    ASSERT_TRUE(folder->imageView()->image());
    EXPECT_EQ(folder->imageView()->image()->name(), "Folder.png");
    // A folder's subtitle wraps its size and direct item count in brackets ahead of its date: 2048
    // bytes → "2.00KB - 1 Items".
    EXPECT_EQ(folder->detailTextLabel()->text(),
              "[2.00KB - 1 Items] " + formatter.string(*root->getLastestModificationDate("Photos")));

    auto file = table->cellForRowAtIndexPath({0, 1});
    ASSERT_TRUE(file);
    EXPECT_EQ(file->textLabel()->text(), "memo.txt");
    EXPECT_EQ(file->imageView()->image()->name(), "File.png");
    // A file's subtitle shows only its size, 1536 bytes → "1.50KB", then the date.
    EXPECT_EQ(file->detailTextLabel()->text(), "[1.50KB] " + formatter.string(*root->getLastestModificationDate("memo.txt")));

    // A row the folder no longer has gets a bare cell.
    fs::remove(documents() / "memo.txt");
    // The data source is called directly without reloading. Row 1 is now past the single remaining
    // entry, so the cell comes back empty, with no text or image.
    auto bare = root->cellForRowAtIndexPath(*table, {0, 1});
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->textLabel()->text(), "");
    EXPECT_FALSE(bare->imageView()->image());
}

// The popover is 310 wide, and its height is the row count times the row height, never less than
// 20 rows. The root's 6 entries give 20 rows, while 35 entries give 35.
TEST_F(ListingTest, TitleAndPopoverSize) {
    for (int i = 0; i < 5; ++i) write("f" + std::to_string(i), "x");
    makeFolder("Many");
    for (int i = 0; i < 35; ++i) testsupport::writeFile(documents() / "Many" / ("m" + std::to_string(i)), "x");
    auto root = level();
    // Loading the view sets the title and the popover size.
    root->view();
    EXPECT_EQ(root->title(), "Documents");
    double rowHeight = root->tableView()->rowHeight();
    EXPECT_EQ(root->contentSizeForViewInPopover().width, 310);
    EXPECT_EQ(root->contentSizeForViewInPopover().height, 20 * rowHeight);
    auto many = level("Many");
    many->view();
    EXPECT_EQ(many->title(), "Many");
    EXPECT_EQ(many->contentSizeForViewInPopover().height, 35 * rowHeight);
    auto deeper = level("Many/Deeper");
    deeper->view();
    // The title is the relative path even when that folder does not exist.
    EXPECT_EQ(deeper->title(), "Many/Deeper");
}

// The temporary folder is "odf" followed by the stable hash of the document name, with any minus
// sign removed, under the application's temporary directory. Asking for it creates the folder, and
// the same name always maps to the same path.
TEST_F(ListingTest, TemporaryFolderOfADocument) {
    auto root = level();
    std::string folder = fmt::format("odf{}", stableStringHash("Report.odt"));
    std::erase(folder, '-');
    auto path = root->getTemporaryFolderPath("Report.odt");
    EXPECT_EQ(path, ApplicationHome::temporaryDirectory() / folder);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(root->getTemporaryFolderPath("Report.odt"), path);
    EXPECT_NE(root->getTemporaryFolderPath("Other.odt"), path);
}

}  // namespace
