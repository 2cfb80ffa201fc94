/*
 * Tests percent encoding and decoding: percentEncode with each predefined allowed set, formEncode,
 * percentDecode with its plusAsSpace and requireUTF8 options and its error reports, building and
 * parsing queries in percent and form encoding, and isValidUTF8. Each PercentEncodingSet names the
 * bytes that pass unchanged; every other byte becomes "%" followed by two upper-case hex digits.
 */
#include "platform/PercentEncoding.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/Random.h"

using namespace platform;

namespace {

struct EncodeCase {
    const char* name;
    std::string input;
    // The bytes that pass unescaped; any other byte of input is escaped.
    PercentEncodingSet set;
    std::string expected;
};

}  // namespace

TEST(PercentEncoding, EncodesByteByByteWithEachSet) {
    // Each row gives the input, the set and the exact output. The last row uses with("%") so the
    // existing "%25" stays, while the blank still becomes "%20".
    const EncodeCase cases[] = {
        {"unreserved stay", "AZaz09-._~", kUnreservedSet, "AZaz09-._~"},
        {"blank is %20", "a b", kUnreservedSet, "a%20b"},
        {"every reserved character escaped",
         "!*'();:@&=+$,/?#[]", kUnreservedSet, "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%23%5B%5D"},
        {"percent escaped", "100%", kUnreservedSet, "100%25"},
        {"controls and DEL", std::string("\n\t\x7f\0", 4), kUnreservedSet, "%0A%09%7F%00"},
        {"two-byte UTF-8", "é", kUnreservedSet, "%C3%A9"},
        {"three-byte UTF-8", "€", kUnreservedSet, "%E2%82%AC"},
        {"four-byte UTF-8", "\xF0\x9F\x98\x80", kUnreservedSet, "%F0%9F%98%80"},
        {"path keeps its delimiters", "/a b/c;d=e@f:g+h", kPathSet, "/a%20b/c;d=e@f:g+h"},
        {"path escapes query and fragment marks", "/a?b#c", kPathSet, "/a%3Fb%23c"},
        {"segment escapes slash", "a/b c", kPathSegmentSet, "a%2Fb%20c"},
        {"query value escapes pair delimiters", "a&b=c+d e#f?g/h:i", kQueryValueSet, "a%26b%3Dc%2Bd%20e%23f?g/h:i"},
        {"whole query keeps pair delimiters", "a=1&b=2 3", kQuerySet, "a=1&b=2%203"},
        {"URL text keeps reserved characters",
         "mailto:a@b.c?cc=d,e&subject=Quarlo Document", kURLTextSet,
         "mailto:a@b.c?cc=d,e&subject=Quarlo%20Document"},
        {"URL text escapes what never stands in a URL", "<>\"{}|\\^`%", kURLTextSet,
         "%3C%3E%22%7B%7D%7C%5C%5E%60%25"},
        {"a set may spare existing escapes", "100%25 off", kUnreservedSet.with("%"), "100%25%20off"},
    };
    for (const auto& c : cases) {
        // The case name goes into the failure message, so a failing row identifies itself.
        EXPECT_EQ(percentEncode(c.input, c.set), c.expected) << c.name;
    }
}

TEST(PercentEncoding, EveryByteEitherStaysOrBecomesOneUpperCaseEscape) {
    const std::string unreserved =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    for (int b = 0; b < 256; ++b) {
        std::string byte(1, static_cast<char>(b));
        std::string encoded = percentEncode(byte, kUnreservedSet);
        if (unreserved.find(static_cast<char>(b)) != std::string::npos && b != 0) {
            EXPECT_EQ(encoded, byte) << b;
        } else {
            // Every other byte becomes exactly three characters: for b = 10 that is "%0A", hex in
            // upper case, padded to two digits.
            ASSERT_EQ(encoded.size(), 3u) << b;
            EXPECT_EQ(encoded, fmt::format("%{:02X}", b));
        }
        // Decoding any single encoded byte, escaped or not, gives that byte back.
        auto decoded = percentDecode(encoded);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, byte);
    }
}

