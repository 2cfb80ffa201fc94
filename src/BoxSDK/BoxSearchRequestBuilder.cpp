/*
 * Keeps the builder's query and its "query" parameter in step.
 */
#include "BoxSearchRequestBuilder.h"

using namespace platform;

BoxSearchRequestBuilder::BoxSearchRequestBuilder(std::optional<std::string> search, const Value& queryStringParameters)
    : BoxAPIRequestBuilder(queryStringParameters) {
    // With no search, a "query" already among the given parameters is left as it is.
    if (search) setQuery(std::move(search));
}

void BoxSearchRequestBuilder::setQuery(std::optional<std::string> query) {
    query_ = std::move(query);
    if (query_) {
        queryStringParameters().set("query", *query_);
    } else {
        queryStringParameters().remove("query");
    }
}
