// JSON-backed model objects: the factory and kinds, equality, copies,
// collections, patches, field lists, additional properties, descriptions,
// result arrays and error objects.

#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "GTLTestModels.h"
#include "google/GTLErrorObject.h"
#include "google/GTLJSONParser.h"
#include "google/GTLResultArray.h"

using platform::Value;

namespace {

// Wraps a class-to-class map in a shared const map, the form in which objects hold their
// surrogates. Tests compare these by pointer, so each call yields a distinct surrogate set.
GTLSurrogates surrogatesOf(std::map<const GTLClass*, const GTLClass*> map) {
    return std::make_shared<const std::map<const GTLClass*, const GTLClass*>>(std::move(map));
}

}  // namespace

TEST(GTLObject, FactoryPicksTheClassFromKindDefaultAndSurrogates) {
    // Nothing to make an object of.
    EXPECT_EQ(GTLObject::objectForJSON(Value::dictionary(), &GTLTestParent::staticClass(), nullptr), nullptr);
    EXPECT_EQ(GTLObject::objectForJSON(Value(), &GTLTestParent::staticClass(), nullptr), nullptr);
    EXPECT_EQ(GTLObject::objectForJSON(Value("text"), &GTLTestParent::staticClass(), nullptr), nullptr);

    // After registration the kind resolves to its class, while an unregistered kind resolves to
    // null rather than to a default.
    GTLObject::registerObjectClassForKind("test#parent", GTLTestParent::staticClass());
    EXPECT_EQ(GTLObject::registeredObjectClassForKind("test#parent"), &GTLTestParent::staticClass());
    EXPECT_EQ(GTLObject::registeredObjectClassForKind("test#unknown"), nullptr);
    Value json = Value::dictionary({{"kind", "test#parent"}, {"id", "x"}});

    // The registry beats the default class.
    auto object = GTLObject::objectForJSON(json, &GTLTestOther::staticClass(), nullptr);
    ASSERT_TRUE(object);
    EXPECT_EQ(&object->gtlClass(), &GTLTestParent::staticClass());
    EXPECT_TRUE(std::dynamic_pointer_cast<GTLTestParent>(object));
    // The object holds the same dictionary, not a copy.
    EXPECT_TRUE(object->JSON().sharesContainerWith(json));

    // A surrogate then replaces the registered class, and is handed on.
    auto surrogates = surrogatesOf({{&GTLTestParent::staticClass(), &GTLTestSpecialParent::staticClass()}});
    // The surrogate lookup runs on the class the registry chose, so mapping GTLTestParent to
    // GTLTestSpecialParent takes effect even though the default is GTLTestOther.
    auto replaced = GTLObject::objectForJSON(json, &GTLTestOther::staticClass(), surrogates);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(&replaced->gtlClass(), &GTLTestSpecialParent::staticClass());
    // The object stores the same shared map it was given (pointer equality), not a copy.
    EXPECT_EQ(replaced->surrogates(), surrogates);

    // Unknown or empty kinds: the default class, else the receiving class.
    auto byDefault = GTLObject::objectForJSON(Value::dictionary({{"kind", "test#unknown"}}),
                                              &GTLTestOther::staticClass(), nullptr);
    // The kind is unregistered, so the default class GTLTestOther applies.
    EXPECT_EQ(&byDefault->gtlClass(), &GTLTestOther::staticClass());
    // With neither a usable kind nor a default class, the class objectForJSON is called on,
    // GTLObject, is used.
    auto byReceiver = GTLObject::objectForJSON(Value::dictionary({{"kind", ""}}), nullptr, nullptr);
    EXPECT_EQ(&byReceiver->gtlClass(), &GTLObject::staticClass());
    // A later registration of a kind replaces the earlier one.
    GTLObject::registerObjectClassForKind("test#replaced", GTLTestParent::staticClass());
    GTLObject::registerObjectClassForKind("test#replaced", GTLTestOther::staticClass());
    // The second registration of the same kind overwrites the first.
    EXPECT_EQ(GTLObject::registeredObjectClassForKind("test#replaced"), &GTLTestOther::staticClass());
    // Registering a kind makes the class known by name.
    EXPECT_EQ(GTLClass::classNamed("GTLTestOther"), &GTLTestOther::staticClass());
}

