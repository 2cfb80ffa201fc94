/*
 * Implements the files namespace: atomic writes through a staged temporary file renamed over the
 * target, moves and copies that build their result beside the destination and rename it into
 * place, and plain queries on paths. Failures come back as POSIX-domain errors carrying the path
 * that best explains them. move() tries rename first and falls back to copy-then-remove on EXDEV;
 * the testing switch gSimulateCrossDevice forces that fallback. Temporary files and staging
 * folders are made in the target's own folder, so the final rename stays on one file system.
 */
#include "Files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <unistd.h>

#include "Random.h"

namespace platform::files {

namespace {

// When set, move() acts as if every rename crossed file systems, so the copy path can be exercised
// on a single disk.
std::atomic<bool> gSimulateCrossDevice{false};

// Wraps Error::posix for err and the path text in an Unexpected, ready to return from any Expected
// function.
Unexpected fail(int err, const Path& path) { return Unexpected(Error::posix(err, path.string())); }

// A bare file name has an empty parent, so "." stands in; "a.txt" gives ".", a path that open,
// mkdtemp and fsync can use.
Path parentOf(const Path& path) {
    Path parent = path.parent_path();
    return parent.empty() ? Path(".") : parent;
}

// Flushes a folder's entry table, so that a rename into it survives a crash.
void syncDirectory(const Path& dir) {
    // Best effort: neither a failed open nor the fsync result is reported to the caller.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Writes until all size bytes are out, retrying EINTR. On another failure it answers false and
// leaves errno for the caller to read.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Renames without replacing: EEXIST when something is at `to`.
int renameNoReplace(const Path& from, const Path& to) {
    // RENAME_NOREPLACE makes the existence check and the rename a single atomic step.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    // Only errors saying the flag is unsupported fall through; any other error, EEXIST included,
    // goes back to the caller.
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
    // A file system without the flag: check first (not atomic, but the best
    // such a file system allows).
    struct stat st;
    // lstat, so a dangling symbolic link at `to` also counts as occupied.
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// A fresh private folder beside `target`, for building an item before it is
// renamed into place.
Expected<Path> makeStagingDirectory(const Path& target) {
    // The hidden name comes from the target: /d/out.zip gives /d/.out.zip.lantrel-XXXXXX, and
    // mkdtemp fills in the six X's.
    std::string templ = (parentOf(target) / ("." + target.filename().string() + ".lantrel-XXXXXX")).string();
    // mkdtemp creates the folder with mode 0700 and rewrites templ in place with the name it
    // chose.
    if (!::mkdtemp(templ.data())) return fail(errno, target);
    return Path(templ);
}

void removeQuietly(const Path& path) {
    std::error_code ec;
    // Errors are swallowed through the error_code overload, because this runs as cleanup once the
    // real outcome is known.
    std::filesystem::remove_all(path, ec);
}

// Renames `from` to `to`, which is on the same file system; with replace,
// whatever is at `to` gives way (a folder is set aside first and removed
// only once the rename succeeded).
int renameInPlace(const Path& from, const Path& to, bool replace) {
    // Without replace, the no-replace rename answers EEXIST instead of overwriting anything.
    if (!replace) return renameNoReplace(from, to);
    struct stat toSt, fromSt;
    // Nothing is at `to`, so a plain rename is enough.
    if (::lstat(to.c_str(), &toSt) != 0) {
        if (errno != ENOENT) return errno;
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    if (::lstat(from.c_str(), &fromSt) != 0) return errno;
    // Neither side is a folder, and rename() replaces the target in one step.
    if (!S_ISDIR(toSt.st_mode) && !S_ISDIR(fromSt.st_mode))
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    // A folder is involved, and rename() cannot put a folder over a non-empty folder or over a
    // file. The old item is therefore moved into a staging folder first.
    auto staging = makeStagingDirectory(to);
    // The staging error was built by Error::posix from errno, so its code is passed on as the
    // errno value.
    if (!staging) return static_cast<int>(staging.error().code);
    // The staging folder sits beside `to`, so moving the old item into it stays on one file
    // system.
    Path aside = *staging / "replaced";
    if (::rename(to.c_str(), aside.c_str()) != 0) {
        int err = errno;
        removeQuietly(*staging);
        return err;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        int err = errno;
        ::rename(aside.c_str(), to.c_str());
        removeQuietly(*staging);
        return err;
    }
    // Only after success is the set-aside item deleted along with its staging folder.
    removeQuietly(*staging);
    return 0;
}

void copyTimes(const Path& path, const struct stat& st, bool isLink) {
    // Index 0 is the access time and index 1 the modification time. AT_SYMLINK_NOFOLLOW sets a
    // link's own times, not its target's.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, path.c_str(), times, isLink ? AT_SYMLINK_NOFOLLOW : 0);
}

Expected<void> copyRegularFile(const Path& from, const Path& to, const struct stat& st) {
    // O_NOFOLLOW: a source that became a symbolic link since the caller's lstat fails with ELOOP
    // instead of being copied through.
    int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return fail(errno, from);
    // O_EXCL means the copy never writes into something already at `to`. The file stays 0600 until
    // the source's mode is applied after the data.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        int err = errno;
        ::close(in);
        return fail(err, to);
    }
    int err = 0;
    bool useRange = true;
    for (;;) {
        if (useRange) {
            // Asks for up to 1 GiB per call; the kernel advances both file offsets itself and may
            // copy within the file system.
            ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n > 0) continue;
            if (n == 0) break;
            if (errno == EINTR) continue;
            // These errors mean range copying is unavailable for this pair, so the loop continues
            // with read and write.
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
                useRange = false;
                continue;
            }
            err = errno;
            break;
        }
        std::uint8_t buffer[64 * 1024];
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) break;
        if (!writeAll(out, buffer, static_cast<std::size_t>(n))) {
            err = errno;
            break;
        }
    }
    // All 07777 bits of the source mode, including setuid, setgid and sticky, are applied only
    // after the data is in place.
    if (err == 0 && ::fchmod(out, st.st_mode & 07777) != 0) err = errno;
    if (err == 0) {
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
    }
    ::close(in);
    if (::close(out) != 0 && err == 0) err = errno;
    // EIO and ENOSPC point at the destination; other errors are reported against the source path.
    if (err != 0) return fail(err, err == EIO || err == ENOSPC ? to : from);
    return {};
}

// Copies by lstat type, recursing into folders: regular files, symbolic links (recreated as links,
// not followed), folders and FIFOs. Any other kind gives ENOTSUP.
Expected<void> copyTree(const Path& from, const Path& to) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return fail(errno, from);
    if (S_ISREG(st.st_mode)) return copyRegularFile(from, to, st);
    if (S_ISLNK(st.st_mode)) {
        // readlink adds no terminator, so the length it answers is used to trim the buffer.
        std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
        ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
        if (n < 0) return fail(errno, from);
        target.resize(static_cast<std::size_t>(n));
        if (::symlink(target.c_str(), to.c_str()) != 0) return fail(errno, to);
        copyTimes(to, st, true);
        return {};
    }
    if (S_ISDIR(st.st_mode)) {
        // The folder starts at 0700 so its entries can be created. Its real mode and times are set
        // after the children, because adding entries would change its modification time.
        if (::mkdir(to.c_str(), 0700) != 0) return fail(errno, to);
        auto names = contentsOfDirectory(from, Order::AsStored);
        if (!names) return Unexpected(names.error());
        for (const std::string& name : *names) {
            // The first failing child stops the copy; the partial tree is removed by the caller's
            // staging cleanup.
            if (auto r = copyTree(from / name, to / name); !r) return r;
        }
        if (::chmod(to.c_str(), st.st_mode & 07777) != 0) return fail(errno, to);
        copyTimes(to, st, false);
        return {};
    }
    if (S_ISFIFO(st.st_mode)) {
        if (::mkfifo(to.c_str(), st.st_mode & 07777) != 0) return fail(errno, to);
        return {};
    }
    return fail(ENOTSUP, from);
}

