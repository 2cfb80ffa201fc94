/*
 * Implements the context as an identity map of saved objects keyed by ID, lists of unsaved
 * insertions, updates and deletions, and a pending change report for observers. Objects enter
 * through insertNewObject, which gives them temporary IDs, or registerRow, which backs fetches and
 * lookups by ID; setValue calls back through objectDidChange. executeFetchRequest merges store
 * rows with the unsaved lists. save() validates and writes them in one store call, turns temporary
 * IDs into row keys and clears the lists, while rollback restores snapshots. processPendingChanges
 * hands the accumulated report to observers, and save() calls it before writing.
 */
#include "NSManagedObjectContext.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "CoreDataErrors.h"
#include "NSPersistentStoreCoordinator.h"

namespace platform {

namespace {

// Temporary numbers come from one counter shared by every context in the process, starting at 1,
// so later insertions get larger numbers.
std::atomic<std::uint64_t> nextTemporaryNumber{1};

// Identity is tested by raw pointer, so the same shared object matches however many owners hold
// it.
template <typename List, typename T>
bool containsObject(const List& list, const T* object) {
    return std::any_of(list.begin(), list.end(), [&](const auto& each) { return each.get() == object; });
}

// Removes only the first match and reports whether there was one; callers use the result to decide
// whether to announce the opposite change.
template <typename List, typename T>
bool removeObject(List& list, const T* object) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& each) { return each.get() == object; });
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

Unexpected noStore() {
    return Unexpected(Error::withDescription(std::string(kCocoaErrorDomain), NSCoreDataError,
                                             "This coordinator has no persistent stores; it cannot perform a save "
                                             "or a fetch"));
}

// Order of objects that the sort descriptors leave equal: stored objects by
// row, then unsaved ones in the order they were inserted.
bool storeOrder(const NSManagedObject& a, const NSManagedObject& b) {
    const auto& x = a.objectID();
    const auto& y = b.objectID();
    // Stored objects sort before unsaved ones: a saved row with key 7 comes before an insertion
    // with temporary number 2.
    if (x.isTemporaryID() != y.isTemporaryID()) return !x.isTemporaryID();
    if (x.isTemporaryID()) return x.temporaryNumber < y.temporaryNumber;
    return x.primaryKey < y.primaryKey;
}

}  // namespace

std::shared_ptr<NSManagedObjectContext> NSManagedObjectContext::create() {
    return std::shared_ptr<NSManagedObjectContext>(new NSManagedObjectContext());
}

NSManagedObjectContext::~NSManagedObjectContext() = default;

void NSManagedObjectContext::setPersistentStoreCoordinator(std::shared_ptr<NSPersistentStoreCoordinator> coordinator) {
    coordinator_ = std::move(coordinator);
}

// Adds the object to a report list at most once. shared_from_this needs the object to be owned by
// a shared_ptr, as objects made through makeObjectOfClass are.
void NSManagedObjectContext::announce(std::vector<ObjectPtr>& list, NSManagedObject& object) {
    if (!containsObject(list, &object)) list.push_back(object.shared_from_this());
}

NSManagedObjectContext::ObjectPtr NSManagedObjectContext::insertNewObject(
    std::shared_ptr<const NSEntityDescription> entity) {
    auto object = NSManagedObject::makeObjectOfClass(entity->managedObjectClassName());
    object->entity_ = entity;
    object->context_ = weak_from_this();
    // Primary key 0 plus a fresh temporary number; save() replaces this with an ID holding the
    // store's row key and temporary number 0.
    object->objectID_ = {entity->name(), 0, nextTemporaryNumber++};
    for (const auto& attr : entity->attributes()) {
        object->values_.push_back(attr.defaultValue);
        // The snapshot starts as unset values because no row exists yet.
        object->snapshot_.emplace_back();
        object->changed_.push_back(false);
    }
    object->inserted_ = true;
    // inserted_ holds the strong reference that keeps the new object alive until save or rollback.
    inserted_.push_back(object);
    announce(pending_.inserted, *object);
    return object;
}

