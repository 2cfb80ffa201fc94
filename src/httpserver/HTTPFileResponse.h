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
    ~HTTPFileResponse() override;
    HTTPFileResponse(const HTTPFileResponse&) = delete;
    HTTPFileResponse& operator=(const HTTPFileResponse&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    const std::filesystem::path& filePath() const { return filePath_; }

    // The file's present size (it is asked again at every call).
    std::uint64_t contentLength() override;
    std::uint64_t offset() override { return offset_; }
    void setOffset(std::uint64_t offset) override { offset_ = offset; }
    platform::Data readDataOfLength(std::uint32_t length) override;
    // The open file (-1 when none opened).
    int fileDescriptor() override { return fd_; }

private:
    std::filesystem::path filePath_;
    int fd_ = -1;
    std::uint64_t offset_ = 0;
};
