/*
 * Parses Set-Cookie values into HTTPCookie values, formats Cookie request fields, and holds the
 * RFC 6265 matching rules that the cookie jar relies on. parse splits the name=value pair from the
 * attributes and reads each attribute, passing dates to parseCookieDate. It then applies the
 * domain, path and Secure checks before building the cookie. create builds a cookie from
 * caller-given properties with lighter checks. Both stamp the creation time and a process-wide
 * sequence number from gCookieOrder, which orders cookies created at the same instant. Every
 * domain they set is lower-case with no leading dot, which domainMatches and matches depend on.
 */
#include "HTTPCookie.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>

#include "platform/Clock.h"
#include "platform/Text.h"

namespace platform {

namespace {

// Shared by every thread that creates cookies. Being atomic, it gives each cookie a distinct,
// increasing order number.
std::atomic<std::uint64_t> gCookieOrder{0};

// Limit on the combined length of name and value. A longer pair makes parse refuse the cookie.
constexpr std::size_t kMaxNameValueBytes = 4096;

bool isWSP(char c) { return c == ' ' || c == '\t'; }

std::string_view trimWSP(std::string_view s) {
    while (!s.empty() && isWSP(s.front())) s.remove_prefix(1);
    while (!s.empty() && isWSP(s.back())) s.remove_suffix(1);
    return s;
}

// Control characters other than the tab make a cookie unusable.
bool hasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7F;
    });
}

