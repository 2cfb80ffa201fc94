/*
 * Checks the download store that the lists rest on: the bundle's data model for the Download
 * entity, a record written through one DownloadStack and read back through another from
 * Download.sqlite, and the transformer that turns dictionaries into property-list data. Each test
 * runs with the application home in a temporary directory, so the store file is made fresh there.
 * The helpers throw rather than return empty results, so a store that fails to open or fetch stops
 * the test with its reason.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "downloads/Download.h"
#include "downloads/DownloadStack.h"
#include "downloads/NSDictionaryValueTransformer.h"
#include "platform/ApplicationHome.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/store/CoreDataErrors.h"
#include "platform/store/NSManagedObjectModel.h"
#include "platform/store/NSPersistentStoreCoordinator.h"

using namespace platform;

namespace {

// Fetches every Download and casts each object; a fetch error becomes an exception that carries
// the error's description.
std::vector<std::shared_ptr<Download>> allDownloads(NSManagedObjectContext& context) {
    auto request = NSFetchRequest::fetchRequestWithEntityName("Download");
    auto objects = context.executeFetchRequest(request);
    if (!objects) throw std::runtime_error(objects.error().description());
    std::vector<std::shared_ptr<Download>> out;
    for (const auto& o : *objects) out.push_back(Download::cast(o));
    return out;
}

class DownloadStoreTest : public ::testing::Test {
protected:
    // The scope points ApplicationHome at the temporary directory for the test's lifetime. It is
    // declared after dir, so it ends before the directory goes.
    testsupport::TempDir dir;
    ApplicationHomeScope home{dir.path()};
};

// A context alone does not show that the store opened; the coordinator must also hold a persistent
// store.
std::shared_ptr<NSManagedObjectContext> openDownloadStore(DownloadStack& stack) {
    auto context = stack.managedObjectContext();
    if (!context || stack.persistentStoreCoordinator()->persistentStores().empty())
        throw std::runtime_error("the download store did not open");
    return context;
}

}  // namespace

TEST_F(DownloadStoreTest, TheBundleModelDescribesTheDownloadRecord) {
    auto model = NSManagedObjectModel::mergedModelFromBundles({&Bundle::main()});
    ASSERT_TRUE(model) << model.error().description();
    auto entity = (*model)->entityNamed("Download");
    ASSERT_TRUE(entity);
    EXPECT_EQ(entity->managedObjectClassName(), "Download");
    // Attributes are compared by index, so a reordered model fails as well as a renamed or retyped
    // one.
    const std::vector<std::pair<std::string, NSAttributeType>> want = {
        {"url", NSAttributeType::String},
        {"method", NSAttributeType::String},
        {"queryParameters", NSAttributeType::Transformable},
        {"HTTPParameters", NSAttributeType::Transformable},
        {"bytesReceived", NSAttributeType::UnsignedInteger64},
        {"bytesExpected", NSAttributeType::UnsignedInteger64},
        {"running", NSAttributeType::Boolean},
        {"done", NSAttributeType::Boolean},
        {"timeStamp", NSAttributeType::Date},
    };
    ASSERT_EQ(entity->attributes().size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(entity->attributes()[i].name, want[i].first);
        EXPECT_EQ(entity->attributes()[i].attributeType, want[i].second) << want[i].first;
    }
    EXPECT_EQ(entity->attributeNamed("HTTPParameters")->valueTransformerName, "NSDictionaryValueTransformer");
}

TEST_F(DownloadStoreTest, ARecordOutlivesItsStack) {
    const Value query = Value::dictionary({{"q", Value("a b")}, {"lang", Value("de")}});
    const Value headers = Value::dictionary({{"Accept", Value("*/*")}});
    {
        DownloadStack stack;
        auto context = openDownloadStore(stack);
        auto fresh = Download::insertNewObject(*context);
        ASSERT_TRUE(fresh);
        EXPECT_EQ(fresh->url(), "");
        EXPECT_FALSE(fresh->running());
        EXPECT_FALSE(fresh->bytesExpected());
        EXPECT_FALSE(fresh->timeStamp());
        fresh->setUrl("http://127.0.0.1:8080/files/a%20b.pdf?x=1");
        fresh->setMethod("GET");
        fresh->setQueryParameters(query);
        fresh->setHTTPParameters(headers);
        fresh->setBytesReceived(1234);
        // ~0 is the largest uint64, written and read back unchanged; the half second in the
        // timestamp checks that fractions of a second survive.
        fresh->setBytesExpected(~std::uint64_t{0});
        fresh->setRunning(false);
        fresh->setDone(true);
        fresh->setTimeStamp(Date{1700000000.5});
        ASSERT_TRUE(context->save());
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(ApplicationHome::documents() / "Download.sqlite"));

    DownloadStack stack;
    auto all = allDownloads(*openDownloadStore(stack));
    ASSERT_EQ(all.size(), 1u);
    ASSERT_TRUE(all[0]) << "fetches make Download objects";
    const Download& d = *all[0];
    EXPECT_EQ(d.url(), "http://127.0.0.1:8080/files/a%20b.pdf?x=1");
    EXPECT_EQ(d.method(), "GET");
    EXPECT_EQ(d.queryParameters(), query);
    EXPECT_EQ(d.HTTPParameters(), headers);
    EXPECT_EQ(d.bytesReceived(), 1234u);
    EXPECT_EQ(d.bytesExpected(), ~std::uint64_t{0});
    EXPECT_FALSE(d.running());
    EXPECT_TRUE(d.done());
    EXPECT_EQ(d.timeStamp(), Date{1700000000.5});

    // The dictionaries are binary property lists in the file.
    int status = -1;
    // The sqlite3 tool reads the first 8 bytes of both dictionary columns as hex; each must be the
    // binary property-list header.
    std::string hex = testsupport::runCommand(
        "sqlite3 '" + (ApplicationHome::documents() / "Download.sqlite").string() +
            "' 'SELECT hex(substr(queryParameters, 1, 8)), hex(substr(HTTPParameters, 1, 8)) FROM Download'",
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(hex, "62706C6973743030|62706C6973743030\n");  // "bplist00"
}

// The transformer writes binary property lists but reads XML ones too. Data that is no property
// list, a property list that is not a dictionary, and a dictionary holding a null each give a null
// value and one logged error, three lines in all.
TEST(NSDictionaryValueTransformer, WritesBinaryAndReadsAnyForm) {
    NSDictionaryValueTransformer t;
    const Value dict = Value::dictionary({{"a", Value("1")}, {"b", Value("two words")}});
    Value data = t.transformedValue(dict);
    ASSERT_TRUE(data.isData());
    EXPECT_EQ(PropertyList::detectFormat(data.asData()), PropertyList::Format::Binary);
    EXPECT_EQ(t.reverseTransformedValue(data), dict);

    auto xml = PropertyList::serialize(dict, PropertyList::Format::XML);
    ASSERT_TRUE(xml);
    EXPECT_EQ(t.reverseTransformedValue(Value(*xml)), dict);

    LogCapture log;
    EXPECT_TRUE(t.reverseTransformedValue(Value(toData("no property list"))).isNull());
    auto array = PropertyList::serialize(Value::array({Value("x")}), PropertyList::Format::Binary);
    EXPECT_TRUE(t.reverseTransformedValue(Value(*array)).isNull());
    EXPECT_TRUE(t.transformedValue(Value::dictionary({{"k", Value()}})).isNull()) << "null has no property-list form";
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) EXPECT_TRUE(line.starts_with("NSDictionaryValueTransformer Error: ")) << line;
}
