#pragma once

// A general OAuth 1.0 client: the credentials of one service, the
// three-legged token flow (request token, the user's authorization in the
// browser, access token, optional timed refresh) through an authentication
// method chosen by the service's domain, and signed loads.
//
// Runs on the thread whose run loop drives its loads and timers (the main
// run loop); synchronous loads block their caller.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MPOAuthAPIRequestLoader.h"
#include "MPOAuthCredentialConcreteStore.h"
#include "platform/URL.h"

class MPOAuthAuthenticationMethod;

enum MPOAuthSignatureScheme : int { MPOAuthSignatureSchemePlainText = 0, MPOAuthSignatureSchemeHMACSHA1 = 1,
                                    MPOAuthSignatureSchemeRSASHA1 = 2 };
enum MPOAuthAuthenticationState : int { MPOAuthAuthenticationStateUnauthenticated = 0,
                                        MPOAuthAuthenticationStateAuthenticated = 2 };

class MPOAuthAPI : public MPOAuthAPIRequestLoaderTarget, public std::enable_shared_from_this<MPOAuthAPI> {
public:
    // initWithCredentials:authenticationURL:andBaseURL:autoStart:. `configuration`
    // is the "oauthAutoConfig" dictionary the method is chosen from.
    static std::shared_ptr<MPOAuthAPI> create(const platform::Value& credentials, const platform::URL& authenticationURL,
                                              const platform::URL& baseURL, const platform::Value& configuration,
                                              bool autoStart = true);
    ~MPOAuthAPI() override;

    const std::shared_ptr<MPOAuthCredentialConcreteStore>& credentials() const { return credentials_; }
    const platform::URL& baseURL() const { return baseURL_; }
    const platform::URL& authenticationURL() const { return authenticationURL_; }
    const std::shared_ptr<MPOAuthAuthenticationMethod>& authenticationMethod() const { return method_; }
    int signatureScheme() const { return signatureScheme_; }
    void setSignatureScheme(int scheme);
    int authenticationState() const { return state_; }
    void setAuthenticationState(int state) { state_ = state; }
    bool isAuthenticated() const { return state_ == MPOAuthAuthenticationStateAuthenticated; }

    void authenticate();
    // Asynchronous loads: the method path resolved against the URL (the URL
    // itself without one).
    void performMethod(const std::optional<std::string>& method, const platform::URL& url,
                       std::vector<MPURLRequestParameter> parameters,
                       std::weak_ptr<MPOAuthAPIRequestLoaderTarget> target, std::string httpMethod = "GET");
    void performMethod(const std::string& method, std::weak_ptr<MPOAuthAPIRequestLoaderTarget> target) {
        performMethod(method, baseURL_, {}, std::move(target));
    }
    void performPOSTMethod(const std::optional<std::string>& method, const platform::URL& url,
                           std::vector<MPURLRequestParameter> parameters,
                           std::weak_ptr<MPOAuthAPIRequestLoaderTarget> target) {
        performMethod(method, url, std::move(parameters), std::move(target), "POST");
    }
    void performURLRequest(const platform::URLRequest& request, std::weak_ptr<MPOAuthAPIRequestLoaderTarget> target);
    // Synchronous loads; the loader's data.
    platform::Data dataForMethod(const std::string& method, std::vector<MPURLRequestParameter> parameters = {});
    platform::Data dataForURL(const platform::URL& url, const std::optional<std::string>& method,
                              std::vector<MPURLRequestParameter> parameters);

    std::optional<std::string> credentialNamed(std::string_view name) const { return credentials_->credentialNamed(name); }
    void setCredential(const std::string& value, std::string_view name) { credentials_->setCredential(value, name); }
    void removeCredentialNamed(std::string_view name) { credentials_->removeCredentialNamed(name); }
    void discardCredentials();

    bool isInternalClient() const override { return true; }

private:
    MPOAuthAPI(const platform::Value& credentials, platform::URL authenticationURL, platform::URL baseURL);
    std::optional<platform::URL> resolve(const std::optional<std::string>& method, const platform::URL& url) const;

    std::shared_ptr<MPOAuthCredentialConcreteStore> credentials_;
    platform::URL baseURL_;
    platform::URL authenticationURL_;
    std::shared_ptr<MPOAuthAuthenticationMethod> method_;
    int signatureScheme_ = MPOAuthSignatureSchemeHMACSHA1;
    int state_ = MPOAuthAuthenticationStateUnauthenticated;
};
