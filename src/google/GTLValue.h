#pragma once

// A value as the API runtime hands it out of a model object or a query, and
// takes it in: nothing (nil), a JSON leaf (string, number, Boolean, the JSON
// null, or a JSON container that the runtime returns as it found it), a
// model object, a date-time, or an array of such values.
//
// Nil and the JSON null are different things: nil means "no value" (a
// setter given nil removes the key), the JSON null is a value the server
// sends and a patch uses to clear a field.
//
// Model objects, date-times and arrays are held by shared pointers, so that
// a getter can hand out the same decoded child again (the child cache) and a
// change made through one holder shows in every other.

#include <any>
#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/Value.h"

class GTLObject;
class GTLDateTime;
class GTLValue;

// An array of runtime values (the decoded form of a JSON array).
using GTLArray = std::vector<GTLValue>;

// Values a caller attaches to an object, ticket or service and that are
// never sent: any C++ value by name.
using GTLPropertyMap = std::map<std::string, std::any, std::less<>>;
// Sets a property; an empty value removes it.
void GTLSetProperty(GTLPropertyMap& properties, std::any value, std::string_view key);
// The property, or an empty value.
std::any GTLPropertyForKey(const GTLPropertyMap& properties, std::string_view key);

class GTLValue {
public:
    enum class Kind { Nil, JSON, Object, DateTime, Array };

    GTLValue() = default;
    GTLValue(platform::Value json) : v_(std::move(json)) {}
    // JSON leaves straight from text, numbers and Booleans (GTLValue("x"),
    // GTLValue(5)). nullptr is refused on purpose: say GTLValue() for nil or
    // GTLValue::null() for the JSON null.
    template <class T>
        requires(std::constructible_from<platform::Value, T> &&
                 !std::is_same_v<std::remove_cvref_t<T>, std::nullptr_t> &&
                 !std::is_same_v<std::remove_cvref_t<T>, platform::Value>)
    GTLValue(T&& leaf) : v_(platform::Value(std::forward<T>(leaf))) {}
    template <class T>
        requires std::derived_from<T, GTLObject>
    GTLValue(std::shared_ptr<T> object) {
        if (object) v_ = std::shared_ptr<GTLObject>(std::move(object));
    }
    GTLValue(std::shared_ptr<GTLDateTime> dateTime) {
        if (dateTime) v_ = std::move(dateTime);
    }
    GTLValue(std::shared_ptr<GTLArray> array) {
        if (array) v_ = std::move(array);
    }

    // The JSON null.
    static GTLValue null() { return GTLValue(platform::Value()); }
    // A new array holding the values.
    static GTLValue array(GTLArray values) { return GTLValue(std::make_shared<GTLArray>(std::move(values))); }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNil() const { return kind() == Kind::Nil; }
    bool isJSON() const { return kind() == Kind::JSON; }
    // True for the JSON null (not for nil).
    bool isNull() const { return isJSON() && json()->isNull(); }
    bool isString() const { return isJSON() && json()->isString(); }
    // A JSON number or Boolean.
    bool isNumber() const { return isJSON() && (json()->isNumber() || json()->isBool()); }

    // The JSON leaf; nullptr when this is no JSON value.
    const platform::Value* json() const { return std::get_if<platform::Value>(&v_); }
    // The model object; empty when this is none.
    std::shared_ptr<GTLObject> object() const;
    // The model object when it is a T (or a subclass of it).
    template <class T>
    std::shared_ptr<T> as() const {
        return std::dynamic_pointer_cast<T>(object());
    }
    std::shared_ptr<GTLDateTime> dateTime() const;
    std::shared_ptr<GTLArray> array() const;

    // Readable form for logs and test failures.
    std::string description() const;

    // Nil equals nil; JSON values compare deeply; objects and date-times by
    // their own equality; arrays element by element.
    friend bool operator==(const GTLValue& a, const GTLValue& b);

private:
    std::variant<std::monostate, platform::Value, std::shared_ptr<GTLObject>, std::shared_ptr<GTLDateTime>,
                 std::shared_ptr<GTLArray>>
        v_;
};

// Decoded children of an object or query by JSON key, so that a getter hands
// out the same instance again; setting a nil child removes the entry.
class GTLChildCache {
public:
    void set(std::string_view key, GTLValue child);
    GTLValue get(std::string_view key) const;

private:
    std::map<std::string, GTLValue, std::less<>> children_;
};
