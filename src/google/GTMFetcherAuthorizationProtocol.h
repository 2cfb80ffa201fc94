#pragma once

// What a fetcher (and the API service) needs of an authorizer: an object
// that signs requests, such as the OAuth 2 authentication.
//
// Requests are identified by their object: the fetcher hands its own
// request (shared) to authorizeRequest, asks isAuthorizingRequest about it
// and withdraws it with stopAuthorizationForRequest. The authorizer signs
// that very request in place and then calls the completion on the thread
// that asked, once; a withdrawn request's completion is never called.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Error.h"
#include "platform/net/URLRequest.h"

class GTMHTTPFetcherServiceProtocol;

class GTMFetcherAuthorizationProtocol {
public:
    // (authorizer, the request it was given, error or none).
    using Completion = std::function<void(GTMFetcherAuthorizationProtocol& authorizer,
                                          const std::shared_ptr<platform::URLRequest>& request,
                                          const std::optional<platform::Error>& error)>;

    virtual ~GTMFetcherAuthorizationProtocol() = default;

    // The request is signed already and goes as it is.
    virtual bool isAuthorizedRequest(const platform::URLRequest& request) = 0;
    // Signs the request, possibly later (after a token refresh), then calls
    // `finished`. Answers false when the authorizer does not implement it
    // (the default): the fetcher then goes on at once without it.
    virtual bool authorizeRequest(const std::shared_ptr<platform::URLRequest>& request, Completion finished) {
        return false;
    }
    // The request waits for a signature (a refresh under way).
    virtual bool isAuthorizingRequest(const std::shared_ptr<platform::URLRequest>& request) = 0;
    // Drops every waiting request and any refresh under way; nobody is called.
    virtual void stopAuthorization() = 0;
    // Drops only this request's waiting entry (its completion is never
    // called); the refresh and the other requests go on. A fetcher that
    // stops calls this, never stopAuthorization, so that stopping one fetch
    // leaves the others that wait for the same refresh alone.
    virtual void stopAuthorizationForRequest(const std::shared_ptr<platform::URLRequest>& request) = 0;
    // After an HTTP 401: forget the access token so that the next
    // authorization refreshes it; true when a refresh is possible. None:
    // not implemented (the default).
    virtual std::optional<bool> primeForRefresh() { return std::nullopt; }
    // The signed-in account, when known.
    virtual std::optional<std::string> userEmail() const { return std::nullopt; }

    // Optional: the fetcher service through which the authorizer makes its
    // own fetches (token refreshes). respondsToFetcherService() says whether
    // the two below are implemented.
    virtual bool respondsToFetcherService() const { return false; }
    virtual std::shared_ptr<GTMHTTPFetcherServiceProtocol> fetcherService() const { return nullptr; }
    virtual void setFetcherService(const std::weak_ptr<GTMHTTPFetcherServiceProtocol>& service) {}
};
