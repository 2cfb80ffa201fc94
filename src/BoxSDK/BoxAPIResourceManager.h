#pragma once

// The base of the resource managers (files, folders, search, users,
// comments): the library's face towards the application. A manager turns a
// call such as "list this folder's items" into the URL, method, body and
// operation, enqueues the operation on the queue manager at once and answers
// it (the caller may keep it to cancel it); the reply's JSON becomes model
// objects for the success block. Every block may be empty, and every block
// runs on the library's network thread.
//
// URLs are "<API base>/<API version>/<resource>/<id>/<subresource>/<sub id>"
// (no doubled "/" after a base that ends with one); an id comes only after a
// resource, a subresource only after an id, a sub id only after a
// subresource. Ids are escaped as one path segment of unreserved characters
// ("../x" or "1?a=b" stay inside their segment and cannot change which
// request is made).
//
// The session and the queue manager are held weakly; the base URL and
// version may be changed from any thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "BoxAPIJSONOperation.h"
#include "BoxSDKConstants.h"
#include "platform/URL.h"

class BoxAPIQueueManager;
class BoxAPIRequestBuilder;
class BoxOAuth2Session;

class BoxAPIResourceManager {
public:
    BoxAPIResourceManager(std::string APIBaseURL, std::shared_ptr<BoxOAuth2Session> session,
                          std::shared_ptr<BoxAPIQueueManager> queueManager);
    virtual ~BoxAPIResourceManager();
    BoxAPIResourceManager(const BoxAPIResourceManager&) = delete;
    BoxAPIResourceManager& operator=(const BoxAPIResourceManager&) = delete;

    std::string APIBaseURL() const;
    void setAPIBaseURL(std::string base);
    // "2.0" unless set.
    std::string APIVersion() const;
    void setAPIVersion(std::string version);
    std::shared_ptr<BoxOAuth2Session> OAuth2Session() const;
    void setOAuth2Session(std::shared_ptr<BoxOAuth2Session> session);
    std::shared_ptr<BoxAPIQueueManager> queueManager() const;
    void setQueueManager(std::shared_ptr<BoxAPIQueueManager> queueManager);

    // Throws platform::Exception ("BoxAPIResourceManagerException") when the
    // base is no URL.
    platform::URL URLWithResource(std::optional<std::string_view> resource, std::optional<std::string_view> ID = {},
                                  std::optional<std::string_view> subresource = {},
                                  std::optional<std::string_view> subID = {}) const;

    // Operation factories: a JSON operation with the manager's session and
    // the given blocks (an empty block leaves the operation's do-nothing
    // one). The variants turn the reply into a collection (compact entries)
    // or, for deletes, ignore it and hand over the id.
    std::shared_ptr<BoxAPIJSONOperation> JSONOperationWithURL(const platform::URL& url, std::string_view method,
                                                              const platform::Value& queryStringParameters,
                                                              const platform::Value& body,
                                                              BoxAPIJSONSuccessBlock success,
                                                              BoxJSONFailureBlock failure) const;
    std::shared_ptr<BoxAPIJSONOperation> collectionOperationWithURL(const platform::URL& url, std::string_view method,
                                                                    const platform::Value& queryStringParameters,
                                                                    const platform::Value& body,
                                                                    BoxCollectionSuccessBlock success,
                                                                    BoxJSONFailureBlock failure) const;
    std::shared_ptr<BoxAPIJSONOperation> deleteOperationWithURL(const platform::URL& url, std::string_view method,
                                                                const platform::Value& queryStringParameters,
                                                                const platform::Value& body,
                                                                BoxDeleteSuccessBlock success,
                                                                BoxJSONFailureBlock failure,
                                                                std::string modelID) const;

    // A builder's query parameters and body, null without a builder.
    static platform::Value queryOf(const BoxAPIRequestBuilder* builder);
    static platform::Value bodyOf(const BoxAPIRequestBuilder* builder);

protected:
    // The same URL rule over another base and version (uploads).
    static platform::URL URLWithBase(const std::string& base, const std::string& version,
                                     std::optional<std::string_view> resource, std::optional<std::string_view> ID,
                                     std::optional<std::string_view> subresource,
                                     std::optional<std::string_view> subID);
    // A JSON operation whose success block gets the reply as a model of
    // class M (made with the given mini flag).
    template <typename M>
    std::shared_ptr<BoxAPIJSONOperation> modelOperationWithURL(
        const platform::URL& url, std::string_view method, const platform::Value& queryStringParameters,
        const platform::Value& body, std::function<void(std::shared_ptr<M>)> success, BoxJSONFailureBlock failure,
        bool mini) const {
        BoxAPIJSONSuccessBlock wrapped;
        if (success) {
            wrapped = [success = std::move(success), mini](const platform::URLRequest&,
                                                           const platform::HTTPURLResponse*,
                                                           const platform::Value& JSON) {
                success(std::make_shared<M>(JSON, mini));
            };
        }
        return JSONOperationWithURL(url, method, queryStringParameters, body, std::move(wrapped), std::move(failure));
    }
    // Enqueues on the queue manager and answers the operation.
    template <typename Op>
    std::shared_ptr<Op> enqueued(std::shared_ptr<Op> operation) const {
        enqueue(operation);
        return operation;
    }
    void enqueue(const std::shared_ptr<BoxAPIOperation>& operation) const;

private:
    mutable std::mutex mutex_;
    std::string APIBaseURL_;
    std::string APIVersion_ = "2.0";
    std::weak_ptr<BoxOAuth2Session> session_;
    std::weak_ptr<BoxAPIQueueManager> queueManager_;
};
