#pragma once

// The API service: turns queries into HTTP requests and replies into
// objects. A query (or a batch of queries) becomes a JSON-RPC call that a
// fetcher of the service's GTMHTTPFetcherService sends (a resumable upload
// fetcher when the query carries upload parameters); the reply is parsed
// and decoded on the service's operation queue, and the caller is called
// back on the run loop of the thread that executed the query. With
// shouldFetchNextPages the service follows "nextPageToken" pages itself (at
// most 27 pages in all; a cut list keeps its last "nextPageToken") and
// reports once, with the items of every page. Server errors become error
// values: a JSON-RPC error object as "com.google.GTLJSONRPCErrorDomain" with
// the server's code and message, any other failing HTTP reply as
// "com.google.HTTPStatus" with its status.
//
// Each call is a GTLServiceTicket, through which the caller follows upload
// progress, pauses, resumes or cancels. A cancelled ticket never reports:
// the parse step checks for cancellation on the queue, and the completion
// checks again on the calling thread before it calls anybody.
//
// REST-style operations (fetch, insert, update, delete by URL) are carried
// too; their ETags become If-None-Match (GET) or If-Match (PUT, DELETE,
// PATCH; never for a weak "W/" ETag).
//
// Make a service with create() (it is shared with its fetchers and
// tickets). A service is used from the threads that execute queries, each
// call on one thread; its settings are set before calls start.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "google/GTLBatchQuery.h"
#include "google/GTLBatchResult.h"
#include "google/GTLObject.h"
#include "google/GTLQuery.h"
#include "google/GTLServiceTicket.h"
#include "google/GTMHTTPFetcher.h"
#include "google/GTMHTTPFetcherService.h"
#include "platform/Error.h"
#include "platform/OperationQueue.h"
#include "platform/URL.h"

inline constexpr std::string_view kGTLServiceErrorDomain = "com.google.GTLServiceDomain";
enum : std::int64_t {
    kGTLErrorQueryResultMissing = -3000,
    kGTLErrorWaitTimedOut = -3001,
};
inline constexpr const char* kGTLServiceTicketParsingStartedNotification = "kGTLServiceTicketParsingStartedNotification";
inline constexpr const char* kGTLServiceTicketParsingStoppedNotification = "kGTLServiceTicketParsingStoppedNotification";

// The ticket of the call a fetcher of the service runs (its "_ticket"
// property); nullptr for other fetchers.
std::shared_ptr<GTLServiceTicket> ticket(const GTMHTTPFetcher& fetcher);

class GTLService : public std::enable_shared_from_this<GTLService> {
public:
    // A delegate: any retained object, kept until the call has reported; its
    // finished selector is a function of the same shape as a completion
    // handler.
    using Delegate = std::shared_ptr<void>;
    using FinishedSelector = GTLQueryCompletionBlock;
    using Properties = GTLPropertyMap;
    // An upload fetcher class: makes the upload fetcher of a query from data,
    // from a file handle, or resuming the upload at a location; and pauses,
    // resumes and tells whether its fetchers are paused.
    struct UploadFetcherClass {
        std::function<std::shared_ptr<GTMHTTPFetcher>(const platform::URLRequest&, const platform::Data&,
                                                      const std::string&, std::int64_t,
                                                      const std::shared_ptr<GTMHTTPFetcherService>&)>
            withData;
        std::function<std::shared_ptr<GTMHTTPFetcher>(const platform::URLRequest&,
                                                      const std::shared_ptr<platform::FileHandle>&,
                                                      const std::string&, std::int64_t,
                                                      const std::shared_ptr<GTMHTTPFetcherService>&)>
            withFileHandle;
        std::function<std::shared_ptr<GTMHTTPFetcher>(const platform::URL&,
                                                      const std::shared_ptr<platform::FileHandle>&,
                                                      const std::string&, std::int64_t,
                                                      const std::shared_ptr<GTMHTTPFetcherService>&)>
            withLocation;
        std::function<void(GTMHTTPFetcher&, bool pause)> setPaused;
        std::function<bool(const GTMHTTPFetcher&)> isPaused;
    };

