/*
 * Reads an update answer's url and version_string and fills the alert texts from the bundle's
 * string table, falling back on the built-in English when there is no bundle. The one-argument
 * constructor passes the main bundle only when locateMainBundle finds one.
 */
#include "CLSBetaUpdate.h"

#include <fmt/format.h>

#include "platform/Bundle.h"

namespace {

const platform::Bundle* mainBundle() {
    return platform::Bundle::locateMainBundle() ? &platform::Bundle::main() : nullptr;
}

std::string text(const platform::Bundle* bundle, std::string_view key, std::string_view fallback) {
    return bundle ? bundle->localizedString(key, fallback, "Kravlo") : std::string(fallback);
}

std::string applicationName(const platform::Bundle* bundle) {
    if (!bundle) return {};
    const platform::Value info = bundle->infoDictionary();
    // The first key present as a string wins, so a display name of another type falls through to
    // the bundle name.
    for (const char* key : {"CFBundleDisplayName", "CFBundleName", "CFBundleVersion"}) {
        if (const platform::Value* v = info.get(key); v && v->isString()) return v->asString();
    }
    return {};
}

}  // namespace

CLSBetaUpdate::CLSBetaUpdate(const platform::Value& dictionary) : CLSBetaUpdate(dictionary, mainBundle()) {}

CLSBetaUpdate::CLSBetaUpdate(const platform::Value& dictionary, const platform::Bundle* bundle) {
    // A url that is missing, not a string or unparsable leaves url_ empty, and didGetUpdate then
    // shows nothing.
    if (const platform::Value* url = dictionary.get("url"); url && url->isString()) {
        url_ = platform::URL::parse(url->asString());
    }
    if (const platform::Value* version = dictionary.get("version_string"); version && version->isString()) {
        version_ = version->asString();
    }
    promptTitle_ = text(bundle, "KravloDistributionPromptTitle", "New Build Available");
    const std::string message = text(bundle, "KravloDistributionPromptMessage", "A new version of %@ is available for testing.");
    // The table's text names the application where it writes %@.
    promptMessage_ = message;
    // Only the first %@ is replaced. For example, with CFBundleDisplayName "Demo" the default text
    // becomes "A new version of Demo is available for testing."
    if (auto at = promptMessage_.find("%@"); at != std::string::npos) {
        promptMessage_.replace(at, 2, applicationName(bundle));
    }
    cancelLabel_ = text(bundle, "KravloDistributionPromptCancelTitle", "Cancel");
    installLabel_ = text(bundle, "KravloDistributionPromptInstallTitle", "Install");
}