// Equality needs equal JSON and related classes. A subclass and its base compare equal in both
// directions, while an unrelated class with identical JSON does not.
TEST(GTLObject, EqualityAcrossTheClassChain) {
    Value json = Value::dictionary({{"id", "a"}, {"nested", Value::dictionary({{"x", Value::array({1, 2})}})}});
    // Each object gets its own deep copy, so the mutation below changes only parent's JSON.
    auto base = GTLObject::objectWithJSON(json.deepCopy());
    auto parent = GTLTestParent::objectWithJSON(json.deepCopy());
    auto special = GTLTestSpecialParent::objectWithJSON(json.deepCopy());
    auto other = GTLTestOther::objectWithJSON(json.deepCopy());
    EXPECT_TRUE(base->isEqual(parent.get()));
    EXPECT_TRUE(parent->isEqual(base.get()));
    EXPECT_TRUE(special->isEqual(parent.get()));
    EXPECT_FALSE(parent->isEqual(other.get()));
    EXPECT_FALSE(other->isEqual(parent.get()));
    EXPECT_FALSE(parent->isEqual(nullptr));
    EXPECT_TRUE(parent->isEqual(parent.get()));
    // The hash ignores the class: objects of unrelated classes with equal JSON hash alike, which
    // is allowed because equal hashes need not mean equal objects.
    EXPECT_EQ(base->hash(), other->hash());

    // Deep: a change inside a nested array tells them apart.
    parent->JSON()["nested"]["x"].asArray()[1] = Value(3);
    // The change went through the JSON() reference into the stored nested array. A difference two
    // levels deep is detected, so comparison is deep.
    EXPECT_FALSE(base->isEqual(parent.get()));
    // Two objects without JSON are equal.
    EXPECT_TRUE(GTLTestParent::object()->isEqual(GTLTestParent::object().get()));
    EXPECT_FALSE(GTLTestParent::object()->isEqual(parent.get()));
}

// A copy has the same class and equal JSON and shares the surrogates map, but it owns fresh JSON
// and fresh cached children.
TEST(GTLObject, CopyIsDeepAndKeepsClassAndSurrogates) {
    auto surrogates = surrogatesOf({});
    auto object = GTLTestEveryKind::objectWithJSON(
        Value::dictionary({{"labels", Value::dictionary({{"starred", true}})}, {"title", "T"}}));
    object->setSurrogates(surrogates);
    object->setUserData(std::string("mine"));
    // labels() decodes the nested dictionary and keeps the child object. The copy below must not
    // reuse that cached child.
    auto labels = object->labels();  // fills the cache

    auto copy = GTLCopy(*object);
    ASSERT_TRUE(copy);
    EXPECT_EQ(&copy->gtlClass(), &GTLTestEveryKind::staticClass());
    EXPECT_TRUE(copy->isEqual(object.get()));
    EXPECT_EQ(copy->surrogates(), surrogates);
    // User data is not copied; the copy starts without any.
    EXPECT_FALSE(copy->userData().has_value());
    // Neither the JSON nor the cached children are shared.
    EXPECT_NE(copy->labels(), labels);
    copy->labels()->setStarred(false);
    // Setting starred on the copy leaves the original's true, so the nested dictionary was copied
    // as well, not only the top level.
    EXPECT_TRUE(object->labels()->starred());
    EXPECT_FALSE(copy->JSON().sharesContainerWith(object->JSON()));
}

