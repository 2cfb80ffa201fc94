/*
 * Checks the URL type: splitting text into scheme, authority, path, query and fragment while
 * keeping the exact text, refusing text that is not a URL, resolving references against a base,
 * converting between file paths and file URLs, naming the last path component and appending query
 * items. Components are answered as written, with escapes and letter case kept, and decoded forms
 * are offered separately. An absent query or fragment is nullopt, while a present empty one is an
 * empty string.
 */
#include "platform/URL.h"

#include <gtest/gtest.h>

#include <filesystem>

using platform::QueryEncoding;
using platform::QueryItem;
using platform::URL;

TEST(URL, SplitsEveryComponentAndKeepsTheText) {
    const std::string text = "http://user:pw@Example.COM:8080/a/b%20c.pdf?x=1&y=2#frag";
    auto url = URL::parse(text);
    ASSERT_TRUE(url);
    // absoluteString answers the input unchanged, host case included, so nothing is lost by
    // parsing.
    EXPECT_EQ(url->absoluteString(), text);
    EXPECT_EQ(url->scheme(), "http");
    EXPECT_TRUE(url->hasAuthority());
    EXPECT_EQ(url->user(), "user");
    EXPECT_EQ(url->password(), "pw");
    EXPECT_EQ(url->host(), "Example.COM");
    EXPECT_EQ(url->port(), 8080);
    // path keeps %20 as written; decodedPath and lastPathComponent decode it to a blank.
    EXPECT_EQ(url->path(), "/a/b%20c.pdf");
    EXPECT_EQ(url->query(), "x=1&y=2");
    EXPECT_EQ(url->fragment(), "frag");
    EXPECT_EQ(url->decodedPath(), "/a/b c.pdf");
    EXPECT_EQ(url->lastPathComponent(), "b c.pdf");
    // The resource specifier is everything after "http:", query and fragment included.
    EXPECT_EQ(url->resourceSpecifier(), "//user:pw@Example.COM:8080/a/b%20c.pdf?x=1&y=2#frag");
    EXPECT_EQ(url->withoutFragment().absoluteString(), "http://user:pw@Example.COM:8080/a/b%20c.pdf?x=1&y=2");
}

