#pragma once

// A scratch pad of objects over a coordinator's store. The context keeps one
// object per stored row (its identity map): fetching a row that is already
// registered answers the registered object, so every holder shares it.
// Objects are registered weakly; objects with unsaved changes are kept
// alive by the context until they are saved or rolled back.
//
// Changes (insertions, attribute changes, deletions) stay in the context
// until save(), which writes them to the store in one transaction: inserted
// objects with all their attributes, changed objects with only the
// attributes that changed, deleted objects by row. A failed save changes
// nothing in the store and keeps the changes in the context.
//
// A fetch reads the matching rows from the store and answers them with the
// context's unsaved changes applied: unsaved insertions that match are
// included, deleted objects left out, changed objects tested with their
// current values. Rows fetched again refresh the attributes that have no
// unsaved change in this context, so changes saved through another context
// (or process) show at the next fetch.
//
// Change observers (e.g. fetched-results controllers) are told of the
// insertions, updates and deletions made since the last report by
// processPendingChanges(), which save() calls first.
//
// A context and its objects are used by one thread at a time.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "NSFetchRequest.h"
#include "NSManagedObject.h"
#include "NSManagedObjectID.h"
#include "platform/Error.h"

namespace platform {

class NSPersistentStoreCoordinator;

class NSManagedObjectContext : public std::enable_shared_from_this<NSManagedObjectContext> {
public:
    using ObjectPtr = std::shared_ptr<NSManagedObject>;

    static std::shared_ptr<NSManagedObjectContext> create();
    ~NSManagedObjectContext();
    NSManagedObjectContext(const NSManagedObjectContext&) = delete;
    NSManagedObjectContext& operator=(const NSManagedObjectContext&) = delete;

    void setPersistentStoreCoordinator(std::shared_ptr<NSPersistentStoreCoordinator> coordinator);
    std::shared_ptr<NSPersistentStoreCoordinator> persistentStoreCoordinator() const { return coordinator_; }

    // Makes an object of the entity (its default values set) and inserts it.
    ObjectPtr insertNewObject(std::shared_ptr<const NSEntityDescription> entity);
    // Marks an object for deletion at the next save (an unsaved insertion is
    // simply dropped). Objects of other contexts are ignored.
    void deleteObject(const ObjectPtr& object);

    Expected<std::vector<ObjectPtr>> executeFetchRequest(const NSFetchRequest& request);
    Expected<std::size_t> countForFetchRequest(const NSFetchRequest& request);
    // The object with that identity (registered, or read from the store);
    // an error when it does not exist.
    Expected<ObjectPtr> existingObjectWithID(const NSManagedObjectID& objectID);

    // Writes all changes (see above). Answers at once when there are none.
    // Fails with NSValidationMissingMandatoryPropertyError when a mandatory
    // attribute is unset, and with the store's error (NSPersistentStoreSaveError,
    // or NSCoreDataError when the coordinator has no store).
    Expected<void> save();
    bool hasChanges() const;
    // Forgets every unsaved change: insertions are dropped, changed objects
    // get their saved values back, deletions are undone.
    void rollback();
    // Reads the object's row again: with mergeChanges its unsaved changes
    // stay on top, without them they are dropped.
    Expected<void> refreshObject(const ObjectPtr& object, bool mergeChanges);

    std::vector<ObjectPtr> insertedObjects() const { return inserted_; }
    std::vector<ObjectPtr> updatedObjects() const;
    std::vector<ObjectPtr> deletedObjects() const { return deleted_; }
    std::vector<ObjectPtr> registeredObjects() const;

    // Sorts objects of one entity as a fetch does: by the descriptors, then
    // stored objects by row and unsaved ones in the order of insertion.
    static void sortObjects(std::vector<ObjectPtr>& objects, const std::vector<NSSortDescriptor>& sortDescriptors);

    struct ObjectsDidChange {
        std::vector<ObjectPtr> inserted;
        std::vector<ObjectPtr> updated;
        std::vector<ObjectPtr> deleted;
    };
    using ChangeObserver = std::function<void(const ObjectsDidChange&)>;
    std::uint64_t addObjectsDidChangeObserver(ChangeObserver observer);
    void removeObjectsDidChangeObserver(std::uint64_t token);
    // Reports the changes made since the last report to the observers.
    void processPendingChanges();

private:
    friend class NSManagedObject;
    NSManagedObjectContext() = default;

    // Called by NSManagedObject::setValue after a change.
    void objectDidChange(NSManagedObject& object);
    // The registered object for a row, refreshed (attributes without unsaved
    // changes) from the row's values; a new object when none is registered.
    ObjectPtr registerRow(const std::shared_ptr<const NSEntityDescription>& entity, std::int64_t primaryKey,
                          std::vector<Value> values);
    ObjectPtr registeredObject(const NSManagedObjectID& objectID) const;
    void forget(NSManagedObject& object);
    void announce(std::vector<ObjectPtr>& list, NSManagedObject& object);

    std::shared_ptr<NSPersistentStoreCoordinator> coordinator_;
    std::map<NSManagedObjectID, std::weak_ptr<NSManagedObject>> registered_;  // saved objects
    std::vector<ObjectPtr> inserted_;  // in order of insertion
    std::vector<ObjectPtr> updated_;   // saved objects changed since the last save (may hold unchanged ones)
    std::vector<ObjectPtr> deleted_;
    ObjectsDidChange pending_;
    std::map<std::uint64_t, ChangeObserver> observers_;
    std::uint64_t nextObserver_ = 1;
};

}  // namespace platform