// Exercises index and identifier access over five items that include a duplicate id, a null id and
// a missing id.
TEST(GTLObject, CollectionLookups) {
    Value items = Value::array({
        Value::dictionary({{"id", "a"}, {"childLink", "first"}}),
        Value::dictionary({{"id", "b"}}),
        Value::dictionary({{"id", "a"}, {"childLink", "second"}}),  // a duplicate identifier
        Value::dictionary({{"id", Value()}}),
        Value::dictionary({{"childLink", "no id"}}),
    });
    auto list = GTLTestChildList::objectWithJSON(Value::dictionary({{"items", items}}));
    // With five items the valid indices are 0 to 4. Both -1 and 5 give nil instead of throwing.
    EXPECT_TRUE(list->objectAtIndexedSubscript(-1).isNil());
    EXPECT_TRUE(list->itemAtIndex(5).isNil());
    // An item without any id still decodes and is reachable by index.
    EXPECT_EQ(list->itemAtIndex(4).as<GTLTestChildReference>()->childLink(), "no id");
    EXPECT_EQ(list->objectAtIndexedSubscript(1).as<GTLTestChildReference>()->identifier(), "b");

    // The first item of an identifier wins.
    EXPECT_EQ(list->itemForIdentifier(GTLValue("a")).as<GTLTestChildReference>()->childLink(), "first");
    EXPECT_TRUE(list->itemForIdentifier(GTLValue("zzz")).isNil());
    // Looking up a null identifier finds nothing, not even the item whose "id" is null.
    EXPECT_TRUE(list->itemForIdentifier(GTLValue::null()).isNil());

    // After the items change, the old map answers until it is reset.
    auto c = GTLTestChildReference::object();
    c->setIdentifier("c");
    list->setItems(std::vector{c});
    // The identifier map built by the lookups above is kept. setItems does not rebuild it, so the
    // new "c" is missing while the stale "b" is still found.
    EXPECT_TRUE(list->itemForIdentifier(GTLValue("c")).isNil());
    EXPECT_FALSE(list->itemForIdentifier(GTLValue("b")).isNil());
    list->resetIdentifierMap();
    // After the reset, the next lookup rebuilds the map from the current items, so "c" resolves
    // and "b" is gone.
    EXPECT_EQ(list->itemForIdentifier(GTLValue("c")).object(), c);
    EXPECT_TRUE(list->itemForIdentifier(GTLValue("b")).isNil());
    EXPECT_EQ(list->itemsOfClass<GTLTestChildReference>().size(), 1u);

    // A collection class without an items property has no items.
    auto bare = GTLCollectionObject::objectWithJSON(Value::dictionary({{"items", Value::array({1})}}));
    EXPECT_TRUE(bare->itemAtIndex(0).isNil());
    EXPECT_EQ(bare->itemsArray(), nullptr);
}

// A patch holds only the keys that differ from the original, with removals written as explicit
// nulls.
TEST(GTLObject, PatchHoldsOnlyWhatChanged) {
    Value original = Value::dictionary({
        {"title", "Old"},
        {"removed", 1},
        {"same", Value::array({1, 2})},
        {"labels", Value::dictionary({{"starred", false}, {"viewed", true}})},
    });
    Value now = original.deepCopy();
    now.set("title", "New");
    now.remove("removed");
    now["labels"].set("starred", true);
    now.set("added", Value::dictionary({{"a", 1}}));

    // Traced rules: the changed "title" carries its new value, the deleted "removed" becomes null,
    // "labels" keeps only the changed "starred" and drops the unchanged "viewed", the unchanged
    // "same" is omitted, and "added" is included whole.
    EXPECT_EQ(GTLObject::patchDictionaryForJSON(now, original), Value::dictionary({
                                                                    {"title", "New"},
                                                                    {"removed", Value()},
                                                                    {"labels", Value::dictionary({{"starred", true}})},
                                                                    {"added", Value::dictionary({{"a", 1}})},
                                                                }));
    auto before = GTLTestFile::objectWithJSON(original);
    auto after = GTLTestFile::objectWithJSON(now);
    // The patch object takes the receiver's class, GTLTestFile, around the patch dictionary.
    auto patch = after->patchObjectFromOriginal(*before);
    ASSERT_TRUE(patch);
    EXPECT_EQ(&patch->gtlClass(), &GTLTestFile::staticClass());
    EXPECT_TRUE(patch->JSON()["removed"].isNull());
    // Nothing changed: no patch.
    EXPECT_EQ(GTLCopy(*before)->patchObjectFromOriginal(*before), nullptr);
}

