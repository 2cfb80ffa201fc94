// The runtime's utilities: escaping, URLs with query parameters, versions,
// key-path searches, MIME types, number conversions.

#include <gtest/gtest.h>

#include <cmath>

#include "GTLTestModels.h"
#include "google/GTLUtilities.h"
#include "platform/TypeIdentifiers.h"

using platform::Value;

// Each case gives a base string, parameters and the expected URL, or nullopt when URLWithString
// must give none (an empty base, text that is not a URL). The parameters sit in a std::map, which
// iterates in byte order, so "A" (0x41) comes before "b" (0x62) and the expected query reads
// A=1&b=2.
TEST(GTLUtilities, URLWithQueryParameters) {
    struct Case {
        const char* base;
        std::map<std::string, std::string> parameters;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {"https://www.example.test/rpc", {}, "https://www.example.test/rpc"},
        {"https://www.example.test/rpc", {{"b", "2"}, {"A", "1"}}, "https://www.example.test/rpc?A=1&b=2"},
        // An existing query is joined with "&".
        {"https://www.example.test/rpc?prettyPrint=false", {{"key", "k"}},
         "https://www.example.test/rpc?prettyPrint=false&key=k"},
        // Blanks as "+", "&", "=" and "+" escaped, names too.
        {"https://x.test/", {{"q", "a b&c=d+e"}, {"my key", "é"}}, "https://x.test/?my+key=%C3%A9&q=a+b%26c%3Dd%2Be"},
        {"", {{"a", "1"}}, std::nullopt},
        {"not a url", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        auto url = GTLUtilities::URLWithString(c.base, c.parameters);
        // Presence is asserted first, and ASSERT leaves the test on a mismatch, so *c.url is only
        // read when both sides hold a URL.
        ASSERT_EQ(url.has_value(), c.url.has_value());
        if (url) {
            EXPECT_EQ(url->absoluteString(), *c.url);
        }
    }
}

TEST(GTLUtilities, VersionComparison) {
    using std::strong_ordering;
    struct Case {
        std::optional<std::string_view> a, b;
        strong_ordering order;
    };
    const Case cases[] = {
        {"1.2", "1.2.0.0", strong_ordering::equal},
        {"1.10", "1.9", strong_ordering::greater},
        {"1.9", "1.10", strong_ordering::less},
        {std::nullopt, "0.0.0.0", strong_ordering::equal},
        {std::nullopt, "0.1", strong_ordering::less},
        {"2", "1.99.99.99", strong_ordering::greater},
        {"1.2.3.4.5", "1.2.3.4", strong_ordering::equal},  // four components at most
        {"1.2b3", "1.2", strong_ordering::equal},          // reading stops at "b"
        {"..3", "3", strong_ordering::equal},              // "." skipped
        {"99999999999", "2147483647", strong_ordering::equal},
    };
    for (const Case& c : cases) {
        // value_or("nil") lets the trace name a missing version.
        SCOPED_TRACE(std::string(c.a.value_or("nil")) + " vs " + std::string(c.b.value_or("nil")));
        EXPECT_EQ(GTLUtilities::compareVersion(c.a, c.b), c.order);
    }
}

// The string is 200 characters, well past any small-string buffer, so moving it keeps its heap
// buffer. Comparing data() pointers then shows the input came back itself rather than a copy. A
// short string would fail this even when moved.
TEST(GTLUtilities, PercentEncoding) {
    // Plain ASCII comes back as the same string (its buffer moved, not copied).
    std::string plain(200, 'a');
    const char* buffer = plain.data();
    auto same = GTLUtilities::stringByPercentEncodingUTF8ForString(std::move(plain));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->data(), buffer);

    struct Case {
        std::string text;
        std::optional<std::string> encoded;
    };
    // Control bytes (0x0A, 0x09, 0x7F) and % are escaped, the two UTF-8 bytes of é are escaped one
    // by one, an empty string stays empty, and a lone 0xFF, which is not UTF-8, gives nullopt.
    const Case cases[] = {
        {"line\nbreak", "line%0Abreak"},
        {"100%", "100%25"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {"tab\tdel\x7F", "tab%09del%7F"},
        {"", ""},
        {"bad \xFF", std::nullopt},  // no UTF-8 form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(GTLUtilities::stringByPercentEncodingUTF8ForString(c.text), c.encoded);
    }

    // The three encoders differ. The first escapes only the space and % here and leaves / ? = & #
    // alone. The URI form escapes all of those plus ! * ' ( ) [ ] but not ~. The parameter form
    // writes a space as + and so escapes + itself.
    EXPECT_EQ(GTLUtilities::stringByURLEncodingString("a b/c?d=e&f%#"), "a%20b/c?d=e&f%25#");
    EXPECT_EQ(GTLUtilities::stringByURLEncodingForURI("a b/c?d=e&f%#!*'()[]~"), "a%20b%2Fc%3Fd%3De%26f%25%23%21%2A%27%28%29%5B%5D~");
    EXPECT_EQ(GTLUtilities::stringByURLEncodingStringParameter("a b+c"), "a+b%2Bc");
}

// The extension is matched without regard to case (.PDF), and a path with no extension or an
// unknown one gets the caller's default back.
TEST(GTLUtilities, MIMETypesBothWays) {
    EXPECT_EQ(GTLUtilities::MIMETypeForFileAtPath("/docs/report.pdf", "application/octet-stream"), "application/pdf");
    EXPECT_EQ(GTLUtilities::MIMETypeForFileAtPath("/docs/REPORT.PDF", "application/octet-stream"), "application/pdf");
    EXPECT_EQ(GTLUtilities::MIMETypeForFileAtPath("/docs/no-extension", "application/octet-stream"),
              "application/octet-stream");
    EXPECT_EQ(GTLUtilities::MIMETypeForFileAtPath("/docs/file.zzzunknown", "x/default"), "x/default");
    EXPECT_EQ(platform::TypeIdentifiers::preferredExtensionForMIMEType("application/pdf"), "pdf");
}

// Whole-number strings become int64 where they fit, uint64 up to 18446744073709551615
// (UINT64_MAX), and a Decimal beyond that or with a fraction or exponent. A string that is not a
// number from its first to its last character, a leading blank or trailing letter included, comes
// back as the same string. Values that are not strings pass through.
TEST(GTLUtilities, DecimalNumberFromString) {
    struct Case {
        Value in;
        Value out;
    };
    const Case cases[] = {
        {Value("12345678901234567"), Value(std::int64_t{12345678901234567})},
        {Value("-42"), Value(-42)},
        {Value("+7"), Value(7)},
        {Value("18446744073709551615"), Value(std::uint64_t{18446744073709551615ull})},
        {Value("123456789012345678901234567890"), Value(platform::Decimal{"123456789012345678901234567890"})},
        {Value("1.50"), Value(platform::Decimal{"1.50"})},
        {Value("2e3"), Value(platform::Decimal{"2e3"})},
        // Not a number: the string itself.
        {Value("abc"), Value("abc")},
        {Value(""), Value("")},
        {Value(" 5"), Value(" 5")},
        {Value("5x"), Value("5x")},
        {Value("."), Value(".")},
        {Value("1e"), Value("1e")},
        // Anything else passes through.
        {Value(5), Value(5)},
        {Value(2.5), Value(2.5)},
        {Value(true), Value(true)},
        {Value(), Value()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.description());
        EXPECT_EQ(DecimalNumberFromString(c.in), c.out);
    }
    // -2.9 gives -2, so the fraction is dropped toward zero. For the unsigned form -1 has no
    // value, but -0.5 gives 0, since dropping its fraction leaves 0, which fits. Out-of-range and
    // NaN inputs give nullopt.
    EXPECT_EQ(GTLInt64FromNumber(Value(platform::Decimal{"-2.9"})), -2);
    EXPECT_EQ(GTLInt64FromNumber(Value(platform::Decimal{"99999999999999999999"})), std::nullopt);
    EXPECT_EQ(GTLUInt64FromNumber(Value(-1)), std::nullopt);
    EXPECT_EQ(GTLUInt64FromNumber(Value(platform::Decimal{"-0.5"})), 0u);
    EXPECT_EQ(GTLInt64FromNumber(Value(std::nan(""))), std::nullopt);
    EXPECT_EQ(GTLTextFromNumber(Value(std::uint64_t{18446744073709551615ull})), "18446744073709551615");
    // Only numbers give text: the string "5" gives nullopt even though it reads as a number.
    EXPECT_EQ(GTLTextFromNumber(Value("5")), std::nullopt);
}

// The array mixes file objects, a plain string and a raw JSON dictionary. Files a and b are built
// from the JSON key "id" but found by the property name "identifier", while the raw dictionary
// matches only because its own key is literally "identifier".
TEST(GTLUtilities, SearchingArraysByKeyPath) {
    auto a = GTLTestFile::objectWithJSON(
        Value::dictionary({{"id", "a"}, {"labels", Value::dictionary({{"starred", true}})}}));
    auto b = GTLTestFile::objectWithJSON(
        Value::dictionary({{"id", "b"}, {"labels", Value::dictionary({{"starred", false}})}}));
    auto c = GTLTestFile::objectWithJSON(Value::dictionary({{"title", "no id"}}));
    GTLArray array{GTLValue(a), GTLValue(b), GTLValue(c), GTLValue("text"),
                   GTLValue(Value::dictionary({{"identifier", "a"}}))};

    EXPECT_EQ(GTLUtilities::firstObjectFromArray(array, GTLValue("b"), "identifier").object(), b);
    GTLArray matches = GTLUtilities::objectsFromArray(array, GTLValue("a"), "identifier");
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].object(), a);
    // The second match is the raw dictionary, kept as JSON rather than turned into an object.
    EXPECT_TRUE(matches[1].isJSON());
    // Two nils are equal: the elements without the value.
    EXPECT_EQ(GTLUtilities::objectsFromArray(array, GTLValue(), "identifier").size(), 2u);
    // Paths through child objects; paths that lead nowhere give nil.
    EXPECT_EQ(GTLUtilities::firstObjectFromArray(array, GTLValue(true), "labels.starred").object(), a);
    // A key path that does not resolve, here an unknown key under labels or a title that file a
    // never had, yields nil instead of failing.
    EXPECT_TRUE(GTLUtilities::valueForKeyPath(GTLValue(a), "labels.noSuchKey").isNil());
    EXPECT_TRUE(GTLUtilities::valueForKeyPath(GTLValue(a), "title.length").isNil());
    EXPECT_TRUE(GTLUtilities::firstObjectFromArray(array, GTLValue("zzz"), "identifier").isNil());
}

TEST(GTLUtilities, SmallHelpers) {
    EXPECT_EQ(FrameworkVersionString(), "2.0");
    // AreEqualOrBothNil tells nil (a default GTLValue) from JSON null and compares arrays by
    // content. It also finds x and y equal, though one is a GTLTestParent and the other a plain
    // GTLObject, both built from the same JSON.
    EXPECT_TRUE(AreEqualOrBothNil(GTLValue(), GTLValue()));
    EXPECT_FALSE(AreEqualOrBothNil(GTLValue(), GTLValue::null()));
    EXPECT_FALSE(AreEqualOrBothNil(GTLValue("a"), GTLValue()));
    EXPECT_TRUE(AreEqualOrBothNil(GTLValue(Value::array({1})), GTLValue(Value::array({1}))));
    auto x = GTLTestParent::objectWithJSON(Value::dictionary({{"id", "1"}}));
    auto y = GTLObject::objectWithJSON(Value::dictionary({{"id", "1"}}));
    EXPECT_TRUE(AreEqualOrBothNil(GTLValue(x), GTLValue(y)));
}
