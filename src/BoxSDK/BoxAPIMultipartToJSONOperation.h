#pragma once

// An upload: a "multipart/form-data" POST whose body is made from its parts
// while it is sent, so that a file of any size goes out from its stream
// without being read into memory; the answer is a JSON object, handled as
// by every JSON operation.
//
// The entries of the body dictionary become form fields (in the
// dictionary's order; data as it is, null as an empty part, anything else
// as its text in UTF-8); appended parts (the file) follow. The boundary is
// the library's fixed text followed by a random suffix of this operation, so
// that a file that happens to hold the fixed text cannot end its own part.
//
// The request body is a platform BodyStream of the exact total length
// ("Content-Length"), which the connection pulls on the network thread; each
// pull takes up to 32 KiB at a time from the current part. A part that
// cannot be read, or whose stream is shorter or longer than its declared
// length, fails the upload with 30001 (the part's error as the underlying
// error). An operation without any part fails with 30001 before anything is
// sent. The progress block (total bytes, bytes handed to the connection)
// runs after every pull. A refused access token fails the upload with 20001;
// it is not sent again.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "BoxAPIJSONOperation.h"
#include "BoxAPIMultipartPiece.h"

class BoxAPIMultipartToJSONOperation : public BoxAPIJSONOperation {
public:
    static constexpr std::size_t kPullSize = 32768;

    // The body dictionary's entries become the form fields.
    static std::shared_ptr<BoxAPIMultipartToJSONOperation> create(platform::URL url, std::string HTTPMethod,
                                                                  platform::Value body, platform::Value queryParams,
                                                                  std::shared_ptr<BoxOAuth2Session> session);

    void appendMultipartPieceWithData(platform::Data data, std::string_view fieldName,
                                      std::optional<std::string_view> filename = std::nullopt,
                                      std::optional<std::string_view> MIMEType = std::nullopt);
    void appendMultipartPieceWithInputStream(std::shared_ptr<platform::InputStream> stream,
                                             std::uint64_t contentLength, std::string_view fieldName,
                                             std::optional<std::string_view> filename = std::nullopt,
                                             std::optional<std::string_view> MIMEType = std::nullopt);

    const std::vector<std::shared_ptr<BoxAPIMultipartPiece>>& formPieces() const { return pieces_; }
    const std::string& boundary() const { return boundary_; }
    // The length of the whole body.
    std::uint64_t contentLength() const;
    // "Content-Type" (with the boundary) and "Content-Length".
    std::vector<std::pair<std::string, std::string>> HTTPHeaders() const;

    const BoxUploadProgressBlock& progressBlock() const { return progress_; }
    void setProgressBlock(BoxUploadProgressBlock block) { progress_ = std::move(block); }
    std::uint64_t bytesWritten() const { return bytesWritten_; }

protected:
    using BoxAPIJSONOperation::BoxAPIJSONOperation;

    std::optional<platform::Data> encodeBody(const platform::Value&) override { return std::nullopt; }
    void prepareAPIRequest() override;
    void performProgressCallback();
    // Marks the first and last parts and gives every part the boundary;
    // once.
    void initStreams();
    void close() { closed_ = true; }

private:
    class BodyStream;
    // The next bytes of the body for the connection; 0 at its end.
    platform::Expected<std::size_t> readBody(std::span<std::uint8_t> out);

    std::vector<std::shared_ptr<BoxAPIMultipartPiece>> pieces_;
    std::size_t nextPiece_ = 0;
    std::shared_ptr<BoxAPIMultipartPiece> currentPiece_;
    std::string boundary_;
    bool streamsMade_ = false;
    bool closed_ = false;
    std::uint64_t totalLength_ = 0;  // of the body as it was framed for sending
    std::uint64_t bytesWritten_ = 0;
    BoxUploadProgressBlock progress_;
};
