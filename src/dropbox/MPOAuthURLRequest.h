#pragma once

// A request to be signed: URL (without query), HTTP method and parameters.
// Signing sorts the parameters (name, then value), appends the signature
// as the last parameter and gives the platform request: for GET the
// parameters form the URL's query, for POST a form body
// ("application/x-www-form-urlencoded" with its Content-Length).
//
// Callers that add headers, a time-out or another body (a streamed upload)
// change the returned request.

#include <optional>
#include <string>
#include <vector>

#include "MPURLRequestParameter.h"
#include "platform/URL.h"
#include "platform/net/URLRequest.h"

class MPOAuthURLRequest {
public:
    // The URL's own query parameters, if any, come first in the list and the
    // URL is kept without its query. The method is "GET".
    MPOAuthURLRequest(const platform::URL& url, std::vector<MPURLRequestParameter> parameters = {});
    // initWithURLRequest: the request's URL, method and query parameters.
    static MPOAuthURLRequest withURLRequest(const platform::URLRequest& request);

    const platform::URL& url() const { return url_; }
    const std::string& HTTPMethod() const { return method_; }
    void setHTTPMethod(std::string method) { method_ = std::move(method); }
    std::vector<MPURLRequestParameter>& parameters() { return parameters_; }
    const std::vector<MPURLRequestParameter>& parameters() const { return parameters_; }
    void addParameters(const std::vector<MPURLRequestParameter>& parameters);
    // The request the last signing gave.
    const std::optional<platform::URLRequest>& urlRequest() const { return urlRequest_; }

    // Signs with the signing key and method ("PLAINTEXT", "HMAC-SHA1").
    // Raises MPOAuthUnsupportedSignatureMethodException for another method
    // and MPOAuthUnhandledHTTPMethodException for a method other than GET
    // and POST, or a GET without parameters.
    platform::URLRequest urlRequestSignedWithSecret(const std::string& secret, std::string_view method);

private:
    platform::URL url_;
    std::string method_ = "GET";
    std::vector<MPURLRequestParameter> parameters_;
    std::optional<platform::URLRequest> urlRequest_;
};
