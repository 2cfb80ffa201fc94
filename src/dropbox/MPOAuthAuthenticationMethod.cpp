/*
 * Chooses the authentication method and its configuration by URL domain, and drives the periodic
 * access-token refresh. The only method class produced is MPOAuthAuthenticationMethodOAuth. The
 * refresh timer calls back into this object, so it is cancelled when the method is destroyed.
 */
#include "MPOAuthAuthenticationMethod.h"

#include "MPOAuthAPI.h"
#include "MPOAuthAuthenticationMethodOAuth.h"
#include "MPOAuthExceptions.h"
#include "MPURLParameterAdditions.h"

using namespace platform;

MPOAuthAuthenticationMethod::~MPOAuthAuthenticationMethod() {
    // The timer's callback captures a raw this, so it must be stopped before the object is gone.
    if (refreshTimer_) refreshTimer_->invalidate();
}

// The class name is always the OAuth method. Only the configuration varies. Without a preferred
// list, the whole domain entry is returned. With a preferred list,
// entry["MPOAuthAuthenticationMethodOAuth"] is returned whether or not that name is listed.
std::pair<std::string, Value> MPOAuthAuthenticationMethod::authorizationMethodClassForURL(const URL& url,
                                                                                         const Value& autoConfig) {
    const std::string fallback = "MPOAuthAuthenticationMethodOAuth";
    if (!autoConfig.isDictionary()) return {fallback, Value()};
    for (const auto& [domain, entry] : autoConfig.asDictionary()) {
        if (!domainMatches(url, domain)) continue;
        const Value* preferred = entry.get("MPOAuthAuthenticationPreferredMethods");
        if (preferred == nullptr || !preferred->isArray() || preferred->size() == 0) return {fallback, entry};
        for (const Value& name : preferred->asArray()) {
            // The one method class this library has.
            if (name.isString() && name.asString() == fallback) return {fallback, entry[fallback]};
        }
        return {fallback, entry[fallback]};
    }
    return {fallback, Value()};
}

std::shared_ptr<MPOAuthAuthenticationMethod> MPOAuthAuthenticationMethod::forURL(const std::shared_ptr<MPOAuthAPI>& api,
                                                                                 const URL& url,
                                                                                 const Value& autoConfig) {
    // The chosen name is not used, because create is always the OAuth one.
    auto [name, configuration] = authorizationMethodClassForURL(url, autoConfig);
    return MPOAuthAuthenticationMethodOAuth::create(api, configuration);
}

void MPOAuthAuthenticationMethod::authenticate() { throw MPOAuthNotImplementedException(); }

void MPOAuthAuthenticationMethod::setTokenRefreshInterval(double seconds) {
    // Only the first positive interval starts a timer. Later calls, and zero or negative values,
    // leave things unchanged.
    if (refreshTimer_ || seconds <= 0) return;
    refreshTimer_ = Timer::schedule(seconds, true, [this](Timer&) { refreshAccessToken(); });
}

void MPOAuthAuthenticationMethod::refreshAccessToken() {
    auto api = api_.lock();
    if (!api || !accessTokenURL_) return;
    std::vector<MPURLRequestParameter> parameters;
    if (auto handle = api->credentials()->sessionHandle()) parameters.emplace_back("oauth_session_handle", *handle);
    // Passes no target. The loader's interrogation sees an access token and no request token in
    // the store, so a fresh "oauth_token" answer is stored and posted as AccessTokenRefreshed.
    api->performMethod(std::nullopt, *accessTokenURL_, std::move(parameters), {});
}
