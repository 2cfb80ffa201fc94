/*
 * Builds and sends JSON-RPC and REST calls for a service, decodes their replies into API objects,
 * and delivers them through a ticket to query blocks, a delegate selector and a completion
 * handler. A call passes through executeQuery to fetchObjectWithMethodNamed or executeBatchQuery,
 * which build the JSON-RPC payload, or through the REST fetchObjectWithURL forms, and always ends
 * in the core fetchObjectWithURL. That method makes the request and the fetcher, and stores the
 * call's class, delegate, selector, ticket and handler as fetcher properties. When the fetch ends,
 * objectFetcherFinished turns HTTP failures into errors, and prepareToParse parses the reply on
 * the parse queue and posts the result back to the calling run loop. handleParsedObject then
 * merges pages, may start the next page on the same ticket, runs the callbacks and clears the
 * fetcher's properties, after which later callbacks find no ticket and do nothing.
 */
#include "google/GTLService.h"

#include "google/GTMHTTPUploadFetcher.h"

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "google/GTLCollectionObject.h"
#include "google/GTLErrorObject.h"
#include "google/GTLJSONParser.h"
#include "google/GTLUtilities.h"
#include "platform/BlockOperation.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Text.h"

using platform::Data;
using platform::Error;
using platform::URL;
using platform::URLRequest;
using platform::Value;

namespace {

// The fetcher properties of a call.
constexpr std::string_view kObjectClassKey = "_objectClass";
constexpr std::string_view kDelegateKey = "_delegate";
constexpr std::string_view kFinishedSelectorKey = "_finishedSelector";
constexpr std::string_view kTicketKey = "_ticket";
constexpr std::string_view kCompletionHandlerKey = "_completionHandler";
constexpr std::string_view kCallbackThreadKey = "_callbackThread";
constexpr std::string_view kParseNotificationKey = "_parseNotification";
constexpr std::string_view kBatchClassMapKey = "_batchClassMap";
// Set by the parse step and read by handleParsedObject; the fetch-error key also carries the
// transport error from objectFetcherFinished.
constexpr std::string_view kParsedObjectKey = "_parsedObject";
constexpr std::string_view kFetchErrorKey = "_fetchError";

// Chunk size for a service left at its default, used when the fetcher class supports sent-data
// callbacks.
constexpr std::uint64_t kStandardChunkSize = 1'000'000;
// The smallest chunk an upload fetcher is ever given.
constexpr std::uint64_t kSmallestChunkSize = 50'000;
// Next pages are fetched while fewer than this many were: 27 pages at most.
constexpr std::uint64_t kMaxNextPages = 25;

// Reads a fetcher property as T, giving T{} when the key is absent or holds another type. The
// any_cast needs the exact stored type, so a value stored as std::optional<Error> must be read as
// that, and a missing delegate reads as nullptr.
template <class T>
T property(const GTMHTTPFetcher& fetcher, std::string_view key) {
    const std::any value = fetcher.propertyForKey(key);
    if (const T* typed = std::any_cast<T>(&value)) return *typed;
    return T{};
}

// The reply's type; an upload fetcher answers with its last chunk's headers.
std::optional<std::string> responseContentType(const GTMHTTPFetcher& fetcher) {
    // A fetcher without response headers gives nullopt, and the reply then counts as not JSON.
    auto headers = fetcher.responseHeaders();
    return headers ? headers->value("Content-Type") : std::nullopt;
}

bool isJSONContentType(const std::optional<std::string>& contentType) {
    // Case-insensitive prefix test, so "application/json; charset=UTF-8" passes, and so does
    // "application/json-rpc" because only the prefix is compared; "text/html" does not.
    return contentType && platform::hasPrefixIgnoringASCIICase(*contentType, "application/json");
}

// Errors raised by the service itself carry the service error domain, the given code, and the
// reason under the localized failure reason key of their user info.
Error serviceError(std::int64_t code, std::string reason) {
    Value userInfo = Value::dictionary();
    userInfo.set(platform::kLocalizedFailureReasonKey, std::move(reason));
    return Error(std::string(kGTLServiceErrorDomain), code, std::move(userInfo));
}

// The error a JSON-RPC "error" value stands for.
Error errorFromJSON(const Value* error) {
    // A missing or non-dictionary value decodes as an empty dictionary, so there is always an
    // error object to convert.
    auto object = GTLErrorObject::objectWithJSON(error && error->isDictionary() ? *error : Value::dictionary());
    return object->foundationError();
}

// How a ticket sees a fetcher of the service; upload fetchers pause and
// resume through their class.
class TicketFetcher : public GTLServiceTicketFetcher {
public:
    // uploadClass is set only for upload fetchers. The service is held weakly so that the
    // sent-data callback does not keep the service alive.
    TicketFetcher(std::shared_ptr<GTMHTTPFetcher> fetcher, std::weak_ptr<GTLService> service,
                  std::optional<GTLService::UploadFetcherClass> uploadClass)
        : fetcher_(std::move(fetcher)), service_(std::move(service)), uploadClass_(std::move(uploadClass)) {}