    static std::shared_ptr<GTLService> create() { return std::make_shared<GTLService>(); }
    // A parse queue, a fetcher service and the standard upload chunk size.
    GTLService();
    virtual ~GTLService();
    GTLService(const GTLService&) = delete;
    GTLService& operator=(const GTLService&) = delete;

    // ---- settings
    // "Standard": every bit set.
    static constexpr std::uint64_t defaultServiceUploadChunkSize() { return ~std::uint64_t(0); }
    std::uint64_t serviceUploadChunkSize() const { return uploadChunkSize_; }
    // The standard value becomes 1,000,000 (the fetcher reports sent data);
    // any other value is kept.
    void setServiceUploadChunkSize(std::uint64_t size);

    const std::shared_ptr<platform::OperationQueue>& parseQueue() const { return parseQueue_; }
    // nullptr parses on the calling thread.
    void setParseQueue(std::shared_ptr<platform::OperationQueue> queue) { parseQueue_ = std::move(queue); }
    const std::shared_ptr<GTMHTTPFetcherService>& fetcherService() const { return fetcherService_; }
    void setFetcherService(std::shared_ptr<GTMHTTPFetcherService> service) { fetcherService_ = std::move(service); }

    const std::optional<std::string>& userAgent() const { return userAgent_; }
    // Cleaned to what a User-Agent product token may hold.
    void setUserAgent(const std::optional<std::string>& agent);
    void setExactUserAgent(std::optional<std::string> agent) { userAgent_ = std::move(agent); }
    const std::optional<std::string>& userAgentAddition() const { return userAgentAddition_; }
    void setUserAgentAddition(std::optional<std::string> addition) { userAgentAddition_ = std::move(addition); }

    // Kept by the fetcher service.
    std::shared_ptr<GTMFetcherAuthorizationProtocol> authorizer() const { return fetcherService_->authorizer(); }
    void setAuthorizer(std::shared_ptr<GTMFetcherAuthorizationProtocol> a) { fetcherService_->setAuthorizer(std::move(a)); }
    std::int64_t cookieStorageMethod() const { return fetcherService_->cookieStorageMethod(); }
    void setCookieStorageMethod(std::int64_t method) { fetcherService_->setCookieStorageMethod(method); }
    bool shouldFetchInBackground() const { return fetcherService_->shouldFetchInBackground(); }
    void setShouldFetchInBackground(bool on) { fetcherService_->setShouldFetchInBackground(on); }
    const std::vector<std::string>& runLoopModes() const { return fetcherService_->runLoopModes(); }
    void setRunLoopModes(std::vector<std::string> modes) { fetcherService_->setRunLoopModes(std::move(modes)); }

    const Properties& serviceProperties() const { return serviceProperties_; }
    void setServiceProperties(Properties properties) { serviceProperties_ = std::move(properties); }
    // An empty value removes the key.
    void setServiceProperty(std::any value, std::string_view key);
    std::any servicePropertyForKey(std::string_view key) const;
    void setServiceUserData(std::any value) { setServiceProperty(std::move(value), "_userData"); }
    std::any serviceUserData() const { return servicePropertyForKey("_userData"); }

