#pragma once

// The SQLite store of a coordinator: one file, one table per entity (named
// after the entity, with the row number in "Z_PK" and a column per
// attribute) and a table "Z_METADATA" that records which attributes of
// which type the tables were made for.
//
// Opening a store compares the model with that record, in one write
// transaction (so that two processes opening the same file do not both
// change it):
// - a new file gets its tables;
// - an entity or attribute added to the model is a migration: with the
//   options NSMigratePersistentStoresAutomaticallyOption and
//   NSInferMappingModelAutomaticallyOption both true the table is created
//   or the column added (filled with the attribute's default value, or left
//   unset); without them the open fails (NSPersistentStoreIncompatibleVersionHashError);
// - an attribute removed from the model keeps its column, unused;
// - an attribute whose type changed cannot be migrated
//   (NSMigrationMissingMappingModelError); nor can a mandatory attribute
//   without a default value be added to a table that has rows (NSMigrationError).
//
// Values are stored as: String text; integers and Boolean integer
// (Unsigned Integer 64 as its 64-bit pattern); Double real; Date real
// seconds since 1970; Binary blob; Transformable the blob its transformer
// makes. Every call is serialised by a lock; any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NSManagedObjectModel.h"
#include "NSPredicate.h"
#include "platform/Error.h"

namespace platform {

class SQLiteDatabase;

class NSPersistentStore {
public:
    static Expected<std::shared_ptr<NSPersistentStore>> openSQLiteStore(const std::filesystem::path& path,
                                                                      std::shared_ptr<const NSManagedObjectModel> model,
                                                                      const Value& options);
    ~NSPersistentStore();

    std::string type() const;
    const std::filesystem::path& path() const { return path_; }
    const Value& options() const { return options_; }

    // Rows of one entity; values are in attribute form, one per attribute.
    struct Row {
        std::int64_t primaryKey = 0;
        std::vector<Value> values;
    };
    Expected<std::vector<Row>> fetchRows(const NSEntityDescription& entity, const NSPredicate* predicate);
    Expected<std::optional<Row>> fetchRow(const NSEntityDescription& entity, std::int64_t primaryKey);

    // Writes all changes in one transaction: all of them or, on any error,
    // none. Inserted rows get their row numbers in insertedKeys (in order);
    // updateFoundRow tells for each update whether its row was still there
    // (a row deleted meanwhile through another connection is not an error).
    struct Insert {
        const NSEntityDescription* entity = nullptr;
        std::vector<Value> values;  // one per attribute
    };
    struct Update {
        const NSEntityDescription* entity = nullptr;
        std::int64_t primaryKey = 0;
        std::vector<std::pair<std::size_t, Value>> values;  // attribute index, new value
    };
    struct Delete {
        const NSEntityDescription* entity = nullptr;
        std::int64_t primaryKey = 0;
    };
    struct SaveResult {
        std::vector<std::int64_t> insertedKeys;
        std::vector<bool> updateFoundRow;
    };
    Expected<SaveResult> save(const std::vector<Insert>& inserts, const std::vector<Update>& updates,
                              const std::vector<Delete>& deletes);

    // Test seam: called inside the save transaction after each row written
    // (with the number of rows written so far), so that a test can stop the
    // process in the middle of a transaction.
    static void setSaveStepHookForTesting(std::function<void(std::size_t)> hook);

private:
    NSPersistentStore(std::filesystem::path path, std::shared_ptr<const NSManagedObjectModel> model, Value options);
    Expected<void> prepareSchema();
    Expected<Value> encode(const NSAttributeDescription& attribute, const Value& value) const;
    Value decode(const NSAttributeDescription& attribute, const Value& stored) const;
    Row readRow(const NSEntityDescription& entity, const std::vector<Value>& columns) const;
    std::string selectList(const NSEntityDescription& entity) const;

    std::filesystem::path path_;
    std::shared_ptr<const NSManagedObjectModel> model_;
    Value options_;
    std::mutex mutex_;
    std::unique_ptr<SQLiteDatabase> db_;
};

}  // namespace platform
