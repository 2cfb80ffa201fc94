#pragma once

// AES-256 in ECB mode with PKCS#7 padding, on OpenSSL's EVP interface: the
// block cipher the crash reporter enciphers its identification header with.
// ECB is what the service's format asks for; it hides no repetition between
// blocks, so nothing else should pick it.
//
// Failures answer an error in the domain "CommonCrypto" with the status
// codes of that interface: a key that is not 32 bytes is kParamError; a
// ciphertext whose length is not a whole number of blocks is
// kAlignmentError; a ciphertext whose padding does not check out (a wrong key
// or damaged bytes) is kDecodeError.

#include <cstdint>
#include <span>
#include <string_view>

#include "Error.h"
#include "Value.h"

namespace platform {

class Cipher {
public:
    using Bytes = std::span<const std::uint8_t>;

    static constexpr std::string_view kErrorDomain = "CommonCrypto";
    static constexpr std::int64_t kParamError = -4300;
    static constexpr std::int64_t kAlignmentError = -4303;
    static constexpr std::int64_t kDecodeError = -4304;

    static constexpr std::size_t kAES256KeySize = 32;
    static constexpr std::size_t kAESBlockSize = 16;

    // The ciphertext is the plaintext padded to the next whole block (a full
    // block of padding when it already is one).
    static Expected<Data> aes256ECBEncrypt(Bytes key, Bytes plaintext);
    static Expected<Data> aes256ECBDecrypt(Bytes key, Bytes ciphertext);
};

}  // namespace platform
