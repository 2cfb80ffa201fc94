/*
 * Decodes a reply whose JSON is a bare array into element objects once, then answers later calls
 * from the object's child cache under a private key.
 */
#include "google/GTLResultArray.h"

GTL_DEFINE_CLASS(GTLResultArray, GTLCollectionObject, GTL_NO_PROPERTIES)

namespace {
constexpr std::string_view kItemsKey = "result_array_items";
}

GTLValue GTLResultArray::itemsWithItemClass(const GTLClass& itemClass) const {
    GTLValue cached = cacheChildForKey(kItemsKey);
    if (!cached.isNil()) return cached;
    GTLValue items;
    if (JSON().isArray()) items = GTLRuntimeCommon::objectFromJSON(JSON(), &itemClass, surrogates());
    else if (!JSON().isNull()) items = GTLValue(JSON());
    setCacheChild(kItemsKey, items);
    return items;
}
