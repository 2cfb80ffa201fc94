// The HTTP connection against real clients: curl, and python3's socket for
// what curl cannot send (pipelining, over-long lines, odd versions on one
// connection).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "HTTPTestSupport.h"
#include "httpserver/HTTPDataResponse.h"
#include "platform/DateFormatter.h"
#include "platform/Log.h"

using httptest::curl;
using httptest::raw;
using httptest::request;
using httptest::ServerHarness;
using httptest::shellQuote;

namespace {

// Ten distinct bytes, so every range maps to a body that can be checked by eye.
const std::string kTen = "0123456789";

// Splits a multipart/byteranges body into (Content-Range, bytes) parts.
std::vector<std::pair<std::string, std::string>> multipartParts(const std::string& body, const std::string& boundary) {
    // Each part follows CR LF, two dashes and the boundary. The next two characters are either --
    // (the closing delimiter) or the CR LF before the part's header, so the header starts at pos +
    // 2. The header runs to the blank line and the bytes run to the next delimiter. Example:
    // "\r\n--B\r\nContent-Range: bytes 0-0/10\r\n\r\n0\r\n--B--\r\n" gives one pair, the
    // Content-Range line and "0".
    std::vector<std::pair<std::string, std::string>> parts;
    const std::string delimiter = "\r\n--" + boundary;
    std::size_t pos = body.find(delimiter);
    while (pos != std::string::npos) {
        pos += delimiter.size();
        if (body.compare(pos, 2, "--") == 0) break;  // the closing delimiter
        const std::size_t headerEnd = body.find("\r\n\r\n", pos);
        const std::string header = body.substr(pos + 2, headerEnd - pos - 2);
        const std::size_t next = body.find(delimiter, headerEnd);
        parts.emplace_back(header, body.substr(headerEnd + 4, next - headerEnd - 4));
        pos = next;
    }
    return parts;
}

std::string boundaryOf(const httptest::Reply& reply) {
    const std::string type = reply.header("Content-Type").value_or("");
    const std::string prefix = "multipart/byteranges; boundary=";
    // Empty unless the Content-Type starts with exactly this prefix. The caller treats empty as
    // failure.
    return type.starts_with(prefix) ? type.substr(prefix.size()) : "";
}

// A response that announces more (or less) than it holds.
class LyingResponse : public HTTPDataResponse {
public:
    // The bytes are real; only contentLength is replaced, so the announced length and the bytes
    // sent disagree.
    LyingResponse(std::string data, std::uint64_t announced)
        : HTTPDataResponse(platform::toData(data)), announced_(announced) {}
    std::uint64_t contentLength() override { return announced_; }

private:
    std::uint64_t announced_;
};

// Serves /short (announces 100 000 bytes, holds 10) and /long (announces 4,
// holds 10); everything else as the base class does.
class LyingConnection : public HTTPConnection {
public:
    using HTTPConnection::HTTPConnection;
    std::shared_ptr<HTTPResponse> httpResponseForMethod(std::string_view method, std::string_view path) override {
        if (path == "/short") return std::make_shared<LyingResponse>(kTen, 100000);
        if (path == "/long") return std::make_shared<LyingResponse>(kTen, 4);
        if (path == "/headers") {
            struct WithHeaders : HTTPDataResponse {
                using HTTPDataResponse::HTTPDataResponse;
                // The response's own fields include a Content-Length of 999. The test expects the
                // server's framing to replace it.
                HTTPHeaderDictionary httpHeaders() override {
                    return {{"Content-Type", "text/plain"}, {"Content-Length", "999"}, {"X-Extra", "yes"}};
                }
            };
            return std::make_shared<WithHeaders>(platform::toData("abc"));
        }
        return HTTPConnection::httpResponseForMethod(method, path);
    }
};

}  // namespace

