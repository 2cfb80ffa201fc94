/*
 * Tests the JSON parser and writer from tables, where each case pairs an input with either the
 * value expected or the exact error trace, written as "code: text" strings with the innermost
 * error first. The parser keeps the trace of its last call, which errorTrace() returns. The tests
 * check that each error points to the one before it as its underlying error, and that nesting
 * stops at maxDepth and still stops when there is no limit. They also check that observers see the
 * trace cleared and then filled. The writer tests cover compact, human-readable and sorted-key
 * output, and the values it refuses.
 */
#include <gtest/gtest.h>

#include "google/SBJsonParser.h"
#include "google/SBJsonWriter.h"

using namespace platform;

namespace {

// "code: text" of each error of a trace, innermost first.
std::vector<std::string> trace(const SBJsonBase& json) {
    std::vector<std::string> out;
    for (const Error& e : json.errorTrace()) {
        // Each error must carry the JSON domain. A wrong domain fails the test, but its string is
        // still collected, so the trace comparison still shows the whole trace.
        EXPECT_EQ(e.domain, SBJsonBase::kErrorDomain);
        out.push_back(std::to_string(e.code) + ": " + e.localizedDescription());
    }
    return out;
}

// The depth equals the argument: nested(3) is "[[[]]]", so nested(512) is exactly 512 arrays deep.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

// Texts and what the parser makes of them: a value, or the error trace.
TEST(SBJsonParser, EdgeCases) {
    using namespace std::string_literals;
    // When value is set, the case must succeed with an empty trace. When it is empty, the case
    // must fail with exactly this trace.
    struct Case {
        std::string text;
        std::optional<Value> value;
        std::vector<std::string> trace;
    };
    // Every array around a failure adds one "Expected value while parsing array" after the
    // specific cause, so "[[[x]]]" gives one cause and three wrappers.
    const Case cases[] = {
        {"{}", Value::dictionary(), {}},
        {"[]", Value::array(), {}},
        {"[ 1 , 2 ]", Value::array({1, 2}), {}},
        {"[1 2]", Value::array({1, 2}), {}},  // the comma may be left out
        {"{\"a\":1 \"b\":2}", Value::dictionary({{"a", 1}, {"b", 2}}), {}},
        {"\v[\f1\r]\t", Value::array({1}), {}},  // the C locale's white space
        {"[9223372036854775807]", Value::array({INT64_MAX}), {}},
        {"[9223372036854775808]", Value::array({Decimal{"9223372036854775808"}}), {}},
        {"[-0, 1E+2, 0.5e-3]", Value::array({0, Decimal{"1E+2"}, Decimal{"0.5e-3"}}), {}},
        {R"(["\u00e9", "\ud834\udd1e", "\/"])", Value::array({"\u00e9", "\U0001D11E", "/"}), {}},
        {"1", {}, {"4: Valid fragment, but not JSON"}},
        {"\"x\"", {}, {"4: Valid fragment, but not JSON"}},
        {"true", {}, {"4: Valid fragment, but not JSON"}},
        {"[1,]", {}, {"9: Trailing comma disallowed in array"}},
        {"{\"a\":1,}", {}, {"9: Trailing comma disallowed in object"}},
        {"[1] x", {}, {"10: Garbage after JSON"}},
        {"", {}, {"11: Unexpected end of string"}},
        {"[1", {}, {"11: End of input while parsing array"}},
        {"{", {}, {"11: End of input while parsing object"}},
        {"[+1]", {}, {"2: Leading + disallowed in number", "3: Expected value while parsing array"}},
        {"[01]", {}, {"2: Leading 0 disallowed in number", "3: Expected value while parsing array"}},
        {"[-]", {}, {"2: No digits after initial minus", "3: Expected value while parsing array"}},
        {"[1.]", {}, {"2: No digits after decimal point", "3: Expected value while parsing array"}},
        {"[1e]", {}, {"2: No digits after exponent", "3: Expected value while parsing array"}},
        {"[x]", {}, {"3: Unrecognised leading character", "3: Expected value while parsing array"}},
        {"[tru]", {}, {"3: Expected 'true'", "3: Expected value while parsing array"}},
        {"[nul]", {}, {"3: Expected 'null'", "3: Expected value while parsing array"}},
        {"{1:1}", {}, {"3: Object key string expected"}},
        {"{\"a\" 1}", {}, {"3: Expected ':' separating key and value"}},
        {"{\"a\": x}", {}, {"3: Unrecognised leading character", "3: Object value expected for key: a"}},
        {"[\"\\x\"]", {}, {"8: Illegal escape sequence '0x78'", "3: Expected value while parsing array"}},
        {"[\"a\tb\"]", {}, {"5: Unescaped control character '0x9'", "3: Expected value while parsing array"}},
        {"[\"abc", {}, {"5: Unescaped control character '0x0'", "3: Expected value while parsing array"}},
        {"[\"a\0b\"]"s, {}, {"5: Unescaped control character '0x0'", "3: Expected value while parsing array"}},
        {"[\"\\n", {}, {"11: Unexpected EOF while parsing string", "3: Expected value while parsing array"}},
        {"[\"\\u12x4\"]", {},
         {"6: Missing hex digit in quad", "6: Missing hex quad", "6: Broken unicode character",
          "3: Expected value while parsing array"}},
        {"[\"\\udd1e\"]", {},
         {"6: Invalid high character in surrogate pair", "6: Broken unicode character",
          "3: Expected value while parsing array"}},
        {"[\"\\ud834x\"]", {},
         {"6: Missing low character in surrogate pair", "6: Broken unicode character",
          "3: Expected value while parsing array"}},
        {"[\"\\ud834\\u0041\"]", {},
         {"6: Invalid low surrogate char", "6: Broken unicode character", "3: Expected value while parsing array"}},
        {"[\"\xc3\x28\"]", {}, {"6: Broken unicode character", "3: Expected value while parsing array"}},
        {"[[[x]]]", {},
         {"3: Unrecognised leading character", "3: Expected value while parsing array",
          "3: Expected value while parsing array", "3: Expected value while parsing array"}},
    };
    // One parser serves every case, which relies on each call starting a new trace instead of
    // appending to the previous one.
    SBJsonParser parser;
    for (const Case& c : cases) {
        auto v = parser.objectWithString(c.text);
        // The trace is compared before the value, so a success that left errors behind still fails
        // here.
        EXPECT_EQ(trace(parser), c.trace) << c.text;
        if (c.value) {
            ASSERT_TRUE(v) << c.text;
            EXPECT_EQ(*v, *c.value) << c.text;
        } else {
            ASSERT_FALSE(v) << c.text;
            // The error returned with a failed result is the last entry of the trace, the
            // outermost one.
            EXPECT_EQ(v.error(), parser.errorTrace().back());  // the outermost error
        }
    }
    // A missing input (nullopt) has its own code, 12, and a trace of a single entry.
    EXPECT_FALSE(parser.objectWithString(std::nullopt));
    EXPECT_EQ(trace(parser), std::vector<std::string>{"12: Input was 'nil'"});
}

TEST(SBJsonParser, EachErrorChainsToTheOneBefore) {
    SBJsonParser parser;
    ASSERT_FALSE(parser.objectWithString("{\"k\": [[\"\\u12\"]]}"));
    const auto& t = parser.errorTrace();
    ASSERT_EQ(t.size(), 6u);
    // The innermost error is the start of the chain, so it has no underlying error.
    EXPECT_FALSE(t[0].userInfo.contains(kUnderlyingErrorKey));
    for (std::size_t i = 1; i < t.size(); ++i) {
        // The underlying error is stored as a Value holding "code" and a userInfo with the
        // description, which is then compared against the previous entry.
        const Value under = t[i].userInfo[kUnderlyingErrorKey];
        EXPECT_EQ(under["code"].asInt(), t[i - 1].code);
        EXPECT_EQ(under["userInfo"][kLocalizedDescriptionKey].asString(), t[i - 1].localizedDescription());
    }
    EXPECT_EQ(t.back().localizedDescription(), "Object value expected for key: k");
}

TEST(SBJsonParser, DepthLimit) {
    SBJsonParser parser;
    // The default limit is 512, and nesting exactly that deep is accepted.
    EXPECT_EQ(parser.maxDepth(), 512u);
    EXPECT_TRUE(parser.objectWithString(nested(512)));
    EXPECT_FALSE(parser.objectWithString(nested(513)));
    EXPECT_EQ(trace(parser).front(), "7: Nested too deep");
    // 513 entries: one "Nested too deep" plus one array wrapper for each of the 512 arrays around
    // it.
    EXPECT_EQ(parser.errorTrace().size(), 513u);
    // A limit of 0 turns off the configured cap, so the 513 levels refused above now parse.
    parser.setMaxDepth(0);
    EXPECT_TRUE(parser.objectWithString(nested(513)));
    // No limit still cannot take a million levels.
    EXPECT_FALSE(parser.objectWithString(std::string(1000000, '[')));
    EXPECT_EQ(trace(parser).front(), "7: Nested too deep");
}

TEST(SBJsonParser, TheTraceIsObservedAndStartsAfreshEachCall) {
    SBJsonParser parser;
    int before = 0, after = 0;
    // The observer is called with true before each change to the trace and false after it, so
    // equal counts mean every change was announced on both sides.
    parser.addErrorTraceObserver([&](bool prior) { ++(prior ? before : after); });
    EXPECT_FALSE(parser.objectWithString("[x]"));
    EXPECT_EQ(parser.errorTrace().size(), 2u);
    EXPECT_EQ(before, after);
    // 3 = one clearing at the start of the call + the two errors of "[x]".
    EXPECT_EQ(before, 3);  // the clearing and two errors
    EXPECT_TRUE(parser.objectWithString("[1]"));
    // A success right after a failure leaves the trace empty, because the call clears it first.
    EXPECT_TRUE(parser.errorTrace().empty());
}

TEST(SBJsonWriter, LayoutsAndOrders) {
    SBJsonWriter writer;
    // The dictionary is built with "b" before "a", yet the expected text lists "a" first. Tab and
    // quote are escaped, while "/" is written as it is.
    const Value v = Value::dictionary({{"b", Value::array({true, nullptr, 0.5, "\t\"/"})}, {"a", 1}});
    EXPECT_EQ(writer.stringWithObject(v).value(), R"({"a":1,"b":[true,null,0.5,"\t\"/"]})");
    writer.setHumanReadable(true);
    // Human-readable output indents by two spaces, puts " : " between key and value and each
    // element on its own line, but an empty array stays "[]".
    EXPECT_EQ(writer.stringWithObject(Value::dictionary({{"a", Value::array({1})}})).value(),
              "{\n  \"a\" : [\n    1\n  ]\n}");
    EXPECT_EQ(writer.stringWithObject(Value::array()).value(), "[]");
    writer.setHumanReadable(false);
    // Sorted keys compare by byte value, so upper-case "B" comes before "a" and "b".
    writer.setSortKeys(true);
    EXPECT_EQ(writer.stringWithObject(Value::dictionary({{"b", 1}, {"B", 2}, {"a", 3}})).value(),
              R"({"B":2,"a":3,"b":1})");
}

