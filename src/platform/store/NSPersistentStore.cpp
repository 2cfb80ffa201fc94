/*
 * Maps entities onto SQLite tables. Opening creates or migrates the schema against the Z_METADATA
 * record, fetches turn rows back into attribute values, and save writes a batch of inserts,
 * updates and deletes. encode turns a value into its column form before any write or predicate
 * parameter, and decode, through readRow, reverses it, so the two must agree for each attribute
 * type. selectList fixes the column order readRow relies on, and inTransaction wraps schema work
 * and saves so that a failure leaves the file unchanged, while the store's mutex serialises
 * fetches and saves on its one connection.
 */
#include "NSPersistentStore.h"

#include <fmt/format.h>

#include <cstring>
#include <map>
#include <set>

#include "CoreDataErrors.h"
#include "NSValueTransformer.h"
#include "SQLiteDatabase.h"
#include "platform/Log.h"

namespace platform {

namespace {

// One hook for the whole process, shared by every store; an empty function means no hook is
// called.
std::function<void(std::size_t)>& saveStepHook() {
    static std::function<void(std::size_t)> hook;
    return hook;
}

// Column types used when tables and columns are made; they match what encode produces, e.g. a
// Boolean written as 1 or 0 goes into an INTEGER column.
std::string_view columnType(NSAttributeType type) {
    switch (type) {
        case NSAttributeType::String: return "TEXT";
        case NSAttributeType::Integer16:
        case NSAttributeType::Integer32:
        case NSAttributeType::Integer64:
        case NSAttributeType::UnsignedInteger64:
        case NSAttributeType::Boolean: return "INTEGER";
        case NSAttributeType::Double:
        case NSAttributeType::Date: return "REAL";
        case NSAttributeType::Binary:
        case NSAttributeType::Transformable: return "BLOB";
    }
    // Reached only for a value outside the listed enumerators.
    return "BLOB";
}

Error storeError(std::int64_t code, std::string text) {
    return Error::withDescription(std::string(kCocoaErrorDomain), code, std::move(text));
}

// Marks the entity itself in the metadata table.
constexpr std::string_view kEntityMarker = "";

// Runs BEGIN IMMEDIATE ... COMMIT around work; rolls back when the work or
// the commit fails.
template <typename F>
auto inTransaction(SQLiteDatabase& db, F&& work) -> decltype(work()) {
    // BEGIN IMMEDIATE takes the write lock at the start, so no other connection can write between
    // this transaction's reads and the changes it makes from them.
    if (auto r = db.run("BEGIN IMMEDIATE"); !r) return Unexpected(r.error());
    auto result = work();
    // A failed step leaves the transaction open, so it is rolled back; an error from ROLLBACK
    // itself is ignored and the work's own error is returned.
    if (!result) {
        (void)db.run("ROLLBACK");
        return result;
    }
    // A failed COMMIT is also rolled back, so the connection is not left inside a transaction.
    if (auto r = db.run("COMMIT"); !r) {
        (void)db.run("ROLLBACK");
        return Unexpected(r.error());
    }
    return result;
}

// A missing key counts as false; a present value is read through toBool.
bool optionSet(const Value& options, std::string_view key) {
    const Value* v = options.get(key);
    return v && v->toBool();
}

}  // namespace

NSPersistentStore::NSPersistentStore(std::filesystem::path path, std::shared_ptr<const NSManagedObjectModel> model,
                                     Value options)
    : path_(std::move(path)), model_(std::move(model)), options_(std::move(options)) {}

NSPersistentStore::~NSPersistentStore() = default;

std::string NSPersistentStore::type() const { return std::string(NSSQLiteStoreType); }

void NSPersistentStore::setSaveStepHookForTesting(std::function<void(std::size_t)> hook) {
    saveStepHook() = std::move(hook);
}

Expected<std::shared_ptr<NSPersistentStore>> NSPersistentStore::openSQLiteStore(
    const std::filesystem::path& path, std::shared_ptr<const NSManagedObjectModel> model, const Value& options) {
    // The constructor is private, so make_shared cannot reach it. Options that are not a
    // dictionary become an empty one, so later lookups by key work.
    std::shared_ptr<NSPersistentStore> store(
        new NSPersistentStore(path, std::move(model), options.isDictionary() ? options : Value::dictionary()));
    auto db = SQLiteDatabase::open(path);
    if (!db) return Unexpected(db.error());
    store->db_ = std::move(*db);
    // A schema that cannot be prepared fails the open, and the store and its connection are
    // dropped with it.
    if (auto r = store->prepareSchema(); !r) return Unexpected(r.error());
    return store;
}

Expected<void> NSPersistentStore::prepareSchema() {
    SQLiteDatabase& db = *db_;
    return inTransaction(db, [&]() -> Expected<void> {
        if (auto r = db.run("CREATE TABLE IF NOT EXISTS Z_METADATA (Z_ENTITY TEXT NOT NULL, Z_ATTRIBUTE TEXT NOT NULL, "
                            "Z_TYPE TEXT NOT NULL, PRIMARY KEY (Z_ENTITY, Z_ATTRIBUTE))");
            !r)
            return Unexpected(r.error());
        auto recordedRows = db.query("SELECT Z_ENTITY, Z_ATTRIBUTE, Z_TYPE FROM Z_METADATA");
        if (!recordedRows) return Unexpected(recordedRows.error());
        // Keyed by entity and attribute; the entity's own marker row sits under the same entity
        // name, so one map answers both whether an entity is known and which type a column was
        // made for.
        std::map<std::pair<std::string, std::string>, std::string> recorded;
        for (const auto& row : *recordedRows)
            recorded[{row[0].toString(), row[1].toString()}] = row[2].toString();
        // No record at all means a fresh file; creating every table is then allowed without the
        // migration options.
        const bool isNew = recorded.empty();

        struct Added {
            const NSEntityDescription* entity;
            const NSAttributeDescription* attribute;
        };
        std::vector<const NSEntityDescription*> newEntities;
        std::vector<Added> addedAttributes;
        std::vector<std::pair<std::string, std::string>> removedAttributes;
        for (const auto& entity : model_->entities()) {
            // An entity without its marker row counts as new even if some of its attribute rows
            // exist. The new-entity pass then adds all its columns, so its attributes are not also
            // queued as added.
            bool known = recorded.contains({entity->name(), std::string(kEntityMarker)});
            if (!known) newEntities.push_back(entity.get());
            for (const auto& attr : entity->attributes()) {
                auto it = recorded.find({entity->name(), attr.name});
                if (it == recorded.end()) {
                    if (known) addedAttributes.push_back({entity.get(), &attr});
                } else if (it->second != NSAttributeDescription::nameOfType(attr.attributeType)) {
                    // A type change is refused before anything is written, and the transaction is
                    // rolled back.
                    return Unexpected(storeError(
                        NSMigrationMissingMappingModelError,
                        fmt::format("The attribute {}.{} changed its type from {} to {}; the store cannot be migrated",
                                    entity->name(), attr.name, it->second,
                                    NSAttributeDescription::nameOfType(attr.attributeType))));
                }
            }
            // Recorded attributes that the model no longer has are only dropped from the record;
            // their columns stay in the table.
            if (known)
                for (const auto& [key, type] : recorded)
                    if (key.first == entity->name() && key.second != kEntityMarker && !entity->attributeNamed(key.second))
                        removedAttributes.push_back(key);
        }

        bool changed = !newEntities.empty() || !addedAttributes.empty() || !removedAttributes.empty();
        // Any difference on an existing file, a removed attribute included, needs both options
        // true; otherwise nothing changes. Example: adding one attribute with only the migrate
        // option set fails here.
        if (changed && !isNew &&
            !(optionSet(options_, NSMigratePersistentStoresAutomaticallyOption) &&
              optionSet(options_, NSInferMappingModelAutomaticallyOption)))
            return Unexpected(storeError(NSPersistentStoreIncompatibleVersionHashError,
                                         "The model used to open the store is incompatible with the one used to "
                                         "create the store"));

        auto record = [&](const std::string& entity, const std::string& attribute,
                          std::string_view type) -> Expected<void> {
            // INSERT OR REPLACE overwrites a row recorded earlier for the same entity and
            // attribute.
            return db.run("INSERT OR REPLACE INTO Z_METADATA (Z_ENTITY, Z_ATTRIBUTE, Z_TYPE) VALUES (?, ?, ?)",
                          {Value(entity), Value(attribute), Value(type)});
        };
        auto columnsOf = [&](const std::string& table) -> Expected<std::set<std::string>> {
            auto rows = db.query("SELECT name FROM pragma_table_info(?)", {Value(table)});
            if (!rows) return Unexpected(rows.error());
            std::set<std::string> names;
            for (const auto& row : *rows) names.insert(row[0].toString());
            return names;
        };
        // Adds the column when missing and gives every row the default value.
        auto addColumn = [&](const NSEntityDescription& entity, const NSAttributeDescription& attr,
                             const std::set<std::string>& columns) -> Expected<void> {
            std::string table = SQLiteDatabase::quote(entity.name());
            if (!columns.contains(attr.name)) {
                if (auto r = db.run(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table,
                                                SQLiteDatabase::quote(attr.name), columnType(attr.attributeType)));
                    !r)
                    return Unexpected(r.error());
            }
            // A mandatory attribute without a default can be added only while the table is empty;
            // with rows present they would be left null in a required column.
            if (!attr.optional && attr.defaultValue.isNull()) {
                auto count = db.query(fmt::format("SELECT COUNT(*) FROM {}", table));
                if (!count) return Unexpected(count.error());
                if ((*count)[0][0].toInt() > 0)
                    return Unexpected(storeError(
                        NSMigrationError, fmt::format("The mandatory attribute {}.{} has no default value for the "
                                                      "objects already stored",
                                                      entity.name(), attr.name)));
            }
            // The default, in column form, is written into every row of the table, rows that
            // existed before included; a null default writes null.
            auto stored = encode(attr, attr.defaultValue);
            if (!stored) return Unexpected(stored.error());
            if (auto r = db.run(fmt::format("UPDATE {} SET {} = ?", table, SQLiteDatabase::quote(attr.name)), {*stored});
                !r)
                return Unexpected(r.error());
            return record(entity.name(), attr.name, NSAttributeDescription::nameOfType(attr.attributeType));
        };

        for (const NSEntityDescription* entity : newEntities) {
            std::string table = SQLiteDatabase::quote(entity->name());
            // IF NOT EXISTS keeps a table that already exists when only its marker was missing;
            // its columns are then checked one by one.
            if (auto r = db.run(fmt::format("CREATE TABLE IF NOT EXISTS {} (Z_PK INTEGER PRIMARY KEY AUTOINCREMENT)", table));
                !r)
                return Unexpected(r.error());
            auto columns = columnsOf(entity->name());
            if (!columns) return Unexpected(columns.error());
            for (const auto& attr : entity->attributes())
                if (auto r = addColumn(*entity, attr, *columns); !r) return r;
            // The marker is recorded after the columns, so an entity becomes known only once all
            // its attributes are in place.
            if (auto r = record(entity->name(), std::string(kEntityMarker), "entity"); !r) return r;
        }
        for (const auto& [entity, attr] : addedAttributes) {
            auto columns = columnsOf(entity->name());
            if (!columns) return Unexpected(columns.error());
            if (auto r = addColumn(*entity, *attr, *columns); !r) return r;
        }
        // Only the metadata rows are deleted; the columns remain in the table.
        for (const auto& [entity, attribute] : removedAttributes)
            if (auto r = db.run("DELETE FROM Z_METADATA WHERE Z_ENTITY = ? AND Z_ATTRIBUTE = ?",
                                {Value(entity), Value(attribute)});
                !r)
                return r;
        return {};
    });
}

