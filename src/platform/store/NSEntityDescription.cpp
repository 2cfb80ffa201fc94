/*
 * Builds entity descriptions and answers questions about them: looking up an attribute by name,
 * checking that a name is usable, and creating a new object of a named entity through a context's
 * coordinator and model.
 */
#include "NSEntityDescription.h"

#include <fmt/format.h>

#include "NSManagedObjectContext.h"
#include "NSManagedObjectModel.h"
#include "NSPersistentStoreCoordinator.h"
#include "platform/Error.h"

namespace platform {

NSEntityDescription::NSEntityDescription(std::string name, std::string managedObjectClassName,
                                         std::vector<NSAttributeDescription> attributes)
    : name_(std::move(name)), className_(std::move(managedObjectClassName)), attributes_(std::move(attributes)) {
    // An empty class name falls back to NSManagedObject, so every entity has a class to make its
    // objects from.
    if (className_.empty()) className_ = "NSManagedObject";
}

// Linear scan in declaration order; if two attributes share a name the first wins; null when none
// matches.
const NSAttributeDescription* NSEntityDescription::attributeNamed(std::string_view name) const {
    for (const auto& a : attributes_)
        if (a.name == name) return &a;
    return nullptr;
}

std::shared_ptr<NSManagedObject> NSEntityDescription::insertNewObjectForEntityForName(std::string_view entityName,
                                                                                     NSManagedObjectContext& context) {
    // The entity is looked up in the model of the context's own coordinator, so the name must
    // exist in the model that context is attached to.
    auto coordinator = context.persistentStoreCoordinator();
    if (!coordinator)
        throw Exception("NSInternalInconsistencyException", "the context has no persistent store coordinator");
    auto entity = coordinator->managedObjectModel()->entityNamed(entityName);
    if (!entity)
        throw Exception("NSInternalInconsistencyException",
                        fmt::format("no entity named '{}' in the model", entityName));
    return context.insertNewObject(entity);
}

// Length 1 to 128; both the "Z_" and "z_" prefixes are refused; only ASCII letters, "_" and, after
// the first character, digits are allowed. So "x2" and "_a" pass, while "2x", "a-b" and "z_id"
// fail.
bool NSEntityDescription::isValidName(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    if (name.starts_with("Z_") || name.starts_with("z_")) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

}  // namespace platform
