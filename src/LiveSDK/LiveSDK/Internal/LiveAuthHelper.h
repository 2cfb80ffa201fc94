#pragma once

// The OAuth 2 side's routines: the login host's endpoints, the sign-in
// URL and the two token request bodies (no client secret: the client is a
// public one), reading a token reply, when to refresh, scope lists, the
// sign-in cookies, the library's resources and its errors.
//
// Hosts: the login host and the API host come from the service settings
// (Live/LoginHost, Live/APIHost) unless overrideLoginServer replaced them
// for the process. A host may carry a port ("127.0.0.1:8443"); every URL is
// https.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LiveSDK/LiveConnectSession.h"
#include "platform/Error.h"
#include "platform/URL.h"
#include "platform/Value.h"
#include "platform/net/URLRequest.h"

namespace platform {
class UIImage;
}

class LiveAuthHelper {
public:
    // The host values (settings, or the override).
    static std::string loginHost();
    static std::string apiHost();
    // overrideLoginServer:apiServer: for the whole process; nothing puts
    // the settings back in force.
    static void overrideLoginServer(std::optional<std::string> loginServer, std::optional<std::string> apiServer);

    static platform::URL getAuthorizeUrl();
    static platform::URL getRetrieveTokenUrl();
    static std::string getDefaultRedirectUrlString();

    // "ios_tablet" on a pad, "ios_phone" otherwise.
    static std::string getAuthDisplayValue();
    static bool isiPad();

    // The authorize URL: client_id, response_type=code, redirect_uri,
    // display, scope (blank-separated) and locale (the first preferred
    // language).
    static std::optional<platform::URL> buildAuthUrl(std::string_view clientId, std::string_view redirectUri,
                                                     const std::vector<std::string>& scopes);
    static platform::Data buildGetTokenBodyData(std::string_view clientId, std::string_view redirectUri,
                                                std::string_view authCode);
    static platform::Data buildRefreshTokenBodyData(std::string_view clientId, std::string_view refreshToken,
                                                    const std::vector<std::string>& scopes);

    // A POST of a form body to the token endpoint (30 s, no cache).
    static platform::URLRequest tokenRequest(platform::Data body);

    // createAuthError:info: and createAuthError:errorStr:description:innerError:.
    static platform::Error createAuthError(std::int64_t code, platform::Value info);
    static platform::Error createAuthError(std::int64_t code, std::string_view error, std::string_view description,
                                           const std::optional<platform::Error>& innerError = std::nullopt);

    // A session from a token reply (now plus "expires_in"), or the error:
    // code 3 "response_parse_failure" when the reply is no JSON, code 1
    // with the parsed reply as user info when it has no "access_token".
    static platform::Expected<std::shared_ptr<LiveConnectSession>> readAuthResponse(const platform::Data& data);

    // At least 3 seconds before the session expires.
    static bool isSessionValid(const std::shared_ptr<LiveConnectSession>& session);
    // A refresh token, and no session or one that expires within 30 seconds.
    static bool shouldRefreshToken(const std::shared_ptr<LiveConnectSession>& session,
                                   const std::optional<std::string>& refreshToken);

    // Lower case, blank entries dropped, order kept.
    static std::vector<std::string> normalizeScopes(const std::vector<std::string>& scopes);
    static bool isScopes(const std::vector<std::string>& scopes, const std::vector<std::string>& superset);

    // Deletes every cookie the shared jar holds for the URL; clearAuthCookie
    // does that for http:// and https:// of the login host.
    static void clearCookieForUrl(const platform::URL& url);
    static void clearAuthCookie();

    // LiveSDK.bundle in the application bundle, and its back-arrow image.
    static std::optional<std::filesystem::path> frameworkBundle();
    static std::shared_ptr<platform::UIImage> getBackButtonImage();

    // The time-out of token and API requests.
    static constexpr double kRequestTimeout = 30.0;
};
