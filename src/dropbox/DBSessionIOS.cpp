// DBSession's link: the hand-off to the Dropbox application or the login
// screen, and the callback URL that ends it.

#include <cstdint>

#include <fmt/format.h>

#include "DBConnectController.h"
#include "DBLog.h"
#include "DBSession.h"
#include "MPURLEscapingAdditions.h"
#include "platform/Bundle.h"
#include "platform/Digest.h"
#include "platform/PercentEncoding.h"
#include "platform/ServiceSettings.h"
#include "platform/UUID.h"
#include "platform/UserDefaults.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UINavigationController.h"

using namespace platform;

namespace {

// The version appears both in the hand-off URLs and in the callback prefix that handleOpenURL()
// checks.
constexpr std::string_view kDBDropboxAPIVersion = "1";
constexpr std::string_view kDBLinkNonceKey = "dropbox.sync.nonce";
constexpr std::string_view kDBProtocolDropboxApp = "dbapi-2";

std::string escaped(std::string_view text) { return stringByAddingURIPercentEscapesUsingEncoding(text); }

}  // namespace

// For example, app key "abc" gives the scheme "db-abc".
std::string DBSession::appScheme() const { return "db-" + appKey_; }

// Searches every URL type's scheme list; entries of the wrong type are skipped, and a missing
// CFBundleURLTypes gives false.
bool DBSession::appConformsToScheme() const {
    const Value types = Bundle::main().objectForInfoDictionaryKey("CFBundleURLTypes");
    if (!types.isArray()) return false;
    const std::string scheme = appScheme();
    for (const Value& type : types.asArray()) {
        const Value* schemes = type.get("CFBundleURLSchemes");
        if (schemes == nullptr || !schemes->isArray()) continue;
        for (const Value& s : schemes->asArray()) {
            if (s.isString() && s.asString() == scheme) return true;
        }
    }
    return false;
}

// The digest has 20 bytes; bytes 16 to 19 form a big-endian number, and {:x} prints it without
// leading zeros, so a tail of 0x00ab12cd gives "ab12cd" (six digits, not eight).
std::string DBSession::appSecretProof(std::string_view appSecret) {
    const Data digest = Digest::sha1(appSecret);
    const std::uint32_t tail = (std::uint32_t{digest[16]} << 24) | (std::uint32_t{digest[17]} << 16) |
                               (std::uint32_t{digest[18]} << 8) | std::uint32_t{digest[19]};
    return fmt::format("{:x}", tail);
}

void DBSession::linkUserId(const std::optional<std::string>& userId,
                           const std::shared_ptr<UIViewController>& rootController) {
    // Without the scheme the callback could never reach this app, so the link stops before a nonce
    // is written.
    if (!appConformsToScheme()) {
        DBLogEmitError("DropboxSDK: unable to link; app isn't registered for correct URL scheme ({})", appScheme());
        return;
    }
    // The "unknown" placeholder is never sent as u=, because it names no real account.
    const std::string userSuffix =
        userId && *userId != kDBDropboxUnknownUserId ? "&u=" + escaped(*userId) : std::string();
    const std::string proof = appSecretProof(appSecret_);

    // The nonce is stored and synchronized before either hand-off, so the callback has a value to
    // compare with the returned state.
    const std::string nonce = UUID::random().string();
    auto& defaults = UserDefaults::standardUserDefaults();
    defaults.setObject(Value(nonce), kDBLinkNonceKey);
    defaults.synchronize();

    auto& application = UIApplication::sharedApplication();
    const auto handoff = URL::parse(fmt::format("{}://{}/connect", kDBProtocolDropboxApp, kDBDropboxAPIVersion));
    // When the Dropbox application can open the hand-off URL, this path always returns: if the
    // full URL fails to parse, nothing opens and there is no fallback to the login screen.
    if (handoff && application.canOpenURL(*handoff)) {
        if (auto url = URL::parse(fmt::format("{}?k={}&s={}&state={}{}", handoff->absoluteString(), escaped(appKey_),
                                              proof, nonce, userSuffix))) {
            application.openURL(*url);
        }
        return;
    }

    // Only the web login carries easl=1; its host comes from the service settings.
    const std::string webHost = ServiceSettings::string("Dropbox", "WebHost");
    auto loginURL = URL::parse(fmt::format("https://{}/{}/connect_login?k={}&s={}&state={}&easl=1{}", webHost,
                                           kDBDropboxAPIVersion, escaped(appKey_), proof, nonce, userSuffix));
    // With no root controller, nothing is presented, but the nonce stays stored until the next
    // "connect" callback.
    if (!loginURL || !rootController) return;
    auto connect = DBConnectController::create(*loginURL, rootController, shared_from_this());
    auto navigation = UINavigationController::withRootViewController(connect);
    // On iPad, both the connect controller and its navigation controller use a form sheet.
    if (UIDevice::currentDevice().isPad()) {
        connect->setModalPresentationStyle(UIModalPresentationStyle::FormSheet);
        navigation->setModalPresentationStyle(UIModalPresentationStyle::FormSheet);
    }
    rootController->presentViewController(navigation, true);
}

