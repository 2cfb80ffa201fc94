/*
 * Checks the UUID type. Random UUIDs must be distinct version 4 text in upper case, and a seeded
 * random source must repeat them. Parsing accepts only the 36-character hyphenated form, in either
 * case, and Python's uuid module must read the generated text as version 4 of the RFC 4122
 * variant.
 */
#include "platform/UUID.h"

#include <gtest/gtest.h>

#include <set>

#include "TestSupport.h"
#include "platform/Random.h"

using platform::RandomSourceScope;
using platform::UUID;

namespace {

// 8-4-4-4-12 upper-case hexadecimal digits, version 4, RFC 4122 variant.
bool isCanonicalVersion4(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Hyphens must sit at 8, 13, 18 and 23 and nowhere else; every other character must be an
        // upper-case hex digit.
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen != (c == '-')) return false;
        if (!hyphen && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    // Index 14 is the version digit; index 19 holds the variant, whose top two bits 10 allow only
    // 8, 9, A or B.
    return text[14] == '4' && std::string_view("89AB").find(text[19]) != std::string_view::npos;
}

}  // namespace

TEST(UUID, NewUuidsAreUpperCaseVersion4Text) {
    // The lower-case text and the version 3 text must fail, which shows the checker can reject.
    EXPECT_FALSE(isCanonicalVersion4("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    EXPECT_FALSE(isCanonicalVersion4("E621E1F8-C36C-395A-93FC-0C247A3E6E5F"));
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string text = UUID::random().string();
        ASSERT_TRUE(isCanonicalVersion4(text)) << text;
        seen.insert(text);
    }
    // A repeat among the 1000 would show up as a smaller set.
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(UUID, SeededSourceRepeatsTheSameUuids) {
    std::string first, second;
    {
        // The same seed in each scope makes UUID::random draw the same bytes.
        RandomSourceScope seeded(1);
        first = UUID::random().string();
    }
    {
        RandomSourceScope seeded(1);
        second = UUID::random().string();
    }
    EXPECT_EQ(first, second);
}

TEST(UUID, ParsesCanonicalTextInEitherCase) {
    auto upper = UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    auto lower = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(upper);
    ASSERT_TRUE(lower);
    EXPECT_EQ(*upper, *lower);
    EXPECT_EQ(lower->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    UUID::Bytes expected = {0xE6, 0x21, 0xE1, 0xF8, 0xC3, 0x6C, 0x49, 0x5A,
                            0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E, 0x6E, 0x5F};
    EXPECT_EQ(upper->bytes(), expected);
    EXPECT_EQ(UUID(expected), *upper);
}

TEST(UUID, RefusesEverythingButTheCanonicalForm) {
    const char* invalid[] = {
        "",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5",    // one digit short
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",  // one too many
        "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
        "urn:uuid:E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "E621E1F8C36C495A93FC0C247A3E6E5F",
        "E621E1F8-C36C-495A-93FC_0C247A3E6E5F",
        "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
    };
    for (const char* text : invalid) {
        EXPECT_FALSE(UUID::parse(text).has_value()) << text;
    }
    // Given with length 37, the trailing NUL is part of the input and must be refused rather than
    // taken as the end of a C string.
    EXPECT_FALSE(UUID::parse(std::string_view("E621E1F8-C36C-495A-93FC-0C247A3E6E5F\0", 37)).has_value());
}

TEST(UUID, PythonReadsOurUuidsAsVersion4) {
    std::string text = UUID::random().string();
    int status = 0;
    std::string out = testsupport::runCommand(
        testsupport::python3() + " -c \"import uuid,sys; u=uuid.UUID('" + text + "'); print(u.version, u.variant == uuid.RFC_4122)\"",
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "4 True\n");
}
