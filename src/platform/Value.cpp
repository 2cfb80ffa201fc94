/*
 * Implements the dynamic Value and the Dictionary that holds its dictionaries. Dictionary keeps
 * each member as its own heap-allocated key/value pair in a vector of pointers sorted by key and
 * found by binary search, so a member's address stays put while the vector shifts. Value holds one
 * alternative of a variant; arrays and dictionaries sit behind shared_ptr, so copying a Value
 * shares the container and deepCopy gives an independent one. The as accessors throw a
 * ValueTypeException for the wrong type, while the to conversions coerce between scalar types and
 * fall back to a given value.
 */
#include "Value.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <fmt/format.h>

#include "Error.h"

namespace platform {

// Copies the bytes of the text one for one.
Data toData(std::string_view text) { return Data(text.begin(), text.end()); }

std::string toString(const Data& data) { return std::string(data.begin(), data.end()); }

namespace {

// Marked noreturn so each as accessor may end after this call without a return.
[[noreturn]] void typeMismatch(Value::Type have, const char* want) {
    throw Exception("ValueTypeException",
                    fmt::format("value of type {} used as {}", Value::typeName(have), want));
}

}  // namespace

// --- Dictionary ---------------------------------------------------------------

Dictionary::Dictionary(std::initializer_list<value_type> members) { insert(members); }

Dictionary::Dictionary(const Dictionary& other) {
    slots_.reserve(other.slots_.size());
    // Each member gets its own pair copied from the other's, in the same order, so no sorting is
    // needed.
    for (const value_type* member : other.slots_) slots_.push_back(new value_type(*member));
}

Dictionary& Dictionary::operator=(const Dictionary& other) {
    if (this != &other) {
        // Copy and swap: if copying throws, this dictionary keeps its members.
        Dictionary copy(other);
        swap(copy);
    }
    return *this;
}

Dictionary& Dictionary::operator=(Dictionary&& other) noexcept {
    if (this != &other) {
        // Frees this dictionary's own pairs before taking the other's pointers; the other is left
        // empty.
        clear();
        slots_ = std::move(other.slots_);
        other.slots_.clear();
    }
    return *this;
}

Dictionary& Dictionary::operator=(std::initializer_list<value_type> members) {
    Dictionary copy(members);
    swap(copy);
    return *this;
}

Dictionary::~Dictionary() { clear(); }

void Dictionary::clear() noexcept {
    // Each pair is owned through its pointer and freed here.
    for (value_type* member : slots_) delete member;
    slots_.clear();
}

// Moves keys and values out of the given members. Example: keys b, a, b with values 1, 2, 3 are
// sorted stably to a(2), b(1), b(3), and the duplicate pass keeps b(3), giving {a: 2, b: 3}.
Dictionary Dictionary::fromMembers(std::span<std::pair<std::string, Value>> members) {
    Dictionary out;
    out.slots_.reserve(members.size());
    bool ordered = true;  // strictly ascending as given: nothing to sort or drop
    for (auto& [key, value] : members) {
        // Keys that are not strictly ascending, including an equal neighbour, force the sort and
        // duplicate pass.
        if (ordered && !out.slots_.empty() && !(out.slots_.back()->first < key)) ordered = false;
        out.slots_.push_back(new value_type(std::move(key), std::move(value)));
    }
    if (ordered) return out;
    auto& slots = out.slots_;
    std::stable_sort(slots.begin(), slots.end(),
                     [](const value_type* a, const value_type* b) { return a->first < b->first; });
    // Of equal keys (now side by side, in the order given) the last one stays.
    std::size_t kept = 0;
    // kept counts the members kept so far; an equal key frees the earlier pair and puts the later
    // one in its slot.
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (kept && slots[kept - 1]->first == slots[i]->first) {
            delete slots[kept - 1];
            slots[kept - 1] = slots[i];
        } else {
            slots[kept++] = slots[i];
        }
    }
    // Shrinks only when duplicates were dropped.
    if (kept != slots.size()) {
        slots.resize(kept);
        slots.shrink_to_fit();
    }
    return out;
}

