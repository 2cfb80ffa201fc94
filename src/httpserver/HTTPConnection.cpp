#include "HTTPConnection.h"

#include <algorithm>
#include <cmath>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "DDData.h"
#include "DDNumber.h"
#include "DigestNonces.h"
#include "DocumentFolder.h"
#include "HTTPAuthenticationRequest.h"
#include "HTTPDataResponse.h"
#include "HTTPFileResponse.h"
#include "HTTPServer.h"
#include "platform/Clock.h"
#include "platform/DateFormatter.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PercentEncoding.h"
#include "platform/Text.h"
#include "platform/URL.h"
#include "platform/UUID.h"
#include "platform/net/TLSSession.h"

using platform::Data;
using platform::HTTPMessage;

namespace {

// Socket tags.
enum : std::int64_t {
    kTagHeader = 15,
    kTagBodyChunk = 16,
    kTagResponseHeader = 25,  // a response header or a part header of a multi-range body
    kTagWholeBody = 26,
    kTagUniRangeBody = 28,
    kTagMultiRangeBody = 29,
    kTagFinalWrite = 30,      // ends a response
    kTagInterim = 31,         // a "100 Continue" before a body is read
    kTagClosingReply = 45,    // a 400, 405, 414 or 431; the connection closes after it
    kTagDrain = 46,           // bytes a closing connection reads and drops
    kTagTimeoutReply = 47,    // a 408; the connection closes after it
};

// Header lines with their line end, and lines up to the header's end.
constexpr std::size_t kMaxHeaderLineLength = 8190;
constexpr std::size_t kMaxHeaderLines = 101;
// Header bytes are read as they come, at most this many at a time (what
// follows the header goes back to the socket for the body or the next
// request).
constexpr std::int64_t kHeaderReadSize = 8192;
constexpr std::uint32_t kResponsePieceSize = 131072;
// Ranges of files from this length on are sent straight from the file;
// shorter ones cost fewer system calls read and sent as data.
constexpr std::uint64_t kSendFileThreshold = 16384;
constexpr double kWriteTimeout = 30;
constexpr double kLingerTimeout = 5;
constexpr std::uint64_t kLingerMaxBytes = 1 << 20;

using platform::equalsIgnoringASCIICase;

// Compares secrets without stopping at the first difference.
bool equalsInConstantTime(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string md5Hex(std::string_view text) {
    const Data digest = DDData::md5Digest(text);
    return DDData::hexStringValue(digest);
}

// A digest nonce count: 1 to 16 hexadecimal digits.
std::optional<std::uint64_t> parseHex(std::string_view text) {
    if (text.empty() || text.size() > 16) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return value;
}

// "bytes 0-9/100"
std::string contentRange(DDRange range, std::uint64_t contentLength) {
    return fmt::format("bytes {}-{}/{}", range.location, range.location + range.length - 1, contentLength);
}

HTTPMessage newRequest() {
    HTTPMessage request = HTTPMessage::emptyRequest();
    request.setHeaderLimits(kMaxHeaderLineLength, kMaxHeaderLines);
    return request;
}

const HTTPServer::Limits& limitsOf(const HTTPServer* server) {
    static const HTTPServer::Limits defaults;
    return server ? server->limits() : defaults;
}

// What a Range header asks of content of a length: ranges to send, nothing
// to honour (the whole content), or nothing that can be satisfied (416).
struct RangeRequest {
    enum Kind { Ranges, Ignore, Unsatisfiable } kind = Ignore;
    std::vector<DDRange> ranges;
};

RangeRequest readRangeRequest(std::string_view header, std::uint64_t length) {
    using platform::equalsIgnoringASCIICase;
    const std::size_t eq = header.find('=');
    if (eq == std::string_view::npos) return {};
    if (!equalsIgnoringASCIICase(platform::trimASCIIWhitespace(header.substr(0, eq)), "bytes")) return {};

    RangeRequest out;
    bool satisfiable = false;  // some range starts inside the content
    bool inside = true;        // every range lies wholly inside it
    std::string_view rest = platform::trimASCIIWhitespace(header.substr(eq + 1));
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view element = platform::trimASCIIWhitespace(rest.substr(0, comma));
        const std::size_t dash = element.find('-');
        DDRange range;
        if (dash == std::string_view::npos) {
            std::uint64_t index;
            if (!DDNumber::parseDigits(element, index)) return {};
            range = DDRange{index, 1};
            satisfiable = satisfiable || index < length;
        } else if (dash == 0) {
            std::uint64_t suffix;
            if (!DDNumber::parseDigits(element.substr(1), suffix)) return {};
            satisfiable = satisfiable || (suffix > 0 && length > 0);
            if (suffix > length) inside = false;
            else range = DDRange{length - suffix, suffix};
        } else if (dash == element.size() - 1) {
            std::uint64_t start;
            if (!DDNumber::parseDigits(element.substr(0, dash), start)) return {};
            satisfiable = satisfiable || start < length;
            if (start >= length) inside = false;
            else range = DDRange{start, length - start};
        } else {
            std::uint64_t first, last;
            if (!DDNumber::parseDigits(element.substr(0, dash), first) ||
                !DDNumber::parseDigits(element.substr(dash + 1), last) || first > last)
                return {};
            satisfiable = satisfiable || first < length;
            // Checked before adding one, so that the length cannot wrap.
            if (last >= length) inside = false;
            else range = DDRange{first, last - first + 1};
        }
        // Wholly inside the content, and not empty.
        if (range.length == 0 || range.location >= length || range.length > length - range.location) inside = false;
        out.ranges.push_back(range);
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    if (!satisfiable) return {RangeRequest::Unsatisfiable, {}};
    if (!inside) return {};
    for (std::size_t i = 0; i < out.ranges.size(); ++i)
        for (std::size_t j = i + 1; j < out.ranges.size(); ++j)
            if (DDIntersectionRange(out.ranges[i], out.ranges[j]).length > 0) return {};
    out.kind = RangeRequest::Ranges;
    return out;
}

// The methods a connection may be asked about for "Allow".
constexpr std::string_view kKnownMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"};

}  // namespace

// ---------------------------------------------------------------------------
// Life

HTTPConnection::HTTPConnection(std::shared_ptr<AsyncSocket> socket, HTTPServer* server)
    : asyncSocket_(std::move(socket)), server_(server), request_(newRequest()) {
    asyncSocket_->setDelegate(this);
    asyncSocket_->enablePreBuffering();
    // The first request's header is due from the connection's start.
    enterPhase(Phase::Header);
}

HTTPConnection::~HTTPConnection() {
    if (asyncSocket_) {
        asyncSocket_->setDelegate(nullptr);
        asyncSocket_->disconnect();
    }
}

void HTTPConnection::die() {
    if (dead_) return;
    dead_ = true;
    platform::NotificationCenter::defaultCenter().post(std::string(HTTPConnectionDidDieNotification), this);
}

// ---------------------------------------------------------------------------
// Hooks

bool HTTPConnection::supportsMethod(std::string_view method, std::string_view) {
    return method == "GET" || method == "HEAD";
}

bool HTTPConnection::isSecureServer() { return false; }

platform::Array HTTPConnection::sslIdentityAndCertificates() { return {}; }

bool HTTPConnection::isPasswordProtected(std::string_view) { return false; }

bool HTTPConnection::useDigestAccessAuthentication() { return true; }

std::string HTTPConnection::realm() { return std::string(kDefaultRealm); }

std::optional<std::string> HTTPConnection::passwordForUser(std::string_view) { return std::nullopt; }

std::shared_ptr<HTTPResponse> HTTPConnection::httpResponseForMethod(std::string_view, std::string_view path) {
    const auto filePath = filePathForURI(path);
    if (!filePath) return nullptr;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*filePath, ec)) return nullptr;
    auto response = std::make_shared<HTTPFileResponse>(*filePath);
    if (!response->isOpen()) {
        // Out of descriptors is no missing file.
        if (DocumentFolder::isResourceShortage(response->openError())) return HTTPStatusResponse::serviceUnavailable();
        return nullptr;
    }
    return response;
}

