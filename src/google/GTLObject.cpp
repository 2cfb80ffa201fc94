/*
 * Implements the JSON-backed model base: class construction, the kind registry, merged per-class
 * key maps, and per-object JSON access with a child cache. objectForJSON chooses a class from the
 * JSON's kind, the default class, the receiving class and the surrogates, then wraps the JSON in
 * an instance of it. Known JSON keys come from the declared properties and the merged key map;
 * additional properties, descriptions and field lists are worked out against them.
 */
#include "google/GTLObject.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "google/GTLBatchResult.h"
#include "google/GTLJSONParser.h"
#include "google/GTLUtilities.h"
#include "platform/Text.h"

using platform::Value;

namespace {

// The kind registry: "drive#file" -> class. Filled by explicit registration
// calls and read by every decode, from any thread.
GTLClassTable& kinds() {
    // A function-local static is built on its first call, so the registry exists before any
    // registration, whatever order the files' statics start in.
    static GTLClassTable classes;
    return classes;
}

// Holds one merged key map per class, filled by propertyToJSONKeyMapForClass; the array-class
// cache below works the same way.
GTLClassDictionaryCache<GTLKeyMap>& propertyMapCache() {
    static GTLClassDictionaryCache<GTLKeyMap> cache;
    return cache;
}

GTLClassDictionaryCache<GTLClassMap>& arrayClassMapCache() {
    static GTLClassDictionaryCache<GTLClassMap> cache;
    return cache;
}

// The two merging functions, handed to GTLObject's own class below; classes made with
// GTL_DEFINE_CLASS pass no such argument.
const GTLFamilyRoot kObjectFamily{&GTLObject::propertyToJSONKeyMapForClass,
                                  &GTLObject::arrayPropertyToClassMapForClass};

// The short form of a JSON value in a description.
std::string summary(const Value& value) {
    // {"a":1,"b":2} gives {a,b}, [1,2,3] gives [3], and a string is shown in quotes; any other
    // value uses its own description.
    switch (value.type()) {
        case Value::Type::Dictionary: {
            std::string keys;
            for (auto& [key, unused] : value.asDictionary()) {
                if (!keys.empty()) keys += ',';
                keys += key;
            }
            return "{" + keys + "}";
        }
        case Value::Type::Array: return fmt::format("[{}]", value.size());
        case Value::Type::String: return "\"" + value.asString() + "\"";
        default: return value.description();
    }
}

}  // namespace

const GTLClass& GTLObject::staticClass() {
    // GTLObject's class: NSObject as superclass, no declared properties or hooks, and a factory
    // that makes plain GTLObject instances.
    static const GTLClass cls(
        "GTLObject", &GTLClass::NSObject(), {}, {},
        []() -> std::shared_ptr<GTLRuntimeCommon> { return std::make_shared<GTLObject>(); }, &kObjectFamily);
    return cls;
}

GTLObject::GTLObject() : GTLRuntimeCommon(staticClass()) {}

GTLObject::~GTLObject() = default;

std::shared_ptr<GTLObject> GTLObject::objectOfClass(const GTLClass& cls) {
    // A class outside the GTLObject hierarchy gives nullptr.
    if (!cls.isSubclassOf(staticClass())) return nullptr;
    return std::dynamic_pointer_cast<GTLObject>(cls.newInstance());
}

std::shared_ptr<GTLObject> GTLObject::objectOfClassWithJSON(const GTLClass& cls, Value json) {
    auto object = objectOfClass(cls);
    if (object) object->setJSON(std::move(json));
    return object;
}

std::shared_ptr<const GTLKeyMap> GTLObject::propertyToJSONKeyMapForClass(const GTLClass& cls) {
    // Walks ownPropertyToJSONKeyMap from cls up to GTLObject through GTLUtilities, which keeps the
    // result in propertyMapCache.
    return GTLUtilities::mergedClassDictionaryForSelector(&GTLClass::ownPropertyToJSONKeyMap, cls, staticClass(),
                                                          propertyMapCache());
}

