/*
 * A file item that can be commented on, answering type and id from its model's JSON.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "BoxCommentableItem.h"
#include "BoxItem.h"

class BoxFile : public BoxItem, public BoxCommentableItem {
public:
    using BoxItem::BoxItem;

    // Both bases declare type and modelID; these overrides pick BoxModel's.
    std::optional<std::string> type() const override { return BoxModel::type(); }
    std::optional<std::string> modelID() const override { return BoxModel::modelID(); }

    std::optional<std::string> SHA1() const;            // "sha1"
    std::optional<std::int32_t> commentCount() const;  // "comment_count"
};