void HTTPConnection::prepareForBodyWithSize(std::uint64_t) {}

void HTTPConnection::processDataChunk(const Data&) {}

// ---------------------------------------------------------------------------
// Paths and dates

std::optional<std::filesystem::path> HTTPConnection::filePathForURI(std::string_view uri) const {
    if (!server_ || !server_->documentRoot()) return std::nullopt;
    const platform::URL& rootURL = *server_->documentRoot();
    const auto rootPath = rootURL.filePath();
    if (!rootPath) return std::nullopt;

    std::string relative(uri);
    while (relative.size() >= 2 && relative.front() == '/') relative.erase(0, 1);
    if (!relative.empty() && relative.back() == '/') relative += "index.html";

    // Resolve against the root as a folder (its URL ending in "/").
    std::string base = rootURL.absoluteString();
    if (base.empty() || base.back() != '/') base += '/';
    const auto baseURL = platform::URL::parse(base);
    if (!baseURL) return std::nullopt;
    const auto resolved = platform::URL::parse(relative, *baseURL);
    if (!resolved || !resolved->isFileURL()) return std::nullopt;
    const auto decoded = resolved->filePath();
    if (!decoded) return std::nullopt;

    // Decide on the normalised path, component by component, so that escaped
    // dots ("%2e%2e") and look-alike folders ("/root2") cannot lead out.
    std::filesystem::path path = decoded->lexically_normal();
    std::filesystem::path root = rootPath->lexically_normal();
    if (path.has_filename() == false && path != path.root_path()) path = path.parent_path();
    if (root.has_filename() == false && root != root.root_path()) root = root.parent_path();
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p)
        if (p == path.end() || *p != *r) return std::nullopt;
    return path;
}

