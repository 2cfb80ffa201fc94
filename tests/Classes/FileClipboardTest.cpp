// The browsers' clipboard: the pasteboard item, which sources paste takes,
// and the transfer that never loses the target before the new item is in
// place.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Classes/FileClipboard.h"
#include "TestSupport.h"
#include "platform/ApplicationHome.h"
#include "platform/Files.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/icloud/Ubiquity.h"
#include "platform/ui/UIPasteboard.h"

using namespace platform;
using testsupport::readFile;
using testsupport::writeFile;
namespace fs = std::filesystem;

namespace {

// Tests the clipboard that carries one file or folder path between the browsers, and the transfer
// that pastes it. put stores a keyed archive of the absolute path under kType on the general
// pasteboard. hasItem only asks whether data of that type is present, while source decodes it and
// returns the path only when it is a single string naming an entry inside Documents or the iCloud
// container. transfer copies or moves an entry, and with replace set it must leave an existing
// target untouched whenever the copy fails or is refused.
const std::string kType(FileClipboard::kPasteboardType);

// Each test gets a reset pasteboard, a fresh application home and an iCloud root, all under one
// temporary folder, so put, hasItem and source see only what the test itself wrote.
class FileClipboardTest : public ::testing::Test {
protected:
    // The home scope and the iCloud root are installed before documents() is read, so docs names
    // the Documents folder of this test's home rather than a leftover one.
    void SetUp() override {
        UIPasteboard::resetForTesting();
        home.emplace(dir.path() / "home");
        Ubiquity::setRoot(dir.path() / "icloud");
        docs = ApplicationHome::documents();
    }
    // Undoes SetUp in reverse order, and resets the pasteboard so no item written here can leak
    // into the next test's hasItem.
    void TearDown() override {
        Ubiquity::setRoot(std::nullopt);
        home.reset();
        UIPasteboard::resetForTesting();
    }

    // Declared before home, so it is built first and destroyed last: the home scope never outlives
    // the folder it points into.
    testsupport::TempDir dir;
    // Optional so the scope can be built in SetUp from dir's path and ended explicitly in
    // TearDown.
    std::optional<ApplicationHomeScope> home;
    fs::path docs;
};

// put and source agree on the format: the pasteboard data is an archive whose root object is the
// absolute path string.
TEST_F(FileClipboardTest, TheItemIsAKeyedArchiveOfTheAbsolutePath) {
    writeFile(docs / "a.txt", "a");
    EXPECT_FALSE(FileClipboard::hasItem());
    ASSERT_TRUE(FileClipboard::put(docs / "a.txt"));
    EXPECT_TRUE(FileClipboard::hasItem());
    // Reads the raw pasteboard data, so the format is checked independently of source().
    auto data = UIPasteboard::generalPasteboard().dataForPasteboardType(kType);
    ASSERT_TRUE(data);
    auto value = KeyedUnarchiver::unarchiveObjectWithData(*data);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->asString(), (docs / "a.txt").string());
    EXPECT_EQ(FileClipboard::source(), docs / "a.txt");

    // A second put replaces the item; clear removes it.
    ASSERT_TRUE(FileClipboard::put(docs / "b.txt"));
    // b.txt was never written, so neither put nor source requires the entry to exist.
    EXPECT_EQ(FileClipboard::source(), docs / "b.txt");
    FileClipboard::clear();
    EXPECT_FALSE(FileClipboard::hasItem());
    EXPECT_FALSE(FileClipboard::source());
}

