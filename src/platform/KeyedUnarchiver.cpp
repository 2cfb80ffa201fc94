/*
 * Reads a keyed archive back into a Value. unarchiveObjectWithData() checks the top-level
 * dictionary, the $archiver name, $version, a non-empty $objects and $top.root, then hands the
 * object table to Decoder. Decoder resolves each UID to its table entry: UID 0 becomes null, plain
 * entries become values through plistnode::toValue, and dictionaries are decoded by the $classname
 * of their $class entry. done_ caches each decoded UID, and open_ holds the UIDs on the current
 * path, so a cycle is refused instead of recursed into. Every shape it cannot read ends in a
 * kReadCorruptError error.
 */
#include "KeyedUnarchiver.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "PlistNode.h"

namespace platform {

namespace {

Unexpected corrupt(std::string reason) {
    return Unexpected(Error::withDescription(std::string(kCocoaErrorDomain), KeyedUnarchiver::kReadCorruptError,
                                             "The archive couldn\u2019t be read: " + reason));
}

// node may be null, as plist_dict_get_item answers for a missing key, so the null check comes
// first.
bool isUid(plist_t node) { return node && plist_get_node_type(node) == PLIST_UID; }

std::uint64_t uidOf(plist_t node) {
    std::uint64_t uid = 0;
    plist_get_uid_val(node, &uid);
    return uid;
}

std::string stringOf(plist_t node) {
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    // The length is passed along, so embedded NUL bytes are kept; a null pointer gives an empty
    // string.
    return text ? std::string(text, length) : std::string();
}

bool isString(plist_t node) { return node && plist_get_node_type(node) == PLIST_STRING; }

class Decoder {
public:
    // The table size is cached, and every UID is checked against it before plist_array_get_item is
    // called.
    explicit Decoder(plist_t objects) : objects_(objects), count_(plist_array_get_size(objects)) {}

    Expected<Value> decode(plist_t ref, int depth) {
        if (!isUid(ref)) return corrupt("a reference is not a UID");
        return decodeUid(uidOf(ref), depth);
    }

