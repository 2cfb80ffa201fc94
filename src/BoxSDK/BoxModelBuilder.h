#pragma once

// Names one model in a request body: {"type": ..., "id": ...}, each only when
// set (a comment's item, for instance).

#include "BoxAPIRequestBuilder.h"

class BoxModelBuilder : public BoxAPIRequestBuilder {
public:
    using BoxAPIRequestBuilder::BoxAPIRequestBuilder;

    const std::optional<std::string>& type() const { return type_; }
    void setType(std::optional<std::string> type) { type_ = std::move(type); }
    const std::optional<std::string>& modelID() const { return modelID_; }
    void setModelID(std::optional<std::string> modelID) { modelID_ = std::move(modelID); }

    platform::Value bodyParameters() const override;

private:
    std::optional<std::string> type_;
    std::optional<std::string> modelID_;
};
