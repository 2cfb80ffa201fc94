/*
 * Tests the keyed archiver and unarchiver by archiving values to binary property list data,
 * round-tripping them, and feeding foreign or malformed archives to the unarchiver. Some tests
 * write an archive to a temporary file, and plistinterop::check compares it against an expected
 * object-table expression in which UID(n) references index n of "$objects"; a match returns "OK".
 * The archive and unarchive helpers record failures in gtest and still return a value, so a test
 * can go on to its later expectations.
 */
#include <gtest/gtest.h>

#include <limits>

#include "PlistInterop.h"
#include "TestSupport.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

using namespace platform;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// On failure the error description becomes the gtest message, and empty Data is returned so that
// later checks fail instead of crashing.
Data archive(const Value& v) {
    auto data = KeyedArchiver::archivedDataWithRootObject(v);
    EXPECT_TRUE(data) << (data ? "" : data.error().description());
    return data ? *data : Data{};
}

// On failure the error description becomes the gtest message, and a null Value is returned.
Value unarchive(const Data& d) {
    auto v = KeyedUnarchiver::unarchiveObjectWithData(d);
    EXPECT_TRUE(v) << (v ? "" : v.error().description());
    return v ? *v : Value();
}

// The name is fixed, so a second call in the same directory overwrites the first archive.
fs::path saved(const TempDir& dir, const Data& data) {
    fs::path file = dir / "archive.bin";
    testsupport::writeFile(file, toString(data));
    return file;
}

// The class entries python should find.
const char* kArrayClass =
    R"({"$classname": "NSMutableArray", "$classes": ["NSMutableArray", "NSArray", "NSObject"]})";
// In the container test these entries come last in "$objects": the array's class entry is UID(7)
// and the dictionary's is UID(8).
const char* kDictClass =
    R"({"$classname": "NSMutableDictionary", "$classes": ["NSMutableDictionary", "NSDictionary", "NSObject"]})";

}  // namespace

// The clipboard's form: one absolute path, archived as a string root.
TEST(KeyedArchiver, StringRootHasTheArchiversShape) {
    TempDir dir;
    Data data = archive(Value("/home/u/Documents/report.pdf"));
    // The first eight bytes are the binary property list magic, so the archive is binary, not XML.
    EXPECT_EQ(toString(data).substr(0, 8), "bplist00");
    // Index 0 of "$objects" is the "$null" marker, so the root string is UID(1).
    EXPECT_EQ(plistinterop::check(dir.path(), saved(dir, data),
                                  R"({"$archiver": "NSKeyedArchiver", "$version": 100000,
                                      "$top": {"root": UID(1)},
                                      "$objects": ["$null", "/home/u/Documents/report.pdf"]})"),
              "OK");
}

TEST(KeyedArchiver, ContainersUseKeysObjectsAndClassEntries) {
    TempDir dir;
    // Traced table: the dictionary is 1, "k" 2, "v" 3, "list" 4, the array 5, the integer 5 is 6,
    // and then the two class entries. The array's second element reuses UID(3), so the equal
    // string "v" is stored once.
    Value v = Value::dictionary({{"k", Value("v")}, {"list", Value::array({Value(5), Value("v")})}});
    std::string expected = std::string(R"({"$archiver": "NSKeyedArchiver", "$version": 100000,
        "$top": {"root": UID(1)},
        "$objects": ["$null",
            {"NS.keys": [UID(2), UID(4)], "NS.objects": [UID(3), UID(5)], "$class": UID(8)},
            "k", "v", "list",
            {"NS.objects": [UID(6), UID(3)], "$class": UID(7)},
            5,
            )") + kArrayClass + ",\n" + kDictClass + "]}";
    EXPECT_EQ(plistinterop::check(dir.path(), saved(dir, archive(v)), expected), "OK");
}

