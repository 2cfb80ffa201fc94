/*
 * Opens, appends to, truncates and rereads one event log file through a single POSIX descriptor.
 * openLogFile clears a folder standing at the path, builds the object and opens its descriptor.
 * appendData repeats write until every byte is out and keeps fileSize_ in step. readFromFile
 * closes the descriptor, reads the file by its path and reopens for appending, so writes can go on
 * afterwards. The destructor closes the descriptor.
 */
#include "CLSEventLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <fmt/format.h>

#include "CLSEventLogEventFile.h"
#include "crashreporter/Kravlo.h"
#include "platform/Files.h"

namespace {

// Opens, creating it when missing; never through a link at the path.
int openForAppending(const std::filesystem::path& path) {
    int fd;
    do {
        // O_APPEND sends every write to the current end; O_NOFOLLOW makes open fail on a link as
        // the last path part; O_NONBLOCK keeps open from waiting on a FIFO, which the fstat check
        // then rejects. EINTR retries the open.
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, CLSEventLogFile::kFileMode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

CLSEventLogFile::CLSEventLogFile(std::filesystem::path fileURL) : fileURL_(std::move(fileURL)) {}

CLSEventLogFile::~CLSEventLogFile() { closeFileHandle(); }

template <typename File>
static std::shared_ptr<File> openLogFile(const std::filesystem::path& path) {
    namespace files = platform::files;
    // A folder at the path would make open fail, so it is removed first; if that fails no file
    // object is made.
    if (files::typeOf(path) == files::FileType::Directory) {
        if (auto removed = files::remove(path); !removed) {
            Kravlo::debugLog(fmt::format("[Kravlo] CLSEventLogFile: Unable to delete blocking directory {} [error: {}]",
                                         path.string(), removed.error().description()));
            return nullptr;
        }
    }
    // Templated so both create functions share these steps and each returns its own class.
    auto file = std::make_shared<File>(path);
    if (auto opened = file->openFileHandleForWriting(); !opened) {
        Kravlo::debugLog(fmt::format("[Kravlo] CLSEventLogFile: Unable to get open file for writing at path {} [error: {}]",
                                     path.string(), opened.error().description()));
        return nullptr;
    }
    return file;
}

std::shared_ptr<CLSEventLogFile> CLSEventLogFile::create(const std::filesystem::path& fileURL) {
    return openLogFile<CLSEventLogFile>(fileURL);
}

std::shared_ptr<CLSEventLogFile> CLSEventLogFile::create(const std::string& name,
                                                         const std::filesystem::path& directory) {
    return create(directory / name);
}

std::shared_ptr<CLSEventLogEventFile> CLSEventLogEventFile::create(const std::filesystem::path& fileURL) {
    return openLogFile<CLSEventLogEventFile>(fileURL);
}

platform::Expected<void> CLSEventLogFile::openFileHandleForWriting() {
    // Precondition: no descriptor yet; a second open without closing is a programming error.
    assert(fd_ < 0 && "the log file is open already");
    const int fd = openForAppending(fileURL_);
    if (fd < 0) return std::unexpected(platform::Error::posix(errno, fileURL_.string()));
    struct stat st {};
    const bool measured = ::fstat(fd, &st) == 0;
    if (!measured || !S_ISREG(st.st_mode)) {
        // Something other than a plain file (a device, a pipe) is not a log.
        const int err = measured ? EINVAL : errno;
        ::close(fd);
        Kravlo::debugLog(fmt::format("[Kravlo] CLSEventLogFile: Unable to get attributes for item at path {} [error: {}]",
                                     fileURL_.string(), platform::Error::posix(err, fileURL_.string()).description()));
        return std::unexpected(platform::Error::posix(err, fileURL_.string()));
    }
    fd_ = fd;
    // fileSize_ starts at what the file already holds, so appends add on top of earlier content.
    fileSize_ = static_cast<std::uint64_t>(st.st_size);
    return {};
}

void CLSEventLogFile::closeFileHandle() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

platform::Expected<void> CLSEventLogFile::appendData(std::span<const std::uint8_t> bytes) {
    assert(fd_ >= 0 && "append without an open log file");
    // Without asserts this still answers EBADF rather than writing to descriptor -1.
    if (fd_ < 0) return std::unexpected(platform::Error::posix(EBADF, fileURL_.string()));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            // Bytes already written still count, e.g. 100 bytes with a first write of 60 and a
            // failing second write leave fileSize_ 60 larger.
            fileSize_ += done;
            return std::unexpected(platform::Error::posix(err, fileURL_.string()));
        }
        done += static_cast<std::size_t>(n);
    }
    fileSize_ += done;
    return {};
}

platform::Expected<void> CLSEventLogFile::resetFile() {
    assert(fd_ >= 0 && "reset without an open log file");
    // With O_APPEND the next write goes to the new end at 0, so no seek is needed after
    // truncating.
    if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) {
        return std::unexpected(platform::Error::posix(fd_ < 0 ? EBADF : errno, fileURL_.string()));
    }
    fileSize_ = 0;
    return {};
}

platform::Expected<platform::Data> CLSEventLogFile::readFromFile() {
    // The descriptor is write-only, so the content is read by path; closing and reopening also
    // remeasures fileSize_.
    closeFileHandle();
    auto read = platform::files::readFile(fileURL_);
    auto reopened = openFileHandleForWriting();
    if (!reopened) {
        Kravlo::debugLog(fmt::format("[Kravlo] CLSEventLogFile: Unable to reopen file for writing at path {} [error: {}]",
                                     fileURL_.string(), reopened.error().description()));
    }
    // A read failure is answered before a reopen failure; after a failed reopen isOpen() is false.
    if (!read) return std::unexpected(read.error());
    if (!reopened) return std::unexpected(reopened.error());
    return std::move(*read);
}

platform::Expected<void> CLSEventLogEventFile::appendEvent(const CLSEventLogEvent& event) {
    // Clearing keeps line_'s capacity, so repeated appends reuse one buffer.
    line_.clear();
    event.appendEventData(line_);
    return appendData(line_);
}
