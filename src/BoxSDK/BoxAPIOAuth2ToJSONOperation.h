#pragma once

// The token request of the OAuth 2 session: a form POST to the token
// endpoint whose answer is a JSON object.
//
// The body is the form dictionary as "key=value" pairs joined with "&", keys
// and values escaped so that only unreserved characters stay, labelled
// "Content-Type: application/x-www-form-urlencoded" (the token endpoint reads
// no other body). It carries no "Authorization" field. The answer: a JSON
// object becomes responseJSON, or, after a status error, the error's user
// info (BoxJSONErrorResponseKey); a body that is no JSON fails with 10000
// (whatever the status), JSON that is no object with 10002.
//
// At the end, on the network thread: the failure or success block, then the
// notification BoxOAuth2OperationDidComplete with the operation as object
// (the queue managers keep token requests ahead of other work until it
// comes).

#include <memory>

#include "BoxAPIOperation.h"
#include "BoxSDKConstants.h"

class BoxAPIOAuth2ToJSONOperation : public BoxAPIOperation {
public:
    static std::shared_ptr<BoxAPIOAuth2ToJSONOperation> create(platform::URL url, std::string HTTPMethod,
                                                               platform::Value body, platform::Value queryParams,
                                                               std::shared_ptr<BoxOAuth2Session> session);

    const BoxAPIJSONSuccessBlock& success() const { return success_; }
    void setSuccess(BoxAPIJSONSuccessBlock block) { success_ = std::move(block); }
    const BoxAPIJSONFailureBlock& failure() const { return failure_; }
    void setFailure(BoxAPIJSONFailureBlock block) { failure_ = std::move(block); }
    const platform::Value& responseJSON() const { return responseJSON_; }

protected:
    using BoxAPIOperation::BoxAPIOperation;

    std::optional<platform::Data> encodeBody(const platform::Value& body) override;
    void prepareAPIRequest() override;
    void processResponseData(const platform::Data& data) override;
    void performCompletionCallback() override;

private:
    BoxAPIJSONSuccessBlock success_;
    BoxAPIJSONFailureBlock failure_;
    platform::Value responseJSON_;
};