// The index of the first member whose key is not less than key. Example: keys [a, c, e] and key d:
// the last key e is not below d, so search: middle 1 (c < d) sets low 2, middle 2 (e not < d) sets
// high 2, giving 2; key f gives 3 at once.
std::size_t Dictionary::lowerIndex(std::string_view key) const {
    std::size_t low = 0, high = slots_.size();
    // Members often arrive in key order: a key past the last one goes last.
    if (high && std::string_view(slots_.back()->first) < key) return high;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (std::string_view(slots_[middle]->first) < key)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

bool Dictionary::holds(std::size_t index, std::string_view key) const {
    // An exact match at index, with the end index counting as no match.
    return index < slots_.size() && slots_[index]->first == key;
}

Dictionary::iterator Dictionary::place(std::size_t index, std::unique_ptr<value_type> member) {
    // The pointer is inserted before the unique_ptr lets go, so a throwing insert still frees the
    // member.
    slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(index), member.get());
    member.release();
    return begin() + static_cast<std::ptrdiff_t>(index);
}

Dictionary::iterator Dictionary::find(std::string_view key) {
    const std::size_t at = lowerIndex(key);
    return holds(at, key) ? begin() + static_cast<std::ptrdiff_t>(at) : end();
}

Dictionary::const_iterator Dictionary::find(std::string_view key) const {
    // find changes nothing, so the const version reuses it.
    return const_cast<Dictionary*>(this)->find(key);
}

Dictionary::iterator Dictionary::upper_bound(std::string_view key) {
    const std::size_t at = lowerIndex(key);
    // Keys are unique, so the upper bound is one past a match, else the lower bound.
    return begin() + static_cast<std::ptrdiff_t>(holds(at, key) ? at + 1 : at);
}

Dictionary::const_iterator Dictionary::upper_bound(std::string_view key) const {
    return const_cast<Dictionary*>(this)->upper_bound(key);
}

std::pair<Dictionary::iterator, Dictionary::iterator> Dictionary::equal_range(std::string_view key) {
    return {lower_bound(key), upper_bound(key)};
}

std::pair<Dictionary::const_iterator, Dictionary::const_iterator> Dictionary::equal_range(std::string_view key) const {
    return {lower_bound(key), upper_bound(key)};
}

Value& Dictionary::at(std::string_view key) {
    auto it = find(key);
    // Throws std::out_of_range, not the Exception used by Value.
    if (it == end()) throw std::out_of_range(fmt::format("no member \"{}\" in the dictionary", key));
    return it->second;
}

const Value& Dictionary::at(std::string_view key) const { return const_cast<Dictionary*>(this)->at(key); }

// Inserts a default Value when the key is missing.
Value& Dictionary::operator[](const key_type& key) { return try_emplace(key).first->second; }

Value& Dictionary::operator[](key_type&& key) { return try_emplace(std::move(key)).first->second; }

Dictionary::iterator Dictionary::erase(const_iterator first, const_iterator last) {
    // Slot positions come from the iterators' slot pointers; the pairs are freed first, then their
    // pointers removed, and the returned iterator points at the member that moved into from.
    const auto from = first.slot_ - slots_.data(), to = last.slot_ - slots_.data();
    for (auto i = from; i < to; ++i) delete slots_[static_cast<std::size_t>(i)];
    slots_.erase(slots_.begin() + from, slots_.begin() + to);
    return begin() + from;
}

std::size_t Dictionary::erase(std::string_view key) {
    auto it = find(key);
    // Returns 0 or 1, since keys are unique.
    if (it == end()) return 0;
    erase(it);
    return 1;
}

bool operator==(const Dictionary& a, const Dictionary& b) {
    if (a.size() != b.size()) return false;
    // Both dictionaries are sorted by key, so members are compared position by position.
    for (std::size_t i = 0; i < a.slots_.size(); ++i)
        if (a.slots_[i]->first != b.slots_[i]->first || !(a.slots_[i]->second == b.slots_[i]->second)) return false;
    return true;
}

// --- Value ----------------------------------------------------------------------

Value Value::array(std::initializer_list<Value> items) { return Value(Array(items)); }

Value Value::dictionary(std::initializer_list<std::pair<const std::string, Value>> items) {
    return Value(Dictionary(items));
}

Value::Type Value::type() const {
    // The case numbers follow the order of the variant's alternatives; 2 and 3 hold the signed and
    // the unsigned 64-bit integer.
    switch (v_.index()) {
        case 0: return Type::Null;
        case 1: return Type::Bool;
        case 2:
        case 3: return Type::Integer;
        case 4: return Type::Real;
        case 5: return Type::Decimal;
        case 6: return Type::String;
        case 7: return Type::Data;
        case 8: return Type::Date;
        case 9: return Type::Array;
        default: return Type::Dictionary;
    }
}