// Null stays null for every type. An unsigned 64-bit value is stored as its bit pattern, so 2^64−1
// goes in as −1 and decode casts it back. Booleans become 1 or 0, and dates become real seconds
// since 1970. Transformable values become the output of the named transformer, which must be data
// or null; a missing transformer or any other output is an error, and the caller fails with it.
Expected<Value> NSPersistentStore::encode(const NSAttributeDescription& attribute, const Value& value) const {
    if (value.isNull()) return Value();
    switch (attribute.attributeType) {
        case NSAttributeType::String:
        case NSAttributeType::Integer16:
        case NSAttributeType::Integer32:
        case NSAttributeType::Integer64:
        case NSAttributeType::Double:
        case NSAttributeType::Binary: return value;
        case NSAttributeType::UnsignedInteger64: return Value(static_cast<std::int64_t>(value.asUInt()));
        case NSAttributeType::Boolean: return Value(static_cast<std::int64_t>(value.toBool() ? 1 : 0));
        case NSAttributeType::Date: return Value(value.asDate().secondsSince1970);
        case NSAttributeType::Transformable: {
            auto transformer = NSValueTransformer::valueTransformerForName(attribute.valueTransformerName);
            if (!transformer)
                return Unexpected(storeError(NSCoreDataError, fmt::format("No value transformer named '{}' for {}",
                                                                          attribute.valueTransformerName,
                                                                          attribute.name)));
            Value bytes = transformer->transformedValue(value);
            if (bytes.isNull() || bytes.isData()) return bytes;
            return Unexpected(storeError(NSCoreDataError, fmt::format("The value transformer '{}' gave no bytes for {}",
                                                                      attribute.valueTransformerName, attribute.name)));
        }
    }
    return value;
}

