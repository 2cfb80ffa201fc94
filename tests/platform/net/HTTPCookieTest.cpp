/*
 * Tests cookie handling end to end: reading cookie dates, parsing Set-Cookie values against the
 * URL they arrived from, the domain and path match rules, joining cookies into a Cookie request
 * field, and a jar that stores cookies from response fields and answers with the header for a URL.
 * Time comes from a manual clock scope, so expiry moves only when a test calls Clock::advance,
 * never with wall time. The jar fixture feeds each string as its own Set-Cookie field and turns an
 * absent header into an empty string, so "no cookies" compares as "".
 */
#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/net/HTTPCookie.h"
#include "platform/net/HTTPCookieStorage.h"

using namespace platform;

namespace {

// Dereferences the parse result without a check, so callers pass only text that parses.
URL url(std::string_view text) { return *URL::parse(text); }

// 1994-11-06 08:49:37 UTC
constexpr double k1994 = 784111777;

}  // namespace

// Each case pairs a date text with the seconds since 1970 it must read as, or nullopt where it
// must be refused.
TEST(HTTPCookieDate, ReadsTheFormsServersSend) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // Accepted forms include the comma date, the dashed two-digit-year form, the asctime-like
    // form, no weekday, UTC in place of GMT, and a lowercase spelled-out month with a one-digit
    // hour. A two-digit 69 reads as 2069: 99 years of 365 days plus 25 leap days is 36160 days,
    // times 86400 gives 3124224000. 30 Feb 2001, hour 24, a year before 1601 and a date with no
    // time are refused.
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", k1994},
        {"Sunday, 06-Nov-94 08:49:37 GMT", k1994},
        {"Sun Nov  6 08:49:37 1994", k1994},
        {"06 Nov 1994 08:49:37", k1994},
        {"Sun, 06-Nov-1994 08:49:37 UTC", k1994},
        {"6 november 1994 8:49:37", k1994},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Wed, 01 Jan 2celebrate 00:00:00", std::nullopt},
        {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
        {"Mon, 01 Jan 69 00:00:00 GMT", 3124224000},  // 69 is 2069
        {"Tue, 30 Feb 2001 12:00:00 GMT", std::nullopt},
        {"Fri, 31 Dec 1600 23:59:59 GMT", std::nullopt},  // before 1601
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994", std::nullopt},  // no time
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto d = HTTPCookie::parseCookieDate(c.text);
        if (c.expected) {
            // ASSERT stops this case before d is dereferenced when a date that should parse did
            // not.
            ASSERT_TRUE(d) << c.text;
            EXPECT_DOUBLE_EQ(d->secondsSince1970, *c.expected) << c.text;
        } else {
            EXPECT_FALSE(d) << c.text;
        }
    }
}

