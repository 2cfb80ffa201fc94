/*
 * Writes JSON records into a fixed buffer through put, the only path into it, which flushes with
 * writeAll when the buffer fills; EndRecord flushes whatever remains. Two fields carry structure
 * between calls: depth counts open objects and arrays, and needsComma says whether the next key or
 * value in the current container needs a comma first. Each call that writes a value sets
 * needsComma while open and Key clear it, so callers write keys and values in order and end every
 * object, array and record they begin.
 */
#include "CLSJSONWriter.h"

#include "platform/crash/SafeMemory.h"
#include "platform/crash/SignalSafeIO.h"

namespace {

// Copies in pieces no larger than the free room: 5000 bytes into an empty buffer fill it, flush
// once at 4096, and leave 904 buffered.
void put(CLSJSONWriter* w, const char* bytes, std::size_t size) {
    if (w->fd < 0) return;
    while (size > 0) {
        if (w->used == kCLSJSONWriterBufferSize) CLSJSONWriterFlush(w);
        std::size_t room = kCLSJSONWriterBufferSize - w->used;
        std::size_t n = size < room ? size : room;
        for (std::size_t i = 0; i < n; ++i) w->buffer[w->used + i] = bytes[i];
        w->used += static_cast<std::uint32_t>(n);
        bytes += n;
        size -= n;
    }
}

void putChar(CLSJSONWriter* w, char c) { put(w, &c, 1); }

void putText(CLSJSONWriter* w, const char* text) { put(w, text, platform::crash::textLength(text)); }

void commaIfNeeded(CLSJSONWriter* w) {
    if (w->needsComma) putChar(w, ',');
}

// The bytes of a string's inside, escaped.
void putEscaped(CLSJSONWriter* w, const char* bytes, std::size_t size) {
    static const char kHex[] = "0123456789abcdef";
    std::size_t plainStart = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const char* escape = nullptr;
        char unicode[7];
        switch (c) {
            case '"':
                escape = "\\\"";
                break;
            case '\\':
                escape = "\\\\";
                break;
            case '\n':
                escape = "\\n";
                break;
            case '\r':
                escape = "\\r";
                break;
            case '\t':
                escape = "\\t";
                break;
            case '\b':
                escape = "\\b";
                break;
            case '\f':
                escape = "\\f";
                break;
            default:
                if (c < 0x20) {
                    unicode[0] = '\\';
                    unicode[1] = 'u';
                    unicode[2] = '0';
                    unicode[3] = '0';
                    unicode[4] = kHex[c >> 4];
                    unicode[5] = kHex[c & 0xf];
                    unicode[6] = '\0';
                    escape = unicode;
                }
        }
        if (!escape) continue;
        put(w, bytes + plainStart, i - plainStart);
        putText(w, escape);
        plainStart = i + 1;
    }
    put(w, bytes + plainStart, size - plainStart);
}

void putString(CLSJSONWriter* w, const char* value) {
    if (!value) value = "(null)";
    putChar(w, '"');
    putEscaped(w, value, platform::crash::textLength(value));
    putChar(w, '"');
}

// A string read through the kernel, chunk by chunk (never across a page).
void putSafeString(CLSJSONWriter* w, const char* value, std::size_t limit) {
    if (!value) {
        putString(w, nullptr);
        return;
    }
    // Each safeRead stays within one 4096-byte page, so an unmapped next page ends the string
    // instead of losing the whole chunk: a string starting 16 bytes before a page boundary is read
    // as 16 bytes, then in 256-byte chunks.
    constexpr std::uintptr_t kPage = 4096;
    constexpr std::size_t kChunk = 256;
    char chunk[kChunk];
    std::size_t done = 0;
    bool opened = false;
    while (done < limit) {
        const auto at = reinterpret_cast<std::uintptr_t>(value) + done;
        std::size_t want = kChunk;
        if (want > kPage - at % kPage) want = kPage - at % kPage;
        if (want > limit - done) want = limit - done;
        // When the first chunk is unreadable nothing has been written yet, so the placeholder
        // string takes its place; a later failure closes the string with what was read.
        if (!platform::crash::safeRead(reinterpret_cast<const void*>(at), chunk, want)) break;
        if (!opened) {
            putChar(w, '"');
            opened = true;
        }
        std::size_t length = 0;
        while (length < want && chunk[length] != '\0') ++length;
        putEscaped(w, chunk, length);
        done += length;
        // A zero byte inside the chunk ends the string; limit counts source bytes, and the escaped
        // output can be longer.
        if (length < want) break;
    }
    if (!opened) {
        putString(w, "(string unreadable)");
        return;
    }
    putChar(w, '"');
}