    void stopFetching() override { fetcher_->stopFetching(); }
    void clearProperties() override { fetcher_->setProperties({}); }
    // Pausing needs both functions of the registered class. A plain fetcher has no class, so pause
    // and resume do nothing and isPaused reads false.
    bool canPause() const override { return uploadClass_ && uploadClass_->setPaused && uploadClass_->isPaused; }
    void pauseFetching() override {
        if (canPause()) uploadClass_->setPaused(*fetcher_, true);
    }
    void resumeFetching() override {
        if (canPause()) uploadClass_->setPaused(*fetcher_, false);
    }
    bool isPaused() const override { return canPause() && uploadClass_->isPaused(*fetcher_); }
    int statusCode() const override { return fetcher_->statusCode(); }
    void routeSentDataToService() override {
        std::weak_ptr<GTLService> service = service_;
        // Forwards upload progress to objectFetcherDidSendBytes while the service lives; once it
        // is gone, the bytes are dropped.
        fetcher_->setSentDataSelector(
            [service](GTMHTTPFetcher& fetcher, std::int64_t sent, std::int64_t total, std::int64_t expected) {
                if (auto s = service.lock()) s->objectFetcherDidSendBytes(fetcher, sent, total, expected);
            });
    }
    std::string description() const override { return fetcher_->description(); }
    // Reports only whether an authorizer is set, using fixed text in place of any detail about it.
    std::optional<std::string> authorizerDescription() const override {
        if (!fetcher_->authorizer()) return std::nullopt;
        return std::string("authorizer");
    }
    // Progress selectors run only when this is true. The delegate is read from the fetcher's
    // properties, so this reads false once they are cleared.
    bool hasDelegate() const { return property<GTLService::Delegate>(*fetcher_, kDelegateKey) != nullptr; }

private:
    std::shared_ptr<GTMHTTPFetcher> fetcher_;
    std::weak_ptr<GTLService> service_;
    std::optional<GTLService::UploadFetcherClass> uploadClass_;
};

// A process-wide map from class name to upload fetcher functions. The mutex lets any thread
// register and look up entries.
struct UploadFetcherRegistry {
    std::mutex mutex;
    std::map<std::string, GTLService::UploadFetcherClass, std::less<>> classes;
};

UploadFetcherRegistry& uploadFetcherRegistry() {
    // A function-local static built on first use, so it exists before any service registers into
    // it.
    static UploadFetcherRegistry registry;
    return registry;
}

constexpr std::string_view kUploadFetcherClassName = "GTMHTTPUploadFetcher";

// The library's own upload fetcher, under its class name, unless the
// program put another class there first.
void registerStandardUploadFetcher() {
    // Runs once per process, from the first GTLService constructed. A class registered under the
    // name before that is kept; one registered later replaces this one through insert_or_assign.
    static std::once_flag once;
    std::call_once(once, [] {
        if (GTLService::uploadFetcherClassNamed(kUploadFetcherClassName)) return;
        GTLService::UploadFetcherClass cls;
        // The service's signed chunk size is converted back to unsigned. uploadFetcherWithRequest
        // passes at least kSmallestChunkSize, so the value is positive here.
        cls.withData = [](const URLRequest& request, const platform::Data& data, const std::string& type,
                          std::int64_t chunkSize, const std::shared_ptr<GTMHTTPFetcherService>& service) {
            return std::static_pointer_cast<GTMHTTPFetcher>(GTMHTTPUploadFetcher::uploadFetcherWithRequest(
                request, data, type, static_cast<std::uint64_t>(chunkSize), service));
        };
        cls.withFileHandle = [](const URLRequest& request, const std::shared_ptr<platform::FileHandle>& handle,
                                const std::string& type, std::int64_t chunkSize,
                                const std::shared_ptr<GTMHTTPFetcherService>& service) {
            return std::static_pointer_cast<GTMHTTPFetcher>(GTMHTTPUploadFetcher::uploadFetcherWithRequest(
                request, handle, type, static_cast<std::uint64_t>(chunkSize), service));
        };
        cls.withLocation = [](const platform::URL& location, const std::shared_ptr<platform::FileHandle>& handle,
                              const std::string& type, std::int64_t chunkSize,
                              const std::shared_ptr<GTMHTTPFetcherService>& service) {
            return std::static_pointer_cast<GTMHTTPFetcher>(GTMHTTPUploadFetcher::uploadFetcherWithLocation(
                location, handle, type, static_cast<std::uint64_t>(chunkSize), service));
        };
        // Both functions ignore fetchers of other types, and isPaused reads false for them.
        cls.setPaused = [](GTMHTTPFetcher& fetcher, bool pause) {
            if (auto* upload = dynamic_cast<GTMHTTPUploadFetcher*>(&fetcher)) {
                if (pause)
                    upload->pauseFetching();
                else
                    upload->resumeFetching();
            }
        };
        cls.isPaused = [](const GTMHTTPFetcher& fetcher) {
            auto* upload = dynamic_cast<const GTMHTTPUploadFetcher*>(&fetcher);
            return upload && upload->isPaused();
        };
        GTLService::registerUploadFetcherClass(kUploadFetcherClassName, std::move(cls));
    });
}

}  // namespace

// What the parse step hands back to the calling thread.
struct GTLService::ParseResult {
    GTLValue object;
    std::optional<Error> error;
};

// Gives the ticket a fetcher belongs to, or nullptr once its properties were cleared. Handlers
// that get nullptr return at once, so late callbacks do not act on a finished call.
std::shared_ptr<GTLServiceTicket> ticket(const GTMHTTPFetcher& fetcher) {
    return property<std::shared_ptr<GTLServiceTicket>>(fetcher, kTicketKey);
}

// Every service has its own parse queue and fetcher service. The chunk size set here goes through
// the default mapping in setServiceUploadChunkSize.
GTLService::GTLService()
    : parseQueue_(platform::OperationQueue::create("GTLService parse")),
      fetcherService_(std::make_shared<GTMHTTPFetcherService>()) {
    registerStandardUploadFetcher();
    setServiceUploadChunkSize(defaultServiceUploadChunkSize());
}

GTLService::~GTLService() = default;

void GTLService::setServiceUploadChunkSize(std::uint64_t size) {
    // The default value is replaced by a concrete size: 1,000,000 when the fetcher class supports
    // sent-data callbacks, else 75,000. Any other value is stored as given.
    if (size == defaultServiceUploadChunkSize())
        size = GTMHTTPFetcher::doesSupportSentDataCallback() ? kStandardChunkSize : 75'000;
    uploadChunkSize_ = size;
}

void GTLService::setUserAgent(const std::optional<std::string>& agent) { userAgent_ = GTMUserAgentSafeString(agent); }

void GTLService::setServiceProperty(std::any value, std::string_view key) {
    GTLSetProperty(serviceProperties_, std::move(value), key);
}

std::any GTLService::servicePropertyForKey(std::string_view key) const {
    return GTLPropertyForKey(serviceProperties_, key);
}

// Registering a name that already exists replaces its entry.
void GTLService::registerUploadFetcherClass(std::string_view name, UploadFetcherClass cls) {
    auto& registry = uploadFetcherRegistry();
    std::lock_guard lock(registry.mutex);
    registry.classes.insert_or_assign(std::string(name), std::move(cls));
}

std::optional<GTLService::UploadFetcherClass> GTLService::uploadFetcherClassNamed(std::string_view name) {
    auto& registry = uploadFetcherRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.classes.find(name);
    if (it == registry.classes.end()) return std::nullopt;
    // Returns a copy of the entry, so the caller's functions stay usable even if the name is
    // registered again.
    return it->second;
}

// Gathers the service's current settings into one ServiceSettings value and hands it to a new
// ticket bound to this service.
std::shared_ptr<GTLServiceTicket> GTLService::newTicket() {
    GTLServiceTicket::ServiceSettings settings;
    settings.properties = serviceProperties_;
    settings.surrogates = surrogates_;
    settings.uploadProgressSelector = uploadProgressSelector_;
    settings.retryEnabled = retryEnabled_;
    settings.retrySelector = retrySelector_;
    settings.maxRetryInterval = maxRetryInterval_;
    settings.shouldFetchNextPages = shouldFetchNextPages_;
    settings.APIKey = APIKey_;
    settings.uploadProgressBlock = uploadProgressBlock_;
    settings.retryBlock = retryBlock_;
    return GTLServiceTicket::ticketForService(shared_from_this(), settings);
}

// ---- requests

