/*
 * Tests the SQLite-backed persistent store from outside: what the file holds, schema migration
 * between model versions, writers from two stacks at once, a process killed in the middle of a
 * save, a file that is not a database, and links planted where the store's files go. The StoreTest
 * fixture gives every test a fresh temporary directory and reads the file back through the sqlite3
 * command-line tool, so the checks do not depend on the store's own reading code. Stacks are
 * opened through storetest::openStack and mustOpen, and are often scoped in a block so that one is
 * closed before the next one opens the same file.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <thread>

#include "StoreTestSupport.h"
#include "TestSupport.h"
#include "platform/store/NSEntityDescription.h"

using namespace platform;
using storetest::attribute;
using storetest::mustOpen;
using storetest::openStack;

namespace {

// Each test gets its own temporary directory, and file is the store path inside it, so no test
// sees another's database.
class StoreTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::filesystem::path file = dir / "Items.sqlite";

    // Runs one SQL statement with the sqlite3 tool and returns its standard output; rows come back
    // with columns separated by | and a newline after each row, which is the format the
    // expectations below compare against.
    std::string sqlite(const std::string& sql) {
        int status = -1;
        std::string out = testsupport::runCommand("sqlite3 '" + file.string() + "' \"" + sql + "\"", &status);
        EXPECT_EQ(status, 0) << sql;
        return out;
    }
};

// Builds a model with a single entity Note and the given attribute dictionaries; it throws when
// the description is refused, so the test fails at that point instead of later on a null model.
std::shared_ptr<NSManagedObjectModel> noteModel(std::vector<Value> attributes) {
    auto model = NSManagedObjectModel::fromPropertyList(Value::dictionary(
        {{"entities", Value::array({Value::dictionary({{"name", Value("Note")}, {"attributes", Value(Array(attributes))}})})}}));
    if (!model) throw std::runtime_error(model.error().description());
    return *model;
}

std::size_t countNotes(NSManagedObjectContext& context) {
    return context.executeFetchRequest(NSFetchRequest::fetchRequestWithEntityName("Note"))->size();
}

}  // namespace

TEST_F(StoreTest, TheFileIsAnOrdinarySQLiteDatabaseInWriteAheadMode) {
    auto s = mustOpen(file);
    auto item = NSEntityDescription::insertNewObjectForEntityForName("Item", *s.context);
    item->setValue(Value("it's"), "name");
    item->setValue(Value(3), "count");
    ASSERT_TRUE(s.context->save());
    // The apostrophe in "it's" must come back unchanged, which shows the value was stored as
    // written.
    EXPECT_EQ(sqlite("PRAGMA journal_mode"), "wal\n");
    EXPECT_EQ(sqlite("SELECT name, count FROM Item"), "it's|3\n");
    EXPECT_EQ(sqlite("PRAGMA integrity_check"), "ok\n");
}

TEST_F(StoreTest, AnAddedAttributeMigratesTheTable) {
    {
        auto s = mustOpen(file, noteModel({attribute("text", "String")}));
        NSEntityDescription::insertNewObjectForEntityForName("Note", *s.context)->setValue(Value("old"), "text");
        ASSERT_TRUE(s.context->save());
    }
    // stars is mandatory but has a default of 3, which is what lets existing rows be migrated.
    Value stars = attribute("stars", "Integer 32");
    stars.set("defaultValue", Value(3));
    stars.set("optional", Value(false));
    auto v2 = noteModel({attribute("text", "String"), stars, attribute("seen", "Date")});

    // Without the migration options the store does not open.
    auto refused = openStack(file, v2, Value::dictionary());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, NSPersistentStoreIncompatibleVersionHashError);

    auto s = mustOpen(file, v2);
    auto notes = s.context->executeFetchRequest(NSFetchRequest::fetchRequestWithEntityName("Note"));
    ASSERT_EQ(notes->size(), 1u);
    EXPECT_EQ((*notes)[0]->valueForKey("text"), Value("old"));
    // The row saved under the old model has no stars column, so it takes the default 3, while the
    // optional seen stays null.
    EXPECT_EQ((*notes)[0]->valueForKey("stars"), Value(3)) << "existing rows get the default";
    EXPECT_TRUE((*notes)[0]->valueForKey("seen").isNull());
    auto n = NSEntityDescription::insertNewObjectForEntityForName("Note", *s.context);
    EXPECT_EQ(n->valueForKey("stars"), Value(3));
    n->setValue(Value(Date{10}), "seen");
    ASSERT_TRUE(s.context->save());

    // Opening again with the same model changes nothing, also without options.
    EXPECT_TRUE(openStack(file, v2, Value::dictionary()));
    // Dropping an attribute is a migration that keeps the rows.
    auto v3 = noteModel({attribute("text", "String"), stars});
    // v3 leaves out seen; the table is migrated and both saved rows remain.
    ASSERT_TRUE(openStack(file, v3));
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM Note"), "2\n");
}

TEST_F(StoreTest, ChangesThatCannotBeMigratedAreRefused) {
    {
        auto s = mustOpen(file, noteModel({attribute("text", "String")}));
        NSEntityDescription::insertNewObjectForEntityForName("Note", *s.context);
        ASSERT_TRUE(s.context->save());
    }
    // Changing an attribute's type cannot be inferred, even with the migration options on.
    auto retyped = openStack(file, noteModel({attribute("text", "Integer 64")}));
    ASSERT_FALSE(retyped);
    EXPECT_EQ(retyped.error().code, NSMigrationMissingMappingModelError);

    Value mandatory = attribute("must", "String");
    mandatory.set("optional", Value(false));
    // A new mandatory attribute with no default leaves existing rows with no value to take, so
    // this migration fails with a different code.
    auto noDefault = openStack(file, noteModel({attribute("text", "String"), mandatory}));
    ASSERT_FALSE(noDefault);
    EXPECT_EQ(noDefault.error().code, NSMigrationError);
    // A refused migration leaves the store as it was.
    EXPECT_EQ(sqlite("SELECT name FROM pragma_table_info('Note') ORDER BY cid"), "Z_PK\ntext\n");
    EXPECT_TRUE(openStack(file, noteModel({attribute("text", "String")}), Value::dictionary()));
}

TEST_F(StoreTest, ANewEntityGetsItsTable) {
    { mustOpen(file, noteModel({attribute("text", "String")})); }
    // The store was created with Note alone; the default model adds Item, and its table is created
    // on open.
    auto s = mustOpen(file);  // Item and Note
    auto item = NSEntityDescription::insertNewObjectForEntityForName("Item", *s.context);
    item->setValue(Value("x"), "name");
    ASSERT_TRUE(s.context->save());
    EXPECT_EQ(sqlite("SELECT name FROM Item"), "x\n");
}

TEST_F(StoreTest, TwoStacksWriteTheSameFileAtOnce) {
    { mustOpen(file, noteModel({attribute("text", "String"), attribute("writer", "Integer 64")})); }
    constexpr int kSaves = 150;
    // Each writer opens its own coordinator and context, saves kSaves notes one save at a time
    // tagged with its id, and fetches every tenth round so reads interleave with the other
    // thread's writes.
    auto writer = [&](int id, std::vector<std::string>* errors) {
        auto s = openStack(file, noteModel({attribute("text", "String"), attribute("writer", "Integer 64")}));
        if (!s) {
            errors->push_back(s.error().description());
            return;
        }
        for (int i = 0; i < kSaves; ++i) {
            auto n = NSEntityDescription::insertNewObjectForEntityForName("Note", *s->context);
            n->setValue(Value(id), "writer");
            n->setValue(Value(std::to_string(i)), "text");
            // Failures are collected rather than asserted, because gtest assertions are made on
            // the main thread after both threads are joined.
            if (auto r = s->context->save(); !r) errors->push_back(r.error().description());
            if (i % 10 == 0) (void)s->context->executeFetchRequest(NSFetchRequest::fetchRequestWithEntityName("Note"));
        }
    };
    std::vector<std::string> errorsA, errorsB;
    std::thread a(writer, 1, &errorsA), b(writer, 2, &errorsB);
    a.join();
    b.join();
    EXPECT_TRUE(errorsA.empty()) << errorsA.front();
    EXPECT_TRUE(errorsB.empty()) << errorsB.front();
    // Both threads have to land all 150 of their saves, so no save may be lost or rejected while
    // the other writer holds the file.
    EXPECT_EQ(sqlite("SELECT writer, COUNT(*) FROM Note GROUP BY writer"),
              fmt::format("1|{}\n2|{}\n", kSaves, kSaves));
}

TEST_F(StoreTest, AProcessKilledInTheMiddleOfASaveLeavesTheStoreAsBefore) {
    {
        auto s = mustOpen(file);
        NSEntityDescription::insertNewObjectForEntityForName("Item", *s.context)->setValue(Value("before"), "name");
        ASSERT_TRUE(s.context->save());
    }
    std::string path = file.string();
    // The child inserts Items and stops after 250 of the 500 rows while the transaction is still
    // open, then prints ready, as the message below says.
    auto child = testsupport::spawnWithOutput({LANTREL_STORE_CHILD, path, "500", "250"});
    EXPECT_EQ(testsupport::readLine(child.output), "ready\n")
        << "the child stops after 250 of 500 rows, inside the transaction";
    close(child.output);
    // SIGKILL stops the child without any cleanup, so the open transaction is never committed.
    kill(child.pid, SIGKILL);
    int status = 0;
    waitpid(child.pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(sqlite("PRAGMA integrity_check"), "ok\n");
    auto s = mustOpen(file);
    auto items = s.context->executeFetchRequest(NSFetchRequest::fetchRequestWithEntityName("Item"));
    ASSERT_TRUE(items);
    // Only the row saved before the child ran is there; none of the 250 rows from the killed save
    // is visible.
    ASSERT_EQ(items->size(), 1u) << "none of the half-written rows";
    EXPECT_EQ((*items)[0]->valueForKey("name"), Value("before"));

    // The store takes writes again, and the whole save goes in.
    int rc = -1;
    // Without the stopping argument the child saves all 500 rows and prints saved, which shows the
    // store still accepts writes.
    EXPECT_EQ(testsupport::runCommand(std::string(LANTREL_STORE_CHILD) + " '" + path + "' 500", &rc), "saved\n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(countNotes(*s.context), 0u);
    // 1 row from before plus the child's 500 gives 501, and the child wrote no Notes.
    EXPECT_EQ(s.context->executeFetchRequest(NSFetchRequest::fetchRequestWithEntityName("Item"))->size(), 501u);
}

TEST_F(StoreTest, AFileThatIsNoDatabaseIsNotOpened) {
    // 4096 bytes of x cannot be a valid SQLite file, so opening must fail instead of
    // reinitializing the file.
    testsupport::writeFile(file, std::string(4096, 'x'));
    auto s = openStack(file);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().domain, kCocoaErrorDomain);
    // The error comes from the Cocoa domain, with the SQLite error in its userInfo.
    EXPECT_TRUE(s.error().userInfo.contains(kSQLiteErrorKey));
    EXPECT_EQ(testsupport::readFile(file), std::string(4096, 'x')) << "the file is left alone";
}

// A link planted in the store's place (or in the place of one of the files
// SQLite keeps beside it) is never written through: it is removed and the
// store made anew; what it pointed at stays as it was. Links on the way to
// the store's folder are the application's own and are followed.
TEST_F(StoreTest, ALinkInPlaceOfTheStoreIsRemovedNotFollowed) {
    // The empty suffix plants the link on the store file itself; the others plant it on the files
    // SQLite keeps beside it.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        SCOPED_TRACE(std::string("Items.sqlite") + suffix);
        testsupport::TempDir home;
        const std::filesystem::path real = home / "real";
        std::filesystem::create_directories(real);
        // Documents is a link to a real directory, so the store's folder is reached through a link
        // that must be followed.
        std::filesystem::create_directory_symlink(real, home / "Documents");
        const std::filesystem::path store = home / "Documents" / "Items.sqlite";
        const std::filesystem::path outside = home / "outside";
        testsupport::writeFile(outside, "someone else's file");
        std::filesystem::path planted = store;
        planted += suffix;
        std::filesystem::create_symlink(outside, planted);
        {
            auto s = mustOpen(store);
            auto item = NSEntityDescription::insertNewObjectForEntityForName("Item", *s.context);
            item->setValue(Value("kept"), "name");
            ASSERT_TRUE(s.context->save());
        }
        // The file the planted link pointed at still has its old contents, the link is gone, and
        // the store is a regular file inside the real directory.
        EXPECT_EQ(testsupport::readFile(outside), "someone else's file");
        EXPECT_FALSE(std::filesystem::is_symlink(planted));
        EXPECT_TRUE(std::filesystem::is_regular_file(real / "Items.sqlite"));
        auto again = mustOpen(store);
        EXPECT_EQ(again.context->executeFetchRequest(NSFetchRequest::fetchRequestWithEntityName("Item"))->size(), 1u);
    }
}
