#pragma once

// A set of entities. Models are read from model files, property lists of
// the form
//
//   { entities = ( { name = "Download"; managedObjectClassName = "Download";
//                    attributes = ( { name = "url"; attributeType = "String"; },
//                                   { name = "done"; attributeType = "Boolean";
//                                     optional = 0; defaultValue = 0; },
//                                   { name = "headers"; attributeType = "Transformable";
//                                     valueTransformerName = "SomeTransformer"; } ); } ); }
//
// with the ".mom" extension in a bundle. Attribute types are the names of
// NSAttributeDescription::typeNamed; "optional" defaults to true.

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "NSEntityDescription.h"
#include "platform/Error.h"

namespace platform {

class Bundle;

class NSManagedObjectModel {
public:
    explicit NSManagedObjectModel(std::vector<std::shared_ptr<const NSEntityDescription>> entities = {});

    const std::vector<std::shared_ptr<const NSEntityDescription>>& entities() const { return entities_; }
    std::shared_ptr<const NSEntityDescription> entityNamed(std::string_view name) const;

    // A model from its property-list description (above). Malformed
    // descriptions (bad names, unknown types, a name used twice, a default
    // value that does not fit its attribute) are errors (NSCoreDataError).
    static Expected<std::shared_ptr<NSManagedObjectModel>> fromPropertyList(const Value& description);
    static Expected<std::shared_ptr<NSManagedObjectModel>> modelWithContentsOfFile(const std::filesystem::path& path);
    // One model of all the ".mom" files of the bundles (at their top level);
    // an entity defined twice is an error.
    static Expected<std::shared_ptr<NSManagedObjectModel>> mergedModelFromBundles(const std::vector<const Bundle*>& bundles);

private:
    std::vector<std::shared_ptr<const NSEntityDescription>> entities_;
};

}  // namespace platform