// Every case goes through isAcceptedSource and also through put followed by source, so the test
// checks that source applies the same rule while put itself accepts any path.
TEST_F(FileClipboardTest, PasteTakesOnlyItemsInsideDocumentsOrTheICloudContainer) {
    fs::create_directories(docs / "Sub");
    fs::create_directories(dir.path() / "outside");
    // LinkOut sits inside Documents but leads outside, so the check has to resolve links instead
    // of comparing path text.
    fs::create_directory_symlink(dir.path() / "outside", docs / "LinkOut");
    // Available because SetUp pointed the iCloud root into the temporary folder.
    auto container = Ubiquity::containerPath();
    ASSERT_TRUE(container);
    struct Case {
        fs::path path;
        bool accepted;
    };
    // Entries below Documents are accepted, including a ".." that resolves back inside it and the
    // container's Documents folder. Documents itself is refused in every spelling, as are paths
    // that leave through ".." or a link, the container root, any other absolute path and a
    // relative one.
    const Case cases[] = {
        {docs / "a.txt", true},
        {docs / "Sub" / "deep.txt", true},
        {docs / "Sub", true},
        {docs / "Sub" / ".." / "a.txt", true},
        {*container / "Documents" / "c.txt", true},
        {docs, false},
        {docs / "", false},
        {docs / ".", false},
        {docs / "..", false},
        {docs / ".." / "Library" / "secret", false},
        {docs / "LinkOut" / "x.txt", false},
        {*container, false},
        {dir.path() / "outside" / "x.txt", false},
        {"/etc/passwd", false},
        {"relative.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(FileClipboard::isAcceptedSource(c.path), c.accepted);
        ASSERT_TRUE(FileClipboard::put(c.path));
        // Each put replaces the previous item, so source reflects only this case.
        EXPECT_EQ(FileClipboard::source().has_value(), c.accepted);
    }
}

// Data under the right type makes hasItem true, yet source yields nothing unless the archive's
// root is exactly one string.
TEST_F(FileClipboardTest, DataThatIsNoArchiveOfOnePathIsIgnored) {
    auto& pasteboard = UIPasteboard::generalPasteboard();
    // Three plain bytes that do not form an archive.
    pasteboard.setData(Data{'n', 'o', 't'}, kType);
    EXPECT_TRUE(FileClipboard::hasItem());
    EXPECT_FALSE(FileClipboard::source());
    // Even an array holding one acceptable path is refused, because the root object must itself be
    // the string.
    Value list = Value::array();
    list.append(Value((docs / "a.txt").string()));
    pasteboard.setData(*KeyedArchiver::archivedDataWithRootObject(list), kType);
    EXPECT_FALSE(FileClipboard::source());
    pasteboard.setData(*KeyedArchiver::archivedDataWithRootObject(Value(std::int64_t{7})), kType);
    EXPECT_FALSE(FileClipboard::source());
}

// The last two arguments are moving and replace. A copy keeps the source, a move removes it, and a
// folder travels together with what it holds.
TEST_F(FileClipboardTest, CopyAndMoveBetweenFolders) {
    fs::create_directories(docs / "A");
    fs::create_directories(docs / "B");
    writeFile(docs / "A" / "f.txt", "f");
    ASSERT_TRUE(FileClipboard::transfer(docs / "A" / "f.txt", docs / "B" / "f.txt", false, false));
    EXPECT_EQ(readFile(docs / "A" / "f.txt"), "f");
    EXPECT_EQ(readFile(docs / "B" / "f.txt"), "f");
    ASSERT_TRUE(FileClipboard::transfer(docs / "A" / "f.txt", docs / "f.txt", true, false));
    EXPECT_FALSE(fs::exists(docs / "A" / "f.txt"));
    EXPECT_EQ(readFile(docs / "f.txt"), "f");

    // A folder with what it holds.
    writeFile(docs / "A" / "in" / "x.txt", "x");
    // The nested file shows that the whole tree moved, not just the top folder.
    ASSERT_TRUE(FileClipboard::transfer(docs / "A", docs / "B" / "A", true, false));
    EXPECT_EQ(readFile(docs / "B" / "A" / "in" / "x.txt"), "x");
    EXPECT_FALSE(fs::exists(docs / "A"));
}

// With replace off, an existing target fails with EEXIST in both modes, and neither the source nor
// the target changes.
TEST_F(FileClipboardTest, WithoutReplaceAnExistingTargetStays) {
    writeFile(docs / "A" / "f.txt", "new");
    writeFile(docs / "f.txt", "old");
    for (bool moving : {false, true}) {
        auto r = FileClipboard::transfer(docs / "A" / "f.txt", docs / "f.txt", moving, false);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, EEXIST);
        EXPECT_EQ(readFile(docs / "f.txt"), "old");
        EXPECT_EQ(readFile(docs / "A" / "f.txt"), "new");
    }
}

// With replace on, each combination of copy or move and file or folder must replace the target
// outright. A folder target is swapped, not merged into, so old.txt must be gone.
TEST_F(FileClipboardTest, ReplaceSwapsTheTargetForTheSource) {
    struct Case {
        bool moving;
        bool folders;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.moving ? "move" : "copy") + (c.folders ? " folder" : " file"));
        // Every case rebuilds Documents, so no entry left from an earlier case can be counted
        // below.
        fs::remove_all(docs);
        fs::create_directories(docs / "A");
        fs::path from = docs / "A" / "item";
        fs::path to = docs / "item";
        if (c.folders) {
            writeFile(from / "new.txt", "new");
            writeFile(to / "old.txt", "old");
        } else {
            writeFile(from, "new");
            writeFile(to, "old");
        }
        ASSERT_TRUE(FileClipboard::transfer(from, to, c.moving, true));
        // The source survives only a copy.
        EXPECT_EQ(fs::exists(from), !c.moving);
        if (c.folders) {
            EXPECT_EQ(readFile(to / "new.txt"), "new");
            EXPECT_FALSE(fs::exists(to / "old.txt"));
        } else {
            EXPECT_EQ(readFile(to), "new");
        }
        // Nothing is left behind beside the target.
        std::vector<std::string> names;
        // Any intermediate name used while swapping must be gone afterwards, leaving exactly A and
        // item.
        for (auto& e : fs::directory_iterator(docs)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"A", "item"}));
    }
}

