/*
 * Builds a delta entry from the server's [path, metadata] array or from its keyed-coding
 * dictionary, writes it back to a dictionary or an archive, and compares two entries by path and
 * metadata value.
 */
#include "DBDeltaEntry.h"

#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

using namespace platform;

DBDeltaEntry::DBDeltaEntry(const Value& array) {
    // Badly shaped input gives an empty path and no metadata rather than an error; ["/a", null]
    // gives path "/a" and no metadata, the deleted-item form.
    if (!array.isArray()) return;
    if (array.size() > 0 && array.at(0).isString()) lowercasePath_ = array.at(0).asString();
    if (array.size() > 1 && array.at(1).isDictionary()) metadata_ = std::make_shared<DBMetadata>(array.at(1));
}

DBDeltaEntry DBDeltaEntry::initWithCoder(const Value& coded) {
    DBDeltaEntry entry;
    if (!coded.isDictionary()) return entry;
    // Missing or mistyped keys keep the empty defaults.
    if (const Value* path = coded.get("lowercasePath"); path && path->isString()) entry.lowercasePath_ = path->asString();
    if (const Value* metadata = coded.get("metadata"); metadata && metadata->isDictionary())
        entry.metadata_ = DBMetadata::initWithCoder(*metadata);
    return entry;
}

Value DBDeltaEntry::encodeWithCoder() const {
    Value out = Value::dictionary({{"lowercasePath", lowercasePath_}});
    // The key is left out when there is no metadata, which `initWithCoder` reads back as none.
    if (metadata_) out.set("metadata", metadata_->encodeWithCoder());
    return out;
}

Expected<Data> DBDeltaEntry::archive() const { return KeyedArchiver::archivedDataWithRootObject(encodeWithCoder()); }

Expected<DBDeltaEntry> DBDeltaEntry::unarchive(const Data& data) {
    auto coded = KeyedUnarchiver::unarchiveObjectWithData(data);
    // Archive errors pass through; a decoded value that is not a dictionary yields an empty entry.
    if (!coded) return Unexpected(coded.error());
    return initWithCoder(*coded);
}

bool DBDeltaEntry::isEqualToDeltaEntry(const DBDeltaEntry& other) const {
    if (this == &other) return true;
    if (lowercasePath_ != other.lowercasePath_) return false;
    // The same pointer, including both null, counts as equal; otherwise both must exist and their
    // values must compare equal.
    if (metadata_ == other.metadata_) return true;
    return metadata_ && other.metadata_ && *metadata_ == *other.metadata_;
}
