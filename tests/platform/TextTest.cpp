/*
 * Checks the text helpers by fixed examples: comparisons and prefix tests that fold only ASCII
 * letters, trimming, HTML escaping, escaping of control characters for a terminal, and an ordering
 * in which runs of digits compare by value.
 */
#include <gtest/gtest.h>

#include "platform/Text.h"

using namespace platform;

TEST(Text, ComparesIgnoringASCIICaseOnly) {
    EXPECT_TRUE(equalsIgnoringASCIICase("Content-Length", "content-LENGTH"));
    EXPECT_TRUE(equalsIgnoringASCIICase("", ""));
    EXPECT_FALSE(equalsIgnoringASCIICase("abc", "abcd"));
    EXPECT_FALSE(equalsIgnoringASCIICase("\xc3\xa9", "\xc3\x89"));  // é and É: not ASCII
    EXPECT_FALSE(equalsIgnoringASCIICase("[", "{"));               // 0x5B and 0x7B differ by the case bit only
    // The second argument is the prefix; the two blanks after "basic" still match because only the
    // first of them is in the prefix.
    EXPECT_TRUE(hasPrefixIgnoringASCIICase("basic  abc", "Basic "));
    EXPECT_FALSE(hasPrefixIgnoringASCIICase("Basi", "Basic "));
}

TEST(Text, TrimsBlanksTabsAndLineEnds) {
    EXPECT_EQ(trimASCIIWhitespace(" \t bytes=0-1 \r\n"), "bytes=0-1");
    EXPECT_EQ(trimASCIIWhitespace("a b"), "a b");
    EXPECT_EQ(trimASCIIWhitespace(" \t\r\n"), "");
    EXPECT_EQ(trimASCIIWhitespace("\va\f"), "\va\f");  // other control characters stay
}

TEST(Text, EscapesTheFiveCharactersThatHTMLReads) {
    EXPECT_EQ(escapedForHTML("<script>alert('x' & \"y\")</script>"),
              "&lt;script&gt;alert(&#39;x&#39; &amp; &quot;y&quot;)&lt;/script&gt;");
    EXPECT_EQ(escapedForHTML("Grüße, plain text"), "Grüße, plain text");
    EXPECT_EQ(escapedForHTML("&amp;"), "&amp;amp;") << "existing references are text too";
    EXPECT_EQ(escapedForHTML(""), "");
}

TEST(Text, ControlCharactersBecomeVisibleOnATerminal) {
    const std::pair<std::string, std::string> cases[] = {
        {"report.pdf", "report.pdf"},
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"},  // letters of any script stay
        {"a\\b", "a\\b"},                                            // a backslash is a character like others
        {"\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},                   // a window title and the bell
        {"\x1b[2J\x1b[H", "\\x1B[2J\\x1B[H"},                         // clear the screen
        {"one\ntwo\r\tthree", "one\\ntwo\\r\\tthree"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f", "del\\x7F"},
        {"csi\xc2\x9b" "31m", "csi\\u009B31m"},                         // C1 control, encoded
        {"raw\x9b", "raw\\x9B"},                                       // a byte that is not UTF-8
        {"\xe2\x80\xaegnp.exe", "\\u202Egnp.exe"},                    // right-to-left override
        {"line\xe2\x80\xa8sep", "line\\u2028sep"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(escapedForTerminal(in), out) << in;
    // Each C0 byte on its own must leave no NUL, ESC, line end, tab or bell in the output; the set
    // is built with length 6 so its NUL counts.
    for (int c = 0; c < 0x20; ++c)
        EXPECT_EQ(escapedForTerminal(std::string(1, static_cast<char>(c))).find_first_of(std::string("\x00\x1b\n\r\t\a", 6)),
                  std::string::npos)
            << c;
}

TEST(Text, OrdersDigitRunsByTheirValue) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // Leading zeros do not change a run's value, so a01 equals a1, and runs wider than 64 bits
    // must still compare by value; outside digits bytes compare unsigned, so "B" (0x42) comes
    // before "a" (0x61) and 0xC3 after "z".
    const Case cases[] = {
        {"a2", "a10", -1},          {"a10", "a2", 1},       {"file9.txt", "file10.txt", -1},
        {"a01", "a1", 0},           {"a1b", "a1c", -1},     {"abc", "abd", -1},
        {"a", "a1", -1},            {"", "", 0},            {"10", "9", 1},
        {"x99999999999999999999", "x100000000000000000000", -1},  // beyond 64 bits
        {"v1.10", "v1.9", 1},       {"B", "a", -1},         {"\xc3\xa9", "z", 1},  // byte order otherwise
    };
    for (const auto& c : cases) {
        int r = compareNumericAware(c.a, c.b);
        // Only the sign of the result is specified, so it is reduced to -1, 0 or 1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}
