#include "platform/StringHash.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using platform::stableStringHash;

static_assert(stableStringHash("") == -2128831035);

TEST(StringHash, GivesTheFixedValuesOfTheExactBytes) {
    const std::pair<std::string_view, std::int32_t> cases[] = {
        {"", -2128831035},                 // 0x811C9DC5, the offset basis
        {"a", -468965076},                 // 0xE40C292C
        {"foobar", -1080231576},           // 0xBF9CF968
        {"content.xml", 1374839765},
        {"Report.odt", 1241115416},
        {"report.odt", -201326216},        // letter case changes the hash
        {"Préface.odp", 1359931481},       // UTF-8 bytes
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(stableStringHash(text), expected) << text;
    }
}

TEST(StringHash, NegativeHashesFormatWithTheirSign) {
    // Names made with "%d" of the hash show the sign of a hash with bit 31 set.
    EXPECT_EQ(fmt::format("odf{}", stableStringHash("report.odt")), "odf-201326216");
    EXPECT_EQ(fmt::format("odf{}", stableStringHash("Report.odt")), "odf1241115416");
}

TEST(StringHash, CoversEveryByteIncludingNul) {
    EXPECT_NE(stableStringHash(std::string_view("a\0b", 3)), stableStringHash(std::string_view("a\0c", 3)));
    EXPECT_NE(stableStringHash(std::string_view("a\0", 2)), stableStringHash("a"));
}