std::string HTTPConnection::dateAsString(platform::Date date) { return platform::DateFormatter::httpDate(date); }

// ---------------------------------------------------------------------------
// Byte ranges

std::optional<std::vector<DDRange>> HTTPConnection::parseRanges(std::string_view header, std::uint64_t length) {
    RangeRequest request = readRangeRequest(header, length);
    if (request.kind != RangeRequest::Ranges) return std::nullopt;
    return std::move(request.ranges);
}

bool HTTPConnection::isUnsatisfiableRange(std::string_view header, std::uint64_t length) {
    return readRangeRequest(header, length).kind == RangeRequest::Unsatisfiable;
}

std::optional<std::string> HTTPConnection::requestHost() const {
    if (authority_) return authority_;
    return request_.headerField("Host");
}

// ---------------------------------------------------------------------------
// Authentication

std::string HTTPConnection::generateNonce() { return DigestNonces::issue(); }

bool HTTPConnection::isRecentNonce(std::string_view nonce) {
    return DigestNonces::check(nonce) == DigestNonces::State::Fresh;
}

bool HTTPConnection::isAuthenticated() {
    staleNonce_ = false;
    const auto header = request_.headerField("Authorization");
    const HTTPAuthenticationRequest auth(header ? std::optional<std::string_view>(*header) : std::nullopt);

    if (useDigestAccessAuthentication()) {
        if (!auth.isDigest() || !auth.username()) return false;
        if (!auth.uri() || *auth.uri() != request_.requestURL()) return false;
        if (!auth.nonce() || !auth.nc() || !auth.cnonce() || !auth.response() || !auth.realm()) return false;
        // The challenge's realm, the "auth" quality of protection and MD5 (the
        // default) are all that is offered.
        if (*auth.realm() != realm()) return false;
        if (!auth.qop() || *auth.qop() != "auth") return false;
        if (auth.algorithm() && !equalsIgnoringASCIICase(*auth.algorithm(), "MD5")) return false;
        const auto nc = parseHex(*auth.nc());
        if (!nc) return false;
        // Only nonces this process issued (an empty or invented one is none).
        const DigestNonces::State state = DigestNonces::check(*auth.nonce());
        if (state == DigestNonces::State::Unknown) return false;
        const auto password = passwordForUser(*auth.username());
        if (!password) return false;

        const std::string ha1 = md5Hex(fmt::format("{}:{}:{}", *auth.username(), *auth.realm(), *password));
        const std::string ha2 = md5Hex(fmt::format("{}:{}", request_.requestMethod(), *auth.uri()));
        const std::string expected =
            md5Hex(fmt::format("{}:{}:{}:{}:{}:{}", ha1, *auth.nonce(), *auth.nc(), *auth.cnonce(), *auth.qop(), ha2));
        if (!equalsInConstantTime(expected, *auth.response())) return false;
        // The right credentials on an old nonce: the client asks again with
        // a fresh one (stale=true), without asking the user.
        if (state == DigestNonces::State::Expired) {
            staleNonce_ = true;
            return false;
        }
        // A count used before (on any connection) is a replay.
        return DigestNonces::useCount(*auth.nonce(), *nc);
    }

    if (!auth.isBasic() || !auth.base64Credentials()) return false;
    const std::string credentials = platform::toString(DDData::base64Decoded(*auth.base64Credentials()));
    if (!platform::isValidUTF8(credentials)) return false;
    const std::size_t colon = credentials.find(':');
    if (colon == std::string::npos) return false;
    const std::string user = credentials.substr(0, colon);
    const auto password = passwordForUser(user);
    return password && equalsInConstantTime(*password, std::string_view(credentials).substr(colon + 1));
}

