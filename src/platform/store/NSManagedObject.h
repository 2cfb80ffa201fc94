#pragma once

// One object of an entity, with a value per attribute (platform::Value;
// null is unset). Objects live in a context (NSManagedObjectContext), which
// keeps one object per stored row: everyone who fetches the same row from
// the same context gets the same object, and a change made through one
// holder is seen by all. Setting a value marks the object changed; the
// context's save() writes the changed attributes.
//
// Subclasses (one per entity class, e.g. a typed record class) derive from
// NSManagedObject, add typed accessors over valueForKey()/setValue(), and
// register a factory under the entity's class name, so that fetches make
// objects of that class. Objects are used on one thread at a time, like
// their context.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "NSEntityDescription.h"
#include "NSManagedObjectID.h"
#include "platform/Value.h"

namespace platform {

class NSManagedObjectContext;

class NSManagedObject : public std::enable_shared_from_this<NSManagedObject> {
public:
    virtual ~NSManagedObject() = default;
    NSManagedObject(const NSManagedObject&) = delete;
    NSManagedObject& operator=(const NSManagedObject&) = delete;

    const NSEntityDescription& entity() const { return *entity_; }
    const NSManagedObjectID& objectID() const { return objectID_; }
    // The context that holds the object; nullptr once the object was
    // deleted and saved, or was found deleted from the store.
    std::shared_ptr<NSManagedObjectContext> managedObjectContext() const { return context_.lock(); }

    // The value of an attribute. Throws platform::Exception
    // ("NSUnknownKeyException") for a name the entity lacks.
    Value valueForKey(std::string_view key) const;
    // Sets an attribute. Throws "NSUnknownKeyException" for an unknown name
    // and "NSInvalidArgumentException" for a value that does not fit the
    // attribute's type (NSAttributeDescription::coerce).
    void setValue(const Value& value, std::string_view key);

    bool isInserted() const { return inserted_; }
    bool isDeleted() const { return deleted_; }
    bool isUpdated() const;
    bool hasChanges() const { return inserted_ || deleted_ || isUpdated(); }
    // The attributes changed since the last save, with their new values.
    Dictionary changedValues() const;

    // Makes objects of an entity whose class name is className.
    using Factory = std::function<std::shared_ptr<NSManagedObject>()>;
    static void registerClass(std::string className, Factory factory);
    // Makes an object of the registered class (a plain NSManagedObject when
    // none is registered), not yet tied to any entity or context.
    static std::shared_ptr<NSManagedObject> makeObjectOfClass(std::string_view className);

protected:
    NSManagedObject() = default;

private:
    friend class NSManagedObjectContext;

    std::size_t indexOf(std::string_view key) const;

    std::shared_ptr<const NSEntityDescription> entity_;
    std::weak_ptr<NSManagedObjectContext> context_;
    NSManagedObjectID objectID_;
    std::vector<Value> values_;    // one per attribute of the entity
    std::vector<Value> snapshot_;  // the values last read from or written to the store
    std::vector<bool> changed_;    // attributes changed since the last save
    bool inserted_ = false;        // inserted, not yet saved
    bool deleted_ = false;         // deleted, not yet saved
    bool announced_ = false;       // already in the context's pending change report
};

}  // namespace platform