// Any colon counts as IPv6, and a string of only digits and dots counts as IPv4. For such hosts
// domainMatches then allows only an exact match.
bool isIPAddress(std::string_view host) {
    if (host.find(':') != std::string_view::npos) return true;  // IPv6
    if (host.empty()) return false;
    return std::all_of(host.begin(), host.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

bool isHTTPS(const URL& url) { return equalsIgnoringASCIICase(url.scheme(), "https"); }

// An empty URL path counts as "/" for path matching and for the default path.
std::string requestPath(const URL& url) { return url.path().empty() ? "/" : url.path(); }

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The cookie-date delimiters: tab, space to '/', ';' to '@', '[' to '`' and '{' to '~'. Digits,
// letters and ':' are not delimiters, so 08:49:37 stays one token.
bool isDelimiter(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads minDigits..maxDigits digits at the start of s; the digits must be
// followed by the end of s or a non-digit.
std::optional<int> leadingNumber(std::string_view& s, std::size_t minDigits, std::size_t maxDigits) {
    std::size_t n = 0;
    while (n < s.size() && isDigit(s[n])) ++n;
    // A run longer than maxDigits fails rather than being cut short, so 1994 is no day. Trailing
    // non-digits are left in s, so "6th" reads as 6.
    if (n < minDigits || n > maxDigits) return std::nullopt;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v * 10 + (s[i] - '0');
    s.remove_prefix(n);
    return v;
}

}  // namespace

std::optional<Date> HTTPCookie::parseCookieDate(std::string_view text) {
    std::optional<int> hour, minute, second, day, month, year;
    static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                  "jul", "aug", "sep", "oct", "nov", "dec"};
    std::size_t i = 0;
    // Each token fills the first still-missing field it fits, tried in the order time, day, month,
    // year. For "Sun, 06 Nov 1994 08:49:37 GMT": Sun and GMT match nothing, 06 is the day, Nov the
    // month, 1994 the year and 08:49:37 the time.
    while (i < text.size()) {
        while (i < text.size() && isDelimiter(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t start = i;
        while (i < text.size() && !isDelimiter(static_cast<unsigned char>(text[i]))) ++i;
        std::string_view token = text.substr(start, i - start);
        if (token.empty()) continue;

        if (!hour) {
            std::string_view t = token;
            auto h = leadingNumber(t, 1, 2);
            if (h && !t.empty() && t.front() == ':') {
                t.remove_prefix(1);
                auto m = leadingNumber(t, 1, 2);
                if (m && !t.empty() && t.front() == ':') {
                    t.remove_prefix(1);
                    auto s = leadingNumber(t, 1, 2);
                    if (s) {
                        hour = h, minute = m, second = s;
                        continue;
                    }
                }
            }
        }
        if (!day) {
            std::string_view t = token;
            if (auto d = leadingNumber(t, 1, 2)) {
                day = d;
                continue;
            }
        }
        // Only the first three letters count, so November and Nov both give 11.
        if (!month && token.size() >= 3) {
            std::string prefix = asciiLowercase(token.substr(0, 3));
            auto it = std::find(kMonths.begin(), kMonths.end(), prefix);
            if (it != kMonths.end()) {
                month = static_cast<int>(it - kMonths.begin()) + 1;
                continue;
            }
        }
        if (!year) {
            std::string_view t = token;
            if (auto y = leadingNumber(t, 2, 4)) {
                year = y;
                continue;
            }
        }
    }
    if (!hour || !day || !month || !year) return std::nullopt;
    int y = *year;
    // For two-digit years, 70 to 99 mean 19xx and 0 to 69 mean 20xx: 94 is 1994 and 05 is 2005. A
    // year still before 1601, such as a three-digit one, is refused.
    if (y >= 70 && y <= 99) y += 1900;
    if (y >= 0 && y <= 69) y += 2000;
    if (y < 1601 || *hour > 23 || *minute > 59 || *second > 59 || *day < 1) return std::nullopt;
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February gets 29 days only in leap years, so 29 Feb 2001 is refused.
    int last = kDays[static_cast<std::size_t>(*month - 1)] + (*month == 2 && isLeap(y) ? 1 : 0);
    if (*day > last) return std::nullopt;
    std::int64_t days = daysFromCivil(y, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    // Seconds since 1970 UTC. A zone token in the text matches nothing and is ignored.
    return Date{static_cast<double>(days * 86400 + *hour * 3600 + *minute * 60 + *second)};
}

bool HTTPCookie::domainMatches(std::string_view host, std::string_view domain) {
    if (equalsIgnoringASCIICase(host, domain)) return true;
    // Suffix matching needs a dot before the suffix: a.example.com matches example.com, but
    // badexample.com does not. IP hosts match only exactly.
    if (domain.empty() || host.size() <= domain.size() || isIPAddress(host)) return false;
    std::string_view tail = host.substr(host.size() - domain.size());
    return equalsIgnoringASCIICase(tail, domain) && host[host.size() - domain.size() - 1] == '.';
}

bool HTTPCookie::pathMatches(std::string_view requestPath, std::string_view cookiePath) {
    if (requestPath == cookiePath) return true;
    if (cookiePath.empty() || !requestPath.starts_with(cookiePath)) return false;
    // /docs covers /docs/web but not /docsx, while /docs/ covers anything that starts with it. An
    // empty cookie path matches only an empty request path.
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

std::string HTTPCookie::defaultPath(std::string_view path) {
    // The directory of the request path: /a/b/c gives /a/b, and /a gives /. An empty path, or one
    // not starting with '/', also gives /.
    if (path.empty() || path.front() != '/') return "/";
    auto last = path.rfind('/');
    if (last == 0) return "/";
    return std::string(path.substr(0, last));
}

std::optional<HTTPCookie> HTTPCookie::create(Properties p) {
    if (p.name.empty() || p.domain.empty() || p.path.empty() || p.path.front() != '/') return std::nullopt;
    if (hasControl(p.name) || hasControl(p.value) || p.name.find_first_of(";=") != std::string::npos ||
        p.value.find(';') != std::string::npos)
        return std::nullopt;
    HTTPCookie c;
    c.name_ = std::move(p.name);
    c.value_ = std::move(p.value);
    c.hostOnly_ = p.hostOnly;
    std::string_view domain = p.domain;
    // A leading dot forces a domain cookie whatever hostOnly says. A domain of just "." is left
    // empty and refused below.
    if (domain.front() == '.') {
        domain.remove_prefix(1);
        c.hostOnly_ = false;
    }
    if (domain.empty()) return std::nullopt;
    c.domain_ = asciiLowercase(domain);
    c.path_ = std::move(p.path);
    c.expires_ = p.expiresDate;
    c.secure_ = p.secure;
    c.httpOnly_ = p.httpOnly;
    c.sameSite_ = std::move(p.sameSite);
    c.created_ = Date::now();
    c.order_ = ++gCookieOrder;
    return c;
}

std::optional<HTTPCookie> HTTPCookie::parse(std::string_view header, const URL& url) {
    std::string host = asciiLowercase(url.host());
    if (host.empty()) return std::nullopt;

    // Only the text before the first ';' is the name=value pair. The attribute part keeps its
    // leading ';', which each loop pass strips.
    std::size_t semi = header.find(';');
    std::string_view pair = header.substr(0, semi);
    std::string_view attributes = semi == std::string_view::npos ? std::string_view{} : header.substr(semi);
    std::size_t eq = pair.find('=');
    // A pair without '=' is refused outright, and the value may itself contain '='.
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view name = trimWSP(pair.substr(0, eq));
    std::string_view value = trimWSP(pair.substr(eq + 1));
    if (name.empty() || hasControl(name) || hasControl(value) || name.size() + value.size() > kMaxNameValueBytes)
        return std::nullopt;

    std::optional<Date> expires;
    std::optional<Date> maxAgeExpiry;
    std::optional<std::string> domainAttribute;
    std::optional<std::string> pathAttribute;
    bool secure = false, httpOnly = false;
    std::optional<std::string> sameSite;
    // One clock read serves both Max-Age and the creation date, so the two agree.
    const double now = Clock::now();

    while (!attributes.empty()) {
        attributes.remove_prefix(1);  // the ";"
        std::size_t next = attributes.find(';');
        std::string_view av = attributes.substr(0, next);
        attributes = next == std::string_view::npos ? std::string_view{} : attributes.substr(next);
        std::size_t aeq = av.find('=');
        std::string attrName = asciiLowercase(trimWSP(av.substr(0, aeq)));
        std::string_view attrValue = aeq == std::string_view::npos ? std::string_view{} : trimWSP(av.substr(aeq + 1));

        // A repeated attribute overrides an earlier one. An unreadable Expires is skipped, leaving
        // any earlier value in place.
        if (attrName == "expires") {
            if (auto d = parseCookieDate(attrValue)) expires = d;
        } else if (attrName == "max-age") {
            if (attrValue.empty() || !(isDigit(attrValue.front()) || attrValue.front() == '-')) continue;
            bool negative = attrValue.front() == '-';
            std::string_view digits = negative ? attrValue.substr(1) : attrValue;
            if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) continue;
            double delta = 0;
            // Clamping at 1e12 seconds keeps huge Max-Age values finite. Max-Age=60 expires 60
            // seconds after now.
            for (char c : digits) delta = std::min(delta * 10 + (c - '0'), 1e12);
            // Zero or negative gives a date already past, so isExpired is true and the jar deletes
            // the matching cookie.
            if (negative || delta <= 0)
                maxAgeExpiry = Date{-1e12};  // the earliest representable time
            else
                maxAgeExpiry = Date{now + delta};
        } else if (attrName == "domain") {
            if (attrValue.empty()) continue;
            if (attrValue.front() == '.') attrValue.remove_prefix(1);
            if (!attrValue.empty()) domainAttribute = asciiLowercase(attrValue);
        } else if (attrName == "path") {
            // A Path not starting with '/' falls back to the request's default path, as if no Path
            // had been given.
            if (attrValue.empty() || attrValue.front() != '/')
                pathAttribute = defaultPath(requestPath(url));
            else
                pathAttribute = std::string(attrValue);
        } else if (attrName == "secure") {
            secure = true;
        } else if (attrName == "httponly") {
            httpOnly = true;
        } else if (attrName == "samesite") {
            sameSite = std::string(attrValue);
        }
    }

    if (secure && !isHTTPS(url)) return std::nullopt;

    HTTPCookie c;
    c.name_ = std::string(name);
    c.value_ = std::string(value);
    if (domainAttribute) {
        // From host a.example.com, Domain=example.com is kept as a domain cookie; from other.org
        // it is refused.
        if (!domainMatches(host, *domainAttribute)) return std::nullopt;
        // Without a public-suffix list, a bare top-level name ("com") is
        // refused unless it is the host itself.
        if (domainAttribute->find('.') == std::string::npos && *domainAttribute != host) return std::nullopt;
        c.domain_ = *domainAttribute;
        c.hostOnly_ = false;
    } else {
        c.domain_ = host;
        c.hostOnly_ = true;
    }
    c.path_ = pathAttribute ? *pathAttribute : defaultPath(requestPath(url));
    // A valid Max-Age wins over Expires. With neither, the cookie is session-only.
    c.expires_ = maxAgeExpiry ? maxAgeExpiry : expires;
    c.secure_ = secure;
    c.httpOnly_ = httpOnly;
    c.sameSite_ = std::move(sameSite);
    c.created_ = Date{now};
    c.order_ = ++gCookieOrder;
    return c;
}

std::vector<HTTPCookie> HTTPCookie::cookiesWithResponseHeaderFields(const HTTPHeaderFields& fields, const URL& url) {
    std::vector<HTTPCookie> out;
    for (const auto& value : fields.values("Set-Cookie"))
        if (auto c = parse(value, url)) out.push_back(std::move(*c));
    return out;
}

// Values are copied as stored, without quoting, and no attributes are sent.
HTTPHeaderFields HTTPCookie::requestHeaderFieldsWithCookies(std::span<const HTTPCookie> cookies) {
    HTTPHeaderFields fields;
    if (cookies.empty()) return fields;
    std::string line;
    for (const auto& c : cookies) {
        if (!line.empty()) line += "; ";
        line += c.name_;
        line += '=';
        line += c.value_;
    }
    fields.set("Cookie", line);
    return fields;
}

// A cookie with no expiry date never expires. One dated exactly now counts as expired.
bool HTTPCookie::isExpired(Date now) const { return expires_ && *expires_ <= now; }

bool HTTPCookie::matches(const URL& url) const {
    std::string host = asciiLowercase(url.host());
    if (host.empty()) return false;
    // Host-only cookies need the exact host, while domain cookies also accept subdomains. domain_
    // is already lower-case, so the lowered host compares directly.
    if (hostOnly_ ? host != domain_ : !domainMatches(host, domain_)) return false;
    if (!pathMatches(requestPath(url), path_)) return false;
    return !secure_ || isHTTPS(url);
}

bool HTTPCookie::isSameCookie(const HTTPCookie& other) const {
    // Value and the other attributes are not compared. This key is what storage uses to replace or
    // delete a cookie.
    return name_ == other.name_ && domain_ == other.domain_ && hostOnly_ == other.hostOnly_ && path_ == other.path_;
}

}  // namespace platform
