// Folders held by a descriptor: nothing in them is reached through a
// symbolic link, a link where a folder belongs gives way to a new folder,
// and a held folder stays the one that was opened whatever is done to its
// path.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "TestSupport.h"
#include "platform/FolderHandle.h"

using platform::FolderHandle;
using platform::files::FileType;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// The span views the string's own bytes without copying, so it is valid only while the string
// lives.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::uint32_t heldModeOf(const fs::path& path) {
    // The stat buffer is zeroed, so a failed lstat yields mode 0 and fails the checks, instead of
    // reading garbage.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(FolderHandle, WhatStandsWhereAFolderBelongsGivesWay) {
    TempDir dir;
    // open creates the missing folder with mode 0700 and keeps it open.
    auto root = FolderHandle::open(dir / "root", 0700);
    ASSERT_TRUE(root) << root.error().description();
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    testsupport::writeFile(outside / "keep", "someone else's");
    // "outside" is set to 0755 so that a later check can show makeChild never changed its mode
    // through a link.
    fs::permissions(outside, fs::perms(0755), fs::perm_options::replace);
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
    };
    const Case cases[] = {
        {"nothing", [](const fs::path&) {}},
        {"a folder of its own", [](const fs::path& p) { fs::create_directory(p); }},
        {"a link to a folder", [&](const fs::path& p) { fs::create_directory_symlink(outside, p); }},
        {"a dangling link", [&](const fs::path& p) { fs::create_symlink(dir / "nowhere", p); }},
        {"a file", [](const fs::path& p) { testsupport::writeFile(p, "a file"); }},
    };
    // Each case plants something at the child's path before makeChild. Every time, the result must
    // be a real folder of mode 0700 that is writable through the returned handle.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path child = dir / "root" / "child";
        // remove_all deletes a link without following it, so clearing last round's child never
        // touches "outside".
        fs::remove_all(child);
        c.plant(child);
        auto made = root->makeChild("child", 0700);
        ASSERT_TRUE(made) << made.error().description();
        // symlink_status counts a link to a folder as a link, so only a real folder passes.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(child)));
        EXPECT_EQ(heldModeOf(child), 0700u);
        ASSERT_TRUE(made->writeFile("file", bytesOf("mine"), 0600));
        EXPECT_EQ(testsupport::readFile(child / "file"), "mine");
    }
    // After all five cases, the folder behind the planted link has its mode and contents unchanged
    // and gained no file.
    EXPECT_EQ(heldModeOf(outside), 0755u);
    EXPECT_EQ(testsupport::readFile(outside / "keep"), "someone else's");
    EXPECT_FALSE(fs::exists(outside / "file"));
    // Empty names, "." and "..", and names that contain a slash are all refused.
    for (const char* name : {"", ".", "..", "a/b"}) EXPECT_FALSE(root->makeChild(name, 0700)) << name;
}

TEST(FolderHandle, FilesAreNeverReachedThroughALink) {
    TempDir dir;
    auto folder = FolderHandle::open(dir / "f", 0700);
    ASSERT_TRUE(folder);
    const fs::path outside = dir / "outside";
    testsupport::writeFile(outside, "outside");
    fs::create_symlink(outside, dir / "f" / "link");

    // The second argument is a size limit. A link where the file should be gives ELOOP, the error
    // an open that refuses to follow links reports.
    auto read = folder->readFile("link", 1000);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, ELOOP);
    EXPECT_FALSE(folder->openFile("link", O_WRONLY));
    EXPECT_EQ(folder->typeOf("link"), FileType::SymbolicLink);

    // Writing replaces the link itself; moving and removing take the link,
    // never what it leads to.
    ASSERT_TRUE(folder->writeFile("link", bytesOf("new"), 0600));
    EXPECT_EQ(testsupport::readFile(outside), "outside");
    EXPECT_EQ(folder->typeOf("link"), FileType::Regular);
    fs::create_symlink(outside, dir / "f" / "second");
    auto other = folder->makeChild("other", 0700);
    ASSERT_TRUE(other);
    // Moving between two held folders moves the link itself, and removing it later leaves its
    // target alone.
    ASSERT_TRUE(folder->move("second", *other, "moved"));
    EXPECT_TRUE(fs::is_symlink(dir / "f" / "other" / "moved"));
    ASSERT_TRUE(other->remove("moved"));
    EXPECT_EQ(testsupport::readFile(outside), "outside");
    // A destination name with a slash is refused.
    EXPECT_FALSE(folder->move("link", *other, "x/y"));

    // Sizes: refused from the size alone.
    ASSERT_TRUE(folder->writeFile("big", bytesOf(std::string(5000, 'b')), 0600));
    // The limit is inclusive: 4999 refuses the 5000-byte file with EFBIG, and 5000 returns it
    // whole.
    auto big = folder->readFile("big", 4999);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().code, EFBIG);
    EXPECT_EQ(folder->readFile("big", 5000)->size(), 5000u);
}

