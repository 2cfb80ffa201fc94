/*
 * Reads a JSON text in one pass without recursion. Reader::run is a state machine over the labels
 * value, key and have: it keeps an explicit stack of open frames and a ContainerStack that holds
 * elements until their container closes. The options pick the grammar: white space, comments, JSON
 * light quotes and names, commas, keyword case, number form, fragments, control characters and
 * lone surrogates. Every failure goes through fail, which sends the main error and then one entry
 * per enclosing container, innermost first, to the sink and unwinds run with an exception.
 * normalizedNumberText rewrites a number in plain decimal form, and describe turns a failure into
 * English text with its byte offset.
 */
#include "JSONParser.h"

#include <array>
#include <bit>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <vector>

#include <fmt/format.h>

#include "ContainerStack.h"
#include "platform/UTF8.h"

namespace platform {

namespace {

using Kind = JSONParseErrorKind;
using Options = JSONParseOptions;

// Character classes of the bytes.
enum : std::uint8_t {
    kSpace = 1,       // blank, tab, line feed, carriage return
    kCSpace = 2,      // vertical tab, form feed
    kNameStart = 4,   // letters and "_"
    kNameChar = 8,    // letters, digits, "_" and "."
    kDigit = 16,
    kHex = 32,
};

// Bytes from 0x80 up get no class, so they are never space, digits or name characters and always
// take the UTF-8 paths.
constexpr std::array<std::uint8_t, 256> makeClasses() {
    std::array<std::uint8_t, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\r'}) t[c] |= kSpace;
    for (unsigned char c : {'\v', '\f'}) t[c] |= kCSpace;
    for (int c = 'a'; c <= 'z'; ++c) t[c] |= kNameStart | kNameChar;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kNameStart | kNameChar;
    t['_'] |= kNameStart | kNameChar;
    t['.'] |= kNameChar;
    for (int c = '0'; c <= '9'; ++c) t[c] |= kDigit | kNameChar | kHex;
    for (int c = 'a'; c <= 'f'; ++c) t[c] |= kHex;
    for (int c = 'A'; c <= 'F'; ++c) t[c] |= kHex;
    return t;
}
constexpr auto kClasses = makeClasses();

// Only called on bytes that passed the kHex test: digits map directly, and | 0x20 folds 'A'-'F'
// onto 'a'-'f', so 'C' gives 12.
int hexValue(std::uint8_t c) {
    if (c <= '9') return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// Length of the UTF-8 character at p, 0 when it is not well-formed.
std::size_t utf8Length(const std::uint8_t* p, const std::uint8_t* end) {
    std::uint32_t cp;
    return decodeUTF8(p, end, cp);
}

// The code point of the Unicode white space at p (0x85, 0xA0, 0x1680,
// 0x2000-0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000) and its length, or 0.
std::size_t unicodeSpaceLength(const std::uint8_t* p, const std::uint8_t* end) {
    std::uint32_t cp = 0;
    const std::size_t n = decodeUTF8(p, end, cp);
    // A single byte never counts here: ASCII space is left to the class table, and a malformed
    // sequence (length 0) ends the skip.
    if (n < 2) return 0;
    const bool space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                       cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
    return space ? n : 0;
}

// A text safe to put into an error detail: the bytes as they are when they
// are UTF-8, else with U+FFFD for the bytes that are not.
std::string printable(const std::uint8_t* p, std::size_t n) {
    std::string out;
    const std::uint8_t* end = p + n;
    while (p < end) {
        if (*p < 0x80) {
            out.push_back(static_cast<char>(*p++));
        } else if (std::size_t len = utf8Length(p, end)) {
            out.append(reinterpret_cast<const char*>(p), len);
            p += len;
        } else {
            // One replacement character per bad byte; the scan resumes at the next byte.
            out += "\xEF\xBF\xBD";
            ++p;
        }
    }
    return out;
}

// Where a failure sits, for the entries added on the way out.
enum class Where {
    Value,  // while reading a value (of the innermost container, or the top level)
    Frame,  // in the innermost container's own syntax
    Key,    // while reading a member name
};

// An open array or object (its elements wait in the reader's ContainerStack).
struct Frame {
    bool object = false;
    std::size_t start = 0;  // its start in the ContainerStack
    // The key stays in place while its value is read, so a failure deep inside that value can
    // still name the member (ExpectedValueForKey).
    std::string key;        // the member name being read (objects)
};

class Reader {
public:
    Reader(const Options& options, const JSONParseErrorSink& sink, const std::uint8_t* begin, std::size_t size)
        : o_(options), sink_(sink), begin_(begin), p_(begin), end_(begin + size) {
        // Vertical tab and form feed count as space in every white-space mode except strict JSON.
        spaceMask_ = kSpace | (o_.whitespace != Options::Whitespace::JSON ? kCSpace : 0);
    }

    std::optional<Value> run();

private:
    // --- failures ------------------------------------------------------------
    struct Failed {};

    // Example: {"a":[1, cut off after the comma fails with EndInArray and Where::Frame at depth 2;
    // the array, whose own syntax failed, gets no further entry, and the object adds
    // ExpectedValueForKey with detail "a".
    [[noreturn]] void fail(Kind kind, Where where, std::string detail = {}, bool atEnd = false) {
        emit(kind, std::move(detail), atEnd);
        // Walks the open frames from innermost to outermost, one entry each.
        for (std::size_t i = depth_; i-- > 0;) {
            const Frame& f = frames_[i];
            if (i + 1 == depth_ && where == Where::Frame) continue;
            // A failed member name adds ExpectedKey for the innermost object instead of a value
            // entry.
            if (i + 1 == depth_ && where == Where::Key) {
                emit(Kind::ExpectedKey, {}, false);
                continue;
            }
            if (!f.object)
                emit(Kind::ExpectedValueInArray, {}, false);
            else
                emit(Kind::ExpectedValueForKey, f.key, false);
        }
        // run catches this and answers nothing; since fail never returns, a call to it needs no
        // code after it.
        throw Failed{};
    }

    void emit(Kind kind, std::string detail, bool atEnd) {
        // The offset is p_ at the moment of the call, so callers that move p_ first (to the end or
        // to a bad byte) choose it, and all entries of one failure share it.
        if (sink_) sink_(JSONParseError{kind, std::move(detail), static_cast<std::size_t>(p_ - begin_), atEnd});
    }

    // --- white space and comments -----------------------------------------
    void skipSpace(Where where) {
        // Loops because plain space, Unicode space and comments may follow one another in any
        // order.
        for (;;) {
            while (p_ < end_ && (kClasses[*p_] & spaceMask_)) ++p_;
            if (p_ == end_) return;
            // Only in Unicode mode; there a non-ASCII byte that is not Unicode space ends the
            // skip.
            if (*p_ >= 0x80 && o_.whitespace == Options::Whitespace::Unicode) {
                if (std::size_t n = unicodeSpaceLength(p_, end_)) {
                    p_ += n;
                    continue;
                }
                return;
            }
            // A '/' with comments off, a '/' at the last byte or a '/' not followed by '/' or '*'
            // is left for the caller to report as an unexpected character.
            if (*p_ != '/' || !o_.comments || p_ + 1 >= end_) return;
            if (p_[1] == '/') {
                p_ += 2;
                while (p_ < end_ && *p_ != '\n' && *p_ != '\r') ++p_;
            } else if (p_[1] == '*') {
                const std::uint8_t* from = p_ + 2;
                const void* star = nullptr;
                for (;;) {
                    star = std::memchr(from, '*', static_cast<std::size_t>(end_ - from));
                    if (!star || static_cast<const std::uint8_t*>(star) + 1 >= end_) break;
                    if (static_cast<const std::uint8_t*>(star)[1] == '/') break;
                    from = static_cast<const std::uint8_t*>(star) + 1;
                }
                if (!star || static_cast<const std::uint8_t*>(star) + 1 >= end_) {
                    // p_ is moved to the end first so the failure's offset is the end of the text.
                    p_ = end_;
                    fail(Kind::UnterminatedComment, where == Where::Value ? Where::Value : Where::Frame, {}, true);
                }
                p_ = static_cast<const std::uint8_t*>(star) + 2;
            } else {
                return;
            }
        }
    }

    // --- strings -------------------------------------------------------------
    std::uint32_t readQuad(Where where) {
        // With fewer than four bytes left, the detail is whatever remains.
        if (end_ - p_ < 4) fail(Kind::EndInUnicodeEscape, where, printable(p_, static_cast<std::size_t>(end_ - p_)), true);
        for (int i = 0; i < 4; ++i)
            if (!(kClasses[p_[i]] & kHex)) fail(Kind::MissingHexDigit, where, printable(p_, 4));
        // Example: "00e9" gives 0xE9.
        const std::uint32_t u = static_cast<std::uint32_t>((hexValue(p_[0]) << 12) | (hexValue(p_[1]) << 8) |
                                                           (hexValue(p_[2]) << 4) | hexValue(p_[3]));
        p_ += 4;
        return u;
    }

    // After the backslash.
    void readEscape(std::string& out, Where where) {
        // p_ is on the backslash when this is called.
        ++p_;
        if (p_ == end_) fail(Kind::EndInEscape, where, {}, true);
        const std::uint8_t e = *p_++;
        switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                std::uint32_t u = readQuad(where);
                if (u >= 0xD800 && u <= 0xDBFF) {
                    if (end_ - p_ >= 2 && p_[0] == '\\' && p_[1] == 'u') {
                        const std::uint8_t* second = p_;
                        p_ += 2;
                        const std::uint32_t low = readQuad(where);
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                        } else if (o_.replaceLoneSurrogates) {
                            u = 0xFFFD;
                            // The high surrogate becomes U+FFFD, and p_ goes back so the second
                            // escape is read again as a character of its own; a malformed second
                            // quad still fails in readQuad.
                            p_ = second;  // the second escape stands on its own
                        } else {
                            fail(Kind::InvalidLowSurrogate, where);
                        }
                    } else if (o_.replaceLoneSurrogates) {
                        u = 0xFFFD;
                    } else {
                        // atEnd is set when the text stops right after the high surrogate.
                        fail(Kind::MissingLowSurrogate, where, {}, p_ == end_);
                    }
                } else if (u >= 0xDC00 && u <= 0xDFFF) {
                    if (!o_.replaceLoneSurrogates) fail(Kind::LoneLowSurrogate, where);
                    u = 0xFFFD;
                }
                appendUTF8(out, u);
                break;
            }
            default: {
                // Steps back so the offset and the detail point at the escaped character; a
                // multi-byte character gives its whole encoding, a malformed one a single byte.
                --p_;
                const std::size_t n = e < 0x80 ? 1 : std::max<std::size_t>(1, utf8Length(p_, end_));
                fail(Kind::IllegalEscape, where, printable(p_, n));
            }
        }
        // A string cannot end right after an escape; failing here gives the specific end-of-text
        // kind instead of EndInString.
        if (p_ == end_) fail(Kind::EndAfterEscape, where, {}, true);
    }

