/*
 * Converts between Value trees and libplist nodes, and parses and serializes property-list bytes
 * under limits. Writer walks a Value recursively, guarding depth and cycles, and read walks a node
 * back. Both are bounded by kMaxDepth, with integers and dates handled specially as the comments
 * below explain. parse checks the shape of the bytes, lets libplist build the tree, and then
 * measures it without recursion against the caller's limits. freeTree tears a tree down leaf by
 * leaf. Errors are reported in the Cocoa domain with read-corrupt or write-invalid codes.
 */
#include "PlistNode.h"

#include "PlistShape.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fmt/format.h>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::plistnode {

namespace {

Error makeError(std::int64_t code, std::string reason) {
    return Error::withDescription(std::string(kCocoaErrorDomain), code, std::move(reason));
}

Owned own(plist_t node) { return Owned(node); }

struct Writer {
    // Holds the addresses of the arrays and dictionaries on the path from the root. Each one is
    // erased when its conversion ends, so the same container reached twice through different
    // branches is allowed, and only a container inside itself is rejected.
    std::set<const void*> open;  // containers on the current path

    Expected<Owned> convert(const Value& value, int depth) {
        if (depth > kMaxDepth) return Unexpected(invalidError("nesting too deep"));
        switch (value.type()) {
        case Value::Type::Null:
            return Unexpected(invalidError("null has no property-list form"));
        case Value::Type::Bool:
            return own(plist_new_bool(value.asBool() ? 1 : 0));
        case Value::Type::Integer:
            // A negative integer goes in through newInteger as its bit pattern; integerValue
            // recovers the sign when reading it back.
            return own(value.isUnsigned() ? newUnsigned(value.asUInt()) : newInteger(value.asInt()));
        case Value::Type::Real:
            return own(plist_new_real(value.asReal()));
        case Value::Type::Decimal: {
            const std::string& text = value.asDecimal().text;
            std::int64_t i = 0;
            // Decimal text is tried as int64, then uint64, then as a double.
            // "18446744073709551615" overflows int64 but fits uint64. For "1.5", from_chars stops
            // at "." so end falls short and the text becomes a real.
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
            if (ec == std::errc() && end == text.data() + text.size()) return own(newInteger(i));
            std::uint64_t u = 0;
            auto [uend, uec] = std::from_chars(text.data(), text.data() + text.size(), u);
            if (uec == std::errc() && uend == text.data() + text.size()) return own(newUnsigned(u));
            return own(plist_new_real(std::strtod(text.c_str(), nullptr)));
        }
        case Value::Type::String:
            return own(plist_new_string(value.asString().c_str()));
        case Value::Type::Data: {
            const Data& d = value.asData();
            return own(plist_new_data(reinterpret_cast<const char*>(d.data()), d.size()));
        }
        case Value::Type::Date: {
            auto node = newDate(value.asDate().secondsSince1970);
            if (!node) return Unexpected(node.error());
            return own(*node);
        }
        case Value::Type::Array: {
            const Array& array = value.asArray();
            if (!open.insert(&array).second) return Unexpected(invalidError("an array contains itself"));
            Owned node = own(plist_new_array());
            for (const Value& item : array) {
                auto child = convert(item, depth + 1);
                if (!child) return child;
                // release() hands the child node to the container, which then owns it.
                plist_array_append_item(static_cast<plist_t>(node.get()), child->release());
            }
            open.erase(&array);
            return node;
        }
        case Value::Type::Dictionary: {
            const Dictionary& dict = value.asDictionary();
            if (!open.insert(&dict).second) return Unexpected(invalidError("a dictionary contains itself"));
            Owned node = own(plist_new_dict());
            for (const auto& [key, item] : dict) {
                auto child = convert(item, depth + 1);
                if (!child) return child;
                plist_dict_set_item(static_cast<plist_t>(node.get()), key.c_str(), child->release());
            }
            open.erase(&dict);
            return node;
        }
        }
        return Unexpected(invalidError("unknown value kind"));
    }
};

Expected<Value> read(plist_t node, int depth) {
    if (depth > kMaxDepth) return Unexpected(corruptError("nesting too deep"));
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT:
        // Goes through integerValue so that a raw value with the top bit set is read as negative
        // or as a large unsigned, as its sign shows.
        return integerValue(node);
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        // When no string pointer is available, the text is copied out instead and the copy is
        // freed here.
        if (text) return Value(std::string(text, length));
        char* copy = nullptr;
        plist_get_key_val(node, &copy);
        std::string s = copy ? copy : "";
        std::free(copy);
        return Value(std::move(s));
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        const auto* p = reinterpret_cast<const std::uint8_t*>(bytes);
        // A null data pointer gives empty Data whatever length was reported.
        return Value(Data(p, p + (p ? length : 0)));
    }
    case PLIST_DATE:
        return Value(Date{dateValue(node)});
    case PLIST_UID: {
        std::uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        // A UID has no Value kind of its own, so it becomes a one-entry dictionary under the key
        // "CF$UID".
        return Value::dictionary({{"CF$UID", Value(uid)}});
    }
    case PLIST_ARRAY: {
        Value out = Value::array();
        Array& items = out.asArray();
        std::uint32_t count = plist_array_get_size(node);
        items.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            auto item = read(plist_array_get_item(node, i), depth + 1);
            if (!item) return item;
            items.push_back(std::move(*item));
        }
        return out;
    }
    case PLIST_DICT: {
        std::vector<std::pair<std::string, Value>> members;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            // A null item marks the end of iteration. The key and the iterator are freed on this
            // exit and on the error return below.
            if (!item) {
                std::free(key);
                break;
            }
            std::string name = key ? key : "";
            std::free(key);
            auto v = read(item, depth + 1);
            if (!v) {
                std::free(it);
                return v;
            }
            members.emplace_back(std::move(name), std::move(*v));
        }
        std::free(it);
        return Value(Dictionary::fromMembers(members));
    }
    default:
        return Unexpected(corruptError("unknown property-list node"));
    }
}

}  // namespace

