#pragma once

// One page of a listing (a folder's items, search results, users) or a path
// of folders. The entries are kept as the JSON gave them and turned into
// models when asked for, each time anew, by their "type":
//
//   "file" BoxFile, "folder" BoxFolder, "web_link" BoxWebLink (compact);
//   "user" BoxUser (full); anything else, or none, BoxModel (compact).

#include <cstddef>
#include <memory>
#include <optional>

#include "BoxModel.h"

class BoxCollection : public BoxModel {
public:
    // entriesArray becomes a copy of the "entries" array (its elements
    // shared), or nothing when "entries" is no array.
    BoxCollection(platform::Value responseJSON, bool mini);

    const std::optional<platform::Array>& entriesArray() const { return entries_; }
    void setEntriesArray(std::optional<platform::Array> entries) { entries_ = std::move(entries); }

    // "total_count": a number, or a text that is wholly a number; nothing
    // otherwise.
    std::optional<double> totalCount() const;
    std::size_t numberOfEntries() const { return entries_ ? entries_->size() : 0; }

    // A new model for the entry at the index; nothing beyond the entries or
    // for an entry that is no JSON object.
    std::shared_ptr<BoxModel> modelAtIndex(std::size_t index) const;
    // A new model for one entry, of the class its "type" names; nothing for
    // an entry that is no JSON object.
    std::shared_ptr<BoxModel> modelInstanceFromEntry(const platform::Value& entry) const;

private:
    std::optional<platform::Array> entries_;
};