// Spaces around the name and value are trimmed and only the first '=' splits them, so the value
// keeps "abc=def". The Domain attribute loses its leading dot and is lowercased, which makes a
// domain cookie rather than a host-only one.
TEST(HTTPCookie, ParsesNameValueAndAttributes) {
    // Max-Age counts from this clock, so 1000 + 60 gives the expected expiry of 1060.
    ManualTimeScope time(1000);
    auto c = HTTPCookie::parse(
        " sid = abc=def ; Path=/app; Domain=.Example.com; Secure; HttpOnly; SameSite=Lax; Max-Age=60",
        url("https://www.example.com/app/login"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name(), "sid");
    EXPECT_EQ(c->value(), "abc=def");
    EXPECT_EQ(c->domain(), "example.com");
    EXPECT_FALSE(c->isHostOnly());
    EXPECT_EQ(c->path(), "/app");
    EXPECT_TRUE(c->isSecure());
    EXPECT_TRUE(c->isHTTPOnly());
    EXPECT_EQ(c->sameSite(), "Lax");
    ASSERT_TRUE(c->expiresDate());
    EXPECT_DOUBLE_EQ(c->expiresDate()->secondsSince1970, 1060);
}

TEST(HTTPCookie, DefaultsAndRefusals) {
    struct Case {
        const char* header;
        const char* from;
        bool accepted;
        // The default domain, host-only flag and path matter only for accepted cases; refused
        // cases leave them unset.
        const char* domain = "";
        bool hostOnly = true;
        const char* path = "";
    };
    // With no usable Path, the default is the request path up to its last '/', so /x/y/page gives
    // /x/y, while /page and an empty path give /. A Path not starting with '/' is ignored, so /d/p
    // gives /d. Domain must equal the host or end it at a dot; a bare top-level label and a tail
    // of an IP address are refused, while localhost is accepted when it is the host. Secure from
    // http is refused, as are a missing '=', an empty name and a control byte.
    const Case cases[] = {
        {"a=1", "http://www.example.com/x/y/page", true, "www.example.com", true, "/x/y"},
        {"a=1", "http://www.example.com/page", true, "www.example.com", true, "/"},
        {"a=1", "http://www.example.com", true, "www.example.com", true, "/"},
        {"a=1; Path=relative", "http://h.example/d/p", true, "h.example", true, "/d"},
        {"a=1; Domain=example.com", "http://www.example.com/", true, "example.com", false, "/"},
        {"a=1; Domain=www.example.com", "http://www.example.com/", true, "www.example.com", false, "/"},
        {"a=1; Domain=other.com", "http://www.example.com/", false},
        {"a=1; Domain=ample.com", "http://www.example.com/", false},  // not on a dot boundary
        {"a=1; Domain=com", "http://www.example.com/", false},        // a whole top-level domain
        {"a=1; Domain=localhost", "http://localhost/", true, "localhost", false, "/"},
        {"a=1; Domain=0.0.1", "http://127.0.0.1/", false},  // addresses match only exactly
        {"a=1; Secure", "http://www.example.com/", false},  // Secure needs https
        {"a=1; Secure", "https://www.example.com/", true, "www.example.com", true, "/"},
        {"novalue", "http://h.example/", false},
        {"=v", "http://h.example/", false},
        {"a=b\x01", "http://h.example/", false},
        {"a=\"quoted\"", "http://h.example/", true, "h.example", true, "/"},
    };
    for (const auto& c : cases) {
        auto cookie = HTTPCookie::parse(c.header, url(c.from));
        EXPECT_EQ(cookie.has_value(), c.accepted) << c.header << " from " << c.from;
        // Field checks are skipped for expected refusals and for an unexpected refusal, which the
        // line above has already reported.
        if (!cookie || !c.accepted) continue;
        EXPECT_EQ(cookie->domain(), c.domain) << c.header;
        EXPECT_EQ(cookie->isHostOnly(), c.hostOnly) << c.header;
        EXPECT_EQ(cookie->path(), c.path) << c.header;
    }
}

TEST(HTTPCookie, MaxAgeWinsOverExpiresAndZeroExpires) {
    ManualTimeScope time(k1994);
    // Max-Age wins over a later Expires, so the expiry is k1994 + 10.
    auto both = HTTPCookie::parse("a=1; Max-Age=10; Expires=Thu, 01 Jan 2037 00:00:00 GMT", url("http://h.example/"));
    ASSERT_TRUE(both);
    EXPECT_DOUBLE_EQ(both->expiresDate()->secondsSince1970, k1994 + 10);
    auto expiresOnly = HTTPCookie::parse("a=1; Expires=Thu, 01 Jan 2037 00:00:00 GMT", url("http://h.example/"));
    // 1 Jan 2037 is 67 years of 365 days plus 17 leap days, 24472 days, which times 86400 is
    // 2114380800.
    EXPECT_DOUBLE_EQ(expiresOnly->expiresDate()->secondsSince1970, 2114380800);
    auto zero = HTTPCookie::parse("a=1; Max-Age=0", url("http://h.example/"));
    // Max-Age=0 yields a cookie that is expired the moment it is made.
    EXPECT_TRUE(zero->isExpired());
    auto bad = HTTPCookie::parse("a=1; Max-Age=1x", url("http://h.example/"));
    // With Max-Age dropped and no Expires, the cookie carries no expiry at all.
    EXPECT_TRUE(bad->isSessionOnly());  // an unreadable Max-Age is ignored
}

TEST(HTTPCookie, DomainAndPathMatching) {
    // domainMatches takes the host first and the cookie domain second, ignores case, and accepts
    // only the equal name or a suffix that starts at a dot; an IP address matches only exactly.
    EXPECT_TRUE(HTTPCookie::domainMatches("a.example.com", "example.com"));
    EXPECT_TRUE(HTTPCookie::domainMatches("EXAMPLE.com", "example.com"));
    EXPECT_FALSE(HTTPCookie::domainMatches("badexample.com", "example.com"));
    EXPECT_FALSE(HTTPCookie::domainMatches("example.com", "a.example.com"));
    EXPECT_FALSE(HTTPCookie::domainMatches("1.127.0.0.1", "127.0.0.1"));

    // pathMatches takes the request path first and accepts an equal path, or a cookie path that is
    // a prefix ending in '/' or followed by '/' in the request path, so /ab does not match /a.
    EXPECT_TRUE(HTTPCookie::pathMatches("/a", "/a"));
    EXPECT_TRUE(HTTPCookie::pathMatches("/a/b", "/a"));
    EXPECT_TRUE(HTTPCookie::pathMatches("/a/b", "/a/"));
    EXPECT_FALSE(HTTPCookie::pathMatches("/ab", "/a"));
    EXPECT_FALSE(HTTPCookie::pathMatches("/b", "/a"));
    EXPECT_FALSE(HTTPCookie::pathMatches("/", "/a"));
}

TEST(HTTPCookie, RequestHeaderFieldsJoinCookies) {
    auto a = HTTPCookie::create({.name = "a", .value = "1", .domain = "h"});
    auto b = HTTPCookie::create({.name = "b", .value = "2", .domain = "h"});
    std::vector<HTTPCookie> cookies{*a, *b};
    // Cookies are joined as name=value with "; " in the order given, under a lowercase "cookie"
    // field; an empty list yields no field at all.
    EXPECT_EQ(HTTPCookie::requestHeaderFieldsWithCookies(cookies).value("cookie"), "a=1; b=2");
    EXPECT_TRUE(HTTPCookie::requestHeaderFieldsWithCookies({}).empty());
    // create refuses a name holding ';' and a path that does not start with '/'.
    EXPECT_FALSE(HTTPCookie::create({.name = "a;b", .value = "1", .domain = "h"}));
    EXPECT_FALSE(HTTPCookie::create({.name = "a", .value = "1", .domain = "h", .path = "x"}));
    // As with parsing, a leading dot is stripped and the domain lowercased, and the cookie becomes
    // a domain cookie.
    auto dotted = HTTPCookie::create({.name = "a", .value = "1", .domain = ".Example.com"});
    EXPECT_EQ(dotted->domain(), "example.com");
    EXPECT_FALSE(dotted->isHostOnly());
}

class CookieJarTest : public ::testing::Test {
protected:
    // Declared before jar, so the manual clock is in place when the jar is built and outlives it,
    // since members are destroyed in reverse order.
    ManualTimeScope time{k1994};
    HTTPCookieStorage jar;

    void receive(std::initializer_list<const char*> setCookies, std::string_view from) {
        HTTPHeaderFields fields;
        // Each string becomes its own Set-Cookie field, just as a server would send several
        // cookies.
        for (const char* c : setCookies) fields.append("Set-Cookie", c);
        jar.setCookiesFromResponse(fields, url(from));
    }
    std::string header(std::string_view to) { return jar.cookieHeaderForURL(url(to)).value_or(""); }
};

// A host-only cookie goes back only to its exact host; a domain cookie goes to the domain and
// every subdomain, but not to wwwexample.com, whose match would not fall on a dot.
TEST_F(CookieJarTest, HostOnlyAndDomainCookiesGoWhereTheyBelong) {
    receive({"host=1", "dom=2; Domain=example.com"}, "http://www.example.com/");
    EXPECT_EQ(header("http://www.example.com/"), "host=1; dom=2");
    EXPECT_EQ(header("http://example.com/"), "dom=2");
    EXPECT_EQ(header("http://a.b.example.com/x"), "dom=2");
    EXPECT_EQ(header("http://other.com/"), "");
    EXPECT_EQ(header("http://wwwexample.com/"), "");
}

// sec=s gets the default path /, like root, but is created later, so it sorts after root; deep
// (/a/b) and mid (/a) come first by path length.
TEST_F(CookieJarTest, PathSecureAndOrder) {
    receive({"root=r; Path=/", "deep=d; Path=/a/b", "mid=m; Path=/a"}, "https://h.example/");
    receive({"sec=s; Secure"}, "https://h.example/");
    // Longer paths first; among equal paths the older first.
    EXPECT_EQ(header("https://h.example/a/b/c"), "deep=d; mid=m; root=r; sec=s");
    // Over http the Secure cookie is left out.
    EXPECT_EQ(header("http://h.example/a/b/c"), "deep=d; mid=m; root=r");
    // /ab is not under /a, so only the / cookies apply.
    EXPECT_EQ(header("https://h.example/ab"), "root=r; sec=s");
}

// dated expires at 09:49:37, one hour after k1994, so at k1994 + 3600.
TEST_F(CookieJarTest, ExpiryFollowsTheClock) {
    receive({"short=1; Max-Age=60", "session=2", "dated=3; Expires=Sun, 06 Nov 1994 09:49:37 GMT"},
            "http://h.example/");
    EXPECT_EQ(header("http://h.example/"), "short=1; session=2; dated=3");
    // At 61 seconds only short, with its 60-second Max-Age, has lapsed.
    Clock::advance(61);
    EXPECT_EQ(header("http://h.example/"), "session=2; dated=3");
    // At 3661 seconds dated has lapsed too; the session cookie has no expiry and stays.
    Clock::advance(3600);
    EXPECT_EQ(header("http://h.example/"), "session=2");
    // Expired cookies are no longer listed by cookies() either.
    EXPECT_EQ(jar.cookies().size(), 1u);
}

TEST_F(CookieJarTest, ReplacingKeepsCreationAndExpiredRemoves) {
    receive({"a=1", "b=1"}, "http://h.example/");
    Clock::advance(5);
    // Same name, domain and path replaces the stored cookie; the replacement keeps the first
    // creation date, so it still sorts before b.
    receive({"a=2"}, "http://h.example/");  // replaces, keeps its place before b
    EXPECT_EQ(header("http://h.example/"), "a=2; b=1");
    // The creation date is k1994, not the k1994 + 5 at which a=2 arrived.
    EXPECT_DOUBLE_EQ(jar.cookies().front().creationDate().secondsSince1970, k1994);
    // Arriving already expired removes the stored a; its value does not matter.
    receive({"a=gone; Max-Age=0"}, "http://h.example/");
    EXPECT_EQ(header("http://h.example/"), "b=1");
    // Same name but another path is another cookie.
    receive({"b=2; Path=/x"}, "http://h.example/");
    // b with path /x outsorts b with path / because its path is longer.
    EXPECT_EQ(header("http://h.example/x"), "b=2; b=1");
}

TEST_F(CookieJarTest, PlainHttpCannotShadowASecureCookie) {
    receive({"id=secret; Secure"}, "https://h.example/");
    // A plain http response may not replace a cookie that was set Secure, so the secure value
    // stays.
    receive({"id=forged"}, "http://h.example/");
    EXPECT_EQ(header("https://h.example/"), "id=secret");
    receive({"id=new"}, "https://h.example/");  // the secure origin may
    EXPECT_EQ(header("https://h.example/"), "id=new");
}

TEST_F(CookieJarTest, AcceptPolicyAndClearing) {
    jar.setCookieAcceptPolicy(HTTPCookieAcceptPolicy::Never);
    receive({"a=1"}, "http://h.example/");
    EXPECT_TRUE(jar.cookies().empty());

    jar.setCookieAcceptPolicy(HTTPCookieAcceptPolicy::OnlyFromMainDocumentDomain);
    HTTPHeaderFields fields{{"Set-Cookie", "t=1"}};
    // The third argument is the main document URL; tracker.example is not within site.example, so
    // the cookie is refused.
    jar.setCookiesFromResponse(fields, url("http://tracker.example/"), url("http://site.example/"));
    EXPECT_TRUE(jar.cookies().empty());
    // The response host equals the main document's host, so the cookie is stored.
    jar.setCookiesFromResponse(fields, url("http://a.site.example/"), url("http://a.site.example/page"));
    EXPECT_EQ(jar.cookies().size(), 1u);

    // setCookie stores whatever the policy says.
    jar.setCookieAcceptPolicy(HTTPCookieAcceptPolicy::Never);
    // setCookie stores directly and never consults the accept policy.
    jar.setCookie(*HTTPCookie::create({.name = "m", .value = "1", .domain = "h.example"}));
    EXPECT_EQ(header("http://h.example/"), "m=1");
    // Deletion matches by name, domain and path; the differing value does not stop it.
    jar.deleteCookie(*HTTPCookie::create({.name = "m", .value = "other", .domain = "h.example"}));
    EXPECT_EQ(header("http://h.example/"), "");
    jar.removeAllCookies();
    EXPECT_TRUE(jar.cookies().empty());
}
