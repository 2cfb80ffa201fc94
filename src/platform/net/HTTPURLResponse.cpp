/*
 * Derives facts about the body from a response's header fields on each call, storing nothing
 * beyond the URL, status, fields and version given to the constructor. The helpers trim and
 * parameter split a header such as Content-Type into its leading value and its semicolon-separated
 * parameters, honouring quoted strings. mimeType, textEncodingName and suggestedFilename share
 * that one parser. localizedStringForStatusCode is static and maps a code to a phrase with no
 * response needed.
 */
#include "HTTPURLResponse.h"

#include <cctype>
#include <charconv>
#include <vector>

#include "platform/Text.h"

namespace platform {

namespace {

// Strips only spaces and tabs, the whitespace that header values carry; every other character is
// kept.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The value of parameter `name` in a header such as
// `text/html; charset="utf-8"` or `attachment; filename=a.txt`.
std::optional<std::string> parameter(std::string_view header, std::string_view name) {
    // Split at the semicolons outside quotes; the first piece is the type.
    std::vector<std::string_view> pieces;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < header.size(); ++i) {
        char c = header[i];
        // A backslash inside quotes skips the next character, so an escaped quote or semicolon
        // neither ends the quoted run nor splits the header.
        if (quoted && c == '\\') {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            pieces.push_back(header.substr(start, i - start));
            start = i + 1;
        }
    }
    pieces.push_back(header.substr(start));
    // Piece 0 is the type itself and is never read as a parameter. Pieces without '=' or with
    // another name are skipped, and the first match wins.
    for (std::size_t p = 1; p < pieces.size(); ++p) {
        std::size_t eq = pieces[p].find('=');
        if (eq == std::string_view::npos || !equalsIgnoringASCIICase(trim(pieces[p].substr(0, eq)), name)) continue;
        std::string_view raw = trim(pieces[p].substr(eq + 1));
        // An unquoted value, or one too short to be quoted, is returned as trimmed; a lone '"'
        // comes back unchanged.
        if (raw.size() < 2 || raw.front() != '"') return std::string(raw);
        std::string out;
        // Copies up to the closing quote and drops escaping backslashes: the quoted text a\"b.txt
        // gives a"b.txt. An unclosed quote is read to the end.
        for (std::size_t i = 1; i < raw.size() && raw[i] != '"'; ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
            out += raw[i];
        }
        return out;
    }
    return std::nullopt;
}

}  // namespace

HTTPURLResponse::HTTPURLResponse(URL url, int statusCode, HTTPHeaderFields headers, std::string httpVersion)
    : url_(std::move(url)), status_(statusCode), headers_(std::move(headers)), version_(std::move(httpVersion)) {}

std::int64_t HTTPURLResponse::expectedContentLength() const {
    auto te = headers_.value("Transfer-Encoding");
    // Chunked framing overrides any Content-Length, so a response with both reports an unknown
    // length.
    if (te && asciiLowercase(*te).find("chunked") != std::string::npos) return kUnknownLength;
    auto values = headers_.values("Content-Length");
    if (values.empty()) return kUnknownLength;
    std::int64_t length = kUnknownLength;
    // Each Content-Length field must be a non-negative whole number and all of them must agree.
    // Fields "10" and "10" give 10, while "10" and "12" give -1; a single field "10, 10" fails
    // parsing and gives -1.
    for (const auto& v : values) {
        std::string_view text = trim(v);
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec != std::errc() || end != text.data() + text.size() || n < 0 || text.empty()) return kUnknownLength;
        if (length != kUnknownLength && length != n) return kUnknownLength;  // conflicting lengths
        length = n;
    }
    return length;
}

std::optional<std::string> HTTPURLResponse::mimeType() const {
    auto type = headers_.value("Content-Type");
    if (!type) return std::nullopt;
    std::string_view t = *type;
    // Keeps everything before the first ';', trimmed and lower-cased: "Text/HTML; charset=UTF-8"
    // gives "text/html", and "; x=1" gives none.
    t = trim(t.substr(0, t.find(';')));
    if (t.empty()) return std::nullopt;
    return asciiLowercase(t);
}

std::optional<std::string> HTTPURLResponse::textEncodingName() const {
    auto type = headers_.value("Content-Type");
    if (!type) return std::nullopt;
    auto charset = parameter(*type, "charset");
    // An empty charset, as in charset="", counts as none.
    if (!charset || charset->empty()) return std::nullopt;
    return asciiLowercase(*charset);
}

std::string HTTPURLResponse::suggestedFilename() const {
    if (auto disposition = headers_.value("Content-Disposition")) {
        if (auto name = parameter(*disposition, "filename")) {
            // Only the last component: a server must not steer a path.
            std::string_view n = *name;
            // Both slash kinds split the name, so "../../etc/passwd" gives "passwd". A name ending
            // in a slash leaves nothing and falls through to the URL.
            if (auto slash = n.find_last_of("/\\"); slash != std::string_view::npos) n = n.substr(slash + 1);
            if (!n.empty() && n != "." && n != "..") return std::string(n);
        }
    }
    std::string last = url_.lastPathComponent();
    // A path of "/" names no file, so the host is tried next.
    if (!last.empty() && last != "/") return last;
    if (!url_.host().empty()) return url_.host();
    return "unknown";
}

std::string HTTPURLResponse::localizedStringForStatusCode(int code) {
    switch (code) {
    case 100: return "continue";
    case 101: return "switching protocols";
    case 200: return "no error";
    case 201: return "created";
    case 202: return "accepted";
    case 203: return "non-authoritative information";
    case 204: return "no content";
    case 205: return "reset content";
    case 206: return "partial content";
    case 300: return "multiple choices";
    case 301: return "moved permanently";
    case 302: return "found";
    case 303: return "see other";
    case 304: return "not modified";
    case 305: return "needs proxy";
    case 307: return "temporarily redirected";
    case 308: return "permanently redirected";
    case 400: return "bad request";
    case 401: return "unauthorized";
    case 402: return "payment required";
    case 403: return "forbidden";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 406: return "unacceptable";
    case 407: return "proxy authentication required";
    case 408: return "request timed out";
    case 409: return "conflict";
    case 410: return "no longer exists";
    case 411: return "length required";
    case 412: return "precondition failed";
    case 413: return "request too large";
    case 414: return "requested URL too long";
    case 415: return "unsupported media type";
    case 416: return "requested range not satisfiable";
    case 417: return "expectation failed";
    case 429: return "too many requests";
    case 500: return "internal server error";
    case 501: return "unimplemented";
    case 502: return "bad gateway";
    case 503: return "service unavailable";
    case 504: return "gateway timed out";
    case 505: return "unsupported version";
    default: break;
    }
    // Codes outside the table fall back by class. Anything not in 100–499, including negative
    // codes or 600 and up, reads "server error".
    if (code >= 100 && code < 200) return "informational";
    if (code >= 200 && code < 300) return "success";
    if (code >= 300 && code < 400) return "redirected";
    if (code >= 400 && code < 500) return "client error";
    return "server error";
}

}  // namespace platform
