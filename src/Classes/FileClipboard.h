#pragma once

// The file browsers' private clipboard: one item on the general pasteboard
// under the type "com.zentak.quarlo.filename", the keyed archive of one
// absolute path (a string). Copy and cut put it there (a new one replaces
// the old), paste reads it and clears it once done. Whether the item was cut
// (paste moves it) or copied is the application delegate's movingFile flag.
//
// The pasteboard outlives the process and other programs may write to it,
// so paste takes only what this application could have put there: an item
// inside the Documents folder or inside the iCloud container. Anything else
// is ignored.
//
// transfer() is the paste itself: it never loses what is at the target
// before the pasted item is in place (the item is moved or copied beside
// the target and renamed over it), never pastes a folder into itself or
// into one of its own folders, and never replaces a folder that holds the
// item being pasted.

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/Error.h"

class FileClipboard {
public:
    using Path = std::filesystem::path;

    static constexpr std::string_view kPasteboardType = "com.zentak.quarlo.filename";

    // Puts the path on the pasteboard; false when it cannot be archived
    // (the pasteboard is then unchanged).
    static bool put(const Path& absolutePath);
    // True when the pasteboard holds an item of the type.
    static bool hasItem();
    // The path of the item, or nothing: no item, data that is no archive of
    // one path, or a path this application does not paste from.
    static std::optional<Path> source();
    // Removes the item (sets no data for the type).
    static void clear();

    // True for an item strictly inside the Documents folder or the iCloud
    // container (the folders the path passes through are resolved, the item
    // itself is not: a link is pasted as the link).
    static bool isAcceptedSource(const Path& path);

    // Moves (moving) or copies the item at `from` to `to`. Without replace,
    // an item at `to` makes it fail; with replace, that item gives way once
    // the new one is ready. The very same item under both names is left
    // alone and answers success. Refused (EINVAL): a folder into itself or
    // below itself, and a target that holds the source.
    static platform::Expected<void> transfer(const Path& from, const Path& to, bool moving, bool replace);

    // True when both paths name the same entry (same folder after links
    // are resolved, same name).
    static bool isSameEntry(const Path& a, const Path& b);
};