void HTTPConnection::addDigestAuthChallenge(HTTPMessage& response) {
    response.setHeaderField("WWW-Authenticate", fmt::format("Digest realm=\"{}\", qop=\"auth\", nonce=\"{}\"{}", realm(),
                                                            generateNonce(), staleNonce_ ? ", stale=true" : ""));
}

void HTTPConnection::addBasicAuthChallenge(HTTPMessage& response) {
    response.setHeaderField("WWW-Authenticate", fmt::format("Basic realm=\"{}\"", realm()));
}

// ---------------------------------------------------------------------------
// Socket events

bool HTTPConnection::onSocketWillConnect(AsyncSocket& sock) {
    if (isSecureServer()) {
        const platform::Array certificates = sslIdentityAndCertificates();
        if (!certificates.empty()) {
            platform::log("Securing connection...");
            platform::Value settings = platform::Value::dictionary();
            settings.set(platform::kTLSIsServerKey, true);
            settings.set(platform::kTLSCertificatesKey, certificates);
            settings.set(platform::kTLSLevelKey, "kCFStreamSocketSecurityLevelNegotiatedSSL");
            settings.set(AsyncSocket::kTLSHandshakeTimeoutKey, limitsOf(server_).headerTimeout);
            sock.startTLS(settings);
        }
    }
    return true;
}