Error corruptError(std::string reason) {
    return makeError(PropertyList::kReadCorruptError, "The data couldn\u2019t be read: " + reason);
}

Error invalidError(std::string reason) {
    return makeError(PropertyList::kWriteInvalidError, "Property list invalid for format: " + reason);
}

// Stores the value's bits unchanged, so -1 is kept as 0xFFFFFFFFFFFFFFFF.
plist_t newInteger(std::int64_t value) { return plist_new_uint(static_cast<std::uint64_t>(value)); }

plist_t newUnsigned(std::uint64_t value) {
    // Values up to INT64_MAX need no unsigned mark. Above that, for example 2^63, the node is
    // built by parsing "<integer>9223372036854775808</integer>". If that parse yields nothing, the
    // plain node is the fallback.
    if (value <= static_cast<std::uint64_t>(INT64_MAX)) return plist_new_uint(value);
    // libplist marks an integer as unsigned only when it read it as one; a
    // node parsed from XML carries that mark into both written forms.
    std::string xml = fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                                  "<integer>{}</integer></plist>",
                                  value);
    plist_t node = nullptr;
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &node);
    return node ? node : plist_new_uint(value);
}

Expected<plist_t> newDate(double secondsSince1970) {
    double since2001 = secondsSince1970 - kReferenceDateOffset;
    if (!std::isfinite(since2001)) return Unexpected(invalidError("date is not finite"));
    // Floor keeps the fraction non-negative and rounding keeps the microseconds exact. For
    // example, -0.5 s gives whole -1 and 500000 µs. 10.9999996 s rounds to 1e6 µs, which carries
    // to whole 11 and 0 µs.
    double whole = std::floor(since2001);
    double micros = std::round((since2001 - whole) * 1e6);
    if (micros >= 1e6) {
        whole += 1;
        micros = 0;
    }
    // Whole seconds must fit the library's int32 seconds, which spans roughly ±68 years around
    // 2001.
    if (whole < INT32_MIN || whole > INT32_MAX) return Unexpected(invalidError("date out of range"));
    return plist_new_date(static_cast<std::int32_t>(whole), static_cast<std::int32_t>(micros));
}

