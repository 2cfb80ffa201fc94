#pragma once

// The credentials of one OAuth 1.0 consumer and its tokens, and the
// protocol parameters a signed request carries (consumer key, token,
// signature method, timestamp, nonce, version).
//
// Named credentials live in memory; setCredential() and the token setters'
// removals also reach the keychain, where each credential is an Internet
// password item named by security domain = host of the authentication URL,
// server = host of the base URL and account = the credential's name. Every
// keychain query names all three (an empty text for a missing URL), so a
// removal never reaches another store's item.
//
// Safety: a missing consumer secret or token secret signs as an empty text,
// never as a placeholder word; the timestamp is 64-bit (past 2038). Secrets
// are never logged.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MPURLRequestParameter.h"
#include "platform/URL.h"
#include "platform/Value.h"

inline constexpr std::string_view kMPOAuthCredentialConsumerKey = "kMPOAuthCredentialConsumerKey";
inline constexpr std::string_view kMPOAuthCredentialConsumerSecret = "kMPOAuthCredentialConsumerSecret";
inline constexpr std::string_view kMPOAuthCredentialUsername = "kMPOAuthCredentialUsername";
inline constexpr std::string_view kMPOAuthCredentialPassword = "kMPOAuthCredentialPassword";
inline constexpr std::string_view kMPOAuthCredentialRequestToken = "kMPOAuthCredentialRequestToken";
inline constexpr std::string_view kMPOAuthCredentialRequestTokenSecret = "kMPOAuthCredentialRequestTokenSecret";
inline constexpr std::string_view kMPOAuthCredentialAccessToken = "kMPOAuthCredentialAccessToken";
inline constexpr std::string_view kMPOAuthCredentialAccessTokenSecret = "kMPOAuthCredentialAccessTokenSecret";
inline constexpr std::string_view kMPOAuthCredentialSessionHandle = "kMPOAuthCredentialSessionHandle";
inline constexpr std::string_view kMPOAuthSignatureMethod = "kMPOAuthSignatureMethod";

class MPOAuthCredentialConcreteStore {
public:
    // `credentials`: a dictionary of the keys above (text values).
    explicit MPOAuthCredentialConcreteStore(const platform::Value& credentials,
                                            std::optional<platform::URL> baseURL = std::nullopt,
                                            std::optional<platform::URL> authenticationURL = std::nullopt);
    // initWithCredentials:forBaseURL: (the base URL authenticates too).
    static MPOAuthCredentialConcreteStore forBaseURL(const platform::Value& credentials, const platform::URL& baseURL) {
        return MPOAuthCredentialConcreteStore(credentials, baseURL, baseURL);
    }

    const std::optional<platform::URL>& baseURL() const { return baseURL_; }
    const std::optional<platform::URL>& authenticationURL() const { return authenticationURL_; }

    std::optional<std::string> consumerKey() const { return credentialNamed(kMPOAuthCredentialConsumerKey); }
    std::optional<std::string> consumerSecret() const { return credentialNamed(kMPOAuthCredentialConsumerSecret); }
    std::optional<std::string> username() const { return credentialNamed(kMPOAuthCredentialUsername); }
    std::optional<std::string> password() const { return credentialNamed(kMPOAuthCredentialPassword); }
    std::optional<std::string> requestToken() const { return credentialNamed(kMPOAuthCredentialRequestToken); }
    std::optional<std::string> requestTokenSecret() const { return credentialNamed(kMPOAuthCredentialRequestTokenSecret); }
    std::optional<std::string> accessToken() const { return credentialNamed(kMPOAuthCredentialAccessToken); }
    std::optional<std::string> accessTokenSecret() const { return credentialNamed(kMPOAuthCredentialAccessTokenSecret); }
    std::optional<std::string> sessionHandle() const { return credentialNamed(kMPOAuthCredentialSessionHandle); }
    std::optional<std::string> signatureMethod() const { return credentialNamed(kMPOAuthSignatureMethod); }
    std::optional<std::string> credentialNamed(std::string_view name) const;

    // A value is kept in memory only; none removes it from memory and from
    // the keychain.
    void setRequestToken(std::optional<std::string> token);
    void setRequestTokenSecret(std::optional<std::string> secret);
    void setAccessToken(std::optional<std::string> token);
    void setAccessTokenSecret(std::optional<std::string> secret);
    void setSessionHandle(std::optional<std::string> handle);
    void setSignatureMethod(std::string method);
    // Kept in memory and in the keychain.
    void setCredential(const std::string& value, std::string_view name);
    // Removed from memory and from the keychain.
    void removeCredentialNamed(std::string_view name);
    // Both tokens, both token secrets and the session handle go.
    void discardOAuthCredentials();

    // The access token's secret when there is an access token, else the
    // request token's when there is a request token, else "".
    std::string tokenSecret() const;
    // escaped consumer secret "&" escaped token secret.
    std::string signingKey() const;
    static std::string signingKeyFor(std::string_view consumerSecret, std::string_view tokenSecret);
    // Whole seconds since 1970 on the clock seam, as decimal text (64-bit).
    std::string timestamp() const;

    // The protocol parameters in their order: oauth_consumer_key,
    // oauth_token (the access token, else the request token; left out with
    // neither), oauth_signature_method, oauth_timestamp, oauth_nonce (a new
    // UUID each call), oauth_version ("1.0" unless a version parameter is
    // set).
    std::vector<MPURLRequestParameter> oauthParameters() const;
    MPURLRequestParameter oauthConsumerKeyParameter() const;
    std::optional<MPURLRequestParameter> oauthTokenParameter() const;
    MPURLRequestParameter oauthSignatureMethodParameter() const;
    MPURLRequestParameter oauthTimestampParameter() const;
    MPURLRequestParameter oauthNonceParameter() const;
    MPURLRequestParameter oauthVersionParameter() const;
    // The ready-made parameter that replaces the default version ("versionParameter").
    void setVersionParameter(std::optional<MPURLRequestParameter> parameter) { versionParameter_ = std::move(parameter); }

    // The keychain items of this store's credentials (see above). Adding
    // raises MPOAuthKeychainException for a duplicate item or an
    // unavailable keychain; removing raises it for a parameter error, a
    // memory error or an unavailable keychain (a missing item is fine).
    // Finding answers none for any failure; `item` receives the raw result.
    void addToKeychainUsingName(std::string_view name, const std::string& value) const;
    std::optional<std::string> findValueFromKeychainUsingName(std::string_view name,
                                                              platform::Value* item = nullptr) const;
    void removeValueFromKeychainUsingName(std::string_view name) const;

private:
    void setOrRemove(std::string_view key, std::optional<std::string> value);
    platform::Value keychainIdentity(std::string_view name) const;

    std::map<std::string, std::string, std::less<>> store_;
    std::optional<platform::URL> baseURL_;
    std::optional<platform::URL> authenticationURL_;
    std::optional<MPURLRequestParameter> versionParameter_;
};
