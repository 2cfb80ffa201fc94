/*
 * Exercises JSONParser by parsing texts under chosen options and checking both the value that
 * comes back and the trace of reported errors. Most parses go through a local helper that gathers
 * each error the parser reports through its callback and checks that a value comes back exactly
 * when no error was reported. A failure is checked as a trace: the innermost cause first, then one
 * entry for each container open around it. The texts cover each kind of value, odd nesting, each
 * grammar option on its own, number modes, bytes that are not UTF-8, depth limits and very large
 * inputs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/JSONParser.h"

using namespace platform;
using Kind = JSONParseErrorKind;
using Options = JSONParseOptions;

namespace {

// What one parse produced: the value, if any, and the errors in the order the callback received
// them.
struct Outcome {
    std::optional<Value> value;
    std::vector<JSONParseError> errors;
    // Error kinds in report order, so a whole trace can be compared against one expected vector.
    std::vector<Kind> kinds() const {
        std::vector<Kind> k;
        for (const auto& e : errors) k.push_back(e.kind);
        return k;
    }
};

// Parses with a fresh JSONParser built from the options, collecting errors through the callback.
// The check below holds every caller to the parser's rule that value and errors exclude each
// other; the text is streamed so a broken rule shows which input caused it.
Outcome parse(std::string_view text, const Options& options = {}) {
    Outcome o;
    o.value = JSONParser(options).parse(text, [&](const JSONParseError& e) { o.errors.push_back(e); });
    EXPECT_EQ(o.value.has_value(), o.errors.empty()) << text;
    return o;
}

// Takes a captureless lambda, which converts to this function pointer, and applies it to default
// options, so each case changes exactly the fields its lambda sets.
Options with(void (*change)(Options&)) {
    Options o;
    change(o);
    return o;
}

// Writes depth copies of open, then inner, then depth copies of close. For example, nested(2,
// "{\"k\":", "}", "null") gives {"k":{"k":null}}. The reserve is the exact final length.
std::string nested(std::size_t depth, std::string_view open = "[", std::string_view close = "]",
                   std::string_view inner = "") {
    std::string s;
    s.reserve(depth * (open.size() + close.size()) + inner.size());
    for (std::size_t i = 0; i < depth; ++i) s += open;
    s += inner;
    for (std::size_t i = 0; i < depth; ++i) s += close;
    return s;
}

}  // namespace

TEST(JSONParser, ValuesOfEveryKind) {
    auto o = parse(R"( {"s": "h\u00e9\ud834\udd1e\n\"\\\/", "i": -9223372036854775808, "big": 9223372036854775808,
                       "r": 0.5e-3, "t": true, "f": false, "n": null, "a": [1, [], {}], "dup": 1, "dup": 2} )");
    ASSERT_TRUE(o.value);
    const Value& v = *o.value;
    EXPECT_EQ(v["s"].asString(), "h\u00e9\U0001D11E\n\"\\/");
    EXPECT_EQ(v["i"].asInt(), INT64_MIN);
    EXPECT_EQ(v["big"], Value(Decimal{"9223372036854775808"}));
    EXPECT_EQ(v["r"], Value(Decimal{"0.5e-3"}));
    EXPECT_EQ(v["t"], Value(true));
    EXPECT_EQ(v["f"], Value(false));
    // A member whose value is null is still present in the object, not missing.
    EXPECT_TRUE(v["n"].isNull() && v.contains("n"));
    EXPECT_EQ(v["a"], Value::array({1, Value::array(), Value::dictionary()}));
    EXPECT_EQ(v["dup"], Value(2));  // the later member wins
}

// Containers are put together only when they close, from the elements read
// since they opened: every way of nesting them comes out whole, and an
// object whose members come in any order, names repeated, keeps the last
// value of each name.
TEST(JSONParser, ContainersComeOutWholeHoweverTheyNest) {
    // Each expected value is built by hand, so every case compares the whole tree.
    const Value empty = Value::array(), none = Value::dictionary();
    const struct {
        std::string_view text;
        Value value;
    } cases[] = {
        {"[[[]]]", Value::array({Value::array({empty})})},
        {"[[1, 2], [3, [4, []]], 5]", Value::array({Value::array({1, 2}), Value::array({3, Value::array({4, empty})}), 5})},
        {R"({"b": [{"d": [6], "c": {}}, [7]], "a": [[8], 9]})",
         Value::dictionary({{"a", Value::array({Value::array({8}), 9})},
                            {"b", Value::array({Value::dictionary({{"c", none}, {"d", Value::array({6})}}),
                                                Value::array({7})})}})},
        {R"([{}, {"x": {"y": {"z": []}}}, []])",
         Value::array({none, Value::dictionary({{"x", Value::dictionary({{"y", Value::dictionary({{"z", empty}})}})}}),
                       empty})},
    };
    for (const auto& c : cases) {
        auto o = parse(c.text);
        ASSERT_TRUE(o.value) << c.text;
        EXPECT_EQ(*o.value, c.value) << c.text;
    }

    // Builds one object of 3000 members, each an array holding its own index. 7919 shares no
    // factor with 1000, so any 1000 consecutive indices give 1000 different names. Index i and
    // index i + 1000 give the same name: i = 1 gives 7919 % 1000 = 919, "k919".
    std::string text = "{";
    Value expected = Value::dictionary();
    for (int i = 0; i < 3000; ++i) {
        const std::string key = "k" + std::to_string((i * 7919) % 1000);  // every name three times, scattered
        // Every member but the first is preceded by a comma.
        text += (i ? ",\"" : "\"") + key + "\": [" + std::to_string(i) + "]";
        // set replaces an earlier entry, so expected keeps the last index for each name, such as
        // [2000] for "k0".
        expected.set(key, Value::array({i}));
    }
    text += "}";
    auto o = parse(text);
    ASSERT_TRUE(o.value);
    EXPECT_EQ(o.value->size(), 1000u);
    EXPECT_EQ(*o.value, expected);
}

// Each grammar option, shown by a text that only it changes.
TEST(JSONParser, EachGrammarOptionChangesOnlyItsCase) {
    // A text that fails under the strict options with failureWithout as its innermost error, and
    // parses to valueWith under options.
    struct Case {
        const char* name;
        std::string_view text;
        Options options;
        Kind failureWithout;
        Value valueWith;
    };
    // Each text breaks only the rule that its option relaxes.
    const Case cases[] = {
        {"commas optional by default, required on request", "[1 2]",
         with([](Options& o) { o.requireCommas = false; }), Kind::MissingCommaInArray, Value::array({1, 2})},
        {"comments", "// line\n[1 /* block */]", with([](Options& o) { o.comments = true; }),
         Kind::UnrecognisedCharacter, Value::array({1})},
        {"JSON light", "{name: 'a b'}", with([](Options& o) { o.jsonLight = true; }), Kind::ExpectedKey,
         Value::dictionary({{"name", "a b"}})},
        {"keyword case", "[tRUE]", with([](Options& o) { o.keywords = Options::Keywords::FirstLetterExactRestAnyCase; }),
         Kind::BadKeyword, Value::array({true})},
        {"fragments", "\"x\"", with([](Options& o) { o.allowFragments = true; }), Kind::NotAContainer, Value("x")},
        {"C spaces", "[\v1\f]", with([](Options& o) { o.whitespace = Options::Whitespace::CSpace; }),
         Kind::UnrecognisedCharacter, Value::array({1})},
        {"Unicode spaces", "[\u00a01\u2028]", with([](Options& o) { o.whitespace = Options::Whitespace::Unicode; }),
         Kind::UnrecognisedCharacter, Value::array({1})},
        {"lenient numbers", "[007]", with([](Options& o) { o.lenientNumbers = true; }), Kind::LeadingZero,
         Value::array({7})},
        {"raw control characters", "[\"a\tb\"]", with([](Options& o) { o.allowControlCharacters = true; }),
         Kind::ControlCharacter, Value::array({"a\tb"})},
        {"lone surrogates replaced", R"(["\udc00"])", with([](Options& o) { o.replaceLoneSurrogates = true; }),
         Kind::LoneLowSurrogate, Value::array({"\uFFFD"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options strict;
        // Default options leave commas optional, so the strict run of the comma case must require
        // them. Its relaxed run then uses the defaults again.
        if (std::string_view(c.name).starts_with("commas")) strict.requireCommas = true;
        auto without = parse(c.text, strict);
        ASSERT_FALSE(without.value);
        // The front of the trace is the innermost cause.
        EXPECT_EQ(without.errors.front().kind, c.failureWithout) << describe(without.errors.front());
        auto with = parse(c.text, c.options);
        // Streamed text is evaluated only when the assertion fails. In that case the helper has
        // already ensured that errors is not empty, so front() is valid.
        ASSERT_TRUE(with.value) << describe(with.errors.front());
        EXPECT_EQ(*with.value, c.valueWith);
    }
}

TEST(JSONParser, NumberModes) {
    // In the default mode, 1 and -0 become integers (-0 comes out as 0), while 1.5, 1E+2 and a
    // number past INT64_MAX stay Decimals holding their source text.
    const std::string_view text = "[1, -0, 1.5, 1E+2, 12345678901234567890]";
    auto decimal = parse(text, with([](Options& o) { o.numbers = Options::Numbers::Decimal; }));
    EXPECT_EQ(*decimal.value, Value::array({Decimal{"1"}, Decimal{"-0"}, Decimal{"1.5"}, Decimal{"1E+2"},
                                            Decimal{"12345678901234567890"}}));
    auto real = parse(text, with([](Options& o) { o.numbers = Options::Numbers::Double; }));
    EXPECT_EQ(*real.value, Value::array({1.0, -0.0, 1.5, 100.0, 12345678901234567890.0}));
    auto mixed = parse(text);
    EXPECT_EQ(*mixed.value, Value::array({1, 0, Decimal{"1.5"}, Decimal{"1E+2"}, Decimal{"12345678901234567890"}}));
    // A Decimal still converts to an integer on demand: "1E+2" gives 100.
    EXPECT_EQ(mixed.value->at(3).toInt(), 100);
    // 1e400 cannot be held by a double. The number fails with BadNumber, and the array around it
    // adds ExpectedValueInArray.
    EXPECT_EQ(parse("[1e400]", with([](Options& o) { o.numbers = Options::Numbers::Double; })).kinds(),
              (std::vector{Kind::BadNumber, Kind::ExpectedValueInArray}));
    // NormalizedDecimal rewrites each number in the plain form that normalizedNumberText produces,
    // so -0 becomes "0" and 1E+2 becomes "100".
    auto plain = parse(text, with([](Options& o) { o.numbers = Options::Numbers::NormalizedDecimal; }));
    EXPECT_EQ(*plain.value, Value::array({Decimal{"1"}, Decimal{"0"}, Decimal{"1.5"}, Decimal{"100"},
                                          Decimal{"12345678901234567890"}}));
    // 1e166 lies beyond the plain form's range, so in this mode it fails as a bad number.
    EXPECT_EQ(parse("[1e166]", with([](Options& o) { o.numbers = Options::Numbers::NormalizedDecimal; })).kinds(),
              (std::vector{Kind::BadNumber, Kind::ExpectedValueInArray}));
}

// The plain form of numbers: what a decimal number type writes, within the
// range of a 38-digit decimal with an exponent from -128 to 127.
TEST(JSONParser, NormalizedNumberText) {
    // Each input paired with its plain text, or with nullopt where there is none. The bounds
    // follow from the stated range: a value must stay below 10^38 × 10^127 = 10^165. So 1e164, 165
    // digits, passes and 1e165 fails. At the small end, 1e-128 is the least exponent, and 1e-129
    // fails.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"0", "0"},
        {"-0", "0"},
        {"-0.000e5", "0"},
        {"1E+2", "100"},
        {"100.0", "100"},
        {"1.50", "1.5"},
        {"0.5e-3", "0.0005"},
        {"-12.340e1", "-123.4"},
        {"123e-2", "1.23"},
        {"1e164", "1" + std::string(164, '0')},
        {"9.9e164", "99" + std::string(163, '0')},
        {"1e-128", "0." + std::string(127, '0') + "1"},
        {"1e165", std::nullopt},
        {"1e-129", std::nullopt},
        {"1e999999999999999999999", std::nullopt},
        {"007.", "7"},  // the looser forms of lenientNumbers
        {".5", std::nullopt},
        {"1e", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
    };
    // The function is static and reads its input as a number text on its own, with no parser
    // options, yet it accepts the looser "007." form.
    for (const auto& [in, out] : cases) EXPECT_EQ(JSONParser::normalizedNumberText(in), out) << in;
}

TEST(JSONParser, TheStringHookReplacesValuesNotNames) {
    Options o;
    // The hook sees each string value. A Value it returns replaces the string; nullopt keeps the
    // string. The returned Date is fixed and does not depend on the digits.
    o.stringHook = [](std::string_view s) -> std::optional<Value> {
        if (s.starts_with("/Date(")) return Value(Date{1.0});
        return std::nullopt;
    };
    // The member name matches the hook's prefix too, but it stays a plain name.
    auto r = parse(R"({"/Date(1000)/": "/Date(1000)/", "b": "plain"})", o);
    EXPECT_EQ(*r.value, Value::dictionary({{"/Date(1000)/", Date{1.0}}, {"b", "plain"}}));
}

// Failures come innermost first, with one entry per enclosing container.
TEST(JSONParser, FailuresAndTheirWayOut) {
    struct Case {
        std::string_view text;
        std::vector<Kind> kinds;
    };
    // Each text paired with its whole trace. A string or number that fails inside an array adds
    // ExpectedValueInArray, and inside a member adds ExpectedValueForKey, for each level.
    const Case cases[] = {
        {"", {Kind::UnexpectedEnd}},
        {"[1,]", {Kind::TrailingCommaInArray}},
        {"{\"a\":1,}", {Kind::TrailingCommaInObject}},
        {"[1] x", {Kind::GarbageAfterValue}},
        {"1", {Kind::NotAContainer}},
        {"[", {Kind::EndInArray}},
        {"{", {Kind::EndInObject}},
        {"{\"a\":1,", {Kind::EndBeforeKey}},
        {"{1:2}", {Kind::ExpectedKey}},
        {"{\"a\" 1}", {Kind::ExpectedColon}},
        {"{\"a\\x\":1}", {Kind::IllegalEscape, Kind::ExpectedKey}},
        {"[[[tru]]]", {Kind::BadKeyword, Kind::ExpectedValueInArray, Kind::ExpectedValueInArray, Kind::ExpectedValueInArray}},
        {"{\"k\": [+1]}", {Kind::LeadingPlus, Kind::ExpectedValueInArray, Kind::ExpectedValueForKey}},
        {"[01]", {Kind::LeadingZero, Kind::ExpectedValueInArray}},
        {"[-]", {Kind::NoDigitsAfterMinus, Kind::ExpectedValueInArray}},
        {"[1.]", {Kind::NoDigitsAfterPoint, Kind::ExpectedValueInArray}},
        {"[1e]", {Kind::NoDigitsAfterExponent, Kind::ExpectedValueInArray}},
        {"[.5]", {Kind::UnrecognisedCharacter, Kind::ExpectedValueInArray}},
        {"[\"abc", {Kind::EndInString, Kind::ExpectedValueInArray}},
        {"[\"abc\\", {Kind::EndInEscape, Kind::ExpectedValueInArray}},
        {"[\"abc\\n", {Kind::EndAfterEscape, Kind::ExpectedValueInArray}},
        {"[\"\\u12\"]", {Kind::MissingHexDigit, Kind::ExpectedValueInArray}},
        {"[\"\\u12", {Kind::EndInUnicodeEscape, Kind::ExpectedValueInArray}},
        {"[\"\\ud834x\"]", {Kind::MissingLowSurrogate, Kind::ExpectedValueInArray}},
        {"[\"\\ud834\\u0041\"]", {Kind::InvalidLowSurrogate, Kind::ExpectedValueInArray}},
        {"[\"\\udd1e\"]", {Kind::LoneLowSurrogate, Kind::ExpectedValueInArray}},
        {"[/*]", {Kind::UnrecognisedCharacter, Kind::ExpectedValueInArray}},
    };
    for (const Case& c : cases) {
        auto r = parse(c.text);
        // The guard keeps front() from running on an empty trace when a text unexpectedly parses.
        EXPECT_EQ(r.kinds(), c.kinds) << c.text << ": " << (r.errors.empty() ? "" : describe(r.errors.front()));
    }
    auto colon = parse("{\"key\" 1}");
    // An ExpectedColon error carries the key that lacks its colon.
    EXPECT_EQ(colon.errors[0].detail, "key");
    // Three entries: the bad value, then the inner member, then the outer one, each naming its
    // key. The offset 20 is the zero-based byte index of the x.
    auto member = parse("{\"outer\": {\"inner\": x}}");
    ASSERT_EQ(member.errors.size(), 3u);
    EXPECT_EQ(member.errors[1].detail, "inner");
    EXPECT_EQ(member.errors[2].detail, "outer");
    EXPECT_EQ(member.errors[0].offset, 20u);
    // With comments on, an unclosed block comment is its own error and is flagged as reached at
    // the end of the text.
    auto comment = parse("[1 /* open", with([](Options& o) { o.comments = true; }));
    EXPECT_EQ(comment.kinds(), std::vector{Kind::UnterminatedComment});
    EXPECT_TRUE(comment.errors[0].atEnd);
}

// The input is read by its length; NUL is a character like any other.
TEST(JSONParser, NulBytesAndBytesThatAreNotUTF8) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        Kind kind;
    };
    // Each text paired with the kind of its innermost error. The std::string literals keep the
    // embedded NULs that a C string would cut off.
    const Case cases[] = {
        {"[\"a\0b\"]"s, Kind::ControlCharacter},
        {"[1]\0"s, Kind::GarbageAfterValue},
        {"\0[1]"s, Kind::UnrecognisedCharacter},
        {"[\"\xff\"]", Kind::InvalidUTF8},
        {"[\"\xc3\"]", Kind::InvalidUTF8},           // cut short by the quote
        {"[\"\xc0\xaf\"]", Kind::InvalidUTF8},       // overlong "/"
        {"[\"\xed\xa0\x80\"]", Kind::InvalidUTF8},   // a surrogate in UTF-8
        {"[\"\xf4\x90\x80\x80\"]", Kind::InvalidUTF8},  // above U+10FFFF
        {"[\"\xe2\x82", Kind::InvalidUTF8},          // the text ends inside the character
    };
    for (const Case& c : cases) {
        auto r = parse(c.text);
        ASSERT_FALSE(r.errors.empty()) << c.text;
        EXPECT_EQ(r.errors.front().kind, c.kind) << describe(r.errors.front());
    }
    auto nul = parse("[\"a\0b\"]"s);
    // The test fixes the detail of a raw NUL control character as "0".
    EXPECT_EQ(nul.errors[0].detail, "0");
    EXPECT_EQ(*parse("[\"a\\u0000b\"]").value, Value::array({"a\0b"s}));  // an escaped NUL is a character
}

