/*
 * Tests NSManagedObjectContext over an Item SQLite file opened through storetest::mustOpen. The
 * tests cover attribute round trips, one object per row in a context, and fetch filtering, sorting
 * and paging with unsaved changes applied. They also cover saves that write only changed
 * attributes, failed saves, rollback, rows deleted by another stack, row numbers, change
 * observers, and a context whose store could not be added. Several tests open a second stack on
 * the same file to see what the first one wrote.
 */
#include <gtest/gtest.h>

#include "StoreTestSupport.h"
#include "TestSupport.h"
#include "platform/store/NSEntityDescription.h"

using namespace platform;
using storetest::mustOpen;
using ObjectPtr = std::shared_ptr<NSManagedObject>;

namespace {

ObjectPtr insertItem(NSManagedObjectContext& context, const std::string& name, std::int64_t count = 0) {
    auto item = NSEntityDescription::insertNewObjectForEntityForName("Item", context);
    item->setValue(Value(name), "name");
    item->setValue(Value(count), "count");
    return item;
}

std::vector<std::string> names(const std::vector<ObjectPtr>& objects) {
    std::vector<std::string> out;
    for (const auto& o : objects) out.push_back(o->valueForKey("name").toString());
    return out;
}

std::vector<ObjectPtr> fetch(NSManagedObjectContext& context, std::optional<NSPredicate> predicate = std::nullopt,
                             std::vector<NSSortDescriptor> sort = {}) {
    auto request = NSFetchRequest::fetchRequestWithEntityName("Item");
    request.predicate = std::move(predicate);
    request.sortDescriptors = std::move(sort);
    auto objects = context.executeFetchRequest(request);
    // Turns a failed fetch into an exception, which gtest reports as a failure of the test.
    if (!objects) throw std::runtime_error(objects.error().description());
    return *objects;
}

class ContextTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    // Declared after dir, so the path is built from an existing TempDir.
    std::filesystem::path file = dir / "Items.sqlite";
};

}  // namespace

TEST_F(ContextTest, EveryAttributeTypeSurvivesASaveAndAFreshStack) {
    const Value info = Value::dictionary({{"k", Value("v")}, {"list", Value::array({Value(1), Value(2.5)})}});
    const Data bytes = {0, 1, 2, 0, 255};
    {
        // The first stack lives only inside this block, so the checks below read through a fresh
        // stack.
        auto s = mustOpen(file);
        // The name holds a non-ASCII letter, quotes, a semicolon and an SQL comment marker, and it
        // must come back unchanged.
        auto item = insertItem(*s.context, "naïve ' \" ; -- DROP TABLE Item", -42);
        item->setValue(Value(-32768), "small");
        // All 64 bits set is more than any signed 64-bit integer holds; the check below expects it
        // back as unsigned.
        item->setValue(Value(~std::uint64_t{0}), "big");
        item->setValue(Value(true), "flag");
        item->setValue(Value(0.1), "ratio");
        // The fractional part of the date must survive exactly.
        item->setValue(Value(Date{1700000000.25}), "when");
        item->setValue(Value(bytes), "blob");
        item->setValue(info, "info");
        auto empty = insertItem(*s.context, "empty");
        // The empty blob is set explicitly so that it can be told apart from an unset one.
        empty->setValue(Value(Data{}), "blob");
        ASSERT_TRUE(s.context->save());
        // Saving gives the inserted object a permanent ID.
        EXPECT_FALSE(item->objectID().isTemporaryID());
    }
    auto s = mustOpen(file);
    auto all = fetch(*s.context);
    ASSERT_EQ(all.size(), 2u);
    // Without a sort, rows come back in store order, so the first inserted item is all[0].
    const auto& item = all[0];
    EXPECT_EQ(item->valueForKey("name"), Value("naïve ' \" ; -- DROP TABLE Item"));
    EXPECT_EQ(item->valueForKey("count"), Value(-42));
    EXPECT_EQ(item->valueForKey("small"), Value(-32768));
    EXPECT_EQ(item->valueForKey("big").asUInt(), ~std::uint64_t{0});
    EXPECT_TRUE(item->valueForKey("big").isUnsigned());
    EXPECT_EQ(item->valueForKey("flag"), Value(true));
    EXPECT_EQ(item->valueForKey("ratio"), Value(0.1));
    EXPECT_EQ(item->valueForKey("when"), Value(Date{1700000000.25}));
    EXPECT_EQ(item->valueForKey("blob"), Value(bytes));
    EXPECT_EQ(item->valueForKey("info"), info);
    EXPECT_EQ(all[1]->valueForKey("blob"), Value(Data{})) << "an empty blob is not unset";
    // flag was never set on empty.
    EXPECT_TRUE(all[1]->valueForKey("flag").isNull()) << "unset stays unset";
}

