#pragma once

// One kind of object in a model: a name, the class its objects are made of
// (see NSManagedObject::registerClass) and its attributes in order. Each
// entity is kept in a table of its own, named after the entity, with one
// column per attribute; names are plain identifiers (letters, digits and
// "_", not starting with a digit; names starting with "Z_" are the
// store's own).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "NSAttributeDescription.h"

namespace platform {

class NSManagedObject;
class NSManagedObjectContext;

class NSEntityDescription {
public:
    NSEntityDescription(std::string name, std::string managedObjectClassName,
                        std::vector<NSAttributeDescription> attributes);

    const std::string& name() const { return name_; }
    const std::string& managedObjectClassName() const { return className_; }
    const std::vector<NSAttributeDescription>& attributes() const { return attributes_; }
    const NSAttributeDescription* attributeNamed(std::string_view name) const;

    // Makes a new object of the named entity of the context's model and
    // inserts it into the context. Throws platform::Exception
    // ("NSInternalInconsistencyException") when the context has no
    // coordinator or its model has no such entity.
    static std::shared_ptr<NSManagedObject> insertNewObjectForEntityForName(std::string_view entityName,
                                                                           NSManagedObjectContext& context);

    // True for a name that can name an entity or an attribute.
    static bool isValidName(std::string_view name);

private:
    std::string name_;
    std::string className_;
    std::vector<NSAttributeDescription> attributes_;
};

}  // namespace platform
