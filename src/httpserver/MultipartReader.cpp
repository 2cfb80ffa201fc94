/*
 * Parses a multipart body pushed in chunks of any size, as a state machine running from Preamble
 * through Data, AfterDelimiter and Header to a final Epilogue or Failed. feed() hands each chunk
 * to the reader for the current state, which consumes some of the bytes and may change the state.
 * The delegate hears when a part begins, with its header fields, gets the part's data in pieces,
 * and hears when the part ends. Between chunks the delimiter search carries up to one byte less
 * than a delimiter's length, so a delimiter split across chunks is still found. boundaryOf() takes
 * the boundary out of a Content-Type value before a reader is made.
 */
#include "MultipartReader.h"

#include <algorithm>
#include <cstring>

#include "platform/Text.h"

using platform::Data;
using platform::equalsIgnoringASCIICase;

namespace {

// Blanks a delimiter may carry before its line end.
constexpr std::size_t kMaxPadding = 64;

std::string_view trimmed(std::string_view s) { return platform::trimASCIIWhitespace(s); }

}  // namespace

// Field names are matched without regard to ASCII case; among duplicates the first one wins.
std::optional<std::string> MultipartReader::Part::field(std::string_view name) const {
    for (const auto& [n, v] : fields)
        if (equalsIgnoringASCIICase(n, name)) return v;
    return std::nullopt;
}

std::optional<std::string> MultipartReader::boundaryOf(std::string_view contentType) {
    std::size_t semicolon = contentType.find(';');
    const std::string_view type = trimmed(contentType.substr(0, semicolon));
    // The type must be longer than "multipart/" alone, as "multipart/form-data" is; a bare
    // "multipart/" is refused.
    if (type.size() <= 10 || !equalsIgnoringASCIICase(type.substr(0, 10), "multipart/")) return std::nullopt;
    // Walks each ;-separated parameter; semicolon marks the separator before the current
    // parameter.
    while (semicolon != std::string_view::npos) {
        std::string_view rest = contentType.substr(semicolon + 1);
        std::size_t next = rest.find(';');
        std::string_view parameter = trimmed(rest.substr(0, next));
        // A quoted value may hold ";".
        const std::size_t eq = parameter.find('=');
        if (eq != std::string_view::npos && equalsIgnoringASCIICase(trimmed(parameter.substr(0, eq)), "boundary")) {
            // The value is read again from rest rather than from parameter, so a quoted boundary
            // holding ';' stays whole: for boundary="a;b" the value is a;b.
            std::string_view value = trimmed(rest.substr(rest.find('=') + 1));
            if (value.starts_with('"')) {
                const std::size_t close = value.find('"', 1);
                if (close == std::string_view::npos) return std::nullopt;
                value = value.substr(1, close - 1);
            } else {
                // An unquoted value ends at the next ';'.
                value = trimmed(value.substr(0, value.find(';')));
            }
            // An accepted boundary holds 1 to 70 printable ASCII characters and does not end in a
            // space.
            if (value.empty() || value.size() > 70 || value.back() == ' ') return std::nullopt;
            if (!std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
                return std::nullopt;
            return std::string(value);
        }
        // Moves to the next separator, or ends the loop after the last parameter.
        semicolon = next == std::string_view::npos ? std::string_view::npos : semicolon + 1 + next;
    }
    return std::nullopt;
}

MultipartReader::MultipartReader(std::string_view boundary, Delegate& delegate) : delegate_(delegate) {
    // The delimiter is CRLF, two dashes and the boundary: for boundary "xyz" it is the seven bytes
    // \r\n--xyz.
    delimiter_ = platform::toData("\r\n--");
    delimiter_.insert(delimiter_.end(), boundary.begin(), boundary.end());
    // The first delimiter may open the body without a line end before it:
    // the search starts as if one came first.
    carry_ = platform::toData("\r\n");
}

bool MultipartReader::fail(Error error) {
    state_ = State::Failed;
    error_ = error;
    return false;
}

bool MultipartReader::feed(const std::uint8_t* bytes, std::size_t count) {
    std::size_t at = 0;
    while (at < count) {
        switch (state_) {
            case State::Failed: return false;
            // Bytes after the closing delimiter are ignored.
            case State::Epilogue: return true;
            case State::Preamble:
            // Each reader returns how many bytes it used, and the loop goes on with the rest, so
            // one chunk can pass through several states.
            case State::Data: at += searchDelimiter(bytes + at, count - at); break;
            case State::AfterDelimiter: at += readAfterDelimiter(bytes + at, count - at); break;
            case State::Header: at += readHeader(bytes + at, count - at); break;
        }
        // A delegate refusal is recorded during the step and turned into a failure here.
        if (stopped_) return fail(Error::Stopped);
    }
    return state_ != State::Failed;
}

bool MultipartReader::emit(const std::uint8_t* bytes, std::size_t count) {
    // Bytes before the first delimiter, and the data of a part the delegate declined, are dropped.
    if (count == 0 || state_ != State::Data || !wanted_) return true;
    if (!delegate_.partData(bytes, count)) stopped_ = true;
    return !stopped_;
}

std::size_t MultipartReader::searchDelimiter(const std::uint8_t* bytes, std::size_t count) {
    const std::size_t length = delimiter_.size();
    // Runs on a hit: it ends the current part (there is none in the preamble) and returns how many
    // bytes of this chunk were used.
    auto found = [&](std::size_t taken) {
        if (state_ == State::Data) {
            delegate_.partEnds();
            wanted_ = false;
        }
        state_ = State::AfterDelimiter;
        dash_ = sawCR_ = false;
        padding_ = 0;
        return taken;
    };
    // A delimiter that starts in the bytes kept from before and ends here.
    if (!carry_.empty()) {
        const std::size_t kept = carry_.size();
        Data junction = carry_;
        // The carry is joined with at most length-1 new bytes. That is enough to finish a
        // delimiter that starts in the carry, but too few to hold one lying wholly in the new
        // bytes.
        junction.insert(junction.end(), bytes, bytes + std::min(count, length - 1));
        const void* hit = ::memmem(junction.data(), junction.size(), delimiter_.data(), length);
        const std::size_t at = hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - junction.data()) : 0;
        // Only a hit that starts inside the carry counts here. Example: length 7 and carry
        // "ab\r\n--" (6 bytes), then new bytes "xyz...": the hit is at 2, so 2 bytes are emitted
        // and 2+7-6 = 3 new bytes are used.
        if (hit && at < kept) {
            emit(carry_.data(), at);
            Data().swap(carry_);
            return found(at + length - kept);
        }
        // The new bytes are too few to rule out a delimiter, so the last length-1 bytes of the
        // junction are carried again and only the earlier ones are emitted.
        if (junction.size() < kept + length - 1) {
            // Too few new bytes to tell: keep the last ones, hand on the rest.
            const std::size_t keep = std::min(junction.size(), length - 1);
            emit(junction.data(), junction.size() - keep);
            carry_.assign(junction.end() - static_cast<std::ptrdiff_t>(keep), junction.end());
            return count;
        }
        // No delimiter starts in the carry, so all of it is data; the chunk is then searched on
        // its own.
        emit(carry_.data(), kept);
        Data().swap(carry_);
        // If the delegate stopped during that emit, the chunk counts as used and feed() reports
        // the stop.
        if (stopped_) return count;
    }
    if (const void* hit = count >= length ? ::memmem(bytes, count, delimiter_.data(), length) : nullptr) {
        const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes);
        emit(bytes, at);
        return found(at + length);
    }
    // The last bytes may start a delimiter: kept for the next chunk.
    const std::size_t keep = std::min(count, length - 1);
    emit(bytes, count - keep);
    carry_.assign(bytes + (count - keep), bytes + count);
    return count;
}

