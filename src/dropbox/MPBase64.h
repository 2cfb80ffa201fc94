#pragma once

// The OAuth toolkit's Base64 routines: standard alphabet and "=" padding, the
// encoder breaking lines after every 72 characters (CR LF, also after a
// final line of exactly 72), the decoder skipping white space and any
// character outside the alphabet and stopping at the first "=". Both write
// into a buffer the caller gives and refuse (writing nothing) when it is too
// small. The request class decodes its built-in root certificates with
// MPBase64Decode; HMAC-SHA1 signatures are encoded with MPBase64Encode.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Value.h"

// 3 x ceil(length / 4): room enough to decode `length` characters.
std::size_t MPBase64EstimateDecodedSize(std::size_t inputLength);

// The room the encoding of `inputLength` bytes takes: N + 2 x floor(N / 72)
// with N = 4 x ceil(inputLength / 3).
std::size_t MPBase64EncodedSize(std::size_t inputLength);

// Encodes; *capacity is the room at `output` on entry and the characters
// written on success. Too little room: false, nothing written, *capacity
// unchanged.
bool MPBase64Encode(const std::uint8_t* input, std::size_t length, char* output, std::size_t* capacity);

// Decodes; *capacity is the room at `output` on entry (at least the
// estimate) and the bytes written on success. A lone character left at the
// end (no byte's worth of bits) gives no byte.
bool MPBase64Decode(const char* input, std::size_t length, std::uint8_t* output, std::size_t* capacity);

// The same on strings and Data.
std::string MPBase64EncodeString(std::span<const std::uint8_t> bytes);
platform::Data MPBase64DecodeString(std::string_view text);