void NSManagedObjectContext::objectDidChange(NSManagedObject& object) {
    // Changes to an object marked for deletion are neither tracked nor reported.
    if (object.deleted_) return;
    // Only saved objects go into updated_; an unsaved insertion is written whole by save().
    if (!object.inserted_ && !containsObject(updated_, &object)) updated_.push_back(object.shared_from_this());
    // An object already reported as inserted in this report is not reported as updated as well.
    if (!containsObject(pending_.inserted, &object)) announce(pending_.updated, object);
}

void NSManagedObjectContext::deleteObject(const ObjectPtr& object) {
    // Null, foreign and already deleted objects are ignored. The context check also rejects
    // objects detached by save, rollback or forget.
    if (!object || object->context_.lock().get() != this || object->deleted_) return;
    if (object->inserted_) {
        // An unsaved insertion never reaches the store; it leaves every list, and if its insertion
        // was still pending, the report just drops it.
        removeObject(inserted_, object.get());
        removeObject(pending_.updated, object.get());
        // Observers that were told of the insertion are told of the deletion.
        if (!removeObject(pending_.inserted, object.get())) announce(pending_.deleted, *object);
        object->inserted_ = false;
        object->deleted_ = true;
        // Detached: later setValue calls no longer reach this context.
        object->context_.reset();
        return;
    }
    // A saved object stays registered until save() deletes its row. Its pending update is dropped
    // so that it is reported only as deleted.
    object->deleted_ = true;
    removeObject(updated_, object.get());
    removeObject(pending_.updated, object.get());
    deleted_.push_back(object);
    announce(pending_.deleted, *object);
}

NSManagedObjectContext::ObjectPtr NSManagedObjectContext::registeredObject(const NSManagedObjectID& objectID) const {
    auto it = registered_.find(objectID);
    // Registration is weak, so an entry whose object was released answers null, as if it were
    // unregistered.
    return it == registered_.end() ? nullptr : it->second.lock();
}

NSManagedObjectContext::ObjectPtr NSManagedObjectContext::registerRow(
    const std::shared_ptr<const NSEntityDescription>& entity, std::int64_t primaryKey, std::vector<Value> values) {
    // Saved IDs carry temporary number 0, matching the IDs save() assigns.
    NSManagedObjectID id{entity->name(), primaryKey, 0};
    if (auto object = registeredObject(id)) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Attributes with unsaved changes keep their local value, while the snapshot always
            // takes the store's. Example: local B over stored A, and the store now holds C; the
            // value stays B and the snapshot becomes C.
            if (!object->changed_[i]) object->values_[i] = values[i];
            object->snapshot_[i] = values[i];
        }
        return object;
    }
    auto object = NSManagedObject::makeObjectOfClass(entity->managedObjectClassName());
    object->entity_ = entity;
    object->context_ = weak_from_this();
    object->objectID_ = id;
    object->snapshot_ = values;
    object->values_ = std::move(values);
    object->changed_.assign(object->values_.size(), false);
    // Only a weak entry is kept; the returned pointer is what keeps the object alive.
    registered_[id] = object;
    return object;
}

// Detaches an object whose row is gone: it leaves the identity map and the change lists, and its
// context is reset.
void NSManagedObjectContext::forget(NSManagedObject& object) {
    registered_.erase(object.objectID_);
    removeObject(updated_, &object);
    removeObject(deleted_, &object);
    removeObject(pending_.updated, &object);
    object.context_.reset();
}