TEST(HTTPConnectionCurl, GetAndHeadCarryTheSameHeaders) {
    ServerHarness h;
    h.write("ten.txt", kTen);
    const auto get = curl(shellQuote(h.url("/ten.txt")));
    ASSERT_EQ(get.exitCode, 0) << get.output;
    const auto& g = get.last();
    EXPECT_EQ(g.status, 200);
    EXPECT_EQ(g.body, kTen);
    EXPECT_EQ(g.header("Content-Length"), "10");
    EXPECT_EQ(g.header("Accept-Ranges"), "bytes");
    // An RFC 1123 date of the present moment, in English.
    const std::string date = g.header("Date").value_or("");
    // The Date must parse, format back to the same string, and lie within 120 seconds of the
    // test's own clock.
    const auto parsed = platform::DateFormatter::parseHTTPDate(date);
    ASSERT_TRUE(parsed) << date;
    EXPECT_EQ(platform::DateFormatter::httpDate(*parsed), date);
    EXPECT_LT(std::abs(parsed->secondsSince1970 - platform::Date::now().secondsSince1970), 120) << date;

    const auto head = curl("-I " + shellQuote(h.url("/ten.txt")));
    ASSERT_EQ(head.exitCode, 0) << head.output;
    const auto& hd = head.last();
    EXPECT_EQ(hd.status, 200);
    // HEAD has the same header names as GET and the same length, but no body.
    EXPECT_EQ(hd.headerNames(), g.headerNames());
    EXPECT_EQ(hd.header("Content-Length"), "10");
    EXPECT_EQ(hd.body, "");

    // HEAD with a range answers the headers of the ranged GET.
    const auto headRange = curl("-I -r 2-4 " + shellQuote(h.url("/ten.txt")));
    EXPECT_EQ(headRange.last().status, 206);
    EXPECT_EQ(headRange.last().header("Content-Range"), "bytes 2-4/10");
    // For a HEAD with a Range, the length is that of the range: bytes 2 to 4 are 3 bytes.
    EXPECT_EQ(headRange.last().header("Content-Length"), "3");
}

TEST(HTTPConnectionCurl, SingleRangesAnswer206WithContentRange) {
    ServerHarness h;
    h.write("ten.txt", kTen);
    struct Case {
        const char* range;
        std::string body;
        const char* contentRange;
    };
    // A suffix -2 means the last two bytes: 10 - 2 = 8, so bytes 8-9. "7-" runs to the last index,
    // 9.
    const std::vector<Case> cases = {
        {"0-0", "0", "bytes 0-0/10"},
        {"2-4", "234", "bytes 2-4/10"},
        {"7-", "789", "bytes 7-9/10"},
        {"-2", "89", "bytes 8-9/10"},
        {"0-9", kTen, "bytes 0-9/10"},
    };
    for (const auto& c : cases) {
        const auto r = curl("-r " + std::string(c.range) + " " + shellQuote(h.url("/ten.txt")));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.last().status, 206) << c.range;
        EXPECT_EQ(r.last().body, c.body) << c.range;
        EXPECT_EQ(r.last().header("Content-Range"), c.contentRange) << c.range;
        EXPECT_EQ(r.last().header("Content-Length"), std::to_string(c.body.size())) << c.range;
        EXPECT_EQ(r.last().header("Content-Type"), "text/plain") << c.range;
    }
}

