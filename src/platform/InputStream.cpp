/*
 * Implements a byte stream over either an in-memory Data value or a file that is opened lazily.
 * withData() or withFileAtPath() picks the source, and open() moves the stream from NotOpen to
 * Open, or to Error. read() copies from data_ at offset_ or calls ::read on fd_, advances offset_,
 * and sets AtEnd once a read yields 0. fail() closes the descriptor, records the error and sets
 * Error, so later reads answer that stored error.
 */
#include "InputStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::shared_ptr<InputStream> InputStream::withData(Data data) {
    std::shared_ptr<InputStream> s(new InputStream());
    s->data_ = std::move(data);
    return s;
}

std::shared_ptr<InputStream> InputStream::withFileAtPath(std::filesystem::path path) {
    std::shared_ptr<InputStream> s(new InputStream());
    s->path_ = std::move(path);
    return s;
}

InputStream::~InputStream() {
    if (fd_ >= 0) ::close(fd_);
}

// Only a NotOpen stream is opened, so a second call, or a call after close() or an error, does
// nothing. A data stream holds no resource to acquire.
void InputStream::open() {
    if (status_ != StreamStatus::NotOpen) return;
    if (data_) {
        status_ = StreamStatus::Open;
        return;
    }
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // fstat on the descriptor examines the file actually opened, even if the path changes
    // afterwards.
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        fail(Error::posix(errno, path_.string()));
        return;
    }
    // Opening a directory read-only can succeed, so it is refused here with EISDIR.
    if (S_ISDIR(st.st_mode)) {
        fail(Error::posix(EISDIR, path_.string()));
        return;
    }
    // Only regular files record a size; for pipes or devices openedSize_ stays empty and size()
    // falls back to stat.
    if (S_ISREG(st.st_mode)) openedSize_ = static_cast<std::uint64_t>(st.st_size);
    status_ = StreamStatus::Open;
}

void InputStream::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // An Error status is kept, so read() after close() still answers the original error.
    if (status_ != StreamStatus::Error) status_ = StreamStatus::Closed;
}

Expected<std::size_t> InputStream::fail(Error error) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    status_ = StreamStatus::Error;
    error_ = error;
    return Unexpected(std::move(error));
}

Expected<std::size_t> InputStream::read(std::span<std::uint8_t> out) {
    if (status_ == StreamStatus::NotOpen) open();
    if (status_ == StreamStatus::Error) return Unexpected(*error_);
    if (status_ == StreamStatus::Closed)
        return Unexpected(Error::withDescription(std::string(kPOSIXErrorDomain), EBADF, "The stream is closed"));
    // An empty buffer answers 0 without changing the status, so it does not mark the stream AtEnd.
    if (status_ == StreamStatus::AtEnd || out.empty()) return std::size_t{0};
    status_ = StreamStatus::Reading;
    std::size_t n = 0;
    if (data_) {
        // offset_ only grows by n, which is never more than what remains. With 10 bytes, offset 8
        // and a 4-byte buffer, n is 2; the next call gives 0 and sets AtEnd.
        n = std::min<std::size_t>(out.size(), data_->size() - offset_);
        // Empty data may have no buffer at all: memcpy must not see it.
        if (n > 0) std::memcpy(out.data(), data_->data() + offset_, n);
    } else {
        ssize_t got;
        // A read interrupted by a signal is retried instead of being reported as an error.
        do {
            got = ::read(fd_, out.data(), out.size());
        } while (got < 0 && errno == EINTR);
        if (got < 0) return fail(Error::posix(errno, path_.string()));
        n = static_cast<std::size_t>(got);
    }
    offset_ += n;
    status_ = n == 0 ? StreamStatus::AtEnd : StreamStatus::Open;
    return n;
}

bool InputStream::hasBytesAvailable() const {
    if (status_ == StreamStatus::AtEnd || status_ == StreamStatus::Closed || status_ == StreamStatus::Error)
        return false;
    if (data_) return offset_ < data_->size();
    return true;  // a file: the end shows only when read() answers 0
}

std::optional<std::uint64_t> InputStream::size() const {
    if (data_) return data_->size();
    // Before open(), or for a file that is not regular, the size is taken from the path as it is
    // now.
    if (openedSize_) return openedSize_;
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace platform
