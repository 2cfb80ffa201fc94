/*
 * Checks the byte, number and range helpers against fixed expectations: digests and their hex
 * text, Base64 in both directions, two number parsers of different strictness, and range
 * arithmetic. Most tests run a table of cases through one helper and stream the input after each
 * check, so a failing row names itself. The digest checks compare hex text, so they also depend on
 * the hex test holding.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "httpserver/DDData.h"
#include "httpserver/DDNumber.h"
#include "httpserver/DDRange.h"
#include "platform/Value.h"

using platform::Data;
using platform::toData;
using platform::toString;

namespace {

// Turns a digest into lowercase hex so that it can be compared with the usual printed form of
// digest values.
std::string hex(const Data& d) { return DDData::hexStringValue(d); }

}  // namespace

// The expected strings are the well-known MD5 and SHA-1 values for empty text and for "abc"; the
// sizes 16 and 20 are the fixed digest lengths of those two algorithms.
TEST(DDData, DigestsMatchTheKnownVectors) {
    EXPECT_EQ(hex(DDData::md5Digest(std::string_view(""))), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(hex(DDData::md5Digest(std::string_view("abc"))), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(hex(DDData::sha1Digest(std::string_view("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hex(DDData::sha1Digest(std::string_view(""))), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // The byte and text forms agree.
    EXPECT_EQ(DDData::md5Digest(toData("abc")), DDData::md5Digest(std::string_view("abc")));
    EXPECT_EQ(DDData::md5Digest(toData("abc")).size(), 16u);
    EXPECT_EQ(DDData::sha1Digest(toData("abc")).size(), 20u);
}

TEST(DDData, HexIsTwoLowerCaseDigitsPerByte) {
    EXPECT_EQ(DDData::hexStringValue(Data{}), "");
    // Each byte gives exactly two digits, with its leading zero kept: 0x00 gives "00", 0x0f gives
    // "0f", 0xa0 gives "a0" and 0xff gives "ff".
    EXPECT_EQ(DDData::hexStringValue(Data{0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
}

// Inputs of one to four bytes cover every padding case: one leftover byte ends in "==", two end in
// "=", three need no padding, and "abcd" is three bytes plus one leftover.
TEST(DDData, Base64EncodesWithPadding) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},          {"a", "YQ=="},       {"ab", "YWI="},
        {"abc", "YWJj"},   {"abcd", "YWJjZA=="}, {"user:pass word", "dXNlcjpwYXNzIHdvcmQ="},
        {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& c : cases) EXPECT_EQ(DDData::base64Encoded(std::string_view(c.in)), c.out) << c.in;
    // Long input gets no line breaks.
    EXPECT_EQ(DDData::base64Encoded(std::string(300, 'x')).find('\n'), std::string::npos);
}

// A group of four characters makes three bytes. A shorter tail with no "=" after it is dropped, so
// "YWJjZA" keeps only the bytes from "YWJj".
TEST(DDData, Base64DecodingSkipsForeignCharactersAndStopsAtPadding) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"YWJj", "abc"},
        {"YW Jj", "abc"},           // a blank inside is skipped
        {"YW\r\nJj\n", "abc"},      // so are line breaks
        {"YWI", ""},                // three pending characters without "=" give nothing
        {"YWJjZA", "abc"},          // ... and only those are lost
        {"YWI=", "ab"},
        {"YQ==", "a"},
        {"YQ=", "a"},
        {"YWJj=ZGVm", "abc"},       // "=" with nothing pending ends the input
        {"YWI=ZGVm", "ab"},         // decoding ends at the first "="
        {"dXNlcjpwYXNzIHdvcmQ=", "user:pass word"},
        {"", ""},
        {"!!!!", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(toString(DDData::base64Decoded(c.in)), c.out) << c.in;
    // One pending character and "=" give one byte from its six bits.
    EXPECT_EQ(DDData::base64Decoded("Y="), (Data{0x60}));
}

// Lengths 0 to 3 cover every remainder modulo 3. Lengths 254, 255 and 256 have remainders 2, 0 and
// 1 and reach the top byte values.
TEST(DDData, Base64RoundTripsEveryByteValue) {
    Data all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    for (std::size_t len : {0u, 1u, 2u, 3u, 254u, 255u, 256u}) {
        Data part(all.begin(), all.begin() + len);
        EXPECT_EQ(DDData::base64Decoded(DDData::base64Encoded(part)), part) << len;
    }
}

// parseString accepts leading blanks, a sign and trailing junk. On overflow it fails and stores
// the largest value. On empty or non-numeric text it fails and stores 0. A negative unsigned value
// fails instead of wrapping around.
TEST(DDNumber, ParsesLikeTheCLibrary) {
    struct Case {
        std::string text;
        bool ok;
        std::uint64_t value;
    } unsignedCases[] = {
        {"500", true, 500},
        {"500x", true, 500},
        {"  42", true, 42},
        {"+7", true, 7},
        {"0", true, 0},
        {"-0", true, 0},
        {"18446744073709551615", true, std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", false, std::numeric_limits<std::uint64_t>::max()},
        {"", false, 0},
        {"x", false, 0},
        {" ", false, 0},
        {"-1", false, 0},  // a negative size is refused, not wrapped around
        {"- 1", false, 0},
    };
    for (const auto& c : unsignedCases) {
        // The starting value 12345 shows that parseString writes the output on every input,
        // including the ones that fail.
        std::uint64_t v = 12345;
        EXPECT_EQ(DDNumber::parseString(c.text, v), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(v, c.value) << '"' << c.text << '"';
    }

    struct SignedCase {
        std::string text;
        bool ok;
        std::int64_t value;
    } signedCases[] = {
        {"500", true, 500},
        {"-500", true, -500},
        {"\t-3z", true, -3},
        {"9223372036854775807", true, std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", false, std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775809", false, std::numeric_limits<std::int64_t>::min()},
        {"", false, 0},
        {"abc", false, 0},
    };
    // For signed text, overflow above the range stores the maximum and overflow below it stores
    // the minimum. Both cases still return false.
    for (const auto& c : signedCases) {
        std::int64_t v = 12345;
        EXPECT_EQ(DDNumber::parseString(c.text, v), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(v, c.value) << '"' << c.text << '"';
    }
}

// parseDigits takes ASCII digits only, though leading zeros are allowed. Any blank, sign,
// separator or "0x" prefix fails. So does a value above the 64-bit maximum.
TEST(DDNumber, ProtocolNumbersAreDigitsOnly) {
    const struct {
        std::string text;
        bool ok;
        std::uint64_t value;
    } cases[] = {
        {"0", true, 0},
        {"500", true, 500},
        {"007", true, 7},
        {"18446744073709551615", true, std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", false, 12345},
        {"99999999999999999999", false, 12345},
        {"", false, 12345},
        {"500x", false, 12345},
        {" 42", false, 12345},
        {"42 ", false, 12345},
        {"+7", false, 12345},
        {"-1", false, 12345},
        {"-0", false, 12345},
        {"1,2", false, 12345},
        {"0x10", false, 12345},
    };
    for (const auto& c : cases) {
        // Unlike parseString, a failing parseDigits leaves the output untouched, so every failing
        // row expects 12345 to remain.
        std::uint64_t v = 12345;
        EXPECT_EQ(DDNumber::parseDigits(c.text, v), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(v, c.value) << '"' << c.text << '"';
    }
}

// A range is {location, length}. {0, 6} and {5, 5} share only position 5, which gives {5, 1}.
// Ranges that just touch give an empty result at the later start, {5, 0}. Ranges that are apart
// give {0, 0}.
TEST(DDRange, Intersection) {
    struct Case {
        DDRange a, b, expected;
    } cases[] = {
        {{0, 5}, {5, 5}, {5, 0}},    // touching ranges meet in nothing
        {{0, 6}, {5, 5}, {5, 1}},
        {{5, 5}, {0, 6}, {5, 1}},    // order does not matter
        {{0, 5}, {6, 5}, {0, 0}},    // apart
        {{6, 5}, {0, 5}, {0, 0}},
        {{0, 100}, {10, 5}, {10, 5}},  // one inside the other
        {{3, 4}, {3, 4}, {3, 4}},
        {{std::numeric_limits<std::uint64_t>::max() - 1, 10}, {0, 5}, {0, 0}},  // no wrap-around
    };
    // In the last case the first range's end would pass the 64-bit maximum. The expected {0, 0}
    // shows that this does not wrap around into a false overlap with {0, 5}.
    for (const auto& c : cases) {
        EXPECT_EQ(DDIntersectionRange(c.a, c.b), c.expected)
            << DDStringFromRange(c.a) << " & " << DDStringFromRange(c.b);
        // The length of the overlap must not depend on which range comes first.
        EXPECT_EQ(DDIntersectionRange(c.a, c.b).length, DDIntersectionRange(c.b, c.a).length);
    }
}

TEST(DDRange, EndsAndMembership) {
    // The end of a range is its location plus its length, so {5, 5} ends at 10.
    EXPECT_EQ(DDMaxRange(DDMakeRange(5, 5)), 10u);
    // An end past the 64-bit maximum stays at the maximum instead of wrapping around.
    EXPECT_EQ(DDMaxRange(DDMakeRange(std::numeric_limits<std::uint64_t>::max(), 2)),
              std::numeric_limits<std::uint64_t>::max());
    // Ranges are half-open: {5, 1} holds 5 but neither 4 nor 6, and an empty range holds nothing.
    EXPECT_TRUE(DDLocationInRange(5, DDMakeRange(5, 1)));
    EXPECT_FALSE(DDLocationInRange(6, DDMakeRange(5, 1)));
    EXPECT_FALSE(DDLocationInRange(4, DDMakeRange(5, 1)));
    EXPECT_FALSE(DDLocationInRange(5, DDMakeRange(5, 0)));
    // The text form is "{location, length}".
    EXPECT_EQ(DDStringFromRange(DDMakeRange(1, 2)), "{1, 2}");
}
