#pragma once

// The handle of one call of the API service: through it a caller follows
// the upload's progress, pauses, resumes or cancels it, and reads the
// outcome (the fetched object or the error) once the call has reported.
//
// A ticket takes its settings from the service when it is made (a copy of
// the service's properties, its surrogates, retry and paging settings, API
// key and callbacks); the service then runs the call through it: it keeps
// the fetcher of the request in flight, the query being executed and the
// one the caller gave, the parse step while it is queued, and the counter
// of pages followed.
//
// The fetcher is seen through GTLServiceTicketFetcher, what a ticket needs
// of it (stop, pause, status, progress); the service supplies it around its
// fetcher.
//
// A ticket is used on the thread that executed the query; only its parse
// step and retry block are also read from the service's parse queue, and
// both are safe to read and set from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "google/GTLAtomicProperty.h"
#include "google/GTLClass.h"
#include "google/GTLObject.h"
#include "google/GTLQuery.h"
#include "google/GTLQueryProtocol.h"
#include "google/GTLValue.h"
#include "platform/Error.h"

class GTLService;
namespace platform {
class Operation;
}

class GTLServiceTicketFetcher {
public:
    virtual ~GTLServiceTicketFetcher() = default;
    // Stops the fetch; nothing is called back afterwards.
    virtual void stopFetching() = 0;
    // Drops the properties the service gave the fetcher for the call.
    virtual void clearProperties() = 0;
    // Fetchers that can pause (uploads) answer true and do the next three.
    virtual bool canPause() const { return false; }
    virtual void pauseFetching() {}
    virtual void resumeFetching() {}
    virtual bool isPaused() const { return false; }
    // The response's HTTP status (0 before there is one).
    virtual int statusCode() const = 0;
    // From now on, bytes sent go to the service's progress callback, which
    // hands them to the ticket.
    virtual void routeSentDataToService() = 0;
    virtual std::string description() const = 0;
    // The fetcher's authorizer, described; nothing when it has none.
    virtual std::optional<std::string> authorizerDescription() const { return std::nullopt; }
};

class GTLServiceTicket : public std::enable_shared_from_this<GTLServiceTicket> {
public:
    // What a ticket takes from its service when it is made.
    struct ServiceSettings {
        GTLPropertyMap properties;
        GTLSurrogates surrogates;
        GTLUploadProgressBlock uploadProgressSelector;
        bool retryEnabled = false;
        GTLServiceRetryBlock retrySelector;
        double maxRetryInterval = 0;
        bool shouldFetchNextPages = false;
        std::optional<std::string> APIKey;
        GTLUploadProgressBlock uploadProgressBlock;
        GTLServiceRetryBlock retryBlock;
    };

    GTLServiceTicket(std::shared_ptr<GTLService> service, const ServiceSettings& settings);
    static std::shared_ptr<GTLServiceTicket> ticketForService(std::shared_ptr<GTLService> service,
                                                              const ServiceSettings& settings);

    // Stops the call for good: cancels the parse step, stops the fetcher,
    // drops the fetcher, the properties and the callbacks, tells the
    // executing query that execution stopped, makes the original query the
    // executing one again and lets go of the service. Nothing is called back.
    void cancelTicket();

    // Forwarded to the fetcher when it can pause; otherwise nothing happens
    // and the upload is not paused.
    void pauseUpload();
    void resumeUpload();
    bool isUploadPaused() const;

    // The query of a batch being executed with that request ID; nullptr when
    // no batch is executing.
    std::shared_ptr<GTLQuery> queryForRequestID(std::string_view requestID) const;
    // The fetcher's HTTP status; 0 without a fetcher.
    int statusCode() const;

    const std::shared_ptr<GTLService>& service() const { return service_; }
    const GTLPropertyMap& properties() const { return properties_; }
    void setProperties(GTLPropertyMap properties) { properties_ = std::move(properties); }
    // An empty value removes the key.
    void setProperty(std::any value, std::string_view key);
    std::any propertyForKey(std::string_view key) const;
    void setUserData(std::any value) { setProperty(std::move(value), "_userData"); }
    std::any userData() const { return propertyForKey("_userData"); }