// True when `inner` is `outer` or lies inside it.
bool isWithin(const Path& inner, const Path& outer) {
    // weakly_canonical makes both paths absolute and resolves links and ".." in their existing
    // parts, so /a/b/../c and a link into /a/c compare alike.
    std::error_code ec;
    Path o = std::filesystem::weakly_canonical(outer, ec);
    if (ec) return false;
    Path i = std::filesystem::weakly_canonical(inner, ec);
    if (ec) return false;
    // outer must be a prefix of inner component by component. /a/b lies within /a, but /ab does
    // not, because "ab" and "a" differ as whole components.
    auto [oi, ii] = std::mismatch(o.begin(), o.end(), i.begin(), i.end());
    return oi == o.end();
}

// Copies `from` beside `to` and renames the copy into place.
Expected<void> copyIntoPlace(const Path& from, const Path& to, bool replace) {
    // The copy is built in full beside `to`, so `to` never shows a half-copied item; every failure
    // path removes the staging folder.
    auto staging = makeStagingDirectory(to);
    if (!staging) return Unexpected(staging.error());
    Path built = *staging / "item";
    if (auto r = copyTree(from, built); !r) {
        removeQuietly(*staging);
        return r;
    }
    int err = renameInPlace(built, to, replace);
    removeQuietly(*staging);
    if (err != 0) return fail(err, to);
    // The parent's entry table is flushed only after a successful rename.
    syncDirectory(parentOf(to));
    return {};
}

}  // namespace

