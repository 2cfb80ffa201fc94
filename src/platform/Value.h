#pragma once

// One value type for property lists, JSON documents, keyed archives and
// user-info dictionaries: null, bool, integer (signed or unsigned 64-bit),
// real, decimal text, string, data, date, array and dictionary.
//
// Arrays and dictionaries have reference semantics, like mutable
// collections: copying a Value that holds one shares the container, so two
// holders see the same elements. deepCopy() makes an independent copy.
// Equality (==) compares contents deeply.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

// Raw bytes. Value semantics.
using Data = std::vector<std::uint8_t>;

Data toData(std::string_view text);
std::string toString(const Data& data);

// A point in time: seconds since 1970-01-01 00:00:00 UTC, with fractions.
struct Date {
    double secondsSince1970 = 0;
    // The present moment as the clock seam (Clock::now()) tells it. Calendar
    // arithmetic and formatting: Calendar.h, DateFormatter.h.
    static Date now();
    friend bool operator==(const Date&, const Date&) = default;
    friend auto operator<=>(const Date&, const Date&) = default;
};

// A number kept as its decimal text, for parsers that must not round a
// number they cannot hold exactly ("12345678901234567890.5").
struct Decimal {
    std::string text;
    friend bool operator==(const Decimal&, const Decimal&) = default;
};

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;

class Value {
public:
    enum class Type { Null, Bool, Integer, Real, Decimal, String, Data, Date, Array, Dictionary };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned int i) : v_(static_cast<std::int64_t>(i)) {}
    // Unsigned 64-bit values keep their unsignedness (a value above INT64_MAX
    // must survive a round trip).
    Value(unsigned long i) : v_(static_cast<std::uint64_t>(i)) {}
    Value(unsigned long long i) : v_(static_cast<std::uint64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(Decimal d) : v_(std::move(d)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Data d) : v_(std::move(d)) {}
    Value(Date d) : v_(d) {}
    Value(Array a) : v_(std::make_shared<Array>(std::move(a))) {}
    Value(Dictionary d) : v_(std::make_shared<Dictionary>(std::move(d))) {}

    // Empty containers.
    static Value array(std::initializer_list<Value> items = {});
    static Value dictionary(std::initializer_list<std::pair<const std::string, Value>> items = {});

    Type type() const;
    static const char* typeName(Type t);

    bool isNull() const { return v_.index() == 0; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isUnsigned() const { return std::holds_alternative<std::uint64_t>(v_); }
    bool isReal() const { return type() == Type::Real; }
    bool isDecimal() const { return type() == Type::Decimal; }
    bool isNumber() const { return isInteger() || isReal() || isDecimal(); }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }

    // Typed access. The as*() accessors throw platform::Exception
    // ("ValueTypeException") when the value has another type; the to*()
    // conversions answer a default instead (numbers convert among
    // themselves, bools count as 0/1, numeric strings are parsed).
    bool asBool() const;
    std::int64_t asInt() const;
    std::uint64_t asUInt() const;
    double asReal() const;
    const Decimal& asDecimal() const;
    const std::string& asString() const;
    const Data& asData() const;
    Date asDate() const;
    Array& asArray() const;
    Dictionary& asDictionary() const;

    bool toBool(bool fallback = false) const;
    std::int64_t toInt(std::int64_t fallback = 0) const;
    double toReal(double fallback = 0) const;
    std::string toString(std::string_view fallback = {}) const;

    // Dictionary helpers. get() answers nullptr for a missing key or when
    // this is not a dictionary.
    const Value* get(std::string_view key) const;
    Value* get(std::string_view key);
    // Answers the value for key, or null.
    Value operator[](std::string_view key) const;
    void set(std::string_view key, Value v);
    bool remove(std::string_view key);
    bool contains(std::string_view key) const { return get(key) != nullptr; }

    // Array helpers.
    void append(Value v);
    std::size_t size() const;  // elements of an array or dictionary, bytes of data or string
    const Value& at(std::size_t index) const;

    // True when both hold the very same array or dictionary container.
    bool sharesContainerWith(const Value& other) const;
    Value deepCopy() const;

    friend bool operator==(const Value& a, const Value& b);
    friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

    // A readable rendering for logs and test failures, close to the
    // platform's description format ({ key = value; }, ( a, b )).
    std::string description() const;

private:
    using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, Decimal,
                                 std::string, Data, Date, std::shared_ptr<Array>,
                                 std::shared_ptr<Dictionary>>;
    Storage v_;
};

}  // namespace platform