std::string GTLService::requestUserAgent() const {
    // An empty or unset agent falls back to the app identifier string.
    std::string agent = userAgent_.value_or("");
    if (agent.empty()) agent = GTMAppIdentifierString();
    // An agent that already contains gtl-client, in any case, is returned as it is, so the suffix
    // is never added twice.
    if (platform::asciiLowercase(agent).find("gtl-client") != std::string::npos) return agent;
    std::string addition = userAgentAddition_ && !userAgentAddition_->empty() ? " " + *userAgentAddition_ : "";
    // The addition brings its own leading space. For example, agent "MyApp/1.0" with addition
    // "beta" gives "MyApp/1.0 gtl-client/<framework version> <device system> beta (gzip)".
    return fmt::format("{} {}/{} {}{} (gzip)", agent, "gtl-client", FrameworkVersionString(), GTMDeviceSystemString(),
                       addition);
}

URLRequest GTLService::requestForURL(const URL& url, const std::optional<std::string>& ETag,
                                     const std::optional<std::string>& httpMethod) const {
    // Local cache data is ignored, so every call goes to the server; the timeout is 60.
    URLRequest request(url, platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData, 60);
    request.setValue(requestUserAgent(), "User-Agent");
    if (httpMethod && !httpMethod->empty()) request.setHTTPMethod(*httpMethod);
    if (ETag && !ETag->empty()) {
        // The method is compared in lower case, so "PATCH" and "patch" match. No method means GET,
        // which sends If-None-Match. Any method other than get, put, delete or patch, such as
        // POST, gets no ETag header.
        std::string method = platform::asciiLowercase(httpMethod.value_or(""));
        if (method.empty() || method == "get") {
            request.setValue(*ETag, "If-None-Match");
        } else if (method == "put" || method == "delete" || method == "patch") {
            // A weak ETag cannot make a change conditional.
            if (!ETag->starts_with("W/")) request.setValue(*ETag, "If-Match");
        }
    }
    return request;
}

URLRequest GTLService::objectRequestForURL(const URL& url, const std::shared_ptr<GTLObject>& object,
                                           std::optional<std::string> ETag,
                                           const std::optional<std::string>& httpMethod, bool isREST,
                                           const GTLStringMap& additionalHeaders) const {
    // When no ETag is given, one is taken from the object through its ETag accessor, and only when
    // that value reads as a string.
    if (!ETag && object && GTLRuntimeCommon::respondsToSelector(*object, "ETag")) {
        GTLValue value = GTLRuntimeCommon::getter(*object, "ETag");
        if (value.isString()) ETag = value.json()->asString();
    }
    URLRequest request = requestForURL(url, ETag, httpMethod);
    // REST calls use plain JSON and JSON-RPC calls the json-rpc type, for both the Accept and
    // Content-Type headers.
    request.setValue(isREST ? "application/json" : "application/json-rpc", "Accept");
    request.setValue(isREST ? "application/json; charset=utf-8" : "application/json-rpc; charset=utf-8",
                     "Content-Type");
    request.setValue("no-cache", "Cache-Control");
    // Service-wide headers are set before the query's own, so a query header with the same name is
    // set last.
    for (const auto& [name, value] : additionalHTTPHeaders_) request.setValue(value, name);
    for (const auto& [name, value] : additionalHeaders) request.setValue(value, name);
    return request;
}

Value GTLService::rpcPayloadForMethodNamed(std::string_view methodName, const Value& parameters,
                                           const std::shared_ptr<GTLObject>& bodyObject,
                                           std::string_view requestID) const {
    // Parameters pass through unchanged unless an API key or a body object must be added. In that
    // case a non-dictionary parameters value is replaced by an empty dictionary.
    Value params = parameters;
    bool hasKey = APIKey_ && !APIKey_->empty();
    if (hasKey || bodyObject) {
        params = parameters.isDictionary() ? parameters : Value::dictionary();
        // A key already in the parameters is kept, so the service's key does not overwrite a
        // per-call key.
        if (hasKey && !params.get("key")) params.set("key", *APIKey_);
        // A body object without JSON is sent as an empty resource dictionary rather than null.
        if (bodyObject) params.set("resource", bodyObject->JSON().isNull() ? Value::dictionary() : bodyObject->JSON());
    }
    Value call = Value::dictionary();
    call.set("jsonrpc", "2.0");
    call.set("method", std::string(methodName));
    call.set("id", std::string(requestID));
    if (apiVersion_ && !apiVersion_->empty()) call.set("apiVersion", *apiVersion_);
    // params appear only when they are a non-empty dictionary. For example, method "a.b" with id
    // "r1", no key, no body and empty parameters gives {"jsonrpc":"2.0","method":"a.b","id":"r1"}.
    if (params.isDictionary() && !params.asDictionary().empty()) call.set("params", params);
    return call;
}

std::shared_ptr<GTMHTTPFetcher> GTLService::uploadFetcherWithRequest(const URLRequest& request,
                                                                     const GTLUploadParameters& parameters) const {
    // Chunk sizes below kSmallestChunkSize are raised to it, so 10,000 becomes 50,000.
    std::int64_t chunkSize = static_cast<std::int64_t>(std::max(uploadChunkSize_, kSmallestChunkSize));
    // Upload fetchers always come from the entry registered under the standard class name. If
    // there is no entry, or the entry lacks the function a source needs, no fetcher is made.
    auto cls = uploadFetcherClassNamed(kUploadFetcherClassName);
    if (!cls) return nullptr;
    std::shared_ptr<GTMHTTPFetcher> fetcher;
    const std::string type = parameters.MIMEType();
    // Sources are tried in order: in-memory data first, then an upload location together with the
    // file handle, then the file handle alone.
    if (auto data = parameters.data()) {
        if (!cls->withData) return nullptr;
        fetcher = cls->withData(request, *data, type, chunkSize, fetcherService_);
    } else if (auto location = parameters.uploadLocationURL()) {
        if (!cls->withLocation) return nullptr;
        fetcher = cls->withLocation(*location, parameters.fileHandle(), type, chunkSize, fetcherService_);
    } else {
        if (!cls->withFileHandle || !parameters.fileHandle()) return nullptr;
        fetcher = cls->withFileHandle(request, parameters.fileHandle(), type, chunkSize, fetcherService_);
    }
    if (fetcher && fetcher->mutableRequest()) {
        // A non-empty slug is sent as the Slug header of the upload's request.
        if (auto slug = parameters.slug(); slug && !slug->empty()) fetcher->mutableRequest()->setValue(*slug, "Slug");
    }
    return fetcher;
}

// ---- execution

std::shared_ptr<GTLServiceTicket> GTLService::executeQuery(const std::shared_ptr<GTLQueryProtocol>& query,
                                                           GTLQueryCompletionBlock handler) {
    return executeQueryOnTicket(query, nullptr, nullptr, std::move(handler), nullptr);
}

std::shared_ptr<GTLServiceTicket> GTLService::executeQuery(const std::shared_ptr<GTLQueryProtocol>& query,
                                                           Delegate delegate, FinishedSelector finishedSelector) {
    return executeQueryOnTicket(query, std::move(delegate), std::move(finishedSelector), nullptr, nullptr);
}