std::shared_ptr<const GTLClassMap> GTLObject::arrayPropertyToClassMapForClass(const GTLClass& cls) {
    return GTLUtilities::mergedClassDictionaryForSelector(&GTLClass::ownArrayPropertyToClassMap, cls, staticClass(),
                                                          arrayClassMapCache());
}

void GTLObject::registerObjectClassForKind(std::string_view kind, const GTLClass& cls) {
    GTLClass::registerClass(cls);
    kinds().insert(kind, cls, true);
}

const GTLClass* GTLObject::registeredObjectClassForKind(std::string_view kind) { return kinds().find(kind); }

std::shared_ptr<GTLObject> GTLObject::objectForJSON(const Value& json, const GTLClass* defaultClass,
                                                    const GTLSurrogates& surrogates, const GTLClassMap* batchClassMap,
                                                    const GTLClass& receivingClass) {
    // 1. Nothing to make an object of.
    if (json.isNull() || (json.isDictionary() && json.size() == 0)) return nullptr;
    // Strings, numbers and booleans give nullptr; arrays go on, because a result array's JSON is
    // an array.
    if (!json.isDictionary() && !json.isArray()) return nullptr;

    // 2., 3. The class: the kind's, else the default, else the receiver.
    const GTLClass* cls = defaultClass;
    // Only a non-empty string kind is looked up; an unregistered kind, or "kind": 5, leaves
    // defaultClass in place.
    if (const Value* kind = json.get("kind"); kind && kind->isString() && !kind->asString().empty()) {
        if (const GTLClass* registered = registeredObjectClassForKind(kind->asString())) cls = registered;
    }
    // A class that makes no model objects (a value class named by a
    // declaration) cannot stand for a JSON object.
    if (!cls || !cls->isSubclassOf(staticClass())) cls = &receivingClass;

    // 4. A surrogate replaces it.
    if (surrogates) {
        // A single lookup on the chosen class: a surrogate outside GTLObject is ignored, and a
        // surrogate's own surrogate is not followed.
        if (auto found = surrogates->find(cls); found != surrogates->end() && found->second->isSubclassOf(staticClass()))
            cls = found->second;
    }

    // 5. The object over the same JSON.
    auto object = objectOfClass(*cls);
    if (!object) return nullptr;
    // The new object keeps the surrogates, so the children it decodes later see the same
    // replacements.
    object->setSurrogates(surrogates);
    object->setJSON(json);

    // 6. A batch result sorts its replies.
    if (auto* batch = dynamic_cast<GTLBatchItemCreationProtocol*>(object.get()))
        batch->createItemsWithClassMap(batchClassMap ? *batchClassMap : GTLClassMap{});
    return object;
}

std::vector<std::string> GTLObject::allDeclaredProperties(const GTLClass& cls) {
    std::vector<std::string> names;
    const GTLClass* top = &staticClass();
    // Own properties come first; the walk stops after GTLObject, or at the end of the superclass
    // chain.
    for (const GTLClass* c = &cls; c; c = c->superclass()) {
        for (auto& property : c->properties())
            if (property.isDynamic()) names.push_back(property.name);
        if (c == top) break;
    }
    return names;
}

std::vector<std::string> GTLObject::allKnownKeys(const GTLClass& cls) {
    std::vector<std::string> keys = allDeclaredProperties(cls);
    auto map = propertyToJSONKeyMapForClass(cls);
    for (auto& key : keys) {
        // Names with no map entry stay as they are: for GTLDrivePermission, ETag becomes etag,
        // identifier becomes id, and role stays role.
        if (auto found = map->find(key); found != map->end()) key = found->second;
    }
    return keys;
}