TEST(JSONParser, DepthLimitsHoldWithoutRecursion) {
    Options limited;
    // With a limit of 512, 512 nested arrays parse and 513 fail. That makes 513 entries: TooDeep
    // plus one for each of the 512 arrays still open.
    limited.maxDepth = 512;
    EXPECT_TRUE(parse(nested(512), limited).value);
    auto deep = parse(nested(513), limited);
    ASSERT_EQ(deep.errors.size(), 513u);  // the failure, then one entry per open array
    EXPECT_EQ(deep.errors.front().kind, Kind::TooDeep);

    // No limit of the caller's: the hard limit still holds, and a value that
    // deep can be kept and dropped.
    Options unlimited;
    // A maxDepth of 0 sets no limit of the caller's, but kHardDepthLimit still applies.
    unlimited.maxDepth = 0;
    for (auto [open, close] : {std::pair{"{\"k\":", "}"}, std::pair{"[", "]"}}) {
        // Nests objects under the key "k", then arrays, each exactly as deep as the hard limit
        // allows, with null at the bottom.
        auto hard = parse(nested(JSONParser::kHardDepthLimit, open, close, "null"), unlimited);
        ASSERT_TRUE(hard.value);
        std::size_t depth = 0;
        // Walks down through the first element or the "k" member and counts containers until the
        // null is reached.
        for (const Value* v = &*hard.value; v->isArray() || v->isDictionary();
             v = v->isArray() ? &v->at(0) : v->get("k"))
            ++depth;
        EXPECT_EQ(depth, JSONParser::kHardDepthLimit);
    }
    auto over = parse(nested(JSONParser::kHardDepthLimit + 1), unlimited);
    EXPECT_EQ(over.errors.front().kind, Kind::TooDeep);
}

