#pragma once

// What files, folders and web links share: names, dates, size, owners and
// the folder they lie in.

#include <memory>
#include <optional>
#include <string>

#include "BoxModel.h"

class BoxCollection;
class BoxFolder;
class BoxUser;

class BoxItem : public BoxModel {
public:
    using BoxModel::BoxModel;

    std::optional<std::string> sequenceID() const;  // "sequence_id"
    std::optional<std::string> ETag() const;        // "etag"
    std::optional<std::string> name() const;
    std::optional<platform::Date> createdAt() const;
    std::optional<platform::Date> modifiedAt() const;
    std::optional<platform::Date> contentCreatedAt() const;
    std::optional<platform::Date> contentModifiedAt() const;
    std::optional<platform::Date> trashedAt() const;
    std::optional<platform::Date> purgedAt() const;
    std::optional<std::string> description() const;
    // Bytes.
    std::optional<double> size() const;
    // The folders from the root down to the item's folder, compact.
    std::shared_ptr<BoxCollection> pathCollection() const;
    std::shared_ptr<BoxUser> createdBy() const;
    std::shared_ptr<BoxUser> modifiedBy() const;
    std::shared_ptr<BoxUser> ownedBy() const;
    // The shared-link object, or the null the service sends for an item
    // that is not shared.
    BoxNullable<platform::Value> sharedLink() const;
    // The folder the item lies in (compact), or null for the root folder.
    BoxNullable<std::shared_ptr<BoxFolder>> parent() const;
    // "active", or "trashed" / "deleted" for an item in the trash.
    std::optional<std::string> itemStatus() const;
};
