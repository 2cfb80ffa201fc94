/*
 * Implements PropertyList on top of plistnode: parse builds a checked libplist tree and converts
 * it to a Value, serialize goes the other way, and read and write wrap them with Files.h.
 */
#include "PropertyList.h"

#include <cstring>

#include "Files.h"
#include "PlistNode.h"

namespace platform {

PropertyList::Format PropertyList::detectFormat(std::span<const std::uint8_t> bytes) {
    static constexpr char kMagic[] = "bplist00";
    // Input shorter than the 8-byte magic is treated as XML.
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), kMagic, 8) == 0) return Format::Binary;
    return Format::XML;
}

Expected<Value> PropertyList::parse(std::span<const std::uint8_t> bytes, const Limits& limits) {
    auto node = plistnode::parse(bytes, limits);
    if (!node) return Unexpected(node.error());
    return plistnode::toValue(static_cast<plist_t>(node->get()));
}

Expected<Data> PropertyList::serialize(const Value& value, Format format) {
    auto node = plistnode::fromValue(value);
    if (!node) return Unexpected(node.error());
    return plistnode::serialize(static_cast<plist_t>(node->get()), format);
}

Expected<Value> PropertyList::read(const std::filesystem::path& path, const Limits& limits) {
    // maxBytes is handed to readFile, so a file that is too large is refused before it is read.
    auto bytes = files::readFile(path, limits.maxBytes);
    if (!bytes) return Unexpected(bytes.error());
    auto value = parse(*bytes, limits);
    if (!value) {
        Error e = value.error();
        // Only parse errors gain the file path; errors from readFile are returned as they came.
        e.userInfo.set(kFilePathErrorKey, path.string());
        return Unexpected(e);
    }
    return value;
}

Expected<void> PropertyList::write(const std::filesystem::path& path, const Value& value, Format format) {
    auto bytes = serialize(value, format);
    if (!bytes) return Unexpected(bytes.error());
    return files::writeAtomically(path, std::span<const std::uint8_t>(*bytes));
}

}  // namespace platform
