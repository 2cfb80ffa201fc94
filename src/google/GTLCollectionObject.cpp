/*
 * Gives a listing result its items by position and by identifier, reading the "items" property
 * through the runtime getter when the class responds to it. Index lookups go straight to the
 * array, while identifier lookups build a map once from each item's "identifier" key path and
 * reuse it until it is reset.
 */
#include "google/GTLCollectionObject.h"

#include "google/GTLUtilities.h"

// The class declares no properties of its own.
GTL_DEFINE_CLASS(GTLCollectionObject, GTLObject, GTL_NO_PROPERTIES)

namespace {

// Identifiers are strings or numbers; the map keeps them apart by type.
std::optional<std::string> identifierKey(const GTLValue& identifier) {
    // A string "7" becomes "s:7" and the number 7 becomes "n:7", so the two never collide; any
    // other kind of value gives no key.
    const platform::Value* json = identifier.json();
    if (!json) return std::nullopt;
    if (json->isString()) return "s:" + json->asString();
    if (auto text = GTLTextFromNumber(*json)) return "n:" + *text;
    return std::nullopt;
}

}  // namespace

std::shared_ptr<GTLArray> GTLCollectionObject::itemsArray() const {
    if (!GTLRuntimeCommon::respondsToSelector(*this, "items")) return nullptr;
    return GTLRuntimeCommon::getter(*this, "items").array();
}

GTLValue GTLCollectionObject::itemAtIndex(std::size_t index) const {
    auto items = itemsArray();
    // No items, or an index at or past the count, gives an empty GTLValue.
    if (!items || index >= items->size()) return {};
    return (*items)[index];
}

GTLValue GTLCollectionObject::objectAtIndexedSubscript(std::int64_t index) const {
    if (index < 0) return {};
    return itemAtIndex(static_cast<std::size_t>(index));
}

GTLValue GTLCollectionObject::itemForIdentifier(const GTLValue& identifier) const {
    // The map is a mutable cache filled on the first lookup, even though the method is const.
    if (!identifierMap_) {
        std::map<std::string, GTLValue> map;
        if (auto items = itemsArray()) {
            for (const GTLValue& item : *items) {
                // Items without a usable identifier are left out of the map.
                auto key = identifierKey(GTLUtilities::valueForKeyPath(item, "identifier"));
                // The first item of an identifier stays.
                if (key) map.emplace(std::move(*key), item);
            }
        }
        identifierMap_ = std::move(map);
    }
    // The identifier being looked up is keyed the same way, so the string "7" does not find an
    // item whose identifier is the number 7.
    auto key = identifierKey(identifier);
    if (!key) return {};
    auto found = identifierMap_->find(*key);
    return found == identifierMap_->end() ? GTLValue() : found->second;
}