namespace {

// A temporary file beside the target, renamed over it; with `flush`, the
// file and then the folder are flushed to disk.
Expected<void> writeReplacing(const Path& path, std::span<const std::uint8_t> bytes, std::optional<std::uint32_t> mode,
                              bool flush) {
    // An explicit mode wins; otherwise an existing regular file keeps its permissions; otherwise
    // 0644. Replacing a 0600 file with no mode given keeps 0600.
    std::uint32_t finalMode = 0644;
    if (mode) {
        finalMode = *mode & 07777;
    } else {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) finalMode = st.st_mode & 07777;
    }
    auto staged = StagedFile::create(path, finalMode, flush);
    if (!staged) return Unexpected(staged.error());
    // Returning here leaves staged to its destructor, which closes and unlinks the temporary file.
    if (auto written = staged->write(bytes); !written) return written;
    return staged->commit();
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Expected<void> writeAtomically(const Path& path, std::span<const std::uint8_t> bytes,
                               std::optional<std::uint32_t> mode) {
    // The flushing variant syncs both the file and the folder. replaceAtomically makes the same
    // all-or-nothing rename without fsync.
    return writeReplacing(path, bytes, mode, true);
}

Expected<void> writeAtomically(const Path& path, std::string_view text, std::optional<std::uint32_t> mode) {
    return writeReplacing(path, bytesOf(text), mode, true);
}

Expected<void> replaceAtomically(const Path& path, std::span<const std::uint8_t> bytes,
                                 std::optional<std::uint32_t> mode) {
    return writeReplacing(path, bytes, mode, false);
}

Expected<void> replaceAtomically(const Path& path, std::string_view text, std::optional<std::uint32_t> mode) {
    return writeReplacing(path, bytesOf(text), mode, false);
}

Expected<StagedFile> StagedFile::create(const Path& path, std::uint32_t mode, bool flush) {
    // The temporary name is hidden and sits beside the target, for example /d/.conf.tmp-AbC123 for
    // /d/conf.
    std::string temp = (parentOf(path) / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    int fd = createUniqueFile(temp);
    if (fd < 0) return fail(errno, path);
    // The object is built before fchmod, so a failing fchmod returns through staged's destructor,
    // which closes and unlinks the file.
    StagedFile staged(path, std::move(temp), fd, flush);
    if (::fchmod(fd, mode & 07777) != 0) return fail(errno, path);
    return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)), temp_(std::move(other.temp_)), fd_(std::exchange(other.fd_, -1)), flush_(other.flush_) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        // Any file this object was staging is discarded before it takes over the other's.
        discard();
        path_ = std::move(other.path_);
        temp_ = std::move(other.temp_);
        fd_ = std::exchange(other.fd_, -1);
        flush_ = other.flush_;
    }
    return *this;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
    // Already committed, discarded or moved from, so there is nothing to remove.
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(temp_.c_str());
    fd_ = -1;
}

