// Drive replies decoded into model objects (their kinds pick the Drive
// binding's classes, registered when the library is loaded), every declared
// property read (which fills the child caches and must leave the JSON
// alone), and written back: python's json finds the result equal to the
// input.

#include <gtest/gtest.h>

#include <filesystem>

#include "GTLTestModels.h"
#include "TestSupport.h"
#include "google/GTLDriveChildList.h"
#include "google/GTLDriveFile.h"
#include "google/GTLDriveFileList.h"
#include "google/GTLErrorObject.h"
#include "google/GTLJSONParser.h"

using platform::Value;

namespace {

// The corpus lives under the directory the build passes in as LANTREL_GOOGLE_TEST_DIR.
const std::filesystem::path kCorpus = std::filesystem::path(LANTREL_GOOGLE_TEST_DIR) / "corpus";

// Reads every declared and additional property of the object and of every
// object beneath it.
void readEverything(const GTLValue& value, int depth = 0) {
    // Bounds the recursion. A fatal assertion in this void helper ends only this call, and the
    // enclosing test still records the failure.
    ASSERT_LT(depth, 20);
    if (auto array = value.array()) {
        for (const GTLValue& element : *array) readEverything(element, depth + 1);
        return;
    }
    auto object = value.object();
    if (!object) return;
    // Each declared property is read through the generic getter. This is the path that fills the
    // child caches that DecodedRepliesWriteBackUnchanged later expects to leave the JSON as it
    // was.
    for (const std::string& name : GTLObject::allDeclaredProperties(object->gtlClass())) {
        GTLValue first = GTLRuntimeCommon::getter(*object, name);
        // The second read comes from the cache: the same value.
        EXPECT_EQ(GTLRuntimeCommon::getter(*object, name), first) << name;
        // Recurses on the first read's value, so nested objects and arrays of objects are read in
        // turn.
        readEverything(first, depth + 1);
    }
    // Keys not declared by the class are walked too, so objects hidden under them are read as
    // well.
    for (auto& [name, additional] : object->additionalProperties()) readEverything(additional, depth + 1);
}

// Pairs of JSON files that python's json reads as different values, one
// line per pair ("a b"); empty when all are equal.
std::string pairsPythonFindsDifferent(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& pairs) {
    std::string arguments;
    // The arguments alternate a, b, a, b. The script pairs them with zip over the even and odd
    // slices of argv. Each path is single-quoted for the shell.
    for (auto& [a, b] : pairs) arguments += " '" + a.string() + "' '" + b.string() + "'";
    int status = -1;
    std::string out = testsupport::runCommand(
        testsupport::python3() + " -S -c 'import json, sys\n"
        "files = sys.argv[1:]\n"
        "for a, b in zip(files[::2], files[1::2]):\n"
        "    if json.load(open(a)) != json.load(open(b)): print(a, b)\n'" +
            arguments,
        &status);
    return status == 0 ? out : "python failed";
}

}  // namespace

TEST(GTLCorpus, DecodedRepliesWriteBackUnchanged) {
    struct Case {
        const char* file;
        const GTLClass& cls;
    };
    const Case cases[] = {
        {"file.json", GTLDriveFile::staticClass()},
        {"children.json", GTLDriveChildList::staticClass()},
        {"files.json", GTLDriveFileList::staticClass()},
        {"error.json", GTLErrorObject::staticClass()},
    };
    testsupport::TempDir dir;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> pairs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string text = testsupport::readFile(kCorpus / c.file);
        auto json = GTLJSONParser::objectWithString(text);
        ASSERT_TRUE(json) << json.error().description();
        Value original = json->deepCopy();

        auto object = GTLObject::objectForJSON(*json, &c.cls, nullptr);
        ASSERT_TRUE(object);
        // Compares addresses: the object must have exactly the class named in the case, not merely
        // a related one.
        EXPECT_EQ(&object->gtlClass(), &c.cls);
        readEverything(GTLValue(object));
        EXPECT_EQ(object->JSON(), original);

        auto written = dir / c.file;
        // Text written here is compared by value in python later. Key order and whitespace may
        // therefore differ from the corpus file, but values may not.
        testsupport::writeFile(written, object->JSONString());
        pairs.emplace_back(kCorpus / c.file, written);
        // A copy writes the same.
        auto copied = dir / (std::string("copy-") + c.file);
        // The copy is written too, so copy() must carry the whole JSON, including additional
        // properties.
        testsupport::writeFile(copied, object->copy()->JSONString());
        pairs.emplace_back(kCorpus / c.file, copied);
    }
    // One python run checks all eight pairs: each corpus file against its write-back and against
    // its copy's write-back.
    EXPECT_EQ(pairsPythonFindsDifferent(pairs), "");
}