TEST(PercentEncoding, BytesAboveAsciiAreNeverAllowed) {
    // Adding such bytes to a set has no effect: the output stays ASCII.
    auto set = kUnreservedSet.with("\xC3\xA9");
    EXPECT_EQ(percentEncode("é", set), "%C3%A9");
}

TEST(PercentEncoding, FormEncodingTurnsBlanksIntoPlus) {
    // Writing the blank as "+" forces a literal "+" to be escaped as "%2B"; "*" is escaped as well
    // while "~" is kept.
    EXPECT_EQ(formEncode("a b+c&d=é~*"), "a+b%2Bc%26d%3D%C3%A9~%2A");
    EXPECT_EQ(percentEncode("a b", kQueryValueSet), "a%20b");
    // With plusAsSpace, "+" decodes to a blank while "%2B" still decodes to "+".
    auto decoded = percentDecode("a+b%2Bc", {.plusAsSpace = true});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, "a b+c");
    decoded = percentDecode("a+b");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, "a+b");  // "+" is literal outside form encoding
}

TEST(PercentEncoding, DecodesEitherCaseOfHexDigits) {
    // Hex digits decode in either case, even mixed within one string.
    auto decoded = percentDecode("%c3%A9%41%2f");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, "éA/");
}

TEST(PercentEncoding, MalformedEscapesAreReportedWithTheirOffset) {
    // The offset is that of the "%" opening the bad escape: in "ok%41%z9" the first escape is
    // valid, so the error points at 5. Escapes cut short, with a non-hex digit, or with a sign as
    // in "%-1" all fail.
    const struct {
        const char* text;
        std::size_t offset;
    } cases[] = {
        {"%", 0}, {"%4", 0}, {"abc%", 3}, {"ab%4", 2}, {"%G1", 0}, {"%1G", 0},
        {"%%41", 0}, {"x%4 ", 1}, {"%-1", 0}, {"%+1", 0}, {"ok%41%z9", 5},
    };
    for (const auto& c : cases) {
        auto decoded = percentDecode(c.text);
        ASSERT_FALSE(decoded.has_value()) << c.text;
        EXPECT_EQ(decoded.error().domain, kPercentEncodingErrorDomain);
        EXPECT_EQ(decoded.error().code, kPercentEscapeMalformed) << c.text;
        // The offset is checked only through the description text.
        EXPECT_NE(decoded.error().localizedDescription().find(fmt::format("offset {}", c.offset)),
                  std::string::npos)
            << c.text << ": " << decoded.error().localizedDescription();
    }
}

TEST(PercentEncoding, RequiringUTF8RefusesBytesThatAreNoText) {
    const char* invalid[] = {"%C3", "%C3%28", "%80", "%C0%AF", "%E0%80%AF", "%ED%A0%80", "%F4%90%80%80", "%FF"};
    for (const char* text : invalid) {
        // With requireUTF8 each of these fails as kPercentDecodedNotUTF8, not as a malformed
        // escape, because every escape in them is well formed.
        auto strict = percentDecode(text, {.requireUTF8 = true});
        ASSERT_FALSE(strict.has_value()) << text;
        EXPECT_EQ(strict.error().code, kPercentDecodedNotUTF8) << text;
        // Without the option the same escapes decode to raw bytes.
        EXPECT_TRUE(percentDecode(text).has_value()) << text << " decodes to bytes when text is not required";
    }
    // The empty string counts as valid text.
    const char* valid[] = {"", "plain", "%C3%A9", "%E2%82%AC", "%F0%9F%98%80", "%F4%8F%BF%BF", "%EF%BF%BF"};
    for (const char* text : valid) {
        EXPECT_TRUE(percentDecode(text, {.requireUTF8 = true}).has_value()) << text;
    }
}

