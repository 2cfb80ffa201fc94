/*
 * Checks the digests, keyed digests and AES-256 ECB cipher against the openssl command-line tool.
 * Seeded random inputs are written to files in a temporary directory, and hex output or raw bytes
 * are compared. Sizes sit on and around block edges. Incremental updates, the single-use finish,
 * known text vectors, and the error codes for bad keys, lengths and padding are checked as well.
 */
#include <gtest/gtest.h>

#include <random>

#include "TestSupport.h"
#include "platform/Cipher.h"
#include "platform/Digest.h"

using namespace platform;
using testsupport::runCommand;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// The same size and seed always give the same bytes, so any failure can be reproduced.
Data randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Data d(n);
    for (auto& b : d) b = static_cast<std::uint8_t>(gen());
    return d;
}

fs::path writeBytes(const fs::path& path, const Data& bytes) {
    testsupport::writeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return path;
}

// The hexadecimal digest that "openssl dgst -r" prints first on its line.
std::string openssl(const std::string& arguments, const fs::path& file) {
    int status = -1;
    // The path reaches the shell inside single quotes, and a nonzero status fails the test with
    // the arguments shown.
    std::string out = runCommand("openssl dgst -r " + arguments + " '" + file.string() + "'", &status);
    EXPECT_EQ(status, 0) << arguments;
    // With -r the digest comes before a space and the file name, so everything up to the first
    // space is the hex value.
    return out.substr(0, out.find(' '));
}

// Sizes around the block boundaries of the digests (64 bytes) and the
// cipher (16 bytes), and one of several blocks of input buffers.
const std::size_t kSizes[] = {0, 1, 15, 16, 17, 55, 56, 63, 64, 65, 1000, 1 << 20};

}  // namespace

TEST(Digest, DigestsAndKeyedDigestsAgreeWithTheOpensslTool) {
    TempDir dir;
    // At 37 bytes the key stays under the 64-byte block, so HMAC uses it as it stands instead of
    // hashing it first.
    const Data key = randomBytes(37, 99);  // longer than nothing, shorter than a block
    for (std::size_t size : kSizes) {
        SCOPED_TRACE(size);
        const Data bytes = randomBytes(size, static_cast<unsigned>(size));
        const fs::path file = writeBytes(dir / "input", bytes);
        EXPECT_EQ(hexString(Digest::md5(bytes)), openssl("-md5", file));
        EXPECT_EQ(hexString(Digest::sha1(bytes)), openssl("-sha1", file));
        EXPECT_EQ(hexString(Digest::sha256(bytes)), openssl("-sha256", file));
        // The tool takes the HMAC key as hex through -macopt, so both sides key with the same
        // bytes.
        const std::string hexKey = "-mac HMAC -macopt hexkey:" + hexString(key);
        EXPECT_EQ(hexString(Digest::hmac(Digest::Algorithm::SHA1, key, bytes)), openssl("-sha1 " + hexKey, file));
        EXPECT_EQ(hexString(Digest::hmac(Digest::Algorithm::SHA256, key, bytes)), openssl("-sha256 " + hexKey, file));
    }
}

TEST(Digest, PiecesGiveTheDigestOfTheWhole) {
    const Data bytes = randomBytes(100000, 7);
    for (auto algorithm : {Digest::Algorithm::MD5, Digest::Algorithm::SHA1, Digest::Algorithm::SHA256}) {
        Digest whole(algorithm), pieces(algorithm);
        whole.update(bytes);
        // Pieces of 777 bytes never line up with the 64-byte blocks, and the last piece is
        // shorter: 100000 - 128 * 777 = 544 bytes.
        for (std::size_t at = 0; at < bytes.size(); at += 777)
            pieces.update(std::span(bytes).subspan(at, std::min<std::size_t>(777, bytes.size() - at)));
        const Data digest = whole.finish();
        EXPECT_EQ(digest.size(), Digest::length(algorithm));
        EXPECT_EQ(pieces.finish(), digest);
        EXPECT_THROW(whole.finish(), std::logic_error);
    }
}

TEST(Digest, KnownValuesOfTextAndTextKeys) {
    // The HMAC test vectors everyone quotes, with text keys.
    EXPECT_EQ(hexString(Digest::sha1(std::string_view("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hexString(Digest::hmacSHA1("key", "The quick brown fox jumps over the lazy dog")),
              "de7c9b85b8b78aa6bc8a7a36f70a90701c9db4d9");
    EXPECT_EQ(hexString(Digest::hmacSHA256("key", "The quick brown fox jumps over the lazy dog")),
              "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
    // An empty key is a key.
    EXPECT_EQ(hexString(Digest::hmacSHA1("", "")), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
}

TEST(Cipher, AES256ECBAgreesWithTheOpensslToolBothWays) {
    TempDir dir;
    const Data key = randomBytes(32, 5);
    // With -nosalt and -K the tool uses the raw key, with no salt or password derivation, and ECB
    // takes no IV, so its bytes must match Cipher's exactly.
    const std::string enc = "openssl enc -aes-256-ecb -nosalt -K " + hexString(key);
    for (std::size_t size : kSizes) {
        SCOPED_TRACE(size);
        const Data plain = randomBytes(size, static_cast<unsigned>(size) + 1);
        auto ours = Cipher::aes256ECBEncrypt(key, plain);
        ASSERT_TRUE(ours);
        // Worked sizes: 0 bytes gives 16 and 15 gives 16, but 16 gives 32, because an aligned
        // input gets a whole block of padding.
        EXPECT_EQ(ours->size(), (size / 16 + 1) * 16);  // PKCS#7 always adds padding
        const fs::path plainFile = writeBytes(dir / "plain", plain);
        int status = -1;
        std::string theirs = runCommand(enc + " -in '" + plainFile.string() + "'", &status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(std::string(ours->begin(), ours->end()), theirs);

        const fs::path cipherFile = writeBytes(dir / "cipher", *ours);
        std::string back = runCommand(enc + " -d -in '" + cipherFile.string() + "'", &status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(back, std::string(plain.begin(), plain.end()));
        auto decrypted = Cipher::aes256ECBDecrypt(key, *ours);
        ASSERT_TRUE(decrypted);
        EXPECT_EQ(*decrypted, plain);
    }
}

TEST(Cipher, BadKeysBlocksAndPaddingAreErrors) {
    const Data key = randomBytes(32, 1);
    const Data plain = randomBytes(40, 2);
    auto shortKey = Cipher::aes256ECBEncrypt(Data(16, 0), plain);
    ASSERT_FALSE(shortKey);
    EXPECT_EQ(shortKey.error().domain, Cipher::kErrorDomain);
    EXPECT_EQ(shortKey.error().code, Cipher::kParamError);

    auto cipher = Cipher::aes256ECBEncrypt(key, plain);
    ASSERT_TRUE(cipher);
    // Dropping one byte leaves the ciphertext off a 16-byte boundary.
    Data cut(cipher->begin(), cipher->end() - 1);
    EXPECT_EQ(Cipher::aes256ECBDecrypt(key, cut).error().code, Cipher::kAlignmentError);

    // Another key turns the last block into noise whose padding fails
    // (a 1-in-256 chance of valid-looking padding is excluded by this seed).
    auto wrong = Cipher::aes256ECBDecrypt(randomBytes(32, 3), *cipher);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().code, Cipher::kDecodeError);
}