Expected<void> StagedFile::write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return fail(EBADF, path_);
    if (!writeAll(fd_, bytes.data(), bytes.size())) return fail(errno, path_);
    return {};
}

Expected<void> StagedFile::write(std::string_view text) { return write(bytesOf(text)); }

Expected<void> StagedFile::commit() {
    if (fd_ < 0) return fail(EBADF, path_);
    int err = 0;
    // The data must reach the disk before the rename makes it visible under the real name.
    if (flush_ && ::fsync(fd_) != 0) err = errno;
    // fd_ is cleared here, so after commit the destructor never unlinks a temporary that is now
    // the target.
    if (::close(std::exchange(fd_, -1)) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp_.c_str(), path_.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp_.c_str());
        return fail(err, path_);
    }
    // Flushing the folder makes the rename itself last across a crash.
    if (flush_) syncDirectory(parentOf(path_));
    return {};
}

// UINT64_MAX serves as "no limit".
Expected<Data> readFile(const Path& path) { return readFile(path, UINT64_MAX); }

Expected<Data> readFile(const Path& path, std::uint64_t maxBytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno, path);
    struct stat st {};
    // A regular file already larger than maxBytes fails with EFBIG before reading. Pipes and other
    // kinds have no reliable size and are checked while reading.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return fail(EFBIG, path);
    }
    Data data;
    if (S_ISREG(st.st_mode) && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return fail(err, path);
        }
        if (n == 0) break;
        // Written as a subtraction so the comparison cannot overflow, since data.size() never
        // exceeds maxBytes. With maxBytes 100 and 90 bytes held, a 20-byte read gives 20 > 10 and
        // fails.
        if (static_cast<std::uint64_t>(n) > maxBytes - data.size()) {
            ::close(fd);
            return fail(EFBIG, path);
        }
        data.insert(data.end(), buffer, buffer + n);
    }
    ::close(fd);
    return data;
}

Expected<void> move(const Path& from, const Path& to, bool replace) {
    struct stat fromSt;
    if (::lstat(from.c_str(), &fromSt) != 0) return fail(errno, from);
    struct stat toSt;
    // Equal device and inode reveal the same item under two names, such as hard links or a path
    // through "..".
    if (::lstat(to.c_str(), &toSt) == 0 && toSt.st_dev == fromSt.st_dev && toSt.st_ino == fromSt.st_ino) {
        // The same item under two names, or the very same path: rename()
        // would do nothing and succeed, which is no move.
        if (!replace) return fail(EEXIST, to);
        // The very same path with replace is a successful no-op.
        if (from.lexically_normal() == to.lexically_normal()) return {};
        // Two names for one item: dropping the source name completes the move.
        if (::unlink(from.c_str()) != 0) return fail(errno, from);
        return {};
    }
    // A folder cannot move into itself or below itself, so this answers EINVAL.
    if (S_ISDIR(fromSt.st_mode) && isWithin(to, from)) return fail(EINVAL, to);

    // Unless the testing switch is on, rename is tried first; EXDEV from it means the paths are on
    // different file systems.
    int err = gSimulateCrossDevice.load() ? EXDEV : renameInPlace(from, to, replace);
    if (err == 0) {
        syncDirectory(parentOf(to));
        return {};
    }
    // EEXIST and ENOTEMPTY concern the destination, so its path is reported; other errors name the
    // source.
    if (err != EXDEV) return fail(err, err == EEXIST || err == ENOTEMPTY ? to : from);

    // Different file systems: copy, then remove the source.
    if (!replace && files::exists(to)) return fail(EEXIST, to);
    if (auto r = copyIntoPlace(from, to, replace); !r) return r;
    std::error_code ec;
    // The source is removed only once the copy is in place; a failure here leaves both copies.
    std::filesystem::remove_all(from, ec);
    if (ec) return fail(ec.value(), from);
    return {};
}

