#pragma once

// Reads a multipart body (an upload form's multipart/form-data) as it
// arrives in chunks of any size: each part's header fields, then its data up
// to the next delimiter, handed on as they come. The bytes of a delimiter
// are never handed on as data, wherever the chunks split it, and no more
// than one part header and a delimiter's length of data are held at once.
//
// The body's shape (RFC 2046): an optional preamble; "--" and the boundary
// open the first part; each part is header lines, an empty line and its
// data; CR LF "--" boundary ends a part's data, followed by "--" (the close:
// what follows, the epilogue, is ignored) or by the line end of the next
// part's header. Blanks may pad a delimiter before its line end; lines may
// end in CR LF or in a bare LF.
//
// Refused (feed() answers false from then on, error() says why): a delimiter
// followed by anything else, a header line that is no "Name: value", a part
// header longer than kMaxPartHeader, more than kMaxParts parts, a delegate
// that stops the reading. A body that ends before its close is not complete
// (isComplete()).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Value.h"

class MultipartReader {
public:
    static constexpr std::size_t kMaxPartHeader = 16 * 1024;
    static constexpr std::size_t kMaxParts = 1000;

    struct Part {
        // The header's fields in order, values trimmed of blanks.
        std::vector<std::pair<std::string, std::string>> fields;
        // The first field of that name (ignoring case).
        std::optional<std::string> field(std::string_view name) const;
    };

    class Delegate {
    public:
        virtual ~Delegate() = default;
        // A part's header was read; true to be handed its data.
        virtual bool partBegins(const Part& part) = 0;
        // The next bytes of the part's data; false stops the reading.
        virtual bool partData(const std::uint8_t* bytes, std::size_t count) = 0;
        // The part's data ended (for every part that began).
        virtual void partEnds() = 0;
    };

    enum class Error { None, MalformedDelimiter, MalformedPartHeader, PartHeaderTooLong, TooManyParts, Stopped };

    // The boundary a Content-Type value names ("multipart/form-data;
    // boundary=..." or another multipart type, the boundary quoted or not,
    // 1 to 70 characters); none for another type or no usable boundary.
    static std::optional<std::string> boundaryOf(std::string_view contentType);

    MultipartReader(std::string_view boundary, Delegate& delegate);

    // Reads the next bytes of the body; false once the body is refused.
    bool feed(const std::uint8_t* bytes, std::size_t count);
    bool feed(const platform::Data& bytes) { return feed(bytes.data(), bytes.size()); }
    // The closing delimiter was read.
    bool isComplete() const { return state_ == State::Epilogue; }
    Error error() const { return error_; }

private:
    enum class State { Preamble, AfterDelimiter, Header, Data, Epilogue, Failed };
    bool fail(Error error);
    // Looks for the delimiter in the bytes, handing the data before it on
    // (in the data state); answers how many bytes it took.
    std::size_t searchDelimiter(const std::uint8_t* bytes, std::size_t count);
    bool emit(const std::uint8_t* bytes, std::size_t count);
    std::size_t readAfterDelimiter(const std::uint8_t* bytes, std::size_t count);
    std::size_t readHeader(const std::uint8_t* bytes, std::size_t count);
    bool headerLine(std::string_view line);

    Delegate& delegate_;
    platform::Data delimiter_;  // CR LF "--" boundary
    State state_ = State::Preamble;
    Error error_ = Error::None;
    platform::Data carry_;      // the last bytes seen, fewer than the delimiter: a delimiter may start there
    bool wanted_ = false;       // the part's data goes to the delegate
    bool stopped_ = false;      // the delegate stopped the reading
    // What came after a delimiter: a first "-", blanks, a CR.
    bool dash_ = false;
    std::size_t padding_ = 0;
    bool sawCR_ = false;
    std::string line_;          // the header line being read
    std::size_t headerBytes_ = 0;
    std::size_t parts_ = 0;
    Part part_;
};
