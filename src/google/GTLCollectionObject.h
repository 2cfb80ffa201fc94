#pragma once

// A result that carries an "items" array (a page of a listing): items by
// index, by identifier, and in order. The items property itself is declared
// by each concrete subclass (JSON key "items"); a class without it has no
// items.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "google/GTLObject.h"

class GTLCollectionObject : public GTLObject {
    GTL_OBJECT_CLASS(GTLCollectionObject)

    // The items (nullptr when there are none or the class declares none).
    std::shared_ptr<GTLArray> itemsArray() const;
    // The item at index; nil at or beyond the count.
    GTLValue itemAtIndex(std::size_t index) const;
    // Nil for a negative index, else itemAtIndex.
    GTLValue objectAtIndexedSubscript(std::int64_t index) const;
    // The first item whose "identifier" equals identifier (a string or a
    // number). The map is built on first use and kept until
    // resetIdentifierMap(), which callers use after changing the items.
    GTLValue itemForIdentifier(const GTLValue& identifier) const;
    void resetIdentifierMap() { identifierMap_.reset(); }

    // The items that are objects of the model class T, in order.
    template <class T>
    std::vector<std::shared_ptr<T>> itemsOfClass() const {
        std::vector<std::shared_ptr<T>> out;
        if (auto items = itemsArray())
            for (const GTLValue& item : *items)
                if (auto typed = item.as<T>()) out.push_back(std::move(typed));
        return out;
    }

private:
    mutable std::optional<std::map<std::string, GTLValue>> identifierMap_;
};
