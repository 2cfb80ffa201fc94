/*
 * These tests cover HTTPMessage as a request parser fed in pieces and as a response builder. A
 * request starts empty and takes bytes through appendBytes, which returns false once the input is
 * refused and keeps refusing afterwards; isHeaderComplete turns true at the blank line ending the
 * header, and any bytes after it form the body. parseError reports why input was refused, and
 * setHeaderLimits caps the length of one line and the number of lines. Responses are built from a
 * status code, take fields whose names match without regard to case, and are written out by
 * serializedHeader, serialized and redactedHeader.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/HTTPMessage.h"

using platform::HTTPMessage;
using namespace std::string_literals;

namespace {

// When given, ok receives whether appendBytes accepted the bytes; the message is returned either
// way, so the caller can inspect it.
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
        // The header stays incomplete through every line up to and including the last field; only
        // the empty line completes it.
        EXPECT_FALSE(m.isHeaderComplete()) << i;
        ASSERT_TRUE(m.appendBytes(lines[i])) << lines[i];
    }
    EXPECT_TRUE(m.isHeaderComplete());
    EXPECT_EQ(m.requestMethod(), "GET");
    EXPECT_EQ(m.requestURL(), "/a%20b/c.txt?x=1");
    EXPECT_EQ(m.version(), "HTTP/1.1");
    // Field lookup ignores the case of the name.
    EXPECT_EQ(m.headerField("host"), "127.0.0.1:8080");
    EXPECT_EQ(m.headerField("RANGE"), "bytes=0-1");  // blanks around the value trimmed
    // A field present with an empty value reads as "", while an absent field reads as no value at
    // all.
    EXPECT_EQ(m.headerField("X-Empty"), "");
    EXPECT_EQ(m.headerField("Cookie"), std::nullopt);
    EXPECT_TRUE(m.body().empty());
}

TEST(HTTPMessage, BytesMaySplitAnywhereAndTheRestIsBody) {
    const std::string whole = "POST /up HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
    // Every cut from 0 to the full length is tried, including empty first and last chunks, so
    // appending empty bytes must also succeed.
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
    // Fields with the same name in any case are joined with ", " in arrival order, while
    // allHeaderFields keeps both entries.
    HTTPMessage m = parse("GET / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 6\r\n\r\n");
    // Two lengths that disagree read as text no number parser accepts whole.
    EXPECT_EQ(m.headerField("Content-Length"), "5, 6");
    EXPECT_EQ(m.allHeaderFields().size(), 2u);
}

TEST(HTTPMessage, StrayEmptyLinesBeforeTheRequestAreSkipped) {
    bool ok = false;
    // Empty lines before the request line are skipped, not refused.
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
        {"lone CR inside a line", "GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n"},
        {"CR before a bare LF's line", "GET / HTTP/1.1\r\r\nHost: x\r\n\r\n"},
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

TEST(HTTPMessage, ABareLFEndsALine) {
    // A bare LF ends a line wherever it appears, alone or mixed with CRLF, even for the blank line
    // that ends the header.
    for (const std::string& bytes : {"GET /x HTTP/1.1\nHost: a\n\nbody"s, "GET /x HTTP/1.1\r\nHost: a\n\r\nbody"s,
                                     "\nGET /x HTTP/1.1\nHost: a\r\n\nbody"s}) {
        bool ok = false;
        HTTPMessage m = parse(bytes, &ok);
        EXPECT_TRUE(ok) << bytes;
        EXPECT_TRUE(m.isHeaderComplete()) << bytes;
        EXPECT_EQ(m.requestURL(), "/x");
        EXPECT_EQ(m.headerField("Host"), "a");
        EXPECT_EQ(platform::toString(m.body()), "body");
    }
}

// A CR that no LF follows and a NUL are refused as soon as they arrive: a
// reader never waits for the end of a line that cannot be a request.
TEST(HTTPMessage, ImpossibleBytesAreRefusedBeforeTheirLineEnds) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"bare CR in the request line", "GET / HTTP/1.1\rHost"},
        {"CR in a field", "GET / HTTP/1.1\r\nHost: a\rb"},
        {"NUL in the request line", "GET /\0"s},
        {"NUL in a field", "GET / HTTP/1.1\r\nX: \0"s},
    };
    for (const auto& c : cases) {
        HTTPMessage m = HTTPMessage::emptyRequest();
        EXPECT_FALSE(m.appendBytes(c.bytes)) << c.what;
        // A refusal of this kind reports ParseError::Malformed.
        EXPECT_EQ(m.parseError(), HTTPMessage::ParseError::Malformed) << c.what;
    }
    // A CR at the very end may still be followed by its LF.
    HTTPMessage m = HTTPMessage::emptyRequest();
    // A trailing CR is held until the next byte. "\n\r" completes the request line and starts the
    // blank line, and the last "\n" ends the header.
    EXPECT_TRUE(m.appendBytes("GET / HTTP/1.1\r"));
    EXPECT_TRUE(m.appendBytes("\n\r"));
    EXPECT_TRUE(m.appendBytes("\n"));
    EXPECT_TRUE(m.isHeaderComplete());
}

TEST(HTTPMessage, HeaderLimitsTellALongRequestLineFromALargeHeader) {
    using E = HTTPMessage::ParseError;
    const std::string line10 = "GET /ab HTTP/1.1\r\n";  // 18 bytes with its end, the limit
    struct Case {
        const char* what;
        std::string bytes;
        bool accepted;
        E error;
    };
    const std::vector<Case> cases = {
        {"lines that fit exactly", line10 + "X-Field: 1234567\r\n\r\n", true, E::None},
        {"a bare LF line that fits", "GET /abc HTTP/1.1\nX-Field: 12345678\n\n", true, E::None},
        {"a start line one byte long", "GET /abc HTTP/1.1\r\n", false, E::RequestLineTooLong},
        {"a start line without end", "GET /abcdefghijklmnopq", false, E::RequestLineTooLong},
        {"a field line one byte long", line10 + "X-Field: 12345678\r\n", false, E::HeaderTooLarge},
        {"four lines without the end", line10 + "A: 1\r\nB: 2\r\nC: 3\r\n", false, E::HeaderTooLarge},
        {"empty lines count", "\r\n\r\n\r\n\r\n", false, E::HeaderTooLarge},
        {"four lines with the end", line10 + "A: 1\r\nB: 2\r\n\r\n", true, E::None},
    };
    for (const auto& c : cases) {
        // Whole, and byte by byte.
        for (const bool split : {false, true}) {
            HTTPMessage m = HTTPMessage::emptyRequest();
            // The first limit is the most bytes one line may take, counting its end. The second is
            // the most lines, counting skipped empty lines and the final empty one. So the request
            // line, two fields and the blank line fit, while four lines without the end need a
            // fifth and are refused.
            m.setHeaderLimits(18, 4);
            bool ok = true;
            if (split) {
                // With ok && ..., appending stops at the first refusal, so ok and parseError
                // describe the same byte as in the whole-input run.
                for (char b : c.bytes) ok = ok && m.appendBytes(std::string(1, b));
            } else {
                ok = m.appendBytes(c.bytes);
            }
            EXPECT_EQ(ok, c.accepted) << c.what << (split ? " (byte by byte)" : "");
            EXPECT_EQ(m.parseError(), c.error) << c.what << (split ? " (byte by byte)" : "");
        }
    }
}

TEST(HTTPMessage, ResponsesSerialiseWithStandardReasons) {
    HTTPMessage r = HTTPMessage::response(206);
    r.setHeaderField("Content-Length", "10");
    r.setHeaderField("Content-Range", "bytes 0-9/20");
    // Replacing drops the old field and adds the new one at the end with the new spelling, which
    // is why Content-Range comes first in the output below.
    r.setHeaderField("content-length", "11");  // replaces, whatever the case
    r.setBody(platform::toData("0123456789"));
    EXPECT_EQ(r.serializedHeader(), "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/20\r\n"
                                    "content-length: 11\r\n\r\n");
    // The serialized message is the header followed directly by the body bytes.
    EXPECT_EQ(platform::toString(r.serialized()), r.serializedHeader() + "0123456789");

    const std::vector<std::pair<int, std::string>> reasons = {
        {200, "OK"}, {400, "Bad Request"}, {401, "Unauthorized"}, {404, "Not Found"},
        {405, "Method Not Allowed"}, {505, "HTTP Version Not Supported"}, {799, "Unknown"}};
    // A code without a known phrase gets "Unknown".
    for (const auto& [code, reason] : reasons) EXPECT_EQ(HTTPMessage::response(code).reasonPhrase(), reason);
}

TEST(HTTPMessage, AFieldValueCannotStartAnotherField) {
    HTTPMessage r = HTTPMessage::response(200);
    // CR and LF are stripped from both names and values, so the injected text stays inside one
    // field's value and no new field line appears.
    r.setHeaderField("X-Name", "a\r\nSet-Cookie: evil=1");
    r.setHeaderField("X-\nOther", "b");
    EXPECT_EQ(r.serializedHeader(), "HTTP/1.1 200 OK\r\nX-Name: aSet-Cookie: evil=1\r\nX-Other: b\r\n\r\n");
}

TEST(HTTPMessage, RedactedHeaderHidesCredentials) {
    HTTPMessage m = parse(
        "GET /secret HTTP/1.1\r\nAuthorization: Digest username=\"bob\", response=\"abc\"\r\n"
        "Cookie: session=s3cr3t\r\nAccept: */*\r\n\r\n");
    // The request line and harmless fields are kept as they are. Authorization keeps only its
    // scheme word, and Cookie loses its whole value.
    const std::string text = m.redactedHeader();
    EXPECT_NE(text.find("GET /secret HTTP/1.1"), std::string::npos);
    EXPECT_NE(text.find("Authorization: Digest <redacted>"), std::string::npos);
    EXPECT_NE(text.find("Cookie: <redacted>"), std::string::npos);
    EXPECT_NE(text.find("Accept: */*"), std::string::npos);
    EXPECT_EQ(text.find("bob"), std::string::npos);
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
}
