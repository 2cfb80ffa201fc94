/*
 * Builds the upload body as a pull stream over BoxAPIMultipartPiece objects. create turns the body
 * dictionary into data parts and picks a boundary, and callers may then append more parts.
 * prepareAPIRequest runs initStreams to give every part the boundary and to mark the first and
 * last parts. It then sets the headers from the framed length and installs a BodyStream of that
 * length. The connection's pulls reach readBody, which walks the parts in order, fills the buffer
 * and counts the bytes for the progress block.
 */
#include "BoxAPIMultipartToJSONOperation.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/BodyStream.h"
#include "platform/ErrorValue.h"
#include "platform/Random.h"

using namespace platform;

// The request body: pulls the operation's parts on the connection's thread.
// It holds the operation weakly (the request it belongs to is the
// operation's).
class BoxAPIMultipartToJSONOperation::BodyStream : public platform::BodyStream {
public:
    explicit BodyStream(std::weak_ptr<BoxAPIMultipartToJSONOperation> operation) : operation_(std::move(operation)) {}
    Expected<std::size_t> read(std::span<std::uint8_t> out) override {
        auto operation = operation_.lock();
        // Once the operation is gone the stream answers 0 bytes, the same answer readBody gives at
        // the end of the body.
        if (!operation) return 0;
        return operation->readBody(out);
    }

private:
    std::weak_ptr<BoxAPIMultipartToJSONOperation> operation_;
};

std::shared_ptr<BoxAPIMultipartToJSONOperation> BoxAPIMultipartToJSONOperation::create(
    URL url, std::string HTTPMethod, Value body, Value queryParams, std::shared_ptr<BoxOAuth2Session> session) {
    // The base class receives a null body, so nothing is serialized as JSON; the dictionary only
    // becomes parts below.
    auto operation = made(new BoxAPIMultipartToJSONOperation(std::move(url), std::move(HTTPMethod), Value(),
                                                             std::move(queryParams), std::move(session)));
    std::string suffix;
    // Twelve random bytes, each written as two hex digits, give a 24-character suffix.
    for (std::uint8_t byte : Random::bytes(12)) suffix += fmt::format("{:02x}", byte);
    operation->boundary_ = std::string(BoxAPIMultipartPiece::kBoundary) + suffix;
    if (body.isDictionary()) {
        for (const auto& [key, value] : body.asDictionary()) {
            Data data;
            if (value.isData()) {
                // Data values are used as they are, null leaves the part empty, and any other
                // value becomes the bytes of its toString text.
                data = value.asData();
            } else if (!value.isNull()) {
                data = toData(value.toString());
            }
            operation->appendMultipartPieceWithData(std::move(data), key);
        }
    }
    return operation;
}

void BoxAPIMultipartToJSONOperation::appendMultipartPieceWithData(Data data, std::string_view fieldName,
                                                                  std::optional<std::string_view> filename,
                                                                  std::optional<std::string_view> MIMEType) {
    pieces_.push_back(std::make_shared<BoxAPIMultipartPiece>(std::move(data), fieldName, filename, MIMEType));
}

void BoxAPIMultipartToJSONOperation::appendMultipartPieceWithInputStream(std::shared_ptr<InputStream> stream,
                                                                         std::uint64_t contentLength,
                                                                         std::string_view fieldName,
                                                                         std::optional<std::string_view> filename,
                                                                         std::optional<std::string_view> MIMEType) {
    auto piece = std::make_shared<BoxAPIMultipartPiece>(std::move(stream), fieldName, filename, MIMEType);
    // The length must be given up front because Content-Length is computed before any of the
    // stream is read; the part fails its read if the stream is shorter or longer.
    piece->setBodyContentLength(contentLength);
    pieces_.push_back(std::move(piece));
}

std::uint64_t BoxAPIMultipartToJSONOperation::contentLength() const {
    std::uint64_t total = 0;
    // Example: parts of 120 and 5000 bytes, framing included, give 5120.
    for (const auto& piece : pieces_) total += piece->contentLength();
    return total;
}

std::vector<std::pair<std::string, std::string>> BoxAPIMultipartToJSONOperation::HTTPHeaders() const {
    return {{"Content-Type", "multipart/form-data; boundary=" + boundary_},
            {"Content-Length", fmt::format("{}", contentLength())}};
}

void BoxAPIMultipartToJSONOperation::initStreams() {
    // streamsMade_ makes a repeated call do nothing, so the flags and the boundary are set only
    // once.
    if (streamsMade_) return;
    streamsMade_ = true;
    for (const auto& piece : pieces_) piece->setBoundary(boundary_);
    if (pieces_.empty()) return;
    pieces_.front()->setHasInitialBoundary(true);
    pieces_.back()->setHasFinalBoundary(true);
}

void BoxAPIMultipartToJSONOperation::prepareAPIRequest() {
    BoxAPIJSONOperation::prepareAPIRequest();
    // initStreams must come before HTTPHeaders and contentLength. Only then is the length computed
    // with this operation's boundary, without the first part's leading CRLF and with the closing
    // boundary. If the order were changed, Content-Length would not match the bytes that are read.
    initStreams();
    if (pieces_.empty()) {
        // The early return leaves the request without a body stream.
        setError(Error::withDescription(std::string(BoxSDKErrorDomain), BoxSDKStreamErrorReadFailed,
                                        "The upload has no part to send."));
        return;
    }
    URLRequest& request = mutableAPIRequest();
    for (const auto& [name, value] : HTTPHeaders()) request.setValue(value, name);
    totalLength_ = contentLength();
    // The stream receives a weak pointer from shared_from_this, so the request does not keep the
    // operation alive.
    request.setHTTPBodyStream(
        std::make_shared<BodyStream>(std::static_pointer_cast<BoxAPIMultipartToJSONOperation>(shared_from_this())),
        totalLength_);
}

Expected<std::size_t> BoxAPIMultipartToJSONOperation::readBody(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    // Zero-byte reads at a part's change of state just go round the loop again, so a pull returns
    // 0 only after the last part, after close, or for an empty span.
    while (!closed_ && filled < out.size()) {
        if (!currentPiece_) {
            if (nextPiece_ == pieces_.size()) {
                close();
                break;
            }
            currentPiece_ = pieces_[nextPiece_++];
        }
        if (!currentPiece_->hasBytesAvailable()) {
            currentPiece_.reset();
            continue;
        }
        // Example: a 100000-byte buffer is filled by piece reads of 32768, 32768, 32768 and 1696
        // bytes, as far as the parts hold that much.
        const std::size_t step = std::min(kPullSize, out.size() - filled);
        auto got = currentPiece_->read(out.subspan(filled, step));
        if (!got) {
            // closed_ stays set after an error, so every later pull returns 0 without touching the
            // parts.
            close();
            return Unexpected(Error(std::string(BoxSDKErrorDomain), BoxSDKStreamErrorReadFailed,
                                    Value::dictionary({{std::string(kUnderlyingErrorKey), errorAsValue(got.error())}})));
        }
        filled += *got;
    }
    // The progress block runs once for each pull that produced bytes, not once for each part read.
    if (filled > 0) {
        bytesWritten_ += filled;
        performProgressCallback();
    }
    return filled;
}

void BoxAPIMultipartToJSONOperation::performProgressCallback() {
    // No call is made until a progress block is set.
    if (progress_) progress_(totalLength_, bytesWritten_);
}