TEST(GTLCorpus, TypedReadsOfTheDriveLikeFile) {
    auto json = GTLJSONParser::objectWithString(testsupport::readFile(kCorpus / "file.json"));
    ASSERT_TRUE(json);
    auto file = GTLTestFile::objectWithJSON(*json);
    EXPECT_EQ(file->identifier(), "0B4fd7ASAE-2LbXlzdmZ2cFVxZmM");
    EXPECT_EQ(file->title(), "Quarterly report \u2014 \"Q3\" \\ final/v2.pdf");
    EXPECT_EQ(file->descriptionProperty(), "Numbers for the board.\nSecond line\ttabbed.");
    // 12345678901234567 is above 2^53 = 9007199254740992, where doubles step by 2. An odd value
    // like this one only survives as an exact int64.
    EXPECT_EQ(file->fileSize(), Value(std::int64_t{12345678901234567}));
    EXPECT_EQ(file->editable(), Value(true));
    ASSERT_TRUE(file->labels());
    EXPECT_TRUE(file->labels()->starred());
    auto parents = file->parents();
    ASSERT_TRUE(parents);
    ASSERT_EQ(parents->size(), 2u);
    EXPECT_EQ((*parents)[0]->isRoot(), Value(true));
    EXPECT_EQ(file->ownerNames(), (std::vector<std::string>{"Ann Example", "B\u00e9la Kov\u00e1cs"}));
    ASSERT_TRUE(file->exportLinks());
    EXPECT_EQ(*file->exportLinks()->JSONValueForKey("application/pdf"),
              Value("https://docs.example.test/feeds/download/documents/export/Export?id=1&exportFormat=pdf"));
    EXPECT_EQ(file->userPermission()->role(), "owner");
    EXPECT_EQ(file->userPermission()->additionalRoles(), (std::vector<std::string>{"commenter"}));
    auto viewed = file->lastViewedByMeDate();
    ASSERT_TRUE(viewed);
    // 7200 seconds is an offset of +02:00.
    EXPECT_EQ(viewed->offsetSeconds(), 7200);
    // DOUBLE_EQ allows a few units in the last place, since .186 has no exact double.
    EXPECT_DOUBLE_EQ(file->modifiedDate()->date()->secondsSince1970, 1371477747.186);

    auto list = GTLTestChildList::objectWithJSON(
        *GTLJSONParser::objectWithString(testsupport::readFile(kCorpus / "children.json")));
    auto items = list->items();
    ASSERT_TRUE(items);
    EXPECT_EQ(items->size(), 4u);
    // Pointer equality: the lookup must return the same shared object as the fourth item, not a
    // copy built from its JSON.
    EXPECT_EQ(list->itemForIdentifier(GTLValue("1xYz")).as<GTLTestChildReference>(), (*items)[3]);
    EXPECT_EQ(list->nextPageToken(), "EAIaLwoKdGl0bGUgZGVzYxIhCgkSBwiPqMDDgCgSEAoOMEI0ZmQ3QVNBRS0yTGI");
}
