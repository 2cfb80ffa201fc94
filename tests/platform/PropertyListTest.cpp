/*
 * Tests PropertyList reading and writing in the XML and binary formats. richValue and kRichPython
 * describe the same data, one as a Value and one as a Python expression, so plistinterop can have
 * python3's plistlib read what is written here and write what is read here. Further tests cover
 * binary date precision, values with no property-list form, decimals, malformed and hostile input,
 * and the Limits that bound what a read accepts, which refuse oversized files before reading them.
 */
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
    // The inner array mixes an integer, a string and a real.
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

// Must match richValue entry by entry. The Python side compares types strictly, so True must not
// match 1 and "huge" must stay an int. The dates, given to Date as seconds since 1970, must name
// the same moments as these datetime entries.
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
    // Equality is backed by kind checks: the largest uint64 does not fit in an int64 and must come
    // back unsigned, and booleans and reals must keep their kind.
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
    // Lets gtest print the format name in messages in place of the raw struct bytes.
    friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
};

class PropertyListFormats : public ::testing::TestWithParam<FormatCase> {};

}  // namespace

TEST_P(PropertyListFormats, WrittenHereReadByPlistlib) {
    TempDir dir;
    fs::path file = dir / "out.plist";
    ASSERT_TRUE(PropertyList::write(file, richValue(), GetParam().format));
    auto bytes = testsupport::readFile(file);
    // Only the binary form begins with "bplist00"; an XML file must not.
    EXPECT_EQ(bytes.starts_with("bplist00"), GetParam().format == PropertyList::Format::Binary);
    EXPECT_EQ(plistinterop::check(dir.path(), file, kRichPython), "OK");
}

TEST_P(PropertyListFormats, WrittenByPlistlibReadHere) {
    TempDir dir;
    fs::path file = dir / "in.plist";
    // plistlib writes XML when the flag is true and binary otherwise.
    ASSERT_EQ(plistinterop::write(dir.path(), file, kRichPython, GetParam().format == PropertyList::Format::XML), "OK");
    auto v = PropertyList::read(file);
    ASSERT_TRUE(v) << v.error().description();
    expectRich(*v);
}

TEST_P(PropertyListFormats, RoundTripKeepsEveryKind) {
    auto bytes = PropertyList::serialize(richValue(), GetParam().format);
    ASSERT_TRUE(bytes);
    // detectFormat must recognise the format from the bytes alone.
    EXPECT_EQ(PropertyList::detectFormat(*bytes), GetParam().format);
    auto back = PropertyList::parse(*bytes);
    ASSERT_TRUE(back) << back.error().description();
    expectRich(*back);
}

TEST_P(PropertyListFormats, ScalarRootRoundTrips) {
    // The root need not be a container.
    for (const Value& v : {Value("just text"), Value(-7), Value(true), Value(Data{9, 8})}) {
        auto bytes = PropertyList::serialize(v, GetParam().format);
        ASSERT_TRUE(bytes) << v.description();
        auto back = PropertyList::parse(*bytes);
        ASSERT_TRUE(back) << v.description();
        EXPECT_EQ(*back, v);
    }
}