Expected<void> copy(const Path& from, const Path& to, bool replace) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return fail(errno, from);
    // Copying a folder into itself would recurse without end, so it is refused up front.
    if (S_ISDIR(st.st_mode) && isWithin(to, from)) return fail(EINVAL, to);
    // This check comes before the copy. With replace false, copyIntoPlace's no-replace rename
    // still catches an item that appears in the meantime.
    if (!replace && files::exists(to)) return fail(EEXIST, to);
    return copyIntoPlace(from, to, replace);
}

Expected<void> remove(const Path& path) {
    // lstat comes first so a missing path reports ENOENT; remove_all alone treats a missing path
    // as nothing to remove.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return fail(errno, path);
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return fail(ec.value(), path);
    return {};
}

Expected<void> createDirectory(const Path& path, bool intermediates, std::uint32_t mode) {
    if (!intermediates) {
        if (::mkdir(path.c_str(), mode) != 0) return fail(errno, path);
        return {};
    }
    // Walks the normalized path and creates each prefix in turn; a/b/c tries a, then a/b, then
    // a/b/c.
    Path prefix;
    for (const Path& part : path.lexically_normal()) {
        if (part.empty()) continue;
        prefix /= part;
        if (::mkdir(prefix.c_str(), mode) == 0) continue;
        int err = errno;
        struct stat st;
        // An existing folder is fine at any level, including the last. stat follows links, so a
        // link to a folder also counts.
        if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        // Something other than a folder is in the way. That gives EEXIST at the last component and
        // ENOTDIR partway, reported on that prefix.
        if (err == EEXIST) return fail(prefix == path.lexically_normal() ? EEXIST : ENOTDIR, prefix);
        return fail(err, prefix);
    }
    return {};
}

Expected<void> createFile(const Path& path, std::uint32_t mode) {
    // With O_EXCL, any existing item, even a dangling symbolic link, gives EEXIST instead of being
    // opened.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
    if (fd < 0) return fail(errno, path);
    if (::close(fd) != 0) return fail(errno, path);
    syncDirectory(parentOf(path));
    return {};
}

