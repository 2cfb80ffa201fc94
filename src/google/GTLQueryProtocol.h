#pragma once

// What the API service needs of anything it executes: a single query
// (GTLQuery) or a batch of them (GTLBatchQuery). Also the shapes of the
// callbacks that calls report through.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "google/GTLValue.h"
#include "platform/Error.h"

class GTLServiceTicket;
class GTLUploadParameters;

// Header names and values; URL query parameter names and values.
using GTLStringMap = std::map<std::string, std::string>;

// The end of a call: its ticket, the object it returned (nil, or the JSON
// null for a batched call that returned none) and its error.
using GTLQueryCompletionBlock = std::function<void(const std::shared_ptr<GTLServiceTicket>& ticket,
                                                   const GTLValue& object,
                                                   const std::optional<platform::Error>& error)>;
// Upload progress: bytes sent so far and the total expected.
using GTLUploadProgressBlock = std::function<void(const std::shared_ptr<GTLServiceTicket>& ticket,
                                                  std::uint64_t bytesSent, std::uint64_t totalBytes)>;
// The retry decision: given the fetcher's suggestion and the error, whether
// to retry.
using GTLServiceRetryBlock = std::function<bool(const std::shared_ptr<GTLServiceTicket>& ticket,
                                                bool suggestedWillRetry, const platform::Error& error)>;

class GTLQueryProtocol {
public:
    virtual ~GTLQueryProtocol() = default;
    virtual bool isBatchQuery() const = 0;
    virtual bool shouldSkipAuthorization() const = 0;
    // Called by the service when the call is over: drops what the query
    // keeps only for the call (its completion block and what that holds).
    virtual void executionDidStop() = 0;
    virtual GTLStringMap additionalHTTPHeaders() const = 0;
    virtual std::shared_ptr<GTLUploadParameters> uploadParameters() const = 0;
};