// The name generator gives each instance the suffix XML or Binary.
INSTANTIATE_TEST_SUITE_P(Both, PropertyListFormats,
                         ::testing::Values(FormatCase{PropertyList::Format::XML, "XML"},
                                           FormatCase{PropertyList::Format::Binary, "Binary"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PropertyList, BinaryKeepsFractionsOfSeconds) {
    TempDir dir;
    fs::path file = dir / "date.plist";
    ASSERT_TRUE(PropertyList::write(file, Value::array({Value(Date{1589718896.25})}), PropertyList::Format::Binary));
    // A quarter second must come back as 250000 microseconds on the Python side and as .25 here.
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
        // Five rounds stand for repeated rewrites, where any drift would add up.
        for (int round = 0; round < 5; ++round) {
            auto bytes = PropertyList::serialize(v, PropertyList::Format::Binary);
            ASSERT_TRUE(bytes);
            v = PropertyList::parse(*bytes).value();
        }
        // After five rounds the value must lie within half a microsecond of the original.
        EXPECT_NEAR(v.at(0).asDate().secondsSince1970, when, 5e-7) << std::fixed << when;
        auto again = PropertyList::parse(PropertyList::serialize(v, PropertyList::Format::Binary).value()).value();
        // One more round must then give exactly the same double, so later rewrites change nothing.
        EXPECT_EQ(again.at(0).asDate().secondsSince1970, v.at(0).asDate().secondsSince1970) << std::fixed << when;
    }
    // A fractional date before 2001 written by another program.
    TempDir dir;
    fs::path file = dir / "old.plist";
    // false asks plistlib for the binary form.
    ASSERT_EQ(plistinterop::write(dir.path(), file, "[datetime.datetime(1999, 12, 31, 23, 59, 59, 250000)]", false),
              "OK");
    auto back = PropertyList::read(file);
    ASSERT_TRUE(back);
    EXPECT_DOUBLE_EQ(back->at(0).asDate().secondsSince1970, 946684799.25);
}

TEST(PropertyList, ValuesWithoutAPlistFormAreRefused) {
    Value selfHolding = Value::array();
    // Appending the array to itself makes it contain itself, which no property list can express.
    selfHolding.append(selfHolding);
    struct Case {
        const char* what;
        Value value;
    };
    // Each case must fail in both formats with kWriteInvalidError in kCocoaErrorDomain.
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
    // The same array under two keys is no cycle: it is written once per use and reads back equal.
    Value v = Value::dictionary({{"a", shared}, {"b", shared}});
    auto bytes = PropertyList::serialize(v, PropertyList::Format::Binary);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(PropertyList::parse(*bytes).value(), v);
}

TEST(PropertyList, DecimalsBecomeNumbers) {
    // An integral decimal reads back as an integer, one too large for int64 as unsigned, and a
    // fraction as a real.
    Value v = Value::array({Value(Decimal{"12"}), Value(Decimal{"18446744073709551615"}), Value(Decimal{"2.5"})});
    auto back = PropertyList::parse(PropertyList::serialize(v, PropertyList::Format::Binary).value()).value();
    EXPECT_EQ(back.at(0), Value(12));
    EXPECT_TRUE(back.at(1).isUnsigned());
    EXPECT_EQ(back.at(2), Value(2.5));
}

TEST(PropertyList, MalformedInputIsRefused) {
    Data valid = PropertyList::serialize(richValue(), PropertyList::Format::Binary).value();
    // The first half of a valid binary list.
    Data truncated(valid.begin(), valid.begin() + static_cast<long>(valid.size() / 2));
    Data badTrailer = valid;
    // Overwrites the trailer's last eight bytes, where binaryList below writes the offset table's
    // position.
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
        // Every kind of bad input reports kReadCorruptError.
        EXPECT_EQ(r.error().code, PropertyList::kReadCorruptError) << what;
    }
}

TEST(PropertyList, ReadOfMissingFileIsPosixError) {
    TempDir dir;
    auto r = PropertyList::read(dir / "none.plist");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().domain, kPOSIXErrorDomain);
    // A missing file is reported in the POSIX domain with ENOENT, not as corrupt data.
    EXPECT_EQ(r.error().code, ENOENT);
}

