#pragma once

// Versions of a file: the current one (the file itself) and the others that
// the iCloud stand-in keeps for it, among them the conflict versions that
// another device left behind when both changed the file.
//
// Other versions live in the version store of the iCloud root
// (<root>/Versions/<key>/, the key made from the item's absolute path): each
// version is a contents file "<id>.data" and a description "<id>.plist"
// (modification date, conflict and resolved flags, the saving computer's
// name). Another process (lantrel-icloud) adds versions the same way, so
// every listing reads the store afresh. A missing item has no versions.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"
#include "platform/Value.h"

namespace platform {

class NSFileVersion {
public:
    using Path = std::filesystem::path;
    using Pointer = std::shared_ptr<NSFileVersion>;

    // The file itself as a version; null when nothing is at the path.
    static Pointer currentVersionOfItemAtURL(const Path& url);
    // The stored versions, oldest modification first (ties by identifier).
    static std::vector<Pointer> otherVersionsOfItemAtURL(const Path& url);
    // The stored conflict versions not yet marked resolved, in the same order.
    static std::vector<Pointer> unresolvedConflictVersionsOfItemAtURL(const Path& url);
    // Removes every stored version of the item.
    static Expected<void> removeOtherVersionsOfItemAtURL(const Path& url);

    // Stores a version of the item (what a save on another device, or a
    // conflicting one, leaves behind). The item must exist.
    static Expected<Pointer> addVersionOfItemAtURL(const Path& url, const Data& contents, Date modificationDate,
                                                   bool conflict, std::string_view savingComputer);

    // The store follows the item (used by the stand-in's file operations).
    static Expected<void> moveVersionsOfItem(const Path& from, const Path& to);
    static void forgetVersionsOfItem(const Path& url);

    // The version's contents: the item itself for the current version, the
    // stored contents file for the others.
    const Path& URL() const { return url_; }
    const Path& itemURL() const { return item_; }
    Date modificationDate() const { return modificationDate_; }
    // The item's name.
    std::string localizedName() const;
    const std::string& localizedNameOfSavingComputer() const { return savingComputer_; }
    // "current" for the current version, else the stored identifier.
    const std::string& persistentIdentifier() const { return identifier_; }
    bool isCurrent() const { return current_; }
    bool isConflict() const { return conflict_; }
    bool isResolved() const { return resolved_; }

    // Marks a conflict version resolved (or not). Kept in the store.
    Expected<void> setResolved(bool resolved);
    // Puts this version's contents (and modification date) in place of the
    // item at url, atomically; answers the item's path. The current version
    // replaces nothing.
    Expected<Path> replaceItemAtURL(const Path& url);
    // Removes this stored version (the current one cannot be removed).
    Expected<void> remove();

    // The same version of the same item.
    friend bool operator==(const NSFileVersion& a, const NSFileVersion& b) {
        return a.item_ == b.item_ && a.identifier_ == b.identifier_;
    }

    NSFileVersion(Path item, Path url, std::string identifier, Date modificationDate, bool current, bool conflict,
                  bool resolved, std::string savingComputer);

private:
    Path item_;
    Path url_;
    std::string identifier_;
    Date modificationDate_;
    bool current_ = false;
    bool conflict_ = false;
    bool resolved_ = true;
    std::string savingComputer_;
};

}  // namespace platform