    const GTLSurrogates& surrogates() const { return surrogates_; }
    void setSurrogates(GTLSurrogates surrogates) { surrogates_ = std::move(surrogates); }
    // Setting a callback routes the current fetcher's progress to the ticket.
    const GTLUploadProgressBlock& uploadProgressSelector() const { return uploadProgressSelector_; }
    void setUploadProgressSelector(GTLUploadProgressBlock selector);
    const GTLUploadProgressBlock& uploadProgressBlock() const { return uploadProgressBlock_; }
    void setUploadProgressBlock(GTLUploadProgressBlock block);
    bool isRetryEnabled() const { return retryEnabled_; }
    void setRetryEnabled(bool enabled) { retryEnabled_ = enabled; }
    const GTLServiceRetryBlock& retrySelector() const { return retrySelector_; }
    void setRetrySelector(GTLServiceRetryBlock selector) { retrySelector_ = std::move(selector); }
    GTLServiceRetryBlock retryBlock() const { return retryBlock_.get(); }
    void setRetryBlock(GTLServiceRetryBlock block) { retryBlock_.set(std::move(block)); }
    double maxRetryInterval() const { return maxRetryInterval_; }
    void setMaxRetryInterval(double seconds) { maxRetryInterval_ = seconds; }
    bool shouldFetchNextPages() const { return shouldFetchNextPages_; }
    void setShouldFetchNextPages(bool follow) { shouldFetchNextPages_ = follow; }
    const std::optional<std::string>& APIKey() const { return APIKey_; }
    void setAPIKey(std::optional<std::string> key) { APIKey_ = std::move(key); }

    const std::shared_ptr<GTLServiceTicketFetcher>& objectFetcher() const { return objectFetcher_; }
    void setObjectFetcher(std::shared_ptr<GTLServiceTicketFetcher> fetcher) { objectFetcher_ = std::move(fetcher); }
    const std::shared_ptr<GTLObject>& postedObject() const { return postedObject_; }
    void setPostedObject(std::shared_ptr<GTLObject> object) { postedObject_ = std::move(object); }
    const GTLValue& fetchedObject() const { return fetchedObject_; }
    void setFetchedObject(GTLValue object) { fetchedObject_ = std::move(object); }
    const std::shared_ptr<GTLQueryProtocol>& executingQuery() const { return executingQuery_; }
    void setExecutingQuery(std::shared_ptr<GTLQueryProtocol> query) { executingQuery_ = std::move(query); }
    const std::shared_ptr<GTLQueryProtocol>& originalQuery() const { return originalQuery_; }
    void setOriginalQuery(std::shared_ptr<GTLQueryProtocol> query) { originalQuery_ = std::move(query); }
    const std::optional<platform::Error>& fetchError() const { return fetchError_; }
    void setFetchError(std::optional<platform::Error> error) { fetchError_ = std::move(error); }
    std::shared_ptr<platform::Operation> parseOperation() const { return parseOperation_.get(); }
    void setParseOperation(std::shared_ptr<platform::Operation> operation) { parseOperation_.set(std::move(operation)); }
    bool hasCalledCallback() const { return hasCalledCallback_; }
    void setHasCalledCallback(bool called) { hasCalledCallback_ = called; }
    std::uint64_t pagesFetchedCounter() const { return pagesFetchedCounter_; }
    void setPagesFetchedCounter(std::uint64_t count) { pagesFetchedCounter_ = count; }
    bool isREST() const { return isREST_; }
    void setREST(bool rest) { isREST_ = rest; }

    // "GTLServiceTicket 0x...: {service:GTLService 0x... devKey:<redacted> fetcher:... }"
    std::string description() const;

private:
    void routeProgressToTicket();

    std::shared_ptr<GTLService> service_;
    GTLPropertyMap properties_;
    GTLSurrogates surrogates_;
    GTLUploadProgressBlock uploadProgressSelector_;
    bool retryEnabled_ = false;
    GTLServiceRetryBlock retrySelector_;
    double maxRetryInterval_ = 0;
    bool shouldFetchNextPages_ = false;
    std::optional<std::string> APIKey_;
    GTLUploadProgressBlock uploadProgressBlock_;
    // Read from the parse queue as well.
    GTLAtomicProperty<GTLServiceRetryBlock> retryBlock_;
    std::shared_ptr<GTLServiceTicketFetcher> objectFetcher_;
    std::shared_ptr<GTLObject> postedObject_;
    GTLValue fetchedObject_;
    std::shared_ptr<GTLQueryProtocol> executingQuery_;
    std::shared_ptr<GTLQueryProtocol> originalQuery_;
    std::optional<platform::Error> fetchError_;
    GTLAtomicProperty<std::shared_ptr<platform::Operation>> parseOperation_;
    bool hasCalledCallback_ = false;
    std::uint64_t pagesFetchedCounter_ = 0;
    bool isREST_ = false;
};