TEST(GTLObject, FieldsDescription) {
    Value json = Value::dictionary({
        {"b", 1},
        {"A", Value::dictionary({{"x", 2}, {"y", Value::array({Value::dictionary({{"z", 3}})})}})},
        {"c", Value::array()},
        {"d", Value()},
        {"e", Value::array({"s"})},
    });
    // Keys sort in byte order, so "A" precedes "b". Nested dictionaries give "A/x", an array of
    // objects gives "A/y(z)", the empty array "c" and the null "d" are left out, and "e", an array
    // of strings, appears as a plain key.
    EXPECT_EQ(GTLObject::fieldsElementsForJSON(json), (std::vector<std::string>{"A/x", "A/y(z)", "b", "e"}));
    // The elements are joined with commas and no spaces. An empty dictionary gives an empty
    // string.
    EXPECT_EQ(GTLObject::objectWithJSON(json)->fieldsDescription(), "A/x,A/y(z),b,e");
    EXPECT_EQ(GTLObject::fieldsDescriptionForJSON(Value::dictionary()), "");
}

TEST(GTLObject, AdditionalPropertiesDecodeIntoTheirClass) {
    auto links = GTLTestExportLinks::objectWithJSON(Value::dictionary(
        {{"application/pdf", "https://example.test/pdf"}, {"text/plain", "https://example.test/txt"}}));
    // Every key of this object counts as an additional JSON key.
    EXPECT_EQ(links->additionalJSONKeys(), (std::vector<std::string>{"application/pdf", "text/plain"}));
    EXPECT_EQ(links->additionalPropertyForName("application/pdf"), GTLValue("https://example.test/pdf"));
    EXPECT_EQ(*links->JSONValueForKey("application/pdf"), Value("https://example.test/pdf"));
    // A name that is not present gives nil.
    EXPECT_TRUE(links->additionalPropertyForName("image/png").isNil());
    // The value comes first and the name second. The new entry joins the two parsed keys, making
    // three.
    links->setAdditionalProperty(GTLValue("https://example.test/png"), "image/png");
    EXPECT_EQ(links->additionalProperties().size(), 3u);

    // Undeclared keys next to declared ones; objects among them are cached.
    auto file = GTLTestFile::objectWithJSON(
        Value::dictionary({{"title", "T"}, {"id", "i"}, {"shared", Value::dictionary({{"a", 1}})}}));
    // Only "shared" is additional; "title" and "id" are declared keys of GTLTestFile.
    EXPECT_EQ(file->additionalJSONKeys(), (std::vector<std::string>{"shared"}));
    auto shared = file->additionalPropertyForName("shared");
    ASSERT_TRUE(shared.object());
    // A second read returns the same decoded object, so additional properties that are objects are
    // decoded once and cached.
    EXPECT_EQ(file->additionalPropertyForName("shared").object(), shared.object());
    // With no undeclared keys, the list is empty.
    EXPECT_TRUE(GTLTestFile::objectWithJSON(Value::dictionary({{"title", "T"}}))->additionalJSONKeys().empty());
}

TEST(GTLObject, RawJSONAndUserProperties) {
    auto object = GTLObject::object();
    EXPECT_TRUE(object->JSON().isNull());
    object->setJSONValue("a", std::nullopt);  // nil on nothing: still no JSON
    EXPECT_TRUE(object->JSON().isNull());
    // The first value set creates the dictionary.
    object->setJSONValue("a", Value(1));
    EXPECT_EQ(object->JSON(), Value::dictionary({{"a", 1}}));
    object->setJSONValue("a", std::nullopt);
    // Removing the last key leaves an empty dictionary, not null.
    EXPECT_EQ(object->JSON(), Value::dictionary());

    // setProperty takes the value first and the key second, and stores any type inside std::any.
    object->setProperty(5, "five");
    EXPECT_EQ(std::any_cast<int>(object->propertyForKey("five")), 5);
    // Setting an empty std::any removes the property.
    object->setProperty(std::any(), "five");
    EXPECT_FALSE(object->propertyForKey("five").has_value());
    object->setUserData(std::string("u"));
    // User data is kept as a property under "_userData", so that key is taken for other
    // properties.
    EXPECT_EQ(std::any_cast<std::string>(object->propertyForKey("_userData")), "u");
}

