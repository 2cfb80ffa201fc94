// The OneDrive library's JSON reader and writer: the grammar and error
// table as a list of cases, dates, the layout of the writer, cycles, deep
// nesting, and random documents from python's json module read to the same
// values.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "LiveSDK/MSJSONParser.h"
#include "LiveSDK/MSJSONWriter.h"
#include "TestSupport.h"

using namespace platform;
using namespace std::string_literals;

namespace {

// One row of the table: the text is read with the JSON light reader when light is set, else with
// the strict one. When value is empty, the read must fail with exactly this code and this
// localized message.
struct ParseCase {
    std::string text;
    bool light = false;
    std::optional<Value> value{};  // expected value, or else the error below
    std::int64_t code = 0;
    std::string message{};
};

// Builds an array of reals, so that expected values match the reader, which stores every number as
// a double.
Value doubles(std::initializer_list<double> items) {
    Value v = Value::array();
    for (double d : items) v.append(Value(d));
    return v;
}

// Every row is read on its own, and a failure names the row's text through SCOPED_TRACE. Codes
// seen below: 1 when no parser can be made, 2 at an early end of text, 3 for a bad value, 4 when a
// member name is not a string, and 5 to 9 for the finer syntax errors.
TEST(MSJSONParser, GrammarAndErrorTable) {
    // Some rows pin lenient readings: a repeated key keeps the last value ("a" is 2), "01" reads
    // as 1 and "2." as 2. In light mode, "''" inside a quoted string is not an escape: it ends the
    // string, so "['it''s']" fails with code 7.
    const ParseCase cases[] = {
        // Comments and white space (Unicode spaces too) around values.
        {"// a note\n{\"a\": 1}  /* after */ \n", false, Value::dictionary({{"a", 1.0}})},
        {"\xE2\x80\x83[1]\xE3\x80\x80", false, doubles({1})},
        {"{} /* no end", false, {}, 2, "End of file encountered while parsing multi-line comment"},
        {"{} x", false, {}, 9, "Extra text found after root value"},
        {"[1] // fine", false, doubles({1})},
        // Containers.
        {"[1,]", false, {}, 3, "Invalid value found"},
        {"[1 2]", false, {}, 7, "Collection separator expected"},
        {"{\"a\": 1 \"b\": 2}", false, {}, 7, "Object member separator expected"},
        {"{\"key\" 1}", false, {}, 8, "Object name separator expected for member key"},
        {"{\"a\": 1, \"a\": 2}", false, Value::dictionary({{"a", 2.0}})},
        {"[]", false, Value::array()},
        {"{,}", false, {}, 4, "String value is expected"},
        {"{\"a\": 1,}", false, {}, 4, "String value is expected"},
        // The ends of the text.
        {"", false, {}, 2, "Unexpected end of text found looking for value"},
        {"[1, ", false, {}, 2, "Unexpected end of text found parsing collection"},
        {"{", false, {}, 2, "Unexpected end of text found parsing object"},
        {"{\"a\": 1,", false, {}, 2, "Unexpected end of text found parsing object member name"},
        {"\"abc", false, {}, 2, "Unexpected end of text found parsing string value"},
        {"\"a\\", false, {}, 2, "Unexpected end of text found parsing string escape code"},
        // Strings and escapes.
        {"\"\\u00e9\"", false, Value("\xC3\xA9")},
        {"\"\\ud83d\\ude00\"", false, Value("\xF0\x9F\x98\x80")},
        {"\"\\ud800 lone\"", false, Value("\xEF\xBF\xBD lone")},
        {"\"\\u00g9\"", false, {}, 6, "Illegal unicode escape code: 00g9"},
        {"\"\\u00\"", false, {}, 6, "End of text while parsing string unicode escape code"},
        {"\"\\x\"", false, {}, 5, "Illegal string escape found: x"},
        {"\"tab\there\"", false, Value("tab\there")},
        // Keywords: the first letter exactly, the rest in any case.
        {"True", false, {}, 3, "Invalid value found"},
        {"[tRUE, fALSE, nULL]", false, Value::array({true, false, Value()})},
        {"tru", false, {}, 3, "Invalid value found"},
        // Every number is a double.
        {"[1, -2.5, 1e3, 01, 2.]", false, doubles({1, -2.5, 1000, 1, 2})},
        {"-", false, {}, 3, "Invalid value found"},
        {"+1", false, {}, 3, "Invalid value found"},
        // Dates.
        {"\"\\/Date(1000)\\/\"", false, Value(Date{1})},
        {"\"/Date(-1500)/\"", false, Value(Date{-1.5})},
        {"\"\\/Date(1000+0100)\\/\"", false, Value("/Date(1000+0100)/")},
        {"\"/Date(9223372036854775807)/\"", false, Value("/Date(9223372036854775807)/")},
        // JSON light.
        {"{name: 'a b'}", true, Value::dictionary({{"name", "a b"}})},
        {"{name: 'a b'}", false, {}, 4, "String value is expected"},
        {"['it''s']", true, {}, 7, "Collection separator expected"},
        {"[True, word_1.x]", true, Value::array({"True", "word_1.x"})},
        // Text that is not UTF-8 cannot be read at all.
        {"\"\xff\"", false, {}, 1, "Unable to create parser"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        // The case's flag picks the reader; both answer either a value or an Error.
        auto result = c.light ? MSJSONParser::parseJSONLightText(c.text) : MSJSONParser::parseText(c.text);
        if (c.value) {
            ASSERT_TRUE(result.has_value()) << result.error().description();
            EXPECT_EQ(*result, *c.value) << result->description();
            // A whole number such as the 1 in "[1]" must come back as a real, not as an integer
            // type.
            if (result->isArray() && !result->asArray().empty() && result->at(0).isNumber()) {
                EXPECT_TRUE(result->at(0).isReal());
            }
        } else {
            // On failure the error also carries the fixed domain string checked on the next line.
            ASSERT_FALSE(result.has_value()) << result->description();
            EXPECT_EQ(result.error().domain, "MSJSONParserErrorDomain");
            EXPECT_EQ(result.error().code, c.code);
            EXPECT_EQ(result.error().localizedDescription(), c.message);
        }
    }
    // An absent text fails like text that is not UTF-8, with code 1 and no parse attempted.
    auto none = MSJSONParser::parseText(std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code, 1);
    EXPECT_EQ(none.error().localizedDescription(), "Unable to create parser");
}

TEST(MSJSONParser, CommentsCanBeTurnedOff) {
    MSJSONParser parser(std::string("/* c */ 1"));
    parser.setSkipJavascriptComments(false);
    EXPECT_FALSE(parser.parse());
    EXPECT_EQ(parser.error()->code, 3);
    // The same parser can be parsed again after a setting change. The second parse must also clear
    // the earlier error.
    parser.setSkipJavascriptComments(true);
    EXPECT_EQ(parser.parse(), Value(1.0));
    EXPECT_FALSE(parser.error());
}

TEST(MSJSONParser, LinesAndColumnsOfPositions) {
    MSJSONParser parser(std::string("{\n  \"a\": 1,\r\n  \"b\" 2\n}"));
    EXPECT_FALSE(parser.parse());
    ASSERT_TRUE(parser.errorLocation());
    const auto [line, column] = parser.lineNumberForParseLocation(*parser.errorLocation());
    EXPECT_EQ(line, 3u);
    EXPECT_EQ(column, 7u);
    // Positions are 0-based, while the line and column answered are 1-based.
    EXPECT_EQ(parser.lineNumberForParseLocation(0), std::make_pair(std::size_t{1}, std::size_t{1}));
}

TEST(MSJSONParser, NestingIsLimitedNotRecursive) {
    // 512 nested arrays is the deepest text that still reads.
    std::string deep512 = std::string(512, '[') + std::string(512, ']');
    EXPECT_TRUE(MSJSONParser::parseText(deep512));
    // One more level fails with code 3, the same code as a bad value, not with a code of its own.
    std::string deep513 = std::string(513, '[') + std::string(513, ']');
    auto tooDeep = MSJSONParser::parseText(deep513);
    ASSERT_FALSE(tooDeep);
    EXPECT_EQ(tooDeep.error().code, 3);
    // A text of 100,000 "[" fails without exhausting the stack.
    auto huge = MSJSONParser::parseText(std::string(100000, '['));
    // Code 3 rather than 2 shows the depth limit stops the read long before the end of the text is
    // reached.
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().code, 3);
}

TEST(MSJSONParser, DateTexts) {
    // The number is milliseconds, so 1000 gives Date{1}, one second. The escaped and plain slashes
    // may be mixed.
    EXPECT_EQ(MSJSONParser::dateWithJSONStringValue("\\/Date(1000)\\/"), Date{1});
    EXPECT_EQ(MSJSONParser::dateWithJSONStringValue("/Date(1000)\\/"), Date{1});
    // Anything after the closing "/" rejects the whole text, as do an empty number and numbers
    // outside what the reader accepts.
    EXPECT_FALSE(MSJSONParser::dateWithJSONStringValue("/Date(1000)/x"));
    EXPECT_FALSE(MSJSONParser::dateWithJSONStringValue("/Date()/"));
    EXPECT_FALSE(MSJSONParser::dateWithJSONStringValue("/Date(-9223372036854775808)/"));
    EXPECT_FALSE(MSJSONParser::dateWithJSONStringValue("/Date(99999999999999999999)/"));
}

// A canonical text of a value: keys sorted, numbers as "%.17g", strings as
// python's json.dumps with ensure_ascii writes them.
std::string canonical(const Value& v) {
    switch (v.type()) {
        case Value::Type::Null: return "null";
        case Value::Type::Bool: return v.asBool() ? "true" : "false";
        // "%.17g" prints enough digits to tell any two doubles apart. It matches the script's
        // "%.17g" % float(v), which also turns python integers into doubles first.
        case Value::Type::Real: return fmt::format("{:.17g}", v.asReal());
        // Indent -1 gives compact output, and the last argument escapes all non-ASCII, as
        // json.dumps does with ensure_ascii=True.
        case Value::Type::String: return nlohmann::json(v.asString()).dump(-1, ' ', true);
        case Value::Type::Array: {
            std::string out = "[";
            for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + canonical(v.at(i));
            return out + "]";
        }
        case Value::Type::Dictionary: {
            std::string out = "{";
            bool first = true;
            // The script sorts keys by their UTF-8 bytes, so this comparison holds only when
            // asDictionary yields keys in that same order.
            for (const auto& [key, member] : v.asDictionary()) {
                out += (first ? "" : ",") + nlohmann::json(key).dump(-1, ' ', true) + ":" + canonical(member);
                first = false;
            }
            return out + "}";
        }
        // Other types, such as dates, print a bracketed type name. No string from the script can
        // equal it, so the comparison fails.
        default: return "<" + std::string(Value::typeName(v.type())) + ">";
    }
}

// Round trip against an independent implementation. The seeded script writes 300 lines, each a
// JSON pair: a document and its canonical text. Both are read back here.
TEST(MSJSONParser, ReadsRandomDocumentsFromPythonToTheSameValues) {
    testsupport::TempDir dir;
    const std::string script = R"PY(
import json, random, sys
random.seed(20261213)
def text():
    alphabet = "ab /\\\"\t\n\u00e9\u4e2d\U0001F600"
    return "".join(random.choice(alphabet) for _ in range(random.randint(0, 8)))
def value(depth):
    kind = random.randint(0, 6 if depth < 5 else 3)
    if kind == 0: return None
    if kind == 1: return random.random() < 0.5
    if kind == 2: return random.choice([random.randint(-10**15, 10**15), random.uniform(-1e6, 1e6), random.random() * 1e-30])
    if kind == 3: return text()
    if kind <= 5: return [value(depth + 1) for _ in range(random.randint(0, 4))]
    return {text(): value(depth + 1) for _ in range(random.randint(0, 4))}
def canon(v):
    if v is None: return "null"
    if v is True: return "true"
    if v is False: return "false"
    if isinstance(v, (int, float)): return "%.17g" % float(v)
    if isinstance(v, str): return json.dumps(v, ensure_ascii=True)
    if isinstance(v, list): return "[" + ",".join(canon(x) for x in v) + "]"
    return "{" + ",".join(json.dumps(k, ensure_ascii=True) + ":" + canon(v[k]) for k in sorted(v, key=lambda k: k.encode("utf-8"))) + "}"
with open(sys.argv[1], "w", encoding="utf-8") as out:
    for i in range(300):
        doc = value(0)
        seps = random.choice([(",", ":"), (", ", ": "), (" ,", " : ")])
        out.write(json.dumps([json.dumps(doc, ensure_ascii=random.random() < 0.5, separators=seps), canon(doc)]) + "\n")
)PY";
    testsupport::writeFile(dir / "make.py", script);
    int status = 0;
    testsupport::runCommand(testsupport::python3() + " " + (dir / "make.py").string() + " " + (dir / "docs").string(),
                            &status);
    // A failed script, for instance with no python3, stops the test before reading.
    ASSERT_EQ(status, 0);
    std::istringstream lines(testsupport::readFile(dir / "docs"));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        auto pair = nlohmann::json::parse(line);
        const std::string doc = pair[0].get<std::string>();
        auto parsed = MSJSONParser::parseText(doc);
        ASSERT_TRUE(parsed) << doc << "\n" << parsed.error().description();
        // Values are compared through canonical texts, which removes differences of separators,
        // escapes and number spelling.
        EXPECT_EQ(canonical(*parsed), pair[1].get<std::string>()) << doc;
        ++count;
    }
    // Fewer lines than 300 means the script ended early.
    EXPECT_EQ(count, 300);
}

