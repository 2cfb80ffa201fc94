/*
 * Builds and answers the plain JSON request: encodeBody serializes the body dictionary,
 * prepareAPIRequest adds the JSON content type on POST and PUT, processResponseData keeps the
 * parsed answer in responseJSON_, and performCompletionCallback passes it to callJSONBlocks
 * together with the two blocks. copy and copyToReenqueue give the base class a fresh operation for
 * the same request when it must be sent again.
 */
#include "BoxAPIJSONOperation.h"

#include <typeinfo>

#include "platform/ErrorValue.h"
#include "platform/json/JSONSerialization.h"

using namespace platform;

std::shared_ptr<BoxAPIJSONOperation> BoxAPIJSONOperation::create(URL url, std::string HTTPMethod, Value body,
                                                                 Value queryParams,
                                                                 std::shared_ptr<BoxOAuth2Session> session) {
    return made(new BoxAPIJSONOperation(std::move(url), std::move(HTTPMethod), std::move(body),
                                        std::move(queryParams), std::move(session)));
}

std::shared_ptr<BoxAPIJSONOperation> BoxAPIJSONOperation::copy() const {
    // The body and the query go through deepCopy, while the blocks are shared with this operation.
    auto copy = create(baseRequestURL(), HTTPMethod(), body().deepCopy(), queryStringParameters().deepCopy(),
                       OAuth2Session());
    copy->success_ = success_;
    copy->failure_ = failure_;
    copy->setTimesReenqueued(timesReenqueued());
    return copy;
}

std::shared_ptr<BoxAPIAuthenticatedOperation> BoxAPIJSONOperation::copyToReenqueue() const {
    // Only the plain JSON operation is sent again: a subclass's request
    // (an upload) cannot be made again from what the copy knows.
    if (typeid(*this) != typeid(BoxAPIJSONOperation)) return nullptr;
    return copy();
}

std::optional<Data> BoxAPIJSONOperation::encodeBody(const Value& body) {
    // A null body means no body at all, which is different from the empty Data returned below on a
    // failure.
    if (body.isNull()) return std::nullopt;
    auto bytes = JSONSerialization::dataWithJSONObject(body);
    if (bytes) return std::move(*bytes);
    // An error that is already set is kept, and the encode failure does not replace it.
    if (!error()) {
        setError(Error(std::string(BoxSDKErrorDomain), BoxSDKJSONErrorEncodeFailed,
                       Value::dictionary({{std::string(kUnderlyingErrorKey), errorAsValue(bytes.error())}})));
    }
    return Data();
}

void BoxAPIJSONOperation::prepareAPIRequest() {
    // The base request is built first, and the Content-Type header is then set on it.
    BoxAPIAuthenticatedOperation::prepareAPIRequest();
    if (HTTPMethod() == "POST" || HTTPMethod() == "PUT")
        mutableAPIRequest().setValue("application/json", "Content-Type");
}

void BoxAPIJSONOperation::processResponseData(const Data& data) {
    // A 204 answer carries no body, so responseJSON_ is reset to null without parsing. Otherwise a
    // parse that yields nothing leaves responseJSON_ as it was.
    if (HTTPResponse() && HTTPResponse()->statusCode() == 204) {
        responseJSON_ = Value();
        return;
    }
    if (auto JSON = readJSONObject(data, true)) responseJSON_ = std::move(*JSON);
}

void BoxAPIJSONOperation::performCompletionCallback() {
    callJSONBlocks(success_, failure_, responseJSON_);
}