TEST(GTLObject, DescriptionAndJSONString) {
    auto file = GTLTestFile::objectWithJSON(Value::dictionary({
        {"id", "abc"},
        {"parents", Value::array({1, 2})},
        {"x", Value::dictionary({{"b", 1}, {"a", 2}})},
        {"n", 5},
    }));
    // Format: class name, address, then keys in sorted order. Undeclared keys are marked with "?",
    // strings are quoted, arrays are shown by element count ([2]), and dictionaries by their
    // sorted key list ({a,b}).
    EXPECT_TRUE(std::regex_match(file->description(),
                                 std::regex(R"(GTLTestFile 0x[0-9a-f]+: \{id:"abc" n\?:5 parents:\[2\] x\?:\{a,b\}\})")))
        << file->description();
    EXPECT_EQ(GTLObject::object()->description().substr(0, 10), "GTLObject ");
    // The locale argument does not change the text.
    EXPECT_EQ(file->descriptionWithLocale("en_US"), file->description());

    EXPECT_NE(file->JSONString().find("\n"), std::string::npos);  // readable form
    auto reparsed = GTLJSONParser::objectWithString(file->JSONString());
    ASSERT_TRUE(reparsed);
    // Writing and reparsing reproduces the same JSON.
    EXPECT_EQ(*reparsed, file->JSON());
    // What cannot be written gives the error's description.
    file->setJSONValue("bad", Value(std::numeric_limits<double>::infinity()));
    // Infinity cannot be written as JSON. JSONString then returns the error's description instead,
    // recognized here by its error domain name.
    EXPECT_NE(file->JSONString().find("NSCocoaErrorDomain"), std::string::npos);
}

// Elements of the top-level array that are dictionaries decode into the given item class, while
// other elements stay plain values.
TEST(GTLObject, ResultArrayDecodesItsTopLevelArray) {
    auto result = GTLResultArray::objectWithJSON(Value::array({Value::dictionary({{"id", "p"}}), "s"}));
    auto items = result->itemsWithItemClass(GTLTestParent::staticClass());
    ASSERT_TRUE(items.array());
    ASSERT_EQ(items.array()->size(), 2u);
    EXPECT_EQ((*items.array())[0].as<GTLTestParent>()->identifier(), "p");
    EXPECT_EQ((*items.array())[1], GTLValue("s"));
    // A second call returns the same array pointer, so the decoded array is cached.
    EXPECT_EQ(result->itemsWithItemClass(GTLTestParent::staticClass()).array(), items.array());
    // A top-level value that is not an array is returned unchanged, and an object with no JSON
    // gives nil.
    EXPECT_EQ(GTLResultArray::objectWithJSON(Value("x"))->itemsWithItemClass(GTLTestParent::staticClass()),
              GTLValue("x"));
    EXPECT_TRUE(GTLResultArray::object()->itemsWithItemClass(GTLTestParent::staticClass()).isNil());
}

TEST(GTLObject, ErrorObjectBecomesAnErrorValue) {
    auto error = GTLErrorObject::objectWithJSON(Value::dictionary({
        {"code", "404"},
        {"message", "File not found"},
        {"data", Value::array({Value::dictionary({{"domain", "global"}, {"reason", "notFound"}})})},
    }));
    platform::Error converted = error->foundationError();
    // The code arrives as the string "404" and becomes the integer 404.
    EXPECT_EQ(converted.domain, "com.google.GTLJSONRPCErrorDomain");
    EXPECT_EQ(converted.code, 404);
    EXPECT_EQ(converted.userInfo["error"], Value("File not found"));
    // The failure reason is the message wrapped in parentheses.
    EXPECT_EQ(converted.userInfo[platform::kLocalizedFailureReasonKey], Value("(File not found)"));
    // The original error object is recovered from the converted error and compares equal to it.
    auto back = GTLErrorObject::underlyingObjectForError(converted);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(error.get()));
    ASSERT_TRUE(back->data());
    // Elements of the "data" array decode into objects with a reason accessor.
    EXPECT_EQ(back->data()->at(0)->reason(), "notFound");

    // Without a message: only the structured error.
    auto bare = GTLErrorObject::objectWithJSON(Value::dictionary({{"code", 500}}));
    platform::Error plain = bare->foundationError();
    EXPECT_EQ(plain.code, 500);
    // Exactly one userInfo key, the structured error, is present. The "error" and failure-reason
    // entries are added only when there is a message.
    EXPECT_EQ(plain.userInfo.size(), 1u);
    EXPECT_TRUE(plain.userInfo.contains("GTLStructuredError"));
    // An error from another domain that carries no structured error gives null.
    EXPECT_EQ(GTLErrorObject::underlyingObjectForError(platform::Error("other", 1)), nullptr);
}
