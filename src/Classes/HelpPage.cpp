/*
 * Finds and shows the help page. path reads the first preferred language, looks up a localized
 * "help.html" only when that entry passes the tag check, and otherwise falls back to the bundle's
 * default lookup; show loads what was found as a file URL, or an inline page when nothing was.
 */
#include "HelpPage.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/URL.h"
#include "platform/UserDefaults.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/UIWebView.h"

using namespace platform;

namespace {

// The first entry of "AppleLanguages" when it is a string.
std::optional<std::string> firstPreferredLanguage() {
    Value languages = UserDefaults::standardUserDefaults().arrayForKey(UserDefaults::kAppleLanguagesKey);
    // A missing or empty array, or a first entry that is no string, means no preferred language,
    // and path goes straight to the default lookup.
    if (!languages.isArray() || languages.size() == 0) return std::nullopt;
    const Value& first = languages.at(0);
    if (!first.isString()) return std::nullopt;
    return first.asString();
}

// A language tag ("de", "pt-BR", "zh_Hans") names a folder of the bundle;
// anything else (a path, "..") is no localization and is not looked up.
bool isLanguageTag(const std::string& tag) {
    // Tags are at most 35 characters of letters, digits, '-' and '_': "pt-BR" passes, while
    // "../en" fails on '.' and '/' and an empty entry fails outright.
    return !tag.empty() && tag.size() <= 35 && std::all_of(tag.begin(), tag.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
    });
}

std::string describe(const std::optional<std::filesystem::path>& path) { return path ? path->string() : "(null)"; }

}  // namespace

std::optional<std::filesystem::path> HelpPage::path() {
    auto language = firstPreferredLanguage();
    log("preferredLang={}", language.value_or("(null)"));
    const Bundle& bundle = Bundle::main();
    std::optional<std::filesystem::path> found;
    // A language that fails the check is still logged but never picks a folder.
    if (language && isLanguageTag(*language)) found = bundle.pathForResource("help", "html", {}, *language);
    log("help path={}", describe(found));
    if (!found) {
        found = bundle.pathForResource("help", "html");
        log("help path={}", describe(found));
    }
    return found;
}

void HelpPage::show(UIWebView& webView, const UIColor& background) {
    auto file = path();
    // Both kinds of page get the same non-opaque view and background colour.
    webView.setOpaque(false);
    webView.setBackgroundColor(background);
    if (file) {
        webView.loadRequest(URLRequest(URL::fileURL(*file)));
        return;
    }
    // The fallback line is localized and loaded without a base URL.
    webView.loadHTMLString("<html><body><p>" + localizedString("No help is available.") + "</p></body></html>",
                           std::nullopt);
}
