#pragma once

// One signed load of the OAuth API layer: signs the request with the
// credential store (its protocol parameters, signing key and method),
// loads it synchronously or on the calling thread's run loop, collects the
// body, inspects an OAuth answer ("oauth_token=...", "oauth_problem=...")
// and updates the store and posts the layer's notifications from it, then
// tells its target.
//
// Notifications carry the API object as their object, so that an
// authentication method hears only its own API's answers.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "MPOAuthCredentialConcreteStore.h"
#include "MPOAuthURLRequest.h"
#include "MPOAuthURLResponse.h"
#include "platform/Error.h"
#include "platform/Value.h"

class MPOAuthAPIRequestLoader;
class MPOAuthConnection;

// A target of loads. Targets that adopt the internal-client role hear
// (loader, data); others hear (request URL, response text).
class MPOAuthAPIRequestLoaderTarget {
public:
    virtual ~MPOAuthAPIRequestLoaderTarget() = default;
    virtual bool isInternalClient() const { return false; }
    virtual void loaderDidLoad(MPOAuthAPIRequestLoader& loader, const platform::Data& data) {}
    virtual void requestDidLoad(const platform::URL& url, const std::string& responseString) {}
    // Answers false when not implemented.
    virtual bool loaderDidFailWithError(MPOAuthAPIRequestLoader& loader, const platform::Error& error) { return false; }
};

inline constexpr std::string_view MPOAuthNotificationRequestTokenReceived = "MPOAuthNotificationRequestTokenReceived";
inline constexpr std::string_view MPOAuthNotificationAccessTokenReceived = "MPOAuthNotificationAccessTokenReceived";
inline constexpr std::string_view MPOAuthNotificationAccessTokenRefreshed = "MPOAuthNotificationAccessTokenRefreshed";
inline constexpr std::string_view MPOAuthNotificationRequestTokenRejected = "MPOAuthNotificationRequestTokenRejected";
inline constexpr std::string_view MPOAuthNotificationAccessTokenRejected = "MPOAuthNotificationAccessTokenRejected";
inline constexpr std::string_view MPOAuthNotificationErrorHasOccurred = "MPOAuthNotificationErrorHasOccurred";

class MPOAuthAPIRequestLoader : public std::enable_shared_from_this<MPOAuthAPIRequestLoader> {
public:
    static std::shared_ptr<MPOAuthAPIRequestLoader> withURL(const platform::URL& url);
    static std::shared_ptr<MPOAuthAPIRequestLoader> withRequest(MPOAuthURLRequest request);

    const std::shared_ptr<MPOAuthCredentialConcreteStore>& credentials() const { return credentials_; }
    void setCredentials(std::shared_ptr<MPOAuthCredentialConcreteStore> credentials) { credentials_ = std::move(credentials); }
    MPOAuthURLRequest& oauthRequest() { return request_; }
    MPOAuthURLResponse& oauthResponse() { return response_; }
    const platform::Data& data() const { return data_; }
    // The body as text, by the encoding the response names.
    std::string responseString() const;
    void setTarget(std::weak_ptr<MPOAuthAPIRequestLoaderTarget> target) { target_ = std::move(target); }
    // The object the notifications name (the API object).
    void setNotificationObject(const void* object) { notificationObject_ = object; }

    // Synchronous: the answer is inspected, no target is told. Else the load
    // runs on the calling thread's run loop.
    void loadSynchronously(bool synchronously);

    // For the connection.
    void didReceiveResponse(const platform::HTTPURLResponse& response);
    void didReceiveData(const platform::Data& data);
    void didFinishLoading();
    void didFailWithError(const platform::Error& error);

private:
    explicit MPOAuthAPIRequestLoader(MPOAuthURLRequest request) : request_(std::move(request)) {}
    void interrogateResponseForOAuthData();

    std::shared_ptr<MPOAuthCredentialConcreteStore> credentials_;
    MPOAuthURLRequest request_;
    MPOAuthURLResponse response_;
    platform::Data data_;
    std::weak_ptr<MPOAuthAPIRequestLoaderTarget> target_;
    const void* notificationObject_ = nullptr;
    std::shared_ptr<MPOAuthConnection> connection_;
};
