/*
 * Finds resources, Info.plist values and localized strings inside a bundle folder. The main bundle
 * is located once (LANTREL_BUNDLE, then beside the executable, then a build-time path) and cached
 * under a global mutex; setMainBundlePath replaces it but keeps the old one alive. Localized
 * lookups walk preferredLocalizations(), built from the environment's languages, the development
 * region and Base, and load each .lproj string table lazily into a cache that also remembers
 * missing or malformed tables. String tables are read either as property lists or in the quoted
 * text form, after UTF-16 is converted or a UTF-8 mark is dropped.
 */
#include "Bundle.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

#include "Error.h"
#include "Files.h"
#include "Log.h"
#include "PropertyList.h"
#include "UTF8.h"

#ifndef LANTREL_BUNDLE_DIR
// Empty unless the build defines it, and locateMainBundle skips an empty path.
#define LANTREL_BUNDLE_DIR ""
#endif

namespace platform {

namespace {

// Guards gMain, gRetired and gMainOverride together.
std::mutex gMainMutex;
std::unique_ptr<Bundle> gMain;
// Main bundles replaced through the test seam stay alive, so references
// handed out earlier remain valid.
std::vector<std::unique_ptr<Bundle>> gRetired;
std::optional<std::filesystem::path> gMainOverride;

// A folder counts as a bundle when it has an Info.plist of any file type.
bool isBundleFolder(const std::filesystem::path& dir) {
    return files::typeOf(dir / "Info.plist").has_value();
}

// A leading dot in the type is dropped: ("icon", ".png") and ("icon", "png") both give icon.png,
// and an empty type gives the bare name.
std::string fileName(std::string_view name, std::string_view type) {
    if (type.starts_with('.')) type.remove_prefix(1);
    if (type.empty()) return std::string(name);
    return std::string(name) + "." + std::string(type);
}

bool isFile(const std::filesystem::path& path) {
    std::error_code ec;
    // Errors are swallowed, so a path that cannot be examined counts as no file.
    return std::filesystem::is_regular_file(path, ec);
}

// "de_DE.UTF-8@euro" -> "de-DE"; empty for C/POSIX.
std::string normalizeLanguage(std::string_view locale) {
    if (auto at = locale.find_first_of(".@"); at != std::string_view::npos) locale = locale.substr(0, at);
    // C and POSIX name no language and give empty, which the callers skip.
    if (locale.empty() || locale == "C" || locale == "POSIX") return {};
    std::string out(locale);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// Localization folder names that may serve a language, most specific first:
// "pt-BR" -> "pt-BR", "pt_BR", "pt".
std::vector<std::string> candidatesFor(const std::string& language) {
    std::vector<std::string> out{language};
    std::string underscored = language;
    std::replace(underscored.begin(), underscored.end(), '-', '_');
    if (underscored != language) out.push_back(underscored);
    // Only the first dash splits: "zh-Hant-TW" gives itself, "zh_Hant_TW" and "zh"; "en" stays a
    // single candidate.
    if (auto dash = language.find('-'); dash != std::string::npos) out.push_back(language.substr(0, dash));
    return out;
}

// UTF-16 (with a byte-order mark) to UTF-8.
std::optional<std::string> utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::string out;
    auto unit = [&](std::size_t i) -> char16_t {
        auto a = static_cast<unsigned char>(bytes[i]);
        auto b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    };
    // An odd number of bytes cannot be UTF-16.
    if (bytes.size() % 2 != 0) return std::nullopt;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate needs another unit after it; at the last unit the text is refused.
            if (i + 2 >= bytes.size()) return std::nullopt;
            char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // D801 followed by DC37 gives 0x10000 + (1 << 10) + 0x37 = 0x10437.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
        appendUTF8(out, c);
    }
    return out;
}

// The classic text form of string tables.
class StringsParser {
public:
    explicit StringsParser(std::string_view text) : s_(text) {}

    // Each entry is "key = value;" or a bare "key;", whose value is the key itself; a repeated key
    // keeps its last value.
    std::optional<std::map<std::string, std::string>> parse() {
        std::map<std::string, std::string> out;
        for (;;) {
            if (!skipSpace()) return std::nullopt;
            // The text ends between entries; empty input gives an empty table.
            if (at_ >= s_.size()) return out;
            auto key = token();
            if (!key || !skipSpace()) return std::nullopt;
            std::string value = *key;
            if (peek() == '=') {
                ++at_;
                if (!skipSpace()) return std::nullopt;
                auto v = token();
                if (!v || !skipSpace()) return std::nullopt;
                value = *v;
            }
            // Every entry, with or without a value, must end in ';'.
            if (peek() != ';') return std::nullopt;
            ++at_;
            out.insert_or_assign(std::move(*key), std::move(value));
        }
    }

private:
    char peek() const { return at_ < s_.size() ? s_[at_] : '\0'; }

