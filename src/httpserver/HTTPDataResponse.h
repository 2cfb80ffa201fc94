#pragma once

// A response whose content is a buffer of bytes held in memory.

#include <cstdint>
#include <memory>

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

// No content, only a status and header fields of its own: a refusal that is
// no 404, such as serviceUnavailable().
class HTTPStatusResponse : public HTTPDataResponse {
public:
    explicit HTTPStatusResponse(int status, HTTPHeaderDictionary headers = {})
        : HTTPDataResponse({}), status_(status), headers_(std::move(headers)) {}
    int statusCode() override { return status_; }
    HTTPHeaderDictionary httpHeaders() override { return headers_; }

    // 503 with "Retry-After: 1": the server is short of descriptors or
    // memory for the moment; the request itself may well be fine.
    static std::shared_ptr<HTTPStatusResponse> serviceUnavailable() {
        return std::make_shared<HTTPStatusResponse>(503, HTTPHeaderDictionary{{"Retry-After", "1"}});
    }

private:
    int status_;
    HTTPHeaderDictionary headers_;
};