std::vector<std::string> GTLObject::fieldsElementsForJSON(const Value& json) {
    std::vector<std::string> elements;
    if (!json.isDictionary()) return elements;
    std::vector<std::string> keys;
    for (auto& [key, unused] : json.asDictionary()) keys.push_back(key);
    // Case-insensitive and stable, so "A" sorts before "b", and keys that differ only in case keep
    // their dictionary order.
    std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        return platform::asciiLowercase(a) < platform::asciiLowercase(b);
    });
    for (const std::string& key : keys) {
        const Value& value = *json.get(key);
        // Scalars name themselves; a null value falls to default and is left out.
        switch (value.type()) {
            case Value::Type::String:
            case Value::Type::Integer:
            case Value::Type::Real:
            case Value::Type::Decimal:
            case Value::Type::Bool: elements.push_back(key); break;
            // Nested fields get the key and a slash as prefix; an empty dictionary adds nothing.
            case Value::Type::Dictionary:
                for (const std::string& element : fieldsElementsForJSON(value))
                    elements.push_back(fmt::format("{}/{}", key, element));
                break;
            case Value::Type::Array:
                // Empty arrays are left out, and only the first element is examined.
                if (value.size() == 0) break;
                if (value.at(0).isDictionary())
                    elements.push_back(fmt::format("{}({})", key, fieldsDescriptionForJSON(value.at(0))));
                else
                    elements.push_back(key);
                break;
            default: break;
        }
    }
    return elements;
}

std::string GTLObject::fieldsDescriptionForJSON(const Value& json) {
    return fmt::format("{}", fmt::join(fieldsElementsForJSON(json), ","));
}

Value GTLObject::patchDictionaryForJSON(const Value& newJSON, const Value& originalJSON) {
    Value patch = Value::dictionary();
    // For example, original {"a":1,"b":{"x":1,"y":2}} and new {"b":{"x":1,"y":3},"c":true} give
    // {"a":null,"b":{"y":3},"c":true}.
    if (originalJSON.isDictionary()) {
        for (auto& [key, original] : originalJSON.asDictionary()) {
            const Value* now = newJSON.get(key);
            if (!now) {
                // A key that is gone from the new JSON is sent as JSON null.
                patch.set(key, Value());
            } else if (*now == original) {
                // Unchanged.
            } else if (now->isDictionary() && original.isDictionary()) {
                // A change is narrowed to a nested patch only when both sides are dictionaries;
                // arrays and mixed types are replaced whole.
                patch.set(key, patchDictionaryForJSON(*now, original));
            } else {
                patch.set(key, *now);
            }
        }
    }
    if (newJSON.isDictionary()) {
        for (auto& [key, now] : newJSON.asDictionary())
            if (!originalJSON.contains(key)) patch.set(key, now);
    }
    return patch;
}

void GTLObject::setJSONValue(std::string_view key, std::optional<Value> value) {
    if (!value) {
        // A nullopt value removes the key; when the JSON is not a dictionary there is nothing to
        // remove.
        if (json_.isDictionary()) json_.remove(key);
        return;
    }
    // The first write to an object with no JSON creates its dictionary.
    if (json_.isNull()) json_ = Value::dictionary();
    // A result array's JSON is an array: it has no keys to set.
    if (json_.isDictionary()) json_.set(key, std::move(*value));
}

std::optional<Value> GTLObject::JSONValueForKey(std::string_view key) const {
    const Value* value = json_.get(key);
    // An absent key gives nullopt, while a key holding JSON null gives a null value, so the two
    // cases stay distinct.
    if (!value) return std::nullopt;
    return *value;
}

void GTLObject::setCacheChild(std::string_view key, GTLValue child) const { childCache_.set(key, std::move(child)); }

GTLValue GTLObject::cacheChildForKey(std::string_view key) const { return childCache_.get(key); }

std::string GTLObject::JSONString() const {
    auto text = GTLJSONParser::stringWithObject(json_, true);
    return text ? *text : text.error().description();
}

std::vector<std::string> GTLObject::additionalJSONKeys() const {
    std::vector<std::string> additional;
    if (!json_.isDictionary()) return additional;
    std::vector<std::string> known = allKnownKeys(gtlClass());
    for (auto& [key, unused] : json_.asDictionary())
        if (std::find(known.begin(), known.end(), key) == known.end()) additional.push_back(key);
    return additional;
}