    // Reads a double-quoted string whose quote p_ is on.
    void readString(std::string& out, Where where) {
        ++p_;
        // run marks the start of the bytes not yet copied to out; plain bytes are copied in bulk,
        // one stretch at a time.
        const std::uint8_t* run = p_;
        bool reserved = false;
        for (;;) {
            // Eight bytes at a time while none is a quote, a backslash, a
            // control character or the start of a multi-byte character.
            while (end_ - p_ >= 8) {
                std::uint64_t x;
                std::memcpy(&x, p_, 8);
                constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
                const std::uint64_t quote = x ^ (ones * '"'), slash = x ^ (ones * '\\');
                // (v - ones) & ~v sets a byte's high bit where v's byte is zero, that is where x
                // holds a quote or a backslash; subtracting 0x20 from each byte flags bytes below
                // 0x20, and x itself flags bytes from 0x80. Borrows can flag extra bytes, but only
                // above a real hit, so the lowest flag is exact.
                const std::uint64_t stop = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) |
                                           (x - ones * 0x20) | x;
                const std::uint64_t hit = stop & highs;
                if (hit) {
                    // Moves to the flagged byte; the byte loop below then decides what it is.
                    p_ += std::countr_zero(hit) / 8;
                    break;
                }
                p_ += 8;
            }
            while (p_ < end_ && *p_ >= 0x20 && *p_ < 0x80 && *p_ != '"' && *p_ != '\\') ++p_;
            if (p_ == end_) fail(Kind::EndInString, where, {}, true);
            const std::uint8_t c = *p_;
            if (c >= 0x80) {
                const std::size_t n = utf8Length(p_, end_);
                // Checked multi-byte characters stay in the run and are copied with it later.
                if (!n) fail(Kind::InvalidUTF8, where);
                p_ += n;
                continue;
            }
            // A control character the options allow also stays in the run.
            if (c >= 0x20 || o_.allowControlCharacters) {
                if (c == '"' || c == '\\') {
                    if (c == '\\' && !reserved) {
                        // The text up to the closing quote is at least as long as
                        // what it stands for: reserve it once rather than grow the
                        // string escape by escape (and keep spare room in it).
                        reserved = true;
                        const std::uint8_t* q = p_;
                        while (q < end_ && *q != '"') q += *q == '\\' && end_ - q > 1 ? 2 : 1;
                        out.reserve(out.size() + static_cast<std::size_t>(q - run));
                    }
                    // Copies the run up to the quote or backslash before handling it.
                    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
                    if (c == '"') {
                        ++p_;
                        return;
                    }
                    readEscape(out, where);
                    run = p_;
                } else {
                    ++p_;  // a control character the grammar lets stand
                }
                continue;
            }
            // The detail is the byte in decimal, for example "9" for a raw tab.
            fail(Kind::ControlCharacter, where, std::to_string(c));
        }
    }

    // JSON light: 'text' taken as it is.
    void readSingleQuoted(std::string& out, Where where) {
        ++p_;
        // Takes everything up to the next single quote: there are no escapes, so a backslash stays
        // as it is and the string cannot contain a single quote; only the UTF-8 is checked.
        const void* quote = std::memchr(p_, '\'', static_cast<std::size_t>(end_ - p_));
        if (!quote) {
            p_ = end_;
            fail(Kind::EndInString, where, {}, true);
        }
        const auto* close = static_cast<const std::uint8_t*>(quote);
        for (const std::uint8_t* q = p_; q < close;) {
            if (*q < 0x80) {
                ++q;
                continue;
            }
            const std::size_t n = utf8Length(q, close);
            if (!n) {
                // p_ is moved to the bad byte so the offset points at it.
                p_ = q;
                fail(Kind::InvalidUTF8, where);
            }
            q += n;
        }
        out.assign(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(close - p_));
        p_ = close + 1;
    }

    // JSON light: a name-start character, then name characters.
    void readUnquoted(std::string& out) {
        // The caller has checked the first byte; digits and '.' may follow, as in "a.b1".
        const std::uint8_t* start = p_++;
        while (p_ < end_ && (kClasses[*p_] & kNameChar)) ++p_;
        out.assign(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
    }

    // --- scalars -------------------------------------------------------------
    // true, false or null at p_; false when the text is not the keyword.
    bool readKeyword(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size()) return false;
        if (o_.keywords == Options::Keywords::Exact) {
            if (std::memcmp(p_, word.data(), word.size()) != 0) return false;
        } else {
            // Starts at index 1 because the switch in run already matched the lowercase first
            // byte; | 0x20 folds uppercase, so "tRUE" matches while "True" never reaches this.
            for (std::size_t i = 1; i < word.size(); ++i)
                if ((p_[i] | 0x20) != static_cast<std::uint8_t>(word[i])) return false;
        }
        p_ += word.size();
        return true;
    }

    Value readNumber() {
        const std::uint8_t* start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        // A '-' at the end or before a non-digit fails here; atEnd tells the two apart.
        if (p_ == end_ || !(kClasses[*p_] & kDigit)) fail(Kind::NoDigitsAfterMinus, Where::Value, {}, p_ == end_);
        std::uint64_t magnitude = 0;
        bool overflow = false;
        // In strict mode a 0 must stand alone before '.' or an exponent: "0.5" passes and "01"
        // fails. Lenient mode reads leading zeros as ordinary digits.
        if (*p_ == '0' && !o_.lenientNumbers) {
            ++p_;
            if (p_ < end_ && (kClasses[*p_] & kDigit)) fail(Kind::LeadingZero, Where::Value);
        } else {
            while (p_ < end_ && (kClasses[*p_] & kDigit)) {
                const unsigned d = *p_++ - '0';
                // Flags a magnitude * 10 + d above UINT64_MAX; the wrapped magnitude is then never
                // used as an integer.
                if (magnitude > (UINT64_MAX - d) / 10) overflow = true;
                magnitude = magnitude * 10 + d;
            }
        }
        bool integer = true;
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            integer = false;
            if (p_ == end_ || !(kClasses[*p_] & kDigit)) {
                // Lenient mode accepts "1." as a non-integer with no fraction digits.
                if (!o_.lenientNumbers) fail(Kind::NoDigitsAfterPoint, Where::Value, {}, p_ == end_);
            }
            while (p_ < end_ && (kClasses[*p_] & kDigit)) ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            const std::uint8_t* mark = p_;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !(kClasses[*p_] & kDigit)) {
                if (!o_.lenientNumbers) fail(Kind::NoDigitsAfterExponent, Where::Value, {}, p_ == end_);
                p_ = mark;  // the C library stops before an exponent without digits
            } else {
                integer = false;
                while (p_ < end_ && (kClasses[*p_] & kDigit)) ++p_;
            }
        }
        const std::string_view text(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
        switch (o_.numbers) {
            case Options::Numbers::Double: {
                // strtod in the C locale: the program's locale must not change what "1.5" is.
                static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
                const std::string copy(text);
                char* end = nullptr;
                errno = 0;
                const double d = strtod_l(copy.c_str(), &end, cLocale);
                // ERANGE with a result below 1 in size is underflow, accepted as the tiny or zero
                // result; any other ERANGE, such as "1e400", fails with the text as detail.
                const bool underflow = errno == ERANGE && std::abs(d) < 1;
                // strtod must consume the whole copy that the grammar above matched; otherwise the
                // number fails.
                if (end != copy.c_str() + copy.size() || (errno == ERANGE && !underflow))
                    fail(Kind::BadNumber, Where::Value, copy);
                return Value(d);
            }
            // The text is kept exactly as written.
            case Options::Numbers::Decimal: return Value(Decimal{std::string(text)});
            case Options::Numbers::NormalizedDecimal:
                // A short integer without leading zeros is its own plain form.
                if (integer && text[negative ? 1 : 0] != '0' && text.size() <= 38)
                    return Value(Decimal{std::string(text)});
                if (auto plain = JSONParser::normalizedNumberText(text)) return Value(Decimal{std::move(*plain)});
                // A number outside the decimal bounds fails with its text as detail.
                fail(Kind::BadNumber, Where::Value, std::string(text));
            case Options::Numbers::IntegerElseDecimal:
                if (integer && !overflow) {
                    if (!negative && magnitude <= static_cast<std::uint64_t>(INT64_MAX))
                        return Value(static_cast<std::int64_t>(magnitude));
                    // Up to 2^63 for a negative number: "-9223372036854775808" wraps through 0 -
                    // magnitude to INT64_MIN. Everything else, including fractions and overflow,
                    // keeps its text as a Decimal.
                    if (negative && magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1)
                        return Value(static_cast<std::int64_t>(0 - magnitude));
                }
                return Value(Decimal{std::string(text)});
        }
        return Value();
    }

    Value stringValue(std::string&& text) {
        // Only quoted string values, double or single quoted, pass through the hook; member names
        // and unquoted JSON light strings do not.
        if (o_.stringHook)
            if (auto replaced = o_.stringHook(text)) return std::move(*replaced);
        return Value(std::move(text));
    }

    // --- containers ----------------------------------------------------------
    void open(bool object) {
        // Checked before the frame is pushed, so the enclosing frames get the entries: "[[[" with
        // maxDepth 2 gives TooDeep and then two ExpectedValueInArray entries.
        if (depth_ + 1 > JSONParser::kHardDepthLimit || (o_.maxDepth && depth_ + 1 > o_.maxDepth))
            fail(Kind::TooDeep, Where::Value);
        // frames_ grows only past the deepest level reached so far; reused frames keep their key
        // buffers.
        if (depth_ == frames_.size()) frames_.emplace_back();
        Frame& f = frames_[depth_++];
        f.object = object;
        // Records the stack size so close takes exactly what was added since this container
        // opened.
        f.start = object ? built_.dictionaryStart() : built_.arrayStart();
        ++p_;
    }

    Value close() {
        ++p_;
        // Pops the frame; the bracket was skipped just before.
        const Frame& f = frames_[--depth_];
        return f.object ? built_.closeDictionary(f.start) : built_.closeArray(f.start);
    }

    // Reads a member name into the innermost frame's key.
    void readKey() {
        // Every path to the key label has checked that p_ is before the end, so *p_ is readable.
        Frame& f = frames_[depth_ - 1];
        const std::uint8_t c = *p_;
        if (c == '"') {
            // readString appends, so the old key is cleared first; the JSON light readers assign.
            f.key.clear();
            readString(f.key, Where::Key);
        } else if (o_.jsonLight && c == '\'') {
            readSingleQuoted(f.key, Where::Key);
        } else if (o_.jsonLight && (kClasses[c] & kNameStart)) {
            readUnquoted(f.key);
        } else {
            fail(Kind::ExpectedKey, Where::Frame);
        }
    }

    const Options& o_;
    const JSONParseErrorSink& sink_;
    const std::uint8_t* begin_;
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    std::uint8_t spaceMask_;
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
    ContainerStack built_;
};

