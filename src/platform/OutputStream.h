#pragma once

// Byte streams written from start to end: into memory (the bytes are read
// back with dataWrittenToMemory()) or into a file at a path (created with
// mode 0644, or appended to). open() must come first; a file that cannot be
// opened or written puts the stream in Error with streamError() telling why
// (POSIX domain, the path in the user info). One stream is used by one
// thread at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "Error.h"
#include "StreamStatus.h"
#include "Value.h"

namespace platform {

class OutputStream {
public:
    static std::shared_ptr<OutputStream> toMemory();
    // append false replaces what the file held.
    static std::shared_ptr<OutputStream> toFileAtPath(std::filesystem::path path, bool append);
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    void open();
    void close();

    // Writes all of the bytes and answers how many; an error when the stream
    // is not open or the file cannot take them.
    Expected<std::size_t> write(std::span<const std::uint8_t> bytes);
    Expected<std::size_t> write(std::string_view text);
    bool hasSpaceAvailable() const;

    StreamStatus streamStatus() const { return status_; }
    const std::optional<Error>& streamError() const { return error_; }

    // What a memory stream holds (empty for a file stream).
    const Data& dataWrittenToMemory() const { return memory_; }
    bool isToMemory() const { return toMemory_; }

private:
    OutputStream() = default;
    Expected<std::size_t> fail(Error error);

    bool toMemory_ = false;
    bool append_ = false;
    std::filesystem::path path_;
    int fd_ = -1;
    Data memory_;
    StreamStatus status_ = StreamStatus::NotOpen;
    std::optional<Error> error_;
};

}  // namespace platform
