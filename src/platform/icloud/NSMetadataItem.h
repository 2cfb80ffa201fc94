#pragma once

// One result of a metadata query: a file or folder of the searched scope,
// with the attributes the query read when it saw the item.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Value.h"

namespace platform {

// Attribute names (valueForAttribute).
inline constexpr std::string_view kMetadataItemFSNameKey = "kMDItemFSName";
inline constexpr std::string_view kMetadataItemDisplayNameKey = "kMDItemDisplayName";
inline constexpr std::string_view kMetadataItemURLKey = "kMDItemURL";
inline constexpr std::string_view kMetadataItemPathKey = "kMDItemPath";
inline constexpr std::string_view kMetadataItemFSSizeKey = "kMDItemFSSize";
inline constexpr std::string_view kMetadataItemFSCreationDateKey = "kMDItemFSCreationDate";
inline constexpr std::string_view kMetadataItemFSContentChangeDateKey = "kMDItemFSContentChangeDate";
inline constexpr std::string_view kMetadataItemContentTypeKey = "kMDItemContentType";
inline constexpr std::string_view kMetadataUbiquitousItemHasUnresolvedConflictsKey =
    "NSMetadataUbiquitousItemHasUnresolvedConflictsKey";

struct NSMetadataItem {
    std::filesystem::path path;  // where the item is (its URL as a path)
    std::string fsName;          // the last path component
    std::uint64_t size = 0;      // bytes; 0 for a folder
    Date creationDate;
    Date contentChangeDate;      // the modification date
    bool isDirectory = false;
    bool hasUnresolvedConflicts = false;

    // The attribute of that name: strings for the names, the path and the
    // content type ("public.folder" or "public.data"), the file URL's text
    // for the URL, numbers, dates and a bool; null for other names.
    Value valueForAttribute(std::string_view attribute) const;

    friend bool operator==(const NSMetadataItem&, const NSMetadataItem&) = default;
};

}  // namespace platform
