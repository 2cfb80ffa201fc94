/*
 * Binds one model to at most one SQLite store and hands that store out under a mutex.
 * addPersistentStoreWithType checks the store type and the configuration without the lock. Then,
 * under the lock, it refuses a second store, opens the file through
 * NSPersistentStore::openSQLiteStore and keeps the result. persistentStores() and store() read the
 * same pointer under the same lock.
 */
#include "NSPersistentStoreCoordinator.h"

#include <fmt/format.h>

#include "CoreDataErrors.h"

namespace platform {

// A null model is replaced by an empty one, so model_ is never null.
NSPersistentStoreCoordinator::NSPersistentStoreCoordinator(std::shared_ptr<const NSManagedObjectModel> model)
    : model_(model ? std::move(model) : std::make_shared<const NSManagedObjectModel>()) {}

Expected<std::shared_ptr<NSPersistentStore>> NSPersistentStoreCoordinator::addPersistentStoreWithType(
    std::string_view storeType, std::string_view configuration, const std::filesystem::path& url,
    const Value& options) {
    if (storeType != NSSQLiteStoreType)
        return Unexpected(Error::withDescription(std::string(kCocoaErrorDomain), NSPersistentStoreInvalidTypeError,
                                                 fmt::format("Unknown store type '{}'", storeType)));
    if (!configuration.empty())
        return Unexpected(Error::withDescription(std::string(kCocoaErrorDomain), NSPersistentStoreOpenError,
                                                 "Configurations are not supported"));
    std::lock_guard lock(mutex_);
    if (store_)
        return Unexpected(Error::withDescription(std::string(kCocoaErrorDomain), NSPersistentStoreOpenError,
                                                 "The coordinator already has a store"));
    auto store = NSPersistentStore::openSQLiteStore(url, model_, options);
    if (!store) {
        Error e = store.error();
        // The store's own error is passed on with the file path added to its userInfo; store_
        // stays unset, so a later call may try again.
        e.userInfo.set(kFilePathErrorKey, Value(url.string()));
        return Unexpected(e);
    }
    store_ = *store;
    return store_;
}

std::vector<std::shared_ptr<NSPersistentStore>> NSPersistentStoreCoordinator::persistentStores() const {
    std::lock_guard lock(mutex_);
    if (!store_) return {};
    return {store_};
}

std::shared_ptr<NSPersistentStore> NSPersistentStoreCoordinator::store() const {
    std::lock_guard lock(mutex_);
    return store_;
}

}  // namespace platform