std::optional<Value> Reader::run() {
    Value v;
    try {
    // p_ is where a value should start: at the top level, as an array element or as a member
    // value.
    value:
        skipSpace(Where::Value);
        if (p_ == end_) fail(Kind::UnexpectedEnd, Where::Value, {}, true);
        switch (const std::uint8_t c = *p_) {
            case '[':
                open(false);
                skipSpace(Where::Frame);
                if (p_ == end_) fail(Kind::EndInArray, Where::Frame, {}, true);
                if (*p_ == ']') {
                    v = close();
                    goto have;
                }
                // A non-empty array reads its first element here with its frame already open.
                goto value;
            case '{':
                open(true);
                skipSpace(Where::Frame);
                if (p_ == end_) fail(Kind::EndInObject, Where::Frame, {}, true);
                if (*p_ == '}') {
                    v = close();
                    goto have;
                }
                goto key;
            case '"': {
                std::string s;
                readString(s, Where::Value);
                v = stringValue(std::move(s));
                goto have;
            }
            case 't':
            case 'f':
            case 'n': {
                const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
                if (readKeyword(word)) {
                    v = c == 'n' ? Value() : Value(c == 't');
                    goto have;
                }
                // In JSON light a failed keyword reads as an unquoted string, such as "nil" or
                // "fals".
                if (o_.jsonLight) {
                    std::string s;
                    readUnquoted(s);
                    v = Value(std::move(s));
                    goto have;
                }
                // atEnd is set when the text is shorter than the keyword, as with "tru" at the
                // end.
                fail(Kind::BadKeyword, Where::Value, std::string(word),
                     static_cast<std::size_t>(end_ - p_) < word.size());
            }
            case '+': fail(Kind::LeadingPlus, Where::Value);
            case '\'':
                if (o_.jsonLight) {
                    std::string s;
                    readSingleQuoted(s, Where::Value);
                    v = stringValue(std::move(s));
                    goto have;
                }
                fail(Kind::UnrecognisedCharacter, Where::Value, "'");
            default:
                if (c == '-' || (kClasses[c] & kDigit)) {
                    v = readNumber();
                    goto have;
                }
                if (o_.jsonLight && (kClasses[c] & kNameStart)) {
                    std::string s;
                    readUnquoted(s);
                    v = Value(std::move(s));
                    goto have;
                }
                // The detail is the whole character, or a single byte when it is not valid UTF-8.
                fail(Kind::UnrecognisedCharacter, Where::Value,
                     printable(p_, c < 0x80 ? 1 : std::max<std::size_t>(1, utf8Length(p_, end_))));
        }

    key:
        // p_ is on the first character of a member name.
        readKey();
        skipSpace(Where::Frame);
        // The detail is the member name just read.
        if (p_ == end_ || *p_ != ':') fail(Kind::ExpectedColon, Where::Frame, frames_[depth_ - 1].key, p_ == end_);
        ++p_;
        goto value;

    have:
        if (depth_ == 0) {
            // At the top level, text left after the value is checked before the fragment rule, so
            // "1 x" reports garbage rather than a fragment.
            skipSpace(Where::Frame);
            if (p_ != end_) fail(Kind::GarbageAfterValue, Where::Frame);
            if (!o_.allowFragments && !v.isArray() && !v.isDictionary()) fail(Kind::NotAContainer, Where::Frame);
            return v;
        }
        {
            Frame& f = frames_[depth_ - 1];
            if (!f.object) {
                built_.add(std::move(v));
                skipSpace(Where::Frame);
                if (p_ == end_) fail(Kind::EndInArray, Where::Frame, {}, true);
                if (*p_ == ',') {
                    ++p_;
                    skipSpace(Where::Frame);
                    if (p_ == end_) fail(Kind::EndInArray, Where::Frame, {}, true);
                    // A comma must be followed by another element; "[1,]" fails here.
                    if (*p_ == ']') fail(Kind::TrailingCommaInArray, Where::Frame);
                    goto value;
                }
                if (*p_ == ']') {
                    v = close();
                    goto have;
                }
                // Without requireCommas a missing comma just starts the next element: "[1 2]"
                // reads as [1,2].
                if (o_.requireCommas) fail(Kind::MissingCommaInArray, Where::Frame);
                goto value;
            }
            built_.add(std::move(f.key), std::move(v));  // a later member of the same name wins
            skipSpace(Where::Frame);
            if (p_ == end_) fail(Kind::EndInObject, Where::Frame, {}, true);
            if (*p_ == ',') {
                ++p_;
                skipSpace(Where::Frame);
                // The text ends after a comma where the next member name should be.
                if (p_ == end_) fail(Kind::EndBeforeKey, Where::Frame, {}, true);
                if (*p_ == '}') fail(Kind::TrailingCommaInObject, Where::Frame);
                goto key;
            }
            if (*p_ == '}') {
                v = close();
                goto have;
            }
            // Without requireCommas, {"a":1 "b":2} reads as two members.
            if (o_.requireCommas) fail(Kind::MissingCommaInObject, Where::Frame);
            goto key;
        }
    } catch (const Failed&) {
        // Containers built so far are dropped together with the Reader.
        return std::nullopt;
    }
}

}  // namespace