std::shared_ptr<GTLServiceTicket> GTLService::executeQueryOnTicket(const std::shared_ptr<GTLQueryProtocol>& query,
                                                                   Delegate delegate, FinishedSelector finishedSelector,
                                                                   GTLQueryCompletionBlock handler,
                                                                   std::shared_ptr<GTLServiceTicket> ticket) {
    if (!query) return nullptr;
    if (query->isBatchQuery()) {
        auto batch = std::dynamic_pointer_cast<GTLBatchQuery>(query);
        if (!batch) return nullptr;
        return executeBatchQuery(batch, std::move(delegate), std::move(finishedSelector), std::move(handler),
                                 std::move(ticket));
    }
    auto single = std::dynamic_pointer_cast<GTLQuery>(query);
    if (!single) return nullptr;
    // The call runs on a copy, so later changes to the caller's query do not alter the call in
    // flight.
    auto copy = single->copy();
    return fetchObjectWithMethodNamed(copy->methodName(), copy->expectedObjectClass(), copy->JSON(),
                                      copy->bodyObject(), copy->requestID(), copy->urlQueryParameters(),
                                      std::move(delegate), std::move(finishedSelector), std::move(handler), copy,
                                      std::move(ticket));
}

std::shared_ptr<GTLServiceTicket> GTLService::fetchObjectWithMethodNamed(std::string_view methodName,
                                                                         const Value& parameters,
                                                                         const GTLClass* objectClass,
                                                                         GTLQueryCompletionBlock handler) {
    // A convenience form with no body, no request ID (one is generated), no executing query and no
    // delegate.
    return fetchObjectWithMethodNamed(methodName, objectClass, parameters, nullptr, std::nullopt, {}, nullptr, nullptr,
                                      std::move(handler), nullptr, nullptr);
}

std::shared_ptr<GTLServiceTicket> GTLService::fetchObjectWithMethodNamed(std::string_view methodName,
                                                                         const Value& parameters,
                                                                         std::shared_ptr<GTLObject> insertingObject,
                                                                         const GTLClass* objectClass,
                                                                         GTLQueryCompletionBlock handler) {
    return fetchObjectWithMethodNamed(methodName, objectClass, parameters, std::move(insertingObject), std::nullopt,
                                      {}, nullptr, nullptr, std::move(handler), nullptr, nullptr);
}

std::shared_ptr<GTLServiceTicket> GTLService::fetchObjectWithMethodNamed(
    std::string_view methodName, const GTLClass* objectClass, const Value& parameters,
    std::shared_ptr<GTLObject> bodyObject, std::optional<std::string> requestID,
    const GTLStringMap& urlQueryParameters, Delegate delegate, FinishedSelector finishedSelector,
    GTLQueryCompletionBlock handler, std::shared_ptr<GTLQueryProtocol> executingQuery,
    std::shared_ptr<GTLServiceTicket> ticket) {
    if (methodName.empty()) return nullptr;
    // A missing or empty request ID gets a fresh one from GTLQuery, because the reply is matched
    // to its query by this ID.
    if (!requestID || requestID->empty()) requestID = GTLQuery::nextRequestID();
    auto upload = executingQuery ? executingQuery->uploadParameters() : nullptr;

    std::optional<Data> body;
    // A call that sends only the upload data skips the JSON-RPC body. Every other call serializes
    // the payload, and a serialization failure ends the call with nullptr.
    if (!upload || !upload->shouldSendUploadOnly()) {
        auto written =
            GTLJSONParser::dataWithObject(rpcPayloadForMethodNamed(methodName, parameters, bodyObject, *requestID), false);
        if (!written) return nullptr;
        body = std::move(*written);
    }
    // Uploads go to the upload URL. If the URL for the chosen kind is missing, the call fails.
    const std::optional<URL>& base = upload ? rpcUploadURL_ : rpcURL_;
    if (!base) return nullptr;
    std::optional<URL> url = urlQueryParameters.empty()
                                 ? base
                                 : GTLUtilities::URLWithString(base->absoluteString(), urlQueryParameters);
    if (!url) return nullptr;
    // Authorization is kept unless the executing query asks to skip it, and calls without a query
    // are always authorized.
    bool mayAuthorize = !executingQuery || !executingQuery->shouldSkipAuthorization();
    return fetchObjectWithURL(*url, objectClass, bodyObject, std::move(body), std::nullopt, "POST", mayAuthorize,
                              false, std::move(delegate), std::move(finishedSelector), std::move(handler),
                              std::move(executingQuery), std::move(ticket));
}

std::shared_ptr<GTLServiceTicket> GTLService::executeBatchQuery(const std::shared_ptr<GTLBatchQuery>& batch,
                                                                Delegate delegate, FinishedSelector finishedSelector,
                                                                GTLQueryCompletionBlock handler,
                                                                std::shared_ptr<GTLServiceTicket> ticket) {
    // The batch is copied, so queries added to the caller's batch later do not join this call.
    auto copy = batch->copy();
    auto queries = copy->queries();
    if (queries.empty()) return nullptr;
    Value calls = Value::array();
    std::set<std::string> ids;
    for (const auto& query : queries) {
        std::string requestID = query->requestID();
        // A query with no method or no request ID, or whose ID repeats an earlier one, makes the
        // whole batch return nullptr before anything is sent. Replies are matched to queries by
        // ID.
        if (query->methodName().empty() || requestID.empty()) return nullptr;
        if (!ids.insert(requestID).second) return nullptr;
        calls.append(rpcPayloadForMethodNamed(query->methodName(), query->JSON(), query->bodyObject(), requestID));
    }
    auto body = GTLJSONParser::dataWithObject(calls, false);
    if (!body || !rpcURL_) return nullptr;
    // The reply is decoded as a GTLBatchResult. Each member's expected class reaches the parse
    // step through the batch class map.
    return fetchObjectWithURL(*rpcURL_, &GTLBatchResult::staticClass(), nullptr, std::move(*body), std::nullopt, "POST",
                              !copy->shouldSkipAuthorization(), false, std::move(delegate),
                              std::move(finishedSelector), std::move(handler), copy, std::move(ticket));
}

std::shared_ptr<GTLServiceTicket> GTLService::fetchObjectWithURL(const URL& url, const GTLClass* objectClass,
                                                                 GTLQueryCompletionBlock handler) {
    // This form and fetchPublicObjectWithURL differ only in mayAuthorize; when it is false, the
    // fetcher's authorizer is cleared.
    return fetchObjectWithURL(url, objectClass, nullptr, std::nullopt, std::nullopt, true, nullptr, nullptr,
                              std::move(handler), nullptr);
}

std::shared_ptr<GTLServiceTicket> GTLService::fetchPublicObjectWithURL(const URL& url, const GTLClass* objectClass,
                                                                       GTLQueryCompletionBlock handler) {
    return fetchObjectWithURL(url, objectClass, nullptr, std::nullopt, std::nullopt, false, nullptr, nullptr,
                              std::move(handler), nullptr);
}

