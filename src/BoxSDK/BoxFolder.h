#pragma once

#include <memory>
#include <optional>
#include <string>

#include "BoxItem.h"

class BoxFolder : public BoxItem {
public:
    using BoxItem::BoxItem;

    // The upload-by-mail settings, or the null the service sends when they
    // are off.
    BoxNullable<platform::Value> folderUploadEmail() const;
    // One page of the folder's items, compact.
    std::shared_ptr<BoxCollection> itemCollection() const;
    std::optional<std::string> syncState() const;  // "sync_state"
};
