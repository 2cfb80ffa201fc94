/*
 * Keeps cookies in one vector under one mutex. Each public call locks, and the Locked helpers
 * assume the caller already holds it. Writers replace by identity (name, domain, path) through
 * findLocked; readers drop expired entries first and then filter through cookieGoesToURL.
 */
#include "GTMCookieStorage.h"

#include <algorithm>

#include "platform/Text.h"

using namespace platform;

namespace {

bool sameIdentity(const HTTPCookie& a, const HTTPCookie& b) {
    return a.name() == b.name() && a.domain() == b.domain() && a.path() == b.path();
}

}  // namespace

bool GTMCookieStorage::cookieGoesToURL(const HTTPCookie& cookie, const URL& url) {
    std::string host = asciiLowercase(url.host());
    const std::string& domain = cookie.domain();  // lower case, no leading dot
    bool domainMatches;
    if (host == "localhost") {
        domainMatches = domain == "localhost" || domain == "localhost.local";
    } else {
        domainMatches = host == domain ||
                        (!cookie.isHostOnly() && host.size() > domain.size() && host.ends_with(domain) &&
                         host[host.size() - domain.size() - 1] == '.');
    }
    if (!domainMatches) return false;
    // An empty URL path counts as "/", so a bare host only gets cookies whose path is "/".
    const std::string path = url.path().empty() ? "/" : url.path();
    if (cookie.path() != "/" && !path.starts_with(cookie.path())) return false;
    return !cookie.isSecure() || equalsIgnoringASCIICase(url.scheme(), "https");
}

void GTMCookieStorage::setCookies(const std::vector<HTTPCookie>& cookies) {
    std::lock_guard lock(mutex_);
    removeExpiredCookiesLocked();
    Date now = Date::now();
    for (const HTTPCookie& cookie : cookies) {
        // Cookies that lack a name, domain or path are skipped. Erasing before pushing means an
        // expired cookie still deletes its stored twin, and a renewed cookie moves to the end of
        // the arrival order.
        if (cookie.name().empty() || cookie.domain().empty() || cookie.path().empty()) continue;
        if (auto it = findLocked(cookie); it != cookies_.end()) cookies_.erase(it);
        if (!cookie.isExpired(now)) cookies_.push_back(cookie);
    }
}

std::vector<HTTPCookie> GTMCookieStorage::cookiesForURL(const URL& url) {
    std::lock_guard lock(mutex_);
    removeExpiredCookiesLocked();
    std::vector<HTTPCookie> out;
    for (const HTTPCookie& cookie : cookies_)
        if (cookieGoesToURL(cookie, url)) out.push_back(cookie);
    return out;
}

void GTMCookieStorage::deleteCookie(const HTTPCookie& cookie) {
    std::lock_guard lock(mutex_);
    if (auto it = findLocked(cookie); it != cookies_.end()) cookies_.erase(it);
}

std::optional<HTTPCookie> GTMCookieStorage::cookieMatchingCookie(const HTTPCookie& cookie) {
    std::lock_guard lock(mutex_);
    auto it = findLocked(cookie);
    if (it == cookies_.end()) return std::nullopt;
    return *it;
}

void GTMCookieStorage::removeExpiredCookies() {
    std::lock_guard lock(mutex_);
    removeExpiredCookiesLocked();
}

void GTMCookieStorage::removeAllCookies() {
    std::lock_guard lock(mutex_);
    cookies_.clear();
}

std::vector<HTTPCookie> GTMCookieStorage::cookies() {
    std::lock_guard lock(mutex_);
    return cookies_;
}

void GTMCookieStorage::removeExpiredCookiesLocked() {
    Date now = Date::now();
    // now is read once, so every cookie is judged against the same instant.
    std::erase_if(cookies_, [&](const HTTPCookie& c) { return c.isExpired(now); });
}

std::vector<HTTPCookie>::iterator GTMCookieStorage::findLocked(const HTTPCookie& cookie) {
    return std::find_if(cookies_.begin(), cookies_.end(), [&](const HTTPCookie& c) { return sameIdentity(c, cookie); });
}
