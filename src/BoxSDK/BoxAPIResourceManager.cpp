/*
 * Builds API URLs and JSON operations for resource managers. The base URL, API version, session
 * and queue manager sit behind one mutex and are read as copies. URLWithBase joins the base,
 * version and path parts, and the operation factories wrap the caller's blocks. enqueue then hands
 * the operation to the queue manager. The session and queue manager are held weakly, so an
 * operation made after the session is gone gets no session.
 */
#include "BoxAPIResourceManager.h"

#include "BoxAPIQueueManager.h"
#include "BoxAPIRequestBuilder.h"
#include "BoxCollection.h"
#include "BoxOAuth2Session.h"
#include "NSStringBoxURLHelper.h"
#include "platform/Log.h"

using namespace platform;

namespace {

// An id as one path segment: escaped, and never a dot segment ("." or
// "..", which would climb the path).
std::string pathSegment(std::string_view id) {
    // An id such as "a/b" stays one segment because the slash is escaped; dots are unreserved and
    // survive escaping, so "." and ".." are spelled out dot by dot, making ".." "%2E%2E".
    std::string segment = box_stringWithString(id, true);
    if (segment == "." || segment == "..") {
        std::string escaped;
        for (std::size_t i = 0; i < segment.size(); ++i) escaped += "%2E";
        return escaped;
    }
    return segment;
}

}  // namespace

BoxAPIResourceManager::BoxAPIResourceManager(std::string APIBaseURL, std::shared_ptr<BoxOAuth2Session> session,
                                             std::shared_ptr<BoxAPIQueueManager> queueManager)
    : APIBaseURL_(std::move(APIBaseURL)), session_(session), queueManager_(queueManager) {}

BoxAPIResourceManager::~BoxAPIResourceManager() = default;

std::string BoxAPIResourceManager::APIBaseURL() const {
    std::lock_guard lock(mutex_);
    return APIBaseURL_;
}

void BoxAPIResourceManager::setAPIBaseURL(std::string base) {
    std::lock_guard lock(mutex_);
    APIBaseURL_ = std::move(base);
}

std::string BoxAPIResourceManager::APIVersion() const {
    std::lock_guard lock(mutex_);
    return APIVersion_;
}

void BoxAPIResourceManager::setAPIVersion(std::string version) {
    std::lock_guard lock(mutex_);
    APIVersion_ = std::move(version);
}

std::shared_ptr<BoxOAuth2Session> BoxAPIResourceManager::OAuth2Session() const {
    std::lock_guard lock(mutex_);
    return session_.lock();
}

void BoxAPIResourceManager::setOAuth2Session(std::shared_ptr<BoxOAuth2Session> session) {
    std::lock_guard lock(mutex_);
    session_ = session;
}

std::shared_ptr<BoxAPIQueueManager> BoxAPIResourceManager::queueManager() const {
    std::lock_guard lock(mutex_);
    return queueManager_.lock();
}

void BoxAPIResourceManager::setQueueManager(std::shared_ptr<BoxAPIQueueManager> queueManager) {
    std::lock_guard lock(mutex_);
    queueManager_ = queueManager;
}

URL BoxAPIResourceManager::URLWithBase(const std::string& base, const std::string& version,
                                       std::optional<std::string_view> resource, std::optional<std::string_view> ID,
                                       std::optional<std::string_view> subresource,
                                       std::optional<std::string_view> subID) {
    std::string text = base;
    if (!text.ends_with('/')) text += '/';
    text += version;
    // Each part is used only when the one before it is present; resource and subresource go in as
    // given, and only the ids are escaped. For example, folders, 0 and items give
    // ".../folders/0/items".
    if (resource) {
        text += '/';
        text += *resource;
        if (ID) {
            text += '/';
            text += pathSegment(*ID);
            if (subresource) {
                text += '/';
                text += *subresource;
                if (subID) {
                    text += '/';
                    text += pathSegment(*subID);
                }
            }
        }
    }
    auto url = URL::parse(text);
    // Text that does not parse as a URL throws instead of returning.
    if (!url) throw Exception("BoxAPIResourceManagerException", "not a URL: " + text);
    return *url;
}

URL BoxAPIResourceManager::URLWithResource(std::optional<std::string_view> resource, std::optional<std::string_view> ID,
                                           std::optional<std::string_view> subresource,
                                           std::optional<std::string_view> subID) const {
    return URLWithBase(APIBaseURL(), APIVersion(), resource, ID, subresource, subID);
}

Value BoxAPIResourceManager::queryOf(const BoxAPIRequestBuilder* builder) {
    // A null builder gives a null value: no query or no body.
    return builder ? builder->queryStringParameters() : Value();
}

Value BoxAPIResourceManager::bodyOf(const BoxAPIRequestBuilder* builder) {
    return builder ? builder->bodyParameters() : Value();
}

std::shared_ptr<BoxAPIJSONOperation> BoxAPIResourceManager::JSONOperationWithURL(const URL& url, std::string_view method,
                                                                                 const Value& queryStringParameters,
                                                                                 const Value& body,
                                                                                 BoxAPIJSONSuccessBlock success,
                                                                                 BoxJSONFailureBlock failure) const {
    auto operation =
        BoxAPIJSONOperation::create(url, std::string(method), body, queryStringParameters, OAuth2Session());
    // Empty blocks are not set, which leaves the operation's own defaults in place.
    if (success) operation->setSuccess(std::move(success));
    if (failure) operation->setFailure(std::move(failure));
    return operation;
}

std::shared_ptr<BoxAPIJSONOperation> BoxAPIResourceManager::collectionOperationWithURL(
    const URL& url, std::string_view method, const Value& queryStringParameters, const Value& body,
    BoxCollectionSuccessBlock success, BoxJSONFailureBlock failure) const {
    return modelOperationWithURL<BoxCollection>(url, method, queryStringParameters, body, std::move(success),
                                                std::move(failure), true);
}

std::shared_ptr<BoxAPIJSONOperation> BoxAPIResourceManager::deleteOperationWithURL(
    const URL& url, std::string_view method, const Value& queryStringParameters, const Value& body,
    BoxDeleteSuccessBlock success, BoxJSONFailureBlock failure, std::string modelID) const {
    BoxAPIJSONSuccessBlock wrapped;
    if (success) {
        // The response JSON is ignored; the success block gets the model id captured at creation,
        // and with no success block, none is set.
        wrapped = [success = std::move(success), modelID = std::move(modelID)](
                      const URLRequest&, const HTTPURLResponse*, const Value&) { success(modelID); };
    }
    return JSONOperationWithURL(url, method, queryStringParameters, body, std::move(wrapped), std::move(failure));
}

void BoxAPIResourceManager::enqueue(const std::shared_ptr<BoxAPIOperation>& operation) const {
    if (auto manager = queueManager()) {
        manager->enqueueOperation(operation);
    } else {
        // Without a queue manager, the operation is only logged: it never runs, and its blocks are
        // never called.
        log("Box: no queue manager; {} is not sent", operation->description());
    }
}
