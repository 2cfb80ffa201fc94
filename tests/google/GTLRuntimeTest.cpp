// The dynamic-properties runtime: resolution of selectors to accessors, the
// eleven accessor kinds read and written through typed and by-name
// accessors, stored dispatch, maps merged along the class chain.

#include <gtest/gtest.h>

#include "GTLTestModels.h"
#include "google/GTLDateTime.h"
#include "google/GTLRuntimeCommon.h"
#include "platform/Error.h"

using platform::Value;

namespace {

// A class declared by hand, with attribute strings the typed tables never
// produce.
const GTLClass& rawClass() {
    static const GTLClass cls("GTLTestRaw", &GTLObject::staticClass(),
                              {
                                  {"plain", "T@\"NSString\",C,N"},                // not dynamic
                                  {"nickname", "T@\"NSStringWithExtras\",&,N,D"},  // a longer class name
                                  {"missing", "T@\"GTLTestNoSuchClass\",&,N,D"},   // a class that does not exist
                                  {"flag", "TB,N,D"},                              // bool encoding
                                  {"odd", "Tv,N,D"},                               // a type the table lacks
                                  {"early", "T@\"NSString\",D,N"},                 // dynamic flag before another
                                  {"decoy", "T@\"NSString\",C,N,Dx"},              // ",Dx" is no dynamic flag
                                  {"counted", "Tq,N,D"},
                              });
    return cls;
}

std::shared_ptr<GTLObject> rawObject(Value json) { return GTLObject::objectOfClassWithJSON(rawClass(), json); }

std::shared_ptr<GTLTestEveryKind> everyKind(Value json) { return GTLTestEveryKind::objectWithJSON(std::move(json)); }

}  // namespace

TEST(GTLRuntime, NumbersReadExactlyAndSafelyFromAnyJSON) {
    struct Case {
        Value stored;
        std::int64_t asInt64;
        std::uint64_t asUInt64;
        double asDouble;
    };
    const Case cases[] = {
        {Value(5), 5, 5, 5},
        {Value("12345678901234567"), 12345678901234567, 12345678901234567ull, 12345678901234568.0},
        {Value("-9223372036854775808"), INT64_MIN, 0, -9223372036854775808.0},
        {Value("18446744073709551615"), 0, UINT64_MAX, 18446744073709551615.0},
        {Value(3.9), 3, 3, 3.9},
        {Value(-3.9), -3, 0, -3.9},
        {Value(1e30), 0, 0, 1e30},  // beyond 64 bits: 0, never undefined behaviour
        {Value("2.5"), 2, 2, 2.5},
        {Value("1e3"), 1000, 1000, 1000},
        {Value("abc"), 0, 0, 0},    // text that is no number
        {Value(" 7"), 0, 0, 0},     // not wholly a number
        {Value(true), 1, 1, 1},
        {Value::dictionary(), 0, 0, 0},
        {Value(), 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.description());
        auto object = everyKind(Value::dictionary({{"count", c.stored}, {"bytes", c.stored}, {"score", c.stored}}));
        EXPECT_EQ(object->count(), c.asInt64);
        EXPECT_EQ(object->bytes(), c.asUInt64);
        EXPECT_DOUBLE_EQ(object->score(), c.asDouble);
    }
    // Absent reads as 0.
    auto empty = GTLTestEveryKind::object();
    EXPECT_EQ(empty->count(), 0);
    EXPECT_EQ(empty->score(), 0);
}

TEST(GTLRuntime, NumericSettersStoreJSONNumbers) {
    auto object = GTLTestEveryKind::object();
    object->setCount(5);
    object->setBytes(UINT64_MAX);
    object->setRatio(0.1f);
    object->setScore(2.5);
    object->setStarred(true);
    object->setHidden(false);
    EXPECT_EQ(*object->JSONValueForKey("count"), Value(5));
    EXPECT_TRUE(object->JSONValueForKey("bytes")->isUnsigned());
    EXPECT_EQ(object->JSONValueForKey("bytes")->asUInt(), UINT64_MAX);
    // A float is written as its own shortest text, not the double it widens to.
    EXPECT_EQ(*object->JSONValueForKey("ratio"), Value(0.1));
    EXPECT_FLOAT_EQ(object->ratio(), 0.1f);
    EXPECT_EQ(*object->JSONValueForKey("score"), Value(2.5));
    EXPECT_EQ(*object->JSONValueForKey("starred"), Value(true));
    EXPECT_EQ(*object->JSONValueForKey("hidden"), Value(false));
    EXPECT_EQ(object->JSONString().find("0.10000000149"), std::string::npos);
}

