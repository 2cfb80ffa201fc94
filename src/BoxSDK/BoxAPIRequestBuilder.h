#pragma once

// Request builders collect the optional parts of a request to the Box API:
// query parameters (queryStringParameters, sent in the URL, escaped) and
// body fields (bodyParameters, sent as a JSON object). Only fields that are
// set are written; dates go out as ISO 8601 text with the time, in UTC
// ("2013-02-19T15:31:02Z").
//
// This base holds the query parameters (a copy of those given, or empty)
// and no body.

#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

class BoxAPIRequestBuilder {
public:
    explicit BoxAPIRequestBuilder(const platform::Value& queryStringParameters = platform::Value());
    virtual ~BoxAPIRequestBuilder();

    // The query parameters, a dictionary that callers may change.
    platform::Value& queryStringParameters() { return query_; }
    const platform::Value& queryStringParameters() const { return query_; }
    // The body fields (a fresh dictionary each call); null in the base.
    virtual platform::Value bodyParameters() const { return platform::Value(); }

    // A date as the API writes it, through one shared strict formatter.
    static std::string ISO8601StringWithDate(platform::Date date);
    static void setObjectIfNotNil(const std::optional<platform::Value>& object, std::string_view key,
                                  platform::Value& dictionary);
    static void setDateStringIfNotNil(const std::optional<platform::Date>& date, std::string_view key,
                                      platform::Value& dictionary);

private:
    platform::Value query_;
};
