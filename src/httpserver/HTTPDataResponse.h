#pragma once

// A response whose content is a buffer of bytes held in memory.

#include <cstdint>

#include "HTTPResponse.h"

class HTTPDataResponse : public HTTPResponse {
public:
    explicit HTTPDataResponse(platform::Data data);

    std::uint64_t contentLength() override { return data_.size(); }
    std::uint64_t offset() override { return offset_; }
    // A position past the end is taken as the end.
    void setOffset(std::uint64_t offset) override;
    platform::Data readDataOfLength(std::uint32_t length) override;

    const platform::Data& data() const { return data_; }

private:
    platform::Data data_;
    std::uint64_t offset_ = 0;
};
