/*
 * Checks base64 encoding of text and raw bytes, with padding when the input length is not a
 * multiple of three, and optional line breaks.
 */
#include "platform/Base64.h"

#include <gtest/gtest.h>

using platform::base64Encode;

TEST(Base64, EncodesTheStandardVectorsAndWrapsLines) {
    // RFC 4648 test vectors.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(base64Encode(std::string_view(in)), out) << in;

    const std::uint8_t high[] = {0xff, 0xfe, 0xfd};
    EXPECT_EQ(base64Encode(std::span<const std::uint8_t>(high)), "//79");
    // A break after every four characters, none after the last.
    EXPECT_EQ(base64Encode(std::string_view("foobar"), 4), "Zm9v\r\nYmFy");
    // A short last group still carries its padding after the break.
    EXPECT_EQ(base64Encode(std::string_view("foob"), 4), "Zm9v\r\nYg==");
}
