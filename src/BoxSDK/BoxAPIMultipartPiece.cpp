/*
 * Emits one multipart part as a pull stream. advance moves state_ forward and loads framing_ with
 * the boundary or header bytes of the new state. read copies framing_ out, or hands off to
 * readBody in the Body state, and each used-up stretch costs one zero-byte read that moves to the
 * next state. contentLength adds up the same three framing builders and the declared body length,
 * so it matches what read emits as long as the boundary and flags stay unchanged between the two.
 * fail and close both leave the part in Done.
 */
#include "BoxAPIMultipartPiece.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "BoxSDKConstants.h"

using namespace platform;

namespace {

constexpr std::string_view kCRLF = "\r\n";

void append(Data& data, std::string_view text) { data.insert(data.end(), text.begin(), text.end()); }

}  // namespace

// For example, a"b becomes a%22b; every other byte, non-ASCII included, is copied unchanged.
std::string BoxAPIMultipartPiece::quotedName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        switch (c) {
        case '"': out += "%22"; break;
        case '\r': out += "%0D"; break;
        case '\n': out += "%0A"; break;
        default: out += c;
        }
    }
    return out;
}

BoxAPIMultipartPiece::BoxAPIMultipartPiece(std::shared_ptr<InputStream> stream, std::string_view fieldName,
                                           std::optional<std::string_view> filename,
                                           std::optional<std::string_view> MIMEType)
    : body_(std::move(stream)) {
    std::string disposition = "form-data; name=\"" + quotedName(fieldName) + "\"";
    if (filename) disposition += "; filename=\"" + quotedName(*filename) + "\"";
    headers_.emplace_back("Content-Disposition", std::move(disposition));
    // The MIME type also goes through quotedName, so a CR or LF in it cannot start a new header
    // line.
    if (MIMEType) headers_.emplace_back("Content-Type", quotedName(*MIMEType));
}

BoxAPIMultipartPiece::BoxAPIMultipartPiece(Data data, std::string_view fieldName,
                                           std::optional<std::string_view> filename,
                                           std::optional<std::string_view> MIMEType)
    : BoxAPIMultipartPiece(nullptr, fieldName, filename, MIMEType) {
    bodyContentLength_ = data.size();
    body_ = InputStream::withData(std::move(data));
}

BoxAPIMultipartPiece::~BoxAPIMultipartPiece() = default;

Data BoxAPIMultipartPiece::startBoundaryData() const {
    Data data;
    // With boundary B, the first part starts with "--B\r\n" and every later part with
    // "\r\n--B\r\n"; that leading CRLF ends the previous part's body.
    if (!hasInitialBoundary_) append(data, kCRLF);
    append(data, "--");
    append(data, boundary_);
    append(data, kCRLF);
    return data;
}

Data BoxAPIMultipartPiece::headersData() const {
    Data data;
    for (const auto& [name, value] : headers_) {
        append(data, name);
        append(data, ": ");
        append(data, value);
        append(data, kCRLF);
    }
    // This empty line separates the headers from the body.
    append(data, kCRLF);
    return data;
}

Data BoxAPIMultipartPiece::endBoundaryData() const {
    Data data;
    // Only the part marked final emits a closing boundary; the others add 0 bytes here.
    if (!hasFinalBoundary_) return data;
    append(data, kCRLF);
    append(data, "--");
    append(data, boundary_);
    append(data, "--");
    append(data, kCRLF);
    return data;
}

std::uint64_t BoxAPIMultipartPiece::contentLength() const {
    // The framing is rebuilt on every call, so the total follows the current boundary and flags.
    // Example: a 10-byte boundary gives a first part a 14-byte start boundary ("--", 10, CRLF),
    // and gives a final part an 18-byte end boundary.
    return startBoundaryData().size() + headersData().size() + bodyContentLength_ + endBoundaryData().size();
}

