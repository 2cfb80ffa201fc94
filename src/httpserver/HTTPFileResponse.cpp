/*
 * Opens a file for a response and keeps its descriptor only when it is a regular file. Both
 * constructors go through adopt(), which otherwise closes the descriptor and records an errno in
 * openError_. Reads use pread at offset_, so the descriptor's own file position is never used.
 * contentLength asks fstat each time.
 */
#include "HTTPFileResponse.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/TypeIdentifiers.h"

HTTPFileResponse::HTTPFileResponse(std::filesystem::path filePath) : filePath_(std::move(filePath)) {
    // Non-blocking, so that a pipe at the path cannot hold the open; it is
    // refused right after.
    const int fd = ::open(filePath_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        openError_ = errno;
        return;
    }
    adopt(fd);
}

HTTPFileResponse::HTTPFileResponse(std::filesystem::path filePath, int fd) : filePath_(std::move(filePath)) {
    if (fd < 0) {
        openError_ = EBADF;
        return;
    }
    adopt(fd);
}

void HTTPFileResponse::adopt(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A folder reports EISDIR, and any other non-regular file, such as a pipe or device,
        // reports ENODEV. The descriptor is closed here because fd_ never takes it.
        openError_ = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
        ::close(fd);
        return;
    }
    fd_ = fd;
}

HTTPFileResponse::~HTTPFileResponse() {
    if (fd_ >= 0) ::close(fd_);
}

std::uint64_t HTTPFileResponse::contentLength() {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

platform::Data HTTPFileResponse::readDataOfLength(std::uint32_t length) {
    platform::Data out;
    if (fd_ < 0 || length == 0) return out;
    out.resize(length);
    std::size_t got = 0;
    while (got < length) {
        // Each call reads at offset_ plus the bytes already read, so a partial read continues
        // where it stopped.
        const ssize_t n = ::pread(fd_, out.data() + got, length - got, static_cast<off_t>(offset_ + got));
        if (n < 0 && errno == EINTR) continue;
        // End of file or an error stops the loop early. The buffer is then cut to what was read,
        // and offset_ advances by only that much.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    offset_ += got;
    return out;
}

HTTPHeaderDictionary HTTPFileResponse::httpHeaders() {
    return {{"Content-Type", platform::TypeIdentifiers::mimeTypeForPath(filePath_).value_or("application/octet-stream")},
            {"X-Content-Type-Options", "nosniff"}};
}
