#pragma once

// The API side's routines: the base URL of the REST API (version 5.0) on
// the API host, request URLs, the library header, reading replies and the
// errors of API requests (code 5 of LiveServicesErrorDomain).

#include <optional>
#include <string>
#include <string_view>

#include "UrlHelper.h"
#include "platform/Error.h"
#include "platform/URL.h"
#include "platform/Value.h"

class LiveApiHelper {
public:
    // "https://<API host>/v5.0/".
    static platform::URL getApiServiceBaseUrl();
    // A full URL as it is; else the path (one leading "/" removed) under the
    // base URL; then the parameters as a query. Nothing when the result is
    // no URL.
    static std::optional<platform::URL> buildAPIUrl(std::string_view path,
                                                    const UrlHelper::Parameters& parameters = {});
    // True when a bearer token may go to the URL: https on the API host.
    static bool isApiUrl(const platform::URL& url);
    // The "X-HTTP-Live-Library" value: "iOS/<iPad|iPhone><system version>_5.0".
    static std::string getXHTTPLiveLibraryHeaderValue();
    // The path, lower-cased, starts with "file." or "/file.".
    static bool isFilePath(std::string_view path);

    struct ParsedResponse {
        std::string text;
        platform::Value response;              // the parsed reply (an empty dictionary for none)
        std::optional<platform::Error> error;  // the parser's error, or the reply's "error" as code 5
    };
    // parseApiResponse:textResponse:response:error:.
    static ParsedResponse parseApiResponse(const platform::Data& data);

    static platform::Error createAPIError(platform::Value info);
    static platform::Error createAPIError(std::string_view code, std::string_view message,
                                          const std::optional<platform::Error>& innerError = std::nullopt);
    // {"destination": destination} as JSON text.
    static std::string buildCopyMoveBody(std::string_view destination);
};