// 24 bytes hold the up to 20 digits of 2^64 - 1.
void putUInt64(CLSJSONWriter* w, std::uint64_t value) {
    char digits[24];
    std::size_t n = platform::crash::formatDecimal(value, digits);
    put(w, digits, n);
}

void open(CLSJSONWriter* w, char bracket) {
    commaIfNeeded(w);
    putChar(w, bracket);
    w->depth += 1;
    w->needsComma = 0;
}

void close(CLSJSONWriter* w, char bracket) {
    putChar(w, bracket);
    if (w->depth >= 1) w->depth -= 1;
    // The object or array just closed was a value: its next sibling needs a
    // comma, whether it was empty or not.
    w->needsComma = w->depth > 0 ? 1 : 0;
}

}  // namespace

void CLSJSONWriterInit(CLSJSONWriter* w, int fd) noexcept {
    w->fd = fd;
    w->depth = 0;
    w->needsComma = 0;
    w->used = 0;
}

// used returns to 0 in every case, a negative descriptor included.
void CLSJSONWriterFlush(CLSJSONWriter* w) noexcept {
    if (w->fd >= 0 && w->used > 0) platform::crash::writeAll(w->fd, w->buffer, w->used);
    w->used = 0;
}

// Opens the record object and writes its first key; the caller writes that key's value and then
// calls EndRecord.
void CLSJSONWriterBeginRecord(CLSJSONWriter* w, const char* key) noexcept {
    open(w, '{');
    CLSJSONWriterKey(w, key);
}

// Closing at depth 0 leaves needsComma 0, so the next record starts without a comma; the flush
// writes the rest of the line before the call returns.
void CLSJSONWriterEndRecord(CLSJSONWriter* w) noexcept {
    close(w, '}');
    putChar(w, '\n');
    CLSJSONWriterFlush(w);
}

void CLSJSONWriterBeginObject(CLSJSONWriter* w) noexcept { open(w, '{'); }
void CLSJSONWriterEndObject(CLSJSONWriter* w) noexcept { close(w, '}'); }
void CLSJSONWriterBeginArray(CLSJSONWriter* w) noexcept { open(w, '['); }
void CLSJSONWriterEndArray(CLSJSONWriter* w) noexcept { close(w, ']'); }

// Clearing needsComma keeps the value that follows from getting a comma after the colon.
void CLSJSONWriterKey(CLSJSONWriter* w, const char* key) noexcept {
    commaIfNeeded(w);
    putString(w, key);
    putChar(w, ':');
    w->needsComma = 0;
}

void CLSJSONWriterStringEntry(CLSJSONWriter* w, const char* key, const char* value) noexcept {
    CLSJSONWriterKey(w, key);
    putString(w, value);
    w->needsComma = 1;
}

void CLSJSONWriterUInt64Entry(CLSJSONWriter* w, const char* key, std::uint64_t value) noexcept {
    CLSJSONWriterKey(w, key);
    putUInt64(w, value);
    w->needsComma = 1;
}

// The sign survives only in the bits: -1 is written as 18446744073709551615.
void CLSJSONWriterInt64Entry(CLSJSONWriter* w, const char* key, std::int64_t value) noexcept {
    CLSJSONWriterUInt64Entry(w, key, static_cast<std::uint64_t>(value));
}

void CLSJSONWriterBoolEntry(CLSJSONWriter* w, const char* key, bool value) noexcept {
    CLSJSONWriterKey(w, key);
    putText(w, value ? "true" : "false");
    w->needsComma = 1;
}

void CLSJSONWriterArrayString(CLSJSONWriter* w, const char* value) noexcept {
    commaIfNeeded(w);
    putString(w, value);
    w->needsComma = 1;
}

void CLSJSONWriterSafeStringEntry(CLSJSONWriter* w, const char* key, const char* value, std::size_t limit) noexcept {
    CLSJSONWriterKey(w, key);
    putSafeString(w, value, limit);
    w->needsComma = 1;
}

// Same as SafeStringEntry, but as an array element with no key.
void CLSJSONWriterArraySafeString(CLSJSONWriter* w, const char* value, std::size_t limit) noexcept {
    commaIfNeeded(w);
    putSafeString(w, value, limit);
    w->needsComma = 1;
}