TEST(GTLRuntime, BooleansReadFromBothEncodingsAndFromText) {
    struct Case {
        Value stored;
        bool expected;
    };
    const Case cases[] = {{Value(true), true}, {Value(false), false}, {Value(1), true},     {Value(0), false},
                          {Value("true"), true}, {Value("YES"), true}, {Value("false"), false},
                          {Value("007"), true},  {Value("0"), false},  {Value(), false},
                          {Value::array(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.description());
        auto object = everyKind(Value::dictionary({{"starred", c.stored}, {"hidden", c.stored}}));
        EXPECT_EQ(object->starred(), c.expected);  // declared Tc
        EXPECT_EQ(object->hidden(), c.expected);   // declared TB
    }
    auto raw = rawObject(Value::dictionary({{"flag", true}}));
    EXPECT_EQ(GTLRuntimeCommon::getter(*raw, "flag"), GTLValue(true));
    GTLRuntimeCommon::setter(*raw, "setFlag:", GTLValue(false));
    EXPECT_EQ(*raw->JSONValueForKey("flag"), Value(false));
}

TEST(GTLRuntime, StringsAndNumbersOfTheWrongTypeReadAsAbsent) {
    auto object = everyKind(Value::dictionary({{"title", 42}, {"fileSize", "12345678901234567"}}));
    // A number read as a string gives its decimal text.
    EXPECT_EQ(object->title(), "42");
    // The by-name getter hands out the stored value as it is.
    EXPECT_EQ(GTLRuntimeCommon::getter(*object, "title"), GTLValue(42));
    // A 17-digit integer sent as text reads as that integer.
    EXPECT_EQ(object->fileSize(), Value(std::int64_t{12345678901234567}));

    struct Case {
        Value stored;
        std::optional<std::string> title;
        std::optional<Value> fileSize;
    };
    const Case cases[] = {
        {Value("text"), "text", std::nullopt},
        {Value(2.5), "2.5", Value(2.5)},
        {Value("1.25"), "1.25", Value(platform::Decimal{"1.25"})},
        {Value(true), std::nullopt, Value(true)},
        {Value(), std::nullopt, std::nullopt},
        {Value::array({1}), std::nullopt, std::nullopt},
        {Value::dictionary({{"a", 1}}), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.description());
        auto o = everyKind(Value::dictionary({{"title", c.stored}, {"fileSize", c.stored}}));
        EXPECT_EQ(o->title(), c.title);
        EXPECT_EQ(o->fileSize(), c.fileSize);
    }

    object->setTitle("Report");
    EXPECT_EQ(*object->JSONValueForKey("title"), Value("Report"));
    object->setTitle(std::nullopt);
    EXPECT_FALSE(object->JSONValueForKey("title"));
    object->setFileSize(Value(7));
    EXPECT_EQ(*object->JSONValueForKey("fileSize"), Value(7));
    object->setFileSize(std::nullopt);
    EXPECT_FALSE(object->JSONValueForKey("fileSize"));
}

TEST(GTLRuntime, KeyMapRenamesProperties) {
    auto object = everyKind(Value::dictionary({{"id", "abc"}, {"description", "Notes"}}));
    EXPECT_EQ(object->identifier(), "abc");
    EXPECT_EQ(object->descriptionProperty(), "Notes");
    object->setIdentifier("xyz");
    EXPECT_EQ(*object->JSONValueForKey("id"), Value("xyz"));
    EXPECT_FALSE(object->JSONValueForKey("identifier"));

    // A subclass keeps its superclass's keys and adds its own.
    auto child = GTLTestEveryKindChild::objectWithJSON(Value::dictionary({{"id", "c1"}, {"extra_title", "E"}}));
    EXPECT_EQ(child->identifier(), "c1");
    EXPECT_EQ(child->extraTitle(), "E");
    auto merged = GTLObject::propertyToJSONKeyMapForClass(GTLTestEveryKindChild::staticClass());
    EXPECT_EQ(*merged, (GTLKeyMap{{"descriptionProperty", "description"},
                                  {"extraTitle", "extra_title"},
                                  {"identifier", "id"}}));
    // Computed once and kept.
    EXPECT_EQ(merged, GTLObject::propertyToJSONKeyMapForClass(GTLTestEveryKindChild::staticClass()));
}

TEST(GTLRuntime, DateTimesAreCachedAndNullStaysNull) {
    auto object = everyKind(Value::dictionary({{"modifiedDate", "2012-01-31T10:20:30.25Z"}}));
    auto date = object->modifiedDate();
    ASSERT_TRUE(date);
    EXPECT_EQ(date->RFC3339String(), "2012-01-31T10:20:30.250Z");
    EXPECT_EQ(object->modifiedDate(), date);  // the same instance again

    auto later = GTLDateTime::dateTimeWithRFC3339String("2013-02-01T00:00:00Z");
    object->setModifiedDate(later);
    EXPECT_EQ(*object->JSONValueForKey("modifiedDate"), Value("2013-02-01T00:00:00Z"));
    EXPECT_EQ(object->modifiedDate(), later);

    // The JSON null reads as the null value, not as nil.
    auto cleared = everyKind(Value::dictionary({{"modifiedDate", Value()}}));
    EXPECT_TRUE(GTLRuntimeCommon::getter(*cleared, "modifiedDate").isNull());
    EXPECT_EQ(cleared->modifiedDate(), nullptr);
    GTLRuntimeCommon::setter(*object, "setModifiedDate:", GTLValue::null());
    EXPECT_TRUE(object->JSONValueForKey("modifiedDate")->isNull());
    EXPECT_TRUE(GTLRuntimeCommon::getter(*object, "modifiedDate").isNull());

    // Anything but text reads as absent; nil removes the key.
    auto odd = everyKind(Value::dictionary({{"modifiedDate", 5}}));
    EXPECT_TRUE(GTLRuntimeCommon::getter(*odd, "modifiedDate").isNil());
    object->setModifiedDate(nullptr);
    EXPECT_FALSE(object->JSONValueForKey("modifiedDate"));
}

TEST(GTLRuntime, ArraysDecodeWithTheirElementClass) {
    auto object = everyKind(Value::dictionary({
        {"tags", Value::array({"a", Value::dictionary({{"x", 1}}), Value::array({2})})},
        {"parents", Value::array({Value::dictionary({{"id", "p1"}}), "junk", Value::dictionary({{"id", "p2"}})})},
        {"ownerNames", Value::array({"Ann", 5, Value()})},
    }));
    auto tags = object->tags();
    ASSERT_TRUE(tags);
    ASSERT_EQ(tags->size(), 3u);
    EXPECT_EQ((*tags)[0], GTLValue("a"));
    ASSERT_TRUE((*tags)[1].object());
    EXPECT_EQ(&(*tags)[1].object()->gtlClass(), &GTLObject::staticClass());
    EXPECT_TRUE((*tags)[2].array());
    EXPECT_EQ(object->tags(), tags);  // the cached array

    auto parents = object->parents();
    ASSERT_TRUE(parents);
    ASSERT_EQ(parents->size(), 2u);  // the string element is left out
    EXPECT_EQ((*parents)[0]->identifier(), "p1");
    EXPECT_EQ((*parents)[1]->identifier(), "p2");
    EXPECT_EQ(object->ownerNames(), (std::vector<std::string>{"Ann", "5"}));

    // Setting an array stores its elements' JSON; the elements stay shared.
    auto parent = GTLTestParent::object();
    parent->setIdentifier("root");
    object->setParents(std::vector{parent});
    parent->setIsRoot(Value(true));
    EXPECT_EQ(*object->JSONValueForKey("parents"),
              Value::array({Value::dictionary({{"id", "root"}, {"isRoot", true}})}));
    object->setOwnerNames(std::vector<std::string>{"Bo"});
    EXPECT_EQ(*object->JSONValueForKey("ownerNames"), Value::array({"Bo"}));
    object->setOwnerNames(std::nullopt);
    EXPECT_FALSE(object->JSONValueForKey("ownerNames"));

    // A stored value that is no array is handed out as it is.
    auto odd = everyKind(Value::dictionary({{"tags", "x"}}));
    EXPECT_EQ(GTLRuntimeCommon::getter(*odd, "tags"), GTLValue("x"));
    EXPECT_EQ(odd->tags(), nullptr);
}

TEST(GTLRuntime, EmptyObjectsInsideArraysKeepTheirPlace) {
    Value json = Value::dictionary({{"parents", Value::array({Value::dictionary(), Value::dictionary({{"id", "p"}})})}});
    auto object = everyKind(json);
    auto parents = object->parents();
    ASSERT_TRUE(parents);
    ASSERT_EQ(parents->size(), 2u);
    EXPECT_FALSE((*parents)[0]->identifier());
    EXPECT_EQ((*parents)[1]->identifier(), "p");
    EXPECT_EQ(object->JSON(), json);
}

TEST(GTLRuntime, AnyObjectDecodesByJSONType) {
    auto object = everyKind(Value::dictionary({{"extra", Value::dictionary({{"a", 1}})}}));
    GTLValue extra = object->extra();
    ASSERT_TRUE(extra.object());
    EXPECT_EQ(object->extra().object(), extra.object());
    object->setExtra(GTLValue("text"));
    EXPECT_EQ(object->extra(), GTLValue("text"));
    EXPECT_EQ(*object->JSONValueForKey("extra"), Value("text"));
    object->setExtra(GTLValue());
    EXPECT_FALSE(object->JSONValueForKey("extra"));
}

TEST(GTLRuntime, ChildObjectSharesItsDictionaryWithTheParent) {
    auto parent = GTLTestEveryKind::object();
    auto labels = GTLTestLabels::object();
    parent->setLabels(labels);
    labels->setStarred(true);
    EXPECT_EQ(*parent->JSONValueForKey("labels"), Value::dictionary({{"starred", true}}));
    EXPECT_EQ(parent->labels(), labels);

    // The same for a child decoded from the parent's JSON.
    auto decoded = everyKind(Value::dictionary({{"labels", Value::dictionary({{"trashed", false}})}}));
    auto child = decoded->labels();
    ASSERT_TRUE(child);
    EXPECT_EQ(decoded->labels(), child);
    child->setTrashed(true);
    EXPECT_EQ(decoded->JSON()["labels"]["trashed"], Value(true));

    // JSON null clears, nil removes.
    GTLRuntimeCommon::setter(*parent, "setLabels:", GTLValue::null());
    EXPECT_TRUE(parent->JSONValueForKey("labels")->isNull());
    EXPECT_TRUE(GTLRuntimeCommon::getter(*parent, "labels").isNull());
    EXPECT_EQ(parent->labels(), nullptr);
    parent->setLabels(nullptr);
    EXPECT_FALSE(parent->JSONValueForKey("labels"));
}

TEST(GTLRuntime, TypedGetterReadsAnotherClassAgainAsTheDeclaredOne) {
    // The server's "kind" makes the factory pick an unrelated class.
    GTLObject::registerObjectClassForKind("test#other", GTLTestOther::staticClass());
    auto object = everyKind(Value::dictionary({
        {"labels", Value::dictionary({{"kind", "test#other"}, {"starred", true}})},
        {"parents", Value::array({Value::dictionary({{"kind", "test#other"}, {"id", "p9"}})})},
    }));
    // By name: what the factory made.
    EXPECT_TRUE(GTLRuntimeCommon::getter(*object, "labels").as<GTLTestOther>());
    // Typed: a GTLTestLabels over the same dictionary, from then on in the cache.
    auto labels = object->labels();
    ASSERT_TRUE(labels);
    EXPECT_TRUE(labels->starred());
    EXPECT_EQ(object->labels(), labels);
    labels->setViewed(true);
    EXPECT_EQ(object->JSON()["labels"]["viewed"], Value(true));
    auto parents = object->parents();
    ASSERT_TRUE(parents);
    ASSERT_EQ(parents->size(), 1u);
    EXPECT_EQ((*parents)[0]->identifier(), "p9");

    // A value of another JSON type reads as absent.
    auto text = everyKind(Value::dictionary({{"labels", "not an object"}}));
    EXPECT_EQ(text->labels(), nullptr);
    EXPECT_EQ(GTLRuntimeCommon::getter(*text, "labels"), GTLValue("not an object"));
}

TEST(GTLRuntime, SurrogatesReplaceDecodedClasses) {
    auto surrogates = std::make_shared<const std::map<const GTLClass*, const GTLClass*>>(
        std::map<const GTLClass*, const GTLClass*>{{&GTLTestParent::staticClass(), &GTLTestSpecialParent::staticClass()}});
    auto object = GTLObject::objectForJSON(
        Value::dictionary({{"parents", Value::array({Value::dictionary({{"id", "s"}})})}}),
        &GTLTestEveryKind::staticClass(), surrogates);
    auto typed = std::dynamic_pointer_cast<GTLTestEveryKind>(object);
    ASSERT_TRUE(typed);
    auto parents = typed->parents();
    ASSERT_TRUE(parents);
    ASSERT_EQ(parents->size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<GTLTestSpecialParent>((*parents)[0]));
    EXPECT_EQ((*parents)[0]->surrogates(), surrogates);
}

TEST(GTLRuntime, ResolutionFollowsTheDeclarationsAndTheTable) {
    auto raw = rawObject(Value::dictionary({{"plain", "p"}, {"nickname", "Nick"}, {"early", "e"}, {"decoy", "d"},
                                            {"missing", Value::dictionary({{"a", 1}})}, {"odd", 1}}));
    // Not dynamic: not resolved, and the inherited resolution has nothing.
    EXPECT_FALSE(GTLRuntimeCommon::respondsToSelector(*raw, "plain"));
    EXPECT_FALSE(GTLRuntimeCommon::respondsToSelector(*raw, "decoy"));
    try {
        GTLRuntimeCommon::getter(*raw, "plain");
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "NSInvalidArgumentException");
    }
    // A type the table does not know is not resolved either.
    EXPECT_FALSE(GTLRuntimeCommon::respondsToSelector(*raw, "odd"));
    // The dynamic flag may stand before another flag.
    EXPECT_EQ(GTLRuntimeCommon::getter(*raw, "early"), GTLValue("e"));
    // A class name that merely begins with NSString takes the string row.
    EXPECT_EQ(GTLRuntimeCommon::getter(*raw, "nickname"), GTLValue("Nick"));
    EXPECT_EQ(GTLRuntimeCommon::getStoredDispatch(rawClass(), "nickname")->returnClass, &GTLClass::NSString());
    // A class no one knows decodes as GTLObject.
    auto missing = GTLRuntimeCommon::getter(*raw, "missing").object();
    ASSERT_TRUE(missing);
    EXPECT_EQ(&missing->gtlClass(), &GTLObject::staticClass());
    EXPECT_EQ(GTLRuntimeCommon::getStoredDispatch(rawClass(), "missing")->returnClass, nullptr);

    // First letter without case: "Title" reads title, "setTitle:" writes it.
    auto object = everyKind(Value::dictionary({{"title", "T"}}));
    EXPECT_EQ(GTLRuntimeCommon::getter(*object, "Title"), GTLValue("T"));
    GTLRuntimeCommon::setter(*object, "setTitle:", GTLValue("U"));
    EXPECT_EQ(object->title(), "U");
    EXPECT_FALSE(GTLRuntimeCommon::respondsToSelector(*object, "tItle"));
    EXPECT_FALSE(GTLRuntimeCommon::respondsToSelector(*object, "noSuchProperty"));
    EXPECT_THROW(GTLRuntimeCommon::setter(*object, "title", GTLValue("x")), platform::Exception);
}