Expected<std::vector<NSManagedObjectContext::ObjectPtr>> NSManagedObjectContext::executeFetchRequest(
    const NSFetchRequest& request) {
    if (!coordinator_) return noStore();
    auto store = coordinator_->store();
    if (!store) return noStore();
    auto entity = coordinator_->managedObjectModel()->entityNamed(request.entityName);
    if (!entity)
        return Unexpected(Error::withDescription(std::string(kCocoaErrorDomain), NSCoreDataError,
                                                 fmt::format("No entity named '{}' in the model", request.entityName)));
    // A predicate that does not fit the entity fails the fetch before the store is read.
    const NSPredicate* predicate = request.predicate ? &*request.predicate : nullptr;
    if (predicate)
        if (auto r = predicate->validateForEntity(*entity); !r) return Unexpected(r.error());
    // Prunes entries whose objects were released, so the identity map does not keep growing with
    // every fetched row.
    for (auto it = registered_.begin(); it != registered_.end();)
        it = it->second.expired() ? registered_.erase(it) : std::next(it);
    // Sort keys are checked up front; otherwise valueForKey in sortObjects would throw on an
    // unknown key.
    for (const auto& key : request.sortDescriptors)
        if (!entity->attributeNamed(key.key))
            return Unexpected(Error::withDescription(
                std::string(kCocoaErrorDomain), NSCoreDataError,
                fmt::format("keypath {} not found in entity {}", key.key, entity->name())));

    // The store filters rows by their stored values; local changes are applied below.
    auto rows = store->fetchRows(*entity, predicate);
    if (!rows) return Unexpected(rows.error());
    std::vector<ObjectPtr> result;
    std::set<const NSManagedObject*> seen;
    auto matches = [&](const NSManagedObject& object) { return !predicate || predicate->evaluateWithObject(object); };
    // Each row passes through the identity map, which refreshes unchanged attributes. Locally
    // deleted objects are dropped, and locally changed ones are retested with their current
    // values, since the store matched the stored ones.
    for (auto& row : *rows) {
        auto object = registerRow(entity, row.primaryKey, std::move(row.values));
        seen.insert(object.get());
        if (object->deleted_) continue;
        if (object->isUpdated() && !matches(*object)) continue;
        result.push_back(object);
    }
    // Adds changed objects the store did not return, because their stored values fail the
    // predicate, when their current values pass. seen keeps objects handled above from appearing
    // twice.
    for (const auto& object : updated_)
        if (&object->entity() == entity.get() && !seen.contains(object.get()) && object->isUpdated() && matches(*object))
            result.push_back(object);
    // Unsaved insertions are matched in memory only.
    for (const auto& object : inserted_)
        if (&object->entity() == entity.get() && matches(*object)) result.push_back(object);

    // Sorting, offset and limit apply after local changes are merged.
    sortObjects(result, request.sortDescriptors);
    // Example: with 10 results, offset 3 and limit 5, elements 3 through 7 remain; an offset of 12
    // leaves an empty result.
    if (request.fetchOffset > 0)
        result.erase(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(std::min(request.fetchOffset, result.size())));
    if (request.fetchLimit > 0 && result.size() > request.fetchLimit) result.resize(request.fetchLimit);
    return result;
}

void NSManagedObjectContext::sortObjects(std::vector<ObjectPtr>& objects,
                                         const std::vector<NSSortDescriptor>& sortDescriptors) {
    // storeOrder as the last tie-break makes the order total, so objects with equal keys still
    // sort the same way every time.
    std::stable_sort(objects.begin(), objects.end(), [&](const ObjectPtr& a, const ObjectPtr& b) {
        for (const auto& key : sortDescriptors) {
            // The first key that differs decides, and a descending key flips the comparison.
            int c = compareAttributeValues(a->valueForKey(key.key), b->valueForKey(key.key));
            if (c != 0) return key.ascending ? c < 0 : c > 0;
        }
        return storeOrder(*a, *b);
    });
}

Expected<std::size_t> NSManagedObjectContext::countForFetchRequest(const NSFetchRequest& request) {
    // Counts by running the full fetch, so offset, limit and unsaved changes all affect the count.
    auto objects = executeFetchRequest(request);
    if (!objects) return Unexpected(objects.error());
    return objects->size();
}

Expected<NSManagedObjectContext::ObjectPtr> NSManagedObjectContext::existingObjectWithID(
    const NSManagedObjectID& objectID) {
    auto missing = [&] {
        return Unexpected(Error::withDescription(std::string(kCocoaErrorDomain), NSCoreDataError,
                                                 fmt::format("No object {}", objectID.URIRepresentation())));
    };
    // Temporary IDs exist only in this context's inserted_ list; the store is not asked.
    if (objectID.isTemporaryID()) {
        for (const auto& object : inserted_)
            if (object->objectID_ == objectID) return object;
        return missing();
    }
    if (auto object = registeredObject(objectID)) {
        // An object marked for deletion counts as missing even before save.
        if (object->deleted_) return missing();
        return object;
    }
    if (!coordinator_ || !coordinator_->store()) return noStore();
    auto entity = coordinator_->managedObjectModel()->entityNamed(objectID.entityName);
    if (!entity) return missing();
    auto row = coordinator_->store()->fetchRow(*entity, objectID.primaryKey);
    if (!row) return Unexpected(row.error());
    // The outer result carries a store error, and an empty inner value means the row does not
    // exist.
    if (!*row) return missing();
    return registerRow(entity, (*row)->primaryKey, std::move((*row)->values));
}

