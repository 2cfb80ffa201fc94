#pragma once

// The answer of an HTTP server to one request: the URL it answers for, the
// status, the header fields (looked up ignoring case) and what they say
// about the body. Every response the connection delivers is an HTTP one, so
// the platform's plain URL response and its HTTP variant are this one class.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "HTTPHeaderFields.h"
#include "platform/URL.h"

namespace platform {

class HTTPURLResponse {
public:
    // The expected length when the response states none.
    static constexpr std::int64_t kUnknownLength = -1;

    HTTPURLResponse(URL url, int statusCode, HTTPHeaderFields headers, std::string httpVersion = "HTTP/1.1");

    const URL& url() const { return url_; }
    int statusCode() const { return status_; }
    const std::string& httpVersion() const { return version_; }
    const HTTPHeaderFields& allHeaderFields() const { return headers_; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const { return headers_.value(name); }

    // "Content-Length" when the body is framed by it (not chunked) and it is
    // a valid number; else kUnknownLength.
    std::int64_t expectedContentLength() const;
    // The media type of "Content-Type" in lower case ("text/html"); none
    // without the field.
    std::optional<std::string> mimeType() const;
    // The "charset" parameter of "Content-Type", in lower case.
    std::optional<std::string> textEncodingName() const;
    // The "filename" of "Content-Disposition", else the URL's last path
    // component, else its host, else "unknown".
    std::string suggestedFilename() const;

    // The English reason phrase of a status ("not found" for 404), lower
    // case as the platform gives it; "server error" or the like for codes
    // it does not know.
    static std::string localizedStringForStatusCode(int statusCode);

private:
    URL url_;
    int status_;
    HTTPHeaderFields headers_;
    std::string version_;
};

}  // namespace platform