TEST_F(ContextTest, OneObjectPerRowInAContext) {
    auto s = mustOpen(file);
    auto made = insertItem(*s.context, "a", 1);
    insertItem(*s.context, "b", 2);
    ASSERT_TRUE(s.context->save());

    // Two different predicates reach the same row and must both return the very object that was
    // inserted.
    auto first = fetch(*s.context, NSPredicate::equals("name", Value("a")));
    auto second = fetch(*s.context, NSPredicate::equals("count", Value(1)));
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].get(), made.get());
    EXPECT_EQ(second[0].get(), made.get());
    auto byID = s.context->existingObjectWithID(made->objectID());
    ASSERT_TRUE(byID);
    EXPECT_EQ(byID->get(), made.get());

    // A change through one holder is what every holder sees, also before saving.
    second[0]->setValue(Value(7), "count");
    EXPECT_EQ(made->valueForKey("count"), Value(7));
    auto again = fetch(*s.context, NSPredicate::equals("count", Value(7)));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].get(), made.get());
    // The predicate is evaluated against the unsaved count 7, not the stored 1.
    EXPECT_TRUE(fetch(*s.context, NSPredicate::equals("count", Value(1))).empty()) << "the unsaved value counts";

    // A second stack on the same file has objects of its own.
    auto other = mustOpen(file);
    auto there = fetch(*other.context, NSPredicate::equals("name", Value("a")));
    ASSERT_EQ(there.size(), 1u);
    EXPECT_NE(there[0].get(), made.get());
    // The other stack reads the stored count 1, not this context's unsaved 7.
    EXPECT_EQ(there[0]->valueForKey("count"), Value(1));
}

