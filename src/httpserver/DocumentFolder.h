#pragma once

// The server's document root seen through an open descriptor, so that what
// another process does to the tree meanwhile can make a request fail but
// never lead it outside.
//
// A path below the root is opened one component at a time, each relative to
// the descriptor of the folder before it, and none follows a symbolic link
// by itself (O_NOFOLLOW): a folder swapped for a link between two steps
// makes the step fail instead of leaving the tree. Links met on the way are
// read and followed here, one component at a time, while they stay inside:
// a relative link from the folder it stands in, an absolute one only when it
// names a place below the root's real path; ".." never climbs above the
// root, and more than kMaximumLinks links fail (ELOOP). Whatever the server
// makes in a folder (an upload's temporary file, its rename into place, its
// removal) is made relative to that folder's descriptor as well.
//
// Names that start with kUploadPrefix are uploads under way: the walk never
// opens them, as if they were not there.
//
// Failures are errno values: ENOENT and the like for paths that lead nowhere
// (or out), and those isResourceShortage() names when the system ran out of
// descriptors or memory, which the server answers differently.

#include <sys/stat.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/UniqueFd.h"

using platform::UniqueFd;

class DocumentFolder {
public:
    static constexpr std::string_view kUploadPrefix = ".upload-";
    static constexpr int kMaximumLinks = 40;

    // An opened item: its descriptor (readable: a folder can be listed, a
    // file read) and what fstat said of it.
    struct Item {
        UniqueFd fd;
        struct stat status {};
        bool isFolder() const { return S_ISDIR(status.st_mode); }
        bool isRegularFile() const { return S_ISREG(status.st_mode); }
    };
    using Opened = std::expected<Item, int>;

    // Opens the root itself (links in its own path are the application's
    // and are followed).
    static std::expected<DocumentFolder, int> open(const std::filesystem::path& root);

    // Opens what the segments name below the root: decoded names, each
    // without "/" or NUL ("." and ".." are taken as such). No segments: the
    // root.
    Opened openItem(std::span<const std::string> segments) const;
    // True when the item is the root folder itself, however it was reached.
    bool isRoot(const Item& item) const;

    // True for the names of uploads under way.
    static bool isUploadName(std::string_view name) { return name.starts_with(kUploadPrefix); }
    // True for the failures that mean a shortage of descriptors or memory,
    // not a wrong path.
    static bool isResourceShortage(int error);

private:
    DocumentFolder() = default;

    UniqueFd root_;
    struct stat rootStatus_ {};
    std::filesystem::path realRoot_;
};
