/*
 * Keeps an item's other versions as pairs of files in a per-item folder of the iCloud root's
 * Versions store, and turns them into NSFileVersion objects. Adding writes the contents file, then
 * a binary property-list description. Listing reads the folder afresh and keeps only UUID
 * identifiers with both files present and a description naming this item. Moving and forgetting
 * relocate or delete the whole folder; setResolved(), replaceItemAtURL() and remove() act on one
 * version through its url and identifier. The current version wraps the item itself.
 */
#include "NSFileVersion.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "Ubiquity.h"
#include "UbiquityPaths.h"
#include "platform/Files.h"
#include "platform/PropertyList.h"
#include "platform/UUID.h"

namespace platform {

namespace {

constexpr std::string_view kCurrentIdentifier = "current";
constexpr std::string_view kDataSuffix = ".data";
constexpr std::string_view kDescriptionSuffix = ".plist";

using ubiquity::normalPath;

// The folder of the item's stored versions; nothing without an iCloud root.
std::optional<std::filesystem::path> storeFolder(const std::filesystem::path& item) {
    auto root = Ubiquity::root();
    if (!root) return std::nullopt;
    return *root / "Versions" / ubiquity::storeKey(item);
}

Value describe(Date modificationDate, bool conflict, bool resolved, std::string_view savingComputer,
               const std::filesystem::path& item) {
    Value d = Value::dictionary();
    d.set("modificationDate", modificationDate.secondsSince1970);
    d.set("conflict", conflict);
    d.set("resolved", resolved);
    d.set("savingComputer", std::string(savingComputer));
    // The path is stored normalized because listing compares it with normalPath() of the asked
    // URL.
    d.set("item", normalPath(item).string());
    return d;
}

// A stored identifier is the UUID text the store made; anything else in
// the folder is not a version.
bool isStoredIdentifier(std::string_view id) { return UUID::parse(id).has_value(); }

}  // namespace

NSFileVersion::NSFileVersion(Path item, Path url, std::string identifier, Date modificationDate, bool current,
                             bool conflict, bool resolved, std::string savingComputer)
    : item_(std::move(item)), url_(std::move(url)), identifier_(std::move(identifier)),
      modificationDate_(modificationDate), current_(current), conflict_(conflict), resolved_(resolved),
      savingComputer_(std::move(savingComputer)) {}

// Takes the date from the file's attributes. A version built here is current, not a conflict,
// resolved, and has an empty saving computer.
NSFileVersion::Pointer NSFileVersion::currentVersionOfItemAtURL(const Path& url) {
    auto attributes = files::attributes(url);
    if (!attributes) return nullptr;
    return std::make_shared<NSFileVersion>(url, url, std::string(kCurrentIdentifier), attributes->modificationDate,
                                           true, false, true, std::string());
}

std::vector<NSFileVersion::Pointer> NSFileVersion::otherVersionsOfItemAtURL(const Path& url) {
    std::vector<Pointer> versions;
    auto store = storeFolder(url);
    // A missing item lists nothing, even when its store folder still holds versions.
    if (!store || !files::exists(url)) return versions;
    const Path& folder = *store;
    auto names = files::contentsOfDirectory(folder);
    if (!names) return versions;
    const std::string item = normalPath(url).string();
    for (const std::string& name : *names) {
        // Only descriptions drive the listing. A contents file without a description, such as one
        // from a failed add, is never listed.
        if (!name.ends_with(kDescriptionSuffix)) continue;
        std::string id = name.substr(0, name.size() - kDescriptionSuffix.size());
        if (!isStoredIdentifier(id)) continue;
        Path data = folder / (id + std::string(kDataSuffix));
        if (!files::exists(data)) continue;
        auto description = PropertyList::read(folder / name);
        if (!description || !description->isDictionary()) continue;
        // Two items whose keys collide share a folder; each version names its own.
        if ((*description)["item"].toString() != item) continue;
        versions.push_back(std::make_shared<NSFileVersion>(
            url, data, id, Date{(*description)["modificationDate"].toReal()}, false,
            (*description)["conflict"].toBool(), (*description)["resolved"].toBool(true),
            (*description)["savingComputer"].toString()));
    }
    // Sorts by date, then by identifier, so the order is stable. Dates 10, 10, 5 with ids b, a, c
    // give c, a, b.
    std::sort(versions.begin(), versions.end(), [](const Pointer& a, const Pointer& b) {
        if (a->modificationDate_ != b->modificationDate_) return a->modificationDate_ < b->modificationDate_;
        return a->identifier_ < b->identifier_;
    });
    return versions;
}

std::vector<NSFileVersion::Pointer> NSFileVersion::unresolvedConflictVersionsOfItemAtURL(const Path& url) {
    std::vector<Pointer> versions = otherVersionsOfItemAtURL(url);
    // Keeps only conflict versions that are not yet resolved.
    std::erase_if(versions, [](const Pointer& v) { return !v->isConflict() || v->isResolved(); });
    return versions;
}

Expected<void> NSFileVersion::removeOtherVersionsOfItemAtURL(const Path& url) {
    // Stops at the first failure; versions removed before it stay removed.
    for (const Pointer& version : otherVersionsOfItemAtURL(url)) {
        if (auto removed = version->remove(); !removed) return removed;
    }
    return {};
}

Expected<NSFileVersion::Pointer> NSFileVersion::addVersionOfItemAtURL(const Path& url, const Data& contents,
                                                                      Date modificationDate, bool conflict,
                                                                      std::string_view savingComputer) {
    if (!files::exists(url)) return Unexpected(Error::posix(ENOENT, url.string()));
    auto store = storeFolder(url);
    if (!store) return Unexpected(Error::withDescription(std::string(kCocoaErrorDomain), kUbiquitousFileUnavailableError,
                                                         "There is no iCloud folder to keep versions in."));
    const Path& folder = *store;
    if (auto made = files::createDirectory(folder, true, 0700); !made) return Unexpected(made.error());
    std::string id = UUID::random().string();
    Path data = folder / (id + std::string(kDataSuffix));
    // The contents go first. If the description write then fails, the contents file is removed and
    // the removal's own result is ignored.
    if (auto written = files::writeAtomically(data, contents, 0600); !written) return Unexpected(written.error());
    // The description is written last: a version without one is not listed.
    Value description = describe(modificationDate, conflict, !conflict, savingComputer, url);
    if (auto written = PropertyList::write(folder / (id + std::string(kDescriptionSuffix)), description,
                                           PropertyList::Format::Binary);
        !written) {
        (void)files::remove(data);
        return Unexpected(written.error());
    }
    return std::make_shared<NSFileVersion>(url, data, id, modificationDate, false, conflict, !conflict,
                                           std::string(savingComputer));
}

Expected<void> NSFileVersion::moveVersionsOfItem(const Path& from, const Path& to) {
    auto sourceStore = storeFolder(from);
    auto targetStore = storeFolder(to);
    // With no store, or with both paths keyed to the same folder, there is nothing to move and the
    // call succeeds.
    if (!sourceStore || !targetStore || *sourceStore == *targetStore) return {};
    const Path& source = *sourceStore;
    const Path& target = *targetStore;
    // Versions left behind by an item that used to be at the destination
    // are not the moved item's.
    if (files::exists(target)) (void)files::remove(target);
    if (!files::exists(source)) return {};
    auto names = files::contentsOfDirectory(source);
    if (!names) return Unexpected(names.error());
    const std::string item = normalPath(to).string();
    for (const std::string& name : *names) {
        if (!name.ends_with(kDescriptionSuffix)) continue;
        auto description = PropertyList::read(source / name);
        if (!description || !description->isDictionary()) continue;
        // Each description is rewritten to name the new path, so listing at `to` accepts it.
        // Unreadable descriptions and failed writes are skipped without error.
        description->set("item", item);
        (void)PropertyList::write(source / name, *description, PropertyList::Format::Binary);
    }
    // The target's parent folder may not exist yet, so it is made before the move.
    if (auto made = files::createDirectory(target.parent_path(), true, 0700); !made) return made;
    return files::move(source, target);
}

void NSFileVersion::forgetVersionsOfItem(const Path& url) {
    auto folder = storeFolder(url);
    if (folder && files::exists(*folder)) (void)files::remove(*folder);
}

std::string NSFileVersion::localizedName() const { return files::displayName(item_); }

Expected<void> NSFileVersion::setResolved(bool resolved) {
    // The current version has no description, so its flag changes only in memory.
    if (current_) {
        resolved_ = resolved;
        return {};
    }
    // The description sits beside the contents file under the same identifier.
    Path description = url_.parent_path() / (identifier_ + std::string(kDescriptionSuffix));
    auto stored = PropertyList::read(description);
    if (!stored) return Unexpected(stored.error());
    stored->set("resolved", resolved);
    if (auto written = PropertyList::write(description, *stored, PropertyList::Format::Binary); !written)
        return written;
    // The member changes only after the stored description was written.
    resolved_ = resolved;
    return {};
}

Expected<NSFileVersion::Path> NSFileVersion::replaceItemAtURL(const Path& url) {
    // The current version placed on its own item has nothing to copy.
    if (current_ && url == item_) return url;
    auto contents = files::readFile(url_);
    if (!contents) return Unexpected(contents.error());
    if (auto written = files::writeAtomically(url, *contents); !written) return Unexpected(written.error());
    // The contents are already replaced when this step runs. A failure here still leaves the new
    // contents in place.
    if (auto dated = files::setModificationDate(url, modificationDate_); !dated) return Unexpected(dated.error());
    return url;
}

Expected<void> NSFileVersion::remove() {
    if (current_) return Unexpected(Error::posix(EPERM, url_.string()));
    Path description = url_.parent_path() / (identifier_ + std::string(kDescriptionSuffix));
    // The description goes first so the version disappears from listings even if the contents
    // removal fails. ENOENT counts as success, so a second remove() also succeeds.
    if (auto removed = files::remove(description); !removed && removed.error().code != ENOENT) return removed;
    if (auto removed = files::remove(url_); !removed && removed.error().code != ENOENT) return removed;
    return {};
}

}  // namespace platform
