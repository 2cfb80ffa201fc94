/*
 * Converts between in-memory dictionaries and stored data. The forward direction writes binary
 * property lists, and the reverse direction parses any property-list format but accepts only a
 * dictionary. A failure in either direction gives a null value after one log line.
 */
#include "NSDictionaryValueTransformer.h"

#include "platform/Log.h"
#include "platform/PropertyList.h"

using platform::Value;

Value NSDictionaryValueTransformer::transformedValue(const Value& value) const {
    // A null attribute stays null without being serialized or logged.
    if (value.isNull()) return Value();
    auto data = platform::PropertyList::serialize(value, platform::PropertyList::Format::Binary);
    if (!data) {
        platform::log("NSDictionaryValueTransformer Error: {}", data.error().localizedDescription());
        return Value();
    }
    return Value(std::move(*data));
}

Value NSDictionaryValueTransformer::reverseTransformedValue(const Value& value) const {
    // Anything but data, null included, reads back as null without a log line.
    if (!value.isData()) return Value();
    auto plist = platform::PropertyList::parse(value.asData());
    if (!plist) {
        platform::log("NSDictionaryValueTransformer Error: {}", plist.error().localizedDescription());
        return Value();
    }
    if (!plist->isDictionary()) {
        platform::log("NSDictionaryValueTransformer Error: the property list holds a {}, not a dictionary",
                      Value::typeName(plist->type()));
        return Value();
    }
    return *plist;
}
