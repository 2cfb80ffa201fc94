/*
 * Parses an HTTP request header that arrives in pieces and builds messages to send. appendBytes
 * cuts the bytes into lines and checks them against the length and count limits. parseLine takes
 * the first non-empty line as the request line and later lines as fields, until an empty line
 * completes the header; bytes after that go to the body. The first error sets failed_, after which
 * every later append is refused. Responses start with a complete header. header() writes the start
 * line and fields with CR LF, optionally passing values through redaction.
 */
#include "HTTPMessage.h"

#include <algorithm>
#include <cctype>

#include "Log.h"
#include "Text.h"

namespace platform {

namespace {

// RFC 9110 token characters.
bool isTokenChar(unsigned char c) {
    // Callers pass unsigned char because std::isalnum is undefined for negative values other than
    // EOF.
    if (std::isalnum(c)) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
        case '-': case '.': case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

bool isToken(std::string_view s) {
    // An empty string is no token, so a field line starting with ":" or a request line starting
    // with a space is refused.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// HTTP/d.d
bool isVersion(std::string_view s) {
    // Exactly eight characters: "HTTP/1.1" passes, while "HTTP/2" and "HTTP/1.10" fail.
    return s.size() == 8 && s.substr(0, 5) == "HTTP/" && std::isdigit(static_cast<unsigned char>(s[5])) &&
           s[6] == '.' && std::isdigit(static_cast<unsigned char>(s[7]));
}

std::string withoutControls(std::string_view s) {
    // Controls are dropped, not escaped. A value "a\r\nX: y" is written as "aX: y" and cannot
    // start a line of its own.
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f) continue;
        out += c;
    }
    return out;
}

}  // namespace

HTTPMessage HTTPMessage::emptyRequest() {
    HTTPMessage m;
    // appendBytes takes bytes only when isRequest_ is set, as it is here.
    m.isRequest_ = true;
    return m;
}

HTTPMessage HTTPMessage::response(int statusCode, std::string_view reasonPhrase, std::string_view version) {
    HTTPMessage m;
    m.statusCode_ = statusCode;
    // An empty reason takes the standard one, so 404 gives "Not Found" and 299 gives "Unknown";
    // the header counts as complete because a response is never parsed.
    m.reason_ = withoutControls(reasonPhrase.empty() ? standardReasonPhrase(statusCode) : reasonPhrase);
    m.version_ = withoutControls(version);
    m.headerComplete_ = true;
    return m;
}

bool HTTPMessage::appendBytes(std::string_view bytes) {
    return appendBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void HTTPMessage::setHeaderLimits(std::size_t maxLineLength, std::size_t maxLines) {
    maxLineLength_ = maxLineLength;
    maxLines_ = maxLines;
}

bool HTTPMessage::fail(ParseError error) {
    failed_ = true;
    parseError_ = error;
    return false;
}

bool HTTPMessage::appendBytes(std::span<const std::uint8_t> bytes) {
    if (failed_ || !isRequest_) return false;
    std::size_t i = 0;
    // Each pass uses up at most one line end; a line split across calls is gathered in pending_
    // until its LF arrives.
    while (i < bytes.size() && !headerComplete_) {
        const auto* begin = bytes.data() + i;
        const auto* end = bytes.data() + bytes.size();
        const auto* lf = std::find(begin, end, static_cast<std::uint8_t>('\n'));
        const std::size_t before = pending_.size();
        pending_.append(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(lf - begin));
        // A NUL, or a CR that something other than the line end follows, can
        // be no part of a request, whatever comes next.
        for (std::size_t k = before > 0 ? before - 1 : 0; k < pending_.size(); ++k) {
            if (pending_[k] == '\0' || (pending_[k] == '\r' && k + 1 < pending_.size()))
                return fail(ParseError::Malformed);
        }
        // The line with its end (at least one more byte) must fit.
        if (pending_.size() + 1 > maxLineLength_)
            return fail(sawStartLine_ || pending_.empty() ? ParseError::HeaderTooLarge : ParseError::RequestLineTooLong);
        if (lf == end) return true;  // the line goes on in later bytes
        i = static_cast<std::size_t>(lf - bytes.data()) + 1;
        // The line ends in CR LF, or in a bare LF.
        if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
        // pending_ is cleared after the move because a moved-from string has an unspecified value.
        const std::string line = std::move(pending_);
        pending_.clear();
        if (!parseLine(line)) return fail(ParseError::Malformed);
        // Stray empty lines before the request line count too; the check is skipped once the
        // header is complete, so its final empty line never trips the limit.
        if (++lines_ >= maxLines_ && !headerComplete_) return fail(ParseError::HeaderTooLarge);
    }
    // Bytes after the header, in this call and in every later one, are stored as body without
    // being parsed.
    if (i < bytes.size()) body_.insert(body_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.end());
    return true;
}

bool HTTPMessage::parseLine(std::string_view line) {
    if (line.find('\r') != std::string_view::npos) return false;
    if (!sawStartLine_) {
        if (line.empty()) return true;  // stray empty lines before a request
        sawStartLine_ = true;
        return parseStartLine(line);
    }
    if (line.empty()) {
        headerComplete_ = true;
        return true;
    }
    return parseFieldLine(line);
}

bool HTTPMessage::parseStartLine(std::string_view line) {
    // Splits at the first two spaces, so "GET /a b HTTP/1.1" leaves "b HTTP/1.1" as the version,
    // which isVersion refuses.
    const std::size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) return false;
    const std::size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return false;
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (!isToken(method) || target.empty() || !isVersion(version)) return false;
    // Bytes above 0x7e are refused whether char is signed or not.
    if (!std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7f; })) return false;
    method_ = method;
    target_ = target;
    version_ = version;
    return true;
}