    // Skips blanks and comments; false for an unterminated comment.
    bool skipSpace() {
        while (at_ < s_.size()) {
            char c = s_[at_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
                ++at_;
            } else if (s_.substr(at_, 2) == "//") {
                // A line comment runs to its newline or to the end of the text.
                auto end = s_.find('\n', at_);
                at_ = end == std::string_view::npos ? s_.size() : end + 1;
            } else if (s_.substr(at_, 2) == "/*") {
                auto end = s_.find("*/", at_ + 2);
                if (end == std::string_view::npos) return false;
                at_ = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    std::optional<std::string> token() {
        if (peek() == '"') return quoted();
        // Unquoted tokens take only letters, digits and _ . $ : / -; an empty one, as at a stray
        // '=' or ';', is an error.
        std::string out;
        while (at_ < s_.size()) {
            char c = s_[at_];
            bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                         c == '.' || c == '$' || c == ':' || c == '/' || c == '-';
            if (!plain) break;
            out += c;
            ++at_;
        }
        if (out.empty()) return std::nullopt;
        return out;
    }

    std::optional<std::string> quoted() {
        ++at_;  // opening quote
        std::string out;
        char32_t high = 0;  // a pending high surrogate of a \U pair
        while (at_ < s_.size()) {
            char c = s_[at_++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= s_.size()) return std::nullopt;
            char e = s_[at_++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case 'U':
            case 'u': {
                if (at_ + 4 > s_.size()) return std::nullopt;
                char32_t c32 = 0;
                for (int i = 0; i < 4; ++i) {
                    char h = s_[at_++];
                    int d = (h >= '0' && h <= '9') ? h - '0'
                          : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                          : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                                   : -1;
                    if (d < 0) return std::nullopt;
                    c32 = c32 * 16 + static_cast<char32_t>(d);
                }
                if (c32 >= 0xD800 && c32 <= 0xDBFF) {  // first half of a pair
                    high = c32;
                    break;
                }
                if (c32 >= 0xDC00 && c32 <= 0xDFFF) {
                    // A low half with no held high half fails; with one, the two combine as in
                    // utf16ToUtf8.
                    if (!high) return std::nullopt;
                    c32 = 0x10000 + ((high - 0xD800) << 10) + (c32 - 0xDC00);
                }
                high = 0;
                appendUTF8(out, c32);
                break;
            }
            default: out += e; break;  // \" \\ \' and anything else stand for themselves
            }
        }
        return std::nullopt;  // unterminated
    }

    std::string_view s_;
    std::size_t at_ = 0;
};

}  // namespace

Bundle::Bundle(Path root) : root_(std::move(root)) {}

std::optional<Bundle::Path> Bundle::locateMainBundle() {
    // LANTREL_BUNDLE wins only when set, not empty and a bundle folder; otherwise the search goes
    // on.
    if (const char* env = std::getenv("LANTREL_BUNDLE"); env && *env && isBundleFolder(env)) return Path(env);
    std::error_code ec;
    // On Linux this link names the running executable; when it cannot be read the search goes
    // straight to the build-time path.
    Path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        Path dir = exe.parent_path();
        // Beside the executable first, then share/lantrel next to its folder, as for an installed
        // program.
        for (const Path& candidate : {dir / "resources", dir / ".." / "share" / "lantrel"}) {
            if (isBundleFolder(candidate)) return candidate.lexically_normal();
        }
    }
    Path built = LANTREL_BUNDLE_DIR;
    if (!built.empty() && isBundleFolder(built)) return built;
    return std::nullopt;
}

Bundle& Bundle::main() {
    std::lock_guard lock(gMainMutex);
    if (!gMain) {
        // A path set through setMainBundlePath is used without any search.
        std::optional<Path> root = gMainOverride ? gMainOverride : locateMainBundle();
        // gMain stays empty on failure, so every later call searches again and throws again until
        // a bundle is found.
        if (!root) throw Exception("BundleException", "the application bundle (resources/ with Info.plist) is missing");
        gMain = std::make_unique<Bundle>(*root);
    }
    return *gMain;
}

void Bundle::setMainBundlePath(std::optional<Path> root) {
    std::lock_guard lock(gMainMutex);
    gMainOverride = std::move(root);
    // The current bundle is retired rather than destroyed; the next main() builds a new one from
    // the new path or the search.
    if (gMain) gRetired.push_back(std::move(gMain));
}

std::optional<Bundle::Path> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                    std::string_view subdirectory) const {
    const std::string file = fileName(name, type);
    Path plain = root_ / subdirectory / file;
    // The unlocalized copy beats every localized one.
    if (isFile(plain)) return plain;
    // Otherwise the first preferred localization that holds the file wins.
    for (const std::string& loc : preferredLocalizations()) {
        Path localized = root_ / (loc + ".lproj") / subdirectory / file;
        if (isFile(localized)) return localized;
    }
    return std::nullopt;
}

std::optional<Bundle::Path> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                    std::string_view subdirectory,
                                                    std::string_view localization) const {
    // An empty localization means the ordinary search.
    if (localization.empty()) return pathForResource(name, type, subdirectory);
    Path localized = root_ / (std::string(localization) + ".lproj") / subdirectory / fileName(name, type);
    if (isFile(localized)) return localized;
    return std::nullopt;
}

