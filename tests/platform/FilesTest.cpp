/*
 * These tests exercise the files:: free functions on real temporary folders: atomic and staged
 * writes, move, copy, remove, folder and file creation, unique files, attributes, listing and
 * modification dates. Failures come back as Expected values whose error carries the POSIX domain,
 * an errno code and, in userInfo, the path the error is about. The helpers build and check one
 * fixed tree (a file, a nested file with mode 0640, a relative link and an empty folder), so that
 * copies and moves can be compared with their source. The cross-device fallback is forced through
 * a global test switch. Each test turns that switch off again right after its calls and before any
 * ASSERT, so a failed assertion cannot leave it on for later tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "TestSupport.h"
#include "platform/Files.h"

using namespace platform;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
namespace fs = std::filesystem;

namespace {

// Names in a folder, sorted.
std::vector<std::string> namesIn(const fs::path& dir) {
    // The default order is a sorted one, byte by byte. On failure the EXPECT records the error and
    // an empty list is returned, so the caller's own comparison still runs.
    auto names = files::contentsOfDirectory(dir);
    EXPECT_TRUE(names.has_value());
    return names ? *names : std::vector<std::string>{};
}

std::uint32_t modeOf(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    // lstat gives a link's own mode. The mask keeps the permission bits and the setuid, setgid and
    // sticky bits but drops the type bits, so a regular file with mode 0100644 yields 0644.
    return st.st_mode & 07777;
}

// A folder on another file system than the test's TempDir, or nothing.
std::optional<fs::path> otherFileSystem(const fs::path& near) {
    struct stat a, b;
    // stat follows links, so the device compared is the one that really holds each folder.
    if (::stat(near.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0) return std::nullopt;
    // The same st_dev means the same file system, where a move never needs the copy fallback. In
    // that case, or when /dev/shm cannot be written, the caller skips the test.
    if (a.st_dev == b.st_dev || ::access("/dev/shm", W_OK) != 0) return std::nullopt;
    std::string templ = "/dev/shm/lantrel-test-XXXXXX";
    // mkdtemp rewrites the trailing six X's in the string itself, so it needs the string's
    // writable buffer.
    if (!::mkdtemp(templ.data())) return std::nullopt;
    return fs::path(templ);
}

// Builds a small tree: a file, a nested file, a symbolic link, an empty folder.
void makeTree(const fs::path& root) {
    writeFile(root / "a.txt", "alpha");
    writeFile(root / "sub" / "b.bin", std::string("\0\1\2", 3));
    fs::create_directories(root / "empty");
    // The link target is relative, so a copied or moved tree's link still points at that tree's
    // own a.txt. expectTree checks the stored link text, not what it resolves to.
    fs::create_symlink("a.txt", root / "link");
    ::chmod((root / "sub" / "b.bin").c_str(), 0640);
}

void expectTree(const fs::path& root) {
    EXPECT_EQ(readFile(root / "a.txt"), "alpha");
    EXPECT_EQ(readFile(root / "sub" / "b.bin"), std::string("\0\1\2", 3));
    EXPECT_TRUE(fs::is_directory(root / "empty"));
    ASSERT_TRUE(fs::is_symlink(root / "link"));
    EXPECT_EQ(fs::read_symlink(root / "link"), "a.txt");
    // The 0640 set by makeTree tells whether a copy or move kept the permissions, not just the
    // contents.
    EXPECT_EQ(modeOf(root / "sub" / "b.bin"), 0640u);
}

}  // namespace

// Both replacing writes (flushed to disk or not) behave the same for readers.
using TextWrite = Expected<void> (*)(const fs::path&, std::string_view, std::optional<std::uint32_t>);
// Every test that loops over this table runs its whole body once per function. SCOPED_TRACE tags
// each failure with the function's name.
const std::pair<const char*, TextWrite> kReplacingWrites[] = {
    {"writeAtomically", &files::writeAtomically},
    {"replaceAtomically", &files::replaceAtomically},
};

TEST(Files, AtomicWriteReplacesContentsAndKeepsMode) {
    for (auto [name, write] : kReplacingWrites) {
        SCOPED_TRACE(name);
        TempDir dir;
        fs::path target = dir / "f.txt";
        ASSERT_TRUE(write(target, "first", std::nullopt));
        EXPECT_EQ(readFile(target), "first");
        // With no mode given, a newly created file ends up 0644.
        EXPECT_EQ(modeOf(target), 0644u);
        ::chmod(target.c_str(), 0600);
        ASSERT_TRUE(write(target, "second, longer", std::nullopt));
        EXPECT_EQ(readFile(target), "second, longer");
        // With no mode given, replacing a file keeps its current mode.
        EXPECT_EQ(modeOf(target), 0600u) << "replacing a private file must not widen its mode";
        // An explicit mode wins over the existing one.
        ASSERT_TRUE(write(target, "x", 0640));
        EXPECT_EQ(modeOf(target), 0640u);
        // Only the target is left in the folder, so whatever temporary file the write used was
        // renamed or removed.
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"f.txt"}) << "no temporary file left behind";
        // A link at the target is replaced, not written through.
        writeFile(dir / "victim", "untouched");
        fs::create_symlink(dir / "victim", dir / "link");
        // symlink_status looks at the entry itself: after the write, "link" is a regular file, and
        // the file it used to point at still holds its old text.
        ASSERT_TRUE(write(dir / "link", "new", std::nullopt));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "link")));
        EXPECT_EQ(readFile(dir / "victim"), "untouched");
    }
}

TEST(Files, AtomicWriteIntoMissingFolderFailsWithPosixError) {
    for (auto [name, write] : kReplacingWrites) {
        SCOPED_TRACE(name);
        TempDir dir;
        auto r = write(dir / "missing" / "f.txt", "x", std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().domain, kPOSIXErrorDomain);
        EXPECT_EQ(r.error().code, ENOENT);
        // The error names the target path the caller gave, not its missing parent folder.
        EXPECT_EQ(r.error().userInfo[kFilePathErrorKey].toString(), (dir / "missing" / "f.txt").string());
    }
}

// A write that fails part-way (the file-size limit stops it) leaves the old
// file whole and no temporary file. Runs in a child so the limit stays there.
TEST(Files, FailedAtomicWriteLeavesOldFileAndNoPartialFile) {
    for (auto [name, write] : kReplacingWrites) {
        SCOPED_TRACE(name);
        TempDir dir;
        fs::path target = dir / "keep.txt";
        writeFile(target, "old contents");
        // The file-size limit set below changes only the child process, so the parent and later
        // tests keep their normal limit.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // At 1 << 20 = 1048576 bytes, the contents are far past the 4096-byte limit, so the
            // write must fail part-way.
            std::string big(1 << 20, 'x');
            auto r = write(target, big, std::nullopt);
            // _Exit leaves the child without running exit handlers or gtest teardown. The status
            // is 0 only when the write failed and failed with EFBIG.
            std::_Exit(!r && r.error().code == EFBIG ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // If the child was killed by a signal, WIFEXITED is false and WEXITSTATUS would mean
        // nothing.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have failed with EFBIG";
        EXPECT_EQ(readFile(target), "old contents");
        // After the failed write, the folder holds only the original file: no partial temporary
        // file is left.
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"keep.txt"});
    }
}

// A file written piece by piece is at its path only once committed, whole,
// with its mode; one dropped before that leaves nothing behind.
TEST(Files, AStagedFileAppearsOnlyOnceCommitted) {
    TempDir dir;
    fs::path target = dir / "message.eml";
    {
        auto staged = files::StagedFile::create(target, 0600);
        ASSERT_TRUE(staged);
        // The pieces are appended in order; the committed file holds them joined.
        ASSERT_TRUE(staged->write("first piece, "));
        ASSERT_TRUE(staged->write("second piece"));
        EXPECT_FALSE(fs::exists(target)) << "not before the commit";
        ASSERT_TRUE(staged->commit());
        // After one successful commit, any further commit fails.
        EXPECT_FALSE(staged->commit()) << "a staged file is committed once";
    }
    // The staged object is destroyed at the end of the block above, and the committed file
    // outlives it.
    EXPECT_EQ(readFile(target), "first piece, second piece");
    EXPECT_EQ(modeOf(target), 0600u);
    {
        auto dropped = files::StagedFile::create(dir / "dropped.eml", 0600);
        ASSERT_TRUE(dropped);
        // When the staged file is dropped without a commit, its destruction removes what was
        // written, leaving no file at the target and no temporary file.
        ASSERT_TRUE(dropped->write("never kept"));
    }
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"message.eml"});
    // Creating fails at once when the parent folder is missing.
    EXPECT_FALSE(files::StagedFile::create(dir / "missing" / "x.eml", 0600));
}

TEST(Files, MoveRefusesToReplaceUnlessAsked) {
    TempDir dir;
    writeFile(dir / "from", "new");
    writeFile(dir / "to", "old");
    // Without the replace flag, an existing destination gives EEXIST, and neither file changes.
    auto r = files::move(dir / "from", dir / "to");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EEXIST);
    EXPECT_EQ(readFile(dir / "to"), "old");
    EXPECT_EQ(readFile(dir / "from"), "new");

    ASSERT_TRUE(files::move(dir / "from", dir / "to", true));
    EXPECT_EQ(readFile(dir / "to"), "new");
    EXPECT_FALSE(files::exists(dir / "from"));
}

TEST(Files, MoveReplacingAFolderWithAFileAndBack) {
    TempDir dir;
    writeFile(dir / "file", "f");
    writeFile(dir / "folder" / "inner", "i");
    // With replace set, a file can take the place of a non-empty folder, and below a folder takes
    // the place of that file.
    ASSERT_TRUE(files::move(dir / "file", dir / "folder", true));
    EXPECT_EQ(readFile(dir / "folder"), "f");
    writeFile(dir / "other" / "x", "x");
    ASSERT_TRUE(files::move(dir / "other", dir / "folder", true));
    EXPECT_EQ(readFile(dir / "folder" / "x"), "x");
    // Only "folder" is left, so both sources were taken away by their moves.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"folder"});
}

TEST(Files, MoveOfHardLinkOntoItsTwinIsNotASilentNoOp) {
    TempDir dir;
    writeFile(dir / "a", "same");
    // "a" and "b" are two names for one file. rename(2) between two such names succeeds without
    // doing anything, so a move built only on rename would report success while "a" stayed.
    ASSERT_EQ(::link((dir / "a").c_str(), (dir / "b").c_str()), 0);
    auto refused = files::move(dir / "a", dir / "b");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EEXIST);
    // With replace, the source name goes away and the remaining name keeps the shared contents.
    ASSERT_TRUE(files::move(dir / "a", dir / "b", true));
    EXPECT_FALSE(files::exists(dir / "a"));
    EXPECT_EQ(readFile(dir / "b"), "same");
}

TEST(Files, MoveOfMissingSourceNamesTheSource) {
    TempDir dir;
    auto r = files::move(dir / "nothing", dir / "to");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ENOENT);
    // For a missing source, the error's path is the source, not the destination.
    EXPECT_EQ(r.error().userInfo[kFilePathErrorKey].toString(), (dir / "nothing").string());
}

TEST(Files, MoveOfFolderIntoItselfIsRefused) {
    TempDir dir;
    writeFile(dir / "f" / "x", "x");
    // The simulated cross-device path copies instead of renaming. Copying a folder into its own
    // subfolder would never end, so it must be refused with EINVAL before any copying, and the
    // source stays as it was.
    files::testing::simulateCrossDeviceMoves(true);
    auto r = files::move(dir / "f", dir / "f" / "g");
    files::testing::simulateCrossDeviceMoves(false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EINVAL);
    EXPECT_EQ(readFile(dir / "f" / "x"), "x");
}

// The copy fallback, driven through the seam: a tree moves whole, the source
// disappears, and an existing destination is still refused.
TEST(Files, MoveAcrossSimulatedFileSystemsCopiesThenRemoves) {
    TempDir dir;
    makeTree(dir / "src");
    writeFile(dir / "taken", "occupied");
    files::testing::simulateCrossDeviceMoves(true);
    // The existing destination is refused before anything is copied, so "taken" keeps its
    // contents.
    auto refused = files::move(dir / "src", dir / "taken");
    auto moved = files::move(dir / "src", dir / "dst");
    files::testing::simulateCrossDeviceMoves(false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_EQ(readFile(dir / "taken"), "occupied");
    ASSERT_TRUE(moved) << moved.error().description();
    EXPECT_FALSE(files::exists(dir / "src"));
    expectTree(dir / "dst");
    // The listing holds exactly "dst" and "taken": no staging folder from the copy survives.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"dst", "taken"})) << "no staging folder left";
}

TEST(Files, MoveAcrossRealFileSystems) {
    TempDir dir;
    auto other = otherFileSystem(dir.path());
    // GTEST_SKIP returns from the test, so everything below runs only when a second file system
    // was found.
    if (!other) GTEST_SKIP() << "no second writable file system (/dev/shm) here";
    // Its destructor removes the /dev/shm folder even when an ASSERT below leaves the test early.
    struct Cleanup {
        fs::path p;
        ~Cleanup() { fs::remove_all(p); }
    } cleanup{*other};
    makeTree(dir / "src");
    writeFile(dir / "file.txt", "moving file");
    // Here rename really fails across devices, so both the folder and the single file go through
    // the copy-then-remove path.
    ASSERT_TRUE(files::move(dir / "src", *other / "tree"));
    ASSERT_TRUE(files::move(dir / "file.txt", *other / "file.txt"));
    expectTree(*other / "tree");
    EXPECT_EQ(readFile(*other / "file.txt"), "moving file");
    // Both sources are gone from the test folder once their moves finish.
    EXPECT_TRUE(namesIn(dir.path()).empty());

    writeFile(dir / "again.txt", "second");
    // The EEXIST refusal holds across real file systems too, and the replace flag lifts it.
    auto refused = files::move(dir / "again.txt", *other / "file.txt");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_EQ(readFile(*other / "file.txt"), "moving file");
    ASSERT_TRUE(files::move(dir / "again.txt", *other / "file.txt", true));
    EXPECT_EQ(readFile(*other / "file.txt"), "second");
}

TEST(Files, CopyOfTreeKeepsLinksModesAndRefusesExisting) {
    TempDir dir;
    makeTree(dir / "src");
    ASSERT_TRUE(files::copy(dir / "src", dir / "copy"));
    expectTree(dir / "copy");
    // Copying leaves the source tree exactly as it was.
    expectTree(dir / "src");
    auto again = files::copy(dir / "src", dir / "copy");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EEXIST);
    writeFile(dir / "src" / "a.txt", "changed");
    // The replace flag lets a single file be copied over an existing one.
    ASSERT_TRUE(files::copy(dir / "src" / "a.txt", dir / "copy" / "a.txt", true));
    EXPECT_EQ(readFile(dir / "copy" / "a.txt"), "changed");
    // A destination inside the source folder is refused with EINVAL.
    auto inside = files::copy(dir / "src", dir / "src" / "sub" / "deeper");
    ASSERT_FALSE(inside);
    EXPECT_EQ(inside.error().code, EINVAL);
}

TEST(Files, RemoveDeletesTreesAndDoesNotFollowLinks) {
    TempDir dir;
    writeFile(dir / "outside" / "precious", "keep");
    writeFile(dir / "tree" / "x" / "y", "y");
    // A link inside the tree leads to a folder outside it. Removal must delete the link itself and
    // never walk into "outside".
    fs::create_directory_symlink(dir / "outside", dir / "tree" / "link");
    ASSERT_TRUE(files::remove(dir / "tree"));
    EXPECT_FALSE(files::exists(dir / "tree"));
    EXPECT_EQ(readFile(dir / "outside" / "precious"), "keep");
    // Removing a path that no longer exists fails with ENOENT rather than succeeding quietly.
    auto missing = files::remove(dir / "tree");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(Files, CreateDirectoryWithAndWithoutIntermediates) {
    TempDir dir;
    // Intermediates are created by default, so all three levels appear in one call.
    ASSERT_TRUE(files::createDirectory(dir / "a" / "b" / "c"));
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    EXPECT_TRUE(files::createDirectory(dir / "a" / "b")) << "an existing folder is fine with intermediates";
    // With intermediates off, an existing folder gives EEXIST and a missing parent gives ENOENT.
    auto exists = files::createDirectory(dir / "a", false);
    ASSERT_FALSE(exists);
    EXPECT_EQ(exists.error().code, EEXIST);
    auto noParent = files::createDirectory(dir / "x" / "y", false);
    ASSERT_FALSE(noParent);
    EXPECT_EQ(noParent.error().code, ENOENT);
    writeFile(dir / "file", "f");
    // A file where the folder should go gives EEXIST even with intermediates on.
    auto fileInWay = files::createDirectory(dir / "file");
    ASSERT_FALSE(fileInWay);
    EXPECT_EQ(fileInWay.error().code, EEXIST);
    // A file used as a parent folder gives ENOTDIR.
    auto fileAsParent = files::createDirectory(dir / "file" / "sub");
    ASSERT_FALSE(fileAsParent);
    EXPECT_EQ(fileAsParent.error().code, ENOTDIR);
}

TEST(Files, CreateFileMakesAnEmptyFileAndNeverTruncates) {
    TempDir dir;
    ASSERT_TRUE(files::createFile(dir / "new.txt"));
    EXPECT_TRUE(fs::is_regular_file(dir / "new.txt"));
    EXPECT_EQ(fs::file_size(dir / "new.txt"), 0u);
    // Only the read and write bits are compared. The comment holds the mode to 0644 after the
    // umask.
    EXPECT_EQ(modeOf(dir / "new.txt") & 0666, 0644u & 0666) << "0644 less the umask";
    writeFile(dir / "kept.txt", "contents");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    // An existing file, a folder and a dangling link all give EEXIST, and the kept file is not
    // truncated.
    for (const char* name : {"kept.txt", "folder", "dangling"}) {
        auto again = files::createFile(dir / name);
        ASSERT_FALSE(again) << name;
        EXPECT_EQ(again.error().code, EEXIST) << name;
    }
    EXPECT_EQ(readFile(dir / "kept.txt"), "contents");
    // The dangling link is not followed, so no file appears at its target.
    EXPECT_FALSE(fs::exists(dir / "nowhere")) << "the link is not followed";
    auto noFolder = files::createFile(dir / "missing" / "x");
    ASSERT_FALSE(noFolder);
    EXPECT_EQ(noFolder.error().code, ENOENT);
}

TEST(Files, AUniqueFileIsNewPrivateAndNamedFromItsPattern) {
    TempDir dir;
    std::vector<std::string> made;
    for (int i = 0; i < 50; ++i) {
        // Only the last six X's of the pattern are replaced; the earlier "XXXX" stays as literal
        // text.
        std::string name = (dir / "XXXX.part-XXXXXX").string();
        const int fd = files::createUniqueFile(name);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        // The descriptor is opened close-on-exec.
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        EXPECT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
        EXPECT_EQ(name.substr(0, name.size() - 6), (dir / "XXXX.part-").string()) << "only the last six replaced";
        // The six generated characters are all ASCII letters or digits.
        EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                                         name.size() - 6),
                  std::string::npos);
        EXPECT_EQ(modeOf(name), 0600u);
        made.push_back(name);
    }
    std::sort(made.begin(), made.end());
    // std::unique returns end() only when the sorted list has no adjacent duplicates, so all fifty
    // names differ.
    EXPECT_EQ(std::unique(made.begin(), made.end()), made.end()) << "each call makes a new file";

    for (std::string pattern : {std::string("no-pattern"), (dir / "short-XXXXX").string()}) {
        // errno is cleared first so that a leftover EINVAL cannot make the check pass.
        errno = 0;
        // A pattern with no X's and one with only five X's are both refused with EINVAL.
        EXPECT_EQ(files::createUniqueFile(pattern), -1) << pattern;
        EXPECT_EQ(errno, EINVAL) << pattern;
    }
    std::string missing = (dir / "missing" / "XXXXXX").string();
    // A pattern in a missing folder fails with ENOENT.
    EXPECT_EQ(files::createUniqueFile(missing), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(Files, SizeAndAttributesDescribeTheLinkNotItsTarget) {
    TempDir dir;
    writeFile(dir / "big", std::string(1000, 'b'));
    fs::create_symlink("big", dir / "link");
    EXPECT_EQ(files::size(dir / "big").value(), 1000u);
    // A link's size is the length of its target text: "big" is three bytes.
    EXPECT_EQ(files::size(dir / "link").value(), 3u) << "the link's own size (its target text)";
    auto a = files::attributes(dir / "link");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->type, files::FileType::SymbolicLink);
    auto b = files::attributes(dir / "big");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->type, files::FileType::Regular);
    EXPECT_EQ(b->size, 1000u);
    EXPECT_EQ(b->ownerId, ::getuid());
    // This checks only that the time is a plausible recent one, not an exact value.
    EXPECT_GT(b->modificationDate.secondsSince1970, 1.6e9);
    // A missing path has no type, and its size is an error.
    EXPECT_EQ(files::typeOf(dir / "nothing"), std::nullopt);
    EXPECT_FALSE(files::size(dir / "nothing"));
}

TEST(Files, ListingSortsAsAskedAndKeepsHiddenNames) {
    TempDir dir;
    for (const char* n : {"b", "A", ".hidden", "a"}) writeFile(dir / n, n);
    // Byte order puts '.' (0x2E) before 'A' (0x41) before 'a' (0x61). Names with a leading dot are
    // listed too.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{".hidden", "A", "a", "b"}));
    // The stored order depends on the file system, so only the count is checked.
    auto asStored = files::contentsOfDirectory(dir.path(), files::Order::AsStored);
    ASSERT_TRUE(asStored);
    EXPECT_EQ(asStored->size(), 4u);
    auto reversed =
        files::contentsOfDirectory(dir.path(), [](const std::string& x, const std::string& y) { return x > y; });
    ASSERT_TRUE(reversed);
    EXPECT_EQ(*reversed, (std::vector<std::string>{"b", "a", "A", ".hidden"}));
    auto missing = files::contentsOfDirectory(dir / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(Files, DisplayNameIsTheLastComponent) {
    EXPECT_EQ(files::displayName("/a/b/report.pdf"), "report.pdf");
    // A trailing slash is ignored, and the name before it is returned.
    EXPECT_EQ(files::displayName("/a/folder/"), "folder");
    EXPECT_EQ(files::displayName("name"), "name");
}

TEST(Files, ModificationDateIsSetWithFractions) {
    TempDir dir;
    writeFile(dir / "f", "x");
    // 1.6e9 + 0.5 is exact in a double and within nanosecond time stamps, so it can be read back
    // and compared with EXPECT_EQ.
    ASSERT_TRUE(files::setModificationDate(dir / "f", Date{1.6e9 + 0.5}));
    EXPECT_EQ(files::attributes(dir / "f")->modificationDate.secondsSince1970, 1.6e9 + 0.5);
    fs::create_symlink("f", dir / "link");
    // Setting the date through a link changes the link itself; the target keeps its earlier time.
    ASSERT_TRUE(files::setModificationDate(dir / "link", Date{1.5e9}));
    EXPECT_EQ(files::attributes(dir / "f")->modificationDate.secondsSince1970, 1.6e9 + 0.5) << "the link itself";
    EXPECT_FALSE(files::setModificationDate(dir / "none", Date{1.5e9}));
}

TEST(Files, HiddenMeansANameWithALeadingDot) {
    TempDir dir;
    writeFile(dir / ".hidden", "x");
    writeFile(dir / "shown.txt", "x");
    fs::create_directories(dir / ".folder");
    EXPECT_EQ(files::isHidden(dir / ".hidden"), true);
    EXPECT_EQ(files::isHidden(dir / ".folder"), true);
    EXPECT_EQ(files::isHidden(dir / "shown.txt"), false);
    // Only the last name counts: ".folder" earlier in the path does not make "shown.txt" hidden.
    EXPECT_EQ(files::isHidden(dir / ".folder" / ".." / "shown.txt"), false);
    // For a missing item the answer is empty, which tests as false here.
    EXPECT_FALSE(files::isHidden(dir / ".gone")) << "no answer for a missing item";
}
