#include "DDData.h"

#include <array>
#include <openssl/evp.h>
#include <stdexcept>

#include "platform/Base64.h"

namespace DDData {

namespace {

platform::Data digest(const EVP_MD* md, const void* bytes, std::size_t size) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int outSize = 0;
    if (EVP_Digest(bytes, size, out.data(), &outSize, md, nullptr) != 1)
        throw std::runtime_error("EVP_Digest failed");
    return platform::Data(out.begin(), out.begin() + outSize);
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a Base64 character, or -1 for any other character.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

platform::Data md5Digest(Bytes bytes) { return digest(EVP_md5(), bytes.data(), bytes.size()); }
platform::Data md5Digest(std::string_view text) { return digest(EVP_md5(), text.data(), text.size()); }
platform::Data sha1Digest(Bytes bytes) { return digest(EVP_sha1(), bytes.data(), bytes.size()); }
platform::Data sha1Digest(std::string_view text) { return digest(EVP_sha1(), text.data(), text.size()); }

std::string hexStringValue(Bytes bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0f]);
    }
    return out;
}

std::string base64Encoded(Bytes bytes) { return platform::base64Encode(bytes); }

std::string base64Encoded(std::string_view text) {
    return base64Encoded(Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

platform::Data base64Decoded(std::string_view text) {
    platform::Data out;
    out.reserve(text.size() / 4 * 3);
    std::array<std::uint32_t, 4> pending{};
    std::size_t count = 0;
    for (char c : text) {
        if (c == '=') {
            const std::uint32_t group =
                (pending[0] << 18) | (pending[1] << 12) | (pending[2] << 6) | pending[3];
            if (count == 1 || count == 2) {
                out.push_back(static_cast<std::uint8_t>(group >> 16));
            } else if (count == 3) {
                out.push_back(static_cast<std::uint8_t>(group >> 16));
                out.push_back(static_cast<std::uint8_t>(group >> 8));
            }
            return out;
        }
        const int v = base64Value(c);
        if (v < 0) continue;
        pending[count++] = static_cast<std::uint32_t>(v);
        if (count == 4) {
            const std::uint32_t group =
                (pending[0] << 18) | (pending[1] << 12) | (pending[2] << 6) | pending[3];
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            pending = {};
            count = 0;
        }
    }
    return out;
}

}  // namespace DDData
