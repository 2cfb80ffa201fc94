#pragma once

// A cookie jar a fetcher keeps its cookies in when it handles cookies
// itself (GTMCookieStorage).

#include <vector>

#include "platform/URL.h"
#include "platform/net/HTTPCookie.h"

class GTMCookieStorageProtocol {
public:
    virtual ~GTMCookieStorageProtocol() = default;

    // The cookies that go with a request to the URL, in stored order; empty
    // when none does.
    virtual std::vector<platform::HTTPCookie> cookiesForURL(const platform::URL& url) = 0;
    virtual void setCookies(const std::vector<platform::HTTPCookie>& cookies) = 0;
};
