/*
 * Wraps a POSIX descriptor in a handle whose read, write, seek, truncate and sync calls retry on
 * EINTR and turn any other failure into an exception through raise(). The three open factories
 * share openAt, which adds close-on-exec and answers nullptr when open fails. Each operation first
 * calls checkOpen, so once closeFile has set the descriptor to -1, later calls raise EBADF instead
 * of using it.
 */
#include "FileHandle.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "Error.h"

namespace platform {

namespace {

std::shared_ptr<FileHandle> openAt(const std::filesystem::path& path, int flags) {
    // O_CLOEXEC keeps the descriptor out of programs started by exec. There is no O_CREAT, so a
    // missing file gives nullptr.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // The handle made here owns the descriptor and keeps the path so that error reasons can name
    // it.
    return std::make_shared<FileHandle>(fd, true, path);
}

}  // namespace

std::shared_ptr<FileHandle> FileHandle::fileHandleForReadingAtPath(const std::filesystem::path& path) {
    return openAt(path, O_RDONLY);
}

std::shared_ptr<FileHandle> FileHandle::fileHandleForWritingAtPath(const std::filesystem::path& path) {
    return openAt(path, O_WRONLY);
}

std::shared_ptr<FileHandle> FileHandle::fileHandleForUpdatingAtPath(const std::filesystem::path& path) {
    return openAt(path, O_RDWR);
}

FileHandle::FileHandle(int fd, bool closeOnDealloc, std::filesystem::path path)
    : fd_(fd), owns_(closeOnDealloc), path_(std::move(path)) {}

// Only owned descriptors are closed here; after closeFile, fd_ is -1 and nothing is closed twice.
FileHandle::~FileHandle() {
    if (owns_ && fd_ >= 0) ::close(fd_);
}

void FileHandle::raise(const char* operation, int err) const {
    // Example: writeData on a full disk gives "*** -[NSConcreteFileHandle writeData:]: " followed
    // by strerror(ENOSPC), with " (path)" appended only when the handle has a path.
    std::string reason = fmt::format("*** -[NSConcreteFileHandle {}]: {}", operation, std::strerror(err));
    if (!path_.empty()) reason += fmt::format(" ({})", path_.string());
    throw Exception(kOperationException, reason);
}

void FileHandle::checkOpen(const char* operation) const {
    if (fd_ < 0) raise(operation, EBADF);
}

Data FileHandle::readDataOfLength(std::size_t length) {
    checkOpen("readDataOfLength:");
    // Allocates the full length up front, then shrinks to what was read; asking for 100 bytes with
    // 30 left gives a 30-byte result.
    Data out(length);
    std::size_t got = 0;
    while (got < length) {
        ssize_t n = ::read(fd_, out.data() + got, length - got);
        // A signal interrupted the call before any byte moved, so it is simply retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) raise("readDataOfLength:", errno);
        // End of file stops the loop early; what was gathered so far is returned.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

Data FileHandle::readDataToEndOfFile() {
    checkOpen("readDataToEndOfFile");
    Data out;
    // A 64 KiB stack buffer is refilled on each read and appended to out until read reports end of
    // file.
    std::uint8_t buffer[65536];
    while (true) {
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) raise("readDataToEndOfFile", errno);
        if (n == 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

void FileHandle::writeData(std::span<const std::uint8_t> bytes) {
    checkOpen("writeData:");
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) raise("writeData:", errno);
        // Partial writes advance done, and the loop repeats until every byte has gone out.
        done += static_cast<std::size_t>(n);
    }
}

std::uint64_t FileHandle::offsetInFile() {
    checkOpen("offsetInFile");
    off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0) raise("offsetInFile", errno);
    return static_cast<std::uint64_t>(at);
}

std::uint64_t FileHandle::seekToEndOfFile() {
    checkOpen("seekToEndOfFile");
    off_t at = ::lseek(fd_, 0, SEEK_END);
    if (at < 0) raise("seekToEndOfFile", errno);
    return static_cast<std::uint64_t>(at);
}

void FileHandle::seekToFileOffset(std::uint64_t offset) {
    checkOpen("seekToFileOffset:");
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) raise("seekToFileOffset:", errno);
}

void FileHandle::truncateFileAtOffset(std::uint64_t offset) {
    checkOpen("truncateFileAtOffset:");
    if (::ftruncate(fd_, static_cast<off_t>(offset)) != 0) raise("truncateFileAtOffset:", errno);
    // ftruncate leaves the offset where it was, so moving to the new end makes the next write land
    // there.
    seekToFileOffset(offset);
}

void FileHandle::synchronizeFile() {
    checkOpen("synchronizeFile");
    // EINVAL means the descriptor does not support syncing (a pipe, for example); that is not
    // raised.
    if (::fsync(fd_) != 0 && errno != EINVAL) raise("synchronizeFile", errno);
}

void FileHandle::closeFile() {
    // fd_ becomes -1 even when the descriptor is not owned, so every later operation raises
    // through checkOpen and a second closeFile does nothing.
    if (fd_ >= 0 && owns_) ::close(fd_);
    fd_ = -1;
}

}  // namespace platform