TEST_F(ContextTest, FetchesFilterAndSortWithUnsavedChangesApplied) {
    auto s = mustOpen(file);
    insertItem(*s.context, "c", 2)->setValue(Value(true), "flag");
    insertItem(*s.context, "a", 1)->setValue(Value(false), "flag");
    insertItem(*s.context, "b", 2);  // flag unset
    auto d = insertItem(*s.context, "d", 1);
    d->setValue(Value(true), "flag");
    ASSERT_TRUE(s.context->save());

    using P = NSPredicate;
    struct Case {
        const char* what;
        std::optional<NSPredicate> predicate;
        std::vector<NSSortDescriptor> sort;
        std::vector<std::string> want;
    };
    // Store order is insertion order: c, a, b, d. Ties under a sort keep store order, so count
    // ascending puts a before d and c before b. An unset flag sorts before false and true, and a
    // string constant never equals an integer count.
    const std::vector<Case> cases = {
        {"store order", std::nullopt, {}, {"c", "a", "b", "d"}},
        {"by name", std::nullopt, {{"name", true}}, {"a", "b", "c", "d"}},
        {"by name descending", std::nullopt, {{"name", false}}, {"d", "c", "b", "a"}},
        {"count then store order", std::nullopt, {{"count", true}}, {"a", "d", "c", "b"}},
        {"count desc, name", std::nullopt, {{"count", false}, {"name", true}}, {"b", "c", "a", "d"}},
        {"unset sorts first", std::nullopt, {{"flag", true}, {"name", true}}, {"b", "a", "c", "d"}},
        {"flag == YES", P::equals("flag", Value(true)), {{"name", true}}, {"c", "d"}},
        {"flag == 1 means YES", P::equals("flag", Value(1)), {{"name", true}}, {"c", "d"}},
        {"flag == NO", P::equals("flag", Value(false)), {}, {"a"}},
        {"flag == nil", P::equals("flag", Value()), {}, {"b"}},
        {"flag != YES includes unset", P::notEquals("flag", Value(true)), {{"name", true}}, {"a", "b"}},
        {"two conditions", P::andPredicate({P::equals("count", Value(2)), P::equals("flag", Value(true))}), {}, {"c"}},
        {"a constant of another type", P::equals("count", Value("2")), {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(fetch(*s.context, c.predicate, c.sort)), c.want) << c.what;

    // Unsaved: an insertion that matches, a deletion, a change that no
    // longer matches and one that now matches.
    insertItem(*s.context, "e", 2)->setValue(Value(true), "flag");
    auto all = fetch(*s.context, std::nullopt, {{"name", true}});
    // all is sorted by name, so index 0 is a, 2 is c and 3 is d.
    s.context->deleteObject(all[2]);  // c
    all[3]->setValue(Value(false), "flag");  // d
    all[0]->setValue(Value(true), "flag");  // a
    // a now matches, d no longer does, c is deleted, and e is an unsaved match.
    EXPECT_EQ(names(fetch(*s.context, P::equals("flag", Value(true)), {{"name", true}})),
              (std::vector<std::string>{"a", "e"}));
    EXPECT_EQ(names(fetch(*s.context)), (std::vector<std::string>{"a", "b", "d", "e"}))
        << "stored objects by row, then unsaved insertions";

    auto request = NSFetchRequest::fetchRequestWithEntityName("Item");
    request.sortDescriptors = {{"name", true}};
    // Offset and limit apply after sorting and after unsaved changes: of a, b, d, e, skipping one
    // and taking two gives b, d.
    request.fetchOffset = 1;
    request.fetchLimit = 2;
    auto page = s.context->executeFetchRequest(request);
    ASSERT_TRUE(page);
    EXPECT_EQ(names(*page), (std::vector<std::string>{"b", "d"}));

    auto unknown = NSFetchRequest::fetchRequestWithEntityName("Item");
    unknown.predicate = P::equals("colour", Value("red"));
    // An unknown attribute in a predicate and an unknown entity both make the request fail, rather
    // than return nothing.
    EXPECT_FALSE(s.context->executeFetchRequest(unknown));
    EXPECT_FALSE(s.context->executeFetchRequest(NSFetchRequest::fetchRequestWithEntityName("Nothing")));
}

TEST_F(ContextTest, SaveWritesOnlyChangedAttributes) {
    {
        auto s = mustOpen(file);
        insertItem(*s.context, "shared", 1);
        ASSERT_TRUE(s.context->save());
    }
    auto a = mustOpen(file);
    auto b = mustOpen(file);
    // Both contexts load the row with count 1 and name "shared" before either saves.
    auto inA = fetch(*a.context)[0];
    auto inB = fetch(*b.context)[0];
    inA->setValue(Value(5), "count");
    inB->setValue(Value("renamed"), "name");
    ASSERT_TRUE(a.context->save());
    ASSERT_TRUE(b.context->save()) << "B's save does not write back A's old count";
    auto fresh = mustOpen(file);
    auto item = fetch(*fresh.context)[0];
    EXPECT_EQ(item->valueForKey("count"), Value(5));
    EXPECT_EQ(item->valueForKey("name"), Value("renamed"));

    // A fetch refreshes what the other stack saved, but keeps unsaved changes.
    inA->setValue(Value(true), "flag");
    // Refetching in A picks up B's saved name, while the unsaved flag stays and the object is
    // still marked updated.
    fetch(*a.context);
    EXPECT_EQ(inA->valueForKey("name"), Value("renamed"));
    EXPECT_EQ(inA->valueForKey("flag"), Value(true));
    EXPECT_TRUE(inA->isUpdated());
}

TEST_F(ContextTest, AFailedSaveWritesNothingAndKeepsTheChanges) {
    // In this model count is not optional, so an Item without a count fails validation.
    auto model = NSManagedObjectModel::fromPropertyList(Value::dictionary(
        {{"entities", Value::array({Value::dictionary(
                          {{"name", Value("Item")},
                           {"attributes", Value::array({storetest::attribute("name", "String"),
                                                        Value::dictionary({{"name", Value("count")},
                                                                           {"attributeType", Value("Integer 64")},
                                                                           {"optional", Value(false)}})})}})})}}));
    ASSERT_TRUE(model);
    auto s = mustOpen(file, *model);
    auto good = NSEntityDescription::insertNewObjectForEntityForName("Item", *s.context);
    good->setValue(Value(1), "count");
    // bad never gets a count, so this save must fail.
    auto bad = NSEntityDescription::insertNewObjectForEntityForName("Item", *s.context);
    auto saved = s.context->save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, NSValidationMissingMandatoryPropertyError);
    EXPECT_EQ(saved.error().userInfo["NSValidationErrorKey"], Value("count"));
    // The failed save leaves both objects pending, including good, which is valid.
    EXPECT_TRUE(s.context->hasChanges());
    EXPECT_TRUE(good->isInserted());
    auto other = mustOpen(file, *model);
    // Nothing reached the file, not even the valid item.
    EXPECT_TRUE(other.context->executeFetchRequest(NSFetchRequest::fetchRequestWithEntityName("Item"))->empty());

    // Once bad has its count, the same pending changes save both items.
    bad->setValue(Value(2), "count");
    ASSERT_TRUE(s.context->save());
    EXPECT_EQ(other.context->executeFetchRequest(NSFetchRequest::fetchRequestWithEntityName("Item"))->size(), 2u);
}

TEST_F(ContextTest, WrongKeysAndTypesAreRefusedAtOnce) {
    auto s = mustOpen(file);
    auto item = insertItem(*s.context, "x");
    // The wrong type and the unknown key throw at the call itself, not at save, and the stored
    // count stays 0.
    EXPECT_THROW(item->setValue(Value("many"), "count"), Exception);
    EXPECT_THROW(item->setValue(Value(1), "colour"), Exception);
    EXPECT_THROW((void)item->valueForKey("colour"), Exception);
    EXPECT_EQ(item->valueForKey("count"), Value(0));
}

TEST_F(ContextTest, DeleteRollbackAndRowsDeletedElsewhere) {
    auto s = mustOpen(file);
    auto a = insertItem(*s.context, "a");
    auto b = insertItem(*s.context, "b");
    ASSERT_TRUE(s.context->save());

    // Rollback undoes a change, a deletion and an insertion.
    a->setValue(Value(9), "count");
    s.context->deleteObject(b);
    auto c = insertItem(*s.context, "c");
    EXPECT_TRUE(b->isDeleted());
    EXPECT_EQ(names(fetch(*s.context)), (std::vector<std::string>{"a", "c"}));
    // Rollback returns a's count to its saved 0, restores b, and detaches c, the unsaved
    // insertion.
    s.context->rollback();
    EXPECT_FALSE(s.context->hasChanges());
    EXPECT_EQ(a->valueForKey("count"), Value(0));
    EXPECT_FALSE(b->isDeleted());
    EXPECT_EQ(c->managedObjectContext(), nullptr);
    EXPECT_EQ(names(fetch(*s.context)), (std::vector<std::string>{"a", "b"}));

    // A saved deletion leaves the object without a context.
    s.context->deleteObject(b);
    ASSERT_TRUE(s.context->save());
    EXPECT_EQ(b->managedObjectContext(), nullptr);
    EXPECT_FALSE(s.context->existingObjectWithID(b->objectID()));

    // Another stack deletes a row this one still changes: the save succeeds
    // and the object is let go.
    auto other = mustOpen(file);
    auto there = fetch(*other.context);
    ASSERT_EQ(there.size(), 1u);
    // other deletes the one remaining row, a's, while this context still holds a change to it.
    other.context->deleteObject(there[0]);
    ASSERT_TRUE(other.context->save());
    a->setValue(Value(3), "count");
    insertItem(*s.context, "n");
    // The save succeeds although a's row is gone: a is detached and the new item n is written.
    ASSERT_TRUE(s.context->save());
    EXPECT_EQ(a->managedObjectContext(), nullptr);
    EXPECT_EQ(names(fetch(*other.context)), (std::vector<std::string>{"n"}));
}

TEST_F(ContextTest, RowNumbersAreNeverReused) {
    auto s = mustOpen(file);
    auto a = insertItem(*s.context, "a");
    ASSERT_TRUE(s.context->save());
    auto first = a->objectID();
    s.context->deleteObject(a);
    ASSERT_TRUE(s.context->save());
    auto b = insertItem(*s.context, "b");
    ASSERT_TRUE(s.context->save());
    // b's primary key is higher than a's, even though a's row was deleted first.
    EXPECT_GT(b->objectID().primaryKey, first.primaryKey);
}

TEST_F(ContextTest, ObserversHearOfInsertionsUpdatesAndDeletions) {
    auto s = mustOpen(file);
    std::vector<NSManagedObjectContext::ObjectsDidChange> reports;
    auto token = s.context->addObjectsDidChangeObserver([&](const auto& r) { reports.push_back(r); });
    auto a = insertItem(*s.context, "a");
    // Changing a before its first save is folded into its insertion.
    a->setValue(Value(2), "count");  // still only an insertion
    ASSERT_TRUE(s.context->save());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].inserted.size(), 1u);
    EXPECT_TRUE(reports[0].updated.empty());

    a->setValue(Value(3), "count");
    // Setting the same value twice still yields one updated object.
    a->setValue(Value(3), "count");
    // processPendingChanges reports without saving, and a second call with nothing new sends no
    // report.
    s.context->processPendingChanges();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].updated.size(), 1u);
    s.context->processPendingChanges();
    EXPECT_EQ(reports.size(), 2u) << "nothing new, no report";

    s.context->deleteObject(a);
    ASSERT_TRUE(s.context->save());
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2].deleted.size(), 1u);
    // After removal no report arrives, even though the next save inserts b.
    s.context->removeObjectsDidChangeObserver(token);
    insertItem(*s.context, "b");
    ASSERT_TRUE(s.context->save());
    EXPECT_EQ(reports.size(), 3u);
}

TEST_F(ContextTest, WithoutAStoreSavesAndFetchesFail) {
    // A directory at the store's path makes the SQLite store impossible to add.
    std::filesystem::create_directory(dir / "folder.sqlite");
    auto coordinator = std::make_shared<NSPersistentStoreCoordinator>(storetest::itemModel());
    // The add fails, so the coordinator has no store.
    auto store = coordinator->addPersistentStoreWithType(NSSQLiteStoreType, "", dir / "folder.sqlite", Value());
    ASSERT_FALSE(store);
    auto context = NSManagedObjectContext::create();
    context->setPersistentStoreCoordinator(coordinator);
    // The insertion itself does not fail; only the save below and the fetch fail.
    insertItem(*context, "x");
    auto saved = context->save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, NSCoreDataError);
    EXPECT_FALSE(context->executeFetchRequest(NSFetchRequest::fetchRequestWithEntityName("Item")));
}