const char* Value::typeName(Type t) {
    switch (t) {
        case Type::Null: return "null";
        case Type::Bool: return "bool";
        case Type::Integer: return "integer";
        case Type::Real: return "real";
        case Type::Decimal: return "decimal";
        case Type::String: return "string";
        case Type::Data: return "data";
        case Type::Date: return "date";
        case Type::Array: return "array";
        case Type::Dictionary: return "dictionary";
    }
    // Reached only for a value outside the enumeration.
    return "?";
}

bool Value::asBool() const {
    if (auto* b = std::get_if<bool>(&v_)) return *b;
    typeMismatch(type(), "bool");
}

std::int64_t Value::asInt() const {
    if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
    // An unsigned value above the signed range wraps: 2^63 gives the signed minimum.
    if (auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<std::int64_t>(*u);
    typeMismatch(type(), "integer");
}

std::uint64_t Value::asUInt() const {
    if (auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
    // A negative value wraps: -1 gives 2^64 - 1.
    if (auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<std::uint64_t>(*i);
    typeMismatch(type(), "integer");
}

double Value::asReal() const {
    if (auto* d = std::get_if<double>(&v_)) return *d;
    typeMismatch(type(), "real");
}

const Decimal& Value::asDecimal() const {
    if (auto* d = std::get_if<Decimal>(&v_)) return *d;
    typeMismatch(type(), "decimal");
}

const std::string& Value::asString() const {
    if (auto* s = std::get_if<std::string>(&v_)) return *s;
    typeMismatch(type(), "string");
}

const Data& Value::asData() const {
    if (auto* d = std::get_if<Data>(&v_)) return *d;
    typeMismatch(type(), "data");
}

Date Value::asDate() const {
    if (auto* d = std::get_if<Date>(&v_)) return *d;
    typeMismatch(type(), "date");
}

Array& Value::asArray() const {
    // Hands out a mutable container from a const Value, since the container sits behind
    // shared_ptr.
    if (auto* a = std::get_if<std::shared_ptr<Array>>(&v_)) return **a;
    typeMismatch(type(), "array");
}

Dictionary& Value::asDictionary() const {
    if (auto* d = std::get_if<std::shared_ptr<Dictionary>>(&v_)) return **d;
    typeMismatch(type(), "dictionary");
}

namespace {

// The integer a decimal text stands for ("1E+2" is 100, "2.9" is 2),
// clamped to the 64-bit range.
std::int64_t decimalToInt(const std::string& text, std::int64_t fallback) {
    // Without ".", "e" or "E" the text is read as an integer, and strtoll clamps overflow to the
    // long long range.
    if (text.find_first_of(".eE") == std::string::npos) {
        char* end = nullptr;
        long long n = std::strtoll(text.c_str(), &end, 10);  // clamps on overflow
        return end == text.c_str() ? fallback : n;
    }
    char* end = nullptr;
    long double d = std::strtold(text.c_str(), &end);
    // Otherwise read as long double; no digits or NaN gives the fallback.
    if (end == text.c_str() || std::isnan(d)) return fallback;
    if (d >= 9223372036854775807.0L) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0L) return std::numeric_limits<std::int64_t>::min();
    // Truncates toward zero: "2.9" gives 2 and "-2.9" gives -2.
    return static_cast<std::int64_t>(d);
}

}  // namespace

bool Value::toBool(bool fallback) const {
    switch (type()) {
        case Type::Bool: return asBool();
        case Type::Integer: return isUnsigned() ? asUInt() != 0 : asInt() != 0;
        case Type::Real: return asReal() != 0;
        // A decimal counts as true when its text parses to a non-zero double.
        case Type::Decimal: return std::strtod(asDecimal().text.c_str(), nullptr) != 0;
        case Type::String: {
            const std::string& s = asString();
            if (s == "YES" || s == "yes" || s == "true" || s == "TRUE" || s == "Y" || s == "y" ||
                s == "T" || s == "t")
                return true;
            // Any other string is true when its leading integer is non-zero: "2" is true, while
            // "NO" and "0x1" both read as 0 and are false.
            if (s.empty()) return fallback;
            return std::strtoll(s.c_str(), nullptr, 10) != 0;
        }
        default: return fallback;
    }
}

std::int64_t Value::toInt(std::int64_t fallback) const {
    switch (type()) {
        case Type::Bool: return asBool() ? 1 : 0;
        case Type::Integer: return asInt();
        case Type::Real: {
            double d = asReal();
            // NaN has no integer and gives the fallback.
            if (std::isnan(d)) return fallback;
            return static_cast<std::int64_t>(d);
        }
        case Type::Decimal: return decimalToInt(asDecimal().text, fallback);
        case Type::String: {
            const std::string& s = asString();
            char* end = nullptr;
            long long n = std::strtoll(s.c_str(), &end, 10);
            // Text without a leading integer gives the fallback; "12abc" gives 12.
            return end == s.c_str() ? fallback : n;
        }
        default: return fallback;
    }
}

double Value::toReal(double fallback) const {
    switch (type()) {
        case Type::Bool: return asBool() ? 1 : 0;
        // Integers above 2^53 may round to the nearest double.
        case Type::Integer: return isUnsigned() ? static_cast<double>(asUInt()) : static_cast<double>(asInt());
        case Type::Real: return asReal();
        case Type::Decimal: return std::strtod(asDecimal().text.c_str(), nullptr);
        case Type::String: {
            const std::string& s = asString();
            char* end = nullptr;
            double d = std::strtod(s.c_str(), &end);
            return end == s.c_str() ? fallback : d;
        }
        default: return fallback;
    }
}

std::string Value::toString(std::string_view fallback) const {
    switch (type()) {
        case Type::String: return asString();
        // Bools become "1" or "0", as description() writes them.
        case Type::Bool: return asBool() ? "1" : "0";
        case Type::Integer: return isUnsigned() ? fmt::format("{}", asUInt()) : fmt::format("{}", asInt());
        case Type::Real: return fmt::format("{}", asReal());
        case Type::Decimal: return asDecimal().text;
        default: return std::string(fallback);
    }
}

const Value* Value::get(std::string_view key) const {
    // A non-dictionary gives nullptr instead of throwing.
    auto* d = std::get_if<std::shared_ptr<Dictionary>>(&v_);
    if (!d) return nullptr;
    auto it = (*d)->find(key);
    return it == (*d)->end() ? nullptr : &it->second;
}

Value* Value::get(std::string_view key) {
    return const_cast<Value*>(static_cast<const Value*>(this)->get(key));
}

Value Value::operator[](std::string_view key) const {
    const Value* v = get(key);
    // A copy of the member, or null when missing or not a dictionary.
    return v ? *v : Value();
}

void Value::set(std::string_view key, Value v) {
    // Throws a ValueTypeException when this Value is not a dictionary; otherwise replaces an
    // existing member or inserts a new one.
    Dictionary& d = asDictionary();
    auto it = d.find(key);
    if (it != d.end())
        it->second = std::move(v);
    else
        d.emplace(std::string(key), std::move(v));
}

bool Value::remove(std::string_view key) {
    Dictionary& d = asDictionary();
    auto it = d.find(key);
    if (it == d.end()) return false;
    d.erase(it);
    return true;
}

// Throws a ValueTypeException when this Value is not an array.
void Value::append(Value v) { asArray().push_back(std::move(v)); }

std::size_t Value::size() const {
    switch (type()) {
        case Type::Array: return asArray().size();
        case Type::Dictionary: return asDictionary().size();
        // For strings and data the size counts bytes; scalars answer 0.
        case Type::String: return asString().size();
        case Type::Data: return asData().size();
        default: return 0;
    }
}

const Value& Value::at(std::size_t index) const {
    Array& a = asArray();
    // The message names the last index; an empty array shows [0 .. 0].
    if (index >= a.size())
        throw Exception("NSRangeException",
                        fmt::format("index {} beyond bounds [0 .. {}]", index, a.empty() ? 0 : a.size() - 1));
    return a[index];
}

// True only when both hold the very same array or dictionary object, letting == skip comparing the
// members.
bool Value::sharesContainerWith(const Value& other) const {
    if (auto* a = std::get_if<std::shared_ptr<Array>>(&v_))
        if (auto* b = std::get_if<std::shared_ptr<Array>>(&other.v_)) return *a == *b;
    if (auto* a = std::get_if<std::shared_ptr<Dictionary>>(&v_))
        if (auto* b = std::get_if<std::shared_ptr<Dictionary>>(&other.v_)) return *a == *b;
    return false;
}

// Copies arrays and dictionaries level by level; scalars are copied as they are.
Value Value::deepCopy() const {
    if (auto* a = std::get_if<std::shared_ptr<Array>>(&v_)) {
        Array copy;
        copy.reserve((*a)->size());
        for (const Value& v : **a) copy.push_back(v.deepCopy());
        return Value(std::move(copy));
    }
    if (auto* d = std::get_if<std::shared_ptr<Dictionary>>(&v_)) {
        Dictionary copy;
        copy.reserve((*d)->size());
        // The source is in key order, so each emplace takes lowerIndex's quick path to the end.
        for (const auto& [k, v] : **d) copy.emplace(k, v.deepCopy());  // in key order: each goes last
        return Value(std::move(copy));
    }
    return *this;
}

bool operator==(const Value& a, const Value& b) {
    Value::Type ta = a.type(), tb = b.type();
    if (ta != tb) return false;
    switch (ta) {
        case Value::Type::Null: return true;
        case Value::Type::Bool: return a.asBool() == b.asBool();
        case Value::Type::Integer:
            if (a.isUnsigned() != b.isUnsigned()) {
                // Equal only when both denote the same mathematical integer.
                const Value& u = a.isUnsigned() ? a : b;
                const Value& s = a.isUnsigned() ? b : a;
                // Example: signed -1 against unsigned 2^64 - 1 is unequal, though their bits
                // agree.
                return s.asInt() >= 0 && static_cast<std::uint64_t>(s.asInt()) == u.asUInt();
            }
            // Same signedness: comparing the bits as unsigned gives the same answer as comparing
            // the values.
            return a.asUInt() == b.asUInt();
        // NaN never equals itself here.
        case Value::Type::Real: return a.asReal() == b.asReal();
        case Value::Type::Decimal: return a.asDecimal() == b.asDecimal();
        case Value::Type::String: return a.asString() == b.asString();
        case Value::Type::Data: return a.asData() == b.asData();
        case Value::Type::Date: return a.asDate() == b.asDate();
        case Value::Type::Array:
            return a.sharesContainerWith(b) || a.asArray() == b.asArray();
        case Value::Type::Dictionary:
            return a.sharesContainerWith(b) || a.asDictionary() == b.asDictionary();
    }
    return false;
}

namespace {

bool needsQuotes(const std::string& s) {
    // The empty string, or one with any character outside letters, digits and _ . / - :, is
    // quoted.
    if (s.empty()) return true;
    for (unsigned char c : s)
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '/' || c == '-' || c == ':')) return true;
    return false;
}

std::string quoted(const std::string& s) {
    if (!needsQuotes(s)) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Nested items sit four spaces deeper than their container: an array of 1 and "x y" gives "(",
// then "    1," and "    \"x y\"" each on its own line, then ")".
void describe(const Value& v, std::string& out, int indent) {
    std::string pad(static_cast<std::size_t>(indent) * 4, ' ');
    switch (v.type()) {
        case Value::Type::Null: out += "<null>"; break;
        case Value::Type::Bool: out += v.asBool() ? "1" : "0"; break;
        case Value::Type::Integer:
        case Value::Type::Real:
        case Value::Type::Decimal: out += v.toString(); break;
        case Value::Type::String: out += quoted(v.asString()); break;
        case Value::Type::Data: {
            out += '<';
            const Data& d = v.asData();
            for (std::size_t i = 0; i < d.size(); ++i) {
                // A space after each fourth byte: bytes 01 02 03 04 05 give <01020304 05>.
                if (i && i % 4 == 0) out += ' ';
                out += fmt::format("{:02x}", d[i]);
            }
            out += '>';
            break;
        }
        // Dates are written as seconds since 1970 with three decimals.
        case Value::Type::Date: out += fmt::format("{:.3f}", v.asDate().secondsSince1970); break;
        case Value::Type::Array: {
            out += "(\n";
            const Array& a = v.asArray();
            for (std::size_t i = 0; i < a.size(); ++i) {
                out += pad + "    ";
                describe(a[i], out, indent + 1);
                out += i + 1 < a.size() ? ",\n" : "\n";
            }
            out += pad + ")";
            break;
        }
        case Value::Type::Dictionary: {
            out += "{\n";
            for (const auto& [k, item] : v.asDictionary()) {
                out += pad + "    " + quoted(k) + " = ";
                describe(item, out, indent + 1);
                out += ";\n";
            }
            out += pad + "}";
            break;
        }
    }
}

}  // namespace

// The nested text form built by describe from indent level zero.
std::string Value::description() const {
    std::string out;
    describe(*this, out, 0);
    return out;
}

}  // namespace platform