std::vector<Bundle::Path> Bundle::pathsForResourcesOfType(std::string_view type, std::string_view subdirectory) const {
    std::vector<Path> out;
    if (type.starts_with('.')) type.remove_prefix(1);
    Path dir = root_ / subdirectory;
    // Sorted by name so the result order is stable; a folder that cannot be listed gives an empty
    // result.
    auto names = files::contentsOfDirectory(dir, files::Order::ByName);
    if (!names) return out;
    for (const std::string& n : *names) {
        Path p = dir / n;
        if (!isFile(p)) continue;
        // Only the last extension is compared: type "gz" finds a.tar.gz, while "tar.gz" finds
        // nothing.
        if (type.empty() || p.extension().string() == "." + std::string(type)) out.push_back(p);
    }
    return out;
}

// Callers hold mutex_. Info.plist is read on first use and cached; a missing, unreadable or
// non-dictionary file becomes an empty dictionary, and only a read failure is logged.
Value& Bundle::loadedInfo() const {
    if (!info_) {
        auto read = PropertyList::read(root_ / "Info.plist");
        if (read && read->isDictionary()) {
            info_ = std::move(*read);
        } else {
            if (!read) log("Bundle: cannot read {}: {}", (root_ / "Info.plist").string(), read.error().description());
            info_ = Value::dictionary();
        }
    }
    return *info_;
}

Value Bundle::infoDictionary() const {
    std::lock_guard lock(mutex_);
    // A deep copy, so no caller shares the cached tree outside the lock.
    return loadedInfo().deepCopy();
}

void Bundle::setInfoDictionaryValue(std::string_view key, Value value) {
    std::lock_guard lock(mutex_);
    // Changes the cached dictionary only; the file stays as it is.
    loadedInfo().set(key, std::move(value));
}

Value Bundle::objectForInfoDictionaryKey(std::string_view key) const { return infoDictionary()[key]; }

std::string Bundle::bundleIdentifier() const { return objectForInfoDictionaryKey("CFBundleIdentifier").toString(); }

std::string Bundle::developmentLocalization() const {
    std::string region = objectForInfoDictionaryKey("CFBundleDevelopmentRegion").toString();
    // Falls back to "en" when the region reads as empty.
    return region.empty() ? "en" : region;
}

std::vector<std::string> Bundle::localizations() const {
    std::lock_guard lock(mutex_);
    // Scanned once per bundle and cached, so .lproj folders added later go unseen.
    if (!localizations_) {
        std::vector<std::string> found;
        if (auto names = files::contentsOfDirectory(root_, files::Order::ByName)) {
            for (const std::string& n : *names) {
                // The name must be longer than the suffix, so a bare ".lproj" is skipped; links to
                // directories count.
                if (n.size() > 6 && n.ends_with(".lproj") && files::isDirectoryFollowingLinks(root_ / n))
                    found.push_back(n.substr(0, n.size() - 6));
            }
        }
        localizations_ = std::move(found);
    }
    return *localizations_;
}

// With LANGUAGE=pt_BR and pt and Base available, this gives pt then Base; en comes before Base
// only when it is available.
std::vector<std::string> Bundle::preferredLocalizations() const {
    std::vector<std::string> available = localizations();
    std::vector<std::string> out;
    auto add = [&](const std::string& loc) {
        // Keeps only available localizations, each once, in the order first met.
        if (std::find(available.begin(), available.end(), loc) != available.end() &&
            std::find(out.begin(), out.end(), loc) == out.end())
            out.push_back(loc);
    };
    for (const std::string& language : preferredLanguages())
        for (const std::string& candidate : candidatesFor(language)) add(candidate);
    for (const std::string& candidate : candidatesFor(developmentLocalization())) add(candidate);
    add("Base");
    return out;
}

