/*
 * Implements attribute access by key and the class registry for managed objects. A key is resolved
 * to a position in the entity's attribute list, and that position indexes values_, snapshot_ and
 * changed_. setValue coerces the value, marks the attribute changed and calls back into the owning
 * context, which tracks the update and reports it. A process-wide registry guarded by a mutex maps
 * class names to factories, and makeObjectOfClass falls back to a plain object.
 */
#include "NSManagedObject.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "NSManagedObjectContext.h"
#include "platform/Error.h"

namespace platform {

namespace {

struct ClassRegistry {
    std::mutex mutex;
    std::map<std::string, NSManagedObject::Factory, std::less<>> factories;
};

ClassRegistry& classRegistry() {
    static ClassRegistry r;
    return r;
}

class PlainObject : public NSManagedObject {};

}  // namespace

// Linear search over the entity's attributes; the position it finds is the index used by values_,
// snapshot_ and changed_ alike.
std::size_t NSManagedObject::indexOf(std::string_view key) const {
    const auto& attrs = entity_->attributes();
    for (std::size_t i = 0; i < attrs.size(); ++i)
        if (attrs[i].name == key) return i;
    throw Exception("NSUnknownKeyException",
                    fmt::format("the entity {} is not key value coding-compliant for the key \"{}\"", entity_->name(), key));
}

Value NSManagedObject::valueForKey(std::string_view key) const { return values_[indexOf(key)]; }

void NSManagedObject::setValue(const Value& value, std::string_view key) {
    std::size_t i = indexOf(key);
    const NSAttributeDescription& attr = entity_->attributes()[i];
    auto coerced = attr.coerce(value);
    if (!coerced)
        throw Exception("NSInvalidArgumentException",
                        fmt::format("Unacceptable type of value for attribute: property = \"{}\"; desired type = {}; "
                                    "given value = {}",
                                    attr.name, NSAttributeDescription::nameOfType(attr.attributeType),
                                    value.description()));
    // The call is skipped only when both the value and its type match. The object is then not
    // marked changed and the context is not told.
    if (values_[i] == *coerced && values_[i].type() == coerced->type()) return;
    values_[i] = std::move(*coerced);
    changed_[i] = true;
    // With no context (deleted and saved, or detached), the change is recorded on the object only.
    if (auto context = context_.lock()) context->objectDidChange(*this);
}

bool NSManagedObject::isUpdated() const {
    // An unsaved insertion counts as inserted, never as updated, whatever its changed flags say.
    if (inserted_) return false;
    for (bool c : changed_)
        if (c) return true;
    return false;
}

Dictionary NSManagedObject::changedValues() const {
    Dictionary out;
    for (std::size_t i = 0; i < changed_.size(); ++i)
        if (changed_[i]) out[entity_->attributes()[i].name] = values_[i];
    return out;
}

void NSManagedObject::registerClass(std::string className, Factory factory) {
    auto& r = classRegistry();
    std::lock_guard lock(r.mutex);
    r.factories[std::move(className)] = std::move(factory);
}

std::shared_ptr<NSManagedObject> NSManagedObject::makeObjectOfClass(std::string_view className) {
    Factory factory;
    {
        auto& r = classRegistry();
        std::lock_guard lock(r.mutex);
        if (auto it = r.factories.find(className); it != r.factories.end()) factory = it->second;
    }
    // An empty factory, or one that returns null, falls back to a plain object.
    if (factory)
        if (auto object = factory()) return object;
    return std::make_shared<PlainObject>();
}

}  // namespace platform