TEST(MSJSONWriter, LayoutEscapesAndValueTexts) {
    // Layout: one tab per level, a line per member or element, and ": " after names.
    EXPECT_EQ(MSJSONWriter::textForValue(Value::dictionary({{"a", Value::array({1, 2.5, true})}})),
              "{\n\t\"a\": [\n\t\t1,\n\t\t2.5,\n\t\ttrue\n\t]\n}");
    EXPECT_EQ(MSJSONWriter::textForValue(Value::dictionary({{"type", "folder"}, {"name", "x"}})),
              "{\n\t\"name\": \"x\",\n\t\"type\": \"folder\"\n}");
    // Keys ignoring case.
    EXPECT_EQ(MSJSONWriter::textForValue(Value::dictionary({{"b", 1}, {"A", 2}, {"c", Value()}})),
              "{\n\t\"A\": 2,\n\t\"b\": 1,\n\t\"c\": null\n}");
    // An empty container still gets the inner line with its tab.
    EXPECT_EQ(MSJSONWriter::textForValue(Value::dictionary()), "{\n\t\n}");
    EXPECT_EQ(MSJSONWriter::textForValue(Value::array()), "[\n\t\n]");
    EXPECT_EQ(MSJSONWriter::textForValue(Value("\tx\xC3\xA9/\"\\\x7F\xF0\x9F\x98\x80")),
              "\"\\tx\\u00e9/\\\"\\\\\\u007f\\ud83d\\ude00\"");
    EXPECT_EQ(MSJSONWriter::escapeStringValue("plain /text/"), "plain /text/");
    EXPECT_EQ(MSJSONWriter::escapeStringValue("a\nb\x01"), "a\\nb\\u0001");
    // Whole numbers as integers, others exactly; no text for NaN or infinities.
    EXPECT_EQ(MSJSONWriter::textForValue(Value::array({3.0, -0.5, 0.1, 1e300, std::numeric_limits<double>::quiet_NaN(),
                                                       -std::numeric_limits<double>::infinity()})),
              "[\n\t3,\n\t-0.5,\n\t0.1,\n\t1e+300,\n\tnull,\n\tnull\n]");
    // Dates as "\/Date(ms)\/", which the parser reads back.
    const std::string date = MSJSONWriter::textForValue(Value(Date{1.5}));
    EXPECT_EQ(date, "\"\\/Date(1500)\\/\"");
    EXPECT_EQ(MSJSONParser::parseText(date), Value(Date{1.5}));
    // Bytes are written as lower-case hex between angle brackets, inside a string.
    EXPECT_EQ(MSJSONWriter::textForValue(Value(Data{1, 0xab})), "\"<01ab>\"");
}

