#pragma once

// The "Authorization" header of an HTTP request, parsed for Basic and Digest
// access authentication.
//
// Digest parameters are found by their whole names in the header's
// comma-separated parameter list (names compared ignoring case), so "nonce"
// is never mistaken for "cnonce". Quoted values may contain commas and
// backslash-escaped characters.

#include <optional>
#include <string>
#include <string_view>

class HTTPAuthenticationRequest {
public:
    // authorizationHeader: the request's "Authorization" header value, or
    // nothing when the request has none.
    explicit HTTPAuthenticationRequest(std::optional<std::string_view> authorizationHeader);

    bool isBasic() const { return isBasic_; }
    bool isDigest() const { return isDigest_; }

    // Basic: the credentials after the scheme word, trimmed of white space.
    const std::optional<std::string>& base64Credentials() const { return base64Credentials_; }

    // Digest parameters; each is absent when the header does not carry it.
    const std::optional<std::string>& username() const { return username_; }
    const std::optional<std::string>& realm() const { return realm_; }
    const std::optional<std::string>& nonce() const { return nonce_; }
    const std::optional<std::string>& uri() const { return uri_; }
    const std::optional<std::string>& qop() const { return qop_; }
    const std::optional<std::string>& nc() const { return nc_; }
    const std::optional<std::string>& cnonce() const { return cnonce_; }
    const std::optional<std::string>& response() const { return response_; }
    // The hash algorithm the client used ("MD5"), quoted or not.
    const std::optional<std::string>& algorithm() const { return algorithm_; }

    // The value of the parameter `name` when it is given as a quoted string
    // (name="value"), unquoted; nothing when it is missing or not quoted.
    static std::optional<std::string> quotedSubHeaderFieldValue(std::string_view name,
                                                                std::string_view headerValue);
    // The value of the parameter `name` as written after "=" up to the next
    // parameter, trimmed of white space (a quoted value keeps its quotes);
    // nothing when it is missing or empty.
    static std::optional<std::string> nonquotedSubHeaderFieldValue(std::string_view name,
                                                                   std::string_view headerValue);

private:
    bool isBasic_ = false;
    bool isDigest_ = false;
    std::optional<std::string> base64Credentials_;
    std::optional<std::string> username_, realm_, nonce_, uri_, qop_, nc_, cnonce_, response_, algorithm_;
};
