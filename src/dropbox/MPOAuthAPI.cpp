/*
 * Joins one OAuth credential store, an authentication method chosen for the authentication URL,
 * and request loaders. create() builds the object, chooses the method with the API's own shared
 * pointer, sets HMAC-SHA1, and starts authentication if asked. Each load makes a fresh loader that
 * shares credentials_ and names this object as its notification object. Asynchronous loads report
 * to a weakly held target, while synchronous ones return the loader's data to the caller.
 */
#include "MPOAuthAPI.h"

#include "MPOAuthAuthenticationMethod.h"
#include "MPOAuthExceptions.h"
#include "platform/Assert.h"

using namespace platform;

// credentials_ is declared before the URL members, so it is built from the parameters before they
// are moved; reordering the members would hand it moved-from URLs.
MPOAuthAPI::MPOAuthAPI(const Value& credentials, URL authenticationURL, URL baseURL)
    : credentials_(std::make_shared<MPOAuthCredentialConcreteStore>(credentials, baseURL, authenticationURL)),
      baseURL_(std::move(baseURL)),
      authenticationURL_(std::move(authenticationURL)) {}

MPOAuthAPI::~MPOAuthAPI() = default;

std::shared_ptr<MPOAuthAPI> MPOAuthAPI::create(const Value& credentials, const URL& authenticationURL,
                                               const URL& baseURL, const Value& configuration, bool autoStart) {
    std::shared_ptr<MPOAuthAPI> api(new MPOAuthAPI(credentials, authenticationURL, baseURL));
    // The method receives the API's shared pointer, so it can only be chosen after construction.
    api->method_ = MPOAuthAuthenticationMethod::forURL(api, authenticationURL, configuration);
    api->setSignatureScheme(MPOAuthSignatureSchemeHMACSHA1);
    if (autoStart) api->authenticate();
    return api;
}

void MPOAuthAPI::setSignatureScheme(int scheme) {
    signatureScheme_ = scheme;
    // An unknown scheme is recorded, but the store's signature method is left as it was.
    switch (scheme) {
        case MPOAuthSignatureSchemePlainText: credentials_->setSignatureMethod("PLAINTEXT"); break;
        case MPOAuthSignatureSchemeHMACSHA1: credentials_->setSignatureMethod("HMAC-SHA1"); break;
        case MPOAuthSignatureSchemeRSASHA1: credentials_->setSignatureMethod("RSA-SHA1"); break;
        default: break;
    }
}

void MPOAuthAPI::authenticate() {
    // Asserts that a consumer key exists; without an authentication method, nothing starts.
    LANTREL_ASSERT_TEXT(credentials_->consumerKey().has_value(), "A Consumer Key is required for use of OAuth.");
    if (method_) method_->authenticate();
}

std::optional<URL> MPOAuthAPI::resolve(const std::optional<std::string>& method, const URL& url) const {
    // With no method, the URL is used as it is; otherwise the method is parsed relative to it, so
    // a relative path like "account/info" lands under the URL.
    if (!method) return url;
    return URL::parse(*method, url);
}

void MPOAuthAPI::performMethod(const std::optional<std::string>& method, const URL& url,
                               std::vector<MPURLRequestParameter> parameters,
                               std::weak_ptr<MPOAuthAPIRequestLoaderTarget> target, std::string httpMethod) {
    const auto target_url = resolve(method, url);
    // Throws when resolution fails, or when there is no method and the URL has neither a path nor
    // a query; dataForURL() throws only on a failed resolution.
    if (!target_url || (!method && url.path().empty() && !url.query()))
        throw MPOAuthNilMethodRequestException(url.absoluteString());
    MPOAuthURLRequest request(*target_url, std::move(parameters));
    request.setHTTPMethod(std::move(httpMethod));
    auto loader = MPOAuthAPIRequestLoader::withRequest(std::move(request));
    loader->setCredentials(credentials_);
    loader->setTarget(std::move(target));
    loader->setNotificationObject(this);
    // false starts the load asynchronously; results go to the target if it still exists.
    loader->loadSynchronously(false);
}

void MPOAuthAPI::performURLRequest(const URLRequest& request, std::weak_ptr<MPOAuthAPIRequestLoaderTarget> target) {
    auto loader = MPOAuthAPIRequestLoader::withRequest(MPOAuthURLRequest::withURLRequest(request));
    loader->setCredentials(credentials_);
    loader->setTarget(std::move(target));
    loader->setNotificationObject(this);
    loader->loadSynchronously(false);
}

Data MPOAuthAPI::dataForMethod(const std::string& method, std::vector<MPURLRequestParameter> parameters) {
    return dataForURL(baseURL_, method, std::move(parameters));
}

Data MPOAuthAPI::dataForURL(const URL& url, const std::optional<std::string>& method,
                            std::vector<MPURLRequestParameter> parameters) {
    const auto target_url = resolve(method, url);
    if (!target_url) throw MPOAuthNilMethodRequestException(url.absoluteString());
    auto loader = MPOAuthAPIRequestLoader::withRequest(MPOAuthURLRequest(*target_url, std::move(parameters)));
    loader->setCredentials(credentials_);
    loader->setNotificationObject(this);
    // true blocks the caller until the load ends, then returns whatever data the loader holds.
    loader->loadSynchronously(true);
    return loader->data();
}

void MPOAuthAPI::discardCredentials() {
    // Clears the OAuth tokens and sets the state to unauthenticated; loads already under way are
    // not stopped.
    credentials_->discardOAuthCredentials();
    state_ = MPOAuthAuthenticationStateUnauthenticated;
}
