/*
 * Builds the URLs and bodies of REST requests and reads their replies. Every relative path and the
 * isApiUrl check derive from getApiServiceBaseUrl, so a changed API host moves both together.
 * parseApiResponse splits a reply into text, value and error; errors built from the reply's own
 * "error" member carry code 5 in LiveServicesErrorDomain, always with a dictionary as user info.
 */
#include "LiveApiHelper.h"

#include <fmt/format.h>

#include "LiveAuthHelper.h"
#include "LiveSDK/LiveConstants.h"
#include "LiveSDK/MSJSONParser.h"
#include "LiveSDK/MSJSONWriter.h"
#include "platform/ErrorValue.h"
#include "platform/Text.h"
#include "platform/ui/UIDevice.h"

using namespace platform;

URL LiveApiHelper::getApiServiceBaseUrl() { return *URL::parse(fmt::format("https://{}/v5.0/", LiveAuthHelper::apiHost())); }

std::optional<URL> LiveApiHelper::buildAPIUrl(std::string_view path, const UrlHelper::Parameters& parameters) {
    std::optional<URL> url;
    if (UrlHelper::isFullUrl(path)) {
        url = URL::parse(trimASCIIWhitespace(path));
    } else {
        if (path.starts_with('/')) path.remove_prefix(1);
        url = getApiServiceBaseUrl().resolve(path);
    }
    // A URL that failed to parse, or one without parameters, is returned unchanged.
    if (!url || parameters.empty()) return url;
    return UrlHelper::constructUrl(url->absoluteString(), parameters);
}

bool LiveApiHelper::isApiUrl(const URL& url) {
    auto base = getApiServiceBaseUrl();
    return url.scheme() == "https" && equalsIgnoringASCIICase(url.host(), base.host()) &&
           url.port().value_or(443) == base.port().value_or(443);
}

std::string LiveApiHelper::getXHTTPLiveLibraryHeaderValue() {
    return fmt::format("iOS/{}{}_{}", LiveAuthHelper::isiPad() ? "iPad" : "iPhone",
                       UIDevice::currentDevice().systemVersion(), "5.0");
}

bool LiveApiHelper::isFilePath(std::string_view path) {
    // Lower-cased first, so "FILE.abc" and "/File.abc" match, while "folder/file.abc" does not.
    const std::string lower = asciiLowercase(path);
    return lower.starts_with("file.") || lower.starts_with("/file.");
}

LiveApiHelper::ParsedResponse LiveApiHelper::parseApiResponse(const Data& data) {
    ParsedResponse out;
    // An empty body is a success with an empty dictionary and empty text.
    if (data.empty()) {
        out.response = Value::dictionary();
        return out;
    }
    out.text = toString(data);
    auto parsed = MSJSONParser::parseText(out.text);
    if (!parsed) {
        // On a parse failure the response stays a default value and only the error is set.
        out.error = parsed.error();
        return out;
    }
    out.response = std::move(*parsed);
    // The parsed reply is kept even when it carries an error. A dictionary "error" becomes the
    // user info as it is; any other value becomes the code, with an empty message.
    if (const Value* error = out.response.get("error")) {
        if (error->isDictionary())
            out.error = createAPIError(*error);
        else
            out.error = createAPIError(error->toString(), "");
    }
    return out;
}

Error LiveApiHelper::createAPIError(Value info) {
    // A non-dictionary is replaced, so the user info is always a dictionary.
    if (!info.isDictionary()) info = Value::dictionary();
    return Error(std::string(kLiveServicesErrorDomain), kLiveApiError, std::move(info));
}

Error LiveApiHelper::createAPIError(std::string_view code, std::string_view message,
                                    const std::optional<Error>& innerError) {
    Value info = Value::dictionary({{std::string(kLiveErrorKeyCode), Value(code)},
                                    {std::string(kLiveErrorKeyMessage), Value(message)}});
    // The inner error is stored as a value under "internal_error".
    if (innerError) info.set(kLiveErrorKeyInnerError, errorAsValue(*innerError));
    return createAPIError(std::move(info));
}

std::string LiveApiHelper::buildCopyMoveBody(std::string_view destination) {
    return MSJSONWriter::textForValue(Value::dictionary({{"destination", Value(destination)}}));
}
