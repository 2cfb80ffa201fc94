/*
 * Holds the sign-in side's routines around the login host. The login and API hosts come from
 * service settings unless overrideLoginServer has set an override, and every login URL is built
 * from loginHost, so an override moves the authorize and token endpoints and the cleared cookies
 * together. buildAuthUrl asks for an authorization code; buildGetTokenBodyData exchanges such a
 * code and buildRefreshTokenBodyData a refresh token, and tokenRequest posts either body.
 * readAuthResponse turns the token reply into a LiveConnectSession or an error in
 * LiveServicesErrorDomain, and isSessionValid and shouldRefreshToken judge a session by the
 * seconds left before it expires.
 */
#include "LiveAuthHelper.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "LiveSDK/LiveConstants.h"
#include "LiveSDK/MSJSONParser.h"
#include "StringHelper.h"
#include "UrlHelper.h"
#include "platform/Bundle.h"
#include "platform/ErrorValue.h"
#include "platform/ServiceSettings.h"
#include "platform/Text.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIImage.h"

using namespace platform;

namespace {

// Guards both overrides, so reading a host and replacing the overrides never overlap.
std::mutex hostsMutex;
std::optional<std::string> loginOverride;
std::optional<std::string> apiOverride;

// Joins with single spaces: {"a", "b"} gives "a b", and no scopes give an empty string.
std::string joined(const std::vector<std::string>& scopes) {
    std::string out;
    for (const auto& s : scopes) {
        if (!out.empty()) out += ' ';
        out += s;
    }
    return out;
}

}  // namespace

std::string LiveAuthHelper::loginHost() {
    {
        std::lock_guard lock(hostsMutex);
        // The lock covers only the override; the settings are read after it is released.
        if (loginOverride) return *loginOverride;
    }
    return ServiceSettings::string("Live", "LoginHost");
}

std::string LiveAuthHelper::apiHost() {
    {
        std::lock_guard lock(hostsMutex);
        if (apiOverride) return *apiOverride;
    }
    return ServiceSettings::string("Live", "APIHost");
}

void LiveAuthHelper::overrideLoginServer(std::optional<std::string> loginServer, std::optional<std::string> apiServer) {
    std::lock_guard lock(hostsMutex);
    // Both are replaced under one lock, so a reader never sees a new login host with an old API
    // host; nullopt restores the settings value.
    loginOverride = std::move(loginServer);
    apiOverride = std::move(apiServer);
}

URL LiveAuthHelper::getAuthorizeUrl() { return *URL::parse(fmt::format("https://{}/oauth20_authorize.srf", loginHost())); }

URL LiveAuthHelper::getRetrieveTokenUrl() { return *URL::parse(fmt::format("https://{}/oauth20_token.srf", loginHost())); }

std::string LiveAuthHelper::getDefaultRedirectUrlString() {
    return fmt::format("https://{}/oauth20_desktop.srf", loginHost());
}

bool LiveAuthHelper::isiPad() { return UIDevice::currentDevice().isPad(); }

std::string LiveAuthHelper::getAuthDisplayValue() { return isiPad() ? "ios_tablet" : "ios_phone"; }

std::optional<URL> LiveAuthHelper::buildAuthUrl(std::string_view clientId, std::string_view redirectUri,
                                                const std::vector<std::string>& scopes) {
    // The first preferred language is the locale; with none, "en".
    const auto languages = Bundle::preferredLanguages();
    return UrlHelper::constructUrl(getAuthorizeUrl().absoluteString(),
                                   {{"client_id", std::string(clientId)},
                                    {"response_type", "code"},
                                    {"redirect_uri", std::string(redirectUri)},
                                    {"display", getAuthDisplayValue()},
                                    {"scope", joined(scopes)},
                                    {"locale", languages.empty() ? "en" : languages.front()}});
}

Data LiveAuthHelper::buildGetTokenBodyData(std::string_view clientId, std::string_view redirectUri,
                                           std::string_view authCode) {
    // OAuth 2.0 requires this redirect URI to equal the one sent in the authorize URL.
    return toData(UrlHelper::encodeUrlParameters({{"client_id", std::string(clientId)},
                                                  {"code", std::string(authCode)},
                                                  {"redirect_uri", std::string(redirectUri)},
                                                  {"grant_type", "authorization_code"}}));
}

Data LiveAuthHelper::buildRefreshTokenBodyData(std::string_view clientId, std::string_view refreshToken,
                                               const std::vector<std::string>& scopes) {
    return toData(UrlHelper::encodeUrlParameters({{"client_id", std::string(clientId)},
                                                  {"refresh_token", std::string(refreshToken)},
                                                  {"scope", joined(scopes)},
                                                  {"grant_type", "refresh_token"}}));
}

URLRequest LiveAuthHelper::tokenRequest(Data body) {
    // Ignores locally cached data, so a stored token reply is never reused.
    URLRequest request(getRetrieveTokenUrl(), URLRequestCachePolicy::ReloadIgnoringLocalCacheData, kRequestTimeout);
    request.setHTTPMethod("POST");
    request.setValue("application/x-www-form-urlencoded;charset=UTF-8", "Content-Type");
    request.setHTTPBody(std::move(body));
    // The token answer is read into memory: bounded like every reply.
    request.setMaximumResponseLength(ServiceSettings::maximumReplyLength());
    return request;
}

Error LiveAuthHelper::createAuthError(std::int64_t code, Value info) {
    // A non-dictionary becomes an empty dictionary, so the user info is always a dictionary.
    if (!info.isDictionary()) info = Value::dictionary();
    return Error(std::string(kLiveServicesErrorDomain), code, std::move(info));
}