    const GTLSurrogates& surrogates() const { return surrogates_; }
    void setSurrogates(GTLSurrogates surrogates) { surrogates_ = std::move(surrogates); }
    const GTLUploadProgressBlock& uploadProgressBlock() const { return uploadProgressBlock_; }
    void setUploadProgressBlock(GTLUploadProgressBlock block) { uploadProgressBlock_ = std::move(block); }
    const GTLServiceRetryBlock& retryBlock() const { return retryBlock_; }
    void setRetryBlock(GTLServiceRetryBlock block) { retryBlock_ = std::move(block); }
    const GTLUploadProgressBlock& uploadProgressSelector() const { return uploadProgressSelector_; }
    void setUploadProgressSelector(GTLUploadProgressBlock selector) { uploadProgressSelector_ = std::move(selector); }
    const GTLServiceRetryBlock& retrySelector() const { return retrySelector_; }
    void setRetrySelector(GTLServiceRetryBlock selector) { retrySelector_ = std::move(selector); }
    const std::optional<std::string>& APIKey() const { return APIKey_; }
    void setAPIKey(std::optional<std::string> key) { APIKey_ = std::move(key); }
    const std::optional<std::string>& apiVersion() const { return apiVersion_; }
    void setApiVersion(std::optional<std::string> version) { apiVersion_ = std::move(version); }
    const std::optional<platform::URL>& rpcURL() const { return rpcURL_; }
    void setRpcURL(std::optional<platform::URL> url) { rpcURL_ = std::move(url); }
    const std::optional<platform::URL>& rpcUploadURL() const { return rpcUploadURL_; }
    void setRpcUploadURL(std::optional<platform::URL> url) { rpcUploadURL_ = std::move(url); }
    const GTLStringMap& urlQueryParameters() const { return urlQueryParameters_; }
    void setURLQueryParameters(GTLStringMap parameters) { urlQueryParameters_ = std::move(parameters); }
    const GTLStringMap& additionalHTTPHeaders() const { return additionalHTTPHeaders_; }
    void setAdditionalHTTPHeaders(GTLStringMap headers) { additionalHTTPHeaders_ = std::move(headers); }
    bool isRESTDataWrapperRequired() const { return RESTDataWrapperRequired_; }
    void setRESTDataWrapperRequired(bool on) { RESTDataWrapperRequired_ = on; }
    bool shouldFetchNextPages() const { return shouldFetchNextPages_; }
    void setShouldFetchNextPages(bool on) { shouldFetchNextPages_ = on; }
    bool isRetryEnabled() const { return retryEnabled_; }
    void setRetryEnabled(bool on) { retryEnabled_ = on; }
    double maxRetryInterval() const { return maxRetryInterval_; }
    void setMaxRetryInterval(double seconds) { maxRetryInterval_ = seconds; }

    // The upload fetcher classes by name. The service makes the fetcher of an
    // upload query with the class named "GTMHTTPUploadFetcher"; while none
    // is registered under that name, an upload query gives no ticket.
    static void registerUploadFetcherClass(std::string_view name, UploadFetcherClass cls);
    static std::optional<UploadFetcherClass> uploadFetcherClassNamed(std::string_view name);

    // ---- execution (each gives the ticket, or nullptr when the call could
    // not start: then nothing is called back)
    std::shared_ptr<GTLServiceTicket> executeQuery(const std::shared_ptr<GTLQueryProtocol>& query,
                                                   GTLQueryCompletionBlock handler);
    std::shared_ptr<GTLServiceTicket> executeQuery(const std::shared_ptr<GTLQueryProtocol>& query, Delegate delegate,
                                                   FinishedSelector finishedSelector);

    std::shared_ptr<GTLServiceTicket> fetchObjectWithMethodNamed(std::string_view methodName,
                                                                 const platform::Value& parameters,
                                                                 const GTLClass* objectClass,
                                                                 GTLQueryCompletionBlock handler);
    std::shared_ptr<GTLServiceTicket> fetchObjectWithMethodNamed(std::string_view methodName,
                                                                 const platform::Value& parameters,
                                                                 std::shared_ptr<GTLObject> insertingObject,
                                                                 const GTLClass* objectClass,
                                                                 GTLQueryCompletionBlock handler);
    // The full form that every JSON-RPC call goes through.
    std::shared_ptr<GTLServiceTicket> fetchObjectWithMethodNamed(
        std::string_view methodName, const GTLClass* objectClass, const platform::Value& parameters,
        std::shared_ptr<GTLObject> bodyObject, std::optional<std::string> requestID,
        const GTLStringMap& urlQueryParameters, Delegate delegate, FinishedSelector finishedSelector,
        GTLQueryCompletionBlock handler, std::shared_ptr<GTLQueryProtocol> executingQuery,
        std::shared_ptr<GTLServiceTicket> ticket);

