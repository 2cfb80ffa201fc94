/*
 * Keeps the fields that files and folders share for a create or update request, each unset until
 * its setter is called, and turns them into a request body. Only set fields reach the body, so a
 * request carries just the changes it was given. Setting a field back to nullopt, or the shared
 * link to nullptr, drops it from the body again.
 */
#pragma once

// The fields files and folders share: "name", "description", "parent"
// ({"id": parent id}), "content_created_at", "content_modified_at" and
// "shared_link" (a BoxSharedObjectBuilder's body).

#include <memory>

#include "BoxAPIRequestBuilder.h"
#include "BoxSharedObjectBuilder.h"

class BoxItemsRequestBuilder : public BoxAPIRequestBuilder {
public:
    using BoxAPIRequestBuilder::BoxAPIRequestBuilder;

    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }
    const std::optional<std::string>& description() const { return description_; }
    void setDescription(std::optional<std::string> description) { description_ = std::move(description); }
    const std::optional<platform::Date>& contentCreatedAt() const { return contentCreatedAt_; }
    void setContentCreatedAt(std::optional<platform::Date> date) { contentCreatedAt_ = date; }
    const std::optional<platform::Date>& contentModifiedAt() const { return contentModifiedAt_; }
    void setContentModifiedAt(std::optional<platform::Date> date) { contentModifiedAt_ = date; }
    const std::optional<std::string>& parentID() const { return parentID_; }
    void setParentID(std::optional<std::string> parentID) { parentID_ = std::move(parentID); }
    const std::shared_ptr<BoxSharedObjectBuilder>& sharedLink() const { return sharedLink_; }
    void setSharedLink(std::shared_ptr<BoxSharedObjectBuilder> sharedLink) { sharedLink_ = std::move(sharedLink); }

    // Adds the set fields to a fresh JSON object, writing the two dates as text and the shared
    // link as its own builder's nested body.
    platform::Value bodyParameters() const override;

private:
    std::optional<std::string> name_;
    std::optional<std::string> description_;
    std::optional<platform::Date> contentCreatedAt_;
    std::optional<platform::Date> contentModifiedAt_;
    std::optional<std::string> parentID_;
    std::shared_ptr<BoxSharedObjectBuilder> sharedLink_;
};
