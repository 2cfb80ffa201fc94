#pragma once

// The reader of the crash record's JSON dialect (what CLSJSONWriter
// writes), used at the next start to read a record back.
//
// CLSJSONReaderReadRecord reads the next object of the file (one record,
// one line) and answers it as a dictionary, or nothing at the end or on
// anything that is not an object. The reader forgives the way a record can
// be damaged: an object missing its ":" or holding a value that cannot be
// read ends there and keeps what was read; an array ends at a value it
// cannot read; commas between array values may be missing; a read error
// ends every construct.
//
// Values:
// - strings with JSON's escapes decoded (\" \\ \/ \b \f \n \r \t \uXXXX,
//   surrogate pairs joined); a string longer than 10239 bytes (decoded) or
//   with a bad escape reads as nothing; bytes that are not UTF-8 give the
//   string "(invalid UTF8)";
// - numbers: a run of the digits 0-9 (no sign, fraction or exponent) as an
//   unsigned 64-bit integer (arithmetic wraps like the writer's);
// - true and false; any other literal (null included) reads as nothing.

#include <cstddef>
#include <optional>

#include "platform/Value.h"

inline constexpr std::size_t kCLSJSONReaderStringLimit = 10239;

struct CLSJSONReader {
    explicit CLSJSONReader(int fd) : fd(fd) {}
    int fd;
    // The current byte (0 after a failed read) and the read-ahead buffer.
    unsigned char current = 0;
    unsigned char buffer[4096];
    std::size_t available = 0;
    std::size_t position = 0;
};

std::optional<platform::Value> CLSJSONReaderReadRecord(CLSJSONReader& reader);
