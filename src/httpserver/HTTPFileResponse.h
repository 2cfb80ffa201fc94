#pragma once

// A response whose content is a file, read from disk piece by piece.
//
// The file is opened when the response is made and read through that open
// descriptor, so a file renamed or replaced meanwhile is still the one
// served. Only regular files open: a path that leads to a folder, a device
// or a pipe (or nowhere) leaves the response without a file (isOpen()
// false), which reads as empty content.

#include <cstdint>
#include <filesystem>

#include "HTTPResponse.h"

class HTTPFileResponse : public HTTPResponse {
public:
    explicit HTTPFileResponse(std::filesystem::path filePath);
    // A file opened already (its descriptor is taken over; the path names
    // it in messages). Only a regular file is kept, as above.
    HTTPFileResponse(std::filesystem::path filePath, int fd);
    ~HTTPFileResponse() override;
    HTTPFileResponse(const HTTPFileResponse&) = delete;
    HTTPFileResponse& operator=(const HTTPFileResponse&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Why the file is not open: the errno of the open (EISDIR, ENODEV: no
    // regular file); 0 when it is.
    int openError() const { return openError_; }
    const std::filesystem::path& filePath() const { return filePath_; }

    // The file's present size (it is asked again at every call).
    std::uint64_t contentLength() override;
    std::uint64_t offset() override { return offset_; }
    void setOffset(std::uint64_t offset) override { offset_ = offset; }
    platform::Data readDataOfLength(std::uint32_t length) override;
    // The open file (-1 when none opened).
    int fileDescriptor() override { return fd_; }
    // "Content-Type" from the type table by the path's extension
    // (application/octet-stream when it knows none), and
    // "X-Content-Type-Options: nosniff": a browser takes the file for what
    // its name says, never for what its bytes look like.
    HTTPHeaderDictionary httpHeaders() override;

private:
    std::filesystem::path filePath_;
    void adopt(int fd);

    int fd_ = -1;
    int openError_ = 0;
    std::uint64_t offset_ = 0;
};
