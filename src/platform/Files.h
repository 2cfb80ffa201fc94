#pragma once

// File helpers of the platform layer: atomic writes, moves and copies that
// never silently replace what is at the destination, recursive removal,
// folder creation, sizes, listings and attributes.
//
// Nothing here follows a symbolic link at the path it is given: a link is
// moved, copied, removed, measured and described as the link itself.
// Every failure is an Error in the POSIX domain (code = errno) whose user
// info carries the path concerned under kFilePathErrorKey.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Error.h"
#include "Value.h"

namespace platform::files {

using Path = std::filesystem::path;

enum class FileType { Regular, Directory, SymbolicLink, Other };

struct FileAttributes {
    FileType type = FileType::Other;
    std::uint64_t size = 0;     // bytes; for a link, the length of its target text
    Date modificationDate;
    Date creationDate;          // birth time where the file system keeps one, else the change time
    std::uint32_t permissions = 0;  // the mode's permission bits (07777)
    std::uint32_t ownerId = 0;
    std::uint32_t groupId = 0;
    std::uint64_t fileNumber = 0;   // inode
    std::uint64_t deviceId = 0;
};

// Writes bytes to path so that readers see either the old contents or the
// new ones, never a mix or a truncated file: the bytes go to a temporary file
// beside the target, which is flushed to disk and renamed over the target;
// the folder is flushed too. On failure the temporary file is removed and the
// target is unchanged. The new file gets `mode` when given, else the mode of
// the file it replaces, else 0644.
Expected<void> writeAtomically(const Path& path, std::span<const std::uint8_t> bytes,
                               std::optional<std::uint32_t> mode = std::nullopt);
Expected<void> writeAtomically(const Path& path, std::string_view text,
                               std::optional<std::uint32_t> mode = std::nullopt);
// The same replacement for files that can be made again from their source
// (a conversion's output, extracted parts): readers still see the old or the
// new contents, but nothing is flushed to disk, so a crash of the machine may
// lose the new file. Several times quicker where a flush waits for the disk.
Expected<void> replaceAtomically(const Path& path, std::span<const std::uint8_t> bytes,
                                 std::optional<std::uint32_t> mode = std::nullopt);
Expected<void> replaceAtomically(const Path& path, std::string_view text,
                                 std::optional<std::uint32_t> mode = std::nullopt);

// A file written piece by piece that appears at its path only once it is
// whole: the pieces go to a temporary file beside the path, and commit()
// flushes it to disk (when asked), renames it over the path and flushes the
// folder. A staged file dropped before commit(), or whose commit failed,
// is removed, and the path is left as it was. One thread at a time.
class StagedFile {
public:
    // The temporary file is made at once, with `mode`.
    static Expected<StagedFile> create(const Path& path, std::uint32_t mode, bool flush = true);
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    const Path& path() const { return path_; }
    Expected<void> write(std::span<const std::uint8_t> bytes);
    Expected<void> write(std::string_view text);
    Expected<void> commit();

private:
    StagedFile(Path path, std::string temp, int fd, bool flush) : path_(std::move(path)), temp_(std::move(temp)), fd_(fd), flush_(flush) {}
    void discard();

    Path path_;
    std::string temp_;
    int fd_ = -1;
    bool flush_ = true;
};

// Reads a whole regular file.
Expected<Data> readFile(const Path& path);
// The same for a file of at most maxBytes: a larger one is refused (EFBIG)
// from its size, unread, and one that grows past it while being read is
// refused too, so that no more than maxBytes are ever held.
Expected<Data> readFile(const Path& path, std::uint64_t maxBytes);

// Moves (renames) an item. An existing item at `to` makes the move fail
// with EEXIST unless `replace` is set, in which case a file replaces it
// atomically (a folder at `to` is removed first). Across file systems the
// item is copied beside the destination, renamed into place and the source
// is removed afterwards; a failure part-way leaves the destination absent
// and the source intact.
Expected<void> move(const Path& from, const Path& to, bool replace = false);

// Copies a file, a symbolic link (as a link) or a folder with everything in
// it. An existing item at `to` makes the copy fail with EEXIST unless
// `replace` is set. The copy is built beside the destination and renamed into
// place, so a failed copy leaves nothing at `to`. Permission bits and
// modification times are kept.
Expected<void> copy(const Path& from, const Path& to, bool replace = false);

// Removes a file, a link or a folder with everything in it. Nothing at the
// path is ENOENT.
Expected<void> remove(const Path& path);

// Creates a folder. With intermediates, missing parents are created and an
// existing folder is fine; without, the parent must exist and an existing
// item is EEXIST. A file in the way is EEXIST (or ENOTDIR for a parent).
Expected<void> createDirectory(const Path& path, bool intermediates = true, std::uint32_t mode = 0755);

// Creates an empty regular file. Something at the path already (a file, a
// folder, a link, even a dangling one) is EEXIST and stays as it was: an
// existing file is never truncated.
Expected<void> createFile(const Path& path, std::uint32_t mode = 0644);

// Creates a new file, exclusively, readable and writable by its owner only,
// at `pattern` with its last six characters ("XXXXXX") replaced by random
// letters and digits, and answers its descriptor (read-write, close-on-exec)
// with `pattern` holding the name made; -1 with errno on failure (EINVAL
// for a pattern not ending in "XXXXXX"), as mkostemp(pattern, O_CLOEXEC).
// Unlike mkostemp, the file is opened by a call of open() of our own, which
// thread checkers see: one opened inside the C library is unknown to them,
// and the reuse of its number after another thread closed a socket looked
// to them like a race.
int createUniqueFile(std::string& pattern);

// Attributes of the item itself (lstat).
Expected<FileAttributes> attributes(const Path& path);
// Size in bytes of the item itself.
Expected<std::uint64_t> size(const Path& path);
// True when something (also a dangling link) is at the path.
bool exists(const Path& path);
// The type of the item itself, or nothing when there is none.
std::optional<FileType> typeOf(const Path& path);
// True for a folder, or for a link that leads to one.
bool isDirectoryFollowingLinks(const Path& path);

enum class Order { AsStored, ByName };
// Names of the entries directly in a folder ("." and ".." left out). ByName
// sorts byte-wise; AsStored keeps the order the file system gives.
Expected<std::vector<std::string>> contentsOfDirectory(const Path& path, Order order = Order::ByName);
// The same for an open folder, read through a descriptor of its own (the
// given one stays open, at the same place).
Expected<std::vector<std::string>> contentsOfDirectory(int folder, Order order = Order::ByName);
// The same sorted by the caller's ordering of names.
Expected<std::vector<std::string>> contentsOfDirectory(
    const Path& path, const std::function<bool(const std::string&, const std::string&)>& less);

// The name shown for an item: the last path component.
std::string displayName(const Path& path);

// Sets the modification time (and the access time) of the item itself.
Expected<void> setModificationDate(const Path& path, Date date);

// True when the item is hidden: its name starts with ".". An error when
// nothing is at the path (the question has no answer then).
Expected<bool> isHidden(const Path& path);

// Test seam: while on, every rename between two paths is treated as if the
// paths were on different file systems (EXDEV), so the copy fallback runs.
namespace testing {
void simulateCrossDeviceMoves(bool on);
}

}  // namespace platform::files
