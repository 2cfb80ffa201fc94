/*
 * Builds and sends the check for a newer test build. appendUpdateQueryParamsToURL turns the
 * settings' endpoint into a URL carrying the build, the display version and the instance digest.
 * getUpdateWithURL rejects any URL that fails CLSSettingsClient::isUsableURL, then sends a GET
 * with the enciphered identification and the API key through the shared web client. The response
 * callback sorts the outcome into one of three results: a transport error passed on, a dictionary
 * body, or an error in this client's domain.
 */
#include "CLSBetaClient.h"

#include <fmt/format.h>

#include "CLSSettingsClient.h"
#include "Kravlo.h"

namespace {

// Every error this client makes itself has code -1 in its own domain; only URL-domain transport
// errors keep their own code.
platform::Error betaError(std::string description) {
    return platform::Error::withDescription(std::string(CLSBetaClient::kErrorDomain), -1, std::move(description));
}

}  // namespace

CLSBetaClient::CLSBetaClient(platform::URL baseURL) : CLSClientBase(std::move(baseURL)) {
    // The update answer may be JSON or a property list.
    webClient()->addValue("application/json, application/x-plist", "Accept");
}

std::optional<platform::URL> CLSBetaClient::appendUpdateQueryParamsToURL(
    const std::optional<platform::URL>& endpoint) const {
    if (!endpoint || endpoint->absoluteString().empty()) return std::nullopt;
    const auto d = delegate();
    std::string text = endpoint->absoluteString();
    text += (endpoint->query() ? "&" : "?");
    // build_version is always sent, empty when there is no delegate; display_version is sent only
    // when the delegate gives a short version.
    text += "build_version=" + CLSWebClient::escapeURLString(d ? d->bundleVersion() : "");
    if (auto shortVersion = d ? d->shortBundleVersion() : std::nullopt) {
        text += "&display_version=" + CLSWebClient::escapeURLString(*shortVersion);
    }
    text += "&instance=" + CLSWebClient::escapeURLString(instanceIdentifier());
    // The result is optional; getUpdateWithURL checks it with isUsableURL before any request is
    // made.
    return platform::URL::parse(text);
}

void CLSBetaClient::getUpdateWithURL(const std::optional<platform::URL>& endpoint, Completion completion) {
    auto url = appendUpdateQueryParamsToURL(endpoint);
    // The check comes before the request is built, so the key and identification are never
    // attached for a rejected URL. In that case the completion runs at once on the calling thread.
    if (!CLSSettingsClient::isUsableURL(url)) {
        if (completion) completion(std::unexpected(betaError("The update endpoint is missing or not https")));
        return;
    }
    Kravlo::debugLog(fmt::format("[Kravlo] Beta Update-Check url string: '{}'", url->absoluteString()));
    auto request = CLSWebRequest::requestWithMethod("GET", "");
    request->setURL(url);
    // The header is left out when there is no delegate or its identification dictionary is empty.
    if (auto identification = identificationData()) request->addValue(headerValue(*identification), "X-KRAVLO-D");
    request->addValue(delegateAPIKey(), "X-KRAVLO-API-KEY");
    webClient()->startRequest(request, [completion](std::shared_ptr<CLSWebResponse> response) {
        Kravlo::debugLog(fmt::format("[Kravlo] Beta update-check response: {{status: {}, error: {}}}",
                                     response->statusCode(),
                                     response->error() ? response->error()->description() : "(null)"));
        Kravlo::debugLog(fmt::format("[Kravlo] Beta update body: {}", response->body().description()));
        if (!completion) return;
        // Only URL-domain errors pass through unchanged. Any other error, a failed status or a
        // body that is not a dictionary falls to the generic error below.
        if (response->error() && response->error()->domain == platform::kURLErrorDomain) {
            completion(std::unexpected(*response->error()));
        } else if (response->wasSuccessful() && response->body().isDictionary()) {
            completion(response->body());
        } else {
            completion(std::unexpected(betaError("The update answer was not a dictionary")));
        }
    });
}