// Replaces the trailing six X's with random letters and digits and creates the file exclusively
// with mode 0600; pattern is left holding the name used.
int createUniqueFile(std::string& pattern) {
    static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static constexpr std::size_t kRandom = 6;
    // A pattern without six trailing X's is refused with EINVAL.
    if (!pattern.ends_with("XXXXXX")) {
        errno = EINVAL;
        return -1;
    }
    // Retries only on EEXIST, up to 100 times. Other errors return -1 at once with errno kept;
    // after 100 clashes errno is EEXIST.
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (std::size_t i = 0; i < kRandom; ++i)
            pattern[pattern.size() - kRandom + i] = kLetters[Random::uniform(kLetters.size())];
        int fd = ::open(pattern.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

Expected<FileAttributes> attributes(const Path& path) {
    struct statx sx;
    // AT_SYMLINK_NOFOLLOW describes a link itself. STATX_BTIME asks for the birth time, which the
    // file system may not supply.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return fail(errno, path);
    FileAttributes a;
    if (S_ISREG(sx.stx_mode)) a.type = FileType::Regular;
    else if (S_ISDIR(sx.stx_mode)) a.type = FileType::Directory;
    else if (S_ISLNK(sx.stx_mode)) a.type = FileType::SymbolicLink;
    a.size = sx.stx_size;
    auto toDate = [](const struct statx_timestamp& t) {
        return Date{static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9};
    };
    a.modificationDate = toDate(sx.stx_mtime);
    // Without a birth time, the status-change time stands in.
    a.creationDate = (sx.stx_mask & STATX_BTIME) ? toDate(sx.stx_btime) : toDate(sx.stx_ctime);
    a.permissions = sx.stx_mode & 07777;
    a.ownerId = sx.stx_uid;
    a.groupId = sx.stx_gid;
    a.fileNumber = sx.stx_ino;
    // The major number goes in the high 32 bits and the minor in the low; 8:1 gives
    // 0x0000000800000001.
    a.deviceId = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    return a;
}

Expected<std::uint64_t> size(const Path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return fail(errno, path);
    return static_cast<std::uint64_t>(st.st_size);
}

bool exists(const Path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::optional<FileType> typeOf(const Path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (S_ISREG(st.st_mode)) return FileType::Regular;
    if (S_ISDIR(st.st_mode)) return FileType::Directory;
    if (S_ISLNK(st.st_mode)) return FileType::SymbolicLink;
    return FileType::Other;
}

bool isDirectoryFollowingLinks(const Path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Expected<std::vector<std::string>> contentsOfDirectory(const Path& path, Order order) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(errno, path);
    auto names = contentsOfDirectory(fd, order);
    ::close(fd);
    // The error from the descriptor version carries no path, so it is rebuilt with this path.
    if (!names) return fail(static_cast<int>(names.error().code), path);
    return names;
}

Expected<std::vector<std::string>> contentsOfDirectory(int folder, Order order) {
    // Opens "." relative to folder to get a new descriptor, because closedir closes the one
    // fdopendir took while the caller's stays open.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Unexpected(Error::posix(errno));
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int err = errno;
        ::close(fd);
        return Unexpected(Error::posix(err));
    }
    std::vector<std::string> names;
    // readdir answers null both at the end and on error; clearing errno before each call tells the
    // two apart.
    errno = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    int err = errno;
    ::closedir(dir);
    if (err != 0) return Unexpected(Error::posix(err));
    // ByName sorts by plain byte comparison; AsStored keeps the order readdir gave.
    if (order == Order::ByName) std::sort(names.begin(), names.end());
    return names;
}

Expected<std::vector<std::string>> contentsOfDirectory(
    const Path& path, const std::function<bool(const std::string&, const std::string&)>& less) {
    auto names = contentsOfDirectory(path, Order::AsStored);
    // stable_sort keeps names that less finds equal in stored order; an error passes through
    // unsorted.
    if (names) std::stable_sort(names->begin(), names->end(), less);
    return names;
}

std::string displayName(const Path& path) {
    Path p = path;
    while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p.filename().string();
}

Expected<void> setModificationDate(const Path& path, Date date) {
    // Splits the date into whole seconds and rounded nanoseconds. Rounding can reach a full
    // second: 5.9999999999 gives 1000000000 ns, carried into 6 s and 0 ns. floor also keeps
    // negatives right: -1.5 gives -2 s and 500000000 ns.
    double whole = std::floor(date.secondsSince1970);
    struct timespec time;
    time.tv_sec = static_cast<time_t>(whole);
    time.tv_nsec = static_cast<long>(std::llround((date.secondsSince1970 - whole) * 1e9));
    if (time.tv_nsec >= 1000000000L) {
        time.tv_sec += 1;
        time.tv_nsec -= 1000000000L;
    }
    // Access and modification times are both set; AT_SYMLINK_NOFOLLOW changes a link rather than
    // its target.
    struct timespec times[2] = {time, time};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno, path);
    return {};
}

Expected<bool> isHidden(const Path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return fail(errno, path);
    // Hidden means the display name starts with a dot; the lstat only makes a missing path an
    // error.
    return displayName(path).starts_with('.');
}

namespace testing {
// Turns the simulation on or off for later move() calls; the flag is atomic, so any thread may set
// it.
void simulateCrossDeviceMoves(bool on) { gSimulateCrossDevice.store(on); }
}  // namespace testing

}  // namespace platform::files
