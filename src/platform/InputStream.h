#pragma once

// Byte streams read from their start to their end: the bytes of a Data
// value, or a file. An InputStream is also a BodyStream, so an upload can
// hand one to the URL layer as the request body (a file is then read piece
// by piece, never loaded whole).
//
// Life: NotOpen -> open() -> Open (Reading while inside read()) -> AtEnd
// once read() answered 0 -> close() -> Closed. A file that cannot be opened
// or read puts the stream in Error with streamError() telling why (POSIX
// domain, the path in the user info). read() on a stream that is not open
// yet opens it first (the URL layer only reads); read() after close() or
// after an error answers the error.
//
// One stream is used by one thread at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "BodyStream.h"
#include "Error.h"
#include "StreamStatus.h"
#include "Value.h"

namespace platform {

class InputStream : public BodyStream {
public:
    static std::shared_ptr<InputStream> withData(Data data);
    static std::shared_ptr<InputStream> withFileAtPath(std::filesystem::path path);
    ~InputStream() override;

    void open();
    void close();

    // Up to out.size() bytes; 0 at the end; an error when the file cannot
    // be read. Never answers kWouldBlock.
    Expected<std::size_t> read(std::span<std::uint8_t> out) override;
    // True while bytes may remain (before the end is seen).
    bool hasBytesAvailable() const;

    StreamStatus streamStatus() const { return status_; }
    const std::optional<Error>& streamError() const { return error_; }

    // How many bytes the stream gives from its start: the data's length, or
    // the file's size (when opened, else as it is now); nothing when the file
    // cannot be examined.
    std::optional<std::uint64_t> size() const;
    // Bytes handed out so far.
    std::uint64_t offset() const { return offset_; }

private:
    InputStream() = default;
    Expected<std::size_t> fail(Error error);

    std::optional<Data> data_;
    std::filesystem::path path_;
    int fd_ = -1;
    std::optional<std::uint64_t> openedSize_;
    std::uint64_t offset_ = 0;
    StreamStatus status_ = StreamStatus::NotOpen;
    std::optional<Error> error_;
};

}  // namespace platform
