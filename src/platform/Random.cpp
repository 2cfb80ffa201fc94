/*
 * Provides random bytes, integers and reals from OpenSSL's RAND_bytes, or from whatever source a
 * test has installed.
 */
#include "Random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>

#include "Error.h"

namespace platform {

namespace {

// Guards only testSource: fill copies the pointer under the lock and draws outside it, so a source
// replaced during a draw stays alive until that draw ends.
std::mutex sourceMutex;
std::shared_ptr<RandomSource> testSource;

void systemFill(std::span<std::uint8_t> out) {
    // RAND_bytes takes an int length; fill in slices.
    while (!out.empty()) {
        std::size_t n = std::min<std::size_t>(out.size(), INT_MAX);
        if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
            // A failed call throws instead of returning partly filled output.
            throw Exception("RandomSourceException",
                            "The system's random generator failed (OpenSSL error " +
                                std::to_string(ERR_get_error()) + ").");
        }
        out = out.subspan(n);
    }
}

}  // namespace

void SeededRandomSource::fill(std::span<std::uint8_t> out) {
    std::lock_guard lock(mutex_);
    std::size_t i = 0;
    while (i < out.size()) {
        // One splitmix64 step yields 8 bytes, written low byte first. Leftover bytes of a step are
        // dropped, so two fills of 4 bytes differ from one fill of 8.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        for (int k = 0; k < 8 && i < out.size(); ++k, ++i) out[i] = static_cast<std::uint8_t>(z >> (8 * k));
    }
}

void Random::fill(std::span<std::uint8_t> out) {
    std::shared_ptr<RandomSource> source;
    {
        std::lock_guard lock(sourceMutex);
        source = testSource;
    }
    if (source) source->fill(out);
    else systemFill(out);
}

Data Random::bytes(std::size_t count) {
    Data data(count);
    fill(data);
    return data;
}

std::uint32_t Random::uint32() {
    std::uint8_t b[4];
    fill(b);
    std::uint32_t v;
    // The bytes are copied in native byte order.
    std::memcpy(&v, b, sizeof v);
    return v;
}

std::uint64_t Random::uint64() {
    std::uint8_t b[8];
    fill(b);
    std::uint64_t v;
    std::memcpy(&v, b, sizeof v);
    return v;
}

std::uint64_t Random::uniform(std::uint64_t bound) {
    if (bound == 0) return 0;
    // Reject the top partial block so that every residue is equally likely.
    std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    for (;;) {
        std::uint64_t v = uint64();
        if (v < limit) return v % bound;
    }
}

// The top 53 bits times 2^-53 give multiples of 2^-53 from 0 up to just below 1.
double Random::unit() { return static_cast<double>(uint64() >> 11) * 0x1.0p-53; }

void Random::setSourceForTesting(std::shared_ptr<RandomSource> source) {
    std::lock_guard lock(sourceMutex);
    testSource = std::move(source);
}

}  // namespace platform
