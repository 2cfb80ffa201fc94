#pragma once

// Several queries sent as one request; the reply becomes a GTLBatchResult
// that sorts each query's outcome by request ID. A batch never uploads.
//
// A batch's properties may be read and set from any thread.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "google/GTLAtomicProperty.h"
#include "google/GTLQuery.h"
#include "google/GTLQueryProtocol.h"

class GTLBatchQuery : public GTLQueryProtocol {
public:
    static std::shared_ptr<GTLBatchQuery> batchQuery();
    static std::shared_ptr<GTLBatchQuery> batchQueryWithQueries(std::vector<std::shared_ptr<GTLQuery>> queries);

    std::vector<std::shared_ptr<GTLQuery>> queries() const;
    void setQueries(std::vector<std::shared_ptr<GTLQuery>> queries);
    void addQuery(std::shared_ptr<GTLQuery> query);

    // The query with that request ID; the map is made again from the
    // current queries when it does not know the ID (a later query of an ID
    // replaces an earlier one). nullptr when none has it.
    std::shared_ptr<GTLQuery> queryForRequestID(std::string_view requestID) const;

    bool isBatchQuery() const override { return true; }
    std::shared_ptr<GTLUploadParameters> uploadParameters() const override { return nullptr; }
    // Tells every query.
    void executionDidStop() override;
    bool shouldSkipAuthorization() const override { return skipAuthorization_.get(); }
    void setShouldSkipAuthorization(bool skip) { skipAuthorization_.set(skip); }
    GTLStringMap additionalHTTPHeaders() const override { return additionalHTTPHeaders_.get(); }
    void setAdditionalHTTPHeaders(GTLStringMap headers) { additionalHTTPHeaders_.set(std::move(headers)); }

    // A new batch of copies of every query (each keeping its request ID),
    // the same flag and headers.
    std::shared_ptr<GTLBatchQuery> copy() const;
    // "GTLBatchQuery 0x... (queries:2 methods:drive.files.get,drive.files.list)"
    std::string description() const;

private:
    // Guards the queries and the map made from them.
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<GTLQuery>> queries_;
    mutable std::map<std::string, std::shared_ptr<GTLQuery>, std::less<>> requestIDMap_;
    GTLAtomicProperty<bool> skipAuthorization_;
    GTLAtomicProperty<GTLStringMap> additionalHTTPHeaders_;
};
