/*
 * Exercises JSONSerialization, which reads JSON into a Value and writes it back, reporting failure
 * as an Error rather than a trace. The helpers expect success or failure and still return
 * something usable on a mismatch, so one wrong case does not stop the rest. Reading splits numbers
 * into integers, unsigned integers, Decimals and doubles by what each can hold, and caps nesting
 * at 512. Every read or write failure carries the Cocoa error domain and the class's one error
 * code.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/json/JSONSerialization.h"

using namespace platform;

namespace {

// Returns an empty Value when reading fails, after the expectation has recorded the error's
// description.
Value read(std::string_view text, unsigned options = 0) {
    auto v = JSONSerialization::JSONObjectWithData(text, options);
    EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error().description());
    return v.value_or(Value());
}

// Returns a default Error when reading unexpectedly succeeds.
Error readError(std::string_view text, unsigned options = 0) {
    auto v = JSONSerialization::JSONObjectWithData(text, options);
    EXPECT_FALSE(v) << text;
    return v ? Error() : v.error();
}

// Returns an empty string when writing fails.
std::string written(const Value& v, unsigned options = 0) {
    auto d = JSONSerialization::dataWithJSONObject(v, options);
    EXPECT_TRUE(d) << v.description() << ": " << (d ? "" : d.error().description());
    return d ? toString(*d) : "";
}

}  // namespace

TEST(JSONSerialization, NumbersKeepWhatTheyHold) {
    // Values in int64 range become integers and values up to UINT64_MAX become unsigned. Integers
    // beyond either end become Decimals. 1.5 and 1E+2 become doubles, unlike in JSONParser's
    // default mode.
    const Value v = read("[1, -9223372036854775808, 18446744073709551615, 18446744073709551616, "
                         "-9223372036854775809, 1.5, 1E+2]");
    EXPECT_EQ(v.at(0), Value(1));
    EXPECT_EQ(v.at(1), Value(INT64_MIN));
    EXPECT_TRUE(v.at(2).isUnsigned());
    EXPECT_EQ(v.at(2).asUInt(), UINT64_MAX);
    EXPECT_EQ(v.at(3), Value(Decimal{"18446744073709551616"}));
    EXPECT_EQ(v.at(4), Value(Decimal{"-9223372036854775809"}));
    EXPECT_EQ(v.at(5), Value(1.5));
    EXPECT_EQ(v.at(6), Value(100.0));
    // No double holds it: an error, not an infinity.
    EXPECT_EQ(readError("[1e400]").code, JSONSerialization::kErrorCode);
    EXPECT_EQ(Value(Decimal{"1E+2"}).toInt(), 100);
}

TEST(JSONSerialization, ObjectsStringsAndTheByteOrderMark) {
    // The UTF-8 byte order mark is skipped. The later "a" replaces the whole earlier object, not
    // just merges into it.
    const Value v = read("\xEF\xBB\xBF{\"a\": {\"b\": [true, null, \"\\u00e9\\ud834\\udd1e\"]}, \"a\": 2}");
    EXPECT_EQ(v, Value::dictionary({{"a", 2}}));
    EXPECT_EQ(read(R"({"b": [[1], {"c": 2, "a": 3, "c": 4}], "a": [], "b0": {}})"),
              Value::dictionary({{"a", Value::array()},
                                 {"b", Value::array({Value::array({1}), Value::dictionary({{"a", 3}, {"c", 4}})})},
                                 {"b0", Value::dictionary()}}));
    EXPECT_EQ(read("{\"s\": \"\\u00e9\\ud834\\udd1e\\/\"}")["s"].asString(), "\u00e9\U0001D11E/");
}

TEST(JSONSerialization, ErrorsAreCocoa3840) {
    using namespace std::string_literals;
    // Each text fails for its own reason. "[1 2]" among them shows that commas are required here.
    for (std::string text : {""s, "[1,]"s, "{\"a\"}"s, "[\"\xff\"]"s, "[\"a\0b\"]"s, "[1] x"s, "nul"s, "[1 2]"s}) {
        Error e = readError(text);
        EXPECT_EQ(e.domain, kCocoaErrorDomain) << text;
        EXPECT_EQ(e.code, JSONSerialization::kErrorCode) << text;
        EXPECT_FALSE(e.localizedDescription().empty());
    }
    // A lone scalar is rejected with a message about a single value, unless FragmentsAllowed is
    // passed.
    EXPECT_NE(readError("1").localizedDescription().find("single value"), std::string::npos);
    EXPECT_EQ(read("1", JSONSerialization::FragmentsAllowed), Value(1));
}

TEST(JSONSerialization, NestingIsCappedAt512) {
    auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_TRUE(JSONSerialization::JSONObjectWithData(nested(512)));
    Error e = readError(nested(513));
    EXPECT_NE(e.localizedDescription().find("512"), std::string::npos) << e.localizedDescription();
    // A million opening brackets fail with the same code as any other error.
    EXPECT_EQ(readError(std::string(1000000, '[')).code, JSONSerialization::kErrorCode);
}

TEST(JSONSerialization, Writing) {
    const Value v = Value::dictionary({{"b", "x/y"}, {"a", Value::array({1, 2.5, true, nullptr})}});
    // Keys come out in byte order, and this writer escapes "/" as "\/". PrettyPrinted indents by
    // two blanks and separates keys with " : ".
    EXPECT_EQ(written(v), R"({"a":[1,2.5,true,null],"b":"x\/y"})");
    EXPECT_EQ(written(v, JSONSerialization::PrettyPrinted),
              "{\n  \"a\" : [\n    1,\n    2.5,\n    true,\n    null\n  ],\n  \"b\" : \"x\\/y\"\n}");
    // SortedKeys compares UTF-16 code units. U+1F600 is the pair starting 0xD83D, which sorts
    // below 0xFF21.
    EXPECT_EQ(written(Value::dictionary({{"\uFF21", 1}, {"\U0001F600", 2}}), JSONSerialization::SortedKeys),
              "{\"\U0001F600\":2,\"\uFF21\":1}");
    EXPECT_EQ(written(Value("x"), JSONSerialization::WritingFragmentsAllowed), "\"x\"");

    using namespace std::string_literals;
    // A bare string without WritingFragmentsAllowed, NaN, Data, Date and invalid UTF-8 each make
    // writing fail, and isValidJSONObject agrees with each.
    for (const Value& bad : {Value("x"), Value::array({std::nan("")}), Value::array({Data{1}}),
                             Value::array({Date{1}}), Value::array({"\xff"s})}) {
        auto d = JSONSerialization::dataWithJSONObject(bad);
        ASSERT_FALSE(d) << bad.description();
        EXPECT_EQ(d.error().code, JSONSerialization::kErrorCode);
        EXPECT_FALSE(JSONSerialization::isValidJSONObject(bad));
    }
    EXPECT_TRUE(JSONSerialization::isValidJSONObject(v));
}
