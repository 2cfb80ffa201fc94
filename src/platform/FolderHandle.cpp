/*
 * Works on a folder held by an open descriptor. Each public method checks the descriptor and the
 * name first, then calls the *at form of the system call with O_NOFOLLOW or AT_SYMLINK_NOFOLLOW,
 * so a link is acted on as itself. Errors go through fail(), which joins the handle's path with
 * the name. Writes go to a hidden, randomly named file that is renamed over the name. A folder
 * that will not unlink falls to removeTree, which walks down holding a stack of open descriptors
 * rather than paths. The constructor checks once whether /proc/self/fd/N leads back to the folder,
 * and pathThrough relies on that check.
 */
#include "FolderHandle.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include "Random.h"

namespace platform {

namespace {

// Refuses what could reach outside the folder or be cut short as a C string: an empty name, "." or
// "..", a slash, or an embedded NUL, which c_str() would end at.
bool validName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// O_NOFOLLOW makes a link fail with ELOOP and O_DIRECTORY makes any other non-folder fail with
// ENOTDIR; makeChild tells by these codes what stands in the way.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Removes the folder `name` in `parent` with everything below it, without
// recursion: a path of open folders is kept from it to the folder being
// emptied.
int removeTree(int parent, const std::string& name) {
    // One step of the walk: the open folder, and the name it has one level up, which is needed to
    // remove it with AT_REMOVEDIR once it is empty.
    struct Level {
        UniqueFd fd;
        std::string name;  // in the level above (the first: in parent)
    };
    std::vector<Level> way;
    UniqueFd first(::openat(parent, name.c_str(), kFolderFlags));
    if (!first) return errno;
    way.push_back({std::move(first), name});
    // Each pass lists the deepest open folder afresh. Entries that unlink go at once, and the
    // first one refused as a folder is opened and pushed, which ends the pass. For a/b/c: pass 1
    // descends into b, pass 2 into c, pass 3 empties c and removes it from b, and pass 4 finds b
    // empty and removes it from a.
    while (!way.empty()) {
        Level& level = way.back();
        auto names = files::contentsOfDirectory(level.fd.get());
        if (!names) return static_cast<int>(names.error().code);
        bool descended = false;
        for (const std::string& entry : *names) {
            // ENOENT means the entry has already gone, which counts as done; unlinkat without
            // AT_REMOVEDIR refuses a folder with EISDIR or EPERM depending on the system.
            if (::unlinkat(level.fd.get(), entry.c_str(), 0) == 0 || errno == ENOENT) continue;
            if (errno != EISDIR && errno != EPERM) return errno;
            // If the entry was replaced by a link since the unlink attempt, this open fails
            // instead of following the link.
            UniqueFd inner(::openat(level.fd.get(), entry.c_str(), kFolderFlags));
            if (!inner) return errno;
            way.push_back({std::move(inner), entry});
            descended = true;
            break;
        }
        if (descended) continue;
        // The name is copied first because `level` refers into the vector and dies with pop_back,
        // which also closes that folder's descriptor.
        const std::string emptied = level.name;
        way.pop_back();
        // The first level's parent is the caller's descriptor, which is used here but never
        // closed.
        const int above = way.empty() ? parent : way.back().fd.get();
        if (::unlinkat(above, emptied.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
    }
    return 0;
}

// Loops because write may take fewer bytes than asked and EINTR is retried; on an error or a
// zero-byte write the caller reads errno.
bool writeBytes(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

FolderHandle::FolderHandle(UniqueFd fd, Path path) : fd_(std::move(fd)), path_(std::move(path)) {
    // The kernel's path to an open descriptor, when it leads to this very
    // folder (it does wherever /proc is mounted).
    const Path through = fmt::format("/proc/self/fd/{}", fd_.get());
    struct stat mine {}, there {};
    // through_ is set only when the device and inode match, so without /proc it stays empty and
    // pathThrough falls back to path_.
    if (::fstat(fd_.get(), &mine) == 0 && ::stat(through.c_str(), &there) == 0 && mine.st_dev == there.st_dev &&
        mine.st_ino == there.st_ino)
        through_ = through;
}

Unexpected FolderHandle::fail(int error, std::string_view name) const {
    // With path_ "/cache", name "data" gives "/cache/data", and an empty name gives "/cache".
    return Unexpected(Error::posix(error, (name.empty() ? path_ : path_ / name).string()));
}

Expected<FolderHandle> FolderHandle::open(const Path& path, std::optional<std::uint32_t> createMode) {
    if (createMode) {
        if (auto made = files::createDirectory(path, true, *createMode); !made) return Unexpected(made.error());
    }
    // Unlike the children, this open has no O_NOFOLLOW, so links at and on the way to the path are
    // followed.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return Unexpected(Error::posix(errno, path.string()));
    return FolderHandle(std::move(fd), path);
}

Expected<FolderHandle> FolderHandle::makeChild(std::string_view name, std::uint32_t mode) const {
    if (!fd_) return fail(EBADF, name);
    if (!validName(name)) return fail(EINVAL, name);
    const std::string child(name);
    // Each attempt opens the folder, or makes it when missing, or removes what stands in its
    // place. Three attempts are enough for remove, then make, then open; an item that keeps coming
    // back ends the loop with EAGAIN.
    for (int attempt = 0; attempt < 3; ++attempt) {
        UniqueFd fd(::openat(fd_.get(), child.c_str(), kFolderFlags));
        if (fd) {
            // Setting the mode through the descriptor also gives `mode` to a folder that already
            // existed, and undoes the umask's cut to mkdirat's mode.
            if (::fchmod(fd.get(), mode & 07777) != 0) return fail(errno, name);
            return FolderHandle(std::move(fd), path_ / child);
        }
        const int error = errno;
        if (error == ENOENT) {
            // EEXIST means someone made the item after the failed open; the next attempt opens
            // whatever is there.
            if (::mkdirat(fd_.get(), child.c_str(), mode & 07777) != 0 && errno != EEXIST) return fail(errno, name);
            continue;
        }
        // A link (ELOOP) or an item of another kind (ENOTDIR) stands where
        // the folder belongs: the item itself goes.
        if (error != ELOOP && error != ENOTDIR) return fail(error, name);
        // Without AT_REMOVEDIR only the link or other non-folder item is removed, never a folder
        // or what a link leads to.
        if (::unlinkat(fd_.get(), child.c_str(), 0) != 0 && errno != ENOENT) return fail(errno, name);
    }
    return fail(EAGAIN, name);
}

FolderHandle::Path FolderHandle::pathThrough(std::string_view name) const {
    // through_ keeps reaching the held folder even after its original path has been renamed or
    // replaced.
    const Path& base = through_.empty() ? path_ : through_;
    return name.empty() ? base : base / std::string(name);
}

Expected<std::vector<std::string>> FolderHandle::list() const {
    if (!fd_) return fail(EBADF);
    auto names = files::contentsOfDirectory(fd_.get());
    // The listing's error is raised again so that it names this folder's path.
    if (!names) return fail(static_cast<int>(names.error().code));
    return names;
}

std::optional<files::FileType> FolderHandle::typeOf(std::string_view name) const {
    // Any failure, even a bad name or an empty handle, answers nothing, so exists() is false then.
    if (!fd_ || !validName(name)) return std::nullopt;
    struct stat st {};
    if (::fstatat(fd_.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (S_ISREG(st.st_mode)) return files::FileType::Regular;
    if (S_ISDIR(st.st_mode)) return files::FileType::Directory;
    if (S_ISLNK(st.st_mode)) return files::FileType::SymbolicLink;
    return files::FileType::Other;
}

Expected<std::uint64_t> FolderHandle::size(std::string_view name) const {
    if (!fd_) return fail(EBADF, name);
    if (!validName(name)) return fail(EINVAL, name);
    struct stat st {};
    if (::fstatat(fd_.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno, name);
    return static_cast<std::uint64_t>(st.st_size);
}

Expected<UniqueFd> FolderHandle::openFile(std::string_view name, int flags, std::uint32_t mode) const {
    if (!fd_) return fail(EBADF, name);
    if (!validName(name)) return fail(EINVAL, name);
    // The mode matters only with O_CREAT, and only its permission bits are kept.
    UniqueFd fd(::openat(fd_.get(), std::string(name).c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode & 07777));
    if (!fd) return fail(errno, name);
    return fd;
}

Expected<Data> FolderHandle::readFile(std::string_view name, std::uint64_t maxBytes) const {
    // Non-blocking, so that a pipe put in the file's place cannot hold the
    // open; anything but a regular file is refused.
    auto fd = openFile(name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return Unexpected(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return fail(errno, name);
    if (!S_ISREG(st.st_mode)) return fail(EINVAL, name);
    // maxBytes - data.size() cannot go below zero because data never exceeds maxBytes. With
    // maxBytes 100 and 80 bytes held, a read of 30 gives 30 > 20, which is EFBIG, for a file that
    // grew after fstat.
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return fail(EFBIG, name);
    Data data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno, name);
        if (n == 0) break;
        if (static_cast<std::uint64_t>(n) > maxBytes - data.size()) return fail(EFBIG, name);
        data.insert(data.end(), buffer, buffer + n);
    }
    return data;
}

Expected<void> FolderHandle::writeFile(std::string_view name, std::span<const std::uint8_t> bytes,
                                       std::uint32_t mode) const {
    if (!fd_) return fail(EBADF, name);
    if (!validName(name)) return fail(EINVAL, name);
    // Hidden, derived from the name and given 16 random hex digits; with O_EXCL an existing file
    // or link at that name makes the open fail instead of being reused.
    const std::string temporary = fmt::format(".{}.tmp-{:016x}", name, Random::uint64());
    auto fd = openFile(temporary, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (!fd) return Unexpected(fd.error());
    int error = 0;
    if (!writeBytes(fd->get(), bytes)) error = errno ? errno : EIO;
    // Setting the mode again is needed because the creation mode is reduced by the umask.
    if (error == 0 && ::fchmod(fd->get(), mode & 07777) != 0) error = errno;
    // The bytes are flushed before the rename, so the name never points at a file whose data is
    // not yet on disk.
    if (error == 0 && ::fsync(fd->get()) != 0) error = errno;
    if (::close(fd->release()) != 0 && error == 0) error = errno;
    if (error == 0 && ::renameat(fd_.get(), temporary.c_str(), fd_.get(), std::string(name).c_str()) != 0)
        error = errno;
    // On any failure the temporary file is unlinked and the name keeps its old item.
    if (error != 0) {
        ::unlinkat(fd_.get(), temporary.c_str(), 0);
        return fail(error, name);
    }
    ::fsync(fd_.get());
    return {};
}

Expected<void> FolderHandle::move(std::string_view name, const FolderHandle& to, std::string_view newName,
                                  bool replace) const {
    if (!fd_ || !to.fd_) return fail(EBADF, name);
    if (!validName(name) || !validName(newName)) return fail(EINVAL, name);
    const std::string from(name), target(newName);
    // RENAME_NOREPLACE tests the destination and renames in one step, so without `replace` nothing
    // there is ever overwritten.
    if (::renameat2(fd_.get(), from.c_str(), to.fd_.get(), target.c_str(), RENAME_NOREPLACE) == 0) return {};
    int error = errno;
    if (error == EEXIST && replace) {
        struct stat st {};
        // A folder at the destination is refused; any other item is replaced by the plain
        // renameat, in one step.
        if (::fstatat(to.fd_.get(), target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            return to.fail(EEXIST, newName);
        if (::renameat(fd_.get(), from.c_str(), to.fd_.get(), target.c_str()) == 0) return {};
        error = errno;
    }
    // EEXIST names the destination path; any other error names the source.
    return error == EEXIST ? to.fail(error, newName) : fail(error, name);
}

Expected<void> FolderHandle::remove(std::string_view name) const {
    if (!fd_) return fail(EBADF, name);
    if (!validName(name)) return fail(EINVAL, name);
    const std::string item(name);
    // A file or link goes with a single unlink; only a refusal as a folder falls through to
    // removeTree.
    if (::unlinkat(fd_.get(), item.c_str(), 0) == 0) return {};
    if (errno != EISDIR && errno != EPERM) return fail(errno, name);
    if (const int error = removeTree(fd_.get(), item); error != 0) return fail(error, name);
    return {};
}

}  // namespace platform