TEST(MSJSONWriter, MemberInformationChoosesMembers) {
    const Value object = Value::dictionary({{"id", "f.1"}, {"Name", "x"}, {"size", 3}});
    // An array of member information picks members in its own order ("size" before "id"). A name
    // the object lacks ("missing") is skipped, and an unnamed member ("Name") is left out.
    EXPECT_EQ(MSJSONWriter(object, Value::array({"size", "missing", "id"})).JSONText(),
              "{\n\t\"size\": 3,\n\t\"id\": \"f.1\"\n}");
    // A dictionary of member information renames each member, and a value that is a container
    // keeps the indented layout.
    MSJSONWriter renamed(Value::dictionary({{"id", "f.1"}, {"Name", Value::array({1})}}),
                         Value::dictionary({{"id", "identifier"}, {"Name", "title"}}));
    EXPECT_EQ(renamed.JSONText(), "{\n\t\"identifier\": \"f.1\",\n\t\"title\": [\n\t\t1\n\t]\n}");
    // JSONText answers a reference to the same kept string on each call.
    EXPECT_EQ(&renamed.JSONText(), &renamed.JSONText());
}

TEST(MSJSONWriter, ACycleRaises) {
    Value array = Value::array({1});
    array.append(array);  // the array holds itself
    try {
        MSJSONWriter::textForValue(array);
        ADD_FAILURE() << "no exception";
    } catch (const MSJSONWriterCycleException& e) {
        EXPECT_EQ(e.name(), "MSJSONWriterCycleException");
        // The reason ends in exactly eight upper-case hex digits.
        EXPECT_TRUE(std::regex_match(e.reason(), std::regex("Cycle found when generating JSON text: [0-9A-F]{8}")))
            << e.reason();
    }
    array.asArray().clear();  // breaks the cycle so that the array can go
}

}  // namespace
