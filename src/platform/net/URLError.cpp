#include "URLError.h"

#include <optional>

namespace platform {

namespace {

// The sentence of a code, or nothing for a code this layer does not know.
std::optional<std::string> sentenceFor(std::int64_t code) {
    switch (code) {
    case kURLErrorCancelled: return "cancelled";
    case kURLErrorBadURL: return "bad URL";
    case kURLErrorTimedOut: return "The request timed out.";
    case kURLErrorUnsupportedURL: return "unsupported URL";
    case kURLErrorCannotFindHost: return "A server with the specified hostname could not be found.";
    case kURLErrorCannotConnectToHost: return "Could not connect to the server.";
    case kURLErrorNetworkConnectionLost: return "The network connection was lost.";
    case kURLErrorHTTPTooManyRedirects: return "too many HTTP redirects";
    case kURLErrorNotConnectedToInternet: return "The Internet connection appears to be offline.";
    case kURLErrorBadServerResponse: return "The server returned a bad response.";
    case kURLErrorUserCancelledAuthentication: return "The user cancelled authentication.";
    case kURLErrorRequestBodyStreamExhausted: return "The request body stream was exhausted.";
    case kURLErrorAppTransportSecurityRequiresSecureConnection:
        return "The resource could not be loaded because a redirect would leave the secure connection.";
    case kURLErrorDataLengthExceedsMaximum: return "resource exceeds maximum size";
    case kURLErrorSecureConnectionFailed:
        return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case kURLErrorServerCertificateUntrusted:
        return "The certificate for this server is invalid.";
    case kURLErrorUnknown: return "unknown error";
    default: return std::nullopt;
    }
}

// An error of the URL domain made from its domain and code alone (a library
// that copies the code into an error of its own) reads the same sentence.
[[maybe_unused]] const bool kSentencesRegistered = (Error::setDescriptionProvider(kURLErrorDomain, sentenceFor), true);

}  // namespace

std::string urlErrorDescription(std::int64_t code) { return sentenceFor(code).value_or("unknown error"); }

Error makeURLError(std::int64_t code, std::string_view failingURL) {
    Value info = Value::dictionary();
    info.set(std::string(kLocalizedDescriptionKey), urlErrorDescription(code));
    if (!failingURL.empty()) info.set(std::string(kURLErrorKey), std::string(failingURL));
    return Error(std::string(kURLErrorDomain), code, info);
}

}  // namespace platform
