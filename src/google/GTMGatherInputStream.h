#pragma once

// GTMGatherInputStream reads a list of data objects one after another as if
// they were one body, without joining them in memory: a multipart upload
// built by GTMMIMEDocument goes out piece by piece.
//
// It is a request body the URL layer can pull (platform::BodyStream). Its
// status follows a one-byte stand-in stream, which reaches its end when the
// gather stream found nothing more to give; reads never block. A gather
// stream is read once; close() releases the data.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/BodyStream.h"
#include "platform/InputStream.h"
#include "platform/StreamStatus.h"
#include "platform/Value.h"

class GTMGatherInputStream : public platform::BodyStream {
public:
    static std::shared_ptr<GTMGatherInputStream> streamWithArray(std::vector<platform::Data> dataArray);
    explicit GTMGatherInputStream(std::vector<platform::Data> dataArray);

    void open();
    void close();
    // Copies from the pieces in order; 0 once all are used up.
    platform::Expected<std::size_t> read(std::span<std::uint8_t> out) override;
    // The pieces are in memory: never a direct buffer.
    bool getBuffer() const { return false; }
    bool hasBytesAvailable() const { return true; }
    platform::StreamStatus streamStatus() const { return dummyStream_->streamStatus(); }
    const std::optional<platform::Error>& streamError() const { return dummyStream_->streamError(); }

private:
    std::vector<platform::Data> dataArray_;
    std::size_t arrayIndex_ = 0;
    std::size_t dataOffset_ = 0;
    std::shared_ptr<platform::InputStream> dummyStream_;
};
