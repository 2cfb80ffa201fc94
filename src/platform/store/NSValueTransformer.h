#pragma once

// Turns values into other values and back; the store uses named
// transformers to keep transformable attributes as bytes: transformedValue()
// makes the bytes (Data) to store, reverseTransformedValue() gives the value
// back from them. A null answer means "no value" (the attribute is stored
// unset, or reads back unset).
//
// Transformers are registered by name, process-wide (any thread). The empty
// name is the built-in keyed-archive transformer (KeyedArchiver.h), used by
// transformable attributes that name no transformer of their own.

#include <memory>
#include <string>
#include <string_view>

#include "platform/Value.h"

namespace platform {

class NSValueTransformer {
public:
    virtual ~NSValueTransformer() = default;

    virtual Value transformedValue(const Value& value) const = 0;
    virtual bool allowsReverseTransformation() const { return true; }
    // The default answers null (a transformer that cannot go back).
    virtual Value reverseTransformedValue(const Value& value) const;

    // Registers (or, with nullptr, removes) the transformer for a name.
    static void setValueTransformer(std::shared_ptr<const NSValueTransformer> transformer, std::string_view name);
    // The transformer registered for the name, or nullptr.
    static std::shared_ptr<const NSValueTransformer> valueTransformerForName(std::string_view name);
};

}  // namespace platform
