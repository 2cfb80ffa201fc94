#pragma once

// A folder held by an open descriptor, for code that keeps files of its own
// in a folder that other programs can write to (the application's caches):
// every item is named relative to the folder's descriptor, one name at a
// time, and no item is ever reached through a symbolic link.
//
// - Sub-folders are opened with O_NOFOLLOW | O_DIRECTORY. makeChild()
//   refuses a link (or anything else that is no folder) standing where its
//   folder belongs: the item itself is removed, never what it leads to, and
//   a folder is made anew; its mode is set through its own descriptor.
// - Files are opened with O_NOFOLLOW: a link in place of a file fails
//   (ELOOP) and is never read or written through. Writes go to a fresh
//   file (O_CREAT | O_EXCL) renamed over the name; moves and removals are
//   renames and unlinks relative to the folders' descriptors, so a link is
//   moved or removed as the link itself.
// - Once open, the folder stays the folder that was opened, whatever is
//   done to its path meanwhile: a folder renamed away and replaced by a
//   link is still the one written to. pathThrough() gives code that takes
//   paths a path that leads through the held descriptor
//   (/proc/self/fd/N/name) for the same guarantee.
//
// Names are single components: empty names, ".", ".." and names holding
// "/" or NUL are refused (EINVAL). Failures are Errors in the POSIX domain
// naming the path concerned. A handle is moved, never copied; its methods
// may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Error.h"
#include "Files.h"
#include "UniqueFd.h"
#include "Value.h"

namespace platform {

class FolderHandle {
public:
    using Path = std::filesystem::path;

    // No folder (every operation fails with EBADF).
    FolderHandle() = default;

    // The folder at `path` (links on the way to it are the caller's and are
    // followed). With createMode, missing folders on the way are made.
    static Expected<FolderHandle> open(const Path& path, std::optional<std::uint32_t> createMode = std::nullopt);

    // The folder `name` in this one, made when missing; a link or another
    // item in its place is removed first (see above). Its mode becomes
    // `mode`.
    Expected<FolderHandle> makeChild(std::string_view name, std::uint32_t mode) const;

    explicit operator bool() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }
    // The path the folder was reached by (for messages and for callers that
    // only name it).
    const Path& path() const { return path_; }
    // A path to the item `name` (the folder itself for an empty name) that
    // leads through the held descriptor; where the system offers no such
    // path, path() / name.
    Path pathThrough(std::string_view name = {}) const;

    // The names of the entries (sorted byte-wise, "." and ".." left out).
    Expected<std::vector<std::string>> list() const;
    // The item itself (lstat); nothing when there is none.
    std::optional<files::FileType> typeOf(std::string_view name) const;
    bool exists(std::string_view name) const { return typeOf(name).has_value(); }
    // Size in bytes of the item itself.
    Expected<std::uint64_t> size(std::string_view name) const;

    // Opens a file in the folder; O_NOFOLLOW and O_CLOEXEC are added.
    Expected<UniqueFd> openFile(std::string_view name, int flags, std::uint32_t mode = 0600) const;
    // A regular file's bytes, at most maxBytes of them: a larger file is
    // refused (EFBIG) from its size, unread.
    Expected<Data> readFile(std::string_view name, std::uint64_t maxBytes) const;
    // Replaces the file `name` (a link there gives way, never followed):
    // the bytes go to a fresh file of the given mode, flushed, renamed over
    // the name.
    Expected<void> writeFile(std::string_view name, std::span<const std::uint8_t> bytes, std::uint32_t mode) const;
    // Renames `name` to `newName` in `to` (the same folder or another one).
    // Something at the destination makes it fail with EEXIST unless
    // `replace` is set (a folder at the destination is never replaced).
    Expected<void> move(std::string_view name, const FolderHandle& to, std::string_view newName,
                        bool replace = false) const;
    // Removes a file, a link (itself) or a folder with everything in it.
    // Nothing there is ENOENT.
    Expected<void> remove(std::string_view name) const;

private:
    FolderHandle(UniqueFd fd, Path path);
    Unexpected fail(int error, std::string_view name = {}) const;

    UniqueFd fd_;
    Path path_;
    Path through_;  // /proc/self/fd/N when it leads to this folder
};

}  // namespace platform