// Never fails: each value is brought back to its attribute's form, converting a column read with
// another storage type, e.g. text in a Binary column becomes data. For Transformable, a stored
// value that is not data gives null, and so does a transformer that cannot be found, with a log
// line, so one unreadable value does not stop a fetch.
Value NSPersistentStore::decode(const NSAttributeDescription& attribute, const Value& stored) const {
    if (stored.isNull()) return Value();
    switch (attribute.attributeType) {
        case NSAttributeType::String: return stored.isString() ? stored : Value(stored.toString());
        case NSAttributeType::Integer16:
        case NSAttributeType::Integer32:
        case NSAttributeType::Integer64: return Value(stored.toInt());
        case NSAttributeType::UnsignedInteger64: return Value(static_cast<std::uint64_t>(stored.toInt()));
        case NSAttributeType::Boolean: return Value(stored.toInt() != 0);
        case NSAttributeType::Double: return Value(stored.toReal());
        case NSAttributeType::Date: return Value(Date{stored.toReal()});
        case NSAttributeType::Binary: return stored.isData() ? stored : Value(toData(stored.toString()));
        case NSAttributeType::Transformable: {
            if (!stored.isData()) return Value();
            auto transformer = NSValueTransformer::valueTransformerForName(attribute.valueTransformerName);
            if (!transformer) {
                log("No value transformer named '{}' for {}", attribute.valueTransformerName, attribute.name);
                return Value();
            }
            return transformer->reverseTransformedValue(stored);
        }
    }
    return stored;
}