TEST(PercentEncoding, BuildsQueriesInTheOrderGiven) {
    std::vector<QueryItem> items = {
        {"q", "a b"}, {"lang", "en&fr"}, {"flag", std::nullopt}, {"empty", ""}, {"k=1", "é+"}};
    // Items keep their order. A nullopt value writes the name alone, an empty value writes
    // "name=", and "=" or "&" inside a name or value is escaped so it cannot split a pair.
    EXPECT_EQ(buildQuery(items), "q=a%20b&lang=en%26fr&flag&empty=&k%3D1=%C3%A9%2B");
    // Form encoding differs only in writing the blank as "+".
    EXPECT_EQ(buildQuery(items, QueryEncoding::Form), "q=a+b&lang=en%26fr&flag&empty=&k%3D1=%C3%A9%2B");
    EXPECT_EQ(buildQuery({}), "");
}

TEST(PercentEncoding, ParsesQueriesKeepingOrderAndDuplicates) {
    // Pairs split at "&", and an empty pair between "&&" adds no item. A value keeps everything
    // after the first "=", so "x%3Dy=z" becomes "x=y=z"; both "a" items stay where they were.
    auto items = parseQuery("a=1&b=&c&&d=x%3Dy=z&a=2");
    ASSERT_TRUE(items);
    std::vector<QueryItem> expected = {{"a", "1"}, {"b", ""}, {"c", std::nullopt}, {"d", "x=y=z"}, {"a", "2"}};
    EXPECT_EQ(*items, expected);

    auto form = parseQuery("q=a+b%2B", QueryEncoding::Form);
    ASSERT_TRUE(form);
    EXPECT_EQ((*form)[0].value, "a b+");
    auto percent = parseQuery("q=a+b");
    ASSERT_TRUE(percent);
    EXPECT_EQ((*percent)[0].value, "a+b");

    // One bad escape anywhere fails the whole parse.
    auto bad = parseQuery("a=1&b=%zz");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, kPercentEscapeMalformed);

    auto empty = parseQuery("");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(PercentEncoding, BuiltQueriesParseBackToTheSameItems) {
    // The fixed seed makes the random items the same on every run.
    RandomSourceScope seeded(42);
    for (auto encoding : {QueryEncoding::Percent, QueryEncoding::Form}) {
        for (int round = 0; round < 200; ++round) {
            std::vector<QueryItem> items;
            std::size_t count = 1 + Random::uniform(4);
            for (std::size_t i = 0; i < count; ++i) {
                // Names have at least one byte and values may be empty. The bytes are arbitrary,
                // so delimiters and "+" must survive the round trip.
                auto name = Random::bytes(1 + Random::uniform(6));
                auto value = Random::bytes(Random::uniform(8));
                items.push_back({toString(name), toString(value)});
            }
            auto parsed = parseQuery(buildQuery(items, encoding), encoding);
            ASSERT_TRUE(parsed);
            EXPECT_EQ(*parsed, items);
        }
    }
}

TEST(PercentEncoding, RecognisesWellFormedUTF8) {
    EXPECT_TRUE(isValidUTF8("Grüße, 世界 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(isValidUTF8("\xC3"));
    EXPECT_FALSE(isValidUTF8("\xC1\xBF"));          // overlong
    EXPECT_FALSE(isValidUTF8("\xED\xBF\xBF"));      // surrogate
    EXPECT_FALSE(isValidUTF8("\xE2\x82"));          // cut short
    EXPECT_FALSE(isValidUTF8("a\xBF"));             // stray continuation
    // Long ASCII runs are checked in words: a fault right after one, inside
    // one word, or in the short tail is still seen.
    const std::string run(19, 'x');
    EXPECT_TRUE(isValidUTF8(run));
    EXPECT_TRUE(isValidUTF8(run + "\xC3\xA9" + run));
    EXPECT_FALSE(isValidUTF8(run.substr(0, 8) + "\xC3"));
    EXPECT_FALSE(isValidUTF8(run.substr(0, 11) + "\xBF" + run));
    EXPECT_FALSE(isValidUTF8(run + "\xED\xA0\x80"));
    EXPECT_FALSE(isValidUTF8(run.substr(0, 16) + "\xF5\x80\x80\x80" + run));
}