namespace {
// Reads the object's raw "etag" JSON value; a non-string value counts as none.
std::optional<std::string> etagOf(const std::shared_ptr<GTLObject>& object) {
    if (!object) return std::nullopt;
    auto value = object->JSONValueForKey("etag");
    if (value && value->isString()) return value->asString();
    return std::nullopt;
}
}  // namespace

std::shared_ptr<GTLServiceTicket> GTLService::fetchObjectByInsertingObject(const std::shared_ptr<GTLObject>& object,
                                                                           const URL& url,
                                                                           GTLQueryCompletionBlock handler) {
    // The reply is decoded as the inserted object's class. The etag is passed along, but
    // requestForURL sets no ETag header for POST.
    return fetchObjectWithURL(url, object ? &object->gtlClass() : nullptr, object, etagOf(object), "POST", true,
                              nullptr, nullptr, std::move(handler), nullptr);
}

std::shared_ptr<GTLServiceTicket> GTLService::fetchObjectByUpdatingObject(const std::shared_ptr<GTLObject>& object,
                                                                          const URL& url,
                                                                          GTLQueryCompletionBlock handler) {
    return fetchObjectWithURL(url, object ? &object->gtlClass() : nullptr, object, etagOf(object), "PUT", true,
                              nullptr, nullptr, std::move(handler), nullptr);
}

std::shared_ptr<GTLServiceTicket> GTLService::deleteResourceURL(const URL& url, std::optional<std::string> ETag,
                                                                GTLQueryCompletionBlock handler) {
    // With no object class, the reply is decoded without an expected class.
    return fetchObjectWithURL(url, nullptr, nullptr, std::move(ETag), "DELETE", true, nullptr, nullptr,
                              std::move(handler), nullptr);
}

std::shared_ptr<GTLServiceTicket> GTLService::fetchObjectWithURL(
    const std::optional<URL>& url, const GTLClass* objectClass, std::shared_ptr<GTLObject> bodyObject,
    std::optional<std::string> ETag, std::optional<std::string> httpMethod, bool mayAuthorize, Delegate delegate,
    FinishedSelector finishedSelector, GTLQueryCompletionBlock handler, std::shared_ptr<GTLServiceTicket> ticket) {
    if (!url) return nullptr;
    std::optional<Data> body;
    if (bodyObject) {
        // A body object without JSON is sent as {}. When the service needs the data wrapper, the
        // body becomes {"data": ...}, which matches parse unwrapping "data" on REST replies.
        Value json = bodyObject->JSON().isNull() ? Value::dictionary() : bodyObject->JSON();
        if (RESTDataWrapperRequired_) {
            Value wrapper = Value::dictionary();
            wrapper.set("data", std::move(json));
            json = std::move(wrapper);
        }
        auto written = GTLJSONParser::dataWithObject(json, false);
        if (!written) return nullptr;
        body = std::move(*written);
    }
    return fetchObjectWithURL(*url, objectClass, bodyObject, std::move(body), ETag, httpMethod, mayAuthorize, true,
                              std::move(delegate), std::move(finishedSelector), std::move(handler), nullptr,
                              std::move(ticket));
}

std::shared_ptr<GTLServiceTicket> GTLService::fetchObjectWithURL(
    const URL& targetURL, const GTLClass* objectClass, const std::shared_ptr<GTLObject>& bodyObject,
    std::optional<Data> dataToPost, const std::optional<std::string>& ETag,
    const std::optional<std::string>& httpMethod, bool mayAuthorize, bool isREST, Delegate delegate,
    FinishedSelector finishedSelector, GTLQueryCompletionBlock handler,
    std::shared_ptr<GTLQueryProtocol> executingQuery, std::shared_ptr<GTLServiceTicket> ticket) {
    // A fresh call gets a new ticket; next-page fetches pass the existing ticket so that every
    // page reports through it.
    if (!ticket) ticket = newTicket();
    ticket->setREST(isREST);

    URL url = targetURL;
    GTLStringMap extra = urlQueryParameters_;
    // REST calls carry the API key as a key query parameter, added to the service's own query
    // parameters. JSON-RPC calls carry it in params instead.
    if (isREST && APIKey_ && !APIKey_->empty()) extra["key"] = *APIKey_;
    if (!extra.empty()) {
        auto withParameters = GTLUtilities::URLWithString(url.absoluteString(), extra);
        if (!withParameters) return nullptr;
        url = *withParameters;
    }

    URLRequest request = objectRequestForURL(url, bodyObject, ETag, httpMethod, isREST,
                                             executingQuery ? executingQuery->additionalHTTPHeaders() : GTLStringMap{});
    ticket->setPostedObject(bodyObject);
    ticket->setExecutingQuery(executingQuery);
    // The first query given to a ticket stays its original query. Later page queries replace only
    // the executing query, and the callbacks run against the original.
    if (!ticket->originalQuery()) ticket->setOriginalQuery(executingQuery);

    std::shared_ptr<GTMHTTPFetcher> fetcher;
    auto upload = executingQuery ? executingQuery->uploadParameters() : nullptr;
    if (upload) {
        fetcher = uploadFetcherWithRequest(request, *upload);
    } else {
        fetcher = fetcherService_->fetcherWithRequest(request);
    }
    if (!fetcher) return nullptr;

    // A negative cookie storage method leaves the fetcher's own setting in place.
    if (cookieStorageMethod() >= 0) fetcher->setCookieStorageMethod(cookieStorageMethod());
    // A call that may not authorize gets no authorizer, whatever the fetcher service set.
    if (!mayAuthorize) fetcher->setAuthorizer(nullptr);
    fetcher->setRetryEnabled(ticket->isRetryEnabled());
    fetcher->setMaxRetryInterval(ticket->maxRetryInterval());
    // The retry hook is installed only when the ticket has a retry selector or block. If the
    // service is gone when a retry comes up, the fetcher's suggestion stands.
    if (ticket->retrySelector() || ticket->retryBlock()) {
        std::weak_ptr<GTLService> self = weak_from_this();
        fetcher->setRetrySelector([self](GTMHTTPFetcher& f, bool suggested, const Error& error) {
            auto service = self.lock();
            return service ? service->objectFetcherWillRetry(f, suggested, error) : suggested;
        });
    }
    // The fetcher's comment: the method, and the page when pages were fetched.
    if (auto query = std::dynamic_pointer_cast<GTLQuery>(executingQuery)) {
        // Page numbers count the first page as 1, so with one next page fetched so far the comment
        // reads "method (page 2)".
        if (ticket->pagesFetchedCounter() > 0)
            fetcher->setComment(fmt::format("{} (page {})", query->methodName(), ticket->pagesFetchedCounter() + 1));
        else
            fetcher->setComment(query->methodName());
    }

    // Pause support comes only to upload fetchers, through the registered upload class.
    ticket->setObjectFetcher(std::make_shared<TicketFetcher>(
        fetcher, weak_from_this(), upload ? uploadFetcherClassNamed(kUploadFetcherClassName) : std::nullopt));
    // These properties carry the call's state to objectFetcherFinished and handleParsedObject,
    // whose any_casts need exactly these types.
    fetcher->setProperty(kObjectClassKey, objectClass);
    fetcher->setProperty(kDelegateKey, delegate);
    fetcher->setProperty(kFinishedSelectorKey, finishedSelector);
    fetcher->setProperty(kTicketKey, ticket);
    fetcher->setProperty(kCompletionHandlerKey, handler);
    if (dataToPost) fetcher->setPostData(std::move(dataToPost));

    std::weak_ptr<GTLService> self = weak_from_this();
    // The finish callback holds the service only weakly, so a reply that arrives after the service
    // is gone is dropped.
    bool started = fetcher->beginFetchWithDelegate(
        shared_from_this(), [self](GTMHTTPFetcher& f, const std::optional<Data>& data, const std::optional<Error>& error) {
            if (auto service = self.lock()) service->objectFetcherFinished(f, data, error);
        });
    // A fetch that did not start, or whose callbacks already ran while it was starting, returns
    // nullptr. Its properties are cleared so that no later callback acts on it.
    if (!started || ticket->hasCalledCallback()) {
        fetcher->setProperties({});
        return nullptr;
    }
    return ticket;
}