// This column order is what readRow reads by: Z_PK first, then the attributes in model order, all
// names quoted.
std::string NSPersistentStore::selectList(const NSEntityDescription& entity) const {
    std::string sql = "SELECT Z_PK";
    for (const auto& attr : entity.attributes()) sql += ", " + SQLiteDatabase::quote(attr.name);
    return sql + " FROM " + SQLiteDatabase::quote(entity.name());
}

NSPersistentStore::Row NSPersistentStore::readRow(const NSEntityDescription& entity,
                                                  const std::vector<Value>& columns) const {
    Row row;
    // columns[0] is Z_PK and attribute i sits in column i + 1, as selectList orders them.
    row.primaryKey = columns[0].toInt();
    row.values.reserve(entity.attributes().size());
    for (std::size_t i = 0; i < entity.attributes().size(); ++i)
        row.values.push_back(decode(entity.attributes()[i], columns[i + 1]));
    return row;
}

Expected<std::vector<NSPersistentStore::Row>> NSPersistentStore::fetchRows(const NSEntityDescription& entity,
                                                                           const NSPredicate* predicate) {
    std::lock_guard lock(mutex_);
    std::string sql = selectList(entity);
    std::vector<Value> parameters;
    // A predicate with no comparisons fetches every row, the same as no predicate.
    if (predicate && !predicate->comparisons().empty()) {
        // Validation runs before any SQL is built, and its error ends the fetch.
        if (auto r = predicate->validateForEntity(entity); !r) return Unexpected(r.error());
        std::string where;
        for (const auto& c : predicate->comparisons()) {
            if (!where.empty()) where += " AND ";
            const NSAttributeDescription& attr = *entity.attributeNamed(c.key);
            // The constant is coerced to the attribute's type and then encoded, so it is compared
            // in the form the column holds, e.g. true against 1.
            auto constant = attr.coerce(c.value);
            bool equal = c.op == NSPredicate::Operator::EqualTo;
            if (!constant) {  // a constant of another type equals nothing
                where += equal ? "0" : "1";
                continue;
            }
            // The comparison is written with IS and IS NOT, which treat null as a value, so a null
            // constant matches rows whose column is null where = would match none; all comparisons
            // are joined with AND.
            auto stored = encode(attr, *constant);
            if (!stored) return Unexpected(stored.error());
            where += SQLiteDatabase::quote(c.key) + (equal ? " IS ?" : " IS NOT ?");
            parameters.push_back(*stored);
        }
        sql += " WHERE " + where;
    }
    // Ordering by Z_PK returns rows in insertion order, since AUTOINCREMENT never hands out a
    // smaller number than one already used.
    sql += " ORDER BY Z_PK";
    auto rows = db_->query(sql, parameters);
    if (!rows) return Unexpected(rows.error());
    std::vector<Row> out;
    out.reserve(rows->size());
    for (const auto& columns : *rows) out.push_back(readRow(entity, columns));
    return out;
}

