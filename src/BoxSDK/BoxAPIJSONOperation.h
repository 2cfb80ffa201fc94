#pragma once

// A request whose body (when there is one) is a JSON object and whose answer
// is a JSON object: the operation behind nearly every call of the resource
// managers.
//
// The body dictionary goes out as compact JSON, with "Content-Type:
// application/json" on POST and PUT. The answer: 204 gives success with no
// JSON; a JSON object gives success with it, or, when the status was an
// error, that error with the object under BoxJSONErrorResponseKey in its
// user info (the service's error body); a body that is no JSON keeps a
// status error, or fails with 10000; JSON that is no object fails with
// 10002. A body dictionary that cannot be written as JSON fails with 10001
// and nothing is sent.
//
// The blocks run on the network thread: failure (request, response, error,
// null JSON) or success (request, response, JSON). Both do nothing until
// they are set. After a refused access token the same blocks run a second
// time for the copy that is sent again (BoxAPIAuthenticatedOperation.h).

#include <memory>

#include "BoxAPIAuthenticatedOperation.h"
#include "BoxSDKConstants.h"

class BoxAPIJSONOperation : public BoxAPIAuthenticatedOperation {
public:
    static std::shared_ptr<BoxAPIJSONOperation> create(platform::URL url, std::string HTTPMethod, platform::Value body,
                                                       platform::Value queryParams,
                                                       std::shared_ptr<BoxOAuth2Session> session);

    const BoxAPIJSONSuccessBlock& success() const { return success_; }
    void setSuccess(BoxAPIJSONSuccessBlock block) { success_ = std::move(block); }
    const BoxAPIJSONFailureBlock& failure() const { return failure_; }
    void setFailure(BoxAPIJSONFailureBlock block) { failure_ = std::move(block); }
    // The answer's JSON object (null: none, or not yet).
    const platform::Value& responseJSON() const { return responseJSON_; }

    // A new operation for the same request (URL, method, body and query
    // copied), the same session and blocks, and the same re-enqueue count.
    std::shared_ptr<BoxAPIJSONOperation> copy() const;

protected:
    using BoxAPIAuthenticatedOperation::BoxAPIAuthenticatedOperation;

    std::optional<platform::Data> encodeBody(const platform::Value& body) override;
    void prepareAPIRequest() override;
    void processResponseData(const platform::Data& data) override;
    void performCompletionCallback() override;
    std::shared_ptr<BoxAPIAuthenticatedOperation> copyToReenqueue() const override;

    void setResponseJSON(platform::Value JSON) { responseJSON_ = std::move(JSON); }

private:
    BoxAPIJSONSuccessBlock success_ = [](const platform::URLRequest&, const platform::HTTPURLResponse*,
                                         const platform::Value&) {};
    BoxAPIJSONFailureBlock failure_ = [](const platform::URLRequest&, const platform::HTTPURLResponse*,
                                         const platform::Error&, const platform::Value&) {};
    platform::Value responseJSON_;
};
