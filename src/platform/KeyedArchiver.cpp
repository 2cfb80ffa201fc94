/*
 * Builds a keyed-archive object table from a Value and serialises it as a binary property list.
 * Encoder walks the value depth-first, appending each item to objects_ and using its index as its
 * UID; index 0 is preset to "$null". A container reserves its slot before its children are encoded
 * and fills it afterwards. strings_, classes_ and containers_ let repeated strings, class entries
 * and containers share one entry, while open_ holds the containers on the current path to catch
 * self-containment. finish() wraps the table with $top, $archiver and $version.
 */
#include "KeyedArchiver.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "PlistNode.h"

namespace platform {

namespace {

Error invalid(std::string reason) {
    return Error::withDescription(std::string(kCocoaErrorDomain), KeyedArchiver::kInvalidValueError,
                                  "The value cannot be archived: " + reason);
}

class Encoder {
public:
    // Slot 0 holds "$null", so the first real object gets UID 1.
    Encoder() : objects_(plist_new_array()) { plist_array_append_item(objects(), plist_new_string("$null")); }

    Expected<std::uint64_t> encode(const Value& value, int depth) {
        if (depth > plistnode::kMaxDepth) return Unexpected(invalid("nesting too deep"));
        switch (value.type()) {
        case Value::Type::Null:
            return appendObject({}, "NSNull");
        case Value::Type::String: {
            const std::string& s = value.asString();
            // Equal strings share one entry, dictionary keys included: archiving ["a", "a"] gives
            // both references the same UID.
            if (auto it = strings_.find(s); it != strings_.end()) return it->second;
            std::uint64_t uid = append(plist_new_string(s.c_str()));
            strings_.emplace(s, uid);
            return uid;
        }
        case Value::Type::Date: {
            // NS.time counts seconds from the archive's reference date, so kReferenceDateOffset is
            // subtracted from the Unix seconds.
            plist_t time = plist_new_real(value.asDate().secondsSince1970 - plistnode::kReferenceDateOffset);
            return appendObject({{"NS.time", time}}, "NSDate");
        }
        case Value::Type::Array: {
            const Array& array = value.asArray();
            // Containers are keyed by address, so only a second reach of the very same object
            // reuses its UID. Equal contents at different addresses are archived twice.
            if (auto it = containers_.find(&array); it != containers_.end()) return it->second;
            // open_ holds the containers still being encoded above this call; meeting one again
            // means a cycle.
            if (!open_.insert(&array).second) return Unexpected(invalid("an array contains itself"));
            // The slot is reserved first, so the container's UID is fixed while its children are
            // appended after it.
            std::uint64_t uid = reserve();
            plist_t refs = plist_new_array();
            for (const Value& item : array) {
                auto child = encode(item, depth + 1);
                if (!child) {
                    // refs is not yet owned by the table, so it is freed here before the error
                    // goes up to the caller.
                    plist_free(refs);
                    return child;
                }
                plist_array_append_item(refs, plist_new_uid(*child));
            }
            fill(uid, {{"NS.objects", refs}}, "NSMutableArray");
            open_.erase(&array);
            containers_.emplace(&array, uid);
            return uid;
        }
        case Value::Type::Dictionary: {
            const Dictionary& dict = value.asDictionary();
            if (auto it = containers_.find(&dict); it != containers_.end()) return it->second;
            if (!open_.insert(&dict).second) return Unexpected(invalid("a dictionary contains itself"));
            std::uint64_t uid = reserve();
            plist_t keys = plist_new_array();
            plist_t refs = plist_new_array();
            for (const auto& [key, item] : dict) {
                auto keyUid = encode(Value(key), depth + 1);
                // The key is encoded before its value. If the key fails, its error is reported and
                // the value is not encoded.
                auto child = keyUid ? encode(item, depth + 1) : keyUid;
                if (!child) {
                    plist_free(keys);
                    plist_free(refs);
                    return child;
                }
                plist_array_append_item(keys, plist_new_uid(*keyUid));
                plist_array_append_item(refs, plist_new_uid(*child));
            }
            // NS.keys and NS.objects are parallel: entry i of each belongs to the same member.
            fill(uid, {{"NS.keys", keys}, {"NS.objects", refs}}, "NSMutableDictionary");
            open_.erase(&dict);
            containers_.emplace(&dict, uid);
            return uid;
        }
        default: {
            // Booleans, numbers and data stand inline.
            auto node = plistnode::fromValue(value);
            if (!node) return Unexpected(invalid(node.error().localizedDescription()));
            // release() hands the node's ownership to the objects array.
            return append(static_cast<plist_t>(node->release()));
        }
        }
    }