double dateValue(plist_t node) {
    // The library keeps a date as one double of seconds since 2001 but hands
    // it out only as whole seconds and microseconds, both cut toward zero: a
    // date could come back a microsecond short (so every rewrite of a file
    // would move it), and a date before 2001 with its fraction on the wrong
    // side. Its binary form of the lone node holds the double itself: a
    // header, then the date's marker and eight big-endian bytes.
    char* bin = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node, &bin, &length);
    // The eight bytes after the marker are assembled most significant first and reinterpreted as a
    // double. If the binary form is missing or has another shape, the cut-down accessor below is
    // the fallback.
    constexpr std::size_t kObject = 8;  // after "bplist00"
    if (bin && length >= kObject + 9 && static_cast<unsigned char>(bin[kObject]) == 0x33) {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < 8; ++i) bits = bits << 8 | static_cast<unsigned char>(bin[kObject + 1 + i]);
        plist_to_bin_free(bin);
        return std::bit_cast<double>(bits) + kReferenceDateOffset;
    }
    if (bin) plist_to_bin_free(bin);
    std::int32_t sec = 0, usec = 0;
    plist_get_date_val(node, &sec, &usec);
    return static_cast<double>(sec) + static_cast<double>(usec) / 1e6 + kReferenceDateOffset;
}

Value integerValue(plist_t node) {
    std::uint64_t raw = 0;
    plist_get_uint_val(node, &raw);
    // Below the top bit, the raw value is the same as signed or unsigned.
    if (raw <= static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<std::int64_t>(raw));
    // The top bit is set: a negative number, or an unsigned one above
    // INT64_MAX. libplist keeps the difference only in its private node data;
    // its XML writer shows it by the sign it prints.
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    bool negative = true;
    if (xml) {
        std::string_view text(xml, length);
        auto at = text.find("<integer>");
        // "<integer>" has 9 characters, so the character after it is the first of the number. For
        // a node made from -1, the XML reads "<integer>-1" and the value comes back as -1. If no
        // XML was produced, the value is treated as negative.
        negative = at != std::string_view::npos && at + 9 < text.size() && text[at + 9] == '-';
        plist_to_xml_free(xml);
    }
    if (negative) return Value(static_cast<std::int64_t>(raw));
    return Value(raw);
}

Expected<Owned> fromValue(const Value& value) { return Writer{}.convert(value, 0); }

Expected<Value> toValue(plist_t node) {
    if (!node) return Unexpected(corruptError("empty property list"));
    return read(node, 0);
}

