/*
 * Exercises JSONWriter, which turns a Value into JSON text under chosen escapes, layouts, key
 * orders and limits. Failures are checked as traces, as the parser's are, and a failed write must
 * leave the caller's output string untouched. The cases cover values with no JSON form, proxies
 * that stand in for values, cycles through shared containers, depth limits and doubles that must
 * read back exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/json/JSONParser.h"
#include "platform/json/JSONWriter.h"

using namespace platform;
using WriteKind = JSONWriteErrorKind;
using WriteOptions = JSONWriteOptions;

namespace {

// Returns an empty string when writing fails, after the expectation has recorded the value's
// description.
std::string write(const Value& v, const WriteOptions& o = {}) {
    auto text = JSONWriter(o).write(v);
    EXPECT_TRUE(text) << v.description();
    return text.value_or("");
}

// Starts the output as "kept" and asserts that the failing write leaves it so. Returns the errors
// in callback order, innermost first.
std::vector<JSONWriteError> failures(const Value& v, const WriteOptions& o = {}) {
    std::vector<JSONWriteError> errors;
    std::string out = "kept";
    EXPECT_FALSE(JSONWriter(o).write(v, out, [&](const JSONWriteError& e) { errors.push_back(e); }));
    EXPECT_EQ(out, "kept");  // nothing half-written is left behind
    return errors;
}

}  // namespace

TEST(JSONWriter, ScalarsAndCompactContainers) {
    using namespace std::string_literals;
    const Value v = Value::dictionary({
        {"b", Value::array({true, false, nullptr})},
        {"a", Value::array({0, -1, INT64_MIN, UINT64_MAX, 0.1, 1.0, -2.5, 1e300, Decimal{"1E+2"}})},
        {"s", "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\u00e9\U0001D11E"s},
        {"e", Value::dictionary()},
        {"z", Value::array()},
    });
    EXPECT_EQ(write(v),
              R"({"a":[0,-1,-9223372036854775808,18446744073709551615,0.1,1,-2.5,1e+300,1E+2],"b":[true,false,null],)"
              R"("e":{},"s":"q\"b\\s/\b\f\n\r\t\u0001\u001f)"
              "\x7f\u00e9\U0001D11E"
              R"(","z":[]})");
}

TEST(JSONWriter, EscapeSets) {
    const Value s = Value::array({"a/b\t\u00e9\x7f\U0001D11E"});
    // Only the tab is escaped by default.
    EXPECT_EQ(write(s), "[\"a/b\\t\u00e9\x7f\U0001D11E\"]");
    WriteOptions slash;
    slash.escapeSlash = true;
    EXPECT_EQ(write(s, slash), "[\"a\\/b\\t\u00e9\x7f\U0001D11E\"]");
    WriteOptions ascii;
    ascii.escapes = WriteOptions::Escapes::ASCII;
    EXPECT_EQ(write(s, ascii), R"(["a/b\t\u00e9\u007f\ud834\udd1e"])");
    // Long plain runs go through the eight-byte scan; the escape after them is still found.
    const std::string run(1000, 'x');
    // The quote lands after 1000 plain bytes, not on an eight-byte boundary.
    EXPECT_EQ(write(Value::array({run + "\"" + run})), "[\"" + run + "\\\"" + run + "\"]");
}

TEST(JSONWriter, Layouts) {
    // Two blanks and " : ", as the Google and Dropbox writers lay text out.
    WriteOptions twoBlanks;
    twoBlanks.indent = "  ";
    twoBlanks.keySeparator = " : ";
    EXPECT_EQ(write(Value::dictionary({{"a", Value::array({1})}}), twoBlanks), "{\n  \"a\" : [\n    1\n  ]\n}");
    // Without breakEmptyContainers, an empty container stays on one line even when indenting.
    EXPECT_EQ(write(Value::array(), twoBlanks), "[]");

    // Tabs, ": " and broken empty containers, as the OneDrive writer does.
    WriteOptions tabs;
    tabs.indent = "\t";
    tabs.keySeparator = ": ";
    tabs.breakEmptyContainers = true;
    EXPECT_EQ(write(Value::dictionary({{"m", Value::array({1, 2.5, true})}}), tabs),
              "{\n\t\"m\": [\n\t\t1,\n\t\t2.5,\n\t\ttrue\n\t]\n}");
    // Breaking an empty container puts a newline, one indent for its inner level and a newline
    // before the closing bracket.
    EXPECT_EQ(write(Value::dictionary(), tabs), "{\n\t\n}");
    EXPECT_EQ(write(Value::array({Value::array()}), tabs), "[\n\t[\n\t\t\n\t]\n]");
}

TEST(JSONWriter, KeyOrders) {
    const Value d = Value::dictionary({{"b", 1}, {"B", 2}, {"a", 3}, {"\uFF21", 4}, {"\U0001F600", 5}});
    // The map's byte order is code-point order; string comparison's order puts
    // characters beyond U+FFFF (surrogate pairs) before U+FF21.
    EXPECT_EQ(write(d), "{\"B\":2,\"a\":3,\"b\":1,\"\uFF21\":4,\"\U0001F600\":5}");
    WriteOptions sorted;
    sorted.keyOrder = WriteOptions::KeyOrder::Sorted;
    EXPECT_EQ(write(d, sorted), "{\"B\":2,\"a\":3,\"b\":1,\"\U0001F600\":5,\"\uFF21\":4}");
    WriteOptions caseless;
    caseless.keyOrder = WriteOptions::KeyOrder::CaseInsensitive;
    // Ignoring case, "B" and "b" are equal and come out "B" first, while "a" now leads.
    EXPECT_EQ(write(d, caseless), "{\"a\":3,\"B\":2,\"b\":1,\"\U0001F600\":5,\"\uFF21\":4}");
}

TEST(JSONWriter, ValuesWithoutJSONFormFail) {
    using namespace std::string_literals;
    struct Case {
        Value value;
        WriteKind kind;
    };
    // Each value paired with its innermost failure: NaN, both infinities, invalid UTF-8 in a value
    // or a key, Decimal text that is no number, and types with no JSON form.
    const Case cases[] = {
        {Value::array({std::numeric_limits<double>::quiet_NaN()}), WriteKind::NotANumber},
        {Value::array({std::numeric_limits<double>::infinity()}), WriteKind::Infinite},
        {Value::array({-std::numeric_limits<double>::infinity()}), WriteKind::Infinite},
        {Value::array({"\xff"s}), WriteKind::InvalidUTF8},
        {Value::array({"\xed\xa0\x80"s}), WriteKind::InvalidUTF8},
        {Value::dictionary({{"\xc3"s, 1}}), WriteKind::InvalidUTF8},
        {Value::array({Decimal{"NaN"}}), WriteKind::InvalidNumberText},
        {Value::array({Data{1, 2}}), WriteKind::UnsupportedType},
        {Value::array({Date{1}}), WriteKind::UnsupportedType},
    };
    for (const Case& c : cases) {
        auto errors = failures(c.value);
        ASSERT_FALSE(errors.empty()) << c.value.description();
        EXPECT_EQ(errors.front().kind, c.kind) << c.value.description();
    }
    // A member's failure names its key on the way out, for every object around it.
    auto nestedErrors = failures(Value::dictionary({{"outer", Value::array({Value::dictionary({{"inner", Data{}}})})}}));
    // The array between the objects adds no entry. Only members name their keys, inner before
    // outer.
    ASSERT_EQ(nestedErrors.size(), 3u);
    EXPECT_EQ(nestedErrors[0].detail, "data");
    EXPECT_EQ(nestedErrors[1].kind, WriteKind::ValueForKey);
    EXPECT_EQ(nestedErrors[1].detail, "inner");
    EXPECT_EQ(nestedErrors[2].detail, "outer");

    // The writer allows a bare scalar by default; turning that off makes it fail.
    WriteOptions containersOnly;
    containersOnly.allowFragments = false;
    EXPECT_EQ(failures(Value(1), containersOnly).front().kind, WriteKind::NotAContainer);
    EXPECT_EQ(write(Value("x")), "\"x\"");
}

TEST(JSONWriter, NonFiniteNumbersAsNullWhenAsked) {
    WriteOptions o;
    o.nonFiniteAsNull = true;
    // Each non-finite double is written as null, and finite ones as usual.
    EXPECT_EQ(write(Value::array({std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(), 1.5}),
                    o),
              "[null,null,null,1.5]");
}

TEST(JSONWriter, ProxiesStandInForValues) {
    WriteOptions o;
    // Raw text returned for a Date is inserted as it stands. A Value returned for Data is written
    // in its place. nullopt writes the value itself.
    o.proxy = [](const Value& v) -> std::optional<std::variant<Value, JSONRawText>> {
        if (v.isDate()) return JSONRawText{"\"\\/Date(1000)\\/\""};
        if (v.isData()) return Value::array({static_cast<int>(v.size())});  // a container made on the spot
        return std::nullopt;
    };
    EXPECT_EQ(write(Value::array({Date{1}, Data{1, 2, 3}}), o), R"(["\/Date(1000)\/",[3]])");
    o.proxyEverything = true;
    EXPECT_EQ(write(Value::array({Date{1}}), o), R"(["\/Date(1000)\/"])");
}

TEST(JSONWriter, CyclesAndDepth) {
    Value a = Value::array({1});
    Value d = Value::dictionary({{"list", a}});
    // Appending d to a closes a loop, so a and d share their contents rather than hold copies.
    a.append(d);  // a -> d -> a
    auto errors = failures(a);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front().kind, WriteKind::Cycle);
    // The test fixes the length of the cycle error's detail at eight.
    EXPECT_EQ(errors.front().detail.size(), 8u);
    a.asArray().pop_back();  // break the cycle before the values go

    // The same container twice side by side is no cycle.
    Value shared = Value::array({1});
    // Only a container that contains itself counts as a cycle; a repeat among siblings does not.
    EXPECT_EQ(write(Value::array({shared, shared})), "[[1],[1]]");

    // A cycle deep down, past the stack the writer scans directly.
    Value top = Value::array();
    // cursor starts as top itself. The loop chains 100 new arrays below it, and appending top to
    // the last one closes a loop 101 containers round.
    Value cursor = top;
    for (int i = 0; i < 100; ++i) {
        Value next = Value::array();
        cursor.append(next);
        cursor = next;
    }
    cursor.append(top);
    EXPECT_EQ(failures(top).front().kind, WriteKind::Cycle);
    cursor.asArray().clear();

    JSONParseOptions unlimited;
    unlimited.maxDepth = 0;
    // 10000 nested empty arrays write back as exactly their 20000 brackets, so the default writer
    // has no limit that low. A limit of 512 makes the same value fail as too deep.
    Value deep = JSONParser(unlimited).parse(std::string(10000, '[') + std::string(10000, ']')).value();
    EXPECT_EQ(write(deep).size(), 20000u);
    WriteOptions limited;
    limited.maxDepth = 512;
    EXPECT_EQ(failures(deep, limited).front().kind, WriteKind::TooDeep);
}

TEST(JSONWriter, RealsReadBackExactly) {
    for (double d : {0.1, 1.0 / 3, 1e-300, 123456789.125, -0.0, 9.2e18, 1e21, 5e-324}) {
        // realText must give text that strtod turns back into the same double, including -0.0, the
        // smallest subnormal and large values. A whole number comes out without a point, as 42.0
        // does.
        const std::string text = JSONWriter::realText(d);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
    }
    EXPECT_EQ(JSONWriter::realText(42.0), "42");
}
