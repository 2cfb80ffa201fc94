#pragma once

// The random-source seam. Every random draw of the system (nonces, tokens,
// UUIDs, temporary names, back-off jitter) goes through Random, so that tests
// can make it deterministic.
//
// By default every draw comes from OpenSSL's cryptographically strong
// generator (RAND_bytes), so any of them may serve for nonces, tokens and
// keys. A test installs another source with RandomSourceScope; while it is
// installed, all draws (those of UUIDs included) come from it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "Value.h"

namespace platform {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // Fills out completely. Called from any thread.
    virtual void fill(std::span<std::uint8_t> out) = 0;
};

// A deterministic source for tests: the same seed gives the same bytes.
// (splitmix64; not for secrets.)
class SeededRandomSource : public RandomSource {
public:
    explicit SeededRandomSource(std::uint64_t seed) : state_(seed) {}
    void fill(std::span<std::uint8_t> out) override;

private:
    std::mutex mutex_;
    std::uint64_t state_;
};

class Random {
public:
    static void fill(std::span<std::uint8_t> out);
    static Data bytes(std::size_t count);
    static std::uint32_t uint32();
    static std::uint64_t uint64();
    // Uniform in [0, bound), without modulo bias; 0 when bound is 0.
    static std::uint64_t uniform(std::uint64_t bound);
    // Uniform in [0, 1), 53 random bits.
    static double unit();

    // Test seam: the source of every draw (none: back to the default).
    static void setSourceForTesting(std::shared_ptr<RandomSource> source);
};

// Installs a source for the life of the object (tests).
class RandomSourceScope {
public:
    explicit RandomSourceScope(std::shared_ptr<RandomSource> source) {
        Random::setSourceForTesting(std::move(source));
    }
    // A SeededRandomSource with the seed.
    explicit RandomSourceScope(std::uint64_t seed) : RandomSourceScope(std::make_shared<SeededRandomSource>(seed)) {}
    ~RandomSourceScope() { Random::setSourceForTesting(nullptr); }
    RandomSourceScope(const RandomSourceScope&) = delete;
    RandomSourceScope& operator=(const RandomSourceScope&) = delete;
};

}  // namespace platform
