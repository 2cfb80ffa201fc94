/*
 * Validates, converts and orders attribute values. coerce turns an incoming Value into the form an
 * attribute's type keeps, or refuses it. compareAttributeValues gives the total order used for
 * sorting: it ranks kinds of value first, then compares within a kind. Type names map both ways
 * through one ten-entry table. Both paths treat bools as the whole numbers 0 and 1 and keep
 * unsigned integers apart from signed ones, so the full unsigned range survives in
 * UnsignedInteger64 and keeps its order when compared.
 */
#include "NSAttributeDescription.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

namespace platform {

namespace {

// Both lookups scan this table linearly; a name or type missing from it makes typeNamed answer
// none and nameOfType answer "?".
constexpr std::array<std::pair<NSAttributeType, std::string_view>, 10> kTypeNames{{
    {NSAttributeType::String, "String"},
    {NSAttributeType::Integer16, "Integer 16"},
    {NSAttributeType::Integer32, "Integer 32"},
    {NSAttributeType::Integer64, "Integer 64"},
    {NSAttributeType::UnsignedInteger64, "Unsigned Integer 64"},
    {NSAttributeType::Boolean, "Boolean"},
    {NSAttributeType::Double, "Double"},
    {NSAttributeType::Date, "Date"},
    {NSAttributeType::Binary, "Binary"},
    {NSAttributeType::Transformable, "Transformable"},
}};

// Converts a bool or integer into a signed Value when it lies within [lo, hi]; bools become 0 or
// 1. An unsigned value only needs the upper check since it cannot be below zero. With the
// Integer16 bounds, unsigned 40000 exceeds 32767 and gives none, while signed -5 passes as -5.
// Reals, strings and other kinds give none.
std::optional<Value> signedInRange(const Value& v, std::int64_t lo, std::int64_t hi) {
    if (v.isBool()) return Value(static_cast<std::int64_t>(v.asBool() ? 1 : 0));
    if (!v.isInteger()) return std::nullopt;
    if (v.isUnsigned()) {
        if (v.asUInt() > static_cast<std::uint64_t>(hi)) return std::nullopt;
        return Value(static_cast<std::int64_t>(v.asUInt()));
    }
    std::int64_t i = v.asInt();
    if (i < lo || i > hi) return std::nullopt;
    return Value(i);
}

// Rank of the kinds of value in the sort order.
int rank(const Value& v) {
    // Bools, integers, reals and decimals share rank 1 so they interleave by numeric value; every
    // kind not listed here, such as arrays or dictionaries, gets rank 5 and sorts last.
    switch (v.type()) {
        case Value::Type::Null: return 0;
        case Value::Type::Bool:
        case Value::Type::Integer:
        case Value::Type::Real:
        case Value::Type::Decimal: return 1;
        case Value::Type::Date: return 2;
        case Value::Type::String: return 3;
        case Value::Type::Data: return 4;
        default: return 5;
    }
}

// Whole numbers are compared exactly, without going through double, so large 64-bit values keep
// their order; a pair involving a real or decimal falls through to the double comparison at the
// end.
int compareNumbers(const Value& a, const Value& b) {
    auto isWhole = [](const Value& v) { return v.isBool() || v.isInteger(); };
    if (isWhole(a) && isWhole(b)) {
        bool au = a.isUnsigned(), bu = b.isUnsigned();
        auto sval = [](const Value& v) -> std::int64_t { return v.isBool() ? (v.asBool() ? 1 : 0) : v.asInt(); };
        if (au && bu) return a.asUInt() < b.asUInt() ? -1 : (a.asUInt() > b.asUInt() ? 1 : 0);
        if (au) {  // a >= 0 and may exceed INT64_MAX
            std::int64_t bs = sval(b);
            // A negative signed value is below every unsigned one: unsigned 2^64-1 against -1
            // answers 1 here instead of comparing wrapped bit patterns.
            if (bs < 0) return 1;
            auto bv = static_cast<std::uint64_t>(bs);
            return a.asUInt() < bv ? -1 : (a.asUInt() > bv ? 1 : 0);
        }
        // Only b is unsigned: swap the operands and negate so the branch above handles it.
        if (bu) return -compareNumbers(b, a);
        std::int64_t x = sval(a), y = sval(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    double x = a.toReal(), y = b.toReal();
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

std::optional<NSAttributeType> NSAttributeDescription::typeNamed(std::string_view name) {
    for (const auto& [type, text] : kTypeNames)
        if (text == name) return type;
    return std::nullopt;
}

std::string_view NSAttributeDescription::nameOfType(NSAttributeType type) {
    for (const auto& [t, text] : kTypeNames)
        if (t == type) return text;
    return "?";
}

// Null passes through for every type, so an attribute can always be cleared; whether the attribute
// is optional is not consulted here.
std::optional<Value> NSAttributeDescription::coerce(const Value& value) const {
    if (value.isNull()) return value;
    switch (attributeType) {
        case NSAttributeType::String:
            if (value.isString()) return value;
            return std::nullopt;
        case NSAttributeType::Integer16:
            return signedInRange(value, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max());
        case NSAttributeType::Integer32:
            return signedInRange(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
        case NSAttributeType::Integer64:
            return signedInRange(value, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
        // Unlike the signed types, an unsigned input is kept as it is, so values up to 2^64-1 are
        // accepted. A signed input is accepted only when it is not negative and is converted to
        // unsigned: 7 becomes unsigned 7, and -1 gives none.
        case NSAttributeType::UnsignedInteger64:
            if (value.isBool()) return Value(static_cast<std::uint64_t>(value.asBool() ? 1 : 0));
            if (!value.isInteger()) return std::nullopt;
            if (value.isUnsigned()) return value;
            if (value.asInt() < 0) return std::nullopt;
            return Value(static_cast<std::uint64_t>(value.asInt()));
        case NSAttributeType::Boolean:
            if (value.isBool()) return value;
            // Any non-zero integer, signed or unsigned, reads as true: 2 becomes true, 0 becomes
            // false.
            if (value.isInteger()) return Value(value.isUnsigned() ? value.asUInt() != 0 : value.asInt() != 0);
            return std::nullopt;
        case NSAttributeType::Double:
            // Every number and bool is converted with toReal, so an integer 3 is kept as a real.
            if (value.isNumber() || value.isBool()) return Value(value.toReal());
            return std::nullopt;
        case NSAttributeType::Date:
            if (value.isDate()) return value;
            return std::nullopt;
        case NSAttributeType::Binary:
            if (value.isData()) return value;
            return std::nullopt;
        case NSAttributeType::Transformable:
            // No check here: any value, including strings or dictionaries, is kept as given.
            return value;
    }
    return std::nullopt;
}

// Values of different ranks order by rank alone, so a string sorts after every number or date
// whatever its content; within a rank each kind has its own comparison.
int compareAttributeValues(const Value& a, const Value& b) {
    int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    switch (ra) {
        case 0: return 0;
        case 1: return compareNumbers(a, b);
        case 2: {
            double x = a.asDate().secondsSince1970, y = b.asDate().secondsSince1970;
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        case 3: {
            int c = a.asString().compare(b.asString());
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        // Data compares byte by byte, with a prefix first: {1,2} sorts before {1,2,0}. Two calls
        // are needed because lexicographical_compare only answers less-than.
        case 4: {
            const Data& x = a.asData();
            const Data& y = b.asData();
            if (std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end())) return -1;
            if (std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end())) return 1;
            return 0;
        }
        default:
            // Arrays, dictionaries and other kinds answer 0 when equal and otherwise are ordered
            // by their description text.
            return a == b ? 0 : (a.description() < b.description() ? -1 : 1);
    }
}

}  // namespace platform