TEST(GTLRuntime, InheritedPropertiesDispatchFromTheDeclaringClass) {
    auto child = GTLTestEveryKindChild::objectWithJSON(Value::dictionary({{"count", 3}}));
    EXPECT_EQ(child->count(), 3);
    auto declared = GTLRuntimeCommon::getStoredDispatch(GTLTestEveryKind::staticClass(), "count");
    ASSERT_TRUE(declared);
    EXPECT_EQ(declared->jsonKey, "count");
    // Found from the subclass through the chain.
    EXPECT_TRUE(GTLRuntimeCommon::getStoredDispatch(GTLTestEveryKindChild::staticClass(), "count"));
    // The array row records the element class.
    GTLTestEveryKind::object()->parents();
    EXPECT_EQ(GTLRuntimeCommon::getStoredDispatch(GTLTestEveryKind::staticClass(), "parents")->containedClass,
              &GTLTestParent::staticClass());
    EXPECT_EQ(GTLObject::allDeclaredProperties(GTLTestEveryKindChild::staticClass()).front(), "extraTitle");
    auto keys = GTLObject::allKnownKeys(GTLTestEveryKindChild::staticClass());
    EXPECT_NE(std::find(keys.begin(), keys.end(), "extra_title"), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), "id"), keys.end());
    EXPECT_EQ(std::find(keys.begin(), keys.end(), "identifier"), keys.end());
}