TEST(HTTPConnectionCurl, SeveralRangesMakeAMultipartBodyInRequestOrder) {
    ServerHarness h;
    h.write("ten.txt", kTen);
    // Parts come back in request order, not sorted. The adjacent 0-4 and 5-9 stay two parts rather
    // than being merged.
    const std::vector<std::pair<const char*, std::vector<std::pair<std::string, std::string>>>> cases = {
        {"0-0,-1", {{"Content-Range: bytes 0-0/10", "0"}, {"Content-Range: bytes 9-9/10", "9"}}},
        {"6-7,1-2,8-", {{"Content-Range: bytes 6-7/10", "67"}, {"Content-Range: bytes 1-2/10", "12"},
                        {"Content-Range: bytes 8-9/10", "89"}}},
        {"0-4,5-9", {{"Content-Range: bytes 0-4/10", "01234"}, {"Content-Range: bytes 5-9/10", "56789"}}},
    };
    for (const auto& [range, parts] : cases) {
        const auto r = curl("-r " + std::string(range) + " " + shellQuote(h.url("/ten.txt")));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const auto& reply = r.last();
        EXPECT_EQ(reply.status, 206) << range;
        const std::string boundary = boundaryOf(reply);
        ASSERT_FALSE(boundary.empty()) << reply.header("Content-Type").value_or("no Content-Type");
        // Content-Length counts the whole multipart body, delimiters and part headers included.
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size())) << range;
        EXPECT_TRUE(reply.body.ends_with("\r\n--" + boundary + "--\r\n")) << range;
        EXPECT_EQ(multipartParts(reply.body, boundary), parts) << range;
    }
}

TEST(HTTPConnectionCurl, RangesThatCannotBeServedGiveTheWholeFile) {
    ServerHarness h;
    h.write("ten.txt", kTen);
    // Each of these gets a plain 200 with the whole file and no Content-Range: a reversed range,
    // another unit, overlapping ranges, an end one past index 9, a suffix longer than the file,
    // the 64-bit maximum as end, trailing junk, and a double dash.
    for (const char* header : {"bytes=5-2", "items=0-1", "bytes=0-5,3-7", "bytes=0-10", "bytes=-11",
                               "bytes=5-18446744073709551615", "bytes=1-2x", "bytes=--1"}) {
        const auto r = curl("-H " + shellQuote(std::string("Range: ") + header) + " " + shellQuote(h.url("/ten.txt")));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.last().status, 200) << header;
        EXPECT_EQ(r.last().body, kTen) << header;
        EXPECT_EQ(r.last().header("Content-Length"), "10") << header;
        EXPECT_FALSE(r.last().header("Content-Range")) << header;
    }
}

TEST(HTTPConnectionCurl, EmptyFilesAreServedNotMissing) {
    ServerHarness h;
    h.write("empty.txt", "");
    for (const char* options : {"", "-I"}) {
        const auto r = curl(std::string(options) + " " + shellQuote(h.url("/empty.txt")));
        ASSERT_EQ(r.exitCode, 0) << options << r.output;
        EXPECT_EQ(r.last().status, 200) << options;
        EXPECT_EQ(r.last().header("Content-Length"), "0") << options;
        EXPECT_EQ(r.last().body, "") << options;
    }
    // No byte of it can be asked for.
    const auto r = curl("-r 0-0 " + shellQuote(h.url("/empty.txt")));
    EXPECT_EQ(r.last().status, 416);
    EXPECT_EQ(r.last().header("Content-Range"), "bytes */0");
}

TEST(HTTPConnectionCurl, MissingFilesAndFoldersAre404) {
    ServerHarness h;
    std::filesystem::create_directory(h.root() / "folder");
    platform::LogCapture log;
    // Folders, the root, and paths climbing out of the root, literal or percent-encoded, all give
    // 404. --path-as-is keeps curl from collapsing the dots before sending.
    for (const char* path : {"/missing.txt", "/folder", "/folder/", "/", "/../etc/passwd", "/%2e%2e/etc/passwd"}) {
        const auto r = curl("--path-as-is " + shellQuote(h.url(path)));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.last().status, 404) << path;
        // Even an error reply carries length 0, a Date and Accept-Ranges.
        EXPECT_EQ(r.last().header("Content-Length"), "0") << path;
        EXPECT_TRUE(r.last().header("Date")) << path;
        EXPECT_EQ(r.last().header("Accept-Ranges"), "bytes") << path;
    }
    EXPECT_TRUE(log.contains("HTTP Server: Error 404 - Not Found"));
}

