/*
 * Runs AES-256-ECB through OpenSSL's EVP interface in both directions: the two public methods call
 * one routine with a direction flag, which checks the key and the ciphertext length, feeds the
 * input in pieces, then finishes the padding. Failures come back as Unexpected errors in Cipher's
 * domain; only a failed context allocation throws.
 */
#include "Cipher.h"

#include <memory>

#include <openssl/evp.h>

namespace platform {

namespace {

Error cryptError(std::int64_t code, std::string_view what) {
    return Error::withDescription(std::string(Cipher::kErrorDomain), code, std::string(what));
}

using ContextPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Expected<Data> run(bool encrypt, Cipher::Bytes key, Cipher::Bytes input) {
    if (key.size() != Cipher::kAES256KeySize)
        return Unexpected(cryptError(Cipher::kParamError, "An AES-256 key is 32 bytes"));
    // An empty ciphertext passes this check; plaintext of any length is accepted.
    if (!encrypt && input.size() % Cipher::kAESBlockSize != 0)
        return Unexpected(cryptError(Cipher::kAlignmentError, "The ciphertext is not a whole number of blocks"));
    ContextPtr context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context) throw std::bad_alloc();
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1)
        return Unexpected(cryptError(Cipher::kParamError, "The cipher cannot start"));
    // One spare block holds the padding encryption adds: a 20-byte plaintext becomes 32 bytes, a
    // 16-byte one 32.
    Data out(input.size() + Cipher::kAESBlockSize);
    int written = 0;
    // OpenSSL takes the length as an int: feed large inputs in pieces.
    std::size_t done = 0;
    std::size_t total = 0;
    // 2^30 fits in an int.
    constexpr std::size_t kPiece = 1 << 30;
    while (done < input.size()) {
        const std::size_t n = std::min(kPiece, input.size() - done);
        if (EVP_CipherUpdate(context.get(), out.data() + total, &written, input.data() + done, static_cast<int>(n)) != 1)
            return Unexpected(cryptError(Cipher::kDecodeError, "The cipher failed"));
        done += n;
        total += static_cast<std::size_t>(written);
    }
    // Encrypting, this writes the padding block; decrypting, it checks and strips the padding, so
    // resize shrinks the output.
    if (EVP_CipherFinal_ex(context.get(), out.data() + total, &written) != 1)
        return Unexpected(cryptError(Cipher::kDecodeError, "The padding of the ciphertext is not valid"));
    total += static_cast<std::size_t>(written);
    out.resize(total);
    return out;
}

}  // namespace

Expected<Data> Cipher::aes256ECBEncrypt(Bytes key, Bytes plaintext) { return run(true, key, plaintext); }
Expected<Data> Cipher::aes256ECBDecrypt(Bytes key, Bytes ciphertext) { return run(false, key, ciphertext); }

}  // namespace platform
