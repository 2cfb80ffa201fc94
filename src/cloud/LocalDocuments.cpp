/*
 * Lists and measures local folders for the document screens, reading the file system afresh on
 * every call with no state kept between calls. sizeBelow walks a folder without following links.
 * documentsIn returns folders first and then the other entries, leaving out the download store.
 * fourCharacters and sizeInMB turn a byte count into short text. liesInside compares resolved
 * paths component by component.
 */
#include "LocalDocuments.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "platform/Files.h"

using namespace platform;
namespace fs = std::filesystem;

namespace localdocuments {

namespace {
constexpr std::string_view kDownloadStoreName = "Download.sqlite";
}

// The empty suffix matches the store itself. For "Download.sqlite-shm", stripping "-shm" leaves
// "Download.sqlite", which matches. Because the test is ends_with, any name ending in the store's
// name also counts.
bool isDownloadStoreFile(std::string_view name) {
    for (std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
        if (!name.ends_with(suffix)) continue;
        if (name.substr(0, name.size() - suffix.size()).ends_with(kDownloadStoreName)) return true;
    }
    return false;
}

float sizeBelow(const fs::path& folder) {
    float total = 0;
    auto entries = files::contentsOfDirectory(folder, files::Order::AsStored);
    // A folder that cannot be listed adds nothing to the total rather than failing the whole walk.
    if (!entries) return 0;
    for (const auto& entry : *entries) {
        fs::path path = folder / entry;
        auto attributes = files::attributes(path);  // the link itself, never its target
        if (!attributes) continue;
        // Only real directories are descended into, because the attributes describe a link and not
        // its target.
        if (attributes->type == files::FileType::Directory) total += sizeBelow(path);
        else total += static_cast<float>(attributes->size);
    }
    return total;
}

std::string fourCharacters(double value) {
    // "{:f}" prints six decimals. 1.5 gives "1.500000"; the '.' is at 1, so max(4, 1) keeps
    // "1.50". 12345.0 gives "12345.000000"; the '.' is at 5, so all five digits are kept.
    std::string digits = fmt::format("{:f}", value);
    std::size_t keep = std::max<std::size_t>(4, digits.find('.'));
    return digits.substr(0, keep);
}

std::string sizeInMB(std::optional<double> bytes) {
    // A missing byte count reads as zero, giving "0.00MB".
    float size = bytes ? static_cast<float>(*bytes) : 0.0f;
    return fourCharacters(static_cast<double>(size * 9.536743e-7f)) + "MB";
}

std::vector<std::string> documentsIn(const fs::path& folder, bool byName) {
    auto entries = files::contentsOfDirectory(folder, byName ? files::Order::ByName : files::Order::AsStored);
    if (!entries) return {};
    std::vector<std::string> folders;
    std::vector<std::string> others;
    for (const auto& name : *entries) {
        fs::path path = folder / name;
        std::error_code ec;
        // exists follows links, so a dangling link, or one that cannot be checked, reads false and
        // is skipped.
        if (!fs::exists(path, ec)) continue;  // a dangling link
        // This check follows links, so a link to a folder lists with the folders. The download
        // store is only filtered out of the non-folders.
        if (files::isDirectoryFollowingLinks(path)) folders.push_back(name);
        else if (!isDownloadStoreFile(name)) others.push_back(name);
    }
    // Each group keeps the order the listing returned.
    folders.insert(folders.end(), others.begin(), others.end());
    return folders;
}

std::optional<std::string> directoryInfo(const fs::path& folder, const std::string& sizeText) {
    if (!files::isDirectoryFollowingLinks(folder)) return std::nullopt;
    auto entries = files::contentsOfDirectory(folder, files::Order::AsStored);
    // A folder whose listing fails still reports "0 Items".
    return fmt::format("{} - {} Items", sizeText, entries ? entries->size() : 0);
}

bool liesInside(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    // weakly_canonical resolves links along the existing part of the path and folds away "..", so
    // "Documents/../x" is not taken as inside.
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) return false;
    fs::path root = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    // The comparison is by components, not by characters. For root /a/b and path /a/bc/d, "b" and
    // "bc" differ, so the answer is false; a plain string-prefix test would wrongly say true.
    auto [end, _] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    return end == root.end();
}

}  // namespace localdocuments
