#pragma once

// Failures of URL loading, in the platform's "NSURLErrorDomain" with its
// codes. Every failure a connection reports is one of these; its user info
// holds the description, the failing URL text (kURLErrorKey) and, when the
// transfer library gave one, the underlying error (domain "libcurl", its
// code and message) under kUnderlyingErrorKey.
//
// Fixed map of what went wrong to the code:
//   cancelled                                    -999
//   time-out (no byte moved within the limit)    -1001
//   host name not found                          -1003
//   cannot connect (refused, unreachable host)   -1004
//   connection lost, empty reply, short body     -1005
//   too many redirects (more than 16)            -1007
//   an authentication challenge cancelled        -1012
//   offline (no route to any network)            -1009
//   untrusted server certificate                 -1202
// and, for the remaining cases: bad URL -1000, a scheme other than http or
// https -1002, malformed response -1011, a request body that cannot be
// produced again -1021, a redirect from https to http -1022, a response
// body longer than the request's maximumResponseLength -1103, other TLS
// failures -1200, anything else -1.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Error.h"

namespace platform {

enum URLErrorCode : std::int64_t {
    kURLErrorUnknown = -1,
    kURLErrorCancelled = -999,
    kURLErrorBadURL = -1000,
    kURLErrorTimedOut = -1001,
    kURLErrorUnsupportedURL = -1002,
    kURLErrorCannotFindHost = -1003,
    kURLErrorCannotConnectToHost = -1004,
    kURLErrorNetworkConnectionLost = -1005,
    kURLErrorHTTPTooManyRedirects = -1007,
    kURLErrorNotConnectedToInternet = -1009,
    kURLErrorBadServerResponse = -1011,
    kURLErrorUserCancelledAuthentication = -1012,
    kURLErrorRequestBodyStreamExhausted = -1021,
    kURLErrorAppTransportSecurityRequiresSecureConnection = -1022,
    kURLErrorDataLengthExceedsMaximum = -1103,
    kURLErrorSecureConnectionFailed = -1200,
    kURLErrorServerCertificateUntrusted = -1202,
};

// The platform's English description of a code.
std::string urlErrorDescription(std::int64_t code);

// An error of kURLErrorDomain with the code's description and the failing
// URL text (when not empty).
Error makeURLError(std::int64_t code, std::string_view failingURL = {});

}  // namespace platform
