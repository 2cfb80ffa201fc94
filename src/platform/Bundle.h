#pragma once

// The application bundle: the folder of resources that ships with the
// program (resources/ of the source tree).
//
// Layout of a bundle folder:
//   Info.plist                         the Info dictionary (XML or binary)
//   <subdir>/<name>.<type>             resources that are the same in every language
//   <lang>.lproj/<subdir>/<name>.<type> localized resources ("en.lproj", "de.lproj", ...)
//   <lang>.lproj/<table>.strings       string tables (default table "Localizable")
//
// The main bundle is found once, in this order: the folder named by the
// environment variable LANTREL_BUNDLE; "resources" beside the executable;
// "../share/lantrel" from the executable's folder; the source tree's
// resources/ (compiled in, for the build tree and the tests). A candidate
// counts only when it holds Info.plist.
//
// String tables are either property lists (a dictionary of strings) or the
// classic text form  "key" = "value";  with /* */ and // comments, in UTF-8
// or UTF-16 with a byte-order mark. The English text is the key: a key no
// table holds answers the given default value, or the key itself.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Value.h"

namespace platform {

class Bundle {
public:
    using Path = std::filesystem::path;

    explicit Bundle(Path root);

    // The application's bundle. Throws platform::Exception ("BundleException")
    // when no bundle folder can be found.
    static Bundle& main();
    // Where the main bundle is (see above), or nothing.
    static std::optional<Path> locateMainBundle();
    // Test seam: use another folder as the main bundle (nothing: find it
    // again). References to the former main bundle stay valid.
    static void setMainBundlePath(std::optional<Path> root);

    const Path& bundlePath() const { return root_; }

    // The first match of <name>.<type> (type empty: name is the whole file
    // name) in `subdirectory`: the unlocalized resource first, then the
    // preferred localizations in order.
    std::optional<Path> pathForResource(std::string_view name, std::string_view type,
                                        std::string_view subdirectory = {}) const;
    // Only the given localization ("de" finds de.lproj).
    std::optional<Path> pathForResource(std::string_view name, std::string_view type, std::string_view subdirectory,
                                        std::string_view localization) const;
    // Every <anything>.<type> of a folder of the bundle (unlocalized), sorted.
    std::vector<Path> pathsForResourcesOfType(std::string_view type, std::string_view subdirectory = {}) const;

    // The Info dictionary (empty when Info.plist is missing or unreadable).
    // A deep copy: changing it changes nothing here.
    Value infoDictionary() const;
    Value objectForInfoDictionaryKey(std::string_view key) const;
    // Sets an entry of the Info dictionary for as long as this object lives
    // (Info.plist stays as it is): what the application settles only when
    // it runs, such as a URL scheme made from a configured key.
    void setInfoDictionaryValue(std::string_view key, Value value);
    // "CFBundleIdentifier".
    std::string bundleIdentifier() const;
    // "CFBundleDevelopmentRegion", "en" when absent.
    std::string developmentLocalization() const;

    // Names of the bundle's .lproj folders without the suffix, sorted (read
    // once: a bundle does not change while the program runs).
    std::vector<std::string> localizations() const;
    // The bundle's localizations in the order of the preferred languages,
    // ending with the development localization.
    std::vector<std::string> preferredLocalizations() const;

    // The translation of key from <table>.strings (table empty:
    // "Localizable") of the preferred localizations; a localization that
    // lacks the key passes to the next. Not found: `value` when not empty,
    // else the key.
    std::string localizedString(std::string_view key, std::string_view value = {},
                                std::string_view table = {}) const;

    // The user's languages from the environment: the ":"-list of LANGUAGE,
    // then the first set one of LC_ALL, LC_MESSAGES and LANG; codesets and
    // modifiers dropped, "_" turned into "-" ("de_DE.UTF-8" -> "de-DE"), "C"
    // and "POSIX" left out, duplicates removed; ["en"] when none is left.
    static std::vector<std::string> preferredLanguages();
    static std::vector<std::string> preferredLanguages(const std::function<const char*(const char*)>& getenv);

    // Parses a string table (either form, see above). Nothing for malformed text.
    static std::optional<std::map<std::string, std::string>> parseStringTable(std::string_view bytes);

private:
    // The Info dictionary, read on first use (mutex_ held).
    Value& loadedInfo() const;
    const std::map<std::string, std::string>* table(const std::string& localization, const std::string& name) const;

    Path root_;
    mutable std::mutex mutex_;
    mutable std::optional<Value> info_;
    mutable std::optional<std::vector<std::string>> localizations_;
    mutable std::map<std::pair<std::string, std::string>, std::optional<std::map<std::string, std::string>>> tables_;
};

// The user-visible text for an English text: its translation in the main
// bundle's default string table, else the text itself.
std::string localizedString(std::string_view english);

}  // namespace platform
