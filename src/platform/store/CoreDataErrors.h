#pragma once

// Error codes of the object store, in the Cocoa domain (kCocoaErrorDomain),
// with the numbers the platform gives them. SQLite failures carry the SQLite
// result code under kSQLiteErrorKey and its message as the description.

#include <cstdint>
#include <string_view>

namespace platform {

inline constexpr std::int64_t NSManagedObjectValidationError = 1550;
inline constexpr std::int64_t NSValidationMissingMandatoryPropertyError = 1570;
inline constexpr std::int64_t NSPersistentStoreInvalidTypeError = 134000;
inline constexpr std::int64_t NSPersistentStoreSaveError = 134030;
inline constexpr std::int64_t NSCoreDataError = 134060;
inline constexpr std::int64_t NSPersistentStoreOpenError = 134080;
inline constexpr std::int64_t NSPersistentStoreIncompatibleVersionHashError = 134100;
inline constexpr std::int64_t NSMigrationError = 134110;
inline constexpr std::int64_t NSMigrationMissingMappingModelError = 134140;
inline constexpr std::int64_t NSSQLiteError = 134180;

inline constexpr std::string_view kSQLiteErrorKey = "NSSQLiteErrorDomain";
// Options of adding a store.
inline constexpr std::string_view NSMigratePersistentStoresAutomaticallyOption =
    "NSMigratePersistentStoresAutomaticallyOption";
inline constexpr std::string_view NSInferMappingModelAutomaticallyOption = "NSInferMappingModelAutomaticallyOption";
// The one store type.
inline constexpr std::string_view NSSQLiteStoreType = "SQLite";

}  // namespace platform