TEST(HTTPConnectionCurl, Http10Gets505AndTheConnectionStaysOpen) {
    ServerHarness h;
    h.write("ten.txt", kTen);
    platform::LogCapture log;
    const auto r = curl("--http1.0 " + shellQuote(h.url("/ten.txt")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.last().status, 505);
    EXPECT_EQ(r.last().header("Content-Length"), "0");
    EXPECT_TRUE(log.contains("HTTP Server: Error 505 - Version Not Supported: HTTP/1.0"));

    // On one connection: the 505, then a request that is served.
    const auto conversation = raw(h.port(), {"send:" + request("GET /ten.txt HTTP/1.0"), "read",
                                             "send:" + request("GET /ten.txt HTTP/1.1"), "read", "closed:0.3"});
    // Two replies on one connection, and closed holds false: the 505 left the connection open.
    ASSERT_EQ(conversation.replies.size(), 2u) << conversation.output;
    EXPECT_EQ(conversation.replies[0].status, 505);
    EXPECT_EQ(conversation.replies[1].status, 200);
    EXPECT_EQ(conversation.replies[1].body, kTen);
    EXPECT_EQ(conversation.closed, std::vector<bool>{false});
}

TEST(HTTPConnectionCurl, ContentLengthOnGetIs400AndCloses) {
    ServerHarness h;
    h.write("ten.txt", kTen);
    platform::LogCapture log;
    // -X GET with --data-binary sends a GET that carries a body and its Content-Length.
    const auto r = curl("-X GET --data-binary hello " + shellQuote(h.url("/ten.txt")));
    EXPECT_EQ(r.last().status, 400) << r.output;
    EXPECT_EQ(r.last().header("Content-Length"), "0");
    EXPECT_TRUE(log.contains("HTTP Server: Error 400 - Bad Request"));

    const auto conversation =
        raw(h.port(), {"send:" + request("GET /ten.txt HTTP/1.1", {"Content-Length: 5"}) + "hello", "read", "closed"});
    ASSERT_EQ(conversation.replies.size(), 1u) << conversation.output;
    EXPECT_EQ(conversation.replies[0].status, 400);
    EXPECT_EQ(conversation.closed, std::vector<bool>{true});
}

TEST(HTTPConnectionRaw, BadRequestsAre400AndClose) {
    ServerHarness h;
    h.write("ten.txt", kTen);
    // Each case must get one 400 and a closed connection. Even Content-Length 0 makes a GET bad.
    // Two equal lengths are still refused. 18446744073709551616 is 2^64 and does not fit in 64
    // bits. Chunked coding is refused for POST and GET alike.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"garbage", "HELLO\\r\\n"},
        {"folded field", request("GET /ten.txt HTTP/1.1", {"X-A: 1", " 2"})},
        {"POST without length", request("POST /ten.txt HTTP/1.1")},
        {"negative length", request("POST /ten.txt HTTP/1.1", {"Content-Length: -1"})},
        {"length with junk", request("POST /ten.txt HTTP/1.1", {"Content-Length: 1x"})},
        {"two lengths", request("POST /ten.txt HTTP/1.1", {"Content-Length: 1", "Content-Length: 1"})},
        {"length beyond 64 bits", request("POST /ten.txt HTTP/1.1", {"Content-Length: 18446744073709551616"})},
        {"empty length on GET", request("GET /ten.txt HTTP/1.1", {"Content-Length: 0"})},
        {"chunked", request("POST /ten.txt HTTP/1.1", {"Transfer-Encoding: chunked"}) + "0\\r\\n\\r\\n"},
        {"chunked GET", request("GET /ten.txt HTTP/1.1", {"Transfer-Encoding: chunked"}) + "0\\r\\n\\r\\n"},
    };
    for (const auto& [what, bytes] : cases) {
        const auto r = raw(h.port(), {"send:" + bytes, "read", "closed"});
        ASSERT_EQ(r.replies.size(), 1u) << what << "\n" << r.output;
        EXPECT_EQ(r.replies[0].status, 400) << what;
        EXPECT_EQ(r.closed, std::vector<bool>{true}) << what;
    }
}

