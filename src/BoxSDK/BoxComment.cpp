/*
 * Reads a comment's fields from its JSON by key, and builds the compact item the comment is about
 * from its "item" object.
 */
#include "BoxComment.h"

#include "BoxFile.h"
#include "BoxUser.h"

std::optional<std::string> BoxComment::message() const { return stringForKey("message"); }
std::optional<std::string> BoxComment::taggedMessage() const { return stringForKey("tagged_message"); }
std::shared_ptr<BoxUser> BoxComment::createdBy() const { return miniModelForKey<BoxUser>("created_by"); }
std::optional<platform::Date> BoxComment::createdAt() const { return dateForKey("created_at"); }
std::optional<platform::Date> BoxComment::modifiedAt() const { return dateForKey("modified_at"); }
std::optional<bool> BoxComment::isReplyComment() const { return boolForKey("is_reply_comment"); }

std::shared_ptr<BoxCommentableItem> BoxComment::item() const {
    auto json = valueForKey("item", BoxJSONType::Dictionary);
    if (!json) return nullptr;
    auto type = box_ensureObjectForKey("type", *json, BoxJSONType::String, false);
    // An item without a string "type" gives nothing rather than a guessed model.
    if (!type) return nullptr;
    if (type->asString() == "file") return std::make_shared<BoxFile>(*json, true);
    // A comment can be about another comment, which is built as a compact BoxComment.
    if (type->asString() == "comment") return std::make_shared<BoxComment>(*json, true);
    return nullptr;
}
