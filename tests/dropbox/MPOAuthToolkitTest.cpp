// The OAuth toolkit's parameters, escaping, URL helpers, Base64 and the
// credential store's protocol parameters.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dropbox/MPBase64.h"
#include "dropbox/MPOAuthCredentialConcreteStore.h"
#include "dropbox/MPURLEscapingAdditions.h"
#include "dropbox/MPURLParameterAdditions.h"
#include "dropbox/MPURLRequestParameter.h"
#include "platform/Clock.h"

using platform::URL;
using platform::Value;

namespace {

// Parses a literal URL for the cases below.
URL toolkitURL(std::string_view text) { return *URL::parse(text); }

// Orders parameters with MPURLRequestParameter::compare. stable_sort keeps equal parameters in
// their given order, and taking the vector by value leaves the caller's copy as it was.
std::vector<MPURLRequestParameter> sorted(std::vector<MPURLRequestParameter> parameters) {
    std::stable_sort(parameters.begin(), parameters.end(),
                     [](const auto& a, const auto& b) { return a.compare(b) < 0; });
    return parameters;
}

}  // namespace

// compare orders by name, then by value, byte by byte: {b,2}, {a,3}, {a,1} become a=1&a=3&b=2.
// Since 'B' is 0x42 and 'a' is 0x61, "Bz" sorts before "a". A missing value encodes like an empty
// one, and no parameters give an empty string.
TEST(MPURLRequestParameter, SortsByNameThenValueInByteOrder) {
    const std::vector<MPURLRequestParameter> given{{"b", "2"}, {"a", "3"}, {"a", "1"}};
    EXPECT_EQ(MPURLRequestParameter::parameterStringForParameters(sorted(given)), "a=1&a=3&b=2");
    EXPECT_LT(MPURLRequestParameter("Bz", "").compare({"a", ""}), 0);
    EXPECT_EQ(MPURLRequestParameter("n", std::nullopt).URLEncodedParameterString(), "n=");
    EXPECT_EQ(MPURLRequestParameter::parameterStringForParameters({}), "");
    EXPECT_NE(MPURLRequestParameter("a b", "c").description().find("a%20b=c>"), std::string::npos);
}