TEST(HTTPConnectionRaw, UnsupportedMethodsAre405AndClose) {
    ServerHarness h;
    platform::LogCapture log;
    const auto viaCurl = curl("-X DELETE " + shellQuote(h.url("/x")));
    EXPECT_EQ(viaCurl.last().status, 405) << viaCurl.output;
    EXPECT_TRUE(log.contains("HTTP Server: Error 405 - Method Not Allowed: DELETE"));
    // A POST with a valid length passes the length check and meets the method check.
    const auto r = raw(h.port(), {"send:" + request("POST /x HTTP/1.1", {"Content-Length: 3"}) + "abc", "read", "closed"});
    ASSERT_EQ(r.replies.size(), 1u) << r.output;
    EXPECT_EQ(r.replies[0].status, 405);
    // After a 405, the connection is closed as after a 400.
    EXPECT_EQ(r.closed, std::vector<bool>{true});
}

TEST(HTTPConnectionRaw, PipelinedRequestsAreAnsweredInOrder) {
    ServerHarness h;
    h.write("a.txt", "first");
    h.write("b.txt", "second");
    // Five requests in one write. The HEAD reply is read with readhead, and the Range 1-2 of
    // "second" is "ec".
    const std::string three = request("GET /a.txt HTTP/1.1") + request("HEAD /b.txt HTTP/1.1") +
                              request("GET /b.txt HTTP/1.1", {"Host: t", "Range: bytes=1-2"}) +
                              request("GET /nothing HTTP/1.1") + request("GET /a.txt HTTP/1.1");
    const auto r = raw(h.port(), {"send:" + three, "read", "readhead", "read", "read", "read", "closed:0.3"});
    ASSERT_EQ(r.replies.size(), 5u) << r.output;
    EXPECT_EQ(r.replies[0].status, 200);
    EXPECT_EQ(r.replies[0].body, "first");
    EXPECT_EQ(r.replies[1].status, 200);
    // HEAD reports the 6 bytes of "second" without sending them, so the next reply still lines up.
    EXPECT_EQ(r.replies[1].header("Content-Length"), "6");
    EXPECT_EQ(r.replies[2].status, 206);
    EXPECT_EQ(r.replies[2].body, "ec");
    EXPECT_EQ(r.replies[3].status, 404);
    EXPECT_EQ(r.replies[4].body, "first");
    // The connection stays open after the 404 and the fifth reply.
    EXPECT_EQ(r.closed, std::vector<bool>{false});
}

TEST(HTTPConnectionRaw, HeaderLinesAreLimitedTo8190Bytes) {
    ServerHarness h;
    h.write("ten.txt", kTen);
    // 8190 bytes with the CR LF are fine; 8191 are refused (431) and close
    // the connection.
    const std::string start = "GET /ten.txt HTTP/1.1\\r\\nX-Long: ";
    // 8190 - 8 - 2 = 8180 a's: "X-Long: ", the a's and CR LF make exactly 8190 bytes. One more a
    // makes 8191.
    const std::size_t fill = 8190 - std::string("X-Long: ").size() - 2;
    const auto fits = raw(h.port(), {"send:" + start, "sendrep:" + std::to_string(fill) + ":a",
                                     "send:\\r\\n\\r\\n", "read"});
    ASSERT_EQ(fits.replies.size(), 1u) << fits.output;
    EXPECT_EQ(fits.replies[0].status, 200);

    const auto tooLong = raw(h.port(), {"send:" + start, "sendrep:" + std::to_string(fill + 1) + ":a",
                                        "send:\\r\\n\\r\\n", "read", "closed"});
    ASSERT_EQ(tooLong.replies.size(), 1u) << tooLong.output;
    EXPECT_EQ(tooLong.replies[0].status, 431);
    EXPECT_EQ(tooLong.closed, std::vector<bool>{true});

    // A request line without an end at all (414).
    const auto endless = raw(h.port(), {"send:GET /", "sendrep:9000:a", "read", "closed"});
    ASSERT_EQ(endless.replies.size(), 1u) << endless.output;
    EXPECT_EQ(endless.replies[0].status, 414);
    EXPECT_EQ(endless.closed, std::vector<bool>{true});
}

