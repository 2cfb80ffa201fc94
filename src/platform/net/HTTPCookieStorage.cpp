/*
 * Keeps the process's cookie jar: a vector of HTTPCookie values guarded by mutex_, together with
 * an accept policy. Writes go through storeLocked, which first drops expired cookies. It then
 * refuses an insecure cookie that would shadow a Secure one, and replaces a cookie with the same
 * key while keeping that cookie's creation date and order. Reads copy the matching unexpired
 * cookies under the lock and sort the copies outside it. Methods ending in Locked expect the
 * caller to hold mutex_ already.
 */
#include "HTTPCookieStorage.h"

#include <algorithm>

namespace platform {

HTTPCookieStorage& HTTPCookieStorage::shared() {
    // Never destroyed: connections on other threads and screens that go
    // away at the end of the process (a Box sign-in sheet clears its cookies
    // as it goes) may still reach it then.
    static auto* jar = new HTTPCookieStorage;
    return *jar;
}

HTTPCookieAcceptPolicy HTTPCookieStorage::cookieAcceptPolicy() const {
    std::lock_guard lock(mutex_);
    return policy_;
}

void HTTPCookieStorage::setCookieAcceptPolicy(HTTPCookieAcceptPolicy policy) {
    std::lock_guard lock(mutex_);
    policy_ = policy;
}

std::vector<HTTPCookie> HTTPCookieStorage::cookies() const {
    std::vector<HTTPCookie> out;
    {
        std::lock_guard lock(mutex_);
        Date now = Date::now();
        for (const auto& c : cookies_)
            if (!c.isExpired(now)) out.push_back(c);
    }
    // Sorting runs on the copies after the lock is released: by creation date, then by sequence
    // number for cookies created at the same time.
    std::stable_sort(out.begin(), out.end(), [](const HTTPCookie& a, const HTTPCookie& b) {
        if (a.creationDate() != b.creationDate()) return a.creationDate() < b.creationDate();
        return a.order_ < b.order_;
    });
    return out;
}

std::vector<HTTPCookie> HTTPCookieStorage::cookiesForURL(const URL& url) const {
    std::vector<HTTPCookie> out;
    {
        std::lock_guard lock(mutex_);
        Date now = Date::now();
        for (const auto& c : cookies_)
            if (!c.isExpired(now) && c.matches(url)) out.push_back(c);
    }
    std::stable_sort(out.begin(), out.end(), [](const HTTPCookie& a, const HTTPCookie& b) {
        // Longer paths come first, then older cookies, which is the order RFC 6265 5.4 gives for
        // the Cookie field.
        if (a.path().size() != b.path().size()) return a.path().size() > b.path().size();
        if (a.creationDate() != b.creationDate()) return a.creationDate() < b.creationDate();
        return a.order_ < b.order_;
    });
    return out;
}

std::optional<std::string> HTTPCookieStorage::cookieHeaderForURL(const URL& url) const {
    auto cookies = cookiesForURL(url);
    if (cookies.empty()) return std::nullopt;
    return HTTPCookie::requestHeaderFieldsWithCookies(cookies).value("Cookie");
}

void HTTPCookieStorage::dropExpiredLocked() {
    Date now = Date::now();
    std::erase_if(cookies_, [&](const HTTPCookie& c) { return c.isExpired(now); });
}

void HTTPCookieStorage::storeLocked(const HTTPCookie& cookie, bool fromSecureOrigin) {
    dropExpiredLocked();
    // Applies only when neither the origin nor the cookie is secure. Such a cookie is dropped if a
    // stored Secure cookie has the same name, a domain that matches it either way, and a path the
    // new cookie's path lies inside.
    if (!fromSecureOrigin && !cookie.isSecure()) {
        // A cookie from plain http may not shadow a Secure one that covers it.
        for (const auto& old : cookies_) {
            if (old.isSecure() && old.name() == cookie.name() &&
                (HTTPCookie::domainMatches(old.domain(), cookie.domain()) ||
                 HTTPCookie::domainMatches(cookie.domain(), old.domain())) &&
                HTTPCookie::pathMatches(cookie.path(), old.path()))
                return;
        }
    }
    HTTPCookie stored = cookie;
    auto it = std::find_if(cookies_.begin(), cookies_.end(),
                           [&](const HTTPCookie& c) { return c.isSameCookie(cookie); });
    if (it != cookies_.end()) {
        // Replacing keeps the old creation date and order, so an updated cookie keeps its place in
        // the Cookie field.
        stored.created_ = it->created_;
        stored.order_ = it->order_;
        cookies_.erase(it);
    }
    // An already-expired cookie removes its stored match and adds nothing; this is how a server
    // deletes a cookie.
    if (!stored.isExpired()) cookies_.push_back(std::move(stored));
}

void HTTPCookieStorage::setCookie(const HTTPCookie& cookie) {
    std::lock_guard lock(mutex_);
    // Cookies set directly count as coming from a secure origin and bypass the accept policy.
    storeLocked(cookie, true);
}

void HTTPCookieStorage::setCookies(std::span<const HTTPCookie> cookies, const URL& url,
                                   const std::optional<URL>& mainDocumentURL) {
    std::lock_guard lock(mutex_);
    if (policy_ == HTTPCookieAcceptPolicy::Never) return;
    bool secure = equalsIgnoringASCIICase(url.scheme(), "https");
    for (const auto& c : cookies) {
        if (policy_ == HTTPCookieAcceptPolicy::OnlyFromMainDocumentDomain) {
            // Without a main document, the request URL stands in for it. The main host must
            // domain-match the cookie's domain, so cookies for other sites are skipped.
            const URL& main = mainDocumentURL ? *mainDocumentURL : url;
            if (!HTTPCookie::domainMatches(main.host(), c.domain())) continue;
        }
        storeLocked(c, secure);
    }
}

void HTTPCookieStorage::setCookiesFromResponse(const HTTPHeaderFields& fields, const URL& url,
                                               const std::optional<URL>& mainDocumentURL) {
    // Parsing happens before setCookies takes the lock.
    auto cookies = HTTPCookie::cookiesWithResponseHeaderFields(fields, url);
    if (!cookies.empty()) setCookies(cookies, url, mainDocumentURL);
}

void HTTPCookieStorage::deleteCookie(const HTTPCookie& cookie) {
    std::lock_guard lock(mutex_);
    // Matches only on name, domain, host-only flag and path.
    std::erase_if(cookies_, [&](const HTTPCookie& c) { return c.isSameCookie(cookie); });
}

void HTTPCookieStorage::removeAllCookies() {
    std::lock_guard lock(mutex_);
    cookies_.clear();
}

}  // namespace platform
