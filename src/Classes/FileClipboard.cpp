/*
 * Keeps one absolute path on the general pasteboard as a keyed archive under a private type, and
 * moves or copies that entry on paste. put, hasItem, source and clear all work on that one
 * pasteboard item; source hands back only paths that isAcceptedSource places strictly inside the
 * Documents folder or the iCloud container. entryOf gives every check the same reading of a path:
 * its folder with links resolved, and its name left as it stands. transfer uses that reading to
 * refuse bad targets before handing the work to files::move or files::copy.
 */
#include "FileClipboard.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "platform/ApplicationHome.h"
#include "platform/Files.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/icloud/Ubiquity.h"
#include "platform/ui/UIPasteboard.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Built once from the string_view constant, so every pasteboard call passes the same std::string.
const std::string& pasteboardType() {
    static const std::string type(FileClipboard::kPasteboardType);
    return type;
}

// The entry a path names: its folder with every link resolved, and its own
// name as it stands. Nothing for a path that names no entry ("", "/",
// ending in "." or "..").
std::optional<fs::path> entryOf(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    // A trailing slash leaves an empty filename, so "/a/b/" is read as "/a/b". The root "/" has no
    // relative path, stays as it is and is refused below.
    if (normal.has_relative_path() && !normal.has_filename()) normal = normal.parent_path();
    fs::path name = normal.filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    std::error_code ec;
    // Only the folder is resolved; the name is appended unresolved, so a link is compared and
    // pasted as the link.
    fs::path folder = fs::weakly_canonical(fs::absolute(normal.parent_path(), ec), ec);
    if (ec) return std::nullopt;
    return folder / name;
}

std::optional<fs::path> resolvedFolder(const fs::path& folder) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(folder, ec);
    if (ec) return std::nullopt;
    return resolved;
}

// True when `inner` is `outer` or lies below it (whole components).
bool isWithin(const fs::path& inner, const fs::path& outer) {
    // Compares whole components, so "/a/bc" is not within "/a/b": the components "bc" and "b"
    // differ.
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return o == outer.end();
}

}  // namespace

bool FileClipboard::put(const Path& absolutePath) {
    auto data = KeyedArchiver::archivedDataWithRootObject(Value(absolutePath.string()));
    if (!data) return false;
    UIPasteboard::generalPasteboard().setData(*data, pasteboardType());
    return true;
}

bool FileClipboard::hasItem() {
    return UIPasteboard::generalPasteboard().containsPasteboardTypes({pasteboardType()});
}

std::optional<FileClipboard::Path> FileClipboard::source() {
    auto data = UIPasteboard::generalPasteboard().dataForPasteboardType(pasteboardType());
    if (!data) return std::nullopt;
    auto value = KeyedUnarchiver::unarchiveObjectWithData(*data);
    if (!value || !value->isString()) return std::nullopt;
    Path path(value->asString());
    // A relative path has no fixed place, so it is refused before the root checks.
    if (!path.is_absolute() || !isAcceptedSource(path)) return std::nullopt;
    return path;
}

void FileClipboard::clear() { UIPasteboard::generalPasteboard().setData(std::nullopt, pasteboardType()); }

bool FileClipboard::isAcceptedSource(const Path& path) {
    if (path.string().find('\0') != std::string::npos) return false;
    auto entry = entryOf(path);
    if (!entry) return false;
    std::vector<Path> roots;
    // Only the roots available now are added; with neither, every path is refused.
    if (ApplicationHome::isOpen()) roots.push_back(ApplicationHome::documents());
    if (auto container = Ubiquity::containerPath()) roots.push_back(*container);
    for (const auto& root : roots) {
        auto resolved = resolvedFolder(root);
        // Excluding the resolved root itself keeps "strictly inside": Documents itself is never a
        // source.
        if (resolved && *entry != *resolved && isWithin(*entry, *resolved)) return true;
    }
    return false;
}

bool FileClipboard::isSameEntry(const Path& a, const Path& b) {
    auto ea = entryOf(a);
    auto eb = entryOf(b);
    return ea && eb && *ea == *eb;
}

Expected<void> FileClipboard::transfer(const Path& from, const Path& to, bool moving, bool replace) {
    auto source = entryOf(from);
    auto target = entryOf(to);
    auto refuse = [](const Path& path) { return Unexpected(Error::posix(EINVAL, path.string())); };
    if (!source) return refuse(from);
    if (!target) return refuse(to);
    // The same entry under both names succeeds without touching the file system.
    if (*source == *target) return {};
    // A folder never goes into itself or below itself.
    if (files::typeOf(*source) == files::FileType::Directory && isWithin(*target, *source)) return refuse(to);
    // Replacing a folder that holds the source would take the source with it.
    if (isWithin(*source, *target)) return refuse(to);
    // replace goes straight to files::move or files::copy, which decide what happens to an
    // existing target.
    return moving ? files::move(*source, *target, replace) : files::copy(*source, *target, replace);
}
