/*
 * Implements the ticket's control over one call. Cancelling tears down the queued parse step, the
 * fetcher and the callbacks; pausing, resuming and status go through the fetcher when there is
 * one; setting a progress callback reroutes the fetcher's sent bytes. Settings are copied from the
 * service once, in the constructor, so later changes to the service don't reach an existing
 * ticket. The parse step and the retry block sit in atomic properties, so cancelTicket can clear
 * them while the parse queue may still be reading them.
 */
#include "google/GTLServiceTicket.h"

#include <fmt/format.h>

#include "google/GTLBatchQuery.h"
#include "platform/Log.h"
#include "platform/Operation.h"

GTLServiceTicket::GTLServiceTicket(std::shared_ptr<GTLService> service, const ServiceSettings& settings)
    : service_(std::move(service)),
      properties_(settings.properties),
      surrogates_(settings.surrogates),
      uploadProgressSelector_(settings.uploadProgressSelector),
      retryEnabled_(settings.retryEnabled),
      retrySelector_(settings.retrySelector),
      maxRetryInterval_(settings.maxRetryInterval),
      shouldFetchNextPages_(settings.shouldFetchNextPages),
      APIKey_(settings.APIKey),
      uploadProgressBlock_(settings.uploadProgressBlock),
      retryBlock_(settings.retryBlock) {}

std::shared_ptr<GTLServiceTicket> GTLServiceTicket::ticketForService(std::shared_ptr<GTLService> service,
                                                                     const ServiceSettings& settings) {
    return std::make_shared<GTLServiceTicket>(std::move(service), settings);
}

void GTLServiceTicket::cancelTicket() {
    // take() empties the slot as it hands the operation over, so a second cancel finds nothing,
    // and the queued parse is cancelled before the fetcher stops.
    if (auto operation = parseOperation_.take()) operation->cancel();
    retryBlock_.set(nullptr);
    // Moving the fetcher out first means the ticket already has no fetcher while stopFetching
    // runs.
    if (auto fetcher = std::move(objectFetcher_)) {
        fetcher->stopFetching();
        fetcher->clearProperties();
    }
    objectFetcher_ = nullptr;
    properties_.clear();
    uploadProgressSelector_ = nullptr;
    uploadProgressBlock_ = nullptr;
    // The executing query is told first; then the executing slot goes back to the caller's
    // original query, which can differ from the one in flight.
    if (executingQuery_) executingQuery_->executionDidStop();
    executingQuery_ = originalQuery_;
    // From here on, service() returns nullptr.
    service_ = nullptr;
}

void GTLServiceTicket::pauseUpload() {
    // A fetcher that can't pause ignores the call, so isUploadPaused stays false.
    if (objectFetcher_ && objectFetcher_->canPause()) objectFetcher_->pauseFetching();
}

void GTLServiceTicket::resumeUpload() {
    if (objectFetcher_ && objectFetcher_->canPause()) objectFetcher_->resumeFetching();
}

bool GTLServiceTicket::isUploadPaused() const {
    return objectFetcher_ && objectFetcher_->canPause() && objectFetcher_->isPaused();
}

std::shared_ptr<GTLQuery> GTLServiceTicket::queryForRequestID(std::string_view requestID) const {
    // Only a batch holds request IDs; a single query gives nullptr even when its own ID matches.
    auto batch = std::dynamic_pointer_cast<GTLBatchQuery>(executingQuery_);
    return batch ? batch->queryForRequestID(requestID) : nullptr;
}

int GTLServiceTicket::statusCode() const { return objectFetcher_ ? objectFetcher_->statusCode() : 0; }

void GTLServiceTicket::setProperty(std::any value, std::string_view key) {
    GTLSetProperty(properties_, std::move(value), key);
}

std::any GTLServiceTicket::propertyForKey(std::string_view key) const { return GTLPropertyForKey(properties_, key); }

void GTLServiceTicket::routeProgressToTicket() {
    if (objectFetcher_) objectFetcher_->routeSentDataToService();
}

void GTLServiceTicket::setUploadProgressSelector(GTLUploadProgressBlock selector) {
    uploadProgressSelector_ = std::move(selector);
    // An empty callback leaves routing as it was, and with no fetcher yet nothing is routed.
    if (uploadProgressSelector_) routeProgressToTicket();
}

void GTLServiceTicket::setUploadProgressBlock(GTLUploadProgressBlock block) {
    uploadProgressBlock_ = std::move(block);
    if (uploadProgressBlock_) routeProgressToTicket();
}

std::string GTLServiceTicket::description() const {
    std::string service = service_ ? fmt::format("GTLService {}", static_cast<const void*>(service_.get())) : "(null)";
    // The API key is a credential: the description says there is one, not what it is.
    std::string devKey = APIKey_ ? fmt::format(" devKey:{}", platform::kRedacted) : std::string();
    std::string authorizer;
    if (objectFetcher_) {
        // The authorizer part is left out when the fetcher can't describe one.
        if (auto described = objectFetcher_->authorizerDescription()) authorizer = " authorizer:" + *described;
    }
    std::string fetcher = objectFetcher_ ? objectFetcher_->description() : "(null)";
    return fmt::format("GTLServiceTicket {}: {{service:{}{}{} fetcher:{} }}", static_cast<const void*>(this), service,
                       devKey, authorizer, fetcher);
}