TEST(JSONParser, HostileInput) {
    // A million opening brackets: one failure, one entry per open array.
    std::size_t count = 0;
    // This starting kind is one the parser should not report first, so finding TooDeep here proves
    // the first error was recorded.
    Kind first = Kind::GarbageAfterValue;
    Options unlimited;
    unlimited.maxDepth = 0;
    // The count reaching kHardDepthLimit + 1 shows that reading stops at the hard limit. There is
    // one TooDeep and one entry per open array, not a million.
    auto v = JSONParser(unlimited).parse(std::string(1000000, '['), [&](const JSONParseError& e) {
        if (count++ == 0) first = e.kind;
    });
    EXPECT_FALSE(v);
    EXPECT_EQ(first, Kind::TooDeep);
    EXPECT_EQ(count, JSONParser::kHardDepthLimit + 1);

    // A 100 MB string, with escapes and multi-byte characters on the way.
    std::string big = "[\"";
    // Each piece is 26 bytes of JSON: 8 letters, 2 for é, the 2-byte escape \n, 4 for U+1D11E and
    // 10 digits. It decodes to 25 bytes, so about 96 MiB comes out of the 100 MiB text, above the
    // 90 MiB checked.
    const std::string piece = "abcdefgh\u00e9\\n\U0001D11E0123456789";
    while (big.size() < 100u * 1024 * 1024) big += piece;
    big += "\"]";
    // The one-argument parse reports no errors to anyone; only the optional result says whether it
    // worked.
    auto huge = JSONParser().parse(big);
    ASSERT_TRUE(huge);
    EXPECT_GT(huge->at(0).asString().size(), 90u * 1024 * 1024);
    EXPECT_TRUE(huge->at(0).asString().starts_with("abcdefgh\u00e9\n\U0001D11E"));

    // Every prefix of a text with every kind of token fails cleanly or parses.
    const std::string all = R"({"a": [1, -2.5e+3, "\u00e9\ud834\udd1e", true, false, null, {"b": "\u00fc\t"}]})";
    // The text is one object, so every shorter prefix, including the empty one, leaves something
    // unclosed and must fail.
    for (std::size_t n = 0; n < all.size(); ++n) EXPECT_FALSE(JSONParser().parse(all.substr(0, n))) << n;
    EXPECT_TRUE(JSONParser().parse(all));
}
