#pragma once

// A URL connection whose request is signed with a credential store: the
// store's protocol parameters join the request's, the request is signed
// with the store's signing key and method, and the platform loads it.
//
// A signed request follows no redirect to another origin (scheme, host or
// port): the redirect response is then the answer. Its signature is bound
// to its first URL, and its token must not travel to another server.

#include <memory>

#include "MPOAuthCredentialConcreteStore.h"
#include "MPOAuthURLRequest.h"
#include "MPOAuthURLResponse.h"
#include "platform/net/URLConnection.h"

class MPOAuthAPIRequestLoader;

class MPOAuthConnection {
public:
    // connectionWithRequest:delegate:credentials: loads at once on the
    // calling thread's run loop and tells the loader.
    static std::shared_ptr<MPOAuthConnection> connectionWithRequest(
        MPOAuthURLRequest& request, const std::shared_ptr<MPOAuthAPIRequestLoader>& loader,
        std::shared_ptr<MPOAuthCredentialConcreteStore> credentials);
    // sendSynchronousRequest:usingCredentials:returningResponse:error:
    static platform::Expected<platform::Data> sendSynchronousRequest(MPOAuthURLRequest& request,
                                                                     const MPOAuthCredentialConcreteStore& credentials,
                                                                     MPOAuthURLResponse* response);
    // The request signed as both roads sign it.
    static platform::URLRequest signedRequest(MPOAuthURLRequest& request,
                                              const MPOAuthCredentialConcreteStore& credentials);

    const std::shared_ptr<MPOAuthCredentialConcreteStore>& credentials() const { return credentials_; }
    void cancel();

private:
    std::shared_ptr<MPOAuthCredentialConcreteStore> credentials_;
    std::shared_ptr<platform::URLConnection> connection_;
};