bool NSManagedObjectContext::hasChanges() const {
    if (!inserted_.empty() || !deleted_.empty()) return true;
    // Each entry of updated_ is rechecked with isUpdated rather than trusting that it is in the
    // list.
    return std::any_of(updated_.begin(), updated_.end(), [](const ObjectPtr& o) { return o->isUpdated(); });
}

std::vector<NSManagedObjectContext::ObjectPtr> NSManagedObjectContext::updatedObjects() const {
    std::vector<ObjectPtr> out;
    for (const auto& o : updated_)
        if (o->isUpdated()) out.push_back(o);
    return out;
}

std::vector<NSManagedObjectContext::ObjectPtr> NSManagedObjectContext::registeredObjects() const {
    std::vector<ObjectPtr> out;
    for (const auto& [id, weak] : registered_)
        if (auto o = weak.lock()) out.push_back(o);
    // Unsaved insertions are not in the identity map, so they are appended from inserted_.
    out.insert(out.end(), inserted_.begin(), inserted_.end());
    return out;
}

Expected<void> NSManagedObjectContext::save() {
    // Observers hear of pending changes before anything is written, even when the save then finds
    // nothing to do or fails.
    processPendingChanges();
    if (!hasChanges()) return {};
    if (!coordinator_) return noStore();
    auto store = coordinator_->store();
    if (!store) return noStore();

    // A null mandatory attribute fails the whole save before the store is touched; the error names
    // the attribute and carries the object's URI.
    auto validate = [](const NSManagedObject& object) -> Expected<void> {
        const auto& attrs = object.entity().attributes();
        for (std::size_t i = 0; i < attrs.size(); ++i)
            if (!attrs[i].optional && object.values_[i].isNull()) {
                Value info = Value::dictionary();
                info.set(kLocalizedDescriptionKey, Value(fmt::format("{} is a required value.", attrs[i].name)));
                info.set("NSValidationErrorKey", Value(attrs[i].name));
                info.set("NSValidationErrorObject", Value(object.objectID().URIRepresentation()));
                return Unexpected(Error(std::string(kCocoaErrorDomain), NSValidationMissingMandatoryPropertyError, info));
            }
        return {};
    };

    std::vector<NSPersistentStore::Insert> inserts;
    std::vector<NSPersistentStore::Update> updates;
    std::vector<NSPersistentStore::Delete> deletes;
    std::vector<ObjectPtr> updatedNow;
    for (const auto& object : inserted_) {
        if (auto r = validate(*object); !r) return r;
        // Inserts keep the order of inserted_, which the insertedKeys answer is matched against
        // below.
        inserts.push_back({&object->entity(), object->values_});
    }
    for (const auto& object : updated_) {
        // Entries with no changed attribute are skipped.
        if (!object->isUpdated()) continue;
        if (auto r = validate(*object); !r) return r;
        NSPersistentStore::Update update{&object->entity(), object->objectID_.primaryKey, {}};
        for (std::size_t i = 0; i < object->changed_.size(); ++i)
            if (object->changed_[i]) update.values.emplace_back(i, object->values_[i]);
        updates.push_back(std::move(update));
        // updatedNow stays parallel to updates, so updateFoundRow[i] can be matched to its object.
        updatedNow.push_back(object);
    }
    for (const auto& object : deleted_) deletes.push_back({&object->entity(), object->objectID_.primaryKey});

    // On a store failure nothing below runs: the lists, flags and temporary IDs stay as they are,
    // so the save can be tried again.
    auto result = store->save(inserts, updates, deletes);
    if (!result) return Unexpected(result.error());

    for (std::size_t i = 0; i < inserted_.size(); ++i) {
        auto& object = inserted_[i];
        // The temporary ID gives way to the row key the store assigned, and the object enters the
        // identity map.
        object->objectID_ = {object->entity().name(), result->insertedKeys[i], 0};
        object->inserted_ = false;
        object->snapshot_ = object->values_;
        object->changed_.assign(object->changed_.size(), false);
        registered_[object->objectID_] = object;
    }
    for (std::size_t i = 0; i < updatedNow.size(); ++i) {
        auto& object = updatedNow[i];
        object->snapshot_ = object->values_;
        object->changed_.assign(object->changed_.size(), false);
        // A row deleted through another context: the object has nothing
        // left to stand for.
        if (!result->updateFoundRow[i]) forget(*object);
    }
    // Deleted objects leave the identity map and are detached; clearing deleted_ drops the
    // context's last strong reference to them.
    for (const auto& object : deleted_) {
        registered_.erase(object->objectID_);
        object->context_.reset();
    }
    inserted_.clear();
    updated_.clear();
    deleted_.clear();
    return {};
}

