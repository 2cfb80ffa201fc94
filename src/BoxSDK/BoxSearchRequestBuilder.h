#pragma once

// A search: the text to look for is the query parameter "query", kept in
// step with query() (setting none removes the parameter).

#include "BoxAPIRequestBuilder.h"

class BoxSearchRequestBuilder : public BoxAPIRequestBuilder {
public:
    explicit BoxSearchRequestBuilder(std::optional<std::string> search = std::nullopt,
                                     const platform::Value& queryStringParameters = platform::Value());

    const std::optional<std::string>& query() const { return query_; }
    void setQuery(std::optional<std::string> query);

private:
    std::optional<std::string> query_;
};
