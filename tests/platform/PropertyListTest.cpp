#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "PlistInterop.h"
#include "TestSupport.h"
#include "platform/PropertyList.h"

using namespace platform;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// One value of every kind, with the corners that break converters: signs,
// the unsigned top half, bytes with zeros, markup in text and keys, empty
// containers, nesting.
Value richValue() {
    Value nested = Value::dictionary({{"inner", Value::array({Value(1), Value("two"), Value(3.5)})}});
    return Value::dictionary({
        {"string", Value("h\u00e9llo <&> \"quoted\"")},
        {"key <&>", Value("markup in a key")},
        {"negative", Value(-42)},
        {"min", Value(std::numeric_limits<std::int64_t>::min())},
        {"max", Value(std::numeric_limits<std::int64_t>::max())},
        {"huge", Value(std::numeric_limits<std::uint64_t>::max())},
        {"real", Value(0.1)},
        {"yes", Value(true)},
        {"no", Value(false)},
        {"data", Value(Data{0, 1, 2, 255, 0})},
        {"date", Value(Date{1589718896.0})},
        {"old date", Value(Date{946684799.0})},
        {"empty array", Value::array()},
        {"empty dict", Value::dictionary()},
        {"nested", nested},
    });
}

const char* kRichPython = R"({
    "string": "h\u00e9llo <&> \"quoted\"",
    "key <&>": "markup in a key",
    "negative": -42,
    "min": -2**63,
    "max": 2**63 - 1,
    "huge": 2**64 - 1,
    "real": 0.1,
    "yes": True,
    "no": False,
    "data": b"\x00\x01\x02\xff\x00",
    "date": datetime.datetime(2020, 5, 17, 12, 34, 56),
    "old date": datetime.datetime(1999, 12, 31, 23, 59, 59),
    "empty array": [],
    "empty dict": {},
    "nested": {"inner": [1, "two", 3.5]},
})";

void expectRich(const Value& v) {
    EXPECT_EQ(v, richValue()) << v.description();
    EXPECT_TRUE(v["huge"].isUnsigned()) << "2^64-1 must come back unsigned";
    EXPECT_FALSE(v["negative"].isUnsigned());
    EXPECT_EQ(v["negative"].asInt(), -42);
    EXPECT_EQ(v["min"].asInt(), std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE(v["yes"].isBool()) << "booleans must not turn into integers";
    EXPECT_TRUE(v["real"].isReal());
}

struct FormatCase {
    PropertyList::Format format;
    const char* name;
    friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
};

class PropertyListFormats : public ::testing::TestWithParam<FormatCase> {};

}  // namespace

TEST_P(PropertyListFormats, WrittenHereReadByPlistlib) {
    TempDir dir;
    fs::path file = dir / "out.plist";
    ASSERT_TRUE(PropertyList::write(file, richValue(), GetParam().format));
    auto bytes = testsupport::readFile(file);
    EXPECT_EQ(bytes.starts_with("bplist00"), GetParam().format == PropertyList::Format::Binary);
    EXPECT_EQ(plistinterop::check(dir.path(), file, kRichPython), "OK");
}

TEST_P(PropertyListFormats, WrittenByPlistlibReadHere) {
    TempDir dir;
    fs::path file = dir / "in.plist";
    ASSERT_EQ(plistinterop::write(dir.path(), file, kRichPython, GetParam().format == PropertyList::Format::XML), "OK");
    auto v = PropertyList::read(file);
    ASSERT_TRUE(v) << v.error().description();
    expectRich(*v);
}

TEST_P(PropertyListFormats, RoundTripKeepsEveryKind) {
    auto bytes = PropertyList::serialize(richValue(), GetParam().format);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(PropertyList::detectFormat(*bytes), GetParam().format);
    auto back = PropertyList::parse(*bytes);
    ASSERT_TRUE(back) << back.error().description();
    expectRich(*back);
}

TEST_P(PropertyListFormats, ScalarRootRoundTrips) {
    for (const Value& v : {Value("just text"), Value(-7), Value(true), Value(Data{9, 8})}) {
        auto bytes = PropertyList::serialize(v, GetParam().format);
        ASSERT_TRUE(bytes) << v.description();
        auto back = PropertyList::parse(*bytes);
        ASSERT_TRUE(back) << v.description();
        EXPECT_EQ(*back, v);
    }
}