GTLValue GTLObject::additionalPropertyForName(std::string_view name) const {
    GTLValue cached = cacheChildForKey(name);
    // An empty cached value counts as a miss, so a key cached as empty is looked up in the JSON
    // again.
    if (!cached.isNil()) return cached;
    auto stored = JSONValueForKey(name);
    if (!stored) {
        // An absent key clears any cached child and gives an empty value.
        setCacheChild(name, {});
        return {};
    }
    bool cacheable = false;
    // The runtime reports through cacheable whether the decoded value may be kept; when it may
    // not, the cache entry is cleared.
    GTLValue decoded =
        GTLRuntimeCommon::objectFromJSON(stored, gtlClass().classForAdditionalProperties(), surrogates_, &cacheable);
    setCacheChild(name, cacheable ? decoded : GTLValue());
    return decoded;
}

void GTLObject::setAdditionalProperty(const GTLValue& value, std::string_view name) {
    bool cacheable = false;
    // The value is encoded with the class for additional properties, and the cache keeps it only
    // when the encoder marks it cacheable.
    setJSONValue(name, GTLRuntimeCommon::jsonFromAPIObject(value, gtlClass().classForAdditionalProperties(), &cacheable));
    setCacheChild(name, cacheable ? value : GTLValue());
}

std::vector<std::pair<std::string, GTLValue>> GTLObject::additionalProperties() const {
    std::vector<std::pair<std::string, GTLValue>> properties;
    for (std::string& key : additionalJSONKeys()) {
        GTLValue value = additionalPropertyForName(key);
        properties.emplace_back(std::move(key), std::move(value));
    }
    return properties;
}

std::shared_ptr<GTLObject> GTLObject::patchObjectFromOriginal(const GTLObject& original) const {
    Value patch = patchDictionaryForJSON(json_, original.json_);
    if (patch.size() == 0) return nullptr;
    return objectOfClassWithJSON(gtlClass(), std::move(patch));
}

void GTLObject::setProperty(std::any value, std::string_view key) {
    GTLSetProperty(userProperties_, std::move(value), key);
}

std::any GTLObject::propertyForKey(std::string_view key) const { return GTLPropertyForKey(userProperties_, key); }

bool GTLObject::isEqual(const GTLObject* other) const {
    if (other == this) return true;
    if (!other) return false;
    // The classes must be related in one direction or the other: a GTLDrivePermission can equal a
    // plain GTLObject over the same JSON.
    if (!gtlClass().isSubclassOf(other->gtlClass()) && !other->gtlClass().isSubclassOf(gtlClass())) return false;
    if (json_.isNull() && other->json_.isNull()) return true;
    return json_ == other->json_;
}

// Because the hash never changes, a hash container puts every object in one bucket and tells them
// apart by isEqual.
std::size_t GTLObject::hash() const { return reinterpret_cast<std::size_t>(&staticClass()); }

std::shared_ptr<GTLObject> GTLObject::copy() const {
    auto copy = objectOfClass(gtlClass());
    if (!copy) return nullptr;
    // The deep copy keeps later edits to the copy out of the original's dictionary.
    copy->json_ = json_.deepCopy();
    copy->surrogates_ = surrogates_;
    return copy;
}

std::string GTLObject::description() const {
    std::string entries;
    if (json_.isDictionary()) {
        // Unknown keys are marked with "?": JSON {"id":"a","x":[1,2]} on GTLDrivePermission gives
        // id:"a" x?:[2].
        std::vector<std::string> known = allKnownKeys(gtlClass());
        for (auto& [key, value] : json_.asDictionary()) {
            if (!entries.empty()) entries += ' ';
            bool isKnown = std::find(known.begin(), known.end(), key) != known.end();
            entries += fmt::format("{}{}:{}", key, isKnown ? "" : "?", summary(value));
        }
    }
    return fmt::format("{} {}: {{{}}}", gtlClass().name(), static_cast<const void*>(this), entries);
}