namespace {

// A binary property list built object by object: each object's bytes, and
// the trailer written for them (four-byte offsets and references).
Data binaryList(const std::vector<Data>& objects, std::uint64_t top = 0) {
    // Objects follow the eight-byte header back to back, and each one's starting offset is
    // recorded.
    Data out = toData("bplist00");
    std::vector<std::uint64_t> offsets;
    for (const Data& object : objects) {
        offsets.push_back(out.size());
        out.insert(out.end(), object.begin(), object.end());
    }
    // Appends v big-endian in width bytes: put(0x0102, 4) appends 00 00 01 02.
    auto put = [&](std::uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    // Where the offset table begins, recorded in the trailer. For binaryList({arrayObject({0})}):
    // header 8 bytes, one 5-byte object at 8, so table is 13, with 1 object and top 0.
    const std::uint64_t table = out.size();
    for (std::uint64_t offset : offsets) put(offset, 4);
    out.insert(out.end(), 6, 0);
    out.push_back(4);  // offset size
    out.push_back(4);  // reference size
    put(objects.size(), 8);
    // top is the index of the root object, 0 unless given.
    put(top, 8);
    put(table, 8);
    return out;
}

// An array object holding the given references.
Data arrayObject(const std::vector<std::uint32_t>& refs) {
    Data o;
    // Fewer than 15 references fit in the low four bits of the marker byte; larger counts follow
    // two fixed bytes as a four-byte big-endian number.
    if (refs.size() < 15) {
        o.push_back(static_cast<std::uint8_t>(0xA0 | refs.size()));
    } else {
        o = {0xAF, 0x12};
        for (int i = 3; i >= 0; --i) o.push_back(static_cast<std::uint8_t>(refs.size() >> (8 * i)));
    }
    // Each reference takes four bytes, matching the reference size in binaryList's trailer.
    for (std::uint32_t r : refs)
        for (int i = 3; i >= 0; --i) o.push_back(static_cast<std::uint8_t>(r >> (8 * i)));
    return o;
}

// Arrays nested `levels` deep, in either form.
Data nestedArrays(std::size_t levels, PropertyList::Format format) {
    if (format == PropertyList::Format::XML) {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
        for (std::size_t i = 0; i < levels; ++i) xml += "<array>";
        for (std::size_t i = 0; i < levels; ++i) xml += "</array>";
        return toData(xml + "</plist>");
    }
    std::vector<Data> objects;
    // Object i refers only to object i + 1 and the last is empty, so with the root at 0 the list
    // is exactly levels arrays deep; for 3 levels: [1], [2], [].
    for (std::size_t i = 0; i + 1 < levels; ++i) objects.push_back(arrayObject({static_cast<std::uint32_t>(i + 1)}));
    objects.push_back(arrayObject({}));
    return binaryList(objects);
}

}  // namespace

// A list nested hundreds of thousands of levels deep used to overflow the
// reading thread's stack inside libplist (its free recurses per level, its
// binary reader too): such lists, and lists that grow by references or
// hold themselves, are refused before libplist reads them.
TEST(PropertyList, HostileShapesAreRefusedWithoutReadingThem) {
    // 40 arrays each hold two references to the next, then one final object: 41 objects in the
    // file, but 2^40 leaves if every reference were copied.
    std::vector<Data> doubling;  // each level refers twice to the next: 2^40 nodes once copied
    for (std::uint32_t i = 0; i < 40; ++i) doubling.push_back(arrayObject({i + 1, i + 1}));
    doubling.push_back(toData("\x51x"));
    // The 1000 arrays below really nest 1000 deep, beyond 512; the stray closing tags before the
    // root and inside comments must not offset that count.
    std::string hiddenClosings = "<?xml version=\"1.0\"?>";
    for (int i = 0; i < 1000; ++i) hiddenClosings += "</array>";
    hiddenClosings += "<plist>";
    for (int i = 0; i < 1000; ++i) hiddenClosings += "<array><!-- </array> -->";
    hiddenClosings += "</plist>";
    struct Case {
        const char* what;
        Data bytes;
        const char* reason;
    };
    // Each reason is matched as part of the error description. 514 levels is the smallest count
    // refused here, and 513 the largest read below.
    const Case cases[] = {
        {"300,000 arrays deep (XML)", nestedArrays(300000, PropertyList::Format::XML), "nested deeper than 512"},
        {"300,000 arrays deep (binary)", nestedArrays(300000, PropertyList::Format::Binary), "nested deeper than 512"},
        {"one level too deep (XML)", nestedArrays(514, PropertyList::Format::XML), "nested deeper than 512"},
        {"one level too deep (binary)", nestedArrays(514, PropertyList::Format::Binary), "nested deeper than 512"},
        {"closing tags in a comment and before the root", toData(hiddenClosings), "nested deeper than 512"},
        {"references doubling at every level", binaryList(doubling), "more than"},
        {"an array holding itself", binaryList({arrayObject({0})}), "holds itself"},
        {"a reference beyond the objects", binaryList({arrayObject({7})}), "out of range"},
        {"a count beyond the bytes", binaryList({toData("\x5f\x13\x7f\xff\xff\xff\xff\xff\xff\xff")}),
         "runs past its end"},
    };
    for (const Case& c : cases) {
        auto r = PropertyList::parse(c.bytes);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().code, PropertyList::kReadCorruptError) << c.what;
        // Each case must be refused as corrupt and name its own cause.
        EXPECT_NE(r.error().description().find(c.reason), std::string::npos) << c.what << ": " << r.error().description();
    }
    // The deepest lists allowed read in both forms.
    for (auto format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
        // The walk below counts the levels by following the first element down to an empty array.
        auto r = PropertyList::parse(nestedArrays(513, format));
        ASSERT_TRUE(r) << r.error().description();
        const Value* v = &*r;
        int levels = 1;
        while (!v->asArray().empty()) v = &v->at(0), ++levels;
        EXPECT_EQ(levels, 513);
    }
}

