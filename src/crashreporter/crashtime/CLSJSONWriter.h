#pragma once

// The crash record's JSON writer: async-signal-safe, no allocation, no
// formatted output.
//
// A record is one line: BeginRecord(name) ... EndRecord() writes
// {"name":...}\n. Objects and arrays nest; entries are a key and a value.
// Commas: a value that follows another value in the same object or array
// gets one, an empty object or array included.
//
// Strings are written between double quotes with the characters JSON does
// not allow bare escaped: \" \\ \n \r \t \b \f and \u00XX for the other
// control bytes. Every other byte (UTF-8 included) is written as it is, so
// ordinary values appear in the file byte for byte. nullptr is written as
// the string "(null)". Integers are unsigned 64-bit decimal numbers (made by
// hand, up to 20 digits); signed values are widened with their sign first.
//
// Output is gathered in the writer's buffer and written when it fills and
// at the end of every record, with writes that go on after short writes
// and EINTR: a crash in the middle of the record leaves whole lines behind.
// A writer on descriptor -1 writes nothing.
//
// The *Safe* variants read their string from memory that may be gone (heap
// blocks of the writable context, other images' memory) through the
// kernel, at most `limit` bytes: an unreadable string is written as
// "(string unreadable)", one that becomes unreadable part way ends there.

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kCLSJSONWriterBufferSize = 4096;

struct CLSJSONWriter {
    int fd = -1;
    std::int32_t depth = 0;
    std::uint8_t needsComma = 0;
    std::uint32_t used = 0;
    char buffer[kCLSJSONWriterBufferSize];
};

void CLSJSONWriterInit(CLSJSONWriter* writer, int fd) noexcept;
void CLSJSONWriterBeginRecord(CLSJSONWriter* writer, const char* key) noexcept;
void CLSJSONWriterEndRecord(CLSJSONWriter* writer) noexcept;
void CLSJSONWriterBeginObject(CLSJSONWriter* writer) noexcept;
void CLSJSONWriterEndObject(CLSJSONWriter* writer) noexcept;
void CLSJSONWriterBeginArray(CLSJSONWriter* writer) noexcept;
void CLSJSONWriterEndArray(CLSJSONWriter* writer) noexcept;
void CLSJSONWriterKey(CLSJSONWriter* writer, const char* key) noexcept;
void CLSJSONWriterStringEntry(CLSJSONWriter* writer, const char* key, const char* value) noexcept;
void CLSJSONWriterUInt64Entry(CLSJSONWriter* writer, const char* key, std::uint64_t value) noexcept;
void CLSJSONWriterInt64Entry(CLSJSONWriter* writer, const char* key, std::int64_t value) noexcept;
void CLSJSONWriterBoolEntry(CLSJSONWriter* writer, const char* key, bool value) noexcept;
void CLSJSONWriterArrayString(CLSJSONWriter* writer, const char* value) noexcept;
void CLSJSONWriterSafeStringEntry(CLSJSONWriter* writer, const char* key, const char* value,
                                  std::size_t limit) noexcept;
void CLSJSONWriterArraySafeString(CLSJSONWriter* writer, const char* value, std::size_t limit) noexcept;
// Writes what is buffered.
void CLSJSONWriterFlush(CLSJSONWriter* writer) noexcept;
