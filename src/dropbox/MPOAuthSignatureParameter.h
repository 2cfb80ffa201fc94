#pragma once

// The "oauth_signature" parameter of a request: PLAINTEXT (the signing key
// itself) or HMAC-SHA1 over the request's signature base string.
//
// The base string follows RFC 5849, 3.4.1: the method, the base string URI
// (scheme and host in lower case, default port dropped, no query) and the
// normalised parameters (each name and value escaped, sorted by escaped
// name, then escaped value), each escaped and joined by "&". The wire keeps
// the request's own parameter order; the base string alone is normalised,
// so that any server that follows the RFC computes the same signature.

#include <string>
#include <string_view>
#include <vector>

#include "MPURLRequestParameter.h"

class MPOAuthURLRequest;

class MPOAuthSignatureParameter : public MPURLRequestParameter {
public:
    // "HMAC-SHA1" signs the request's base string with `secret`; "PLAINTEXT"
    // is `secret` itself. `text` is the request's parameter string as it
    // goes on the wire (the base string normalises the parameters itself).
    // Any other method raises MPOAuthUnsupportedSignatureMethodException.
    MPOAuthSignatureParameter(std::string_view text, const std::string& secret, const MPOAuthURLRequest& request,
                              std::string_view method);
    // initUsingHMAC_SHA1WithText:andSecret:forRequest:
    static MPOAuthSignatureParameter usingHMAC_SHA1(std::string_view text, const std::string& secret,
                                                    const MPOAuthURLRequest& request) {
        return MPOAuthSignatureParameter(text, secret, request, "HMAC-SHA1");
    }

    // method "&" escaped base string URI "&" escaped parameter string.
    static std::string signatureBaseStringUsingParameterString(std::string_view parameterString,
                                                               const MPOAuthURLRequest& request);
    // The request's base string with its parameters normalised (RFC 5849,
    // 3.4.1.3.2).
    static std::string signatureBaseStringForRequest(const MPOAuthURLRequest& request);
    static std::string normalizedParameterString(const std::vector<MPURLRequestParameter>& parameters);
    // Base64 of HMAC-SHA1 (key: the secret's UTF-8 bytes) over the text: 28 characters.
    static std::string HMAC_SHA1SignatureForText(std::string_view text, std::string_view secret);

protected:
    const char* className() const override { return "MPOAuthSignatureParameter"; }
};
