#pragma once

// Message digests and keyed digests (HMAC) on OpenSSL's EVP interface: MD5,
// SHA-1 and SHA-256, whole or fed piece by piece. Every digest the system
// makes (HTTP digest authentication, OAuth 1.0 signatures, the crash
// reporter's keys and hashes) goes through here.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Value.h"

namespace platform {

class Digest {
public:
    enum class Algorithm { MD5, SHA1, SHA256 };
    using Bytes = std::span<const std::uint8_t>;

    // Digest length in bytes: 16, 20, 32.
    static std::size_t length(Algorithm algorithm);

    // A digest fed piece by piece; finish() answers it and the object is
    // spent (a second finish() throws std::logic_error).
    explicit Digest(Algorithm algorithm);
    // A keyed digest (HMAC) with that key.
    Digest(Algorithm algorithm, Bytes key);
    ~Digest();
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;

    void update(Bytes bytes);
    void update(std::string_view text);
    Data finish();

    // Whole-buffer forms.
    static Data md5(Bytes bytes);
    static Data md5(std::string_view text);
    static Data sha1(Bytes bytes);
    static Data sha1(std::string_view text);
    static Data sha256(Bytes bytes);
    static Data sha256(std::string_view text);
    static Data hmac(Algorithm algorithm, Bytes key, Bytes bytes);
    static Data hmacSHA1(std::string_view key, std::string_view text);
    static Data hmacSHA256(std::string_view key, std::string_view text);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Two lower-case hexadecimal digits per byte ("a9993e36...").
std::string hexString(std::span<const std::uint8_t> bytes);

}  // namespace platform