JSONParser::JSONParser(JSONParseOptions options) : options_(std::move(options)) {}

// Examples: "1.50e2" gives digits "150" with exponent 0, which becomes "15" with exponent 1 and
// the text "150"; "-0.00120" gives "12" with exponent -4 and the text "-0.0012".
std::optional<std::string> JSONParser::normalizedNumberText(std::string_view number) {
    // The bounds of a decimal number type with a 38-digit mantissa and an
    // exponent from -128 to 127, as the exponent of the leading digit.
    constexpr std::int64_t kMaxLeadingExponent = 127 + 37;
    constexpr std::int64_t kMinLeadingExponent = -128;
    // Digits past this cap are read but no longer added, so e cannot overflow; a capped exponent
    // still lands beyond either bound.
    constexpr std::int64_t kExponentCap = 1'000'000'000'000'000;  // far beyond either bound

    std::size_t i = 0;
    const bool negative = i < number.size() && number[i] == '-';
    if (negative) ++i;
    std::string digits;
    std::int64_t exponent = 0;  // value = digits x 10^exponent
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const std::size_t intStart = i;
    while (i < number.size() && isDigit(number[i])) digits.push_back(number[i++]);
    // At least one integer digit is required, so ".5" and "-" fail.
    if (i == intStart) return std::nullopt;
    if (i < number.size() && number[i] == '.') {
        ++i;
        const std::size_t fracStart = i;
        while (i < number.size() && isDigit(number[i])) digits.push_back(number[i++]);
        // Each fraction digit lowers the exponent by one.
        exponent -= static_cast<std::int64_t>(i - fracStart);
    }
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < number.size() && (number[i] == '+' || number[i] == '-')) negativeExponent = number[i++] == '-';
        const std::size_t expStart = i;
        std::int64_t e = 0;
        while (i < number.size() && isDigit(number[i])) {
            if (e < kExponentCap) e = e * 10 + (number[i] - '0');
            ++i;
        }
        // An exponent with no digits fails; so does any text left after the number.
        if (i == expStart) return std::nullopt;
        exponent += negativeExponent ? -e : e;
    }
    if (i != number.size()) return std::nullopt;

    const std::size_t first = digits.find_first_not_of('0');
    // Any zero, whatever its sign, fraction or exponent, becomes "0".
    if (first == std::string::npos) return "0";
    std::size_t last = digits.find_last_not_of('0');
    // Trailing zeros move into the exponent before they are cut off.
    exponent += static_cast<std::int64_t>(digits.size() - 1 - last);
    digits = digits.substr(first, last - first + 1);

    const std::int64_t leading = exponent + static_cast<std::int64_t>(digits.size()) - 1;
    // The bounds are checked before zeros are written out, so the plain text stays near 165 digits
    // at most.
    if (leading > kMaxLeadingExponent || leading < kMinLeadingExponent) return std::nullopt;

    std::string out = negative ? "-" : "";
    if (exponent >= 0) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent), '0');
    } else {
        const std::int64_t point = static_cast<std::int64_t>(digits.size()) + exponent;
        // With the point inside the digits, it is inserted there: "15" with exponent -1 gives
        // "1.5".
        if (point > 0) {
            out.append(digits, 0, static_cast<std::size_t>(point));
            out += '.';
            out.append(digits, static_cast<std::size_t>(point));
        } else {
            // Otherwise zeros are padded after "0.": "12" with exponent -4 has the point at -2,
            // giving "0.0012".
            out += "0.";
            out.append(static_cast<std::size_t>(-point), '0');
            out += digits;
        }
    }
    return out;
}

