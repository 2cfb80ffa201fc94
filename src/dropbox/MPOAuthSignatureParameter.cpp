/*
 * Builds a request's oauth_signature parameter. The constructor picks the method: HMAC-SHA1 signs
 * the base string that signatureBaseStringForRequest assembles from the request's method, URL and
 * normalised parameters, and PLAINTEXT uses the signing key as given.
 */
#include "MPOAuthSignatureParameter.h"

#include <algorithm>
#include <utility>

#include "MPBase64.h"
#include "MPOAuthExceptions.h"
#include "MPOAuthURLRequest.h"
#include "MPURLEscapingAdditions.h"
#include "MPURLParameterAdditions.h"
#include "platform/Digest.h"

MPOAuthSignatureParameter::MPOAuthSignatureParameter(std::string_view, const std::string& secret,
                                                     const MPOAuthURLRequest& request, std::string_view method) {
    setName("oauth_signature");
    // The method name must match exactly, so "hmac-sha1" raises.
    if (method == "HMAC-SHA1") {
        setValue(HMAC_SHA1SignatureForText(signatureBaseStringForRequest(request), secret));
    } else if (method == "PLAINTEXT") {
        setValue(secret);
    } else {
        throw MPOAuthUnsupportedSignatureMethodException(std::string(method));
    }
}

std::string MPOAuthSignatureParameter::signatureBaseStringUsingParameterString(std::string_view parameterString,
                                                                             const MPOAuthURLRequest& request) {
    return request.HTTPMethod() + "&" + stringByAddingURIPercentEscapesUsingEncoding(baseStringURI(request.url())) +
           "&" + stringByAddingURIPercentEscapesUsingEncoding(parameterString);
}

std::string MPOAuthSignatureParameter::normalizedParameterString(const std::vector<MPURLRequestParameter>& parameters) {
    std::vector<std::pair<std::string, std::string>> encoded;
    encoded.reserve(parameters.size());
    for (const auto& parameter : parameters) {
        // A signature already among the parameters is left out, so signing again yields the same
        // base string.
        if (parameter.name() == "oauth_signature") continue;
        encoded.emplace_back(stringByAddingURIPercentEscapesUsingEncoding(parameter.name()),
                             stringByAddingURIPercentEscapesUsingEncoding(parameter.value().value_or("")));
    }
    // Pairs sort by escaped name, then by escaped value, byte by byte: b=2, a=3, a=1 become
    // "a=1&a=3&b=2", and "Z" sorts before "a".
    std::sort(encoded.begin(), encoded.end());
    std::string text;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (i > 0) text += '&';
        text += encoded[i].first + "=" + encoded[i].second;
    }
    return text;
}

std::string MPOAuthSignatureParameter::signatureBaseStringForRequest(const MPOAuthURLRequest& request) {
    return signatureBaseStringUsingParameterString(normalizedParameterString(request.parameters()), request);
}

std::string MPOAuthSignatureParameter::HMAC_SHA1SignatureForText(std::string_view text, std::string_view secret) {
    // The secret is the HMAC key and the text is the message.
    return MPBase64EncodeString(platform::Digest::hmacSHA1(secret, text));
}