TEST(HTTPConnectionRaw, HeadersAreLimitedTo101Lines) {
    ServerHarness h;
    h.write("ten.txt", kTen);
    // Builds a GET with count fields, named X-F0 up to X-F{count-1}.
    auto withFields = [](int count) {
        std::vector<std::string> fields;
        for (int i = 0; i < count; ++i) fields.push_back(fmt::format("X-F{}: {}", i, i));
        return request("GET /ten.txt HTTP/1.1", fields);
    };
    // The request line, 99 fields and the empty line make 101 lines.
    const auto fits = raw(h.port(), {"send:" + withFields(99), "read"});
    ASSERT_EQ(fits.replies.size(), 1u) << fits.output;
    EXPECT_EQ(fits.replies[0].status, 200);

    // 100 fields make 102 lines, one over the limit.
    const auto tooMany = raw(h.port(), {"send:" + withFields(100), "read", "closed"});
    ASSERT_EQ(tooMany.replies.size(), 1u) << tooMany.output;
    EXPECT_EQ(tooMany.replies[0].status, 431);
    EXPECT_EQ(tooMany.closed, std::vector<bool>{true});
}

// What the connection answers to each form of request it must recognise,
// refuse or bound, on a connection of its own.
TEST(HTTPConnectionRaw, ProtocolCases) {
    ServerHarness h;
    h.write("ten.txt", kTen);
    h.write("page.html", "<p>page</p>");
    h.write("photo.PNG", "png bytes");
    h.write("data", "no extension");
    // A target of 8201 characters, beyond the 8190-byte line limit.
    const std::string longTarget = "/" + std::string(8200, 'a');
    struct Case {
        const char* what;
        std::string bytes;
        int status;
        bool closes;
        std::vector<std::pair<std::string, std::string>> fields;  // expected header fields
        std::optional<std::string> body;
    };
    using F = std::vector<std::pair<std::string, std::string>>;
    const std::vector<Case> cases = {
        {"bare LF line ends", "GET /ten.txt HTTP/1.1\nHost: t\n\n", 200, false, {}, kTen},
        {"CR LF and bare LF mixed", "GET /ten.txt HTTP/1.1\r\nHost: t\n\r\n", 200, false, {}, kTen},
        {"a bare CR, no line end after it", "GET /ten.txt HTTP/1.1\rHost: t\r", 400, true, {}, ""},
        {"a NUL, no line end after it", std::string("GET /ten\0.txt", 13), 400, true, {}, ""},
        {"a request line too long", "GET " + longTarget + " HTTP/1.1\r\nHost: t\r\n\r\n", 414, true, {}, ""},
        {"a field too long", "GET /ten.txt HTTP/1.1\r\nX: " + std::string(8190, 'x') + "\r\n\r\n", 431, true, {}, ""},
        {"absolute form", "GET http://t/ten.txt HTTP/1.1\r\nHost: t\r\n\r\n", 200, false, {}, kTen},
        {"absolute form, HTTPS and upper case, a query", "GET HTTPS://other:8080/ten.txt?x=1 HTTP/1.1\r\n\r\n", 200,
         false, {}, kTen},
        {"absolute form of the root", "GET http://t HTTP/1.1\r\nHost: t\r\n\r\n", 404, false, {}, ""},
        {"a range past the end", "GET /ten.txt HTTP/1.1\r\nRange: bytes=10-\r\n\r\n", 416, false,
         F{{"Content-Range", "bytes */10"}}, ""},
        {"no range inside", "GET /ten.txt HTTP/1.1\r\nRange: bytes=12-13,-0\r\n\r\n", 416, false,
         F{{"Content-Range", "bytes */10"}}, ""},
        {"an unknown method", "DELETE /ten.txt HTTP/1.1\r\nHost: t\r\n\r\n", 405, true, F{{"Allow", "GET, HEAD"}}, ""},
        {"HTTP/1.0 (505, the connection stays)", "GET /ten.txt HTTP/1.0\r\n\r\n", 505, false, {}, ""},
        {"a text file", "GET /ten.txt HTTP/1.1\r\n\r\n", 200, false,
         F{{"Content-Type", "text/plain"}, {"X-Content-Type-Options", "nosniff"}}, kTen},
        {"a page", "GET /page.html HTTP/1.1\r\n\r\n", 200, false, F{{"Content-Type", "text/html"}}, std::nullopt},
        {"a picture (extension in capitals)", "GET /photo.PNG HTTP/1.1\r\n\r\n", 200, false,
         F{{"Content-Type", "image/png"}}, std::nullopt},
        {"no extension", "GET /data HTTP/1.1\r\n\r\n", 200, false, F{{"Content-Type", "application/octet-stream"}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        httptest::RawClient client(h.port());
        ASSERT_TRUE(client.send(c.bytes)) << c.what;
        // Answered at once, never held until a time-out.
        const auto reply = client.read(false, 5);
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->status, c.status) << c.what;
        for (const auto& [name, value] : c.fields) EXPECT_EQ(reply->header(name), value) << c.what << ": " << name;
        if (c.body) {
            EXPECT_EQ(reply->body, *c.body) << c.what;
        }
        // A closing case must close within 5 seconds. An open case is watched for 0.2 seconds
        // only.
        EXPECT_EQ(client.closedWithin(c.closes ? 5 : 0.2), c.closes) << c.what;
    }
}

TEST(HTTPConnectionRaw, AResponseShorterThanAnnouncedClosesTheConnection) {
    ServerHarness h([](HTTPServer& s) { s.setConnectionClass<LyingConnection>(); });
    platform::LogCapture log;
    const auto r = raw(h.port(), {"send:" + request("GET /short HTTP/1.1"), "read"});
    // The header announces 100000 bytes. Only 10 exist, so the server closes after sending them,
    // and raw records the reply cut short.
    EXPECT_TRUE(r.replies.size() == 1 && r.noResponse) << r.output;  // header came, body cut off by the close
    // curl sees the short transfer as such (exit 18, partial file).
    const auto viaCurl = curl(shellQuote(h.url("/short")));
    EXPECT_EQ(viaCurl.exitCode, 18) << viaCurl.output;
    // The early close is logged.
    EXPECT_TRUE(log.contains("closing the connection"));
}

TEST(HTTPConnectionRaw, AFileThatShrinksWhileSentClosesTheConnection) {
    ServerHarness h;
    // 32 MiB, far more than the client's receive buffer and the socket buffers can take at once.
    const std::size_t size = 32 << 20;
    const auto path = h.write("big.bin", std::string(size, 'b'));
    h.write("next.txt", "next");

    // A client with a small receive buffer asks for the file and for
    // another one behind it, and reads the first reply's header only.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A 16 KiB receive buffer keeps the server from writing far ahead, so most of the file is
    // still unsent when it is truncated.
    const int small = 16384;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(h.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string requests = "GET /big.bin HTTP/1.1\r\nHost: t\r\n\r\nGET /next.txt HTTP/1.1\r\nHost: t\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed socket into an error instead of a SIGPIPE.
    ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL), static_cast<ssize_t>(requests.size()));

    // Reads until the server closes (true) or 20 s pass (false).
    std::string got;
    auto readUntil = [&](const std::function<bool()>& enough) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!enough() && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            // Waits in 100 ms steps so the deadline keeps being checked. recv returning 0 or an
            // error counts as the server closing.
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return true;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return false;
    };
    readUntil([&] { return got.find("\r\n\r\n") != std::string::npos; });
    // The header still announces the full 32 MiB.
    ASSERT_NE(got.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos) << got.substr(0, 300);
    const std::size_t bodyStart = got.find("\r\n\r\n") + 4;

    // The file loses most of its bytes while the reply is under way.
    ASSERT_EQ(::truncate(path.c_str(), 1 << 20), 0);
    // No condition ends this read, so it returns only on a close (true) or at the deadline
    // (false).
    const bool closed = readUntil([] { return false; });
    ::close(fd);
    EXPECT_TRUE(closed) << "the connection waits for bytes that will never come";
    const std::size_t body = got.size() - bodyStart;
    // At least the 1 MiB left in the file arrived, and less than was announced.
    EXPECT_GE(body, std::size_t{1} << 20);
    EXPECT_LT(body, size);
    // No status line after the body start: next.txt's reply did not fill in for the missing bytes.
    EXPECT_EQ(got.find("HTTP/1.1", bodyStart), std::string::npos) << "no later reply may pass for the missing bytes";
}

