/*
 * Answers attribute lookups for one query result by checking the requested name against each known
 * key in turn and returning the matching field; a name that matches no key falls through to an
 * empty Value.
 */
#include "NSMetadataItem.h"

#include "platform/URL.h"

namespace platform {

Value NSMetadataItem::valueForAttribute(std::string_view attribute) const {
    if (attribute == kMetadataItemFSNameKey || attribute == kMetadataItemDisplayNameKey) return fsName;
    if (attribute == kMetadataItemURLKey) return URL::fileURL(path, isDirectory).absoluteString();
    if (attribute == kMetadataItemPathKey) return path.string();
    if (attribute == kMetadataItemFSSizeKey) return size;
    if (attribute == kMetadataItemFSCreationDateKey) return creationDate;
    if (attribute == kMetadataItemFSContentChangeDateKey) return contentChangeDate;
    // The type depends only on isDirectory, so a regular file of any kind reports "public.data".
    if (attribute == kMetadataItemContentTypeKey) return isDirectory ? "public.folder" : "public.data";
    if (attribute == kMetadataUbiquitousItemHasUnresolvedConflictsKey) return hasUnresolvedConflicts;
    return Value();
}

}  // namespace platform
