#pragma once

// One part of a "multipart/form-data" upload body, read as a stream: its
// boundary line, its header lines and a blank line, its body, and after the
// last part the closing boundary.
//
//     first part:  "--" B CRLF  headers  CRLF  body
//     later parts: CRLF "--" B CRLF  headers  CRLF  body
//     last part, after its body: CRLF "--" B "--" CRLF
//
// where B is the boundary (the operation sets a boundary of its own on each
// part; kBoundary until then). The headers are "Content-Disposition:
// form-data; name="<field>"", with "; filename="<name>"" when a file name is
// given, and "Content-Type: <type>" when a MIME type is given. A double
// quote, CR or LF in the field or file name is sent as %22, %0D or %0A, so
// that a name can neither end its quotes early nor start a header line.
//
// The body is data, or an input stream with a declared length: a stream
// that ends before that length or holds more fails the read (the declared
// length went out in "Content-Length", so any other count would corrupt the
// request). Reading goes through the states 0 (not started) to 5 (done);
// each change of state answers one read of 0 bytes. One thread reads a part.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Error.h"
#include "platform/InputStream.h"
#include "platform/Value.h"

class BoxAPIMultipartPiece {
public:
    enum class State { NotStarted = 0, StartBoundary = 1, Headers = 2, Body = 3, EndBoundary = 4, Done = 5 };
    static constexpr std::string_view kBoundary = "0xBoXSdKMulTiPaRtFoRmBoUnDaRy";

    // A part whose body is the stream; its length is 0 until set.
    BoxAPIMultipartPiece(std::shared_ptr<platform::InputStream> stream, std::string_view fieldName,
                         std::optional<std::string_view> filename = std::nullopt,
                         std::optional<std::string_view> MIMEType = std::nullopt);
    // A part whose body is the data.
    BoxAPIMultipartPiece(platform::Data data, std::string_view fieldName,
                         std::optional<std::string_view> filename = std::nullopt,
                         std::optional<std::string_view> MIMEType = std::nullopt);
    ~BoxAPIMultipartPiece();
    BoxAPIMultipartPiece(const BoxAPIMultipartPiece&) = delete;
    BoxAPIMultipartPiece& operator=(const BoxAPIMultipartPiece&) = delete;

    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
    std::uint64_t bodyContentLength() const { return bodyContentLength_; }
    void setBodyContentLength(std::uint64_t length) { bodyContentLength_ = length; }
    bool hasInitialBoundary() const { return hasInitialBoundary_; }
    void setHasInitialBoundary(bool on) { hasInitialBoundary_ = on; }
    bool hasFinalBoundary() const { return hasFinalBoundary_; }
    void setHasFinalBoundary(bool on) { hasFinalBoundary_ = on; }
    const std::string& boundary() const { return boundary_; }
    void setBoundary(std::string boundary) { boundary_ = std::move(boundary); }
    State state() const { return state_; }

    platform::Data startBoundaryData() const;
    platform::Data headersData() const;
    platform::Data endBoundaryData() const;
    // Framing and body together.
    std::uint64_t contentLength() const;

    // Up to out.size() bytes; 0 at a change of state; an error when the body
    // cannot be read or does not hold its declared length (the part is then
    // closed).
    platform::Expected<std::size_t> read(std::span<std::uint8_t> out);
    bool hasBytesAvailable() const { return state_ != State::Done; }
    void close();
    std::string description() const;

    // A name as it stands between the quotes of Content-Disposition.
    static std::string quotedName(std::string_view name);

private:
    platform::Expected<std::size_t> readBody(std::span<std::uint8_t> out);
    platform::Expected<std::size_t> fail(platform::Error error);
    void advance();

    std::vector<std::pair<std::string, std::string>> headers_;
    std::shared_ptr<platform::InputStream> body_;
    std::uint64_t bodyContentLength_ = 0;
    std::uint64_t bodyRead_ = 0;
    bool hasInitialBoundary_ = false;
    bool hasFinalBoundary_ = false;
    std::string boundary_{kBoundary};
    State state_ = State::NotStarted;
    // The framing of the current state, and how much of it went out.
    platform::Data framing_;
    std::size_t framingOffset_ = 0;
};
