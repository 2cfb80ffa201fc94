/*
 * Implements the memory and file streams as one state machine. A stream is NotOpen until open(),
 * Open while usable, Writing during a file write, and Closed after close(). It is Error once
 * fail() has closed the descriptor and kept the error, which every later write then returns.
 */
#include "OutputStream.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

std::shared_ptr<OutputStream> OutputStream::toMemory() {
    std::shared_ptr<OutputStream> s(new OutputStream());
    s->toMemory_ = true;
    return s;
}

std::shared_ptr<OutputStream> OutputStream::toFileAtPath(std::filesystem::path path, bool append) {
    std::shared_ptr<OutputStream> s(new OutputStream());
    s->path_ = std::move(path);
    s->append_ = append;
    return s;
}

OutputStream::~OutputStream() {
    if (fd_ >= 0) ::close(fd_);
}

// Only a NotOpen stream opens, so calling open() again on an open, closed or failed stream does
// nothing. A memory stream needs no descriptor and goes straight to Open.
void OutputStream::open() {
    if (status_ != StreamStatus::NotOpen) return;
    if (!toMemory_) {
        // With append false, O_TRUNC empties an existing file; with append true, O_APPEND adds
        // each write at its end.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append_ ? O_APPEND : O_TRUNC), 0644);
        if (fd_ < 0) {
            fail(Error::posix(errno, path_.string()));
            return;
        }
    }
    status_ = StreamStatus::Open;
}

void OutputStream::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // An Error status survives close(), so streamStatus() and streamError() still report the
    // failure afterwards.
    if (status_ != StreamStatus::Error) status_ = StreamStatus::Closed;
}

Expected<std::size_t> OutputStream::fail(Error error) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    status_ = StreamStatus::Error;
    error_ = error;
    return Unexpected(std::move(error));
}

Expected<std::size_t> OutputStream::write(std::span<const std::uint8_t> bytes) {
    if (status_ == StreamStatus::Error) return Unexpected(*error_);
    if (status_ != StreamStatus::Open)
        return Unexpected(Error::withDescription(std::string(kPOSIXErrorDomain), EBADF, "The stream is not open"));
    if (toMemory_) {
        memory_.insert(memory_.end(), bytes.begin(), bytes.end());
        return bytes.size();
    }
    // While a file write is under way, hasSpaceAvailable() answers false.
    status_ = StreamStatus::Writing;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        // A write interrupted by a signal is retried; a short write loops on the bytes still left,
        // so success always means all bytes were written.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(Error::posix(errno, path_.string()));
        done += static_cast<std::size_t>(n);
    }
    status_ = StreamStatus::Open;
    return done;
}

Expected<std::size_t> OutputStream::write(std::string_view text) {
    return write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool OutputStream::hasSpaceAvailable() const { return status_ == StreamStatus::Open; }

}  // namespace platform
