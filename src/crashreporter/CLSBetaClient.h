#pragma once

// Asks the service's update endpoint (from the server settings) whether a
// newer test build exists. The request carries the build in its query, the
// enciphered identification (X-KRAVLO-D) and the API key; the answer is a
// dictionary (JSON or property list).
//
// Errors: a transport error is handed on; an unsuccessful answer or a body
// that is not a dictionary is CLSBetaErrorDomain -1, as is an endpoint that
// is missing or not https (the key and identifiers never travel in the
// clear). The completion runs on the global queue.

#include <functional>
#include <optional>

#include "CLSClientBase.h"

class CLSBetaClient : public CLSClientBase {
public:
    static constexpr std::string_view kErrorDomain = "CLSBetaErrorDomain";
    using Completion = std::function<void(platform::Expected<platform::Value>)>;

    explicit CLSBetaClient(platform::URL baseURL);

    void getUpdateWithURL(const std::optional<platform::URL>& endpoint, Completion completion);
    // The endpoint with "?build_version=...&display_version=...&instance=..."
    // added (escaped); nothing for a missing endpoint.
    std::optional<platform::URL> appendUpdateQueryParamsToURL(const std::optional<platform::URL>& endpoint) const;
};