// ---- replies

void GTLService::objectFetcherFinished(GTMHTTPFetcher& fetcherRef, const std::optional<Data>& data,
                                       const std::optional<Error>& error) {
    // A shared reference is needed to store the fetcher and pass it on to the parse step.
    auto fetcher = fetcherRef.shared_from_this();
    if (!error) {
        // A successful reply with a body is parsed. An empty body completes the call with no
        // object and no error.
        if (data && !data->empty()) return prepareToParse(fetcher, *data);
        return handleParsedObject(fetcher);
    }
    std::optional<Error> fetchError = error;
    int status = fetcher->statusCode();
    const std::optional<Data>& body = fetcher->downloadedData();
    // Only a failed status (above 299) with a body replaces the fetcher's error. A JSON body
    // becomes the error it describes, or its parse error if it is not valid JSON. Any other body
    // becomes an error in the HTTP status domain, with the status as code and the body text as
    // reason: status 404 with body "Not Found" gives code 404 and reason "Not Found".
    if (status > 299 && body && !body->empty()) {
        std::optional<std::string> contentType = responseContentType(*fetcher);
        if (isJSONContentType(contentType)) {
            auto json = GTLJSONParser::objectWithData(*body);
            if (!json)
                fetchError = json.error();
            else
                fetchError = errorFromJSON(json->isDictionary() ? json->get("error") : nullptr);
        } else {
            Value userInfo = Value::dictionary();
            userInfo.set(platform::kLocalizedFailureReasonKey, std::string(body->begin(), body->end()));
            fetchError = Error(std::string(kGTMHTTPFetcherStatusDomain), status, std::move(userInfo));
        }
    }
    // No object is set on this path, so the callbacks see a nil object together with the error.
    fetcher->setProperty(kFetchErrorKey, fetchError);
    handleParsedObject(fetcher);
}

void GTLService::prepareToParse(const std::shared_ptr<GTMHTTPFetcher>& fetcher, Data data) {
    auto ticket = ::ticket(*fetcher);
    if (!ticket) return;
    // Parse results are posted back to this run loop, so the callbacks run on the thread that
    // received the reply.
    std::shared_ptr<platform::RunLoop> callbackThread = platform::RunLoop::current().shared_from_this();
    fetcher->setProperty(kCallbackThreadKey, callbackThread);
    platform::NotificationCenter::defaultCenter().post(kGTLServiceTicketParsingStartedNotification, ticket.get());
    // Records that the parsing-started notification went out, so handleParsedObject posts the
    // matching stopped notification only in that case.
    fetcher->setProperty(kParseNotificationKey, std::string("1"));

    std::shared_ptr<GTLClassMap> batchClassMap;
    if (auto batch = std::dynamic_pointer_cast<GTLBatchQuery>(ticket->executingQuery())) {
        // Maps each member's request ID to its expected class, for members that have one, so batch
        // results decode into the right classes.
        batchClassMap = std::make_shared<GTLClassMap>();
        for (const auto& query : batch->queries())
            if (query->expectedObjectClass()) (*batchClassMap)[query->requestID()] = query->expectedObjectClass();
        fetcher->setProperty(kBatchClassMapKey, batchClassMap);
    }
    std::optional<std::string> contentType = responseContentType(*fetcher);
    const GTLClass* objectClass = property<const GTLClass*>(*fetcher, kObjectClassKey);
    GTLSurrogates surrogates = ticket->surrogates();
    bool isREST = ticket->isREST();

    // Without a parse queue, the reply is parsed and handled on this thread before prepareToParse
    // returns.
    if (!parseQueue_) {
        ParseResult result = parse(data, contentType, isREST, objectClass, surrogates, batchClassMap);
        fetcher->setProperty(kParsedObjectKey, result.object);
        fetcher->setProperty(kFetchErrorKey, result.error);
        return handleParsedObject(fetcher);
    }

    // The operation reaches itself through a weak reference, so that the
    // ticket holding it is the only owner.
    auto holder = std::make_shared<std::weak_ptr<platform::Operation>>();
    std::weak_ptr<GTLService> self = weak_from_this();
    // The closure captures everything parse needs, so it never reads the fetcher's properties from
    // the parse queue's thread.
    auto operation = platform::BlockOperation::create([self, holder, fetcher, ticket, callbackThread,
                                                       data = std::move(data), contentType, isREST, objectClass,
                                                       surrogates, batchClassMap] {
        auto service = self.lock();
        auto op = holder->lock();
        // If the service is gone, or the operation has been released by its owning ticket, the
        // work ends and no callbacks run.
        if (!service || !op) return;
        ParseResult result = service->parse(data, contentType, isREST, objectClass, surrogates, batchClassMap);
        // The parse hook runs on the parse queue's thread, after parsing and before the
        // cancellation check.
        if (service->parseHook_) service->parseHook_(ticket);
        // A cancel during parsing drops the result here. The check inside the posted block covers
        // a cancel that comes after this point.
        if (op->isCancelled()) return;
        callbackThread->post([self, op, fetcher, result = std::move(result)]() mutable {
            // A cancel between the post and now must still keep the callbacks away.
            auto service = self.lock();
            if (!service || op->isCancelled()) return;
            fetcher->setProperty(kParsedObjectKey, std::move(result.object));
            fetcher->setProperty(kFetchErrorKey, std::move(result.error));
            service->handleParsedObject(fetcher);
        });
    });
    *holder = operation;
    // From here the ticket is the operation's only owner, until handleParsedObject clears it.
    ticket->setParseOperation(operation);
    parseQueue_->addOperation(operation);
}

