/*
 * Parses absolute URIs in two stages. First a reference is split into scheme, authority, path,
 * query and fragment, and the characters of each part are checked against percent-encoding sets.
 * Then the authority is parsed into user info, host and port. A relative reference is resolved
 * against a base by the RFC 3986 merge and dot-segment removal; the result is composed to text and
 * parsed again, so every URL passes through the same checks. The modifying methods copy the URL,
 * change one stored part and call recompose, which rebuilds text_ from the parts.
 */
#include "URL.h"

#include <arpa/inet.h>

#include <cstring>
#include <system_error>

#include "Text.h"

namespace platform {

namespace {

// User info allows ":" (user:password), but reg-name does not, because there ":" ends the host and
// begins the port.
constexpr PercentEncodingSet kUserInfoChars = kUnreservedSet.with("!$&'()*+,;=:");
constexpr PercentEncodingSet kRegNameChars = kUnreservedSet.with("!$&'()*+,;=");
constexpr PercentEncodingSet kIPFutureChars = kUnreservedSet.with("!$&'()*+,;=:");

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDecimalDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Every character is in the set or starts a well-formed percent escape.
bool validComponent(std::string_view s, const PercentEncodingSet& allowed) {
    // Example: "a%2Fb" passes; "a%2" fails because i+2 equals the size; "%zz" fails the hex check.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            if (i + 2 >= s.size()) return false;
            if (!isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
            // Skips the two hex digits, and the loop's ++i then steps past the escape.
            i += 2;
        } else if (!allowed.allows(static_cast<unsigned char>(s[i]))) {
            return false;
        }
    }
    return true;
}

bool validScheme(std::string_view s) {
    // A scheme is a letter followed by letters, digits, "+", "-" or "."; an empty one fails.
    if (s.empty() || !isAlpha(s[0])) return false;
    for (char c : s) {
        if (!isAlpha(c) && !isDecimalDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

bool validIPLiteral(std::string_view literal) {
    if (!literal.empty() && (literal[0] == 'v' || literal[0] == 'V')) {
        // IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
        std::size_t dot = literal.find('.');
        // dot < 2 rejects "v." with no hex digit, and a dot at the end rejects an empty tail.
        if (dot == std::string_view::npos || dot < 2 || dot + 1 == literal.size()) return false;
        for (std::size_t i = 1; i < dot; ++i) {
            if (!isHex(literal[i])) return false;
        }
        for (char c : literal.substr(dot + 1)) {
            if (!kIPFutureChars.allows(static_cast<unsigned char>(c))) return false;
        }
        return true;
    }
    // inet_pton needs a NUL-terminated string, so the view is copied first; the address it writes
    // into buffer is not used.
    std::string text(literal);
    unsigned char buffer[16];
    return inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// The five parts of a URI reference (RFC 3986 appendix B), characters of
// path, query and fragment checked.
struct Parts {
    std::optional<std::string_view> scheme;
    std::optional<std::string_view> authority;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

std::optional<Parts> split(std::string_view ref) {
    Parts parts;
    // Example: in "mailto:a@b" the ":" comes first, so the scheme is "mailto"; in "a/b:c" the "/"
    // comes first, so there is no scheme and the path is "a/b:c".
    std::size_t delimiter = ref.find_first_of(":/?#");
    if (delimiter != std::string_view::npos && ref[delimiter] == ':') {
        // A colon before any "/", "?" or "#" ends a scheme; a relative
        // reference cannot have one in its first segment.
        if (!validScheme(ref.substr(0, delimiter))) return std::nullopt;
        parts.scheme = ref.substr(0, delimiter);
        ref.remove_prefix(delimiter + 1);
    }
    if (ref.starts_with("//")) {
        ref.remove_prefix(2);
        std::size_t end = ref.find_first_of("/?#");
        if (end == std::string_view::npos) end = ref.size();
        parts.authority = ref.substr(0, end);
        ref.remove_prefix(end);
    }
    std::size_t end = ref.find_first_of("?#");
    if (end == std::string_view::npos) end = ref.size();
    parts.path = ref.substr(0, end);
    ref.remove_prefix(end);
    if (ref.starts_with('?')) {
        ref.remove_prefix(1);
        end = ref.find('#');
        if (end == std::string_view::npos) end = ref.size();
        parts.query = ref.substr(0, end);
        ref.remove_prefix(end);
    }
    // The fragment is everything after the first "#".
    if (ref.starts_with('#')) parts.fragment = ref.substr(1);

    // The scheme was checked above and the authority is checked by parse, so only these three
    // parts are checked here.
    if (!validComponent(parts.path, kPathSet)) return std::nullopt;
    if (parts.query && !validComponent(*parts.query, kQuerySet)) return std::nullopt;
    if (parts.fragment && !validComponent(*parts.fragment, kQuerySet)) return std::nullopt;
    return parts;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
    std::string output;
    while (!input.empty()) {
        // Each branch removes something from the front of input or shortens it, so the loop ends.
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            if (input == "/..") input = "/";
            else input.remove_prefix(3);
            std::size_t slash = output.rfind('/');
            // Example: output "/a/b" with input "/../c" becomes output "/a" and input "/c", and
            // the final result is "/a/c".
            output.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // Moves one segment, with its leading "/" if it has one, up to the next "/".
            std::size_t next = input.find('/', input[0] == '/' ? 1 : 0);
            if (next == std::string_view::npos) next = input.size();
            output.append(input.substr(0, next));
            input.remove_prefix(next);
        }
    }
    return output;
}

std::string composeText(std::string_view scheme, std::optional<std::string_view> authority,
                        std::string_view path, std::optional<std::string_view> query,
                        std::optional<std::string_view> fragment) {
    std::string text(scheme);
    text += ':';
    if (authority) {
        text += "//";
        text += *authority;
    } else if (path.starts_with("//")) {
        // Without an authority such a path would read as one.
        text += "/.";
    }
    text += path;
    if (query) {
        text += '?';
        text += *query;
    }
    if (fragment) {
        text += '#';
        text += *fragment;
    }
    return text;
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
    auto parts = split(text);
    // A reference without a scheme is relative, and this overload answers nothing for it.
    if (!parts || !parts->scheme) return std::nullopt;

    URL url;
    url.scheme_ = std::string(*parts->scheme);
    if (parts->authority) {
        url.hasAuthority_ = true;
        std::string_view authority = *parts->authority;
        if (std::size_t at = authority.find('@'); at != std::string_view::npos) {
            std::string_view userInfo = authority.substr(0, at);
            if (!validComponent(userInfo, kUserInfoChars)) return std::nullopt;
            url.userInfo_ = std::string(userInfo);
            authority.remove_prefix(at + 1);
        }
        std::string_view portText;
        bool hasPort = false;
        if (authority.starts_with('[')) {
            std::size_t close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            // The host is stored without brackets, and authorityText adds them back.
            std::string_view literal = authority.substr(1, close - 1);
            if (!validIPLiteral(literal)) return std::nullopt;
            url.host_ = std::string(literal);
            url.hostIsIPLiteral_ = true;
            std::string_view rest = authority.substr(close + 1);
            if (!rest.empty()) {
                // After the "]" only ":port" may follow.
                if (rest[0] != ':') return std::nullopt;
                hasPort = true;
                portText = rest.substr(1);
            }
        } else {
            // The first colon splits host from port, so a reg-name host never holds ":".
            std::size_t colon = authority.find(':');
            std::string_view host = authority.substr(0, colon);
            if (!validComponent(host, kRegNameChars)) return std::nullopt;
            url.host_ = std::string(host);
            if (colon != std::string_view::npos) {
                hasPort = true;
                portText = authority.substr(colon + 1);
            }
        }
        if (hasPort) {
            if (portText.size() > 5) return std::nullopt;
            long value = 0;
            for (char c : portText) {
                if (!isDecimalDigit(c)) return std::nullopt;
                value = value * 10 + (c - '0');
            }
            if (value > 65535) return std::nullopt;
            url.portText_ = std::string(portText);
        }
    }
    url.path_ = std::string(parts->path);
    if (parts->query) url.query_ = std::string(*parts->query);
    if (parts->fragment) url.fragment_ = std::string(*parts->fragment);
    // text_ keeps the input exactly as given, with its case and escapes unchanged.
    url.text_ = std::string(text);
    return url;
}

std::optional<URL> URL::parse(std::string_view reference, const URL& base) {
    auto r = split(reference);
    if (!r) return std::nullopt;
    // A reference with its own scheme ignores the base entirely and only has its dot segments
    // removed.
    if (r->scheme) {
        std::string path = removeDotSegments(r->path);
        return parse(composeText(*r->scheme, r->authority, path, r->query, r->fragment));
    }

    // Holds the base's authority text while authority views it, until composeText copies it.
    std::string baseAuthorityText;
    std::optional<std::string_view> authority;
    std::optional<std::string_view> query;
    std::string path;
    if (r->authority) {
        authority = r->authority;
        path = removeDotSegments(r->path);
        query = r->query;
    } else {
        if (base.hasAuthority_) {
            baseAuthorityText = base.authorityText();
            authority = baseAuthorityText;
        }
        if (r->path.empty()) {
            path = base.path_;
            query = r->query ? r->query : (base.query_ ? std::optional<std::string_view>(*base.query_)
                                                        : std::nullopt);
        } else {
            if (r->path.starts_with('/')) {
                path = removeDotSegments(r->path);
            } else {
                std::string merged;
                if (base.hasAuthority_ && base.path_.empty()) {
                    merged = "/";
                } else {
                    std::size_t slash = base.path_.rfind('/');
                    if (slash != std::string::npos) merged = base.path_.substr(0, slash + 1);
                }
                merged.append(r->path);
                path = removeDotSegments(merged);
            }
            query = r->query;
        }
    }
    // Parsing the composed text checks it and fills the parts exactly as any other parse does.
    return parse(composeText(base.scheme_, authority, path, query, r->fragment));
}

URL URL::fileURL(const std::filesystem::path& path, bool isDirectory) {
    std::error_code ec;
    // If absolute() fails, the given path is used as it stands.
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    std::string text = ec ? path.string() : absolute.string();
    // A relative path gets a leading "/", so "a/b" becomes "/a/b".
    if (text.empty() || text[0] != '/') text.insert(0, "/");
    if (isDirectory && !text.ends_with('/')) text += '/';
    // Every byte outside the path set is escaped, so the text always parses.
    return *parse("file://" + percentEncode(text, kPathSet));
}

std::optional<std::string> URL::user() const {
    if (!userInfo_) return std::nullopt;
    // Everything before the first ":" of the user info, or all of it when there is none.
    return userInfo_->substr(0, userInfo_->find(':'));
}

std::optional<std::string> URL::password() const {
    if (!userInfo_) return std::nullopt;
    std::size_t colon = userInfo_->find(':');
    if (colon == std::string::npos) return std::nullopt;
    return userInfo_->substr(colon + 1);
}

std::optional<int> URL::port() const {
    if (!portText_ || portText_->empty()) return std::nullopt;
    // parse stores at most five digits with a value of at most 65535, and empty text is excluded
    // above, so stoi gets a number in range.
    return std::stoi(*portText_);
}

// text_ begins with the scheme and ":" both after parse and after recompose, so "mailto:a@b" gives
// "a@b".
std::string URL::resourceSpecifier() const { return text_.substr(scheme_.size() + 1); }

std::string URL::decodedPath() const {
    // A parsed path holds only well-formed escapes, so decoding cannot fail.
    return percentDecode(path_).value_or(path_);
}

std::string URL::lastPathComponent() const {
    // Split before decoding, so that an escaped "/" stays inside its segment.
    std::string_view path = path_;
    if (path.empty()) return {};
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    if (path == "/") return "/";
    std::size_t slash = path.rfind('/');
    std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Only the segment is decoded, so "/x/a%2Fb" gives "a/b".
    return percentDecode(segment).value_or(std::string(segment));
}

bool URL::isFileURL() const { return equalsIgnoringASCIICase(scheme_, "file"); }

std::optional<std::filesystem::path> URL::filePath() const {
    if (!isFileURL()) return std::nullopt;
    // A file URL maps to a path only when its host is empty or "localhost" in any case.
    if (!host_.empty() && !equalsIgnoringASCIICase(host_, "localhost")) return std::nullopt;
    std::string path = decodedPath();
    // A NUL decoded from "%00" cannot appear in a filesystem path, so such a URL answers nothing.
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    return std::filesystem::path(path);
}

URL URL::appendingQueryItems(std::span<const QueryItem> items, QueryEncoding encoding) const {
    std::string added = buildQuery(items, encoding);
    // With no items to add, the URL comes back unchanged.
    if (added.empty()) return *this;
    URL url = *this;
    // New items are joined to a non-empty query with "&"; an absent or empty query is replaced by
    // the new items.
    url.query_ = (query_ && !query_->empty()) ? *query_ + "&" + added : added;
    url.recompose();
    return url;
}

URL URL::withoutFragment() const {
    URL url = *this;
    url.fragment_.reset();
    url.recompose();
    return url;
}

std::string URL::authorityText() const {
    std::string authority;
    if (userInfo_) authority += *userInfo_ + "@";
    authority += hostIsIPLiteral_ ? "[" + host_ + "]" : host_;
    if (portText_) authority += ":" + *portText_;
    return authority;
}

// Rebuilds text_ from the stored parts, so that text_ and the parts agree after a change.
void URL::recompose() {
    std::string authority = authorityText();
    text_ = composeText(scheme_, hasAuthority_ ? std::optional<std::string_view>(authority) : std::nullopt,
                        path_, query_, fragment_);
}

}  // namespace platform