    Expected<Value> decodeUid(std::uint64_t uid, int depth) {
        // UID 0 is the "$null" slot; it reads as null without touching the table.
        if (uid == 0) return Value();
        if (uid >= count_) return corrupt("a UID beyond the object table");
        if (depth > plistnode::kMaxDepth) return corrupt("nesting too deep");
        // A UID referenced twice gives a copy of the cached Value instead of being decoded again.
        if (auto it = done_.find(uid); it != done_.end()) return it->second;
        // A failed insert means this UID is already being decoded higher up, so the object
        // contains itself.
        if (!open_.insert(uid).second) return corrupt("an object contains itself");
        auto value = decodeObject(plist_array_get_item(objects_, static_cast<std::uint32_t>(uid)), depth);
        open_.erase(uid);
        // Only successful decodes are cached; a failure ends the whole unarchive anyway.
        if (value) done_.emplace(uid, *value);
        return value;
    }

private:
    Expected<Value> decodeObject(plist_t node, int depth) {
        // Strings, numbers, booleans and data stand inline. A bare array or UID is not a valid
        // table entry.
        switch (plist_get_node_type(node)) {
        case PLIST_DICT:
            break;
        case PLIST_ARRAY:
        case PLIST_UID:
            return corrupt("an object-table entry of the wrong kind");
        default:
            return plistnode::toValue(node);
        }
        plist_t classRef = plist_dict_get_item(node, "$class");
        if (!isUid(classRef)) return corrupt("an object without $class");
        std::uint64_t classUid = uidOf(classRef);
        // A class UID of 0 would point at "$null", so it is refused along with out-of-range ones.
        if (classUid == 0 || classUid >= count_) return corrupt("a $class beyond the object table");
        plist_t classEntry = plist_array_get_item(objects_, static_cast<std::uint32_t>(classUid));
        if (plist_get_node_type(classEntry) != PLIST_DICT) return corrupt("a class entry that is no dictionary");
        plist_t nameNode = plist_dict_get_item(classEntry, "$classname");
        if (!isString(nameNode)) return corrupt("a class entry without $classname");
        const std::string name = stringOf(nameNode);

        // Sets and ordered sets come back as arrays, in the order they were stored.
        if (name == "NSArray" || name == "NSMutableArray" || name == "NSSet" || name == "NSMutableSet" ||
            name == "NSOrderedSet" || name == "NSMutableOrderedSet") {
            plist_t refs = plist_dict_get_item(node, "NS.objects");
            if (!refs || plist_get_node_type(refs) != PLIST_ARRAY) return corrupt(name + " without NS.objects");
            Value out = Value::array();
            std::uint32_t n = plist_array_get_size(refs);
            for (std::uint32_t i = 0; i < n; ++i) {
                auto item = decode(plist_array_get_item(refs, i), depth + 1);
                // A child's error is returned unchanged, so the innermost reason reaches the
                // caller.
                if (!item) return item;
                out.asArray().push_back(std::move(*item));
            }
            return out;
        }
        if (name == "NSDictionary" || name == "NSMutableDictionary") {
            plist_t keys = plist_dict_get_item(node, "NS.keys");
            plist_t refs = plist_dict_get_item(node, "NS.objects");
            if (!keys || !refs || plist_get_node_type(keys) != PLIST_ARRAY || plist_get_node_type(refs) != PLIST_ARRAY)
                return corrupt(name + " without NS.keys and NS.objects");
            std::uint32_t n = plist_array_get_size(keys);
            // Both arrays must have the same length: 2 keys with 3 objects is refused.
            if (plist_array_get_size(refs) != n) return corrupt(name + " with unequal keys and objects");
            std::vector<std::pair<std::string, Value>> members;
            members.reserve(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                auto key = decode(plist_array_get_item(keys, i), depth + 1);
                if (!key) return key;
                // Only string keys are allowed, so a key reference of UID 0 (null) is refused.
                if (!key->isString()) return corrupt(name + " with a key that is no string");
                auto item = decode(plist_array_get_item(refs, i), depth + 1);
                if (!item) return item;
                members.emplace_back(key->asString(), std::move(*item));
            }
            return Value(Dictionary::fromMembers(members));
        }
        if (name == "NSDate") {
            plist_t time = plist_dict_get_item(node, "NS.time");
            if (!time) return corrupt("NSDate without NS.time");
            // NS.time may be a real or an unsigned integer. In both cases kReferenceDateOffset is
            // added to turn it into Unix seconds.
            if (plist_get_node_type(time) == PLIST_REAL) {
                double t = 0;
                plist_get_real_val(time, &t);
                return Value(Date{t + plistnode::kReferenceDateOffset});
            }
            if (plist_get_node_type(time) == PLIST_UINT)
                return Value(Date{static_cast<double>(plistnode::integerValue(time).asInt()) + plistnode::kReferenceDateOffset});
            return corrupt("NSDate with a time that is no number");
        }
        // The text comes from NS.string or, failing that, from NS.bytes data.
        if (name == "NSString" || name == "NSMutableString") {
            plist_t text = plist_dict_get_item(node, "NS.string");
            if (isString(text)) return Value(stringOf(text));
            plist_t bytes = plist_dict_get_item(node, "NS.bytes");
            if (bytes && plist_get_node_type(bytes) == PLIST_DATA) {
                auto v = plistnode::toValue(bytes);
                if (!v) return v;
                return Value(toString(v->asData()));
            }
            return corrupt(name + " without NS.string");
        }
        if (name == "NSData" || name == "NSMutableData") {
            plist_t bytes = plist_dict_get_item(node, "NS.bytes");
            if (!bytes || plist_get_node_type(bytes) != PLIST_DATA) return corrupt(name + " without NS.bytes");
            return plistnode::toValue(bytes);
        }
        if (name == "NSNull") return Value();
        return corrupt("an object of the unsupported class " + name);
    }

    plist_t objects_;
    std::uint64_t count_;
    std::map<std::uint64_t, Value> done_;
    std::set<std::uint64_t> open_;
};

}  // namespace

Expected<Value> KeyedUnarchiver::unarchiveObjectWithData(const Data& data) {
    auto parsed = plistnode::parse(data);
    // The parser's own error is dropped, and a single reason is reported.
    if (!parsed) return corrupt("not a property list");
    plist_t top = static_cast<plist_t>(parsed->get());
    if (plist_get_node_type(top) != PLIST_DICT) return corrupt("the top level is no dictionary");
    plist_t archiver = plist_dict_get_item(top, "$archiver");
    if (!isString(archiver) || stringOf(archiver) != "NSKeyedArchiver") return corrupt("not a keyed archive");
    plist_t version = plist_dict_get_item(top, "$version");
    // Only an unsigned integer equal to 100000 is accepted, the version KeyedArchiver writes.
    if (!version || plist_get_node_type(version) != PLIST_UINT || plistnode::integerValue(version).asInt() != 100000)
        return corrupt("an unknown archive version");
    plist_t objects = plist_dict_get_item(top, "$objects");
    // An empty table is refused, since UID 0 must exist.
    if (!objects || plist_get_node_type(objects) != PLIST_ARRAY || plist_array_get_size(objects) == 0)
        return corrupt("no object table");
    plist_t topRefs = plist_dict_get_item(top, "$top");
    if (!topRefs || plist_get_node_type(topRefs) != PLIST_DICT) return corrupt("no $top");
    plist_t root = plist_dict_get_item(topRefs, "root");
    if (!isUid(root)) return corrupt("no root object");
    Decoder decoder(objects);
    return decoder.decode(root, 0);
}

}  // namespace platform