TEST(PropertyList, ReadersChooseSmallerLimits) {
    const Data list = PropertyList::serialize(richValue(), PropertyList::Format::Binary).value();
    const Data xml = PropertyList::serialize(richValue(), PropertyList::Format::XML).value();
    struct Case {
        const char* what;
        PropertyList::Limits limits;
        const char* reason;
    };
    // Each limit is below what richValue needs: its serialized forms exceed 100 bytes, it nests
    // more than one level deep, and its fifteen entries alone exceed 10 objects.
    const Case cases[] = {
        {"bytes", {.maxBytes = 100}, "larger than 100 bytes"},
        {"depth", {.maxDepth = 1}, "nested deeper than 1"},
        {"objects", {.maxObjects = 10}, "more than 10 objects"},
    };
    for (const Case& c : cases) {
        for (const Data& bytes : {list, xml}) {
            auto r = PropertyList::parse(bytes, c.limits);
            ASSERT_FALSE(r) << c.what;
            EXPECT_NE(r.error().description().find(c.reason), std::string::npos) << r.error().description();
        }
    }
    // Objects that a writer shares (as Python's does) are read, each
    // reference its own copy, within the limits.
    TempDir dir;
    const fs::path file = dir / "shared.plist";
    // plistlib writes the 100 equal [['s']] lists once and refers to that copy from each place.
    ASSERT_EQ(plistinterop::write(dir.path(), file, "[[1, 'two'], *([['s']] * 100)]", false), "OK");
    // Counting each list, number and string once, the copies come to 1 + 3 + 100 × 3 = 304
    // objects: within 400 but over 200.
    auto shared = PropertyList::read(file, {.maxObjects = 400});
    ASSERT_TRUE(shared) << shared.error().description();
    // 101 is the first list plus the 100 copies.
    EXPECT_EQ(shared->asArray().size(), 101u);
    EXPECT_FALSE(PropertyList::read(file, {.maxObjects = 200}));
}

TEST(PropertyList, AFileLargerThanTheLimitIsRefusedUnread) {
    TempDir dir;
    // A gibibyte that takes no room on the disk: its size alone refuses it.
    const fs::path file = dir / "huge.plist";
    testsupport::writeFile(file, "");
    // Extends the empty file to 2^30 bytes; the default limit refuses it by size alone, with EFBIG
    // in the POSIX domain.
    fs::resize_file(file, std::uint64_t{1} << 30);
    auto r = PropertyList::read(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().domain, kPOSIXErrorDomain);
    EXPECT_EQ(r.error().code, EFBIG);
    // Rewriting the same path replaces the huge file with a small one, which reads under the
    // default limit but not with maxBytes 64.
    ASSERT_TRUE(PropertyList::write(file, richValue(), PropertyList::Format::XML));
    EXPECT_FALSE(PropertyList::read(file, {.maxBytes = 64}));
    EXPECT_TRUE(PropertyList::read(file));
}
