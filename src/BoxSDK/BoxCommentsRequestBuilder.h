/*
 * Holds the two optional parts of a comment request, which bodyParameters turns into JSON.
 */
#pragma once

// A comment: "item" (the model it is about) and "message".

#include <memory>

#include "BoxAPIRequestBuilder.h"
#include "BoxModelBuilder.h"

class BoxCommentsRequestBuilder : public BoxAPIRequestBuilder {
public:
    using BoxAPIRequestBuilder::BoxAPIRequestBuilder;

    const std::shared_ptr<BoxModelBuilder>& item() const { return item_; }
    void setItem(std::shared_ptr<BoxModelBuilder> item) { item_ = std::move(item); }
    const std::optional<std::string>& message() const { return message_; }
    void setMessage(std::optional<std::string> message) { message_ = std::move(message); }

    platform::Value bodyParameters() const override;

private:
    // Unset means no "item" key; the builder's own bodyParameters gives its value.
    std::shared_ptr<BoxModelBuilder> item_;
    // Unset means no "message" key, while an empty text is still sent.
    std::optional<std::string> message_;
};
