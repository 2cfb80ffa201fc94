/*
 * Holds a batch's query list under one mutex and answers request-ID look-ups through a map rebuilt
 * from that list when an ID is unknown. queries() hands out a copy of the list, and
 * executionDidStop and copy iterate such a copy. As a result, no query's own code runs while the
 * batch's mutex is held. The flag and the headers sit in their own atomic properties, outside that
 * mutex.
 */
#include "google/GTLBatchQuery.h"

#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

std::shared_ptr<GTLBatchQuery> GTLBatchQuery::batchQuery() { return std::make_shared<GTLBatchQuery>(); }

std::shared_ptr<GTLBatchQuery> GTLBatchQuery::batchQueryWithQueries(std::vector<std::shared_ptr<GTLQuery>> queries) {
    auto batch = batchQuery();
    batch->setQueries(std::move(queries));
    return batch;
}

std::vector<std::shared_ptr<GTLQuery>> GTLBatchQuery::queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
}

void GTLBatchQuery::setQueries(std::vector<std::shared_ptr<GTLQuery>> queries) {
    std::lock_guard lock(mutex_);
    queries_ = std::move(queries);
}

void GTLBatchQuery::addQuery(std::shared_ptr<GTLQuery> query) {
    // A null query is ignored instead of being stored.
    if (!query) return;
    std::lock_guard lock(mutex_);
    queries_.push_back(std::move(query));
}

std::shared_ptr<GTLQuery> GTLBatchQuery::queryForRequestID(std::string_view requestID) const {
    std::lock_guard lock(mutex_);
    if (auto found = requestIDMap_.find(requestID); found != requestIDMap_.end()) return found->second;
    // The map is rebuilt from scratch, so IDs of queries no longer in the list drop out. With two
    // queries of one ID, insert_or_assign lets the later one win.
    requestIDMap_.clear();
    for (auto& query : queries_) requestIDMap_.insert_or_assign(query->requestID(), query);
    auto found = requestIDMap_.find(requestID);
    return found == requestIDMap_.end() ? nullptr : found->second;
}

void GTLBatchQuery::executionDidStop() {
    // This iterates a snapshot, so a query that touches the batch from executionDidStop does not
    // deadlock on the mutex.
    for (auto& query : queries()) query->executionDidStop();
}

std::shared_ptr<GTLBatchQuery> GTLBatchQuery::copy() const {
    auto batch = batchQuery();
    for (auto& query : queries())
        if (auto copied = query->copy()) batch->queries_.push_back(std::move(copied));
    batch->skipAuthorization_ = skipAuthorization_;
    batch->additionalHTTPHeaders_ = additionalHTTPHeaders_;
    return batch;
}

std::string GTLBatchQuery::description() const {
    std::lock_guard lock(mutex_);
    std::set<std::string> methods;
    // A set sorts the method names and drops repeats, so two "get" queries and one "list" query
    // show as two names.
    for (auto& query : queries_) methods.insert(query->methodName());
    return fmt::format("GTLBatchQuery {} (queries:{} methods:{})", static_cast<const void*>(this), queries_.size(),
                       fmt::join(methods, ","));
}
