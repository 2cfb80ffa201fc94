#pragma once

// Keeps dictionaries (the query and header fields of a download) in the
// store as binary property lists, and reads them back from property-list
// data of any form.

#include "platform/store/NSValueTransformer.h"

class NSDictionaryValueTransformer : public platform::NSValueTransformer {
public:
    // The name the data model gives the transformer.
    static constexpr std::string_view kName = "NSDictionaryValueTransformer";

    // The dictionary as binary property-list data; null (after the log line
    // "NSDictionaryValueTransformer Error: ...") when it has no
    // property-list form.
    platform::Value transformedValue(const platform::Value& value) const override;
    // The dictionary read from property-list data; null (after the same log
    // line) for data that is no property list or holds no dictionary.
    platform::Value reverseTransformedValue(const platform::Value& value) const override;
};
