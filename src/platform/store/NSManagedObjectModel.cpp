/*
 * Builds a model from its property-list description, entity by entity and attribute by attribute,
 * and stops at the first problem with an NSCoreDataError made by modelError.
 * modelWithContentsOfFile reads a file into a property list and hands it to fromPropertyList.
 * mergedModelFromBundles loads each ".mom" file of each bundle that way and joins their entities
 * into one model, refusing a name seen twice. entityNamed is a linear search by name and returns
 * null when no entity matches.
 */
#include "NSManagedObjectModel.h"

#include <fmt/format.h>

#include <set>

#include "CoreDataErrors.h"
#include "platform/Bundle.h"
#include "platform/PropertyList.h"

namespace platform {

namespace {

// Every model failure carries the same domain and code; only the text after the fixed prefix
// differs.
Unexpected modelError(std::string text) {
    return Unexpected(Error::withDescription(std::string(kCocoaErrorDomain), NSCoreDataError,
                                             "The managed object model is invalid: " + text));
}

}  // namespace

NSManagedObjectModel::NSManagedObjectModel(std::vector<std::shared_ptr<const NSEntityDescription>> entities)
    : entities_(std::move(entities)) {}

std::shared_ptr<const NSEntityDescription> NSManagedObjectModel::entityNamed(std::string_view name) const {
    for (const auto& e : entities_)
        if (e->name() == name) return e;
    return nullptr;
}

Expected<std::shared_ptr<NSManagedObjectModel>> NSManagedObjectModel::fromPropertyList(const Value& description) {
    const Value* list = description.get("entities");
    if (!list || !list->isArray()) return modelError("no entities list");
    std::vector<std::shared_ptr<const NSEntityDescription>> entities;
    std::set<std::string> entityNames;
    for (const Value& e : list->asArray()) {
        if (!e.isDictionary()) return modelError("an entity is not a dictionary");
        std::string name = e["name"].toString();
        if (!NSEntityDescription::isValidName(name)) return modelError(fmt::format("bad entity name '{}'", name));
        // std::set::insert reports false in .second when the name is already present, so the
        // second definition is the one rejected; the same test catches a repeated attribute within
        // one entity below.
        if (!entityNames.insert(name).second) return modelError(fmt::format("entity '{}' defined twice", name));
        std::string className = e["managedObjectClassName"].toString();
        std::vector<NSAttributeDescription> attributes;
        std::set<std::string> attributeNames;
        const Value* attrs = e.get("attributes");
        // Attributes may be left out entirely, which gives an entity with no attributes, but when
        // present they must be a list.
        if (attrs && !attrs->isArray()) return modelError(fmt::format("attributes of '{}' are not a list", name));
        if (attrs) {
            for (const Value& a : attrs->asArray()) {
                NSAttributeDescription attr;
                attr.name = a["name"].toString();
                if (!NSEntityDescription::isValidName(attr.name))
                    return modelError(fmt::format("bad attribute name '{}' in '{}'", attr.name, name));
                if (!attributeNames.insert(attr.name).second)
                    return modelError(fmt::format("attribute '{}' of '{}' defined twice", attr.name, name));
                auto type = NSAttributeDescription::typeNamed(a["attributeType"].toString());
                if (!type)
                    return modelError(fmt::format("attribute '{}' of '{}' has an unknown type '{}'", attr.name, name,
                                                  a["attributeType"].toString()));
                attr.attributeType = *type;
                // An absent key means optional; only an explicit value can make an attribute
                // mandatory.
                attr.optional = a.contains("optional") ? a["optional"].toBool() : true;
                attr.valueTransformerName = a["valueTransformerName"].toString();
                if (a.contains("defaultValue")) {
                    // The default goes through the attribute's own coercion, so a default that
                    // cannot take the attribute's type fails the whole load, not a later save.
                    auto v = attr.coerce(a["defaultValue"]);
                    if (!v) return modelError(fmt::format("default value of '{}.{}' does not fit its type", name, attr.name));
                    attr.defaultValue = *v;
                }
                attributes.push_back(std::move(attr));
            }
        }
        entities.push_back(std::make_shared<const NSEntityDescription>(name, className, std::move(attributes)));
    }
    return std::make_shared<NSManagedObjectModel>(std::move(entities));
}

Expected<std::shared_ptr<NSManagedObjectModel>> NSManagedObjectModel::modelWithContentsOfFile(
    const std::filesystem::path& path) {
    auto plist = PropertyList::read(path);
    if (!plist) return Unexpected(plist.error());
    return fromPropertyList(*plist);
}

// Bundles and their files are visited in order, and the first file that fails ends the merge with
// its error; entities keep that order. The duplicate test is a linear scan over the entities
// gathered so far, so it also catches one name in two files of the same bundle.
Expected<std::shared_ptr<NSManagedObjectModel>> NSManagedObjectModel::mergedModelFromBundles(
    const std::vector<const Bundle*>& bundles) {
    std::vector<std::shared_ptr<const NSEntityDescription>> entities;
    for (const Bundle* bundle : bundles) {
        for (const auto& path : bundle->pathsForResourcesOfType("mom")) {
            auto model = modelWithContentsOfFile(path);
            if (!model) return Unexpected(model.error());
            for (const auto& e : (*model)->entities()) {
                for (const auto& have : entities)
                    if (have->name() == e->name())
                        return modelError(fmt::format("entity '{}' defined in two models", e->name()));
                entities.push_back(e);
            }
        }
    }
    return std::make_shared<NSManagedObjectModel>(std::move(entities));
}

}  // namespace platform