Error LiveAuthHelper::createAuthError(std::int64_t code, std::string_view error, std::string_view description,
                                      const std::optional<Error>& innerError) {
    Value info = Value::dictionary({{std::string(kLiveErrorKeyError), Value(error)},
                                    {std::string(kLiveErrorKeyDescription), Value(description)}});
    // The inner error goes under "internal_error" as a value.
    if (innerError) info.set(kLiveErrorKeyInnerError, errorAsValue(*innerError));
    return createAuthError(code, std::move(info));
}

Expected<std::shared_ptr<LiveConnectSession>> LiveAuthHelper::readAuthResponse(const Data& data) {
    const std::string text = toString(data);
    auto parsed = MSJSONParser::parseText(text);
    // Success needs a dictionary reply with a string "access_token"; every other field is read
    // leniently.
    if (parsed && parsed->isDictionary()) {
        const Value& reply = *parsed;
        const Value* access = reply.get("access_token");
        if (access != nullptr && access->isString()) {
            std::vector<std::string> scopes;
            const std::string scope = reply["scope"].toString();
            std::size_t start = 0;
            // Splits at each single space: "a b" gives "a" and "b"; an empty scope text gives no
            // scopes; "a " gives "a" and an empty entry.
            while (start <= scope.size() && !scope.empty()) {
                const std::size_t blank = scope.find(' ', start);
                scopes.push_back(scope.substr(start, blank - start));
                if (blank == std::string::npos) break;
                start = blank + 1;
            }
            // expires_in counts seconds from now: 3600 gives an expiry an hour after the reply is
            // read.
            const double expiresIn = reply["expires_in"].toReal();
            return std::make_shared<LiveConnectSession>(
                access->asString(), reply["authentication_token"].toString(), reply["refresh_token"].toString(),
                std::move(scopes), Date{Date::now().secondsSince1970 + expiresIn});
        }
    }
    // Unparsable text fails with code 3, the reply text in the description and the parser's error
    // as the inner error.
    if (!parsed)
        return Unexpected(createAuthError(kLiveAuthResponseParseFailed, "response_parse_failure",
                                          fmt::format("Unable to read response: {}", text), parsed.error()));
    // Parsed text without a string access token fails with code 1, with the reply dictionary and
    // whatever fields it had as the user info, or an empty one when the reply is no dictionary.
    return Unexpected(createAuthError(kLiveAuthRequestFailed, parsed->isDictionary() ? *parsed : Value::dictionary()));
}

bool LiveAuthHelper::isSessionValid(const std::shared_ptr<LiveConnectSession>& session) {
    // A null session is invalid; a session needs at least 3 seconds left, so one expiring 2
    // seconds from now is not valid.
    return session && session->expires().secondsSince1970 - Date::now().secondsSince1970 >= 3.0;
}

bool LiveAuthHelper::shouldRefreshToken(const std::shared_ptr<LiveConnectSession>& session,
                                        const std::optional<std::string>& refreshToken) {
    // Without a refresh token nothing can be refreshed, whatever the session.
    if (StringHelper::isNullOrEmpty(refreshToken)) return false;
    if (!session) return true;
    // Fewer than 30 seconds left: a session with 20 seconds left is still valid yet should be
    // refreshed.
    return session->expires().secondsSince1970 - Date::now().secondsSince1970 < 30.0;
}

std::vector<std::string> LiveAuthHelper::normalizeScopes(const std::vector<std::string>& scopes) {
    std::vector<std::string> out;
    for (const auto& scope : scopes)
        if (!StringHelper::isNullOrEmpty(scope)) out.push_back(asciiLowercase(trimASCIIWhitespace(scope)));
    return out;
}

bool LiveAuthHelper::isScopes(const std::vector<std::string>& scopes, const std::vector<std::string>& superset) {
    // True when each scope appears in the superset by exact text, so both sides should be
    // normalized first; an empty list is always contained.
    return std::all_of(scopes.begin(), scopes.end(), [&](const std::string& s) {
        return std::find(superset.begin(), superset.end(), s) != superset.end();
    });
}

void LiveAuthHelper::clearCookieForUrl(const URL& url) {
    auto& jar = HTTPCookieStorage::shared();
    // Deletes every cookie the shared cookie storage returns for that URL.
    for (const auto& cookie : jar.cookiesForURL(url)) jar.deleteCookie(cookie);
}

void LiveAuthHelper::clearAuthCookie() {
    // Both schemes are cleared, so cookies stored under http or https for the login host go; a
    // host that forms no URL is skipped.
    for (const char* scheme : {"http", "https"})
        if (auto url = URL::parse(fmt::format("{}://{}", scheme, loginHost()))) clearCookieForUrl(*url);
}

std::optional<std::filesystem::path> LiveAuthHelper::frameworkBundle() {
    // Only platform::Exception is caught; the path is returned only when LiveSDK.bundle is a
    // directory.
    try {
        auto path = Bundle::main().bundlePath() / "LiveSDK.bundle";
        if (std::filesystem::is_directory(path)) return path;
    } catch (const Exception&) {
    }
    return std::nullopt;
}

std::shared_ptr<UIImage> LiveAuthHelper::getBackButtonImage() {
    // The bundle's file is tried first, then the image is looked up by name.
    if (auto bundle = frameworkBundle())
        if (auto image = UIImage::imageWithContentsOfFile(*bundle / "backArrow_black.png")) return image;
    return UIImage::imageNamed("backArrow_black.png");
}