    // REST.
    std::shared_ptr<GTLServiceTicket> fetchObjectWithURL(const platform::URL& url, const GTLClass* objectClass,
                                                         GTLQueryCompletionBlock handler);
    std::shared_ptr<GTLServiceTicket> fetchPublicObjectWithURL(const platform::URL& url,
                                                               const GTLClass* objectClass,
                                                               GTLQueryCompletionBlock handler);
    std::shared_ptr<GTLServiceTicket> fetchObjectByInsertingObject(const std::shared_ptr<GTLObject>& object,
                                                                   const platform::URL& url,
                                                                   GTLQueryCompletionBlock handler);
    std::shared_ptr<GTLServiceTicket> fetchObjectByUpdatingObject(const std::shared_ptr<GTLObject>& object,
                                                                  const platform::URL& url,
                                                                  GTLQueryCompletionBlock handler);
    std::shared_ptr<GTLServiceTicket> deleteResourceURL(const platform::URL& url, std::optional<std::string> ETag,
                                                        GTLQueryCompletionBlock handler);
    std::shared_ptr<GTLServiceTicket> fetchObjectWithURL(const std::optional<platform::URL>& url,
                                                         const GTLClass* objectClass,
                                                         std::shared_ptr<GTLObject> bodyObject,
                                                         std::optional<std::string> ETag,
                                                         std::optional<std::string> httpMethod, bool mayAuthorize,
                                                         Delegate delegate, FinishedSelector finishedSelector,
                                                         GTLQueryCompletionBlock handler,
                                                         std::shared_ptr<GTLServiceTicket> ticket);

    // Runs the calling thread's run loop until the ticket has reported or
    // the time is up; true when the call succeeded.
    bool waitForTicket(const std::shared_ptr<GTLServiceTicket>& ticket, double timeoutSeconds,
                       GTLValue* fetchedObject = nullptr, std::optional<platform::Error>* error = nullptr);

    // ---- request building (subclasses may change it)
    virtual std::string requestUserAgent() const;
    virtual platform::URLRequest requestForURL(const platform::URL& url, const std::optional<std::string>& ETag,
                                               const std::optional<std::string>& httpMethod) const;
    virtual platform::URLRequest objectRequestForURL(const platform::URL& url, const std::shared_ptr<GTLObject>& object,
                                                     std::optional<std::string> ETag,
                                                     const std::optional<std::string>& httpMethod, bool isREST,
                                                     const GTLStringMap& additionalHeaders) const;
    virtual platform::Value rpcPayloadForMethodNamed(std::string_view methodName, const platform::Value& parameters,
                                                     const std::shared_ptr<GTLObject>& bodyObject,
                                                     std::string_view requestID) const;
    virtual std::shared_ptr<GTMHTTPFetcher> uploadFetcherWithRequest(const platform::URLRequest& request,
                                                                     const GTLUploadParameters& parameters) const;

    // ---- what the fetchers call back
    void objectFetcherFinished(GTMHTTPFetcher& fetcher, const std::optional<platform::Data>& data,
                               const std::optional<platform::Error>& error);
    void objectFetcherDidSendBytes(GTMHTTPFetcher& fetcher, std::int64_t bytesSent, std::int64_t totalBytesSent,
                                   std::int64_t totalBytesExpected);
    bool objectFetcherWillRetry(GTMHTTPFetcher& fetcher, bool suggestedWillRetry, const platform::Error& error);

    // Test seam: called on the queue thread after a reply was parsed and
    // before the cancellation check, with the ticket.
    void setParseHookForTesting(std::function<void(const std::shared_ptr<GTLServiceTicket>&)> hook) {
        parseHook_ = std::move(hook);
    }

protected:
    virtual std::shared_ptr<GTLServiceTicket> newTicket();

private:
    struct ParseResult;

