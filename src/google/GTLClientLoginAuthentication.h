#pragma once

// GTLClientLoginAuthentication signs requests for an account known by
// e-mail address and password: it trades them at the Google web host's
// client-login endpoint for an "Auth" token, signs with
// "Authorization: GoogleLogin auth=<token>", and fetches a new token once the
// old one is 13 days old. It offers the same authorizer calls as the OAuth 2
// authentication, so a fetcher or a service can use either.
//
// Safety: the password is held masked in memory (XORed with a random pad of
// its own length, made anew for every password and object) and the bytes
// are wiped when replaced or freed; it goes over plain http only when the
// endpoint's host is the loopback itself, and every field of the form is
// percent-encoded. Threads: as the OAuth 2 authentication (one recursive
// lock; each requester hears on its own run loop).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "GTMAuthorizationArgs.h"
#include "GTMFetcherAuthorizationProtocol.h"
#include "GTMHTTPFetcher.h"
#include "platform/RunLoop.h"
#include "platform/Value.h"

inline constexpr std::string_view kGTLClientLoginErrorDomain = "com.google.GTLClientLogin";
inline constexpr std::int64_t kGTLClientLoginErrorNoToken = -1001;

class GTLClientLoginAuthentication;

using GTLClientLoginAuthorizationArgs = GTMAuthorizationArgs<GTLClientLoginAuthentication>;

class GTLClientLoginAuthentication : public GTMFetcherAuthorizationProtocol,
                                     public std::enable_shared_from_this<GTLClientLoginAuthentication> {
public:
    using Args = GTLClientLoginAuthorizationArgs;
    using MaybeError = std::optional<platform::Error>;
    using URLRequest = platform::URLRequest;

    // How long a token is used: 13 days.
    static constexpr double kTokenLifetime = 1123200.0;

    static std::shared_ptr<GTLClientLoginAuthentication> authenticationForService(std::string serviceID,
                                                                                  std::string source);
    ~GTLClientLoginAuthentication() override;
    GTLClientLoginAuthentication(const GTLClientLoginAuthentication&) = delete;
    GTLClientLoginAuthentication& operator=(const GTLClientLoginAuthentication&) = delete;

    std::string serviceID() const;
    void setServiceID(std::string value);
    std::string source() const;
    void setSource(std::string value);
    // Host (and port) of the endpoint; empty: the configured Google web host.
    std::string domain() const;
    void setDomain(std::string value);
    platform::Value additionalParams() const;
    void setAdditionalParams(platform::Value dictionary);
    platform::Value customHeaders() const;
    void setCustomHeaders(platform::Value dictionary);
    std::optional<std::string> userEmail() const override;
    // Another address (not equal) forgets the token.
    void setUserEmail(std::optional<std::string> email);
    std::optional<std::string> password() const;
    void setPassword(std::optional<std::string> password);
    std::optional<std::string> token() const;
    void setToken(std::optional<std::string> token);
    std::optional<double> tokenIssueDate() const;
    void setTokenIssueDate(std::optional<double> date);
    std::string description() const;

    // ---- authorizing
    void authorizeRequest(std::shared_ptr<URLRequest> request, std::shared_ptr<void> delegate, Args::Selector selector);
    void authorizeRequest(std::shared_ptr<URLRequest> request, Args::CompletionHandler handler);
    bool authorizeRequestArgs(const std::shared_ptr<Args>& args);
    bool authorizeRequestImmediateArgs(const std::shared_ptr<Args>& args);
    void waitForCompletionWithTimeout(double seconds);

    // GTMFetcherAuthorizationProtocol
    bool isAuthorizedRequest(const URLRequest& request) override;
    bool authorizeRequest(const std::shared_ptr<URLRequest>& request, Completion finished) override;
    bool isAuthorizingRequest(const std::shared_ptr<URLRequest>& request) override;
    // Stops and forgets the token fetch; the waiting requests stay queued.
    void stopAuthorization() override;
    void stopAuthorizationForRequest(const std::shared_ptr<URLRequest>& request) override;
    std::optional<bool> primeForRefresh() override;

    // The token fetcher (not started), and the reply's key=value lines.
    std::shared_ptr<GTMHTTPFetcher> clientLoginFetcher() const;
    static platform::Value dictionaryWithResponseData(std::span<const std::uint8_t> data);

protected:
    GTLClientLoginAuthentication() = default;

private:
    void authFetcherFinished(GTMHTTPFetcher& fetcher, const std::optional<platform::Data>& data, MaybeError error);
    void wipePassword();

    mutable std::recursive_mutex mutex_;
    std::string serviceID_;
    std::string source_;
    std::string domain_;
    platform::Value additionalParams_;
    platform::Value customHeaders_;
    std::optional<std::string> userEmail_;
    std::vector<std::uint8_t> maskedPassword_;
    std::vector<std::uint8_t> pad_;
    bool hasPassword_ = false;
    std::shared_ptr<GTMHTTPFetcher> fetcher_;
    std::vector<std::shared_ptr<Args>> authorizationQueue_;
    std::optional<std::string> token_;
    std::optional<double> tokenIssueDate_;
};