void BoxAPIMultipartPiece::advance() {
    // framing_ is cleared before each change of state, so no leftover bytes of the previous state
    // are sent again.
    framing_.clear();
    framingOffset_ = 0;
    switch (state_) {
    case State::NotStarted:
        state_ = State::StartBoundary;
        framing_ = startBoundaryData();
        break;
    case State::StartBoundary:
        state_ = State::Headers;
        framing_ = headersData();
        break;
    case State::Headers:
        state_ = State::Body;
        // The stream is opened only if it was never opened, so a stream the caller already opened
        // is used as it stands.
        if (body_ && body_->streamStatus() == StreamStatus::NotOpen) body_->open();
        break;
    case State::Body:
        if (body_) body_->close();
        state_ = State::EndBoundary;
        framing_ = endBoundaryData();
        break;
    case State::EndBoundary:
    // EndBoundary and Done both settle in Done, so any further advance leaves the part Done.
    case State::Done: state_ = State::Done; break;
    }
}

Expected<std::size_t> BoxAPIMultipartPiece::read(std::span<std::uint8_t> out) {
    switch (state_) {
    // The first read only loads the start boundary and returns 0; bytes begin with the next read.
    case State::NotStarted: advance(); return 0;
    case State::Done: return 0;
    case State::Body: return readBody(out);
    default: {
        // Once framing_ is used up, n is 0 and the state advances instead of copying.
        const std::size_t n = std::min(out.size(), framing_.size() - framingOffset_);
        if (n == 0) {
            advance();
            return 0;
        }
        std::memcpy(out.data(), framing_.data() + framingOffset_, n);
        framingOffset_ += n;
        return n;
    }
    }
}

Expected<std::size_t> BoxAPIMultipartPiece::readBody(std::span<std::uint8_t> out) {
    // Each body read is capped at remaining, so bodyRead_ stays at or below the declared length
    // during reading.
    const std::uint64_t remaining = bodyContentLength_ - bodyRead_;
    if (!body_) {
        // A part without a stream can only succeed when its declared length is 0.
        if (remaining == 0) {
            advance();
            return 0;
        }
        return fail(Error::withDescription(std::string(BoxSDKErrorDomain), BoxSDKStreamErrorReadFailed,
                                           "The part has no body stream."));
    }
    if (remaining == 0) {
        // The declared length is reached: the stream must end here.
        std::uint8_t extra;
        // One probe byte is read past the declared length: 0 means the stream ends exactly there,
        // and any byte means it is longer than declared.
        auto got = body_->read(std::span(&extra, 1));
        if (!got) return fail(got.error());
        if (*got > 0) {
            return fail(Error::withDescription(
                std::string(BoxSDKErrorDomain), BoxSDKStreamErrorReadFailed,
                fmt::format("The part's stream holds more than its declared {} bytes.", bodyContentLength_)));
        }
        advance();
        return 0;
    }
    if (out.empty()) return 0;
    // Example: with a 32768-byte span and 100 bytes remaining, only 100 bytes are requested, so
    // the part never emits more than it declared.
    auto got = body_->read(out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), remaining))));
    if (!got) return fail(got.error());
    // A zero-byte read before the declared length is reached is treated as the stream ending
    // early.
    if (*got == 0) {
        return fail(Error::withDescription(
            std::string(BoxSDKErrorDomain), BoxSDKStreamErrorReadFailed,
            fmt::format("The part's stream ended after {} of its declared {} bytes.", bodyRead_, bodyContentLength_)));
    }
    bodyRead_ += *got;
    return *got;
}

Expected<std::size_t> BoxAPIMultipartPiece::fail(Error error) {
    // After any failure the part is in Done, so hasBytesAvailable turns false.
    close();
    return Unexpected(std::move(error));
}

void BoxAPIMultipartPiece::close() {
    // Only a stream that was opened gets closed; one still NotOpen is left untouched.
    if (body_ && body_->streamStatus() != StreamStatus::NotOpen) body_->close();
    framing_.clear();
    framingOffset_ = 0;
    state_ = State::Done;
}

std::string BoxAPIMultipartPiece::description() const {
    // front() relies on headers_ being non-empty, which both constructors ensure by always adding
    // Content-Disposition first.
    return fmt::format("<BoxAPIMultipartPiece: {}> BoxAPIMultipartPiece with body content-disposition: {}, "
                       "content-length: {}",
                       static_cast<const void*>(this), headers_.front().second, bodyContentLength_);
}
