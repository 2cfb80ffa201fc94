#include "GTMGatherInputStream.h"

#include <algorithm>
#include <cstring>

using namespace platform;

std::shared_ptr<GTMGatherInputStream> GTMGatherInputStream::streamWithArray(std::vector<Data> dataArray) {
    return std::make_shared<GTMGatherInputStream>(std::move(dataArray));
}

GTMGatherInputStream::GTMGatherInputStream(std::vector<Data> dataArray)
    : dataArray_(std::move(dataArray)), dummyStream_(InputStream::withData(Data{'x'})) {}

void GTMGatherInputStream::open() { dummyStream_->open(); }

void GTMGatherInputStream::close() {
    dummyStream_->close();
    // Dropping the data and rewinding the cursor leaves nothing to read after close.
    dataArray_.clear();
    arrayIndex_ = 0;
    dataOffset_ = 0;
}

Expected<std::size_t> GTMGatherInputStream::read(std::span<std::uint8_t> out) {
    std::size_t copied = 0;
    while (copied < out.size() && arrayIndex_ < dataArray_.size()) {
        const Data& data = dataArray_[arrayIndex_];
        std::size_t take = std::min(data.size() - dataOffset_, out.size() - copied);
        if (take > 0) std::memcpy(out.data() + copied, data.data() + dataOffset_, take);
        copied += take;
        dataOffset_ += take;
        // A piece that is used up, or an empty one, moves the cursor to the start of the next
        // piece.
        if (dataOffset_ >= data.size()) {
            ++arrayIndex_;
            dataOffset_ = 0;
        }
    }
    if (copied > 0) return copied;
    // Nothing left (or nothing asked): the stand-in stream reaches its end,
    // so that the status says so.
    std::uint8_t scratch[2];
    auto ignored = dummyStream_->read(scratch);
    (void)ignored;
    if (dummyStream_->streamStatus() != StreamStatus::AtEnd) {
        auto again = dummyStream_->read(scratch);
        (void)again;
    }
    return std::size_t{0};
}