namespace {

// The last child of a container (for a dictionary: the value of its first
// entry), or null.
plist_t someChild(plist_t node) {
    // freeTree only needs some child to descend into. The last array item is taken so that
    // removing it shifts no other items.
    switch (plist_get_node_type(node)) {
    case PLIST_ARRAY: {
        const std::uint32_t size = plist_array_get_size(node);
        return size ? plist_array_get_item(node, size - 1) : nullptr;
    }
    case PLIST_DICT: {
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        std::free(key);
        std::free(it);
        return item;
    }
    default:
        return nullptr;
    }
}

// Takes a childless node out of its container, which frees it.
void removeChild(plist_t parent, plist_t child) {
    // An array item is removed by itself, and a dictionary entry by its key.
    if (plist_get_node_type(parent) == PLIST_ARRAY) {
        plist_array_item_remove(child);
        return;
    }
    char* key = nullptr;
    plist_dict_get_item_key(child, &key);
    if (key) plist_dict_remove_item(parent, key);
    std::free(key);
}

// Height (levels of containers below the top) and node count of a tree,
// walked without recursion; stops once past the limits.
Expected<void> measure(plist_t top, const PropertyList::Limits& limits) {
    // Keeps one frame per open container. An array frame records the next index, and a dictionary
    // frame owns its iterator, which is freed when the frame is popped or on an error return.
    struct FreeIter {
        void operator()(void* it) const { std::free(it); }
    };
    struct Frame {
        plist_t node;
        std::uint32_t next = 0;                        // an array's next index
        std::unique_ptr<void, FreeIter> entries;       // a dictionary's iteration
    };
    std::vector<Frame> stack;
    stack.push_back({top, 0, nullptr});
    std::uint64_t nodes = 1;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        plist_t child = nullptr;
        switch (plist_get_node_type(frame.node)) {
        case PLIST_ARRAY:
            if (frame.next < plist_array_get_size(frame.node)) child = plist_array_get_item(frame.node, frame.next++);
            break;
        case PLIST_DICT: {
            if (!frame.entries) {
                plist_dict_iter it = nullptr;
                plist_dict_new_iter(frame.node, &it);
                frame.entries.reset(it);
            }
            char* key = nullptr;
            plist_dict_next_item(frame.node, frame.entries.get(), &key, &child);
            std::free(key);
            // The key of a dictionary entry counts as an object too, so {"a": 1} counts three
            // objects.
            if (child) ++nodes;  // the key
            break;
        }
        default:
            break;
        }
        if (!child) {
            stack.pop_back();
            continue;
        }
        if (++nodes > limits.maxObjects)
            return Unexpected(corruptError(fmt::format("more than {} objects", limits.maxObjects)));
        // The stack size equals the level of the child about to be pushed. With maxDepth 1, [[1]]
        // fails on reaching the 1, because two frames are open by then.
        if (stack.size() > static_cast<std::size_t>(limits.maxDepth))
            return Unexpected(corruptError(fmt::format("nested deeper than {} levels", limits.maxDepth)));
        stack.push_back({child, 0, nullptr});
    }
    return {};
}

}  // namespace

void freeTree(plist_t node) {
    if (!node) return;
    plist_t top = node;
    for (;;) {
        // Descends to a node without children, removes it from its parent and climbs back. The
        // tree is freed without recursion however deep it is.
        if (plist_t child = someChild(node)) {
            node = child;
            continue;
        }
        if (node == top) {
            plist_free(node);
            return;
        }
        plist_t parent = plist_get_parent(node);
        removeChild(parent, node);
        node = parent;
    }
}

Expected<Owned> parse(std::span<const std::uint8_t> bytes, const PropertyList::Limits& limits) {
    if (bytes.empty()) return Unexpected(corruptError("no data"));
    // The library takes a 32-bit length, so larger input is refused before the cast below.
    if (bytes.size() > UINT32_MAX) return Unexpected(corruptError("too large"));
    PropertyList::Limits bounded = limits;
    bounded.maxDepth = std::clamp(bounded.maxDepth, 0, kMaxDepth);
    // The shape check runs on the raw bytes, under the clamped limits, before libplist builds any
    // tree.
    if (auto shape = checkShape(bytes, bounded); !shape) return Unexpected(shape.error());
    plist_t node = nullptr;
    const char* text = reinterpret_cast<const char*>(bytes.data());
    auto length = static_cast<std::uint32_t>(bytes.size());
    if (PropertyList::detectFormat(bytes) == PropertyList::Format::Binary)
        plist_from_bin(text, length, &node);
    else
        plist_from_xml(text, length, &node);
    if (!node) return Unexpected(corruptError("not a property list"));
    // The tree is wrapped in Owned before measuring, so returning on a failed measure does not
    // leave it unowned.
    Owned tree = own(node);
    if (auto measured = measure(node, bounded); !measured) return Unexpected(measured.error());
    return tree;
}

Expected<Data> serialize(plist_t node, PropertyList::Format format) {
    char* out = nullptr;
    std::uint32_t length = 0;
    if (format == PropertyList::Format::Binary) {
        plist_to_bin(node, &out, &length);
    } else {
        plist_to_xml(node, &out, &length);
    }
    if (!out) return Unexpected(invalidError("the property-list library could not write it"));
    const auto* p = reinterpret_cast<const std::uint8_t*>(out);
    Data data(p, p + length);
    // The buffer is released by the free function that matches the writer that produced it.
    if (format == PropertyList::Format::Binary)
        plist_to_bin_free(out);
    else
        plist_to_xml_free(out);
    return data;
}

}  // namespace platform::plistnode
