#pragma once

// The application's help page: the bundle resource "help.html", one per
// language folder (en.lproj, de.lproj, ...). It is shown in the language the
// user put first in "AppleLanguages" when the bundle has that localization,
// otherwise by the bundle's own order of localizations.

#include <filesystem>
#include <optional>

#include "platform/ui/UIColor.h"

namespace platform {
class UIWebView;
}

class HelpPage {
public:
    // The help page's file, looked up as above. Logs "preferredLang=..."
    // and "help path=..." (once more when the exact language finds
    // nothing). Nothing when the bundle holds no help page at all.
    static std::optional<std::filesystem::path> path();

    // Shows the help page in a web view: not opaque, on the background
    // colour. Without a help page the view shows one line saying so.
    static void show(platform::UIWebView& webView, const platform::UIColor& background);
};
