/*
 * Checks how a managed object model is read from a property-list description and how its pieces
 * behave: entity and attribute lookup, refusal of malformed descriptions, merging the model files
 * of a bundle, coercion of values to an attribute's declared type, and parsing of equality
 * predicate formats. Each test builds its input in memory or in its own temporary directory and
 * checks either the result or the error code. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "StoreTestSupport.h"
#include "TestSupport.h"
#include "platform/Bundle.h"
#include "platform/PropertyList.h"
#include "platform/store/NSPredicate.h"

using namespace platform;
using storetest::attribute;

// The attributes must come back in the order the description lists them, not sorted, and optional
// is the default when the description leaves it out.
TEST(NSManagedObjectModel, ReadsEntitiesAndAttributesInOrder) {
    auto model = storetest::itemModel();
    auto item = model->entityNamed("Item");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->managedObjectClassName(), "NSManagedObject");
    std::vector<std::string> names;
    for (const auto& a : item->attributes()) names.push_back(a.name);
    EXPECT_EQ(names, (std::vector<std::string>{"name", "count", "small", "big", "flag", "ratio", "when", "blob", "info"}));
    EXPECT_EQ(item->attributeNamed("big")->attributeType, NSAttributeType::UnsignedInteger64);
    EXPECT_TRUE(item->attributeNamed("big")->optional);
    EXPECT_TRUE(model->entityNamed("Note"));
    // Entity lookup is case-sensitive: "Note" exists but "note" does not.
    EXPECT_FALSE(model->entityNamed("note"));
}

TEST(NSManagedObjectModel, RefusesMalformedDescriptions) {
    // Wraps one attribute dictionary into a model with a single entity "E", so each case below
    // differs from a valid model only in that attribute.
    auto one = [](Value attr) {
        return Value::dictionary({{"entities", Value::array({Value::dictionary(
                                                  {{"name", Value("E")}, {"attributes", Value::array({attr})}})})}});
    };
    Value defaultTooBig = attribute("n", "Integer 16");
    // 70000 is above 32767, the largest Integer 16 value, so the default value cannot be stored in
    // the declared type.
    defaultTooBig.set("defaultValue", Value(70000));
    // Z_PK is refused because the store uses it as its own key column, as the table layout checked
    // in the persistent store tests shows.
    const std::vector<std::pair<const char*, Value>> cases = {
        {"no entities", Value::dictionary()},
        {"bad entity name", Value::dictionary({{"entities", Value::array({Value::dictionary({{"name", Value("1E")}})})}})},
        {"reserved name", one(attribute("Z_PK", "String"))},
        {"quote in name", one(attribute("a\"b", "String"))},
        {"unknown type", one(attribute("a", "Decimal"))},
        {"default does not fit", one(defaultTooBig)},
        {"entity twice", Value::dictionary({{"entities", Value::array({Value::dictionary({{"name", Value("E")}}),
                                                                       Value::dictionary({{"name", Value("E")}})})}})},
    };
    for (const auto& [what, description] : cases) {
        auto model = NSManagedObjectModel::fromPropertyList(description);
        EXPECT_FALSE(model) << what;
        if (!model) {
            // Every kind of refusal reports the same NSCoreDataError code, so only the case name
            // tells them apart in a failure message.
            EXPECT_EQ(model.error().code, NSCoreDataError) << what;
        }
    }
}

TEST(NSManagedObjectModel, MergesTheModelFilesOfABundle) {
    testsupport::TempDir dir;
    // The Info.plist gives the temporary directory a bundle identifier so that it can be opened as
    // a Bundle below.
    ASSERT_TRUE(PropertyList::write(dir / "Info.plist", Value::dictionary({{"CFBundleIdentifier", Value("t")}}),
                                    PropertyList::Format::XML));
    ASSERT_TRUE(PropertyList::write(dir / "Items.mom", storetest::itemModelDescription(), PropertyList::Format::XML));
    Value other = Value::dictionary(
        {{"entities", Value::array({Value::dictionary({{"name", Value("Other")},
                                                       {"attributes", Value::array({attribute("x", "Double")})}})})}});
    // This file is written in binary format while Items.mom is XML, so the merge must read both
    // formats.
    ASSERT_TRUE(PropertyList::write(dir / "Other.mom", other, PropertyList::Format::Binary));
    Bundle bundle(dir.path());
    auto merged = NSManagedObjectModel::mergedModelFromBundles({&bundle});
    ASSERT_TRUE(merged) << merged.error().description();
    // Items.mom holds Item and Note and Other.mom holds Other, so the merged model has 2 + 1 = 3
    // entities.
    EXPECT_EQ((*merged)->entities().size(), 3u);
    EXPECT_TRUE((*merged)->entityNamed("Other"));

    // The same entity in two files cannot be merged.
    ASSERT_TRUE(PropertyList::write(dir / "Again.mom", storetest::itemModelDescription(), PropertyList::Format::XML));
    // Again.mom repeats Item and Note, so the whole merge fails rather than keeping one copy.
    EXPECT_FALSE(NSManagedObjectModel::mergedModelFromBundles({&bundle}));
}

TEST(NSAttributeDescription, CoercesValuesToItsType) {
    auto attr = [](NSAttributeType t) {
        NSAttributeDescription a;
        a.name = "a";
        a.attributeType = t;
        return a;
    };
    struct Case {
        NSAttributeType type;
        Value in;
        std::optional<Value> out;
    };
    // Cases sit at the edges of each type: 32767 fits Integer 16 but 32768 does not; 2^63 is one
    // past the largest signed 64-bit value; the all-ones unsigned value fits Unsigned Integer 64
    // but -1 does not. Booleans widen to integers, integers widen to Double, and strings are not
    // parsed into numbers or booleans.
    const std::vector<Case> cases = {
        {NSAttributeType::Boolean, Value(1), Value(true)},
        {NSAttributeType::Boolean, Value(false), Value(false)},
        {NSAttributeType::Boolean, Value("yes"), std::nullopt},
        {NSAttributeType::Integer16, Value(32767), Value(32767)},
        {NSAttributeType::Integer16, Value(32768), std::nullopt},
        {NSAttributeType::Integer64, Value(true), Value(1)},
        {NSAttributeType::Integer64, Value(std::uint64_t{1} << 63), std::nullopt},
        {NSAttributeType::UnsignedInteger64, Value(~std::uint64_t{0}), Value(~std::uint64_t{0})},
        {NSAttributeType::UnsignedInteger64, Value(-1), std::nullopt},
        {NSAttributeType::Double, Value(3), Value(3.0)},
        {NSAttributeType::String, Value(3), std::nullopt},
        {NSAttributeType::Date, Value(Date{5}), Value(Date{5})},
        {NSAttributeType::Binary, Value("text"), std::nullopt},
        {NSAttributeType::String, Value(), Value()},
    };
    for (const auto& c : cases) {
        auto got = attr(c.type).coerce(c.in);
        EXPECT_EQ(got.has_value(), c.out.has_value()) << NSAttributeDescription::nameOfType(c.type) << " " << c.in.description();
        if (got && c.out) {
            EXPECT_EQ(*got, *c.out);
            // Checking the type as well as equality means Double must yield the double 3.0 and
            // Boolean an actual bool, not just a value that compares equal.
            EXPECT_EQ(got->type(), c.out->type());
        }
    }
}

TEST(NSPredicate, ReadsEqualityFormats) {
    struct Case {
        const char* format;
        std::vector<Value> args;
        std::vector<NSPredicate::Comparison> want;
    };
    using Op = NSPredicate::Operator;
    // The accepted grammar covers == and =, != and <>, YES and nil, single or double quotes,
    // numeric literals including negatives, %@ placeholders filled in order, and conjunctions
    // written as AND, && or and, with spaces anywhere.
    const std::vector<Case> cases = {
        {"done == %@", {Value(false)}, {{"done", Op::EqualTo, Value(false)}}},
        {"done = YES", {}, {{"done", Op::EqualTo, Value(true)}}},
        {"url != nil", {}, {{"url", Op::NotEqualTo, Value()}}},
        {"method == 'GET' AND running <> 0", {}, {{"method", Op::EqualTo, Value("GET")}, {"running", Op::NotEqualTo, Value(0)}}},
        {"a == \"x y\" && b == -2.5", {}, {{"a", Op::EqualTo, Value("x y")}, {"b", Op::EqualTo, Value(-2.5)}}},
        {"  count==%@ and name==%@ ", {Value(3), Value("n")}, {{"count", Op::EqualTo, Value(3)}, {"name", Op::EqualTo, Value("n")}}},
    };
    for (const auto& c : cases) {
        auto p = NSPredicate::predicateWithFormat(c.format, c.args);
        ASSERT_TRUE(p) << c.format << ": " << p.error().description();
        EXPECT_EQ(p->comparisons(), c.want) << c.format;
    }
    // Refused in turn: no operator, no right-hand side, %@ with no argument, an unsupported
    // operator, OR, a literal on the left, and an unterminated quote.
    for (const char* bad : {"done", "done ==", "done == %@", "done LIKE 1", "done == 1 OR x == 2", "'a' == 1", "a == 'open"}) {
        EXPECT_FALSE(NSPredicate::predicateWithFormat(bad)) << bad;
    }
    // Arguments must match the placeholders exactly, so an extra one is an error too.
    EXPECT_FALSE(NSPredicate::predicateWithFormat("a == 1", {Value(2)})) << "an argument without its %@";
}
