/*
 * Builds request bodies and requests. Each HTTPBody factory sets the kind together with the one
 * member that kind uses, so a body holds bytes, a file path or a stream, never two. The request
 * constructor passes its time-out through setTimeoutInterval, so 0 or any negative value becomes
 * the 60-second default.
 */
#include "URLRequest.h"

namespace platform {

HTTPBody HTTPBody::bytes(Data data) {
    HTTPBody b;
    b.kind_ = Kind::Bytes;
    b.data_ = std::make_shared<const Data>(std::move(data));
    return b;
}

HTTPBody HTTPBody::sharedBytes(std::shared_ptr<const Data> data) {
    HTTPBody b;
    b.kind_ = Kind::Bytes;
    // A null pointer becomes a shared empty Data, so a Bytes body made here always has a non-null
    // sharedData().
    b.data_ = data ? std::move(data) : std::make_shared<const Data>();
    return b;
}

const Data& HTTPBody::data() const {
    // None, File and Stream bodies have no data_, so they return this one static empty Data
    // instead of dereferencing null.
    static const Data none;
    return data_ ? *data_ : none;
}

HTTPBody HTTPBody::file(std::filesystem::path path) {
    HTTPBody b;
    b.kind_ = Kind::File;
    b.path_ = std::move(path);
    return b;
}

HTTPBody HTTPBody::stream(std::shared_ptr<BodyStream> stream, std::optional<std::uint64_t> length) {
    HTTPBody b;
    // A null stream gives a None body, so empty() is true and no stream is sent.
    b.kind_ = stream ? Kind::Stream : Kind::None;
    b.stream_ = std::move(stream);
    b.length_ = length;
    return b;
}

URLRequest::URLRequest(URL url, URLRequestCachePolicy cachePolicy, double timeoutInterval)
    : url_(std::move(url)), cachePolicy_(cachePolicy) {
    setTimeoutInterval(timeoutInterval);
}

std::optional<URLRequest> URLRequest::withString(std::string_view url) {
    auto parsed = URL::parse(url);
    // Text that does not parse gives no request at all rather than a request with a broken URL.
    if (!parsed) return std::nullopt;
    return URLRequest(std::move(*parsed));
}

void URLRequest::setValue(std::optional<std::string_view> value, std::string_view field) {
    if (value)
        headers_.set(field, *value);
    else
        headers_.remove(field);
}

}  // namespace platform