TEST(GTLRuntime, StoredDispatchIsMadeOncePerClassAndSelector) {
    auto raw = rawObject(Value::dictionary({{"counted", 1}}));
    std::uint64_t before = GTLRuntimeCommon::storedDispatchCountForTesting();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(GTLRuntimeCommon::getter(*raw, "counted"), GTLValue(std::int64_t{1}));
    EXPECT_EQ(GTLRuntimeCommon::storedDispatchCountForTesting(), before + 1);
    // Another instance of the class uses the same dispatch.
    auto other = rawObject(Value::dictionary({{"counted", 2}}));
    EXPECT_EQ(GTLRuntimeCommon::getter(*other, "counted"), GTLValue(std::int64_t{2}));
    EXPECT_EQ(GTLRuntimeCommon::storedDispatchCountForTesting(), before + 1);
    // The setter is a selector of its own.
    GTLRuntimeCommon::setter(*raw, "setCounted:", GTLValue(4));
    GTLRuntimeCommon::setter(*raw, "setCounted:", GTLValue(5));
    EXPECT_EQ(GTLRuntimeCommon::storedDispatchCountForTesting(), before + 2);
    EXPECT_EQ(*raw->JSONValueForKey("counted"), Value(5));
    // An entry already recorded is kept.
    GTLRuntimeCommon::setStoredDispatch(rawClass(), "counted", nullptr, nullptr, "elsewhere");
    EXPECT_EQ(GTLRuntimeCommon::getStoredDispatch(rawClass(), "counted")->jsonKey, "counted");
}