TEST(HTTPConnectionRaw, AResponseLongerThanAnnouncedIsCutToItsLength) {
    ServerHarness h([](HTTPServer& s) { s.setConnectionClass<LyingConnection>(); });
    h.write("a.txt", "first");
    const auto r = raw(h.port(), {"send:" + request("GET /long HTTP/1.1") + request("GET /a.txt HTTP/1.1"), "read",
                                  "read"});
    ASSERT_EQ(r.replies.size(), 2u) << r.output;
    // /long announces 4 of its 10 bytes, so only 0123 is sent. The second reply starts right
    // after, so the other 6 bytes were never written.
    EXPECT_EQ(r.replies[0].body, "0123");
    EXPECT_EQ(r.replies[1].status, 200);
    EXPECT_EQ(r.replies[1].body, "first");
}

TEST(HTTPConnectionRaw, AResponseAddsItsFieldsButNotItsFraming) {
    ServerHarness h([](HTTPServer& s) { s.setConnectionClass<LyingConnection>(); });
    const auto r = curl(shellQuote(h.url("/headers")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Content-Type and X-Extra come through, but Content-Length is the server's count of 3, not
    // the announced 999.
    EXPECT_EQ(r.last().header("Content-Type"), "text/plain");
    EXPECT_EQ(r.last().header("X-Extra"), "yes");
    EXPECT_EQ(r.last().header("Content-Length"), "3");
    EXPECT_EQ(r.last().body, "abc");
}

TEST(HTTPConnectionRaw, LargeFilesArriveWhole) {
    ServerHarness h;
    std::string big;
    // A 300000-byte pattern whose letters shift with position, so a lost, repeated or misplaced
    // piece changes the content.
    for (int i = 0; i < 300000; ++i) big += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    h.write("big.bin", big);
    testsupport::TempDir out;
    int status = -1;
    // curl writes to a file with -o, and --max-time 20 bounds the wait.
    testsupport::runCommand("curl -sS --max-time 20 -o " + shellQuote((out / "got").string()) + " " +
                                shellQuote(h.url("/big.bin")),
                            &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(testsupport::readFile(out / "got"), big);
    // A range across piece boundaries.
    const auto r = curl("-r 131000-262200 " + shellQuote(h.url("/big.bin")));
    EXPECT_EQ(r.last().status, 206);
    // 131000 to 262200 inclusive: 262200 - 131000 + 1 = 131201 bytes.
    EXPECT_EQ(r.last().body, big.substr(131000, 262200 - 131000 + 1));
}
