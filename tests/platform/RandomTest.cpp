#include "platform/Random.h"

#include <gtest/gtest.h>

#include <set>

using namespace platform;

TEST(Random, SeededSourceIsDeterministic) {
    Data first, second, other;
    {
        RandomSourceScope seeded(99);
        first = Random::bytes(64);
    }
    {
        RandomSourceScope seeded(99);
        second = Random::bytes(64);
    }
    {
        RandomSourceScope seeded(100);
        other = Random::bytes(64);
    }
    EXPECT_EQ(first, second);
    EXPECT_NE(first, other);
}

TEST(Random, SeededSourceIsSplitMix64) {
    // The first outputs of splitmix64 from seed 0, a published sequence.
    RandomSourceScope seeded(0);
    EXPECT_EQ(Random::uint64(), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(Random::uint64(), 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(Random::uint64(), 0x06C45D188009454Full);
}

TEST(Random, DefaultSourceIsNotTheSeededOne) {
    Data seeded;
    {
        RandomSourceScope scope(0);
        seeded = Random::bytes(32);
    }
    // After the scope the system generator is back: 32 fresh bytes neither
    // repeat the seeded ones nor each other.
    Data a = Random::bytes(32);
    Data b = Random::bytes(32);
    EXPECT_NE(a, seeded);
    EXPECT_NE(a, b);
    EXPECT_EQ(Random::bytes(0).size(), 0u);
    EXPECT_EQ(Random::bytes(100000).size(), 100000u);
}

TEST(Random, UniformStaysInRangeAndReachesEveryValue) {
    RandomSourceScope seeded(5);
    EXPECT_EQ(Random::uniform(0), 0u);
    EXPECT_EQ(Random::uniform(1), 0u);
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 2000; ++i) {
        std::uint64_t v = Random::uniform(7);
        ASSERT_LT(v, 7u);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 7u);
    for (int i = 0; i < 2000; ++i) {
        double u = Random::unit();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}

TEST(Random, UniformHasNoModuloBias) {
    // With bound 3 * 2^62, plain modulo would make values below 2^62 twice
    // as likely as the rest (about 1/2 instead of 1/3 of all draws).
    RandomSourceScope seeded(11);
    const std::uint64_t bound = 3ull << 62;
    int low = 0;
    const int draws = 30000;
    for (int i = 0; i < draws; ++i) {
        if (Random::uniform(bound) < (1ull << 62)) ++low;
    }
    EXPECT_NEAR(static_cast<double>(low) / draws, 1.0 / 3, 0.02);
}