const std::map<std::string, std::string>* Bundle::table(const std::string& localization,
                                                        const std::string& name) const {
    std::lock_guard lock(mutex_);
    // Cached per localization and table name, a missing or malformed file included as nullopt, so
    // each file is read at most once.
    auto key = std::make_pair(localization, name);
    auto it = tables_.find(key);
    if (it == tables_.end()) {
        std::optional<std::map<std::string, std::string>> parsed;
        Path path = root_ / (localization + ".lproj") / (name + ".strings");
        if (isFile(path)) {
            auto bytes = files::readFile(path);
            if (bytes) parsed = parseStringTable(toString(*bytes));
            // A file that exists but cannot be read is logged as malformed too.
            if (!parsed) log("Bundle: the string table {} is malformed", path.string());
        }
        it = tables_.emplace(std::move(key), std::move(parsed)).first;
    }
    // The pointer stays valid after later insertions, because std::map nodes do not move.
    return it->second ? &*it->second : nullptr;
}

std::string Bundle::localizedString(std::string_view key, std::string_view value, std::string_view tableName) const {
    // The table name defaults to Localizable.
    const std::string name = tableName.empty() ? std::string("Localizable") : std::string(tableName);
    for (const std::string& loc : preferredLocalizations()) {
        if (const auto* t = table(loc, name)) {
            if (auto it = t->find(std::string(key)); it != t->end()) return it->second;
        }
    }
    // A key found in no table gives value, or the key itself when value is empty.
    return std::string(value.empty() ? key : value);
}

std::vector<std::string> Bundle::preferredLanguages() {
    // Reads the process environment; the overload that takes a lookup lets any function answer
    // instead.
    return preferredLanguages([](const char* name) { return static_cast<const char*>(std::getenv(name)); });
}

std::vector<std::string> Bundle::preferredLanguages(const std::function<const char*(const char*)>& getenv) {
    std::vector<std::string> out;
    auto add = [&](std::string_view locale) {
        std::string language = normalizeLanguage(locale);
        if (!language.empty() && std::find(out.begin(), out.end(), language) == out.end())
            out.push_back(std::move(language));
    };
    // LANGUAGE is a colon-separated list; each entry is normalized, and add skips empty, C and
    // POSIX entries and repeats.
    if (const char* list = getenv("LANGUAGE"); list && *list) {
        std::string_view rest = list;
        while (!rest.empty()) {
            auto colon = rest.find(':');
            add(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    // Only the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty counts, and it
    // comes after LANGUAGE's entries.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* locale = getenv(name); locale && *locale) {
            add(locale);
            break;
        }
    }
    // With only LANG=C set nothing is added, so the answer is "en".
    if (out.empty()) out.push_back("en");
    return out;
}

std::optional<std::map<std::string, std::string>> Bundle::parseStringTable(std::string_view bytes) {
    std::string_view trimmed = bytes;
    // Leading blanks are skipped only to recognise a property list; its parser still gets all the
    // bytes.
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\n' || trimmed.front() == '\t' ||
                                trimmed.front() == '\r'))
        trimmed.remove_prefix(1);
    // Binary and XML property lists are recognised by how they begin.
    if (trimmed.starts_with("bplist") || trimmed.starts_with("<?xml") || trimmed.starts_with("<!DOCTYPE") ||
        trimmed.starts_with("<plist")) {
        auto value = PropertyList::parse(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (!value || !value->isDictionary()) return std::nullopt;
        std::map<std::string, std::string> out;
        for (const auto& [k, v] : value->asDictionary()) {
            // A single non-string value rejects the whole table.
            if (!v.isString()) return std::nullopt;
            out.emplace(k, v.asString());
        }
        return out;
    }
    std::optional<std::string> converted;
    // A byte-order mark picks little- or big-endian UTF-16, which is converted before parsing; a
    // UTF-8 mark is simply dropped.
    if (bytes.starts_with("\xFF\xFE")) {
        converted = utf16ToUtf8(bytes.substr(2), false);
        if (!converted) return std::nullopt;
        bytes = *converted;
    } else if (bytes.starts_with("\xFE\xFF")) {
        converted = utf16ToUtf8(bytes.substr(2), true);
        if (!converted) return std::nullopt;
        bytes = *converted;
    } else if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    return StringsParser(bytes).parse();
}

// Looks the English text up through the main bundle, so it throws whenever Bundle::main() does.
std::string localizedString(std::string_view english) { return Bundle::main().localizedString(english); }

}  // namespace platform
