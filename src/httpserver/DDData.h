#pragma once

// Digests, hexadecimal and Base64 for byte buffers, as the HTTP server's
// authentication and upload code use them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/Value.h"

namespace DDData {

using Bytes = std::span<const std::uint8_t>;

// The 16-byte MD5 digest of the bytes.
platform::Data md5Digest(Bytes bytes);
platform::Data md5Digest(std::string_view text);
// The 20-byte SHA-1 digest of the bytes.
platform::Data sha1Digest(Bytes bytes);
platform::Data sha1Digest(std::string_view text);

// Two lower-case hexadecimal digits per byte.
std::string hexStringValue(Bytes bytes);

// Base64 with the standard alphabet (A-Z a-z 0-9 + /), "=" padding and no
// line breaks.
std::string base64Encoded(Bytes bytes);
std::string base64Encoded(std::string_view text);

// Lenient Base64 decoding: characters outside the alphabet are skipped
// (blanks, line breaks); every four alphabet characters give three bytes.
// The first "=" ends the input: one or two pending characters then give one
// byte, three give two. Pending characters at the end of input without "="
// give nothing.
platform::Data base64Decoded(std::string_view text);

}  // namespace DDData
