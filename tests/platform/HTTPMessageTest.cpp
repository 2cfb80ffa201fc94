#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/HTTPMessage.h"

using platform::HTTPMessage;
using namespace std::string_literals;

namespace {

HTTPMessage parse(std::string_view bytes, bool* ok = nullptr) {
    HTTPMessage m = HTTPMessage::emptyRequest();
    const bool accepted = m.appendBytes(bytes);
    if (ok) *ok = accepted;
    return m;
}

}  // namespace

TEST(HTTPMessage, ParsesARequestLineByLine) {
    HTTPMessage m = HTTPMessage::emptyRequest();
    const std::vector<std::string> lines = {"GET /a%20b/c.txt?x=1 HTTP/1.1\r\n", "Host: 127.0.0.1:8080\r\n",
                                            "Range:   bytes=0-1  \r\n", "X-Empty:\r\n", "\r\n"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_FALSE(m.isHeaderComplete()) << i;
        ASSERT_TRUE(m.appendBytes(lines[i])) << lines[i];
    }
    EXPECT_TRUE(m.isHeaderComplete());
    EXPECT_EQ(m.requestMethod(), "GET");
    EXPECT_EQ(m.requestURL(), "/a%20b/c.txt?x=1");
    EXPECT_EQ(m.version(), "HTTP/1.1");
    EXPECT_EQ(m.headerField("host"), "127.0.0.1:8080");
    EXPECT_EQ(m.headerField("RANGE"), "bytes=0-1");  // blanks around the value trimmed
    EXPECT_EQ(m.headerField("X-Empty"), "");
    EXPECT_EQ(m.headerField("Cookie"), std::nullopt);
    EXPECT_TRUE(m.body().empty());
}

TEST(HTTPMessage, BytesMaySplitAnywhereAndTheRestIsBody) {
    const std::string whole = "POST /up HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        HTTPMessage m = HTTPMessage::emptyRequest();
        ASSERT_TRUE(m.appendBytes(whole.substr(0, cut)));
        ASSERT_TRUE(m.appendBytes(whole.substr(cut)));
        ASSERT_TRUE(m.isHeaderComplete()) << cut;
        EXPECT_EQ(m.headerField("Content-Length"), "5");
        EXPECT_EQ(std::string(m.body().begin(), m.body().end()), "hello") << cut;
    }
}

TEST(HTTPMessage, FieldsOfOneNameReadAsOneValue) {
    HTTPMessage m = parse("GET / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 6\r\n\r\n");
    // Two lengths that disagree read as text no number parser accepts whole.
    EXPECT_EQ(m.headerField("Content-Length"), "5, 6");
    EXPECT_EQ(m.allHeaderFields().size(), 2u);
}

TEST(HTTPMessage, StrayEmptyLinesBeforeTheRequestAreSkipped) {
    bool ok = false;
    HTTPMessage m = parse("\r\n\r\nGET /x HTTP/1.1\r\n\r\n", &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(m.isHeaderComplete());
    EXPECT_EQ(m.requestURL(), "/x");
}

TEST(HTTPMessage, RefusesWhatTwoReadersCouldReadDifferently) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no version", "GET /\r\n\r\n"},
        {"version not HTTP/d.d", "GET / HTTP/11\r\n\r\n"},
        {"lower-case protocol", "GET / http/1.1\r\n\r\n"},
        {"two blanks", "GET  / HTTP/1.1\r\n\r\n"},
        {"blank in target", "GET /a b HTTP/1.1\r\n\r\n"},
        {"non-ASCII target", "GET /\xc3\xa9 HTTP/1.1\r\n\r\n"},
        {"method not a token", "G(ET / HTTP/1.1\r\n\r\n"},
        {"bare LF", "GET / HTTP/1.1\nHost: x\n\n"},
        {"lone CR inside a line", "GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n"},
        {"blank before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n"},
        {"no colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n"},
        {"empty name", "GET / HTTP/1.1\r\n: x\r\n\r\n"},
        {"folded line", "GET / HTTP/1.1\r\nX-A: 1\r\n 2\r\n\r\n"},
        {"control character in value", "GET / HTTP/1.1\r\nX-A: a\0b\r\n\r\n"s},
    };
    for (const auto& [what, bytes] : cases) {
        HTTPMessage m = HTTPMessage::emptyRequest();
        EXPECT_FALSE(m.appendBytes(bytes)) << what;
        // Refused once, refused for good.
        EXPECT_FALSE(m.appendBytes("GET / HTTP/1.1\r\n\r\n")) << what;
    }
}

TEST(HTTPMessage, ResponsesSerialiseWithStandardReasons) {
    HTTPMessage r = HTTPMessage::response(206);
    r.setHeaderField("Content-Length", "10");
    r.setHeaderField("Content-Range", "bytes 0-9/20");
    r.setHeaderField("content-length", "11");  // replaces, whatever the case
    r.setBody(platform::toData("0123456789"));
    EXPECT_EQ(r.serializedHeader(), "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/20\r\n"
                                    "content-length: 11\r\n\r\n");
    EXPECT_EQ(platform::toString(r.serialized()), r.serializedHeader() + "0123456789");

    const std::vector<std::pair<int, std::string>> reasons = {
        {200, "OK"}, {400, "Bad Request"}, {401, "Unauthorized"}, {404, "Not Found"},
        {405, "Method Not Allowed"}, {505, "HTTP Version Not Supported"}, {799, "Unknown"}};
    for (const auto& [code, reason] : reasons) EXPECT_EQ(HTTPMessage::response(code).reasonPhrase(), reason);
}

TEST(HTTPMessage, AFieldValueCannotStartAnotherField) {
    HTTPMessage r = HTTPMessage::response(200);
    r.setHeaderField("X-Name", "a\r\nSet-Cookie: evil=1");
    r.setHeaderField("X-\nOther", "b");
    EXPECT_EQ(r.serializedHeader(), "HTTP/1.1 200 OK\r\nX-Name: aSet-Cookie: evil=1\r\nX-Other: b\r\n\r\n");
}

TEST(HTTPMessage, RedactedHeaderHidesCredentials) {
    HTTPMessage m = parse(
        "GET /secret HTTP/1.1\r\nAuthorization: Digest username=\"bob\", response=\"abc\"\r\n"
        "Cookie: session=s3cr3t\r\nAccept: */*\r\n\r\n");
    const std::string text = m.redactedHeader();
    EXPECT_NE(text.find("GET /secret HTTP/1.1"), std::string::npos);
    EXPECT_NE(text.find("Authorization: Digest <redacted>"), std::string::npos);
    EXPECT_NE(text.find("Cookie: <redacted>"), std::string::npos);
    EXPECT_NE(text.find("Accept: */*"), std::string::npos);
    EXPECT_EQ(text.find("bob"), std::string::npos);
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
}