TEST(GTLRuntime, ConversionsBetweenJSONAndAPIObjects) {
    bool cacheable = true;
    EXPECT_EQ(GTLRuntimeCommon::objectFromJSON(Value("s"), nullptr, nullptr, &cacheable), GTLValue("s"));
    EXPECT_FALSE(cacheable);
    auto date = GTLRuntimeCommon::objectFromJSON(Value("2012-01-31"), &GTLDateTime::staticClass(), nullptr, &cacheable);
    ASSERT_TRUE(date.dateTime());
    EXPECT_TRUE(cacheable);
    EXPECT_TRUE(GTLRuntimeCommon::objectFromJSON(Value(), nullptr, nullptr, &cacheable).isNull());
    EXPECT_FALSE(cacheable);
    EXPECT_TRUE(GTLRuntimeCommon::objectFromJSON(std::nullopt, nullptr, nullptr, &cacheable).isNil());
    EXPECT_TRUE(cacheable);
    // A dictionary with the root class decodes as GTLObject.
    auto object = GTLRuntimeCommon::objectFromJSON(Value::dictionary({{"a", 1}}), &GTLClass::NSObject(), nullptr);
    ASSERT_TRUE(object.object());
    EXPECT_EQ(&object.object()->gtlClass(), &GTLObject::staticClass());

    // Back to JSON: an object without JSON gets an empty dictionary, shared.
    auto child = GTLTestLabels::object();
    auto json = GTLRuntimeCommon::jsonFromAPIObject(GTLValue(child), nullptr, &cacheable);
    ASSERT_TRUE(json);
    EXPECT_TRUE(cacheable);
    EXPECT_TRUE(json->sharesContainerWith(child->JSON()));
    EXPECT_EQ(*GTLRuntimeCommon::jsonFromAPIObject(GTLValue(date.dateTime()), nullptr), Value("2012-01-31"));
    EXPECT_EQ(*GTLRuntimeCommon::jsonFromAPIObject(GTLValue::array({GTLValue(1), GTLValue(child)}), nullptr),
              Value::array({1, Value::dictionary()}));
    EXPECT_FALSE(GTLRuntimeCommon::jsonFromAPIObject(GTLValue(), nullptr));
}