std::optional<Value> JSONParser::parse(std::string_view text, const JSONParseErrorSink& sink) const {
    return parse(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), sink);
}

std::optional<Value> JSONParser::parse(std::span<const std::uint8_t> bytes, const JSONParseErrorSink& sink) const {
    // An empty span may have no valid data pointer; a one-byte static gives begin == end at a real
    // address, and run then fails with UnexpectedEnd.
    static const std::uint8_t kEmpty = 0;
    Reader reader(options_, sink, bytes.empty() ? &kEmpty : bytes.data(), bytes.size());
    return reader.run();
}

// Each kind gets an English text, with the detail inserted where the kind has one.
std::string describe(const JSONParseError& e) {
    std::string what;
    switch (e.kind) {
        case Kind::UnexpectedEnd: what = "the text ends where a value should start"; break;
        case Kind::UnrecognisedCharacter: what = fmt::format("no value starts with '{}'", e.detail); break;
        case Kind::BadKeyword: what = fmt::format("expected '{}'", e.detail); break;
        case Kind::LeadingPlus: what = "a number starts with '+'"; break;
        case Kind::LeadingZero: what = "a number has a leading 0"; break;
        case Kind::NoDigitsAfterMinus: what = "no digits after the minus sign"; break;
        case Kind::NoDigitsAfterPoint: what = "no digits after the decimal point"; break;
        case Kind::NoDigitsAfterExponent: what = "no digits in the exponent"; break;
        case Kind::BadNumber: what = fmt::format("the number {} is out of range", e.detail); break;
        case Kind::ControlCharacter: what = fmt::format("unescaped control character {} in a string", e.detail); break;
        case Kind::EndInString: what = "the text ends inside a string"; break;
        case Kind::EndInEscape: what = "the text ends after a backslash"; break;
        case Kind::EndAfterEscape: what = "the text ends after an escape sequence"; break;
        case Kind::IllegalEscape: what = fmt::format("illegal escape '\\{}'", e.detail); break;
        case Kind::EndInUnicodeEscape: what = "the text ends inside a \\u escape"; break;
        case Kind::MissingHexDigit: what = fmt::format("'\\u{}' is not four hexadecimal digits", e.detail); break;
        case Kind::MissingLowSurrogate: what = "a high surrogate is not followed by a low one"; break;
        case Kind::InvalidLowSurrogate: what = "a high surrogate is followed by something else than a low one"; break;
        case Kind::LoneLowSurrogate: what = "a low surrogate stands alone"; break;
        case Kind::InvalidUTF8: what = "a string is not valid UTF-8"; break;
        case Kind::TooDeep: what = "nested too deep"; break;
        case Kind::TrailingCommaInArray: what = "a comma before ']'"; break;
        case Kind::TrailingCommaInObject: what = "a comma before '}'"; break;
        case Kind::MissingCommaInArray: what = "a comma must separate the elements of an array"; break;
        case Kind::MissingCommaInObject: what = "a comma must separate the members of an object"; break;
        case Kind::EndInArray: what = "the text ends inside an array"; break;
        case Kind::EndInObject: what = "the text ends inside an object"; break;
        case Kind::EndBeforeKey: what = "the text ends where a member name should come"; break;
        case Kind::ExpectedKey: what = "a member name is expected"; break;
        case Kind::ExpectedColon: what = fmt::format("':' expected after the member name '{}'", e.detail); break;
        case Kind::ExpectedValueInArray: what = "in an array element"; break;
        case Kind::ExpectedValueForKey: what = fmt::format("in the value of '{}'", e.detail); break;
        case Kind::UnterminatedComment: what = "a comment is not closed"; break;
        case Kind::NotAContainer: what = "the text is a single value, not an object or an array"; break;
        case Kind::GarbageAfterValue: what = "text after the value"; break;
    }
    // Example: "a comma before ']' (at byte 5)".
    return fmt::format("{} (at byte {})", what, e.offset);
}

}  // namespace platform