// A socket cannot be copied: a folder holding one fails part-way.
void bindSocket(const fs::path& path) {
    // The bound socket file stays in the folder after the descriptor is closed, which gives the
    // copy an entry it cannot reproduce.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string text = path.string();
    // address is zero-filled, so a path shorter than sun_path stays NUL-terminated after the copy.
    ASSERT_LT(text.size(), sizeof(address.sun_path)) << "socket path too long";
    std::copy(text.begin(), text.end(), address.sun_path);
    // A fatal assertion here only returns from this helper. The calling test goes on even after it
    // fails.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
    ::close(fd);
}

// The replace fails part-way, after a.txt may already have been copied. The existing target and
// the source must both come out unchanged.
TEST_F(FileClipboardTest, AFailedReplaceLeavesTheTargetAsItWas) {
    fs::path from = docs / "src";
    writeFile(from / "a.txt", "a");
    bindSocket(from / "s");
    // An existing target, so the replace branch is taken.
    writeFile(docs / "B" / "src" / "old.txt", "old");
    // Copying fails on the socket; across file systems a move copies too.
    files::testing::simulateCrossDeviceMoves(true);
    for (bool moving : {false, true}) {
        EXPECT_FALSE(FileClipboard::transfer(from, docs / "B" / "src", moving, true));
        EXPECT_EQ(readFile(docs / "B" / "src" / "old.txt"), "old");
        EXPECT_EQ(readFile(from / "a.txt"), "a");
    }
    // The loop only uses non-fatal checks, so this line is reached and later tests get real moves
    // again.
    files::testing::simulateCrossDeviceMoves(false);
}

// Two names for one entry, through a link or the identical path, make transfer report success
// without doing anything in all four modes. Otherwise a move or replace could delete the only
// copy.
TEST_F(FileClipboardTest, TheSameEntryUnderTwoNamesIsLeftAlone) {
    writeFile(docs / "Real" / "f.txt", "only copy");
    fs::create_directory_symlink(docs / "Real", docs / "Alias");
    // The two path strings differ, so isSameEntry has to compare the resolved entries.
    EXPECT_TRUE(FileClipboard::isSameEntry(docs / "Real" / "f.txt", docs / "Alias" / "f.txt"));
    for (bool moving : {false, true}) {
        for (bool replace : {false, true}) {
            EXPECT_TRUE(FileClipboard::transfer(docs / "Real" / "f.txt", docs / "Alias" / "f.txt", moving, replace));
            EXPECT_TRUE(FileClipboard::transfer(docs / "Real" / "f.txt", docs / "Real" / "f.txt", moving, replace));
            EXPECT_EQ(readFile(docs / "Real" / "f.txt"), "only copy");
        }
    }
}

// A target inside the source, or a target that is an ancestor of the source, is refused with
// EINVAL before anything is created or removed.
TEST_F(FileClipboardTest, AFolderNeverGoesIntoItselfAndATargetNeverSwallowsItsSource) {
    writeFile(docs / "F" / "Inner" / "x.txt", "x");
    struct Case {
        fs::path from;
        fs::path to;
    };
    // Replacing F with F/Inner would delete Inner as part of clearing the target, so both ancestor
    // cases are refused.
    const Case cases[] = {
        {docs / "F", docs / "F" / "F"},
        {docs / "F", docs / "F" / "Inner" / "F"},
        {docs / "F" / "Inner", docs / "F"},            // would replace its own parent
        {docs / "F" / "Inner" / "x.txt", docs / "F"},  // the same, two levels up
    };
    for (const auto& c : cases) {
        for (bool moving : {false, true}) {
            SCOPED_TRACE(c.from.string() + " -> " + c.to.string());
            auto r = FileClipboard::transfer(c.from, c.to, moving, true);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code, EINVAL);
            EXPECT_EQ(readFile(docs / "F" / "Inner" / "x.txt"), "x");
            // No partial copy may be left inside the source.
            EXPECT_FALSE(fs::exists(docs / "F" / "F"));
            EXPECT_FALSE(fs::exists(docs / "F" / "Inner" / "F"));
        }
    }
}

}  // namespace
