/*
 * Maps extensions to MIME types and back through a table loaded on the first lookup. The table
 * comes from the path setTablePath gave, or else the system file, and one mutex is shared by the
 * lookups and setTablePath. Loading parses mime.types lines, each a type followed by its
 * extensions with "#" starting a comment. If the file cannot be opened, the built-in pairs are
 * used instead. Both directions keep the first entry seen, and keys are lowercased on both sides
 * before they are stored or looked up.
 */
#include "TypeIdentifiers.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "Text.h"

namespace platform {

namespace {

// Used when the machine has no table: the types the application meets most.
constexpr std::pair<std::string_view, std::string_view> kBuiltIn[] = {
    {"application/pdf", "pdf"},
    {"text/plain", "txt"},
    {"text/html", "html"},
    {"text/html", "htm"},
    {"text/css", "css"},
    {"text/csv", "csv"},
    {"application/rtf", "rtf"},
    {"application/json", "json"},
    {"application/xml", "xml"},
    {"application/zip", "zip"},
    {"application/octet-stream", "bin"},
    {"image/jpeg", "jpeg"},
    {"image/jpeg", "jpg"},
    {"image/png", "png"},
    {"image/gif", "gif"},
    {"image/svg+xml", "svg"},
    {"audio/mpeg", "mp3"},
    {"video/mp4", "mp4"},
    {"application/msword", "doc"},
    {"application/vnd.ms-excel", "xls"},
    {"application/vnd.ms-powerpoint", "ppt"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
    {"application/vnd.oasis.opendocument.text", "odt"},
    {"application/vnd.oasis.opendocument.spreadsheet", "ods"},
    {"application/vnd.oasis.opendocument.presentation", "odp"},
};

// try_emplace never replaces an entry, so the first one wins. Example: kBuiltIn lists "jpeg"
// before "jpg", so image/jpeg answers "jpeg", while both extensions map to image/jpeg.
struct Table {
    std::unordered_map<std::string, std::string> typeOfExtension;
    std::unordered_map<std::string, std::string> extensionOfType;

    void add(const std::string& type, const std::string& extension) {
        typeOfExtension.try_emplace(extension, type);
        extensionOfType.try_emplace(type, extension);
    }
};

struct TypeState {
    std::mutex mutex;
    // Unset means the system table, kSystemTable.
    std::optional<std::filesystem::path> path;
    // Unset until the first lookup; setTablePath resets it so that the next lookup loads again.
    std::optional<Table> table;
};

TypeState& typeState() {
    // A function-local static, built on the first call; C++ makes that initialisation thread-safe.
    static TypeState s;
    return s;
}

Table load(const std::filesystem::path& path) {
    Table t;
    std::ifstream in(path);
    // Only a file that cannot be opened falls back to the built-in pairs; a readable empty file
    // gives an empty table, and then every lookup answers nothing.
    if (!in) {
        for (const auto& [type, extension] : kBuiltIn) t.add(std::string(type), std::string(extension));
        return t;
    }
    std::string line;
    while (std::getline(in, line)) {
        // Text from the first "#" on is dropped, so a line holding only a comment has no words and
        // is skipped.
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string type, extension;
        // The first word is the type and the rest are its extensions; a type listed without
        // extensions adds nothing.
        if (!(words >> type)) continue;
        type = asciiLowercase(type);
        while (words >> extension) t.add(type, asciiLowercase(extension));
    }
    return t;
}

template <typename F>
auto withTable(F&& f) {
    auto& s = typeState();
    std::lock_guard lock(s.mutex);
    // The load happens under the lock, so threads racing on the first lookup read the file only
    // once.
    if (!s.table) s.table = load(s.path.value_or(std::filesystem::path(TypeIdentifiers::kSystemTable)));
    // f also runs under the non-recursive mutex, so it must not call back into these lookups or
    // setTablePath.
    return f(*s.table);
}

}  // namespace

std::optional<std::string> TypeIdentifiers::mimeTypeForExtension(std::string_view extension) {
    // Only one leading dot is removed: ".pdf" looks up "pdf", and "..pdf" looks up ".pdf".
    if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
    // An input of "" or "." answers nothing.
    if (extension.empty()) return std::nullopt;
    const std::string key = asciiLowercase(extension);
    return withTable([&](const Table& t) -> std::optional<std::string> {
        auto it = t.typeOfExtension.find(key);
        if (it == t.typeOfExtension.end()) return std::nullopt;
        return it->second;
    });
}

std::optional<std::string> TypeIdentifiers::mimeTypeForPath(const std::filesystem::path& path) {
    // extension() keeps only the last dot's suffix ("a.tar.gz" gives ".gz") and is empty when
    // there is none, which answers nothing.
    return mimeTypeForExtension(path.extension().string());
}

std::optional<std::string> TypeIdentifiers::preferredExtensionForMIMEType(std::string_view mimeType) {
    // Example: "Text/HTML ; charset=utf-8" is cut to "Text/HTML ", then trimmed and lowercased to
    // "text/html".
    if (auto semicolon = mimeType.find(';'); semicolon != std::string_view::npos) mimeType = mimeType.substr(0, semicolon);
    const std::string key = asciiLowercase(trimASCIIWhitespace(mimeType));
    return withTable([&](const Table& t) -> std::optional<std::string> {
        auto it = t.extensionOfType.find(key);
        if (it == t.extensionOfType.end()) return std::nullopt;
        return it->second;
    });
}

void TypeIdentifiers::setTablePath(std::optional<std::filesystem::path> path) {
    auto& s = typeState();
    std::lock_guard lock(s.mutex);
    s.path = std::move(path);
    // Dropping the table makes the next lookup read the new path.
    s.table.reset();
}

}  // namespace platform