TEST(URL, ParsesUrlsOfEveryShape) {
    const struct {
        const char* text;
        const char* scheme;
        bool authority;
        const char* host;
        std::optional<int> port;
        const char* path;
        std::optional<std::string> query;
        std::optional<std::string> fragment;
    } cases[] = {
        {"http://x", "http", true, "x", std::nullopt, "", std::nullopt, std::nullopt},
        {"http://x:/", "http", true, "x", std::nullopt, "/", std::nullopt, std::nullopt},
        {"HTTPS://x:443/?#", "HTTPS", true, "x", 443, "/", "", ""},
        {"http://[::1]:80/x", "http", true, "::1", 80, "/x", std::nullopt, std::nullopt},
        {"http://[v1.fe80::a+en1]/", "http", true, "v1.fe80::a+en1", std::nullopt, "/", std::nullopt, std::nullopt},
        {"http://127.0.0.1:65535/a?b?c#d?e/f", "http", true, "127.0.0.1", 65535, "/a", "b?c", "d?e/f"},
        {"mailto:a@b.c?subject=Hi%20there", "mailto", false, "", std::nullopt, "a@b.c", "subject=Hi%20there",
         std::nullopt},
        {"newtab:http%3A//x/y", "newtab", false, "", std::nullopt, "http%3A//x/y", std::nullopt, std::nullopt},
        {"file:///tmp/a%20b", "file", true, "", std::nullopt, "/tmp/a%20b", std::nullopt, std::nullopt},
        {"file:/tmp/x", "file", false, "", std::nullopt, "/tmp/x", std::nullopt, std::nullopt},
        {"db-abc123://1/connect?oauth_token=t", "db-abc123", true, "1", std::nullopt, "/connect", "oauth_token=t",
         std::nullopt},
        {"urn:isbn:0451450523", "urn", false, "", std::nullopt, "isbn:0451450523", std::nullopt, std::nullopt},
        {"x-a.b+c:", "x-a.b+c", false, "", std::nullopt, "", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto url = URL::parse(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(url->scheme(), c.scheme) << c.text;
        EXPECT_EQ(url->hasAuthority(), c.authority) << c.text;
        EXPECT_EQ(url->host(), c.host) << c.text;
        EXPECT_EQ(url->port(), c.port) << c.text;
        EXPECT_EQ(url->path(), c.path) << c.text;
        EXPECT_EQ(url->query(), c.query) << c.text;
        EXPECT_EQ(url->fragment(), c.fragment) << c.text;
    }
    auto anonymous = URL::parse("ftp://anon@h/");
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->user(), "anon");
    // A user with no colon has no password, which is nullopt rather than empty, and with no "@"
    // the user is nullopt too.
    EXPECT_EQ(anonymous->password(), std::nullopt);
    EXPECT_EQ(URL::parse("http://h/")->user(), std::nullopt);
}

TEST(URL, RefusesTextThatIsNoUrl) {
    const char* invalid[] = {
        "",                      // nothing
        "relative/path",         // no scheme
        "/absolute/path",        // no scheme
        "://x",                  // empty scheme
        "1http://x",             // scheme must start with a letter
        "ht tp://x",             // blank in scheme
        "http://a b/",           // blank in host
        "http://x/a b",          // blank in path
        "http://x/a\tb",         // tab
        "http://x/\n",           // line end
        "http://x/%zz",          // malformed escape
        "http://x/%4",           // cut-short escape
        "http://x/100%",         // lone percent
        "http://x/\xC3\xA9",     // not ASCII
        "http://x/\"q\"",        // quotation marks
        "http://x/<b>",          // angle brackets
        "http://x/{a}|b\\c^`",   // other characters never allowed
        "http://x/#a#b",         // second "#"
        "http://x/[",            // bracket outside an IP literal
        "http://a@b@c/",         // "@" in host
        "http://x:99999/",       // port out of range
        "http://x:8a/",          // port not a number
        "http://x:-1/",          // negative port
        "http://[::1/",          // unterminated IP literal
        "http://[zz::1]/",       // no IPv6 address
        "http://[::1]x/",        // text after an IP literal
        "http://[v1]/",          // IPvFuture without address
        "http://u[s]er@x/",      // bracket in user info
    };
    // parse answers no value at all for each of these, not a partial URL.
    for (const char* text : invalid) {
        EXPECT_FALSE(URL::parse(text).has_value()) << text;
    }
}

// RFC 3986 section 5.4: every example of the reference resolution table.
TEST(URL, ResolvesTheReferenceExamplesOfTheStandard) {
    auto base = URL::parse("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    // After the merge, dot segments are removed: "../g" merges to /b/c/../g, which becomes /b/g,
    // and any ".." beyond the root is dropped, so ../../../g gives /g. A query, a fragment or an
    // empty reference keeps more of the base: "?y" keeps the path, and "#s" keeps both path and
    // query.
    const std::pair<const char*, const char*> cases[] = {
        // normal
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // abnormal
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},  // strict: a reference with a scheme is taken whole
    };
    for (const auto& [reference, expected] : cases) {
        auto resolved = base->resolve(reference);
        ASSERT_TRUE(resolved) << reference;
        EXPECT_EQ(resolved->absoluteString(), expected) << "reference \"" << reference << "\"";
    }
}

TEST(URL, ResolvesAgainstBasesOfOtherShapes) {
    // The merge adds "/" to an empty base path when the reference has a path, but "?q" leaves the
    // path empty; the base's authority is copied as written and its fragment dropped.
    const struct {
        const char* base;
        const char* reference;
        const char* expected;
    } cases[] = {
        {"http://a", "g", "http://a/g"},                       // empty base path
        {"http://a", "?q", "http://a?q"},
        {"http://u:p@a:81/b/c?q#f", "d", "http://u:p@a:81/b/d"},  // authority kept as written
        {"http://[::1]:8080/x/y", "../z", "http://[::1]:8080/z"},
        {"http://a/b/c", "//g/x/../y?q", "http://g/y?q"},
        {"http://a/b/c", "HTTPS://B/./c", "HTTPS://B/c"},
        {"http://a/b/c", "a%20b", "http://a/b/a%20b"},
        {"mailto:x@y", "z", "mailto:z"},
        {"file:///docs/sub/", "../file%20one.txt", "file:///docs/file%20one.txt"},
    };
    // With no authority and no "/" in the base path, "z" replaces the whole of mailto's path.
    for (const auto& c : cases) {
        auto base = URL::parse(c.base);
        ASSERT_TRUE(base) << c.base;
        // The two-argument parse resolves the text against the base.
        auto resolved = URL::parse(c.reference, *base);
        ASSERT_TRUE(resolved) << c.base << " + " << c.reference;
        EXPECT_EQ(resolved->absoluteString(), c.expected) << c.base << " + " << c.reference;
    }
}

TEST(URL, RefusesReferencesThatAreNoUriReferences) {
    auto base = URL::parse("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    // "1a:b" has a colon in its first segment but no valid scheme, so it is neither absolute nor
    // relative; "//x:port/" has a port that is not a number.
    for (const char* reference : {"g h", "%zz", "1a:b", "[", "g#a#b", "//a b/", "//x:port/"}) {
        EXPECT_FALSE(base->resolve(reference).has_value()) << reference;
    }
}

TEST(URL, MakesFileUrlsFromPathsAndBack) {
    const std::filesystem::path path = "/tmp/a b/é#1?%.txt";
    URL url = URL::fileURL(path);
    // The blank becomes %20 and é its two UTF-8 bytes %C3%A9, while "#", "?" and "%" are escaped
    // so they stay in the path.
    EXPECT_EQ(url.absoluteString(), "file:///tmp/a%20b/%C3%A9%231%3F%25.txt");
    EXPECT_TRUE(url.isFileURL());
    EXPECT_EQ(url.filePath(), path);
    EXPECT_EQ(url.lastPathComponent(), "é#1?%.txt");

    // The directory flag adds a trailing slash that filePath drops again; the root, already a
    // slash, gets no second one.
    URL directory = URL::fileURL("/tmp/docs", true);
    EXPECT_EQ(directory.absoluteString(), "file:///tmp/docs/");
    EXPECT_EQ(directory.filePath(), std::filesystem::path("/tmp/docs"));
    EXPECT_EQ(URL::fileURL("/", true).absoluteString(), "file:///");
    EXPECT_EQ(URL::fileURL("/", true).filePath(), std::filesystem::path("/"));

    URL relative = URL::fileURL("some file.txt");
    // A relative path is made absolute against the current folder.
    EXPECT_EQ(relative.filePath(), std::filesystem::current_path() / "some file.txt");

    // localhost counts as this machine and the scheme's case is ignored; another host, an escaped
    // NUL or a scheme other than file gives no path.
    EXPECT_EQ(URL::parse("file://localhost/tmp/x")->filePath(), std::filesystem::path("/tmp/x"));
    EXPECT_EQ(URL::parse("FILE:/tmp/x")->filePath(), std::filesystem::path("/tmp/x"));
    EXPECT_EQ(URL::parse("file://elsewhere/tmp/x")->filePath(), std::nullopt);
    EXPECT_EQ(URL::parse("file:///tmp/a%00b")->filePath(), std::nullopt);
    EXPECT_EQ(URL::parse("http://x/tmp/x")->filePath(), std::nullopt);
}

TEST(URL, NamesTheLastPathComponent) {
    // Trailing slashes are skipped, a path of just "/" names itself, and an empty path gives an
    // empty name; %2F is decoded after splitting, so a slash can end up inside the name.
    const std::pair<const char*, const char*> cases[] = {
        {"http://x/a/b", "b"},      {"http://x/a/b/", "b"},   {"http://x/a/b//", "b"},
        {"http://x/", "/"},         {"http://x", ""},         {"http://x/a%2Fb", "a/b"},
        {"http://x/dl/file.zip?x=1#f", "file.zip"}, {"mailto:a@b", "a@b"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(URL::parse(text)->lastPathComponent(), expected) << text;
    }
}

TEST(URL, AppendsQueryItems) {
    std::vector<QueryItem> items = {{"a", "1 2"}, {"b", "&="}};
    // The default encoding escapes a blank as %20, and "&" and "=" as %26 and %3D, so the values
    // cannot split into more items.
    EXPECT_EQ(URL::parse("http://x/p")->appendingQueryItems(items).absoluteString(), "http://x/p?a=1%202&b=%26%3D");
    // Form encoding writes a blank as "+"; the items join an existing query with "&", and the
    // fragment stays after them.
    EXPECT_EQ(URL::parse("http://x/p?k=v#f")->appendingQueryItems(items, QueryEncoding::Form).absoluteString(),
              "http://x/p?k=v&a=1+2&b=%26%3D#f");
    // A bare "?" with an empty query gets no leading "&".
    EXPECT_EQ(URL::parse("http://x/p?")->appendingQueryItems(items).absoluteString(), "http://x/p?a=1%202&b=%26%3D");
    // No items leave the URL as it was, "?k" included.
    EXPECT_EQ(URL::parse("http://x/p?k")->appendingQueryItems({}).absoluteString(), "http://x/p?k");

    // The result is a URL like any other.
    URL url = URL::parse("http://x/p")->appendingQueryItems(items);
    EXPECT_EQ(URL::parse(url.absoluteString()), url);
    EXPECT_EQ(url.query(), "a=1%202&b=%26%3D");
}
