/*
 * Holds one of five kinds of value in a variant (nil, JSON, model object, date-time or array),
 * with typed accessors that answer nullptr for any other kind. description and operator== switch
 * on kind() and recurse into arrays element by element. The property-map and child-cache helpers
 * treat an empty std::any or a nil child as removal, so a key is either present with a value or
 * absent.
 */
#include "google/GTLValue.h"

#include <fmt/format.h>

#include "google/GTLDateTime.h"
#include "google/GTLObject.h"

std::shared_ptr<GTLObject> GTLValue::object() const {
    // get_if gives null when the variant holds another alternative, so a kind mismatch yields
    // nullptr instead of throwing.
    auto* object = std::get_if<std::shared_ptr<GTLObject>>(&v_);
    return object ? *object : nullptr;
}

std::shared_ptr<GTLDateTime> GTLValue::dateTime() const {
    auto* dateTime = std::get_if<std::shared_ptr<GTLDateTime>>(&v_);
    return dateTime ? *dateTime : nullptr;
}

std::shared_ptr<GTLArray> GTLValue::array() const {
    auto* array = std::get_if<std::shared_ptr<GTLArray>>(&v_);
    return array ? *array : nullptr;
}

std::string GTLValue::description() const {
    switch (kind()) {
        case Kind::Nil: return "(nil)";
        // Strings are quoted, so the string "5" and the number 5 print differently; other JSON
        // uses its own description.
        case Kind::JSON: return json()->isString() ? "\"" + json()->asString() + "\"" : json()->description();
        case Kind::Object: return object()->description();
        case Kind::DateTime: return dateTime()->description();
        case Kind::Array: {
            std::string out = "(";
            for (const GTLValue& element : *array()) {
                // The separator goes before every element but the first, giving "(1, 2)".
                if (out.size() > 1) out += ", ";
                out += element.description();
            }
            return out + ")";
        }
    }
    return {};
}

bool operator==(const GTLValue& a, const GTLValue& b) {
    // Values of different kinds never compare equal, e.g. nil against an empty array.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case GTLValue::Kind::Nil: return true;
        case GTLValue::Kind::JSON: return *a.json() == *b.json();
        case GTLValue::Kind::Object: return a.object()->isEqual(b.object().get());
        case GTLValue::Kind::DateTime: return a.dateTime()->isEqual(b.dateTime().get());
        // The same shared array matches at once, before any element-by-element comparison.
        case GTLValue::Kind::Array: return a.array() == b.array() || *a.array() == *b.array();
    }
    return false;
}

void GTLSetProperty(GTLPropertyMap& properties, std::any value, std::string_view key) {
    // Setting an empty std::any removes the key, so reading it back gives an empty any, the same
    // as for a key never set.
    if (value.has_value()) {
        properties.insert_or_assign(std::string(key), std::move(value));
    } else if (auto found = properties.find(key); found != properties.end()) {
        properties.erase(found);
    }
}

std::any GTLPropertyForKey(const GTLPropertyMap& properties, std::string_view key) {
    auto found = properties.find(key);
    return found == properties.end() ? std::any() : found->second;
}

void GTLChildCache::set(std::string_view key, GTLValue child) {
    // A nil child removes the key, so get() answers nil whether the key was cleared or never set.
    if (!child.isNil()) {
        children_.insert_or_assign(std::string(key), std::move(child));
    } else if (auto found = children_.find(key); found != children_.end()) {
        children_.erase(found);
    }
}

GTLValue GTLChildCache::get(std::string_view key) const {
    auto found = children_.find(key);
    return found == children_.end() ? GTLValue() : found->second;
}
