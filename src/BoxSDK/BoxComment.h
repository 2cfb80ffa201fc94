#pragma once

#include <memory>
#include <optional>
#include <string>

#include "BoxCommentableItem.h"
#include "BoxModel.h"

class BoxUser;

class BoxComment : public BoxModel, public BoxCommentableItem {
public:
    using BoxModel::BoxModel;

    std::optional<std::string> type() const override { return BoxModel::type(); }
    std::optional<std::string> modelID() const override { return BoxModel::modelID(); }

    std::optional<std::string> message() const;
    std::optional<std::string> taggedMessage() const;  // "tagged_message"
    std::shared_ptr<BoxUser> createdBy() const;
    std::optional<platform::Date> createdAt() const;
    std::optional<platform::Date> modifiedAt() const;
    std::optional<bool> isReplyComment() const;  // "is_reply_comment"
    // What the comment is about, compact: a BoxFile for "type" "file", a
    // BoxComment for "comment"; nothing for any other type.
    std::shared_ptr<BoxCommentableItem> item() const;
};
