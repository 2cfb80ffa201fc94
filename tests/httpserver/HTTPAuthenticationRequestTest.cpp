/*
 * Checks how HTTPAuthenticationRequest reads an Authorization header value: whether its scheme
 * word makes it Basic or Digest, the base64 credentials after Basic, and the named Digest
 * parameters. These are read both through the instance accessors and through the static quoted and
 * non-quoted sub-header lookups. Every result is a std::optional, so a missing header, scheme or
 * parameter shows as nullopt rather than as an empty string. The last test links parsing to
 * DDData's digest helpers by rebuilding the client's response from the parsed fields.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "httpserver/DDData.h"
#include "httpserver/HTTPAuthenticationRequest.h"

using Opt = std::optional<std::string>;

TEST(HTTPAuthenticationRequest, NoHeaderIsNeitherKind) {
    // With no header at all, every accessor answers nullopt and neither kind is claimed.
    HTTPAuthenticationRequest none(std::nullopt);
    EXPECT_FALSE(none.isBasic());
    EXPECT_FALSE(none.isDigest());
    EXPECT_EQ(none.base64Credentials(), std::nullopt);
    EXPECT_EQ(none.username(), std::nullopt);
}

TEST(HTTPAuthenticationRequest, SchemeWordIsMatchedIgnoringCase) {
    // The scheme must be its word, in any case, followed by a blank. So "Basic" and "Digest" alone
    // are neither kind, and "Basicx" is not Basic. Only Basic yields credentials, and blanks
    // around them are dropped.
    struct Case {
        std::string header;
        bool basic, digest;
        Opt credentials;
    } cases[] = {
        {"basic  dXNlcjpwdw==", true, false, "dXNlcjpwdw=="},  // extra blank dropped
        {"Basic dXNlcjpwdw== ", true, false, "dXNlcjpwdw=="},
        {"BASIC x", true, false, "x"},
        {"Basic", false, false, std::nullopt},  // too short for "Basic "
        {"Basicx", false, false, std::nullopt},
        {"Digest username=\"a\"", false, true, std::nullopt},
        {"digest ", false, true, std::nullopt},
        {"Digest", false, false, std::nullopt},
        {"Bearer abc", false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        HTTPAuthenticationRequest r(c.header);
        // Each failure message carries the header that caused it.
        EXPECT_EQ(r.isBasic(), c.basic) << c.header;
        EXPECT_EQ(r.isDigest(), c.digest) << c.header;
        EXPECT_EQ(r.base64Credentials(), c.credentials) << c.header;
    }
    HTTPAuthenticationRequest basic("Basic dXNlcjpwdw==");
    // Decoding the extracted credentials with DDData must give back exactly the user:password text
    // the test names, so no blank or scheme character stays in them.
    EXPECT_EQ(platform::toString(DDData::base64Decoded(*basic.base64Credentials())), "user:pw");
}

// Parameters are found by whole name. A cnonce that appears first must not be read as the nonce,
// although "nonce=" occurs inside "cnonce=".
TEST(HTTPAuthenticationRequest, DigestParametersAreFoundByTheirWholeNames) {
    // cnonce comes before nonce: nonce must still be the nonce.
    const std::string header =
        "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", cnonce=\"0a4f113b\", "
        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", qop=auth, "
        "nc=00000001, response=\"6629fae49393a05397450978507c4ef1\"";
    HTTPAuthenticationRequest r(header);
    ASSERT_TRUE(r.isDigest());
    EXPECT_EQ(r.username(), Opt("Mufasa"));
    EXPECT_EQ(r.realm(), Opt("testrealm@host.com"));
    EXPECT_EQ(r.nonce(), Opt("dcd98b7102dd2f0e8b11d0f600bfb0c093"));
    EXPECT_EQ(r.cnonce(), Opt("0a4f113b"));
    EXPECT_EQ(r.uri(), Opt("/dir/index.html"));
    EXPECT_EQ(r.qop(), Opt("auth"));
    EXPECT_EQ(r.nc(), Opt("00000001"));
    EXPECT_EQ(r.response(), Opt("6629fae49393a05397450978507c4ef1"));
}

TEST(HTTPAuthenticationRequest, QuotedQopAndMissingParameters) {
    // qop may come quoted or bare, and the accessor strips the quotes. Parameters absent from the
    // header give nullopt, not an empty value.
    HTTPAuthenticationRequest r("Digest username=\"u\", qop=\"auth\", uri=\"/a,b\"");
    EXPECT_EQ(r.qop(), Opt("auth"));
    EXPECT_EQ(r.uri(), Opt("/a,b"));  // a comma inside quotes belongs to the value
    EXPECT_EQ(r.nonce(), std::nullopt);
    EXPECT_EQ(r.nc(), std::nullopt);
    EXPECT_EQ(r.response(), std::nullopt);
    EXPECT_EQ(r.algorithm(), std::nullopt);
    // The algorithm is a token, quoted by some clients.
    EXPECT_EQ(HTTPAuthenticationRequest("Digest algorithm=MD5, qop=auth").algorithm(), Opt("MD5"));
    EXPECT_EQ(HTTPAuthenticationRequest("Digest qop=auth, algorithm=\"SHA-256\"").algorithm(), Opt("SHA-256"));
}

TEST(HTTPAuthenticationRequest, SubHeaderLookups) {
    using R = HTTPAuthenticationRequest;
    // h mixes the awkward forms: escaped quotes inside username, blanks around the nc token, an
    // empty opaque, and a capitalised Realm name.
    const std::string h = "Digest username=\"a \\\"b\\\"\", nc=0001 , qop=\"auth\", opaque=, Realm=\"X\"";
    struct Case {
        std::string name;
        Opt quoted, nonquoted;
    } cases[] = {
        {"username", "a \"b\"", "\"a \\\"b\\\"\""},
        {"nc", std::nullopt, "0001"},   // blanks around a token are not part of it
        {"qop", "auth", "\"auth\""},    // the non-quoted form keeps the quotes
        {"opaque", std::nullopt, std::nullopt},
        {"realm", "X", "\"X\""},        // parameter names ignore case
        {"name", std::nullopt, std::nullopt},  // never a piece of "username"
        {"Digest", std::nullopt, std::nullopt},
        {"missing", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The quoted lookup gives unescaped content, but only for quoted values. The non-quoted
        // lookup gives the raw text up to the separator, with quotes and backslashes kept. An
        // empty value is nullopt in both lookups, and so is the scheme word itself.
        EXPECT_EQ(R::quotedSubHeaderFieldValue(c.name, h), c.quoted) << c.name;
        EXPECT_EQ(R::nonquotedSubHeaderFieldValue(c.name, h), c.nonquoted) << c.name;
    }
    // The last parameter runs to the end of the header.
    EXPECT_EQ(R::nonquotedSubHeaderFieldValue("nc", "Digest nc=00000002"), Opt("00000002"));
    // An unterminated quote is no quoted value.
    EXPECT_EQ(R::quotedSubHeaderFieldValue("uri", "Digest uri=\"/x"), std::nullopt);
}

TEST(HTTPAuthenticationRequest, DigestResponseOfTheStandardExample) {
    // The worked example of HTTP digest authentication: the parsed fields
    // give back the client's response with the digest helpers.
    HTTPAuthenticationRequest r(
        "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", qop=auth, nc=00000001, "
        "cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\", "
        "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    // Hashes text with MD5 and renders the digest in hex, as a digest client does.
    auto md5hex = [](const std::string& s) { return DDData::hexStringValue(DDData::md5Digest(std::string_view(s))); };
    // HA1 joins username, realm and password. HA2 joins method and uri.
    const std::string ha1 = md5hex(*r.username() + ":" + *r.realm() + ":Circle Of Life");
    const std::string ha2 = md5hex("GET:" + *r.uri());
    // The response hashes HA1, nonce, nc, cnonce, qop and HA2, joined by colons. It matches the
    // header's own response only if every accessor returned its field exactly.
    const std::string expected =
        md5hex(ha1 + ":" + *r.nonce() + ":" + *r.nc() + ":" + *r.cnonce() + ":" + *r.qop() + ":" + ha2);
    EXPECT_EQ(expected, *r.response());
}