TEST(KeyedArchiver, EveryKindRoundTrips) {
    // Covers every kind. The text "$null" must not turn into the null marker, the uint64 maximum
    // must survive, and a null value must keep its key.
    Value v = Value::dictionary({
        {"string", Value("caf\u00e9")},
        {"dollar null text", Value("$null")},
        {"int", Value(-5)},
        {"big", Value(std::numeric_limits<std::uint64_t>::max())},
        {"real", Value(2.75)},
        {"true", Value(true)},
        {"false", Value(false)},
        {"data", Value(Data{0, 0xff, 7})},
        {"date", Value(Date{1589718896.5})},
        {"null", Value()},
        {"array", Value::array({Value(1), Value::array(), Value::dictionary()})},
        {"dict", Value::dictionary({{"deep", Value::dictionary({{"x", Value("y")}})}})},
    });
    Value back = unarchive(archive(v));
    EXPECT_EQ(back, v) << back.description();
    // Beyond equality, these checks pin the kind: the maximum stays unsigned, true stays a bool,
    // and the null entry stays present and null.
    EXPECT_TRUE(back["big"].isUnsigned());
    EXPECT_TRUE(back["true"].isBool());
    EXPECT_TRUE(back["null"].isNull());
    EXPECT_TRUE(back.contains("null"));
    // Non-container roots, including a zero date and empty data, round-trip on their own.
    for (const Value& root : {Value("only"), Value(3), Value(), Value(Date{0}), Value(Data{})})
        EXPECT_EQ(unarchive(archive(root)), root) << root.description();
}

TEST(KeyedArchiver, DatesAreNSDateObjects) {
    TempDir dir;
    // NS.time counts from an epoch 978307200 seconds after Date's own, so this Date archives as
    // NS.time 10.5.
    Data data = archive(Value(Date{978307200.0 + 10.5}));
    EXPECT_EQ(plistinterop::check(dir.path(), saved(dir, data),
                                  R"({"$archiver": "NSKeyedArchiver", "$version": 100000,
                                      "$top": {"root": UID(1)},
                                      "$objects": ["$null", {"NS.time": 10.5, "$class": UID(2)},
                                                   {"$classname": "NSDate", "$classes": ["NSDate", "NSObject"]}]})"),
              "OK");
}

TEST(KeyedArchiver, SharedContainerStaysSharedAndCyclesAreRefused) {
    Value shared = Value::array({Value("s")});
    Value v = Value::array({shared, shared});
    Value back = unarchive(archive(v));
    ASSERT_EQ(back.size(), 2u);
    // The container referenced twice is archived once and read back as a single shared container.
    EXPECT_TRUE(back.at(0).sharesContainerWith(back.at(1)));
    // The result is a new container, not the one that was archived.
    EXPECT_FALSE(back.at(0).sharesContainerWith(shared));

    Value cyclic = Value::dictionary();
    // The dictionary now holds itself, so archiving it would never end unless the cycle is
    // detected.
    cyclic.set("me", cyclic);
    auto r = KeyedArchiver::archivedDataWithRootObject(cyclic);
    // The self-reference is removed before the assertions, which might return early.
    cyclic.remove("me");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, KeyedArchiver::kInvalidValueError);
}

// An archive written by another writer: immutable class names, a string
// object, a set, data and NSNull objects.
TEST(KeyedUnarchiver, ReadsArchivesMadeElsewhere) {
    TempDir dir;
    fs::path file = dir / "foreign.bin";
    ASSERT_EQ(plistinterop::write(dir.path(), file, R"({
        "$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": UID(1)},
        "$objects": ["$null",
            {"NS.objects": [UID(2), UID(3), UID(5), UID(7), UID(0)], "$class": UID(4)},
            "plain",
            {"NS.string": "boxed", "$class": UID(6)},
            {"$classname": "NSArray", "$classes": ["NSArray", "NSObject"]},
            {"NS.bytes": b"\x01\x02", "$class": UID(8)},
            {"$classname": "NSString", "$classes": ["NSString", "NSObject"]},
            {"$class": UID(9)},
            {"$classname": "NSData", "$classes": ["NSData", "NSObject"]},
            {"$classname": "NSNull", "$classes": ["NSNull", "NSObject"]}]})",
                                  false),
              "OK");
    Value v = unarchive(toData(testsupport::readFile(file)));
    // Traced: UID(2) is a plain string, UID(3) an NSString object read through NS.string, and
    // UID(5) NSData read through NS.bytes. UID(7) is an NSNull object and UID(0) is the "$null"
    // marker, and both read back as null.
    EXPECT_EQ(v, Value::array({Value("plain"), Value("boxed"), Value(Data{1, 2}), Value(), Value()}))
        << v.description();
}