TEST(FolderHandle, MovesReplaceFilesButNeverFolders) {
    TempDir dir;
    auto a = FolderHandle::open(dir / "a", 0700);
    auto b = FolderHandle::open(dir / "b", 0700);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->writeFile("x", bytesOf("one"), 0600));
    ASSERT_TRUE(b->writeFile("x", bytesOf("two"), 0600));
    // Without the replace flag an existing file gives EEXIST; with it, the file in "b" is
    // replaced.
    auto refused = a->move("x", *b, "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EEXIST);
    ASSERT_TRUE(a->move("x", *b, "x", true));
    EXPECT_EQ(testsupport::readFile(dir / "b" / "x"), "one");
    ASSERT_TRUE(b->makeChild("sub", 0700));
    ASSERT_TRUE(b->writeFile("y", bytesOf("y"), 0600));
    // Even with replace set, a file cannot take the place of a folder.
    EXPECT_FALSE(b->move("y", *b, "sub", true));
    EXPECT_EQ(a->list().value(), std::vector<std::string>{});
    // Listings come back sorted, and "a" is empty after its only file moved away.
    EXPECT_EQ(b->list().value(), (std::vector<std::string>{"sub", "x", "y"}));
}

TEST(FolderHandle, RemovingADeepTreeNeedsNoRecursion) {
    TempDir dir;
    auto folder = FolderHandle::open(dir / "f", 0700);
    ASSERT_TRUE(folder);
    // Two thousand levels, each with a file and a link, built one level at
    // a time.
    fs::path level = dir / "f" / "deep";
    fs::create_directory(level);
    // The tree is built with *at calls relative to an open descriptor, so no call takes the full
    // path, which at two bytes per level would pass 4000 bytes. The loop stops early if a level
    // fails to open.
    int fd = ::open(level.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 2000 && fd >= 0; ++i) {
        ::mkdirat(fd, "d", 0700);
        ::close(::openat(fd, "file", O_WRONLY | O_CREAT, 0600));
        ::symlinkat("/", fd, "link");
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    ::close(fd);
    ASSERT_TRUE(folder->remove("deep"));
    EXPECT_FALSE(folder->exists("deep"));
    // A second removal finds nothing and reports ENOENT.
    auto missing = folder->remove("deep");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(FolderHandle, AHeldFolderStaysTheOneThatWasOpened) {
    TempDir dir;
    auto folder = FolderHandle::open(dir / "f", 0700);
    ASSERT_TRUE(folder);
    // The folder's path is taken over: renamed away, a link to somewhere
    // else put in its place.
    fs::rename(dir / "f", dir / "moved");
    fs::create_directories(dir / "outside");
    fs::create_directory_symlink(dir / "outside", dir / "f");
    ASSERT_TRUE(folder->writeFile("file", bytesOf("mine"), 0600));
    EXPECT_EQ(testsupport::readFile(dir / "moved" / "file"), "mine");
    EXPECT_FALSE(fs::exists(dir / "outside" / "file"));
    // Paths through the descriptor lead to the same folder.
    EXPECT_EQ(testsupport::readFile(folder->pathThrough("file")), "mine");
    // path() still reports the path the folder was opened with, even though that path now leads
    // elsewhere.
    EXPECT_EQ(folder->path(), dir / "f");
}
