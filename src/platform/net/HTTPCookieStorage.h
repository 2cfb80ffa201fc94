#pragma once

// A cookie jar. shared() is the process-wide jar that connections use for
// requests whose httpShouldHandleCookies() is true (the default): its
// cookies for the URL go out in a "Cookie" field, and the "Set-Cookie"
// fields of every response (redirects included) come back into it. Sign-in
// screens clear it with removeAllCookies(). Other jars can be made for code
// that keeps cookies apart. Safe to use from any thread; the shared jar is
// never destroyed, so nothing that runs at the end of the process can
// reach a jar that is gone.
//
// The jar lives in memory for the life of the process. Expiry follows the
// clock seam: an expired cookie is never answered and is dropped when the
// jar is next changed. A cookie replaces the stored one of the same name,
// domain, host-only flag and path, keeping its creation date; a cookie that
// arrives already expired only removes its stored twin. Over plain http a
// cookie cannot displace a Secure cookie of the same name that covers it.

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "HTTPCookie.h"
#include "HTTPHeaderFields.h"
#include "platform/URL.h"

namespace platform {

enum class HTTPCookieAcceptPolicy {
    Always,
    Never,
    // Only cookies whose domain the main document's host lies in.
    OnlyFromMainDocumentDomain,
};

class HTTPCookieStorage {
public:
    HTTPCookieStorage() = default;
    HTTPCookieStorage(const HTTPCookieStorage&) = delete;
    HTTPCookieStorage& operator=(const HTTPCookieStorage&) = delete;

    static HTTPCookieStorage& shared();

    HTTPCookieAcceptPolicy cookieAcceptPolicy() const;
    void setCookieAcceptPolicy(HTTPCookieAcceptPolicy policy);

    // Every unexpired cookie, oldest first.
    std::vector<HTTPCookie> cookies() const;
    // The cookies to send to `url`, in sending order (longer paths first,
    // then older first).
    std::vector<HTTPCookie> cookiesForURL(const URL& url) const;
    // The "Cookie" value for `url`; none when no cookie goes there.
    std::optional<std::string> cookieHeaderForURL(const URL& url) const;

    // Stores one cookie whatever the policy.
    void setCookie(const HTTPCookie& cookie);
    // Stores cookies received from `url`, as the accept policy allows.
    void setCookies(std::span<const HTTPCookie> cookies, const URL& url, const std::optional<URL>& mainDocumentURL);
    // Parses and stores the "Set-Cookie" fields of a response from `url`.
    void setCookiesFromResponse(const HTTPHeaderFields& fields, const URL& url,
                                const std::optional<URL>& mainDocumentURL = std::nullopt);

    void deleteCookie(const HTTPCookie& cookie);
    void removeAllCookies();

private:
    void storeLocked(const HTTPCookie& cookie, bool fromSecureOrigin);
    void dropExpiredLocked();

    mutable std::mutex mutex_;
    std::vector<HTTPCookie> cookies_;
    HTTPCookieAcceptPolicy policy_ = HTTPCookieAcceptPolicy::Always;
};

}  // namespace platform