GTLService::ParseResult GTLService::parse(const Data& data, const std::optional<std::string>& contentType, bool isREST,
                                          const GTLClass* objectClass, const GTLSurrogates& surrogates,
                                          const std::shared_ptr<GTLClassMap>& batchClassMap) const {
    ParseResult result;
    // A reply that is not JSON, or an empty body, yields neither object nor error, so the call
    // completes with a nil object.
    if (!isJSONContentType(contentType) || data.empty()) return result;
    auto json = GTLJSONParser::objectWithData(data);
    if (!json) {
        result.error = json.error();
        return result;
    }
    const Value* toDecode = nullptr;
    if (!isREST) {
        // JSON-RPC: a top-level array is a batch reply and is decoded whole; a dictionary gives
        // its "result" member.
        toDecode = json->isArray() ? &*json : (json->isDictionary() ? json->get("result") : nullptr);
    } else {
        // REST: the "data" member when the service wraps its JSON, otherwise the whole reply.
        toDecode = RESTDataWrapperRequired_ ? (json->isDictionary() ? json->get("data") : nullptr) : &*json;
    }
    if (toDecode) {
        result.object = GTLValue(GTLObject::objectForJSON(*toDecode, objectClass, surrogates, batchClassMap.get()));
    } else if (!isREST) {
        result.error = errorFromJSON(json->isDictionary() ? json->get("error") : nullptr);
    }
    return result;
}

void GTLService::handleParsedObject(const std::shared_ptr<GTMHTTPFetcher>& fetcher) {
    auto ticket = ::ticket(*fetcher);
    if (!ticket) return;
    // Drops the ticket's hold on the finished parse operation.
    ticket->setParseOperation(nullptr);
    auto delegate = property<Delegate>(*fetcher, kDelegateKey);
    auto finishedSelector = property<FinishedSelector>(*fetcher, kFinishedSelectorKey);
    auto handler = property<GTLQueryCompletionBlock>(*fetcher, kCompletionHandlerKey);
    GTLValue object = property<GTLValue>(*fetcher, kParsedObjectKey);
    auto error = property<std::optional<Error>>(*fetcher, kFetchErrorKey);
    bool parsingStarted = fetcher->propertyForKey(kParseNotificationKey).has_value();

    // Runs on every exit that ends this fetcher's part of the call. It clears the fetcher's
    // properties, so later callbacks find no ticket, and releases the ticket's retry and progress
    // blocks.
    auto cleanUp = [&] {
        fetcher->setProperties({});
        ticket->setRetryBlock(nullptr);
        ticket->setUploadProgressBlock(nullptr);
    };

    // With page fetching on, each new page is merged into the object fetched before it, so the
    // ticket's fetched object gathers all pages.
    if (ticket->shouldFetchNextPages() && !ticket->fetchedObject().isNil() && !object.isNil())
        object = mergedNewResultObject(object, ticket->fetchedObject(), ticket->executingQuery());
    ticket->setFetchedObject(object);
    ticket->setFetchError(error);
    if (parsingStarted)
        platform::NotificationCenter::defaultCenter().post(kGTLServiceTicketParsingStoppedNotification, ticket.get());

    // A further page is requested only when there is no error. If it starts, this fetcher skips
    // the callbacks, and the next page's fetcher delivers the merged result.
    if (ticket->shouldFetchNextPages() && !error) {
        if (auto next = nextPageQuery(ticket->executingQuery(), object, ticket)) {
            bool started = fetchNextPage(next, delegate, finishedSelector, handler, ticket);
            // The page query was executing only for its fetch, so the ticket returns to the
            // original query whether or not the fetch started.
            ticket->setExecutingQuery(ticket->originalQuery());
            if (started) return cleanUp();
        }
    }
    ticket->setExecutingQuery(ticket->originalQuery());
    auto original = ticket->originalQuery();

    // Each member's own block gets its result by request ID. The transport error goes to all
    // members when there is one; otherwise a member gets its failure, else its success, else a
    // missing-result error.
    if (auto batch = std::dynamic_pointer_cast<GTLBatchQuery>(original)) {
        auto result = object.as<GTLBatchResult>();
        for (const auto& query : batch->queries()) {
            auto block = query->completionBlock();
            if (!block) continue;
            std::string id = query->requestID();
            if (error) {
                block(ticket, GTLValue(), error);
            } else if (result && result->failures().count(id)) {
                block(ticket, GTLValue(), result->failures().at(id)->foundationError());
            } else if (result && result->successes().count(id)) {
                block(ticket, result->successes().at(id), std::nullopt);
            } else {
                // For example, an ID "q7" absent from both maps gets the reason "Missing result
                // for query q7".
                block(ticket, GTLValue(),
                      serviceError(kGTLErrorQueryResultMissing, fmt::format("Missing result for query {}", id)));
            }
        }
    } else if (auto single = std::dynamic_pointer_cast<GTLQuery>(original)) {
        if (auto block = single->completionBlock()) block(ticket, object, error);
    }
    // Callbacks run in this order: member or query blocks, executionDidStop on the original query,
    // the delegate's selector (only when there is a delegate), then the handler.
    if (original) original->executionDidStop();
    if (finishedSelector && delegate) finishedSelector(ticket, object, error);
    if (handler) handler(ticket, object, error);
    // Set only after all callbacks, so waitForTicket stops once they have run. fetchObjectWithURL
    // also reads it to detect a fetch that finished while starting.
    ticket->setHasCalledCallback(true);
    cleanUp();
}

// ---- pages

std::shared_ptr<GTLQueryProtocol> GTLService::nextPageQuery(const std::shared_ptr<GTLQueryProtocol>& query,
                                                            const GTLValue& result,
                                                            const std::shared_ptr<GTLServiceTicket>& ticket) const {
    // A batch's next page is a new batch of each member's next-page query, found by request ID
    // through the ticket. Members with no next page are left out, and a batch with none gives
    // nullptr.
    if (auto batch = std::dynamic_pointer_cast<GTLBatchQuery>(query)) {
        auto batchResult = result.as<GTLBatchResult>();
        if (!batchResult) return nullptr;
        std::shared_ptr<GTLBatchQuery> next;
        for (const auto& [id, success] : batchResult->successes()) {
            auto member = ticket->queryForRequestID(id);
            if (!member) continue;
            auto nextQuery = std::dynamic_pointer_cast<GTLQuery>(nextPageQuery(member, success, ticket));
            if (!nextQuery) continue;
            if (!next) next = GTLBatchQuery::batchQuery();
            next->addQuery(nextQuery);
        }
        return next;
    }
    auto single = std::dynamic_pointer_cast<GTLQuery>(query);
    auto object = result.object();
    if (!single || !object) return nullptr;
    auto token = object->JSONValueForKey("nextPageToken");
    // A token is used only when it is a string and both accessors exist: nextPageToken on the
    // result and pageToken on the query. The copy receives the token through its setter.
    if (token && token->isString() && GTLRuntimeCommon::respondsToSelector(*object, "nextPageToken") &&
        GTLRuntimeCommon::respondsToSelector(*single, "pageToken")) {
        auto copy = single->copy();
        GTLRuntimeCommon::setter(*copy, "setPageToken:", GTLValue(*token));
        return copy;
    }
    // Otherwise a nextStartIndex of any JSON type is copied raw into the query's
    // currentStartIndex, again only when both accessors exist.
    auto index = object->JSONValueForKey("nextStartIndex");
    if (index && GTLRuntimeCommon::respondsToSelector(*object, "nextStartIndex") &&
        GTLRuntimeCommon::respondsToSelector(*single, "currentStartIndex")) {
        auto copy = single->copy();
        copy->setJSONValue("currentStartIndex", *index);
        return copy;
    }
    return nullptr;
}

