/*
 * Shared helpers for the store tests: they describe a two-entity model as a property-list value
 * and open a coordinator, a SQLite store and a context on a file path. openStack returns the open
 * error, while mustOpen and itemModel throw on failure so that setup problems stop a test at once.
 * A coordinator is built from the model, the store is added to it, and only then is a context
 * created and attached to it.
 */
#pragma once

// A small model and stack for the store's tests (and its child process).

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "platform/store/CoreDataErrors.h"
#include "platform/store/NSManagedObjectContext.h"
#include "platform/store/NSManagedObjectModel.h"
#include "platform/store/NSPersistentStoreCoordinator.h"

namespace storetest {

using namespace platform;

// Builds the minimal attribute dictionary with just name and attributeType; callers set further
// keys such as optional or defaultValue on the result.
inline Value attribute(const char* name, const char* type) {
    return Value::dictionary({{"name", Value(name)}, {"attributeType", Value(type)}});
}

// "Item" with one attribute of every type, and "Note" with one string.
inline Value itemModelDescription() {
    Value item = Value::dictionary(
        {{"name", Value("Item")},
         {"attributes", Value::array({attribute("name", "String"), attribute("count", "Integer 64"),
                                      attribute("small", "Integer 16"), attribute("big", "Unsigned Integer 64"),
                                      attribute("flag", "Boolean"), attribute("ratio", "Double"),
                                      attribute("when", "Date"), attribute("blob", "Binary"),
                                      attribute("info", "Transformable")})}});
    Value note = Value::dictionary({{"name", Value("Note")}, {"attributes", Value::array({attribute("text", "String")})}});
    return Value::dictionary({{"entities", Value::array({item, note})}});
}

// Parses the description afresh on each call; because default arguments are evaluated per call,
// each openStack and mustOpen that uses the default gets its own model.
inline std::shared_ptr<NSManagedObjectModel> itemModel() {
    auto model = NSManagedObjectModel::fromPropertyList(itemModelDescription());
    if (!model) throw std::runtime_error(model.error().description());
    return *model;
}

// Both options are set: automatic migration and inferred mapping. Tests that pass an empty
// dictionary instead check that a changed model is then refused.
inline Value migrationOptions() {
    return Value::dictionary({{std::string(NSMigratePersistentStoresAutomaticallyOption), Value(true)},
                              {std::string(NSInferMappingModelAutomaticallyOption), Value(true)}});
}

struct Stack {
    std::shared_ptr<NSPersistentStoreCoordinator> coordinator;
    std::shared_ptr<NSManagedObjectContext> context;
};

// The store is added before the context is made, so a failed open returns only the error and no
// half-built Stack.
inline Expected<Stack> openStack(const std::filesystem::path& path,
                                 std::shared_ptr<const NSManagedObjectModel> model = itemModel(),
                                 const Value& options = migrationOptions()) {
    Stack s;
    s.coordinator = std::make_shared<NSPersistentStoreCoordinator>(std::move(model));
    auto store = s.coordinator->addPersistentStoreWithType(NSSQLiteStoreType, "", path, options);
    if (!store) return Unexpected(store.error());
    s.context = NSManagedObjectContext::create();
    s.context->setPersistentStoreCoordinator(s.coordinator);
    return s;
}

// mustOpen cannot pass options, so it always opens with migrationOptions, and any failure becomes
// an exception with the error's description.
inline Stack mustOpen(const std::filesystem::path& path, std::shared_ptr<const NSManagedObjectModel> model = itemModel()) {
    auto s = openStack(path, std::move(model));
    if (!s) throw std::runtime_error(s.error().description());
    return *s;
}

}  // namespace storetest