INSTANTIATE_TEST_SUITE_P(Both, PropertyListFormats,
                         ::testing::Values(FormatCase{PropertyList::Format::XML, "XML"},
                                           FormatCase{PropertyList::Format::Binary, "Binary"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PropertyList, BinaryKeepsFractionsOfSeconds) {
    TempDir dir;
    fs::path file = dir / "date.plist";
    ASSERT_TRUE(PropertyList::write(file, Value::array({Value(Date{1589718896.25})}), PropertyList::Format::Binary));
    EXPECT_EQ(plistinterop::check(dir.path(), file, "[datetime.datetime(2020, 5, 17, 12, 34, 56, 250000)]"), "OK");
    auto back = PropertyList::read(file);
    ASSERT_TRUE(back);
    EXPECT_DOUBLE_EQ(back->at(0).asDate().secondsSince1970, 1589718896.25);
}

TEST(PropertyList, BinaryDatesSurviveEveryRewriteToTheMicrosecond) {
    // Stores read a file, change one entry and write it all back: a date must
    // come back exactly as it went in, however many times that happens, and
    // on either side of 2001.
    const double dates[] = {1781370615.123457, 1781370615.999999, 1781370615.000001, 1589718896.25,
                            946684799.25,      978307199.75,      978307200.5,       -1.5e6 + 0.000003};
    for (double when : dates) {
        Value v = Value::array({Value(Date{when})});
        for (int round = 0; round < 5; ++round) {
            auto bytes = PropertyList::serialize(v, PropertyList::Format::Binary);
            ASSERT_TRUE(bytes);
            v = PropertyList::parse(*bytes).value();
        }
        EXPECT_NEAR(v.at(0).asDate().secondsSince1970, when, 5e-7) << std::fixed << when;
        auto again = PropertyList::parse(PropertyList::serialize(v, PropertyList::Format::Binary).value()).value();
        EXPECT_EQ(again.at(0).asDate().secondsSince1970, v.at(0).asDate().secondsSince1970) << std::fixed << when;
    }
    // A fractional date before 2001 written by another program.
    TempDir dir;
    fs::path file = dir / "old.plist";
    ASSERT_EQ(plistinterop::write(dir.path(), file, "[datetime.datetime(1999, 12, 31, 23, 59, 59, 250000)]", false),
              "OK");
    auto back = PropertyList::read(file);
    ASSERT_TRUE(back);
    EXPECT_DOUBLE_EQ(back->at(0).asDate().secondsSince1970, 946684799.25);
}

TEST(PropertyList, ValuesWithoutAPlistFormAreRefused) {
    Value selfHolding = Value::array();
    selfHolding.append(selfHolding);
    struct Case {
        const char* what;
        Value value;
    };
    std::vector<Case> cases = {
        {"null", Value()},
        {"null inside", Value::dictionary({{"k", Value()}})},
        {"container holding itself", selfHolding},
        {"date beyond 2069", Value(Date{4e9})},
    };
    for (const auto& c : cases) {
        for (auto format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
            auto r = PropertyList::serialize(c.value, format);
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error().domain, kCocoaErrorDomain) << c.what;
            EXPECT_EQ(r.error().code, PropertyList::kWriteInvalidError) << c.what;
        }
    }
    selfHolding.asArray().clear();  // break the cycle so the array is freed
}

TEST(PropertyList, SharedContainersAreWrittenTwiceNotRefused) {
    Value shared = Value::array({Value(1)});
    Value v = Value::dictionary({{"a", shared}, {"b", shared}});
    auto bytes = PropertyList::serialize(v, PropertyList::Format::Binary);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(PropertyList::parse(*bytes).value(), v);
}

TEST(PropertyList, DecimalsBecomeNumbers) {
    Value v = Value::array({Value(Decimal{"12"}), Value(Decimal{"18446744073709551615"}), Value(Decimal{"2.5"})});
    auto back = PropertyList::parse(PropertyList::serialize(v, PropertyList::Format::Binary).value()).value();
    EXPECT_EQ(back.at(0), Value(12));
    EXPECT_TRUE(back.at(1).isUnsigned());
    EXPECT_EQ(back.at(2), Value(2.5));
}

TEST(PropertyList, MalformedInputIsRefused) {
    Data valid = PropertyList::serialize(richValue(), PropertyList::Format::Binary).value();
    Data truncated(valid.begin(), valid.begin() + static_cast<long>(valid.size() / 2));
    Data badTrailer = valid;
    for (std::size_t i = badTrailer.size() - 8; i < badTrailer.size(); ++i) badTrailer[i] = 0xff;
    std::vector<std::pair<const char*, Data>> cases = {
        {"empty", Data{}},
        {"text", toData("not a property list")},
        {"magic only", toData("bplist00")},
        {"truncated binary", truncated},
        {"bad trailer", badTrailer},
        {"unclosed xml", toData("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>")},
    };
    for (const auto& [what, bytes] : cases) {
        auto r = PropertyList::parse(bytes);
        ASSERT_FALSE(r) << what;
        EXPECT_EQ(r.error().code, PropertyList::kReadCorruptError) << what;
    }
}

TEST(PropertyList, ReadOfMissingFileIsPosixError) {
    TempDir dir;
    auto r = PropertyList::read(dir / "none.plist");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().domain, kPOSIXErrorDomain);
    EXPECT_EQ(r.error().code, ENOENT);
}
