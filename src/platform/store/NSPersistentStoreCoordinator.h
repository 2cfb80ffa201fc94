#pragma once

// Ties a model to the store that keeps its objects. A coordinator holds at
// most one store (a second one is refused); contexts made on the coordinator
// read and write through it. Two coordinators (in one process or in two)
// may open the same file: each has its own connection, and SQLite's locks
// and the busy time-out keep their transactions apart.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "NSManagedObjectModel.h"
#include "NSPersistentStore.h"
#include "platform/Error.h"

namespace platform {

class NSPersistentStoreCoordinator {
public:
    explicit NSPersistentStoreCoordinator(std::shared_ptr<const NSManagedObjectModel> model);

    std::shared_ptr<const NSManagedObjectModel> managedObjectModel() const { return model_; }

    // Opens (creating it when missing) the store file of the given type
    // (NSSQLiteStoreType; anything else is NSPersistentStoreInvalidTypeError).
    // The configuration must be empty. Options: see NSPersistentStore.
    Expected<std::shared_ptr<NSPersistentStore>> addPersistentStoreWithType(std::string_view storeType,
                                                                           std::string_view configuration,
                                                                           const std::filesystem::path& url,
                                                                           const Value& options);
    std::vector<std::shared_ptr<NSPersistentStore>> persistentStores() const;
    // The one store, or nullptr.
    std::shared_ptr<NSPersistentStore> store() const;

private:
    std::shared_ptr<const NSManagedObjectModel> model_;
    mutable std::mutex mutex_;
    std::shared_ptr<NSPersistentStore> store_;
};

}  // namespace platform