    Expected<Data> finish(std::uint64_t root) {
        plistnode::Owned top(plist_new_dict());
        plist_t t = static_cast<plist_t>(top.get());
        plist_dict_set_item(t, "$version", plist_new_uint(100000));
        plist_dict_set_item(t, "$archiver", plist_new_string("NSKeyedArchiver"));
        plist_t topDict = plist_new_dict();
        plist_dict_set_item(topDict, "root", plist_new_uid(root));
        plist_dict_set_item(t, "$top", topDict);
        // Ownership of the table moves into the top dictionary, so finish() can run only once per
        // Encoder.
        plist_dict_set_item(t, "$objects", static_cast<plist_t>(objects_.release()));
        return plistnode::serialize(t, PropertyList::Format::Binary);
    }

private:
    plist_t objects() { return static_cast<plist_t>(objects_.get()); }

    std::uint64_t append(plist_t node) {
        plist_array_append_item(objects(), node);
        // The new node's UID is the last index of the table.
        return plist_array_get_size(objects()) - 1;
    }

    // The "$null" string is a placeholder that fill() later replaces at the same index.
    std::uint64_t reserve() { return append(plist_new_string("$null")); }

    // Class entries are created on first use. For a lone null, slot 1 is reserved, the NSNull
    // class entry lands at 2, and slot 1 becomes {"$class": UID 2}.
    std::uint64_t classUid(const std::string& name) {
        if (auto it = classes_.find(name); it != classes_.end()) return it->second;
        plist_t entry = plist_new_dict();
        plist_t chain = plist_new_array();
        plist_array_append_item(chain, plist_new_string(name.c_str()));
        // The chain lists the class and then its superclasses, ending at NSObject.
        if (name == "NSMutableArray") plist_array_append_item(chain, plist_new_string("NSArray"));
        if (name == "NSMutableDictionary") plist_array_append_item(chain, plist_new_string("NSDictionary"));
        plist_array_append_item(chain, plist_new_string("NSObject"));
        plist_dict_set_item(entry, "$classes", chain);
        plist_dict_set_item(entry, "$classname", plist_new_string(name.c_str()));
        std::uint64_t uid = append(entry);
        classes_.emplace(name, uid);
        return uid;
    }

    plist_t objectNode(const std::vector<std::pair<const char*, plist_t>>& fields, const std::string& className) {
        plist_t node = plist_new_dict();
        for (const auto& [key, field] : fields) plist_dict_set_item(node, key, field);
        plist_dict_set_item(node, "$class", plist_new_uid(classUid(className)));
        return node;
    }

    std::uint64_t appendObject(const std::vector<std::pair<const char*, plist_t>>& fields,
                               const std::string& className) {
        std::uint64_t uid = reserve();
        fill(uid, fields, className);
        return uid;
    }

    void fill(std::uint64_t uid, const std::vector<std::pair<const char*, plist_t>>& fields,
              const std::string& className) {
        plist_t node = objectNode(fields, className);
        // The dictionary replaces the placeholder at the reserved index.
        plist_array_set_item(objects(), node, static_cast<std::uint32_t>(uid));
    }

    plistnode::Owned objects_;
    std::map<std::string, std::uint64_t> strings_;
    std::map<std::string, std::uint64_t> classes_;
    std::map<const void*, std::uint64_t> containers_;
    std::set<const void*> open_;
};

}  // namespace

Expected<Data> KeyedArchiver::archivedDataWithRootObject(const Value& root) {
    Encoder encoder;
    auto uid = encoder.encode(root, 0);
    if (!uid) return Unexpected(uid.error());
    return encoder.finish(*uid);
}

}  // namespace platform