std::size_t MultipartReader::readAfterDelimiter(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const char c = static_cast<char>(bytes[i]);
        // After one '-', a second '-' closes the body; anything else fails.
        if (dash_) {
            if (c != '-') return fail(Error::MalformedDelimiter), count;
            state_ = State::Epilogue;
            return i + 1;
        }
        // A dash counts only directly after the boundary, before any padding or CR.
        if (padding_ == 0 && !sawCR_ && c == '-') {
            dash_ = true;
            continue;
        }
        if (c == '\n') {
            // Each new part counts toward kMaxParts, checked before its header is read.
            if (++parts_ > kMaxParts) return fail(Error::TooManyParts), count;
            state_ = State::Header;
            part_ = Part{};
            line_.clear();
            headerBytes_ = 0;
            return i + 1;
        }
        // Blanks, then the line end.
        if (sawCR_ || (c != ' ' && c != '\t' && c != '\r') || ++padding_ > kMaxPadding)
            return fail(Error::MalformedDelimiter), count;
        // Once a CR is seen only LF may follow; any other byte fails through the check above.
        sawCR_ = c == '\r';
    }
    return count;
}

std::size_t MultipartReader::readHeader(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // Every header byte of the part, line ends included, counts toward kMaxPartHeader.
        if (++headerBytes_ > kMaxPartHeader) return fail(Error::PartHeaderTooLong), count;
        const char c = static_cast<char>(bytes[i]);
        if (c != '\n') {
            line_ += c;
            continue;
        }
        // A line may end in CRLF or in a bare LF.
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        if (line_.empty()) {
            // The header ends: the part's data follows.
            state_ = State::Data;
            // The delegate's answer decides whether this part's data is passed on, since emit
            // checks wanted_.
            wanted_ = delegate_.partBegins(part_);
            return i + 1;
        }
        if (!headerLine(line_)) return fail(Error::MalformedPartHeader), count;
        line_.clear();
    }
    return count;
}

bool MultipartReader::headerLine(std::string_view line) {
    const std::size_t colon = line.find(':');
    // A line needs a non-empty name before its first colon.
    if (colon == 0 || colon == std::string_view::npos) return false;
    const std::string_view name = line.substr(0, colon);
    // A name holding blanks is refused, and so is a CR anywhere in the line, since only a trailing
    // one was removed.
    if (name.find_first_of(" \t\r") != std::string_view::npos) return false;
    if (line.find('\r') != std::string_view::npos) return false;
    // Fields keep their order and their duplicates; the value is trimmed.
    part_.fields.emplace_back(std::string(name), std::string(trimmed(line.substr(colon + 1))));
    return true;
}