TEST(SBJsonWriter, Failures) {
    using namespace std::string_literals;
    struct Case {
        Value value;
        std::vector<std::string> trace;
    };
    // A bare scalar at the top level is refused with code 4, matching the parser's fragment rule.
    // Problems inside a container have code 1, and a bad dictionary value adds a second error that
    // names its key.
    const Case cases[] = {
        {Value(1), {"4: Not valid type for JSON"}},
        {Value("x"), {"4: Not valid type for JSON"}},
        {Value::array({std::nan("")}), {"1: NaN is not a valid number in JSON"}},
        {Value::array({HUGE_VAL}), {"1: Infinity is not a valid number in JSON"}},
        {Value::array({"\xff"s}), {"1: String is not valid UTF-8"}},
        {Value::array({Data{1}}), {"1: JSON serialisation not supported for NSData"}},
        {Value::dictionary({{"when", Date{0}}}),
         {"1: JSON serialisation not supported for NSDate", "1: Unsupported value for key when in object"}},
    };
    SBJsonWriter writer;
    for (const Case& c : cases) {
        EXPECT_FALSE(writer.stringWithObject(c.value)) << c.value.description();
        EXPECT_EQ(trace(writer), c.trace) << c.value.description();
    }
    Value self = Value::array();
    self.append(self);
    // Even with the limit turned off, writing the self-appended array still ends with a single
    // "Nested too deep".
    writer.setMaxDepth(0);
    EXPECT_FALSE(writer.stringWithObject(self));
    EXPECT_EQ(trace(writer), std::vector<std::string>{"7: Nested too deep"});
    self.asArray().clear();
}