void NSManagedObjectContext::rollback() {
    // Rolled-back insertions become detached, deleted objects. If their insertion was never
    // reported, nothing is reported; otherwise observers see a deletion.
    for (const auto& object : inserted_) {
        object->context_.reset();
        object->inserted_ = false;
        object->deleted_ = true;
        if (!removeObject(pending_.inserted, object.get())) announce(pending_.deleted, *object);
        removeObject(pending_.updated, object.get());
    }
    for (const auto& object : updated_) {
        // Changed objects take back their snapshot and are reported as updated.
        object->values_ = object->snapshot_;
        object->changed_.assign(object->changed_.size(), false);
        announce(pending_.updated, *object);
    }
    for (const auto& object : deleted_) {
        object->deleted_ = false;
        object->values_ = object->snapshot_;
        object->changed_.assign(object->changed_.size(), false);
        // A deletion still pending is withdrawn from the report; one already reported comes back
        // as an insertion.
        if (!removeObject(pending_.deleted, object.get())) announce(pending_.inserted, *object);
    }
    inserted_.clear();
    updated_.clear();
    deleted_.clear();
}

Expected<void> NSManagedObjectContext::refreshObject(const ObjectPtr& object, bool mergeChanges) {
    // Null, foreign and unsaved objects are answered with success and left alone.
    if (!object || object->context_.lock().get() != this || object->objectID_.isTemporaryID()) return {};
    if (!coordinator_ || !coordinator_->store()) return noStore();
    auto row = coordinator_->store()->fetchRow(object->entity(), object->objectID_.primaryKey);
    if (!row) return Unexpected(row.error());
    // A missing row detaches the object rather than failing.
    if (!*row) {
        forget(*object);
        return {};
    }
    for (std::size_t i = 0; i < object->values_.size(); ++i) {
        object->snapshot_[i] = (*row)->values[i];
        // Without mergeChanges every attribute takes the stored value. With it, only unchanged
        // ones do: a local change to name over a stored change to age keeps name and refreshes
        // age.
        if (!mergeChanges || !object->changed_[i]) {
            object->values_[i] = (*row)->values[i];
            object->changed_[i] = false;
        }
    }
    // An object with no changes left leaves updated_, so save() no longer writes it.
    if (!object->isUpdated()) removeObject(updated_, object.get());
    return {};
}

std::uint64_t NSManagedObjectContext::addObjectsDidChangeObserver(ChangeObserver observer) {
    // Tokens start at 1 and are never reused within a context.
    std::uint64_t token = nextObserver_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void NSManagedObjectContext::removeObjectsDidChangeObserver(std::uint64_t token) { observers_.erase(token); }

void NSManagedObjectContext::processPendingChanges() {
    if (pending_.inserted.empty() && pending_.updated.empty() && pending_.deleted.empty()) return;
    // The report is moved out and pending_ reset before observers run, so changes they make go
    // into the next report.
    ObjectsDidChange report = std::move(pending_);
    pending_ = {};
    // Observers run from a copy, so they may add or remove observers; one removed during the loop
    // is skipped by the contains check.
    auto observers = observers_;
    for (const auto& [token, observer] : observers)
        if (observers_.contains(token)) observer(report);
}

}  // namespace platform