TEST(KeyedUnarchiver, MalformedArchivesAreRefused) {
    TempDir dir;
    const std::string arrayClass = R"({"$classname": "NSArray", "$classes": ["NSArray", "NSObject"]})";
    const std::string dictClass = R"({"$classname": "NSDictionary", "$classes": ["NSDictionary", "NSObject"]})";
    // Builds a well-formed envelope around the given objects and root text, so each case breaks
    // only one thing.
    auto archiveWith = [](const std::string& objects, const std::string& root = "UID(1)") {
        return R"({"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": )" + root +
               R"(}, "$objects": [)" + objects + "]}";
    };
    struct Case {
        const char* what;
        std::string python;
    };
    // Every case must be refused with the corrupt-read error in the Cocoa error domain.
    std::vector<Case> cases = {
        {"another archiver",
         R"({"$archiver": "Other", "$version": 100000, "$top": {"root": UID(1)}, "$objects": ["$null", "x"]})"},
        {"another version",
         R"({"$archiver": "NSKeyedArchiver", "$version": 99, "$top": {"root": UID(1)}, "$objects": ["$null", "x"]})"},
        {"no $top", R"({"$archiver": "NSKeyedArchiver", "$version": 100000, "$objects": ["$null", "x"]})"},
        {"root is no UID", archiveWith(R"("$null", "x")", "1")},
        {"root beyond the table", archiveWith(R"("$null", "x")", "UID(9)")},
        {"empty object table", archiveWith("")},
        {"array holding itself", archiveWith(R"("$null", {"NS.objects": [UID(1)], "$class": UID(2)}, )" + arrayClass)},
        {"element beyond the table", archiveWith(R"("$null", {"NS.objects": [UID(7)], "$class": UID(2)}, )" + arrayClass)},
        {"element is no UID", archiveWith(R"("$null", {"NS.objects": [3], "$class": UID(2)}, )" + arrayClass)},
        {"unknown class",
         archiveWith(R"("$null", {"NS.base": UID(0), "$class": UID(2)}, {"$classname": "NSURL", "$classes": ["NSURL"]})")},
        {"no $class", archiveWith(R"("$null", {"NS.objects": []})")},
        {"$class names a string", archiveWith(R"("$null", {"NS.objects": [], "$class": UID(2)}, "NSArray")")},
        {"key that is no string",
         archiveWith(R"("$null", {"NS.keys": [UID(3)], "NS.objects": [UID(3)], "$class": UID(2)}, )" + dictClass +
                     ", 5")},
        {"keys and objects of unequal length",
         archiveWith(R"("$null", {"NS.keys": [UID(3)], "NS.objects": [], "$class": UID(2)}, )" + dictClass + R"(, "k")")},
        {"date without time",
         archiveWith(R"("$null", {"$class": UID(2)}, {"$classname": "NSDate", "$classes": ["NSDate"]})")},
        {"plain property list", R"({"root": "x"})"},
    };
    // The same file is rewritten for each case.
    for (const auto& c : cases) {
        fs::path file = dir / "bad.bin";
        ASSERT_EQ(plistinterop::write(dir.path(), file, c.python, false), "OK") << c.what;
        auto r = KeyedUnarchiver::unarchiveObjectWithData(toData(testsupport::readFile(file)));
        // r->description() is evaluated only when the assertion fails, that is, when r holds a
        // value.
        ASSERT_FALSE(r) << c.what << " was accepted as " << r->description();
        EXPECT_EQ(r.error().domain, kCocoaErrorDomain) << c.what;
        EXPECT_EQ(r.error().code, KeyedUnarchiver::kReadCorruptError) << c.what;
    }
    // A list nested 300,000 levels deep (it used to overflow the stack).
    std::string deep = "<plist>";
    // Only opening tags are written and none is closed. Reading must refuse the text without
    // nesting 300,000 calls deep.
    for (int i = 0; i < 300000; ++i) deep += "<dict><key>k</key>";
    // Empty data, the bare binary magic, plain text and the deep XML are all refused with the
    // corrupt-read error.
    for (const Data& junk : {Data{}, toData("bplist00"), toData("plain text"), toData(deep)}) {
        auto r = KeyedUnarchiver::unarchiveObjectWithData(junk);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, KeyedUnarchiver::kReadCorruptError);
    }
}

// Many references to one container must not multiply the work.
TEST(KeyedUnarchiver, DeeplySharedGraphStaysSmall) {
    Value level = Value::array({Value("leaf")});
    // Each level holds the previous one twice, so fully expanded the tree would have 2^40 leaves.
    // The archive must store each level once, and reading it must keep the sharing.
    for (int i = 0; i < 40; ++i) level = Value::array({level, level});
    Value back = unarchive(archive(level));
    const Value* v = &back;
    for (int i = 0; i < 40; ++i) {
        // Sharing is checked at each of the 40 levels along the first-element path.
        ASSERT_TRUE(v->at(0).sharesContainerWith(v->at(1)));
        v = &v->at(0);
    }
    // After 40 steps, v is the innermost array, whose only element is "leaf".
    EXPECT_EQ(v->at(0), Value("leaf"));
}
