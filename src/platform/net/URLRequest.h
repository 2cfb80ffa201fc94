#pragma once

// A URL load request: URL, method, header fields, body, inactivity time-out,
// cache and cookie policy. A value: copy it to change a copy (the platform's
// immutable request and its mutable variant are this one class).
//
// The body is bytes in memory, a file (its length is known and it can be
// sent again from its start, as a redirect may need), or a BodyStream
// (sent with "Transfer-Encoding: chunked" when its length is not given).
// A body goes with any method; a request without a body sends none (POST,
// PUT and PATCH then say "Content-Length: 0").
//
// The time-out is an inactivity limit: the load fails with -1001 when
// neither a byte arrives nor a byte leaves for that many seconds. A large
// download that keeps moving never times out.
//
// The response body may be bounded (maximumResponseLength): a load whose
// response announces a longer body, or whose body grows past the bound,
// fails with -1103 (kURLErrorDataLengthExceedsMaximum) and the transfer
// stops at once, so a reply kept in memory can never outgrow it. Without a
// bound (the default) a body of any length is delivered.
//
// There is no response cache: every policy loads from the network; the
// policy is kept for callers that read it back.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/BodyStream.h"
#include "HTTPHeaderFields.h"
#include "platform/URL.h"
#include "platform/Value.h"

namespace platform {

enum class URLRequestCachePolicy {
    UseProtocolCachePolicy,
    ReloadIgnoringLocalCacheData,
    ReturnCacheDataElseLoad,
    ReturnCacheDataDontLoad,
};

class HTTPBody {
public:
    enum class Kind { None, Bytes, File, Stream };

    HTTPBody() = default;
    static HTTPBody bytes(Data data);
    // Bytes that the caller keeps too (none: an empty body).
    static HTTPBody sharedBytes(std::shared_ptr<const Data> data);
    static HTTPBody file(std::filesystem::path path);
    static HTTPBody stream(std::shared_ptr<BodyStream> stream, std::optional<std::uint64_t> length = std::nullopt);

    Kind kind() const { return kind_; }
    bool empty() const { return kind_ == Kind::None; }
    const Data& data() const;
    // The bytes as shared: requests are copied at every step (redirects, retries, the
    // connection's own copy), and a body of megabytes must not be copied with them.
    const std::shared_ptr<const Data>& sharedData() const { return data_; }
    const std::filesystem::path& filePath() const { return path_; }
    const std::shared_ptr<BodyStream>& bodyStream() const { return stream_; }
    // The stream's announced length (none: unknown).
    const std::optional<std::uint64_t>& streamLength() const { return length_; }

private:
    Kind kind_ = Kind::None;
    std::shared_ptr<const Data> data_;
    std::filesystem::path path_;
    std::shared_ptr<BodyStream> stream_;
    std::optional<std::uint64_t> length_;
};

class URLRequest {
public:
    static constexpr double kDefaultTimeoutInterval = 60.0;

    explicit URLRequest(URL url, URLRequestCachePolicy cachePolicy = URLRequestCachePolicy::UseProtocolCachePolicy,
                        double timeoutInterval = kDefaultTimeoutInterval);
    // The request for URL text; none when the text is no URL.
    static std::optional<URLRequest> withString(std::string_view url);

    const URL& url() const { return url_; }
    void setURL(URL url) { url_ = std::move(url); }

    // "GET" unless set; any token ("MOVE", "COPY", "PROPFIND").
    const std::string& httpMethod() const { return method_; }
    void setHTTPMethod(std::string method) { method_ = std::move(method); }

    const HTTPHeaderFields& allHTTPHeaderFields() const { return headers_; }
    HTTPHeaderFields& allHTTPHeaderFields() { return headers_; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const { return headers_.value(name); }
    // Sets (replaces) a field; an empty optional removes it.
    void setValue(std::optional<std::string_view> value, std::string_view field);
    // Appends to a field's value with ",".
    void addValue(std::string_view value, std::string_view field) { headers_.add(field, value); }

    const HTTPBody& httpBody() const { return body_; }
    void setHTTPBody(Data data) { body_ = HTTPBody::bytes(std::move(data)); }
    void setHTTPBody(HTTPBody body) { body_ = std::move(body); }
    void setHTTPBodyFile(std::filesystem::path path) { body_ = HTTPBody::file(std::move(path)); }
    void setHTTPBodyStream(std::shared_ptr<BodyStream> stream,
                           std::optional<std::uint64_t> length = std::nullopt) {
        body_ = HTTPBody::stream(std::move(stream), length);
    }

    // Seconds of inactivity before the load fails (0 or less: the default).
    double timeoutInterval() const { return timeout_; }
    void setTimeoutInterval(double seconds) { timeout_ = seconds > 0 ? seconds : kDefaultTimeoutInterval; }

    URLRequestCachePolicy cachePolicy() const { return cachePolicy_; }
    void setCachePolicy(URLRequestCachePolicy policy) { cachePolicy_ = policy; }

    // True (the default): cookies of the shared jar go with the request and
    // cookies of the response go into the jar. A "Cookie" field set by the
    // caller is sent as it is and the jar adds none.
    bool httpShouldHandleCookies() const { return handleCookies_; }
    void setHTTPShouldHandleCookies(bool on) { handleCookies_ = on; }

    // The most body bytes a response of this request may bring (none: no
    // bound). It stays with the request through redirects and challenges.
    const std::optional<std::uint64_t>& maximumResponseLength() const { return maximumResponseLength_; }
    void setMaximumResponseLength(std::optional<std::uint64_t> bytes) { maximumResponseLength_ = bytes; }

    const std::optional<URL>& mainDocumentURL() const { return mainDocumentURL_; }
    void setMainDocumentURL(std::optional<URL> url) { mainDocumentURL_ = std::move(url); }

private:
    URL url_;
    std::string method_ = "GET";
    HTTPHeaderFields headers_;
    HTTPBody body_;
    double timeout_ = kDefaultTimeoutInterval;
    URLRequestCachePolicy cachePolicy_ = URLRequestCachePolicy::UseProtocolCachePolicy;
    bool handleCookies_ = true;
    std::optional<std::uint64_t> maximumResponseLength_;
    std::optional<URL> mainDocumentURL_;
};

}  // namespace platform
