#pragma once

// An in-memory cookie jar for fetchers that handle cookies themselves: the
// process-wide static store of policy 0 (GTMHTTPFetcher::
// staticCookieStorage) and the jar of each fetch history (policy 1).
//
// Cookies are kept in arrival order and identified by name, domain and
// path. A cookie goes to a URL when
// - its domain is the URL's host, or, for a domain cookie (set with a
//   Domain attribute), the host ends in "." and the domain: the match is at
//   a dot boundary, so a cookie of "ample.com" never reaches "example.com",
//   and a host-only cookie reaches its own host only; "localhost" also
//   takes cookies of "localhost.local";
// - its path is "/" or a prefix of the URL's path;
// - it is not Secure, or the URL is https.
// Expired cookies are dropped whenever the jar is read or written. Every
// operation is locked: fetchers of several threads share a jar.

#include <mutex>
#include <optional>
#include <vector>

#include "GTMCookieStorageProtocol.h"

class GTMCookieStorage : public GTMCookieStorageProtocol {
public:
    GTMCookieStorage() = default;
    GTMCookieStorage(const GTMCookieStorage&) = delete;
    GTMCookieStorage& operator=(const GTMCookieStorage&) = delete;

    // Stores each cookie with a name, a domain and a path, replacing the one
    // of the same name, domain and path; one that has already expired only
    // removes its stored twin.
    void setCookies(const std::vector<platform::HTTPCookie>& cookies) override;
    std::vector<platform::HTTPCookie> cookiesForURL(const platform::URL& url) override;
    void deleteCookie(const platform::HTTPCookie& cookie);
    // The stored cookie of the same name, domain and path.
    std::optional<platform::HTTPCookie> cookieMatchingCookie(const platform::HTTPCookie& cookie);
    void removeExpiredCookies();
    void removeAllCookies();
    // Every stored cookie, in stored order.
    std::vector<platform::HTTPCookie> cookies();

    // The matching rules above, for one cookie and URL.
    static bool cookieGoesToURL(const platform::HTTPCookie& cookie, const platform::URL& url);

private:
    void removeExpiredCookiesLocked();
    std::vector<platform::HTTPCookie>::iterator findLocked(const platform::HTTPCookie& cookie);

    std::mutex mutex_;
    std::vector<platform::HTTPCookie> cookies_;
};
