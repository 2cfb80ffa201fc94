/*
 * Holds one consumer's credentials as a map from name to text, and turns them into the OAuth 1.0
 * protocol parameters and signing key a request needs. The constructor fills the map from a
 * dictionary and does not touch the keychain. Setters change the map, while removals and
 * setCredential also reach the keychain. tokenSecret() and signingKey() pick the secrets to sign
 * with. oauthParameters() gathers the parameters in a fixed order, with a fresh timestamp and
 * nonce on each call.
 */
#include "MPOAuthCredentialConcreteStore.h"

#include <cmath>

#include "MPURLEscapingAdditions.h"
#include "platform/Clock.h"
#include "platform/UUID.h"

MPOAuthCredentialConcreteStore::MPOAuthCredentialConcreteStore(const platform::Value& credentials,
                                                               std::optional<platform::URL> baseURL,
                                                               std::optional<platform::URL> authenticationURL)
    : baseURL_(std::move(baseURL)), authenticationURL_(std::move(authenticationURL)) {
    // A value that is not a dictionary leaves the store empty, and entries whose value is not text
    // are skipped, so they read back as none.
    if (!credentials.isDictionary()) return;
    for (const auto& [key, value] : credentials.asDictionary()) {
        if (value.isString()) store_[key] = value.asString();
    }
}

std::optional<std::string> MPOAuthCredentialConcreteStore::credentialNamed(std::string_view name) const {
    auto it = store_.find(name);
    if (it == store_.end()) return std::nullopt;
    return it->second;
}

// Setting writes memory only. Removing erases the value from memory first and then from the
// keychain, even when the name was not in memory; if the keychain raises, the value is already
// gone from memory.
void MPOAuthCredentialConcreteStore::setOrRemove(std::string_view key, std::optional<std::string> value) {
    if (value) {
        store_[std::string(key)] = std::move(*value);
        return;
    }
    if (auto it = store_.find(key); it != store_.end()) store_.erase(it);
    removeValueFromKeychainUsingName(key);
}

void MPOAuthCredentialConcreteStore::setRequestToken(std::optional<std::string> token) {
    setOrRemove(kMPOAuthCredentialRequestToken, std::move(token));
}
void MPOAuthCredentialConcreteStore::setRequestTokenSecret(std::optional<std::string> secret) {
    setOrRemove(kMPOAuthCredentialRequestTokenSecret, std::move(secret));
}
void MPOAuthCredentialConcreteStore::setAccessToken(std::optional<std::string> token) {
    setOrRemove(kMPOAuthCredentialAccessToken, std::move(token));
}
void MPOAuthCredentialConcreteStore::setAccessTokenSecret(std::optional<std::string> secret) {
    setOrRemove(kMPOAuthCredentialAccessTokenSecret, std::move(secret));
}
void MPOAuthCredentialConcreteStore::setSessionHandle(std::optional<std::string> handle) {
    setOrRemove(kMPOAuthCredentialSessionHandle, std::move(handle));
}
void MPOAuthCredentialConcreteStore::setSignatureMethod(std::string method) {
    store_[std::string(kMPOAuthSignatureMethod)] = std::move(method);
}

// Memory is written first, so if the keychain raises, the value is still held in memory.
void MPOAuthCredentialConcreteStore::setCredential(const std::string& value, std::string_view name) {
    store_[std::string(name)] = value;
    addToKeychainUsingName(name, value);
}

void MPOAuthCredentialConcreteStore::removeCredentialNamed(std::string_view name) {
    if (auto it = store_.find(name); it != store_.end()) store_.erase(it);
    removeValueFromKeychainUsingName(name);
}

// Each removal here also touches the keychain, in this order, so an exception from one leaves the
// later ones in memory.
void MPOAuthCredentialConcreteStore::discardOAuthCredentials() {
    setRequestToken(std::nullopt);
    setRequestTokenSecret(std::nullopt);
    setAccessToken(std::nullopt);
    setAccessTokenSecret(std::nullopt);
    setSessionHandle(std::nullopt);
}

// The choice follows the token, not the secret: with an access token but no access token secret,
// the result is "" even if a request token secret exists.
std::string MPOAuthCredentialConcreteStore::tokenSecret() const {
    if (accessToken()) return accessTokenSecret().value_or("");
    if (requestToken()) return requestTokenSecret().value_or("");
    return "";
}

// With consumer secret "cs" and token secret "ts" the key is "cs&ts"; with no token it is "cs&".
std::string MPOAuthCredentialConcreteStore::signingKeyFor(std::string_view consumerSecret,
                                                          std::string_view tokenSecret) {
    return stringByAddingURIPercentEscapesUsingEncoding(consumerSecret) + "&" +
           stringByAddingURIPercentEscapesUsingEncoding(tokenSecret);
}

std::string MPOAuthCredentialConcreteStore::signingKey() const {
    return signingKeyFor(consumerSecret().value_or(""), tokenSecret());
}

std::string MPOAuthCredentialConcreteStore::timestamp() const {
    // Fractional seconds are cut toward zero, so a clock reading of 1000.9 gives "1000".
    return std::to_string(static_cast<std::int64_t>(std::trunc(platform::Clock::now())));
}

MPURLRequestParameter MPOAuthCredentialConcreteStore::oauthConsumerKeyParameter() const {
    return {"oauth_consumer_key", consumerKey()};
}

std::optional<MPURLRequestParameter> MPOAuthCredentialConcreteStore::oauthTokenParameter() const {
    // The access token wins over the request token, in the same order as tokenSecret(), so the
    // token sent and the secret signed with belong together.
    if (auto token = accessToken()) return MPURLRequestParameter("oauth_token", token);
    if (auto token = requestToken()) return MPURLRequestParameter("oauth_token", token);
    return std::nullopt;
}

MPURLRequestParameter MPOAuthCredentialConcreteStore::oauthSignatureMethodParameter() const {
    return {"oauth_signature_method", signatureMethod()};
}

MPURLRequestParameter MPOAuthCredentialConcreteStore::oauthTimestampParameter() const {
    return {"oauth_timestamp", timestamp()};
}

MPURLRequestParameter MPOAuthCredentialConcreteStore::oauthNonceParameter() const {
    return {"oauth_nonce", platform::UUID::random().string()};
}

MPURLRequestParameter MPOAuthCredentialConcreteStore::oauthVersionParameter() const {
    // A set parameter replaces the whole pair, its name included.
    if (versionParameter_) return *versionParameter_;
    return {"oauth_version", "1.0"};
}

// Each call builds a new nonce and timestamp, so two calls give two different lists; sign and send
// the same list.
std::vector<MPURLRequestParameter> MPOAuthCredentialConcreteStore::oauthParameters() const {
    std::vector<MPURLRequestParameter> parameters{oauthConsumerKeyParameter()};
    if (auto token = oauthTokenParameter()) parameters.push_back(*token);
    parameters.push_back(oauthSignatureMethodParameter());
    parameters.push_back(oauthTimestampParameter());
    parameters.push_back(oauthNonceParameter());
    parameters.push_back(oauthVersionParameter());
    return parameters;
}
