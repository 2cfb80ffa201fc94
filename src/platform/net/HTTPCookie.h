#pragma once

// One HTTP cookie (RFC 6265): name, value, the domain and path it belongs
// to, expiry, and the Secure, HttpOnly and SameSite attributes.
//
// domain() is the lower-case host name without a leading dot. A host-only
// cookie (set without a Domain attribute) goes back to exactly that host; a
// domain cookie also to every host below it (domain "example.com" reaches
// "a.example.com"). Cookies are values; the jar is HTTPCookieStorage.
//
// Parsing follows RFC 6265 section 5.2 and the storage checks of 5.3: a
// Domain attribute that the request's host does not lie in, or that names a
// whole top-level domain (a name without a dot, other than the host itself),
// refuses the cookie; a Secure cookie set over plain http is refused; the
// lenient cookie-date grammar of 5.1.1 reads Expires; Max-Age wins over
// Expires. Time comes from the clock seam.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "HTTPHeaderFields.h"
#include "platform/URL.h"
#include "platform/Value.h"

namespace platform {

class HTTPCookie {
public:
    struct Properties {
        std::string name;
        std::string value;
        std::string domain;  // a leading "." makes a domain cookie
        std::string path = "/";
        std::optional<Date> expiresDate{};  // none: a session cookie
        bool secure = false;
        bool httpOnly = false;
        bool hostOnly = true;  // ignored when domain starts with "."
        std::optional<std::string> sameSite{};
    };

    // A cookie from its properties; none without a name, a domain, or a
    // path starting with "/", or when a name or value holds a control
    // character, ";" or (name only) "=".
    static std::optional<HTTPCookie> create(Properties properties);

    // The cookie of one "Set-Cookie" value received from `url`; none when
    // RFC 6265 says to ignore it. The cookie may already be expired (a
    // server deleting a cookie sends one), see isExpired().
    static std::optional<HTTPCookie> parse(std::string_view setCookie, const URL& url);
    // The cookies of every "Set-Cookie" field of a response from `url`.
    static std::vector<HTTPCookie> cookiesWithResponseHeaderFields(const HTTPHeaderFields& fields, const URL& url);
    // {"Cookie": "a=1; b=2"} for the cookies in the order given; empty for no cookies.
    static HTTPHeaderFields requestHeaderFieldsWithCookies(std::span<const HTTPCookie> cookies);

    // RFC 6265 cookie-date (5.1.1): "Sun, 06 Nov 1994 08:49:37 GMT" and the
    // many forms servers really send; none when it is no date.
    static std::optional<Date> parseCookieDate(std::string_view text);

    const std::string& name() const { return name_; }
    const std::string& value() const { return value_; }
    const std::string& domain() const { return domain_; }
    const std::string& path() const { return path_; }
    const std::optional<Date>& expiresDate() const { return expires_; }
    bool isSessionOnly() const { return !expires_.has_value(); }
    bool isSecure() const { return secure_; }
    bool isHTTPOnly() const { return httpOnly_; }
    bool isHostOnly() const { return hostOnly_; }
    const std::optional<std::string>& sameSite() const { return sameSite_; }
    Date creationDate() const { return created_; }

    // Expired at `now` (the clock seam's present by default).
    bool isExpired(Date now = Date::now()) const;
    // True when the cookie goes with a request to `url`: domain, path and
    // (for Secure cookies) the https scheme match.
    bool matches(const URL& url) const;
    // Same name, domain, host-only flag and path: one replaces the other.
    bool isSameCookie(const HTTPCookie& other) const;

    // RFC 6265 5.1.3 and 5.1.4.
    static bool domainMatches(std::string_view host, std::string_view domain);
    static bool pathMatches(std::string_view requestPath, std::string_view cookiePath);
    static std::string defaultPath(std::string_view requestPath);

private:
    friend class HTTPCookieStorage;
    HTTPCookie() = default;

    std::string name_;
    std::string value_;
    std::string domain_;
    std::string path_ = "/";
    std::optional<Date> expires_;
    bool secure_ = false;
    bool httpOnly_ = false;
    bool hostOnly_ = true;
    std::optional<std::string> sameSite_;
    Date created_;
    std::uint64_t order_ = 0;  // creation order among equal dates
};

}  // namespace platform