    std::shared_ptr<GTLServiceTicket> executeBatchQuery(const std::shared_ptr<GTLBatchQuery>& batch, Delegate delegate,
                                                        FinishedSelector finishedSelector,
                                                        GTLQueryCompletionBlock handler,
                                                        std::shared_ptr<GTLServiceTicket> ticket);
    std::shared_ptr<GTLServiceTicket> fetchObjectWithURL(
        const platform::URL& url, const GTLClass* objectClass, const std::shared_ptr<GTLObject>& bodyObject,
        std::optional<platform::Data> dataToPost, const std::optional<std::string>& ETag,
        const std::optional<std::string>& httpMethod, bool mayAuthorize, bool isREST, Delegate delegate,
        FinishedSelector finishedSelector, GTLQueryCompletionBlock handler,
        std::shared_ptr<GTLQueryProtocol> executingQuery, std::shared_ptr<GTLServiceTicket> ticket);
    std::shared_ptr<GTLServiceTicket> executeQueryOnTicket(const std::shared_ptr<GTLQueryProtocol>& query,
                                                           Delegate delegate, FinishedSelector finishedSelector,
                                                           GTLQueryCompletionBlock handler,
                                                           std::shared_ptr<GTLServiceTicket> ticket);

    void prepareToParse(const std::shared_ptr<GTMHTTPFetcher>& fetcher, platform::Data data);
    ParseResult parse(const platform::Data& data, const std::optional<std::string>& contentType, bool isREST,
                      const GTLClass* objectClass, const GTLSurrogates& surrogates,
                      const std::shared_ptr<GTLClassMap>& batchClassMap) const;
    void handleParsedObject(const std::shared_ptr<GTMHTTPFetcher>& fetcher);

    std::shared_ptr<GTLQueryProtocol> nextPageQuery(const std::shared_ptr<GTLQueryProtocol>& query,
                                                    const GTLValue& result,
                                                    const std::shared_ptr<GTLServiceTicket>& ticket) const;
    bool fetchNextPage(const std::shared_ptr<GTLQueryProtocol>& query, Delegate delegate,
                       FinishedSelector finishedSelector, GTLQueryCompletionBlock handler,
                       const std::shared_ptr<GTLServiceTicket>& ticket);
    GTLValue mergedNewResultObject(const GTLValue& newResult, const GTLValue& oldResult,
                                   const std::shared_ptr<GTLQueryProtocol>& query) const;
    void invokeProgressCallback(const std::shared_ptr<GTLServiceTicket>& ticket, std::uint64_t delivered,
                                std::uint64_t total);

    std::shared_ptr<platform::OperationQueue> parseQueue_;
    std::shared_ptr<GTMHTTPFetcherService> fetcherService_;
    std::optional<std::string> userAgent_;
    std::optional<std::string> userAgentAddition_;
    Properties serviceProperties_;
    GTLSurrogates surrogates_;
    GTLUploadProgressBlock uploadProgressBlock_;
    GTLServiceRetryBlock retryBlock_;
    std::optional<std::string> APIKey_;
    std::optional<std::string> apiVersion_;
    std::optional<platform::URL> rpcURL_;
    std::optional<platform::URL> rpcUploadURL_;
    GTLStringMap urlQueryParameters_;
    GTLStringMap additionalHTTPHeaders_;
    bool RESTDataWrapperRequired_ = false;
    std::uint64_t uploadChunkSize_ = 0;
    bool shouldFetchNextPages_ = false;
    GTLUploadProgressBlock uploadProgressSelector_;
    bool retryEnabled_ = false;
    GTLServiceRetryBlock retrySelector_;
    double maxRetryInterval_ = 0;
    std::function<void(const std::shared_ptr<GTLServiceTicket>&)> parseHook_;
};
