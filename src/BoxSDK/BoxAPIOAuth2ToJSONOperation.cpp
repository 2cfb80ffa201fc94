/*
 * Sends a form-encoded request and reads a JSON answer. encodeBody turns a dictionary body into
 * form text, and prepareAPIRequest sets only the form content type. performCompletionCallback runs
 * the JSON blocks and then posts a notification whose object is this operation.
 */
#include "BoxAPIOAuth2ToJSONOperation.h"

#include "platform/NotificationCenter.h"

using namespace platform;

std::shared_ptr<BoxAPIOAuth2ToJSONOperation> BoxAPIOAuth2ToJSONOperation::create(
    URL url, std::string HTTPMethod, Value body, Value queryParams, std::shared_ptr<BoxOAuth2Session> session) {
    return made(new BoxAPIOAuth2ToJSONOperation(std::move(url), std::move(HTTPMethod), std::move(body),
                                                std::move(queryParams), std::move(session)));
}

std::optional<Data> BoxAPIOAuth2ToJSONOperation::encodeBody(const Value& body) {
    // A body that is not a dictionary means no body is sent.
    if (!body.isDictionary()) return std::nullopt;
    return toData(formEncoded(body));
}

void BoxAPIOAuth2ToJSONOperation::prepareAPIRequest() {
    // The base class's prepareAPIRequest is not called here, so this Content-Type is the only
    // header this method sets.
    mutableAPIRequest().setValue("application/x-www-form-urlencoded", "Content-Type");
}

void BoxAPIOAuth2ToJSONOperation::processResponseData(const Data& data) {
    if (auto JSON = readJSONObject(data, false)) responseJSON_ = std::move(*JSON);
}

void BoxAPIOAuth2ToJSONOperation::performCompletionCallback() {
    callJSONBlocks(success_, failure_, responseJSON_);
    // The notification is posted after the blocks have run, on the same thread.
    NotificationCenter::defaultCenter().post(std::string(BoxOAuth2OperationDidCompleteNotification),
                                             static_cast<const void*>(this));
}
