/*
 * Tests NSFetchedResultsController over a SQLite-backed Item store. The fixture builds controllers
 * that keep items whose count is 0, sorted as each test asks and sectioned by flag. layout()
 * flattens the sections into a string, and Recorder turns every delegate callback into a line.
 * With these, one test checks grouping and index paths across sort orders, one checks the exact
 * callbacks each save triggers, and one checks an unknown section key.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "StoreTestSupport.h"
#include "TestSupport.h"
#include "platform/store/NSEntityDescription.h"
#include "platform/store/NSFetchedResultsController.h"

using namespace platform;
using ObjectPtr = std::shared_ptr<NSManagedObject>;

namespace {

// Items play records: "flag" is the section key (like a running flag),
// "count" 1 marks the ones the predicate leaves out (like done).
ObjectPtr insertItem(NSManagedObjectContext& context, const std::string& name, std::optional<bool> flag) {
    auto item = NSEntityDescription::insertNewObjectForEntityForName("Item", context);
    item->setValue(Value(name), "name");
    item->setValue(Value(0), "count");
    // Leaving flag unset gives the item an empty section name, which shows as ":e" in layouts.
    if (flag) item->setValue(Value(*flag), "flag");
    return item;
}

// Sections as "name:a,b|name:c".
std::string layout(const NSFetchedResultsController& frc) {
    std::string out;
    for (const auto& s : frc.sections()) {
        if (!out.empty()) out += "|";
        out += s.name + ":";
        for (std::size_t i = 0; i < s.objects.size(); ++i)
            out += (i ? "," : "") + s.objects[i]->valueForKey("name").toString();
    }
    return out;
}

struct Recorder : NSFetchedResultsControllerDelegate {
    std::vector<std::string> calls;
    static std::string path(const std::optional<NSIndexPath>& p) {
        // "-" stands for an absent index path; for example, "insert a - 0.0" has no old path.
        return p ? fmt::format("{}.{}", p->section, p->row) : "-";
    }
    static const char* type(NSFetchedResultsChangeType t) {
        switch (t) {
            case NSFetchedResultsChangeType::Insert: return "insert";
            case NSFetchedResultsChangeType::Delete: return "delete";
            case NSFetchedResultsChangeType::Move: return "move";
            case NSFetchedResultsChangeType::Update: return "update";
        }
        return "?";
    }
    void controllerWillChangeContent(NSFetchedResultsController&) override { calls.push_back("will"); }
    void controller(NSFetchedResultsController&, const ObjectPtr& o, std::optional<NSIndexPath> from,
                    NSFetchedResultsChangeType t, std::optional<NSIndexPath> to) override {
        calls.push_back(fmt::format("{} {} {} {}", type(t), o->valueForKey("name").toString(), path(from), path(to)));
    }
    void controller(NSFetchedResultsController&, const NSFetchedResultsSectionInfo& s, std::size_t index,
                    NSFetchedResultsChangeType t) override {
        // Section names are quoted so that the empty name shows as ''.
        calls.push_back(fmt::format("section {} '{}' {}", type(t), s.name, index));
    }
    void controllerDidChangeContent(NSFetchedResultsController&) override { calls.push_back("did"); }
};

class FetchedResultsTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    storetest::Stack s = storetest::mustOpen(dir / "Items.sqlite");

    std::shared_ptr<NSFetchedResultsController> controller(std::vector<NSSortDescriptor> sort) {
        auto request = NSFetchRequest::fetchRequestWithEntityName("Item");
        // Items with any other count are left out; TheDelegateHearsWhatMoved removes an item from
        // the results by changing its count.
        request.predicate = NSPredicate::equals("count", Value(0));
        request.sortDescriptors = std::move(sort);
        // flag is the section key path.
        return NSFetchedResultsController::create(request, s.context, "flag");
    }
};

}  // namespace

TEST_F(FetchedResultsTest, SectionsFollowTheSectionKeyWhateverTheSort) {
    insertItem(*s.context, "a", true);
    insertItem(*s.context, "b", false);
    insertItem(*s.context, "c", true);
    insertItem(*s.context, "d", false);
    insertItem(*s.context, "e", std::nullopt);
    // x has flag false but count 1, so no layout contains it.
    insertItem(*s.context, "x", false)->setValue(Value(1), "count");
    ASSERT_TRUE(s.context->save());

    struct Case {
        std::vector<NSSortDescriptor> sort;
        std::string want;
    };
    // In each of these cases the sections come in ascending flag order with unset first, except
    // where the first descriptor sorts flag descending. Rows within a section follow the sort, or
    // insertion order when there is no sort.
    const std::vector<Case> cases = {
        {{{"name", false}}, ":e|0:d,b|1:c,a"},
        {{}, ":e|0:b,d|1:a,c"},
        {{{"flag", false}, {"name", true}}, "1:a,c|0:b,d|:e"},
        {{{"name", true}, {"flag", true}}, ":e|0:b,d|1:a,c"},
    };
    for (const auto& c : cases) {
        auto frc = controller(c.sort);
        ASSERT_TRUE(frc->performFetch());
        EXPECT_EQ(layout(*frc), c.want);
    }
    auto frc = controller({});
    ASSERT_TRUE(frc->performFetch());
    EXPECT_EQ(frc->fetchedObjects().size(), 5u);
    // {2, 1} is section 2 (flag 1), row 1, which is c in ":e|0:b,d|1:a,c".
    auto c = frc->objectAtIndexPath({2, 1});
    EXPECT_EQ(c->valueForKey("name"), Value("c"));
    EXPECT_EQ(frc->indexPathForObject(c), (NSIndexPath{2, 1}));
    // Section 3 does not exist and section 0 holds only e, so both paths throw.
    EXPECT_THROW(frc->objectAtIndexPath({3, 0}), Exception);
    EXPECT_THROW(frc->objectAtIndexPath({0, 1}), Exception);
    // The index titles list 0 and 1 but not the empty name of the unset section.
    EXPECT_EQ(frc->sectionIndexTitles(), (std::vector<std::string>{"0", "1"}));
}

TEST_F(FetchedResultsTest, TheDelegateHearsWhatMoved) {
    auto b = insertItem(*s.context, "b", false);
    ASSERT_TRUE(s.context->save());
    auto frc = controller({{"name", true}});
    auto recorder = std::make_shared<Recorder>();
    frc->setDelegate(recorder);
    ASSERT_TRUE(frc->performFetch());
    ASSERT_EQ(layout(*frc), "0:b");

    struct Step {
        const char* what;
        std::function<void()> change;
        std::string layout;
        std::vector<std::string> calls;
    };
    ObjectPtr a, c;
    // Each change is saved before its layout and calls are checked. A new section is reported
    // before its first row, and an emptied section is deleted before its last row. Changes to
    // another entity, or to an item already left out, produce no calls at all, not even will and
    // did.
    const std::vector<Step> steps = {
        {"insert in the section", [&] { a = insertItem(*s.context, "a", false); }, "0:a,b",
         {"will", "insert a - 0.0", "did"}},
        {"insert a new section", [&] { c = insertItem(*s.context, "c", true); }, "0:a,b|1:c",
         {"will", "section insert '1' 1", "insert c - 1.0", "did"}},
        {"update in place", [&] { b->setValue(Value(Data{1}), "blob"); }, "0:a,b|1:c", {"will", "update b 0.1 -", "did"}},
        {"move to the other section", [&] { b->setValue(Value(true), "flag"); }, "0:a|1:b,c",
         {"will", "move b 0.1 1.0", "did"}},
        {"leave the predicate", [&] { a->setValue(Value(1), "count"); }, "1:b,c",
         {"will", "section delete '0' 0", "delete a 0.0 -", "did"}},
        {"delete", [&] { s.context->deleteObject(c); }, "1:b", {"will", "delete c 0.1 -", "did"}},
        {"another entity", [&] { NSEntityDescription::insertNewObjectForEntityForName("Note", *s.context); }, "1:b", {}},
        {"a change that changes nothing here", [&] { a->setValue(Value(2), "count"); }, "1:b", {}},
    };
    for (const auto& step : steps) {
        recorder->calls.clear();
        step.change();
        ASSERT_TRUE(s.context->save()) << step.what;
        EXPECT_EQ(layout(*frc), step.layout) << step.what;
        EXPECT_EQ(recorder->calls, step.calls) << step.what;
    }

    // Changes saved by another stack show at the next performFetch.
    auto other = storetest::mustOpen(dir / "Items.sqlite");
    // A second stack on the same file writes z. The controller shows it only after performFetch
    // runs again, and that refetch makes no delegate calls.
    insertItem(*other.context, "z", true);
    ASSERT_TRUE(other.context->save());
    recorder->calls.clear();
    ASSERT_TRUE(frc->performFetch());
    EXPECT_EQ(layout(*frc), "1:b,z");
    EXPECT_TRUE(recorder->calls.empty());
}

TEST_F(FetchedResultsTest, AnUnknownSectionKeyIsAnError) {
    auto request = NSFetchRequest::fetchRequestWithEntityName("Item");
    // colour is not an attribute of Item.
    auto frc = NSFetchedResultsController::create(request, s.context, "colour");
    EXPECT_FALSE(frc->performFetch());
    EXPECT_TRUE(frc->sections().empty());
}
