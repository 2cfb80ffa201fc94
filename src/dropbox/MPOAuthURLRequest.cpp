/*
 * Holds a request's URL, method and parameters and turns them into a signed platform request.
 * Signing sorts the parameters in place, builds the wire string, has MPOAuthSignatureParameter
 * sign the same request, and lays the result out as a GET query or a POST body.
 */
#include "MPOAuthURLRequest.h"

#include <algorithm>

#include "MPOAuthExceptions.h"
#include "MPOAuthSignatureParameter.h"
#include "MPURLParameterAdditions.h"

MPOAuthURLRequest::MPOAuthURLRequest(const platform::URL& url, std::vector<MPURLRequestParameter> parameters)
    : url_(urlByRemovingQuery(url.withoutFragment())) {
    if (url.query()) parameters_ = MPURLRequestParameter::parametersFromString(*url.query());
    parameters_.insert(parameters_.end(), std::make_move_iterator(parameters.begin()),
                       std::make_move_iterator(parameters.end()));
}

MPOAuthURLRequest MPOAuthURLRequest::withURLRequest(const platform::URLRequest& request) {
    // Only the URL, with its query parameters, and the method are taken; the platform request's
    // headers and body are not.
    MPOAuthURLRequest made(request.url());
    made.method_ = request.httpMethod();
    return made;
}

void MPOAuthURLRequest::addParameters(const std::vector<MPURLRequestParameter>& parameters) {
    parameters_.insert(parameters_.end(), parameters.begin(), parameters.end());
}

platform::URLRequest MPOAuthURLRequest::urlRequestSignedWithSecret(const std::string& secret, std::string_view method) {
    // The stable sort changes parameters_ itself, so after signing parameters() reads back sorted
    // and equal pairs keep their order.
    std::stable_sort(parameters_.begin(), parameters_.end(),
                     [](const MPURLRequestParameter& a, const MPURLRequestParameter& b) { return a.compare(b) < 0; });
    std::string parameterString = MPURLRequestParameter::parameterStringForParameters(parameters_);
    const MPOAuthSignatureParameter signature(parameterString, secret, *this, method);
    // The signature goes only into the wire string and never into parameters_, so signing again
    // does not sign an old signature.
    parameterString += "&" + signature.URLEncodedParameterString();

    platform::URLRequest request(url_);
    request.setHTTPMethod(method_);
    if (method_ == "GET" && !parameters_.empty()) {
        auto signedURL = platform::URL::parse(url_.absoluteString() + "?" + parameterString);
        if (!signedURL) throw MPOAuthUnhandledHTTPMethodException(method_);  // unreachable: the query is all escapes
        request.setURL(*signedURL);
    } else if (method_ == "POST") {
        const platform::Data body = platform::toData(parameterString);
        request.setValue(std::to_string(body.size()), "Content-Length");
        request.setValue("application/x-www-form-urlencoded", "Content-Type");
        request.setHTTPBody(body);
    } else {
        throw MPOAuthUnhandledHTTPMethodException(method_);
    }
    // This is stored only once signing succeeds; an exception leaves the previous request in
    // place.
    urlRequest_ = request;
    return request;
}
