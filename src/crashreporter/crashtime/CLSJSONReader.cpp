/*
 * Parses one record at a time from a descriptor by recursive descent over single bytes. advance
 * refills a 4096-byte buffer with read and keeps the current byte in the reader; every parse
 * function starts on its construct's first byte and leaves the byte after it current. readValue
 * dispatches on that byte to the object, array, string, number or literal readers, and the object
 * and array readers call back into readValue one level deeper. A failed inner read ends the
 * enclosing object or array, which still returns what it already holds.
 */
#include "CLSJSONReader.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <unistd.h>

#include "platform/PercentEncoding.h"

namespace {

// Nesting deeper than this makes readValue answer nothing, so deeply nested input cannot grow the
// recursion without bound.
constexpr int kMaxDepth = 64;

// Moves to the next byte; 0 when there is none.
void advance(CLSJSONReader& r) {
    // Retries reads cut short by signals; end of file and read errors both set the current byte to
    // 0, which every reader treats as the end.
    if (r.position == r.available) {
        ssize_t n;
        do {
            n = read(r.fd, r.buffer, sizeof r.buffer);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            r.current = 0;
            r.available = r.position = 0;
            return;
        }
        r.available = static_cast<std::size_t>(n);
        r.position = 0;
    }
    r.current = r.buffer[r.position++];
}

void skipBlanks(CLSJSONReader& r) {
    while (r.current == ' ' || r.current == '\t' || r.current == '\n' || r.current == '\r') advance(r);
}

std::optional<platform::Value> readValue(CLSJSONReader& r, int depth);

int hexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits after "\u" (the current byte is the "u").
std::optional<std::uint32_t> readHex4(CLSJSONReader& r) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        advance(r);
        int d = hexDigit(r.current);
        if (d < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(d);
    }
    return value;
}

// Encodes one code point in one to four bytes; e.g. 0xe9 gives 0xc3 0xa9.
void appendUTF8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    }
}

// The current byte is the opening quote; ends after the closing one.
std::optional<std::string> readString(CLSJSONReader& r) {
    std::string text;
    bool tooLong = false;
    for (;;) {
        advance(r);
        unsigned char c = r.current;
        if (c == 0) return std::nullopt;
        if (c == '"') break;
        if (c == '\\') {
            advance(r);
            switch (r.current) {
                case '"':
                case '\\':
                case '/':
                    text.push_back(static_cast<char>(r.current));
                    break;
                case 'b':
                    text.push_back('\b');
                    break;
                case 'f':
                    text.push_back('\f');
                    break;
                case 'n':
                    text.push_back('\n');
                    break;
                case 'r':
                    text.push_back('\r');
                    break;
                case 't':
                    text.push_back('\t');
                    break;
                case 'u': {
                    auto unit = readHex4(r);
                    if (!unit) return std::nullopt;
                    std::uint32_t code = *unit;
                    if (code >= 0xd800 && code < 0xdc00) {
                        advance(r);
                        if (r.current != '\\') return std::nullopt;
                        advance(r);
                        if (r.current != 'u') return std::nullopt;
                        auto low = readHex4(r);
                        if (!low || *low < 0xdc00 || *low >= 0xe000) return std::nullopt;
                        code = 0x10000 + ((code - 0xd800) << 10) + (*low - 0xdc00);
                    } else if (code >= 0xdc00 && code < 0xe000) {
                        return std::nullopt;
                    }
                    appendUTF8(text, code);
                    break;
                }
                default:
                    return std::nullopt;
            }
        } else {
            text.push_back(static_cast<char>(c));
        }
        // Checked after each byte or escape, so the limit applies to decoded text, and one escape
        // can add up to four bytes at once.
        if (text.size() > kCLSJSONReaderStringLimit) {
            // Read on to the end of the string, keep nothing.
            tooLong = true;
            text.clear();
        }
    }
    // Steps past the closing quote even for an overlong string, so the surrounding object or array
    // goes on from the right byte.
    advance(r);
    if (tooLong) return std::nullopt;
    // The caller still gets a string here, so the key or entry is kept with the placeholder text.
    if (!platform::isValidUTF8(text)) return std::string("(invalid UTF8)");
    return text;
}

std::optional<platform::Value> readObject(CLSJSONReader& r, int depth) {
    platform::Value object = platform::Value::dictionary();
    advance(r);  // past "{"
    for (;;) {
        skipBlanks(r);
        if (r.current == '}') {
            advance(r);
            return object;
        }
        // Commas are skipped wherever they appear, so repeated or leading commas do no harm.
        if (r.current == ',') {
            advance(r);
            continue;
        }
        // End of input (current 0) or an unexpected byte returns the object as read so far: a
        // record cut after {"a":1,"b" yields {"a":1}.
        if (r.current != '"') return object;
        auto key = readString(r);
        if (!key) return object;
        skipBlanks(r);
        if (r.current != ':') return object;
        advance(r);
        auto value = readValue(r, depth + 1);
        if (!value) return object;
        object.set(*key, std::move(*value));
    }
}

std::optional<platform::Value> readArray(CLSJSONReader& r, int depth) {
    platform::Value array = platform::Value::array();
    advance(r);  // past "["
    for (;;) {
        skipBlanks(r);
        if (r.current == ']') {
            advance(r);
            return array;
        }
        // Nothing demands a comma between values either: [1 2] reads as two elements.
        if (r.current == ',') {
            advance(r);
            continue;
        }
        auto value = readValue(r, depth + 1);
        if (!value) return array;
        array.append(std::move(*value));
    }
}

// Consumes matching bytes as it goes; on a mismatch the bytes matched so far stay consumed.
bool readLiteral(CLSJSONReader& r, const char* word) {
    for (const char* p = word; *p; ++p) {
        if (r.current != static_cast<unsigned char>(*p)) return false;
        advance(r);
    }
    return true;
}

std::optional<platform::Value> readValue(CLSJSONReader& r, int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    skipBlanks(r);
    const unsigned char c = r.current;
    if (c == '{') return readObject(r, depth);
    if (c == '[') return readArray(r, depth);
    if (c == '"') {
        auto text = readString(r);
        if (!text) return std::nullopt;
        return platform::Value(std::move(*text));
    }
    // Example: 18446744073709551615 reads back the writer's -1 as an unsigned value;
    // 18446744073709551616 wraps to 0.
    if (c >= '0' && c <= '9') {
        std::uint64_t value = 0;
        while (r.current >= '0' && r.current <= '9') {
            value = value * 10 + static_cast<std::uint64_t>(r.current - '0');
            advance(r);
        }
        return platform::Value(static_cast<unsigned long long>(value));
    }
    if (c == 't') {
        if (readLiteral(r, "true")) return platform::Value(true);
        return std::nullopt;
    }
    if (c == 'f') {
        if (readLiteral(r, "false")) return platform::Value(false);
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// The first advance drops the byte the previous record left current, the newline written after it,
// or loads the first byte on the first call. Leading blanks are skipped, and anything but "{"
// answers nothing.
std::optional<platform::Value> CLSJSONReaderReadRecord(CLSJSONReader& reader) {
    advance(reader);
    skipBlanks(reader);
    if (reader.current != '{') return std::nullopt;
    return readObject(reader, 0);
}
