#pragma once

// Where an authentication challenge comes from: the server (or proxy) by
// host and port, the scheme it speaks, the realm it names and how it wants
// credentials (Basic or Digest). Two challenges of the same space take the
// same credential.

#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

namespace platform {

inline constexpr std::string_view kURLAuthenticationMethodHTTPBasic = "NSURLAuthenticationMethodHTTPBasic";
inline constexpr std::string_view kURLAuthenticationMethodHTTPDigest = "NSURLAuthenticationMethodHTTPDigest";

class URLProtectionSpace {
public:
    URLProtectionSpace(std::string host, int port, std::string protocol, std::optional<std::string> realm,
                       std::string authenticationMethod, bool isProxy = false)
        : host_(std::move(host)), port_(port), protocol_(std::move(protocol)), realm_(std::move(realm)),
          method_(std::move(authenticationMethod)), isProxy_(isProxy) {}

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    // "http" or "https": the scheme of the connection to the host.
    const std::string& protocol() const { return protocol_; }
    const std::optional<std::string>& realm() const { return realm_; }
    const std::string& authenticationMethod() const { return method_; }
    bool isProxy() const { return isProxy_; }
    // The proxy's type ("http") for a proxy space; empty otherwise.
    std::string proxyType() const { return isProxy_ ? "http" : std::string(); }
    // True when a password given for this space never crosses the network
    // in the clear: Digest, or anything over https.
    bool receivesCredentialSecurely() const {
        return protocol_ == "https" || method_ == kURLAuthenticationMethodHTTPDigest;
    }

    // The space as a dictionary (host, port, protocol, realm,
    // authenticationMethod, isProxy), for error user info and logs.
    Value toValue() const;

    friend bool operator==(const URLProtectionSpace&, const URLProtectionSpace&) = default;

private:
    std::string host_;
    int port_;
    std::string protocol_;
    std::optional<std::string> realm_;
    std::string method_;
    bool isProxy_;
};

}  // namespace platform