// Only letters, digits and - . _ ~ pass unchanged. Every other byte, including '%' and each byte
// of a multi-byte UTF-8 sequence, becomes %XX with uppercase hex: '+' becomes %2B and a space
// becomes %20.
TEST(MPURLRequestParameter, EscapesEverythingButUnreservedCharacters) {
    struct Case {
        std::string text, escaped;
    };
    const std::vector<Case> cases{
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b", "a%20b"},
        {"a+b", "a%2Bb"},
        {"a%2Fb", "a%252Fb"},  // an escape in the text is text: "%" goes out as %25
        {":/?=,!$&'()*+;[]@#", "%3A%2F%3F%3D%2C%21%24%26%27%28%29%2A%2B%3B%5B%5D%40%23"},
        {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"\xC3\xA9", "%C3%A9"},
        {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(stringByAddingURIPercentEscapesUsingEncoding(c.text), c.escaped) << c.text;
}

// The string is split on '&', blanks before a token are skipped, and each name and value is
// percent-decoded. Order and duplicates are kept, so eight tokens give eight parameters. A value
// with an invalid escape becomes no value at all, while a name with one is kept as written. The
// dictionary form keeps the last value of a repeated name, a=3.
TEST(MPURLRequestParameter, ParsesQueryStringsInOrder) {
    auto parameters = MPURLRequestParameter::parametersFromString("b=2& a=%20x&a=1&e=&c=%E2%82%AC&bad=%ZZ&c%40=&%ZZ=1");
    ASSERT_EQ(parameters.size(), 8u);
    EXPECT_EQ(parameters[0], MPURLRequestParameter("b", "2"));
    EXPECT_EQ(parameters[1], MPURLRequestParameter("a", " x"));  // blanks before a token skipped, escapes decoded
    EXPECT_EQ(parameters[2], MPURLRequestParameter("a", "1"));
    EXPECT_EQ(parameters[3], MPURLRequestParameter("e", ""));
    EXPECT_EQ(parameters[4], MPURLRequestParameter("c", "\xE2\x82\xAC"));
    EXPECT_EQ(parameters[5], MPURLRequestParameter("bad", std::nullopt));
    EXPECT_EQ(parameters[6], MPURLRequestParameter("c@", ""));     // names are decoded too
    EXPECT_EQ(parameters[7], MPURLRequestParameter("%ZZ", "1"));  // unless they are no escapes
    EXPECT_TRUE(MPURLRequestParameter::parametersFromString("").empty());

    const Value dictionary = MPURLRequestParameter::parameterDictionaryFromString("a=1&b=2&a=3");
    EXPECT_EQ(dictionary, Value::dictionary({{"a", "3"}, {"b", "2"}}));
    EXPECT_EQ(MPURLRequestParameter::parameterStringForDictionary(dictionary), "a=3&b=2");
}

// An address needs exactly four dot-separated parts of digits only, each under 255: 254 passes,
// 255 fails. An empty part, as in 1..3.4, is accepted, while a sign, a letter or a wrong part
// count is refused.
TEST(MPURLEscapingAdditions, RecognisesIPAddresses) {
    struct Case {
        const char* text;
        bool isIP;
    };
    for (const Case& c : {Case{"1.2.3.4", true}, Case{"0.0.0.0", true}, Case{"254.254.254.254", true},
                          Case{"1..3.4", true}, Case{"1.2.3.255", false}, Case{"1.2.3", false},
                          Case{"1.2.3.a", false}, Case{"1.2.3.4.5", false}, Case{"example.com", false},
                          Case{"-1.2.3.4", false}}) {
        EXPECT_EQ(isIPAddress(c.text), c.isIP) << c.text;
    }
}

// The host must end with the domain, compared without regard to case. A leading dot lets
// .example.com match the bare host example.com, but the same name without the dot does not match.
// A mere text suffix, such as example.com.evil.org, fails. IP hosts match on a text suffix too, so
// 0.0.1 matches 10.0.0.1.
TEST(MPURLParameterAdditions, MatchesDomains) {
    struct Case {
        const char* url;
        const char* domain;
        bool matches;
    };
    for (const Case& c : {
             Case{"https://api.example.com/x", "example.com", true},
             Case{"https://api.example.com/x", ".example.com", true},
             Case{"https://example.com/x", ".example.com", true},
             Case{"https://example.com/x", ".EXAMPLE.com", true},
             Case{"https://example.com/x", "example.com", false},  // an equal name is no match
             Case{"https://example.org/x", "example.com", false},
             Case{"https://example.com.evil.org/x", "example.com", false},
             Case{"http://10.0.0.1/x", "10.0.0.1", true},
             Case{"http://10.0.0.1/x", "0.0.1", true},
             Case{"https://a.com/x", "xa.com", true},  // one shorter: the domain less its first character
         }) {
        EXPECT_EQ(domainMatches(toolkitURL(c.url), c.domain), c.matches) << c.url << " " << c.domain;
    }
}

// Added parameters are escaped and appended after the existing query in the given order, and an
// empty list still leaves a '?'. An empty dictionary adds neither parameters nor '?'. A name
// already in the query keeps its query value, so a=query wins over a=dict. Removing the query cuts
// at the first '?', and an empty path normalises to '/'.
TEST(MPURLParameterAdditions, AddsAndRemovesQueries) {
    const std::vector<MPURLRequestParameter> added{{"x", "a b"}, {"y", ""}};
    EXPECT_EQ(urlByAddingParameters(toolkitURL("https://h/p?b=1&a=2"), added).absoluteString(),
              "https://h/p?b=1&a=2&x=a%20b&y=");
    EXPECT_EQ(urlByAddingParameters(toolkitURL("https://h/p"), {}).absoluteString(), "https://h/p?");

    EXPECT_EQ(urlByAddingParameterDictionary(toolkitURL("https://h/p"), Value::dictionary()).absoluteString(), "https://h/p");
    EXPECT_EQ(urlByAddingParameterDictionary(toolkitURL("https://h/p?a=query"), Value::dictionary({{"a", "dict"}, {"b", "2"}}))
                  .absoluteString(),
              "https://h/p?a=query&b=2");

    EXPECT_EQ(urlByRemovingQuery(toolkitURL("https://h/p?a=1?b")).absoluteString(), "https://h/p");
    EXPECT_EQ(urlByRemovingQuery(toolkitURL("https://h/p")).absoluteString(), "https://h/p");

    EXPECT_EQ(absoluteNormalizedString(toolkitURL("https://h")), "https://h/");
    EXPECT_EQ(absoluteNormalizedString(toolkitURL("https://h/a")), "https://h/a");
}

// The base string URI lowercases scheme and host and drops the default port, 80 for http and 443
// for https, while keeping others such as 8080 and 81. It drops query and fragment, keeps escapes
// and path case, and turns an empty path into '/'.
TEST(MPURLParameterAdditions, BaseStringURIIsNormalised) {
    EXPECT_EQ(baseStringURI(toolkitURL("HTTP://Example.COM:80/r%20v/X?id=123")), "http://example.com/r%20v/X");
    EXPECT_EQ(baseStringURI(toolkitURL("https://www.example.net:8080/?q=1")), "https://www.example.net:8080/");
    EXPECT_EQ(baseStringURI(toolkitURL("https://h:443")), "https://h/");
    EXPECT_EQ(baseStringURI(toolkitURL("http://[::1]:81/a#frag")), "http://[::1]:81/a");
}

// Each 3 input bytes give 4 characters, and CR LF follows every full 72-character line. 20 bytes
// give 28 characters and no break. 54 bytes give exactly 72 characters plus CR LF, 74 in all. 60
// bytes give 80 characters plus one break, 82 in all.
TEST(MPBase64, EncodesWithLineBreaksAfterSeventyTwoCharacters) {
    std::vector<std::uint8_t> twenty(20, 0xAB);
    const std::string short20 = MPBase64EncodeString(twenty);
    EXPECT_EQ(short20.size(), 28u);
    EXPECT_EQ(short20.find('\r'), std::string::npos);

    std::vector<std::uint8_t> fiftyFour(54, 'x');
    const std::string line = MPBase64EncodeString(fiftyFour);
    ASSERT_EQ(line.size(), 74u);
    EXPECT_EQ(line.substr(72), "\r\n");  // also after a final line of exactly 72

    std::vector<std::uint8_t> more(60, 'x');
    const std::string two = MPBase64EncodeString(more);
    EXPECT_EQ(two.size(), 80u + 2u);
    EXPECT_EQ(two.substr(72, 2), "\r\n");

    struct Case {
        std::string bytes, text;
    };
    // One leftover byte gives two characters and "==", two leftover bytes give three and "=".
    // Decoding reverses each case.
    for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                          Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"}}) {
        EXPECT_EQ(MPBase64EncodeString(platform::toData(c.bytes)), c.text);
        EXPECT_EQ(platform::toString(MPBase64DecodeString(c.text)), c.bytes);
    }
}

// The capacity goes in and the written length comes out. Four bytes need 8 characters, so 7 is
// refused and left as 7, while 8 succeeds and reports 8.
TEST(MPBase64, RefusesSmallBuffersAndSkipsWhatIsNotBase64) {
    const std::uint8_t input[] = {1, 2, 3, 4};
    char out[16];
    std::size_t capacity = 7;
    EXPECT_FALSE(MPBase64Encode(input, 4, out, &capacity));
    EXPECT_EQ(capacity, 7u);
    capacity = 8;
    EXPECT_TRUE(MPBase64Encode(input, 4, out, &capacity));
    EXPECT_EQ(std::string(out, capacity), "AQIDBA==");

    std::uint8_t bytes[16];
    std::size_t room = 2;
    // The input decodes to the 4 bytes encoded above, which do not fit in 2.
    EXPECT_FALSE(MPBase64Decode("AQIDBA==", 8, bytes, &room));
    // 8 characters give an estimate of 6 bytes, 3 per 4 characters, while 9 gives 9.
    EXPECT_EQ(MPBase64EstimateDecodedSize(8), 6u);
    EXPECT_EQ(MPBase64EstimateDecodedSize(9), 9u);

    // Bytes outside the Base64 alphabet, whether whitespace or '*', are skipped while decoding.
    EXPECT_EQ(platform::toString(MPBase64DecodeString("Zm9v\r\nYm Fy")), "foobar");
    EXPECT_EQ(platform::toString(MPBase64DecodeString("Zm9v*Ym\tFy")), "foobar");
    EXPECT_EQ(platform::toString(MPBase64DecodeString("Zg==Zm9v")), "f");  // stops at the first "="
    EXPECT_EQ(platform::toString(MPBase64DecodeString("Zm9vY")), "foo");  // a lone character gives nothing
}

// The clock at 1.7e9 + 0.9 seconds truncates to the timestamp 1700000000. Without a token the
// store gives five parameters in fixed order: consumer key, signature method, timestamp, nonce,
// version. The signing key is the escaped consumer secret, '&', then the escaped token secret, so
// "s&cret" gives "s%26cret&".
TEST(MPOAuthCredentialConcreteStore, GivesTheProtocolParametersInOrder) {
    platform::ManualTimeScope time(1.7e9 + 0.9);
    MPOAuthCredentialConcreteStore store(Value::dictionary({{"kMPOAuthCredentialConsumerKey", "key"},
                                                            {"kMPOAuthCredentialConsumerSecret", "s&cret"},
                                                            {"kMPOAuthSignatureMethod", "PLAINTEXT"}}));
    auto parameters = store.oauthParameters();
    ASSERT_EQ(parameters.size(), 5u);  // no token
    EXPECT_EQ(parameters[0], MPURLRequestParameter("oauth_consumer_key", "key"));
    EXPECT_EQ(parameters[1], MPURLRequestParameter("oauth_signature_method", "PLAINTEXT"));
    EXPECT_EQ(parameters[2], MPURLRequestParameter("oauth_timestamp", "1700000000"));
    EXPECT_EQ(parameters[3].name(), "oauth_nonce");
    EXPECT_EQ(parameters[3].value()->size(), 36u);
    // Each call makes a fresh nonce.
    EXPECT_NE(store.oauthNonceParameter().value(), parameters[3].value());
    EXPECT_EQ(parameters[4], MPURLRequestParameter("oauth_version", "1.0"));
    EXPECT_EQ(store.signingKey(), "s%26cret&");

    store.setRequestToken("request");
    store.setRequestTokenSecret("rs");
    EXPECT_EQ(store.oauthTokenParameter()->value(), "request");
    EXPECT_EQ(store.signingKey(), "s%26cret&rs");
    // With both a request token and an access token set, the access pair is used. Its token sits
    // right after the consumer key, and its secret "a s" is escaped into the key as a%20s.
    store.setAccessToken("access");
    store.setAccessTokenSecret("a s");
    EXPECT_EQ(store.oauthParameters()[1], MPURLRequestParameter("oauth_token", "access"));
    EXPECT_EQ(store.signingKey(), "s%26cret&a%20s");

    // A version parameter set by hand replaces "1.0" and stays last.
    store.setVersionParameter(MPURLRequestParameter("oauth_version", "1.0a"));
    EXPECT_EQ(store.oauthParameters().back().value(), "1.0a");
}

// With no consumer secret and no token secret, the key is just the '&' between two empty parts. A
// clock of 4102444800.5 truncates to 4102444800, above 2147483647, so the timestamp is not held in
// a signed 32-bit count.
TEST(MPOAuthCredentialConcreteStore, MissingSecretsSignAsEmptyAndTimestampsPassTwentyThirtyEight) {
    platform::ManualTimeScope time(4102444800.5);  // 2100-01-01
    MPOAuthCredentialConcreteStore store(Value::dictionary({{"kMPOAuthCredentialConsumerKey", "key"}}));
    store.setAccessToken("token");  // no secret with it
    EXPECT_EQ(store.signingKey(), "&");
    EXPECT_EQ(store.timestamp(), "4102444800");
}