bool HTTPMessage::parseFieldLine(std::string_view line) {
    // The line is never empty here, since parseLine handles the empty line itself.
    if (isBlank(line.front())) return false;  // obsolete line folding
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view name = line.substr(0, colon);
    if (!isToken(name)) return false;
    const std::string_view value = trimASCIIWhitespace(line.substr(colon + 1));
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
    }
    fields_.emplace_back(std::string(name), std::string(value));
    return true;
}

std::optional<std::string> HTTPMessage::headerField(std::string_view name) const {
    std::optional<std::string> out;
    for (const auto& [n, v] : fields_) {
        // Repeats are joined in the order received, so "Accept: a" and "accept: b" give "a, b"; no
        // match gives nothing.
        if (!equalsIgnoringASCIICase(n, name)) continue;
        if (out) *out += ", " + v;
        else out = v;
    }
    return out;
}

bool HTTPMessage::hasHeaderField(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return equalsIgnoringASCIICase(f.first, name); });
}

void HTTPMessage::setHeaderField(std::string_view name, std::string_view value) {
    // Every field of that name, in any case, is removed first, so the new field lands at the end
    // of the header.
    std::erase_if(fields_, [&](const Field& f) { return equalsIgnoringASCIICase(f.first, name); });
    fields_.emplace_back(withoutControls(name), withoutControls(value));
}

std::string HTTPMessage::startLine() const {
    if (isRequest_) return method_ + ' ' + target_ + ' ' + version_;
    return version_ + ' ' + std::to_string(statusCode_) + ' ' + reason_;
}

std::string HTTPMessage::serializedHeader() const { return header(false); }

std::string HTTPMessage::header(bool redacted) const {
    std::string out = startLine();
    out += "\r\n";
    for (const auto& [n, v] : fields_) {
        out += n;
        out += ": ";
        // Values are written as stored: parsed ones passed the control check and set ones went
        // through withoutControls.
        out += redacted ? redactHeaderValue(n, v) : v;
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

Data HTTPMessage::serialized() const {
    const std::string header = serializedHeader();
    Data out;
    out.reserve(header.size() + body_.size());
    out.insert(out.end(), header.begin(), header.end());
    // The body follows the header byte for byte; no length field is added here.
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
}

std::string HTTPMessage::redactedHeader() const { return header(true); }

std::string_view HTTPMessage::standardReasonPhrase(int statusCode) {
    switch (statusCode) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        // Codes missing from the table, such as 306, 102 or 429, give "Unknown".
        default: return "Unknown";
    }
}

}  // namespace platform
