#pragma once

// An HTTP/1.x message: a request parsed from the bytes a client sends, or a
// response built and serialised by a server.
//
// Parsing is incremental: appendBytes() takes the bytes as they arrive (a
// line at a time, or any other split) and answers false, for good, as soon
// as they cannot be a request header. The header is complete after its empty
// line; bytes appended after that are the body.
//
// The parser is strict where leniency lets two readers disagree on where a
// message ends or what it says:
// - the start line is METHOD SP TARGET SP HTTP/d.d, the method a token, the
//   target visible ASCII without blanks;
// - a field line is NAME ":" value with a token name (no blank before the
//   colon); the value is trimmed of blanks and may hold no control character
//   but the tab; folded continuation lines (starting with a blank) are
//   refused;
// - lines end in CR LF, or in a bare LF (RFC 9112 lets a recipient take it
//   as the line's end); a CR anywhere else and a NUL anywhere are refused
//   as soon as they arrive, not only once their line is complete.
// Empty lines before the start line are skipped, as RFC 9112 asks.
//
// A reader that must bound what a client may send sets header limits: the
// longest line (with its line end) and the most lines; the bytes are refused
// as soon as they pass a limit, and parseError() tells which.
//
// Header fields keep their order; names compare ignoring case; several
// fields of one name read as one value joined with ", ".

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Value.h"

namespace platform {

class HTTPMessage {
public:
    using Field = std::pair<std::string, std::string>;

    // An empty request, to be filled by appendBytes().
    static HTTPMessage emptyRequest();
    // A response with the status code's standard reason phrase (or the
    // given one) and version "HTTP/1.1".
    static HTTPMessage response(int statusCode, std::string_view reasonPhrase = {},
                                std::string_view version = "HTTP/1.1");

    // Parsing (requests). False when the bytes so far cannot be a request;
    // once false, always false.
    bool appendBytes(std::span<const std::uint8_t> bytes);
    bool appendBytes(std::string_view bytes);
    // Why appendBytes() refused (None while it has not).
    enum class ParseError { None, Malformed, RequestLineTooLong, HeaderTooLarge };
    ParseError parseError() const { return parseError_; }
    // Lines of at most maxLineLength bytes (with their line end; a longer
    // start line is RequestLineTooLong, another line HeaderTooLarge) and at
    // most maxLines lines up to the header's end, the empty ones included
    // (more: HeaderTooLarge). No limits by default.
    void setHeaderLimits(std::size_t maxLineLength, std::size_t maxLines);
    bool isHeaderComplete() const { return headerComplete_; }
    bool isRequest() const { return isRequest_; }

    // The request's method ("GET"), target as written ("/a%20b?x=1") and
    // version ("HTTP/1.1"); empty until the start line was read.
    const std::string& requestMethod() const { return method_; }
    const std::string& requestURL() const { return target_; }
    const std::string& version() const { return version_; }

    // Responses.
    int statusCode() const { return statusCode_; }
    const std::string& reasonPhrase() const { return reason_; }

    // The value of the fields of that name joined with ", "; none when the
    // message has no such field.
    std::optional<std::string> headerField(std::string_view name) const;
    bool hasHeaderField(std::string_view name) const;
    const std::vector<Field>& allHeaderFields() const { return fields_; }
    // Replaces every field of the name by one, appended at the end. Control
    // characters (CR and LF among them) are removed from name and value, so
    // a value can never start another field.
    void setHeaderField(std::string_view name, std::string_view value);

    const Data& body() const { return body_; }
    void setBody(Data body) { body_ = std::move(body); }

    // The start line and the fields, each ending in CR LF, and the empty
    // line; then the body (serialized() only).
    std::string serializedHeader() const;
    Data serialized() const;
    // The header as text for logs: the values of credential fields
    // (Authorization, Cookie, ...) replaced by "<redacted>".
    std::string redactedHeader() const;

    // The standard reason phrase of a status code ("Not Found"); "Unknown"
    // for codes it does not know.
    static std::string_view standardReasonPhrase(int statusCode);

private:
    HTTPMessage() = default;
    bool fail(ParseError error);
    bool parseLine(std::string_view line);
    bool parseStartLine(std::string_view line);
    bool parseFieldLine(std::string_view line);
    std::string startLine() const;
    std::string header(bool redacted) const;

    bool isRequest_ = false;
    bool failed_ = false;
    ParseError parseError_ = ParseError::None;
    std::size_t maxLineLength_ = static_cast<std::size_t>(-1);
    std::size_t maxLines_ = static_cast<std::size_t>(-1);
    std::size_t lines_ = 0;
    bool headerComplete_ = false;
    bool sawStartLine_ = false;
    std::string pending_;  // bytes of an unfinished line

    std::string method_, target_, version_;
    int statusCode_ = 0;
    std::string reason_;
    std::vector<Field> fields_;
    Data body_;
};

}  // namespace platform
