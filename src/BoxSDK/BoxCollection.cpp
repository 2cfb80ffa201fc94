/*
 * Reads one listing response. The constructor keeps the "entries" array. totalCount parses
 * "total_count" from a number or from a text. modelAtIndex turns one kept entry into a model
 * through modelInstanceFromEntry, building it anew on each call.
 */
#include "BoxCollection.h"

#include <charconv>
#include <string_view>

#include "BoxFile.h"
#include "BoxFolder.h"
#include "BoxUser.h"
#include "BoxWebLink.h"

BoxCollection::BoxCollection(platform::Value responseJSON, bool mini) : BoxModel(std::move(responseJSON), mini) {
    if (auto entries = valueForKey("entries", BoxJSONType::Array)) entries_ = entries->asArray();
}

std::optional<double> BoxCollection::totalCount() const {
    const platform::Value* value = rawResponseJSON().get("total_count");
    if (!value) return std::nullopt;
    if (box_valueHasType(*value, BoxJSONType::Number)) return value->toReal();
    if (!value->isString()) return std::nullopt;
    std::string_view text = value->asString();
    double number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must parse. "12" gives 12, but in "12abc" parsing stops at 'a', so end falls
    // short of the text's end and nothing is returned.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return number;
}

std::shared_ptr<BoxModel> BoxCollection::modelAtIndex(std::size_t index) const {
    // The bound also covers a collection with no entries array, whose count is 0.
    if (index >= numberOfEntries()) return nullptr;
    return modelInstanceFromEntry((*entries_)[index]);
}

std::shared_ptr<BoxModel> BoxCollection::modelInstanceFromEntry(const platform::Value& entry) const {
    if (!entry.isDictionary()) return nullptr;
    auto type = box_ensureObjectForKey("type", entry, BoxJSONType::String, false);
    // When no string "type" comes back, the name stays empty and the entry falls through to a
    // compact BoxModel.
    std::string_view name = type ? std::string_view(type->asString()) : std::string_view();
    if (name == "file") return std::make_shared<BoxFile>(entry, true);
    if (name == "folder") return std::make_shared<BoxFolder>(entry, true);
    if (name == "web_link") return std::make_shared<BoxWebLink>(entry, true);
    // Users alone are built as full models (mini false).
    if (name == "user") return std::make_shared<BoxUser>(entry, false);
    return std::make_shared<BoxModel>(entry, true);
}
