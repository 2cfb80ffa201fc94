/*
 * Hashes bytes with OpenSSL, either as a plain MD5, SHA-1 or SHA-256 digest or as an HMAC keyed
 * with one of them. A Digest owns a State holding one kind of OpenSSL context, chosen by the
 * constructor that ran; update() feeds bytes to it and finish() reads the result once, after which
 * both throw. The one-shot helpers hash plain digests directly through EVP_Digest, while hmac
 * builds a keyed Digest, feeds it and finishes it. Every OpenSSL status goes through check(),
 * which turns a failure into std::runtime_error.
 */
#include "Digest.h"

#include <array>
#include <stdexcept>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace platform {

namespace {

// The throw after the switch is reached only for a value outside the three enumerators, such as a
// cast integer.
const EVP_MD* mdFor(Digest::Algorithm algorithm) {
    switch (algorithm) {
        case Digest::Algorithm::MD5: return EVP_md5();
        case Digest::Algorithm::SHA1: return EVP_sha1();
        case Digest::Algorithm::SHA256: return EVP_sha256();
    }
    throw std::invalid_argument("unknown digest algorithm");
}

// Passed to OpenSSL as the HMAC digest parameter.
const char* nameFor(Digest::Algorithm algorithm) {
    switch (algorithm) {
        case Digest::Algorithm::MD5: return "MD5";
        case Digest::Algorithm::SHA1: return "SHA1";
        case Digest::Algorithm::SHA256: return "SHA256";
    }
    throw std::invalid_argument("unknown digest algorithm");
}

// Views the characters as bytes without copying; the span lasts only as long as the text.
Digest::Bytes bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// EVP calls answer 1 on success.
void check(int ok, const char* what) {
    if (ok != 1) throw std::runtime_error(std::string("OpenSSL: ") + what + " failed");
}

}  // namespace

// Either a plain digest context or a MAC context, never both.
struct Digest::State {
    // md is set for a plain digest, mac and macContext for HMAC; finished makes update and finish
    // refuse to run after the result was read.
    EVP_MD_CTX* md = nullptr;
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* macContext = nullptr;
    bool finished = false;

    // Frees the MAC context before the MAC it was made from; the free functions accept null, so
    // the unused pair is skipped.
    ~State() {
        EVP_MD_CTX_free(md);
        EVP_MAC_CTX_free(macContext);
        EVP_MAC_free(mac);
    }
};

// Output size in bytes as OpenSSL reports it: 16, 20 or 32.
std::size_t Digest::length(Algorithm algorithm) { return static_cast<std::size_t>(EVP_MD_get_size(mdFor(algorithm))); }

Digest::Digest(Algorithm algorithm) : state_(std::make_unique<State>()) {
    state_->md = EVP_MD_CTX_new();
    if (!state_->md) throw std::bad_alloc();
    check(EVP_DigestInit_ex(state_->md, mdFor(algorithm), nullptr), "EVP_DigestInit_ex");
}

Digest::Digest(Algorithm algorithm, Bytes key) : state_(std::make_unique<State>()) {
    state_->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!state_->mac) throw std::runtime_error("OpenSSL: no HMAC");
    state_->macContext = EVP_MAC_CTX_new(state_->mac);
    if (!state_->macContext) throw std::bad_alloc();
    // Held in a std::string because the parameter takes a non-const char*; it must outlive
    // EVP_MAC_init, which reads params.
    std::string digestName = nameFor(algorithm);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName.data(), 0),
        OSSL_PARAM_construct_end(),
    };
    // An empty key is a valid HMAC key; OpenSSL wants a non-null pointer for it.
    static const std::uint8_t kNoKey = 0;
    check(EVP_MAC_init(state_->macContext, key.empty() ? &kNoKey : key.data(), key.size(), params), "EVP_MAC_init");
}

Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(Bytes bytes) {
    if (state_->finished) throw std::logic_error("Digest: update after finish");
    // Empty input never reaches OpenSSL.
    if (bytes.empty()) return;
    if (state_->md)
        check(EVP_DigestUpdate(state_->md, bytes.data(), bytes.size()), "EVP_DigestUpdate");
    else
        check(EVP_MAC_update(state_->macContext, bytes.data(), bytes.size()), "EVP_MAC_update");
}

void Digest::update(std::string_view text) { update(bytesOf(text)); }

Data Digest::finish() {
    if (state_->finished) throw std::logic_error("Digest: finished twice");
    // Set before the OpenSSL call, so even a failed finish cannot be followed by another update or
    // finish.
    state_->finished = true;
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    std::size_t size = 0;
    if (state_->md) {
        unsigned int mdSize = 0;
        check(EVP_DigestFinal_ex(state_->md, out.data(), &mdSize), "EVP_DigestFinal_ex");
        size = mdSize;
    } else {
        // EVP_MAC_final writes the length into size and is bounded by the array size.
        check(EVP_MAC_final(state_->macContext, out.data(), &size, out.size()), "EVP_MAC_final");
    }
    return Data(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
}

namespace {

Data whole(Digest::Algorithm algorithm, Digest::Bytes bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int size = 0;
    check(EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, mdFor(algorithm), nullptr), "EVP_Digest");
    return Data(out.begin(), out.begin() + size);
}

}  // namespace

Data Digest::md5(Bytes bytes) { return whole(Algorithm::MD5, bytes); }
Data Digest::md5(std::string_view text) { return whole(Algorithm::MD5, bytesOf(text)); }
Data Digest::sha1(Bytes bytes) { return whole(Algorithm::SHA1, bytes); }
Data Digest::sha1(std::string_view text) { return whole(Algorithm::SHA1, bytesOf(text)); }
Data Digest::sha256(Bytes bytes) { return whole(Algorithm::SHA256, bytes); }
Data Digest::sha256(std::string_view text) { return whole(Algorithm::SHA256, bytesOf(text)); }

Data Digest::hmac(Algorithm algorithm, Bytes key, Bytes bytes) {
    Digest d(algorithm, key);
    d.update(bytes);
    return d.finish();
}

Data Digest::hmacSHA1(std::string_view key, std::string_view text) {
    return hmac(Algorithm::SHA1, bytesOf(key), bytesOf(text));
}

Data Digest::hmacSHA256(std::string_view key, std::string_view text) {
    return hmac(Algorithm::SHA256, bytesOf(key), bytesOf(text));
}

// Lower case, two characters per byte, high nibble first: 0xAB gives "ab"; empty input gives an
// empty string.
std::string hexString(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0f]);
    }
    return out;
}

}  // namespace platform