bool DBSession::handleOpenURL(const URL& url) {
    const std::string expected = fmt::format("{}://{}/", appScheme(), kDBDropboxAPIVersion);
    if (!url.absoluteString().starts_with(expected)) return false;

    const auto components = dbPathComponents(url);
    // Fewer than two path components give an empty action, which falls through to the final return
    // true.
    const std::string action = components.size() >= 2 ? components[1] : std::string();

    if (action == "connect") {
        const Value params =
            parseURLParams(url.query() ? std::optional<std::string_view>(*url.query()) : std::nullopt);
        auto field = [&](std::string_view key) -> std::optional<std::string> {
            const Value* value = params.get(key);
            if (value == nullptr || !value->isString()) return std::nullopt;
            return value->asString();
        };
        const auto token = field("oauth_token");
        const auto secret = field("oauth_token_secret");
        const auto uid = field("uid");
        const auto state = field("state");

        // The nonce is used up by every "connect" callback: a replay fails.
        auto& defaults = UserDefaults::standardUserDefaults();
        const auto nonce = defaults.stringForKey(kDBLinkNonceKey);
        // The nonce is removed before any check, so a failed callback, a repeated one, or a
        // mismatched one also uses it up.
        defaults.removeObjectForKey(kDBLinkNonceKey);
        defaults.synchronize();
        // A missing stored nonce and a missing state both fail, as does any difference between
        // them.
        if (!nonce || !state || *nonce != *state) {
            DBLogEmitError("unable to verify link request");
            return false;
        }
        if (!token || token->empty() || !secret || secret->empty() || !uid || uid->empty()) {
            DBLogEmitError("DropboxSDK: link callback without token, secret or user id");
            return false;
        }
        // A real uid here also drops any "unknown" store, and the result is saved to the keychain.
        updateAccessToken(*token, *secret, *uid);
        return true;
    }
    // "cancel" and any other action under this app's prefix count as handled and leave the
    // credentials unchanged.
    if (action == "cancel") {
        DBLogEmitInfo("DropboxSDK: user cancelled Dropbox link");
        return true;
    }
    return true;
}

// Keys are taken as written and values are percent-decoded with "+" kept; for example,
// "a=1&b=x%20y&c&a=3" gives a="3" and b="x y", and c is dropped.
Value DBSession::parseURLParams(std::optional<std::string_view> query) {
    Value params = Value::dictionary();
    if (!query) return params;
    std::string_view rest = *query;
    while (true) {
        const std::size_t amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        const std::size_t eq = piece.find('=');
        if (eq != std::string_view::npos) {
            std::string_view value = piece.substr(eq + 1);
            // For example, "k=v=w" gives k="v".
            value = value.substr(0, value.find('='));  // up to a second "="
            // A value with a malformed escape or invalid UTF-8 is dropped, and any earlier value
            // for that key is kept.
            if (auto decoded = percentDecode(value, {.plusAsSpace = false, .requireUTF8 = true})) {
                params.set(piece.substr(0, eq), Value(*decoded));
            }
        }
        if (amp == std::string_view::npos) break;
        // Pieces from "&&" or a trailing "&" are empty, have no "=", and are skipped.
        rest.remove_prefix(amp + 1);
    }
    return params;
}