bool GTLService::fetchNextPage(const std::shared_ptr<GTLQueryProtocol>& query, Delegate delegate,
                               FinishedSelector finishedSelector, GTLQueryCompletionBlock handler,
                               const std::shared_ptr<GTLServiceTicket>& ticket) {
    // The counter holds the number of next pages already fetched. Values 0 through 25 pass, so at
    // most 26 next pages follow the first.
    if (ticket->pagesFetchedCounter() > kMaxNextPages) return false;
    ticket->setPagesFetchedCounter(ticket->pagesFetchedCounter() + 1);
    auto returned = executeQueryOnTicket(query, std::move(delegate), std::move(finishedSelector), std::move(handler),
                                         ticket);
    // Counts as started only when the call went out on this same ticket; executeQueryOnTicket
    // returns nullptr on failure.
    return returned == ticket;
}

namespace {
// items of old followed by those of new, set on new.
void prependItems(const std::shared_ptr<GTLObject>& newer, const std::shared_ptr<GTLObject>& older) {
    // Only results that declare items are merged, and a missing items array on either side counts
    // as empty. For example, old [a,b] and new [c] give [a,b,c].
    if (!newer || !older || !GTLRuntimeCommon::respondsToSelector(*newer, "items")) return;
    auto oldItems = GTLRuntimeCommon::getter(*older, "items").array();
    auto newItems = GTLRuntimeCommon::getter(*newer, "items").array();
    auto merged = std::make_shared<GTLArray>();
    if (oldItems) merged->insert(merged->end(), oldItems->begin(), oldItems->end());
    if (newItems) merged->insert(merged->end(), newItems->begin(), newItems->end());
    GTLRuntimeCommon::setter(*newer, "setItems:", GTLValue(merged));
    // Collections index their items, so the index is rebuilt over the merged list.
    if (auto collection = std::dynamic_pointer_cast<GTLCollectionObject>(newer)) collection->resetIdentifierMap();
}
}  // namespace

GTLValue GTLService::mergedNewResultObject(const GTLValue& newResult, const GTLValue& oldResult,
                                           const std::shared_ptr<GTLQueryProtocol>& query) const {
    // For batches, the older result is updated in place and returned. A repeated success gets the
    // older items prepended and replaces the old entry, and a new failure removes any success
    // under its ID.
    if (query && query->isBatchQuery()) {
        auto newer = newResult.as<GTLBatchResult>();
        auto older = oldResult.as<GTLBatchResult>();
        if (!newer || !older) return newResult;
        auto successes = older->successes();
        auto failures = older->failures();
        for (const auto& [id, success] : newer->successes()) {
            auto it = successes.find(id);
            if (it != successes.end()) prependItems(success.object(), it->second.object());
            successes[id] = success;
        }
        for (const auto& [id, failure] : newer->failures()) {
            failures[id] = failure;
            successes.erase(id);
        }
        older->setSuccesses(std::move(successes));
        older->setFailures(std::move(failures));
        return oldResult;
    }
    prependItems(newResult.object(), oldResult.object());
    return newResult;
}

// ---- retry and progress

bool GTLService::objectFetcherWillRetry(GTMHTTPFetcher& fetcher, bool suggestedWillRetry, const Error& error) {
    auto ticket = ::ticket(fetcher);
    if (!ticket) return suggestedWillRetry;
    bool willRetry = suggestedWillRetry;
    auto delegate = property<Delegate>(fetcher, kDelegateKey);
    // The delegate's retry selector answers first, when there is a delegate. The retry block then
    // sees that answer, so the block decides last.
    if (auto selector = ticket->retrySelector(); selector && delegate) willRetry = selector(ticket, willRetry, error);
    if (auto block = ticket->retryBlock()) willRetry = block(ticket, willRetry, error);
    return willRetry;
}

void GTLService::objectFetcherDidSendBytes(GTMHTTPFetcher& fetcher, std::int64_t, std::int64_t totalBytesSent,
                                           std::int64_t totalBytesExpected) {
    auto ticket = ::ticket(fetcher);
    if (!ticket) return;
    // Negative byte counts are clamped to 0 before the unsigned conversion, so -1 reports as 0
    // rather than a huge number.
    invokeProgressCallback(ticket, static_cast<std::uint64_t>(std::max<std::int64_t>(totalBytesSent, 0)),
                           static_cast<std::uint64_t>(std::max<std::int64_t>(totalBytesExpected, 0)));
}

void GTLService::invokeProgressCallback(const std::shared_ptr<GTLServiceTicket>& ticket, std::uint64_t delivered,
                                        std::uint64_t total) {
    // The upload-progress selector runs only when the call has a delegate; the block runs either
    // way.
    auto fetcher = std::dynamic_pointer_cast<TicketFetcher>(ticket->objectFetcher());
    bool hasDelegate = fetcher && fetcher->hasDelegate();
    if (auto selector = ticket->uploadProgressSelector(); selector && hasDelegate) selector(ticket, delivered, total);
    if (auto block = ticket->uploadProgressBlock()) block(ticket, delivered, total);
}

// ---- waiting

bool GTLService::waitForTicket(const std::shared_ptr<GTLServiceTicket>& ticket, double timeoutSeconds,
                               GTLValue* fetchedObject, std::optional<Error>* error) {
    // Runs the current run loop until the callbacks have run or the timeout passes, so the fetch's
    // callbacks must be able to run on this thread.
    platform::RunLoop::current().runUntil([&] { return ticket->hasCalledCallback(); }, timeoutSeconds);
    std::optional<Error> result = ticket->fetchError();
    // A call still pending at the timeout reports a timed-out error; nothing is stopped here.
    if (!result && !ticket->hasCalledCallback()) result = serviceError(kGTLErrorWaitTimedOut, "Timed out");
    if (fetchedObject) *fetchedObject = ticket->fetchedObject();
    if (error) *error = result;
    // True only when the callbacks ran and there was no error.
    return !result;
}