void HTTPConnection::onSocketDidConnectToHost(AsyncSocket& sock, const std::string&, std::uint16_t) {
    // Nothing waits for the peer's ACK before leaving (Nagle): replies go out
    // when complete, and responses with a body are sent corked (setCorked).
    const int yes = 1;
    ::setsockopt(sock.nativeSocket(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    readRequestHeader();
}

void HTTPConnection::onSocketDidSecure(AsyncSocket& sock, bool success) {
    // Never fall back to plain text on a connection that was to be secured.
    if (!success) sock.disconnect();
}

void HTTPConnection::onSocketDidDisconnect(AsyncSocket&) {
    // The server drops the connection when it hears of its death; keep it
    // alive until this callback has returned.
    const auto self = weak_from_this().lock();
    die();
}

void HTTPConnection::onSocketDidReadData(AsyncSocket& sock, Data data, std::int64_t tag) {
    // A connection that is closing takes nothing more as a request.
    if (phase_ == Phase::Closing && tag != kTagDrain) return;
    switch (tag) {
        case kTagHeader: onHeaderBytes(data); break;
        case kTagBodyChunk:
            deadline_ = platform::Clock::monotonic() + limitsOf(server_).bodyIdleTimeout;
            onBodyChunk(data);
            break;
        case kTagDrain:
            lingerBytes_ += data.size();
            if (lingerBytes_ > kLingerMaxBytes) sock.disconnect();
            else sock.readDataWithTimeout(kLingerTimeout, kTagDrain);
            break;
        default: break;
    }
}

void HTTPConnection::onSocketDidReadPartialDataOfLength(AsyncSocket&, std::size_t, std::int64_t tag) {
    // A body that keeps coming, however slowly, is no idle one.
    if (tag == kTagBodyChunk && phase_ == Phase::Body)
        deadline_ = platform::Clock::monotonic() + limitsOf(server_).bodyIdleTimeout;
}

// ---------------------------------------------------------------------------
// Time-outs

void HTTPConnection::enterPhase(Phase phase) {
    const HTTPServer::Limits& limits = limitsOf(server_);
    double timeout = 0;
    switch (phase) {
        case Phase::Idle: timeout = limits.keepAliveTimeout; break;
        case Phase::Header: timeout = limits.headerTimeout; break;
        case Phase::Body: timeout = limits.bodyIdleTimeout; break;
        case Phase::Response: timeout = limits.sendIdleTimeout; break;
        case Phase::Closing: timeout = 2 * kLingerTimeout; break;
    }
    phase_ = phase;
    deadline_ = platform::Clock::monotonic() + timeout;
    sendProgress_ = 0;
}

void HTTPConnection::checkTimeouts(double now) {
    if (dead_ || now < deadline_) return;
    switch (phase_) {
        case Phase::Response: {
            // A response is stalled only when the client took nothing of
            // the current write since the last look.
            std::uint64_t done = 0;
            const float progress = asyncSocket_->progressOfWriteReturningTag(nullptr, &done, nullptr);
            if (std::isnan(progress) || done != sendProgress_) {
                sendProgress_ = done;
                deadline_ = now + limitsOf(server_).sendIdleTimeout;
                return;
            }
            platform::log("HTTP Server: closing a connection whose client takes none of its response");
            asyncSocket_->disconnect();
            return;
        }
        case Phase::Header:
        case Phase::Body:
            if (requestBytesSeen_) {
                handleRequestTimeout();
                return;
            }
            [[fallthrough]];
        case Phase::Idle:
        case Phase::Closing: asyncSocket_->disconnect(); return;
    }
}

// ---------------------------------------------------------------------------
// Reading a request

void HTTPConnection::readRequestHeader() { asyncSocket_->readDataWithTimeout(-1, kHeaderReadSize, kTagHeader); }

void HTTPConnection::onHeaderBytes(const Data& bytes) {
    if (!requestBytesSeen_) {
        requestBytesSeen_ = true;
        // A later request's header is due from its first byte.
        if (phase_ == Phase::Idle) enterPhase(Phase::Header);
    }
    if (!request_.appendBytes(bytes)) {
        switch (request_.parseError()) {
            case HTTPMessage::ParseError::RequestLineTooLong: handleRequestTooLarge(414); break;
            case HTTPMessage::ParseError::HeaderTooLarge: handleRequestTooLarge(431); break;
            default: handleInvalidRequest(); break;
        }
        return;
    }
    if (!request_.isHeaderComplete()) {
        readRequestHeader();
        return;
    }
    // What came after the header is the body's or the next request's.
    if (!request_.body().empty()) {
        asyncSocket_->putBackData(request_.body());
        request_.setBody({});
    }
    onHeaderComplete();
}

void HTTPConnection::onHeaderComplete() {
    const std::string& method = request_.requestMethod();
    const std::string& raw = request_.requestURL();
    // An absolute-form target ("http://host/a?b") names its path, and its
    // host stands for the Host field.
    authority_.reset();
    target_ = raw;
    for (std::string_view scheme : {"http://", "https://"}) {
        if (raw.size() < scheme.size() || !equalsIgnoringASCIICase(std::string_view(raw).substr(0, scheme.size()), scheme))
            continue;
        const std::size_t end = raw.find_first_of("/?#", scheme.size());
        authority_ = raw.substr(scheme.size(), end == std::string::npos ? std::string::npos : end - scheme.size());
        const std::string rest = end == std::string::npos ? std::string() : raw.substr(end);
        target_ = rest.starts_with('/') ? rest : "/" + rest;
        break;
    }
    const std::string& path = target_;
    const auto contentLength = request_.headerField("Content-Length");

    // Bodies are framed by Content-Length only; a request that asks for
    // another framing cannot be read safely.
    if (request_.hasHeaderField("Transfer-Encoding")) {
        handleInvalidRequest();
        return;
    }
    if (method == "POST" || method == "PUT") {
        std::uint64_t length = 0;
        if (!contentLength || !DDNumber::parseDigits(*contentLength, length)) {
            handleInvalidRequest();
            return;
        }
        requestContentLength_ = length;
    } else {
        if (contentLength) {
            handleInvalidRequest();
            return;
        }
        requestContentLength_ = 0;
    }
    requestContentLengthReceived_ = 0;

    if (!supportsMethod(method, path)) {
        handleUnknownMethod(method);
        return;
    }

    // Requests that will be refused are refused before their body is read,
    // so that the body never reaches processDataChunk().
    pendingRejection_ = 0;
    if (request_.version() != "HTTP/1.1") pendingRejection_ = 505;
    else if (isPasswordProtected(path) && !isAuthenticated()) pendingRejection_ = 401;

    if (requestContentLength_ == 0) {
        replyToHTTPRequest();
        return;
    }
    enterPhase(Phase::Body);
    if (pendingRejection_ == 0) {
        // A client that waits for leave to send its body gets it at once.
        if (const auto expect = request_.headerField("Expect"); expect && equalsIgnoringASCIICase(*expect, "100-continue"))
            asyncSocket_->writeData(platform::toData("HTTP/1.1 100 Continue\r\n\r\n"), kWriteTimeout, kTagInterim);
        prepareForBodyWithSize(requestContentLength_);
    }
    readNextBodyChunk();
}

void HTTPConnection::readNextBodyChunk() {
    const std::uint64_t remaining = requestContentLength_ - requestContentLengthReceived_;
    asyncSocket_->readDataToLength(std::min<std::uint64_t>(remaining, kBodyChunkSize), -1, kTagBodyChunk);
}

void HTTPConnection::onBodyChunk(const Data& chunk) {
    requestContentLengthReceived_ += chunk.size();
    if (pendingRejection_ == 0) processDataChunk(chunk);
    if (requestContentLengthReceived_ < requestContentLength_) readNextBodyChunk();
    else replyToHTTPRequest();
}

// ---------------------------------------------------------------------------
// Replying

void HTTPConnection::replyToHTTPRequest() {
    if (pendingRejection_ == 505) {
        handleVersionNotSupported(request_.version());
        return;
    }
    if (pendingRejection_ == 401) {
        handleAuthenticationFailed();
        return;
    }

    const std::string method = request_.requestMethod();
    enterPhase(Phase::Response);
    httpResponse_ = httpResponseForMethod(method, target_);
    if (!httpResponse_) {
        handleResourceNotFound();
        return;
    }
    responseLength_ = httpResponse_->contentLength();
    bodyBytesSent_ = 0;

    const int status = httpResponse_->statusCode();
    HTTPMessage response = HTTPMessage::response(status);
    bool ranged = false;
    if (const auto rangeHeader = status == 200 ? request_.headerField("Range") : std::nullopt) {
        RangeRequest ranges = readRangeRequest(*rangeHeader, responseLength_);
        if (ranges.kind == RangeRequest::Unsatisfiable) {
            httpResponse_.reset();
            handleRangeNotSatisfiable(responseLength_);
            return;
        }
        if (ranges.kind == RangeRequest::Ranges) {
            ranges_ = std::move(ranges.ranges);
            rangeIndex_ = 0;
            ranged = true;
            if (ranges_.size() == 1) prepareUniRangeResponse(response);
            else prepareMultiRangeResponse(response);
        }
    }
    if (!ranged) response.setHeaderField("Content-Length", std::to_string(responseLength_));
    sendResponseHeader(response);
}

void HTTPConnection::prepareUniRangeResponse(HTTPMessage& response) {
    const DDRange range = ranges_.front();
    response = HTTPMessage::response(206);
    response.setHeaderField("Content-Length", std::to_string(range.length));
    response.setHeaderField("Content-Range", contentRange(range, responseLength_));
}

void HTTPConnection::prepareMultiRangeResponse(HTTPMessage& response) {
    response = HTTPMessage::response(206);
    rangesBoundry_ = platform::UUID::random().string();
    rangesHeaders_.clear();
    std::uint64_t total = 0;
    for (const DDRange& range : ranges_) {
        const std::string part = fmt::format("\r\n--{}\r\nContent-Range: {}\r\n\r\n", rangesBoundry_,
                                             contentRange(range, responseLength_));
        rangesHeaders_.push_back(platform::toData(part));
        total += part.size() + range.length;
    }
    total += fmt::format("\r\n--{}--\r\n", rangesBoundry_).size();
    response.setHeaderField("Content-Length", std::to_string(total));
    response.setHeaderField("Content-Type", fmt::format("multipart/byteranges; boundary={}", rangesBoundry_));
}

void HTTPConnection::preprocessResponse(HTTPMessage& response) {
    response.setHeaderField("Date", dateAsString(platform::Date::now()));
    response.setHeaderField("Accept-Ranges", "bytes");
    if (!httpResponse_) return;
    for (const auto& [name, value] : httpResponse_->httpHeaders()) {
        if (equalsIgnoringASCIICase(name, "Content-Length") || equalsIgnoringASCIICase(name, "Transfer-Encoding")) continue;
        // Several ranges are one multipart/byteranges body.
        if (ranges_.size() > 1 && equalsIgnoringASCIICase(name, "Content-Type")) continue;
        response.setHeaderField(name, value);
    }
}

void HTTPConnection::preprocessErrorResponse(HTTPMessage& response) {
    response.setHeaderField("Date", dateAsString(platform::Date::now()));
    response.setHeaderField("Accept-Ranges", "bytes");
}

// While a response is being written, the socket holds partial segments back
// (TCP_CORK), so that the header and the body pieces, written in small
// steps, leave in full-sized segments; the end of the response releases the
// rest at once.
void HTTPConnection::setCorked(bool on) {
    if (corked_ == on) return;
    corked_ = on;
    const int value = on ? 1 : 0;
    ::setsockopt(asyncSocket_->nativeSocket(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

void HTTPConnection::sendResponseHeader(HTTPMessage& response) {
    preprocessResponse(response);
    Data header = platform::toData(response.serializedHeader());
    setCorked(true);

    if (request_.requestMethod() == "HEAD") {
        asyncSocket_->writeData(std::move(header), kWriteTimeout, kTagFinalWrite);
        return;
    }
    if (ranges_.empty()) {
        if (responseLength_ == 0) {
            asyncSocket_->writeData(std::move(header), kWriteTimeout, kTagFinalWrite);
            return;
        }
        asyncSocket_->writeData(std::move(header), kWriteTimeout, kTagResponseHeader);
        continueWholeBody();
    } else if (ranges_.size() == 1) {
        asyncSocket_->writeData(std::move(header), kWriteTimeout, kTagResponseHeader);
        httpResponse_->setOffset(ranges_.front().location);
        continueUniRange();
    } else {
        asyncSocket_->writeData(std::move(header), kWriteTimeout, kTagResponseHeader);
        startRangePart();
    }
}

// Writes the next piece of at most `remaining` bytes: 16 KB or more of a
// file all at once, sent straight from the file; anything else read here in
// pieces of at most 131072 bytes. A response that ends early (a file that shrank)
// cannot keep the promise of its Content-Length: the connection is closed,
// so that the client does not wait for ever nor read the next reply as body.
bool HTTPConnection::writePiece(std::uint64_t remaining, std::int64_t tag) {
    const int fd = remaining >= kSendFileThreshold ? httpResponse_->fileDescriptor() : -1;
    if (fd >= 0) {
        // The rest at once: the bytes go from the file to the socket as it
        // takes them, none is held here. A file that shrank closes the
        // socket when it ends.
        const std::uint64_t offset = httpResponse_->offset();
        httpResponse_->setOffset(offset + remaining);
        if (tag == kTagWholeBody) bodyBytesSent_ += remaining;
        asyncSocket_->writeFile(fd, offset, remaining, -1, tag);
        return true;
    }
    const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, kResponsePieceSize));
    Data piece = httpResponse_->readDataOfLength(want);
    if (piece.empty()) {
        abortResponse("the content ended before its announced length");
        return false;
    }
    if (piece.size() > want) piece.resize(want);  // never more than announced
    if (tag == kTagWholeBody) bodyBytesSent_ += piece.size();
    asyncSocket_->writeData(std::move(piece), -1, tag);
    return true;
}

void HTTPConnection::continueWholeBody() {
    const std::uint64_t remaining = responseLength_ - bodyBytesSent_;
    if (remaining == 0) {
        responseDidFinish();
        return;
    }
    writePiece(remaining, kTagWholeBody);
}

void HTTPConnection::continueUniRange() {
    const std::uint64_t end = DDMaxRange(ranges_.front());
    const std::uint64_t offset = httpResponse_->offset();
    if (offset >= end) {
        responseDidFinish();
        return;
    }
    writePiece(end - offset, kTagUniRangeBody);
}

void HTTPConnection::startRangePart() {
    asyncSocket_->writeData(rangesHeaders_[rangeIndex_], kWriteTimeout, kTagResponseHeader);
    httpResponse_->setOffset(ranges_[rangeIndex_].location);
    writePiece(ranges_[rangeIndex_].length, kTagMultiRangeBody);
}

void HTTPConnection::continueMultiRange() {
    const std::uint64_t end = DDMaxRange(ranges_[rangeIndex_]);
    const std::uint64_t offset = httpResponse_->offset();
    if (offset < end) {
        writePiece(end - offset, kTagMultiRangeBody);
        return;
    }
    if (++rangeIndex_ < ranges_.size()) {
        startRangePart();
        return;
    }
    asyncSocket_->writeData(platform::toData(fmt::format("\r\n--{}--\r\n", rangesBoundry_)), kWriteTimeout,
                            kTagFinalWrite);
}

void HTTPConnection::onSocketDidWriteDataWithTag(AsyncSocket& sock, std::int64_t tag) {
    if (phase_ == Phase::Response) deadline_ = platform::Clock::monotonic() + limitsOf(server_).sendIdleTimeout;
    switch (tag) {
        case kTagClosingReply: lingerAndClose(); break;
        case kTagWholeBody: continueWholeBody(); break;
        case kTagUniRangeBody: continueUniRange(); break;
        case kTagMultiRangeBody: continueMultiRange(); break;
        case kTagFinalWrite: responseDidFinish(); break;
        default: break;
    }
}

void HTTPConnection::responseDidFinish() {
    setCorked(false);
    httpResponse_.reset();
    ranges_.clear();
    rangesHeaders_.clear();
    rangesBoundry_.clear();
    rangeIndex_ = 0;
    responseLength_ = bodyBytesSent_ = 0;
    pendingRejection_ = 0;
    request_ = newRequest();
    requestBytesSeen_ = false;
    enterPhase(Phase::Idle);
    readRequestHeader();
}

void HTTPConnection::abortResponse(const char* why) {
    platform::log("HTTP Server: closing the connection: {}", why);
    httpResponse_.reset();
    asyncSocket_->disconnect();
}

// ---------------------------------------------------------------------------
// Error replies

void HTTPConnection::sendErrorReply(HTTPMessage& response, std::int64_t tag) {
    response.setHeaderField("Content-Length", "0");
    preprocessErrorResponse(response);
    asyncSocket_->writeData(platform::toData(response.serializedHeader()), kWriteTimeout, tag);
}

void HTTPConnection::handleVersionNotSupported(std::string_view version) {
    platform::log("HTTP Server: Error 505 - Version Not Supported: {}", version);
    HTTPMessage response = HTTPMessage::response(505);
    sendErrorReply(response, kTagFinalWrite);
}

void HTTPConnection::handleAuthenticationFailed() {
    platform::log("HTTP Server: Error 401 - Unauthorized");
    HTTPMessage response = HTTPMessage::response(401);
    if (useDigestAccessAuthentication()) addDigestAuthChallenge(response);
    else addBasicAuthChallenge(response);
    sendErrorReply(response, kTagFinalWrite);
}

void HTTPConnection::handleInvalidRequest() {
    platform::log("HTTP Server: Error 400 - Bad Request");
    HTTPMessage response = HTTPMessage::response(400);
    sendErrorReply(response, kTagClosingReply);
}

void HTTPConnection::handleUnknownMethod(std::string_view method) {
    platform::log("HTTP Server: Error 405 - Method Not Allowed: {}", method);
    HTTPMessage response = HTTPMessage::response(405);
    std::string allowed;
    for (std::string_view known : kKnownMethods) {
        if (!supportsMethod(known, target_)) continue;
        if (!allowed.empty()) allowed += ", ";
        allowed += known;
    }
    response.setHeaderField("Allow", allowed);
    sendErrorReply(response, kTagClosingReply);
}

void HTTPConnection::handleResourceNotFound() {
    platform::log("HTTP Server: Error 404 - Not Found");
    HTTPMessage response = HTTPMessage::response(404);
    sendErrorReply(response, kTagFinalWrite);
}

void HTTPConnection::handleRequestTooLarge(int status) {
    platform::log("HTTP Server: Error {} - {}", status, HTTPMessage::standardReasonPhrase(status));
    HTTPMessage response = HTTPMessage::response(status);
    sendErrorReply(response, kTagClosingReply);
}

void HTTPConnection::handleRangeNotSatisfiable(std::uint64_t contentLength) {
    platform::log("HTTP Server: Error 416 - Range Not Satisfiable");
    HTTPMessage response = HTTPMessage::response(416);
    response.setHeaderField("Content-Range", fmt::format("bytes */{}", contentLength));
    sendErrorReply(response, kTagFinalWrite);
}

// The request stopped coming in: the client hears why, and the connection
// closes once that is written (a read may still be waiting; nothing it
// brings is taken).
void HTTPConnection::handleRequestTimeout() {
    platform::log("HTTP Server: Error 408 - Request Timeout");
    enterPhase(Phase::Closing);
    HTTPMessage response = HTTPMessage::response(408);
    response.setHeaderField("Connection", "close");
    sendErrorReply(response, kTagTimeoutReply);
    asyncSocket_->disconnectAfterWriting();
}

// After a reply that ends the connection: send our end, then read and drop
// what the client still sends until it closes (or a time or size limit is
// reached). Closing at once with unread bytes would reset the connection,
// and the client could lose the reply.
void HTTPConnection::lingerAndClose() {
    enterPhase(Phase::Closing);
    ::shutdown(asyncSocket_->nativeSocket(), SHUT_WR);
    lingerBytes_ = 0;
    asyncSocket_->readDataWithTimeout(kLingerTimeout, kTagDrain);
}