Expected<std::optional<NSPersistentStore::Row>> NSPersistentStore::fetchRow(const NSEntityDescription& entity,
                                                                            std::int64_t primaryKey) {
    std::lock_guard lock(mutex_);
    // Z_PK is the primary key, so at most one row comes back; no row gives an empty optional, not
    // an error.
    auto rows = db_->query(selectList(entity) + " WHERE Z_PK = ?", {Value(primaryKey)});
    if (!rows) return Unexpected(rows.error());
    if (rows->empty()) return std::optional<Row>();
    return std::optional<Row>(readRow(entity, rows->front()));
}

Expected<NSPersistentStore::SaveResult> NSPersistentStore::save(const std::vector<Insert>& inserts,
                                                                const std::vector<Update>& updates,
                                                                const std::vector<Delete>& deletes) {
    std::lock_guard lock(mutex_);
    SQLiteDatabase& db = *db_;
    // Counts rows written in this call; the hook sees 1, 2, … while the transaction is still open.
    std::size_t steps = 0;
    auto step = [&] {
        ++steps;
        if (auto& hook = saveStepHook()) hook(steps);
    };
    auto result = inTransaction(db, [&]() -> Expected<SaveResult> {
        SaveResult result;
        // Inserts run first, then updates, then deletes, each in the given order; insertedKeys and
        // updateFoundRow follow the order of their inputs.
        for (const auto& insert : inserts) {
            const auto& attrs = insert.entity->attributes();
            std::string columns, marks;
            std::vector<Value> parameters;
            for (std::size_t i = 0; i < attrs.size(); ++i) {
                columns += (i ? ", " : "") + SQLiteDatabase::quote(attrs[i].name);
                marks += i ? ", ?" : "?";
                // insert.values is read by attribute index, so it must hold one value per
                // attribute.
                auto stored = encode(attrs[i], insert.values[i]);
                if (!stored) return Unexpected(stored.error());
                parameters.push_back(std::move(*stored));
            }
            // An entity with no attributes has no column list to give, so DEFAULT VALUES inserts a
            // row with only a new Z_PK.
            std::string sql = attrs.empty()
                                  ? fmt::format("INSERT INTO {} DEFAULT VALUES", SQLiteDatabase::quote(insert.entity->name()))
                                  : fmt::format("INSERT INTO {} ({}) VALUES ({})",
                                                SQLiteDatabase::quote(insert.entity->name()), columns, marks);
            if (auto r = db.run(sql, parameters); !r) return Unexpected(r.error());
            // lastInsertRowId is read right after its own insert on the same connection, so each
            // key belongs to the row just written.
            result.insertedKeys.push_back(db.lastInsertRowId());
            step();
        }
        for (const auto& update : updates) {
            std::string assignments;
            std::vector<Value> parameters;
            for (const auto& [index, value] : update.values) {
                const auto& attr = update.entity->attributes()[index];
                assignments += (assignments.empty() ? "" : ", ") + SQLiteDatabase::quote(attr.name) + " = ?";
                auto stored = encode(attr, value);
                if (!stored) return Unexpected(stored.error());
                parameters.push_back(std::move(*stored));
            }
            // An update that changes nothing writes no SQL and counts as found without looking at
            // the row; no step is counted for it.
            if (assignments.empty()) {
                result.updateFoundRow.push_back(true);
                continue;
            }
            // The key is the last parameter, matching the placeholder in the WHERE clause.
            parameters.emplace_back(update.primaryKey);
            if (auto r = db.run(fmt::format("UPDATE {} SET {} WHERE Z_PK = ?",
                                            SQLiteDatabase::quote(update.entity->name()), assignments),
                                parameters);
                !r)
                return Unexpected(r.error());
            // No changed row means the row is gone; this is reported, not treated as an error.
            result.updateFoundRow.push_back(db.changes() > 0);
            step();
        }
        for (const auto& del : deletes) {
            if (auto r = db.run(fmt::format("DELETE FROM {} WHERE Z_PK = ?", SQLiteDatabase::quote(del.entity->name())),
                                {Value(del.primaryKey)});
                !r)
                return Unexpected(r.error());
            // A delete of a row that is no longer there is not detected, since no result is kept
            // for deletes.
            step();
        }
        return result;
    });
    // Errors raised by SQLite are reported as save errors; other codes, such as a missing value
    // transformer, pass through unchanged.
    if (!result) {
        Error e = result.error();
        if (e.code == NSSQLiteError) e.code = NSPersistentStoreSaveError;
        return Unexpected(e);
    }
    return result;
}

}  // namespace platform
