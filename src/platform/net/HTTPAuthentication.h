#pragma once

// HTTP authentication on the client side: the challenges of
// "WWW-Authenticate" and "Proxy-Authenticate" fields (RFC 7235: several
// challenges in one field or in several, quoted values with escapes), and
// the "Authorization" values that answer Basic (RFC 7617) and Digest
// (RFC 7616: MD5 and SHA-256, their "-sess" variants, qop "auth" or none)
// challenges. Digests come from platform::Digest (OpenSSL).

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class HTTPAuthentication {
public:
    struct Challenge {
        std::string scheme;  // as sent ("Digest", "Basic", "Bearer")
        std::map<std::string, std::string, std::less<>> params;  // names in lower case, values unquoted
        std::optional<std::string> token68;

        std::optional<std::string> param(std::string_view name) const;
        bool isScheme(std::string_view name) const;
    };

    // Every challenge of the fields' values, in order.
    static std::vector<Challenge> parseChallenges(std::span<const std::string> fieldValues);

    // The challenge to answer among those offered: Digest with SHA-256, then
    // Digest with MD5, then (when allowBasic) Basic; none when no offered
    // challenge can be answered (another scheme, an unknown algorithm, a
    // qop without "auth").
    static std::optional<Challenge> preferredChallenge(std::span<const Challenge> challenges, bool allowBasic);

    // "Basic " and the base64 of user ":" password.
    static std::string basicAuthorization(std::string_view user, std::string_view password);

    // The Digest answer to a challenge for a request of `method` to
    // `requestTarget` (path and query as sent), with the client nonce and
    // the nonce count given; none when the challenge cannot be answered.
    static std::optional<std::string> digestAuthorization(const Challenge& challenge, std::string_view user,
                                                          std::string_view password, std::string_view method,
                                                          std::string_view requestTarget, std::string_view cnonce,
                                                          unsigned nonceCount = 1);
};

}  // namespace platform
