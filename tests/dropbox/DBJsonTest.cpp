/*
 * Checks the JSON parser, writer, facade and one-word helpers against tables of texts and values,
 * and against the Google library's parser. Each success case names the value expected, and each
 * failure case names the error trace expected as (code, text) pairs, read innermost first. traceOf
 * flattens the trace of the parser, the writer or the facade into such pairs. Every call is
 * expected to replace the previous trace, so one parser or writer object is reused across the
 * cases of a test. Depth limits, trace chaining, trace observers and logging each get a test of
 * their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dropbox/DBJSON.h"
#include "dropbox/DBJsonCategories.h"
#include "dropbox/DBJsonParser.h"
#include "dropbox/DBJsonWriter.h"
#include "google/SBJsonParser.h"
#include "platform/Log.h"

using namespace platform;

namespace {

// Builds an expected number as a Decimal from its text, the form in which the parser returns every
// number, so expectations match exactly rather than through a binary double.
Value dec(const char* text) { return Value(Decimal{text}); }

using Trace = std::vector<std::pair<std::int64_t, std::string>>;

// Keeps only each error's code and localized text, in trace order, so whole traces compare with
// one EXPECT_EQ. Other fields such as userInfo are checked separately in
// TraceChainsToTheInnermostError.
Trace traceOf(const JSONErrorTrace& coder) {
    Trace out;
    for (const Error& e : coder.errorTrace()) out.emplace_back(e.code, e.localizedDescription());
    return out;
}

// Builds depth nested empty arrays; for example, nested(3) is "[[[]]]", whose depth is 3.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

// Texts of the REST API's kind and the grammar's edges: each gives a value,
// or a trace of (code, text), innermost first.
TEST(DBJsonParser, TextsGiveValuesOrTraces) {
    // A case with a value expects success with that value and an empty trace; a case with
    // std::nullopt expects failure with exactly the listed trace.
    struct Case {
        const char* name;
        std::string text;
        std::optional<Value> value;
        Trace trace;
    };
    // Some cases show what the parser tolerates: a missing comma is accepted, a repeated key keeps
    // the later value, "-0" reads as 0, and "-12.340e1" reads as the exact -123.4. On the other
    // side, 1e200 and 1e-200 fail because no Decimal can hold them. Where the failure is inside an
    // array, the array adds its own code 3 entry after the innermost one.
    const Case cases[] = {
        {"empty array", "[]", Value::array(), {}},
        {"empty object", "{}", Value::dictionary(), {}},
        {"blanks everywhere", " \t\v\f\r\n[ 1 , 2 ] \n", Value::array({dec("1"), dec("2")}), {}},
        {"missing comma in an array", "[1 2]", Value::array({dec("1"), dec("2")}), {}},
        {"missing comma in an object", R"({"a":1 "b":2})", Value::dictionary({{"a", dec("1")}, {"b", dec("2")}}), {}},
        {"later member wins", R"({"a":1,"a":2})", Value::dictionary({{"a", dec("2")}}), {}},
        {"literals", "[true,false,null]", Value::array({true, false, Value()}), {}},
        {"minus zero", "[-0]", Value::array({dec("0")}), {}},
        {"exponent", "[1E+2]", Value::array({dec("100")}), {}},
        {"small exponent", "[0.5e-3]", Value::array({dec("0.0005")}), {}},
        {"trailing zeros", "[1.50, 100.0, -12.340e1]", Value::array({dec("1.5"), dec("100"), dec("-123.4")}), {}},
        {"beyond 64 bits", "[123456789012345678901234567890]", Value::array({dec("123456789012345678901234567890")}), {}},
        {"escapes", R"(["\"\\\/\b\f\n\r\t\u00e9"])", Value::array({"\"\\/\b\f\n\r\t\xC3\xA9"}), {}},
        {"surrogate pair", R"(["\ud834\udd1e"])", Value::array({"\xF0\x9D\x84\x9E"}), {}},
        {"trailing comma in an array", "[1,]", std::nullopt, {{9, "Trailing comma disallowed in array"}}},
        {"trailing comma in an object", R"({"a":1,})", std::nullopt, {{9, "Trailing comma disallowed in object"}}},
        {"leading zero", "[01]", std::nullopt,
         {{2, "Leading 0 disallowed in number"}, {3, "Expected value while parsing array"}}},
        {"lone minus", "[-]", std::nullopt,
         {{2, "No digits after initial minus"}, {3, "Expected value while parsing array"}}},
        {"point without digits", "[1.]", std::nullopt,
         {{2, "No digits after decimal point"}, {3, "Expected value while parsing array"}}},
        {"exponent without digits", "[1e]", std::nullopt,
         {{2, "No digits after exponent"}, {3, "Expected value while parsing array"}}},
        {"leading plus", "[+1]", std::nullopt,
         {{2, "Leading + disallowed in number"}, {3, "Expected value while parsing array"}}},
        {"leading point", "[.5]", std::nullopt,
         {{3, "Unrecognised leading character"}, {3, "Expected value while parsing array"}}},
        {"number beyond a decimal", "[1e200]", std::nullopt,
         {{2, "Failed creating decimal instance"}, {3, "Expected value while parsing array"}}},
        {"tiny number beyond a decimal", "[1e-200]", std::nullopt,
         {{2, "Failed creating decimal instance"}, {3, "Expected value while parsing array"}}},
        {"number then garbage", "1x", std::nullopt, {{10, "Garbage after JSON"}}},
        {"text after the value", "[1] x", std::nullopt, {{10, "Garbage after JSON"}}},
        {"empty text", "", std::nullopt, {{11, "Unexpected end of string"}}},
        {"end in an array", "[1,", std::nullopt, {{11, "End of input while parsing array"}}},
        {"end in an object", R"({"a":1)", std::nullopt, {{11, "End of input while parsing object"}}},
        {"bad keyword", "[nul]", std::nullopt, {{3, "Expected 'null'"}, {3, "Expected value while parsing array"}}},
        {"key not a string", "{1:2}", std::nullopt, {{3, "Object key string expected"}}},
        {"no colon", R"({"a" 1})", std::nullopt, {{3, "Expected ':' separating key and value"}}},
        {"bad member value", R"({"a":x})", std::nullopt,
         {{3, "Unrecognised leading character"}, {3, "Object value expected for key: a"}}},
        {"unterminated string", R"(["abc)", std::nullopt,
         {{5, "Unescaped control character '0x0'"}, {3, "Expected value while parsing array"}}},
        {"raw control character", "[\"a\x01\"]", std::nullopt,
         {{5, "Unescaped control character '0x1'"}, {3, "Expected value while parsing array"}}},
        {"NUL inside a string", std::string("[\"a\0b\"]", 7), std::nullopt,
         {{5, "Unescaped control character '0x0'"}, {3, "Expected value while parsing array"}}},
        {"bytes that are not UTF-8", "[\"\xFF\"]", std::nullopt,
         {{6, "Broken unicode character"}, {3, "Expected value while parsing array"}}},
        {"illegal escape", R"(["\x"])", std::nullopt,
         {{8, "Illegal escape sequence '0x78'"}, {3, "Expected value while parsing array"}}},
        {"end after an escape", R"(["\n)", std::nullopt,
         {{11, "Unexpected EOF while parsing string"}, {3, "Expected value while parsing array"}}},
        {"short hex quad", R"(["\u12"])", std::nullopt,
         {{6, "Missing hex digit in quad"}, {6, "Missing hex quad"}, {6, "Broken unicode character"},
          {3, "Expected value while parsing array"}}},
        {"high surrogate alone", R"(["\ud834x"])", std::nullopt,
         {{6, "Missing low character in surrogate pair"}, {6, "Broken unicode character"},
          {3, "Expected value while parsing array"}}},
        {"high surrogate then no low one", R"(["\ud834\u0041"])", std::nullopt,
         {{6, "Invalid low surrogate char"}, {6, "Broken unicode character"}, {3, "Expected value while parsing array"}}},
        {"low surrogate first", R"(["\udd1e"])", std::nullopt,
         {{6, "Invalid high character in surrogate pair"}, {6, "Broken unicode character"},
          {3, "Expected value while parsing array"}}},
        {"a lone value", "1", std::nullopt, {{4, "Valid fragment, but not JSON"}}},
    };
    // SCOPED_TRACE labels any failed expectation with the case name, because all cases share one
    // loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DBJsonParser parser;
        auto value = parser.objectWithString(c.text);
        // On success nothing may remain in the trace. On failure the returned error must equal the
        // last, outermost entry of the trace.
        if (c.value) {
            ASSERT_TRUE(value) << value.error().description();
            EXPECT_EQ(*value, *c.value) << value->description();
            EXPECT_TRUE(parser.errorTrace().empty());
        } else {
            ASSERT_FALSE(value) << value->description();
            EXPECT_EQ(traceOf(parser), c.trace);
            EXPECT_EQ(value.error(), parser.errorTrace().back());
        }
    }
}

// fragmentWithString accepts a bare value at top level, which objectWithString refuses with code
// 4. Text after the value still fails with code 10.
TEST(DBJsonParser, FragmentsAndNoText) {
    DBJsonParser parser;
    EXPECT_EQ(parser.fragmentWithString("1"), Value(Decimal{"1"}));
    EXPECT_EQ(parser.fragmentWithString(" \"a\" "), Value("a"));
    EXPECT_EQ(parser.fragmentWithString("null"), Value());
    EXPECT_FALSE(parser.fragmentWithString("1 2"));
    EXPECT_EQ(traceOf(parser), (Trace{{10, "Garbage after JSON"}}));

    // A missing text (std::nullopt) is refused with its own code, 12, not treated as empty text,
    // which gives code 11.
    EXPECT_FALSE(parser.objectWithString(std::nullopt));
    EXPECT_EQ(traceOf(parser), (Trace{{12, "Input was 'nil'"}}));
    EXPECT_FALSE(parser.fragmentWithString(std::nullopt));
    // A call that succeeds leaves no trace behind.
    EXPECT_TRUE(parser.objectWithString("[]"));
    EXPECT_TRUE(parser.errorTrace().empty());
}

// Numbers are Decimals; callers read them with Value's conversions.
TEST(DBJsonParser, NumbersReadThroughConversions) {
    // Each number is given in a different spelling to check that the conversions read the Decimal
    // it stands for.
    auto value = DBJsonParser().objectWithString(R"({"bytes": 1E+2, "revision": 4096, "neg": -7, "size": 0.5e1})");
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["bytes"].toInt(), 100);
    EXPECT_EQ((*value)["revision"].toInt(), 4096);
    EXPECT_EQ((*value)["neg"].toInt(), -7);
    // "0.5e1" is exactly 5, so toInt and toReal agree on it.
    EXPECT_EQ((*value)["size"].toInt(), 5);
    EXPECT_DOUBLE_EQ((*value)["size"].toReal(), 5.0);
    // toString gives the normalized digits, "100", not the source spelling "1E+2".
    EXPECT_EQ((*value)["bytes"].toString(), "100");
}

// The default limit allows 512 levels; at 513 the first, innermost trace entry is code 7.
TEST(DBJsonParser, NestingLimit) {
    DBJsonParser parser;
    EXPECT_TRUE(parser.objectWithString(nested(512)));
    EXPECT_FALSE(parser.objectWithString(nested(513)));
    ASSERT_FALSE(parser.errorTrace().empty());
    EXPECT_EQ(parser.errorTrace().front().code, 7);
    EXPECT_EQ(parser.errorTrace().front().localizedDescription(), "Nested too deep");

    // A limit of 0 turns off the parser's own depth check, so the 513 levels that failed above now
    // parse.
    parser.setMaxDepth(0);
    EXPECT_TRUE(parser.objectWithString(nested(513)));
    // No limit of ours, yet a million levels neither recurse nor crash: the
    // core's hard limit answers with the same error.
    EXPECT_FALSE(parser.objectWithString(std::string(1'000'000, '[')));
    // 1'000'000 unclosed brackets would otherwise end as an end-of-input error; the test expects
    // code 7 at the front instead.
    EXPECT_EQ(parser.errorTrace().front().code, 7);
}

// The trace of a nested failure: innermost first, each error chained to the
// one before it.
TEST(DBJsonParser, TraceChainsToTheInnermostError) {
    DBJsonParser parser;
    // The failure is three levels down: object "a" holds an array, which holds object "b", whose
    // value "tru" is broken. Each enclosing level adds one entry, so there are four in all.
    ASSERT_FALSE(parser.objectWithString(R"({"a": [1, {"b": tru}]})"));
    const auto& trace = parser.errorTrace();
    ASSERT_EQ(traceOf(parser), (Trace{{3, "Expected 'true'"},
                                      {3, "Object value expected for key: b"},
                                      {3, "Expected value while parsing array"},
                                      {3, "Object value expected for key: a"}}));
    // The innermost error has no underlying error. Each later entry carries the one before it as a
    // Value dictionary with "domain", "code" and "userInfo" keys.
    EXPECT_FALSE(trace[0].userInfo.contains(kUnderlyingErrorKey));
    for (std::size_t i = 1; i < trace.size(); ++i) {
        const Value underlying = trace[i].userInfo[kUnderlyingErrorKey];
        EXPECT_EQ(underlying["domain"].toString(), DBJsonBase::kErrorDomain);
        EXPECT_EQ(underlying["code"].toInt(), trace[i - 1].code);
        EXPECT_EQ(underlying["userInfo"][kLocalizedDescriptionKey].toString(), trace[i - 1].localizedDescription());
    }
    // Every entry carries the same domain, including the wrapping entries.
    for (const Error& e : trace) EXPECT_EQ(e.domain, "org.venthold.JSON.ErrorDomain");
}

TEST(DBJsonParser, TraceChangesAreAnnounced) {
    DBJsonParser parser;
    std::vector<bool> notices;
    // The observer's bool is true on the notice sent before a change and false on the one sent
    // after. The four notices expected below therefore stand for two changes.
    parser.addErrorTraceObserver([&](bool prior) { notices.push_back(prior); });
    ASSERT_FALSE(parser.objectWithString("[1,]"));
    // Cleared at the start, then one error added: before and after each change.
    EXPECT_EQ(notices, (std::vector<bool>{true, false, true, false}));
}

// Valid texts read the same through the Google library's parser; numbers
// are compared by the number they stand for (the Google parser keeps
// integers as integers).
TEST(DBJsonParser, SameValuesAsTheGoogleParser) {
    // A recursive std::function lets the comparison call itself for nested arrays and
    // dictionaries. Numbers of any type are compared by normalized text, so the Google parser's
    // integer 1024 matches the Decimal 1024. Dictionaries are compared key by key, so member order
    // does not matter, and all other values must also have the same type.
    std::function<bool(const Value&, const Value&)> same = [&](const Value& a, const Value& b) -> bool {
        if (a.isNumber() && b.isNumber())
            return JSONParser::normalizedNumberText(a.toString()) == JSONParser::normalizedNumberText(b.toString());
        if (a.type() != b.type()) return false;
        if (a.isArray()) {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!same(a.at(i), b.at(i))) return false;
            return true;
        }
        if (a.isDictionary()) {
            if (a.size() != b.size()) return false;
            for (const auto& [k, v] : a.asDictionary())
                if (!b.contains(k) || !same(v, b[k])) return false;
            return true;
        }
        return a == b;
    };
    // The third text places numbers just inside and just outside the 64-bit integer range, next to
    // a fraction, an exponent and -0.0. The last text leaves out commas, which the Google parser
    // must also accept for the test to pass.
    const std::string texts[] = {
        "[]",
        R"({"path": "/Docs/a b.pdf", "bytes": 1024, "is_dir": false, "modified": "Wed, 02 Jan 2013 10:20:30 +0000"})",
        R"([1, -2, 9223372036854775807, 9223372036854775808, -9223372036854775809, 0.25, 1e3, -0.0])",
        R"({"contents": [{"rev": "1f2", "thumb_exists": true}, {"rev": "1f3", "icon": null}], "hash": "abc"})",
        R"(["\u00e9\ud834\udd1e", "tab\there", "\/"])",
        "[1 2 {\"a\":[[]] \"b\":{}}]",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto db = DBJsonParser().objectWithString(text);
        auto sb = SBJsonParser().objectWithString(text);
        ASSERT_TRUE(db && sb);
        EXPECT_TRUE(same(*db, *sb)) << db->description() << "\n" << sb->description();
    }
}

// The dictionary is built with "b" first, yet the compact output already lists "a" first. The
// human-readable layout indents by two spaces and writes " : " between a key and its value, while
// empty containers stay on one line.
TEST(DBJsonWriter, Layouts) {
    const Value object = Value::dictionary({{"b", 1}, {"a", Value::array({1})}});
    DBJsonWriter writer;
    EXPECT_EQ(writer.stringWithObject(object), std::string(R"({"a":[1],"b":1})"));
    writer.setHumanReadable(true);
    writer.setSortKeys(true);
    EXPECT_EQ(writer.stringWithObject(object), std::string("{\n  \"a\" : [\n    1\n  ],\n  \"b\" : 1\n}"));
    EXPECT_EQ(writer.stringWithObject(Value::array()), std::string("[]"));
    EXPECT_EQ(writer.stringWithObject(Value::dictionary()), std::string("{}"));
}

TEST(DBJsonWriter, ValuesAndRefusals) {
    DBJsonWriter writer;
    EXPECT_EQ(writer.stringWithFragment(true), std::string("true"));
    EXPECT_EQ(writer.stringWithFragment(false), std::string("false"));
    EXPECT_EQ(writer.stringWithFragment(Value()), std::string("null"));
    EXPECT_EQ(writer.stringWithFragment(Value(Decimal{"100"})), std::string("100"));
    EXPECT_EQ(writer.stringWithFragment("a/\"\\\x01\n\xC3\xA9"), std::string(R"("a/\"\\\u0001\n)" "\xC3\xA9\""));

    struct Case {
        const char* name;
        Value value;
        Trace trace;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Values JSON cannot hold fail with code 1. A bare value given to stringWithObject fails with
    // code 4. A failing member adds a second, outer entry that names its key.
    const Case cases[] = {
        {"a lone value", Value(1), {{4, "Not valid type for JSON"}}},
        {"NaN", Value::array({nan}), {{1, "NaN is not a valid number in JSON"}}},
        {"infinity", Value::array({inf}), {{1, "Infinity is not a valid number in JSON"}}},
        {"data", Value::array({Data{1, 2}}), {{1, "JSON serialisation not supported for NSData"}}},
        {"member value", Value::dictionary({{"x", -inf}}),
         {{1, "Infinity is not a valid number in JSON"}, {1, "Unsupported value for key x in object"}}},
        {"text that is not UTF-8", Value::array({"\xFF"}), {{1, "String is not valid UTF-8"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(writer.stringWithObject(c.value));
        EXPECT_EQ(traceOf(writer), c.trace);
    }

    // Nests 512 arrays inside deep, one level past the default limit of 512, so the writer must
    // refuse it with code 7.
    Value deep = Value::array();
    Value inner = deep;
    for (int i = 0; i < 512; ++i) {
        Value next = Value::array();
        inner.append(next);
        inner = next;
    }
    EXPECT_FALSE(writer.stringWithObject(deep));
    EXPECT_EQ(writer.errorTrace().front().code, 7);
    // An array that holds itself has no finite depth. Even with the limit turned off, the writer
    // is expected to stop with code 7 rather than run on.
    Value cycle = Value::array();
    cycle.append(cycle);
    writer.setMaxDepth(0);
    EXPECT_FALSE(writer.stringWithObject(cycle));
    EXPECT_EQ(writer.errorTrace().front().code, 7);
    cycle.asArray().clear();  // break the cycle so the value can go
}

TEST(DBJSON, FacadeCopiesTheComponentTrace) {
    // The facade starts with the same 512-level default as the parser, and its failures show the
    // component's trace and error code.
    DBJSON json;
    EXPECT_EQ(json.maxDepth(), 512u);
    auto bad = json.objectWithString("[1,]");
    ASSERT_FALSE(bad);
    EXPECT_EQ(traceOf(json), (Trace{{9, "Trailing comma disallowed in array"}}));
    EXPECT_EQ(bad.error().code, 9);

    // The second argument of objectWithString lets the facade accept a bare value. A following
    // success leaves its trace empty.
    EXPECT_FALSE(json.objectWithString("1"));
    EXPECT_EQ(json.objectWithString("1", true), Value(Decimal{"1"}));
    EXPECT_EQ(json.fragmentWithString("\"x\""), Value("x"));
    EXPECT_TRUE(json.errorTrace().empty());

    // The writer side mirrors the parser: a bare string is refused with code 4 unless it is
    // written as a fragment.
    EXPECT_FALSE(json.stringWithObject(Value("x")));
    EXPECT_EQ(json.errorTrace().back().code, 4);
    EXPECT_EQ(json.stringWithFragment(Value("x")), std::string("\"x\""));

    json.setHumanReadable(true);
    json.setSortKeys(true);
    EXPECT_EQ(json.stringWithObject(Value::dictionary({{"b", 1}, {"a", 2}})), std::string("{\n  \"a\" : 2,\n  \"b\" : 1\n}"));

    // Setting the limit sets it for both directions.
    json.setMaxDepth(2);
    // "[[[]]]" is three levels deep, one past the limit of 2, and so is the value written two
    // lines below, so both directions must fail.
    EXPECT_FALSE(json.objectWithString("[[[]]]"));
    EXPECT_EQ(json.errorTrace().front().code, 7);
    EXPECT_FALSE(json.stringWithObject(Value::array({Value::array({Value::array()})})));
    EXPECT_EQ(json.errorTrace().front().code, 7);
}

TEST(DBJsonCategories, OneWordCallsLogTheirFailures) {
    // LogCapture collects log lines while it lives. The four successful calls must log nothing,
    // and each of the three failures must log exactly one line that starts with the call's name
    // and contains its trace.
    LogCapture capture;
    EXPECT_EQ(JSONFragmentValue("42"), Value(Decimal{"42"}));
    EXPECT_EQ(JSONFragment(Value("a")), std::string("\"a\""));
    EXPECT_EQ(JSONValue(R"({"a":[1]})"), Value::dictionary({{"a", Value::array({1})}}));
    EXPECT_EQ(JSONRepresentation(Value::array({true})), std::string("[true]"));
    EXPECT_TRUE(capture.lines().empty());

    EXPECT_FALSE(JSONFragmentValue("[1,]"));
    EXPECT_FALSE(JSONFragment(Value(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_FALSE(JSONValue("1"));
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("-JSONFragmentValue failed. Error trace is: ")) << lines[0];
    EXPECT_NE(lines[0].find("Trailing comma disallowed in array"), std::string::npos);
    EXPECT_TRUE(lines[1].starts_with("-JSONFragment failed. Error trace is: ")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("-JSONValue failed. Error trace is: ")) << lines[2];
}
