#pragma once

// The outcome of one exchange of the crash reporter's web client: the
// status, the headers, the body as received and as decoded (JSON or
// property list by the answer's Content-Type; the raw bytes otherwise), or
// the error that ended it.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Error.h"
#include "platform/URL.h"
#include "platform/Value.h"
#include "platform/net/HTTPHeaderFields.h"

class CLSWebResponse {
public:
    const std::optional<platform::URL>& requestURL() const { return requestURL_; }
    void setRequestURL(std::optional<platform::URL> url) { requestURL_ = std::move(url); }
    std::uint64_t statusCode() const { return statusCode_; }
    void setStatusCode(std::uint64_t status) { statusCode_ = status; }
    // The decoded body; null for none.
    const platform::Value& body() const { return body_; }
    void setBody(platform::Value body) { body_ = std::move(body); }
    const std::optional<platform::Error>& error() const { return error_; }
    void setError(std::optional<platform::Error> error) { error_ = std::move(error); }
    const platform::HTTPHeaderFields& responseHeaders() const { return headers_; }
    void setResponseHeaders(platform::HTTPHeaderFields headers) { headers_ = std::move(headers); }
    const platform::Data& responseData() const { return data_; }
    void appendData(const platform::Data& data) { data_.insert(data_.end(), data.begin(), data.end()); }
    void setResponseData(platform::Data data) { data_ = std::move(data); }

    // No error and a status from 200 to 299.
    bool wasSuccessful() const { return !error_ && statusCode_ >= 200 && statusCode_ <= 299; }
    // "{request: ..., status: ..., body: ..., error: ..., headers: ...}"
    std::string description() const;

private:
    std::optional<platform::URL> requestURL_;
    std::uint64_t statusCode_ = 0;
    platform::Value body_;
    std::optional<platform::Error> error_;
    platform::HTTPHeaderFields headers_;
    platform::Data data_;
};
