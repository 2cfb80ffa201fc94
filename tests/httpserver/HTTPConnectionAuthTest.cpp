// Basic and Digest access authentication of the HTTP connection, with
// curl's own implementations as the client.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "HTTPTestSupport.h"
#include "httpserver/DDData.h"
#include "httpserver/HTTPDataResponse.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/UUID.h"

using httptest::curl;
using httptest::raw;
using httptest::request;
using httptest::ServerHarness;
using httptest::shellQuote;

namespace {

std::atomic<bool> g_useDigest{true};
std::atomic<int> g_bodyChunks{0};

// Everything below /private needs alice's password; POST is accepted and
// its body chunks counted.
class ProtectedConnection : public HTTPConnection {
public:
    using HTTPConnection::HTTPConnection;
    bool isPasswordProtected(std::string_view path) override { return path.starts_with("/private"); }
    bool useDigestAccessAuthentication() override { return g_useDigest; }
    std::string realm() override { return "lantrel test"; }
    std::optional<std::string> passwordForUser(std::string_view user) override {
        if (user == "alice") return "s3cret:pass";  // a colon in the password is allowed
        return std::nullopt;
    }
    bool supportsMethod(std::string_view method, std::string_view path) override {
        return method == "POST" || HTTPConnection::supportsMethod(method, path);
    }
    void processDataChunk(const platform::Data&) override { ++g_bodyChunks; }
    std::shared_ptr<HTTPResponse> httpResponseForMethod(std::string_view method, std::string_view path) override {
        platform::log("request: {}", loggableRequest());
        if (method == "POST") return std::make_shared<HTTPDataResponse>(platform::toData("posted"));
        return HTTPConnection::httpResponseForMethod(method, path);
    }
};

struct AuthFixture : ::testing::Test {
    void SetUp() override {
        g_bodyChunks = 0;
        harness = std::make_unique<ServerHarness>([](HTTPServer& s) { s.setConnectionClass<ProtectedConnection>(); });
        harness->write("private/doc.txt", "secret text");
        harness->write("public.txt", "open text");
    }
    void TearDown() override { g_useDigest = true; }
    std::unique_ptr<ServerHarness> harness;
};

std::string md5(const std::string& text) { return DDData::hexStringValue(DDData::md5Digest(text)); }

std::string digestHeader(const std::string& nonce, const std::string& nc, const std::string& uri,
                         const std::string& password = "s3cret:pass", const std::string& method = "GET") {
    const std::string ha1 = md5("alice:lantrel test:" + password);
    const std::string ha2 = md5(method + ":" + uri);
    const std::string response = md5(ha1 + ":" + nonce + ":" + nc + ":abcdef:auth:" + ha2);
    return fmt::format(
        "Authorization: Digest username=\"alice\", realm=\"lantrel test\", nonce=\"{}\", uri=\"{}\", qop=auth, "
        "nc={}, cnonce=\"abcdef\", response=\"{}\"",
        nonce, uri, nc, response);
}

// A fresh nonce from a 401 challenge.
std::string fetchNonce(ServerHarness& h) {
    const auto r = curl(shellQuote(h.url("/private/doc.txt")));
    const std::string challenge = r.last().header("WWW-Authenticate").value_or("");
    const std::size_t start = challenge.find("nonce=\"");
    if (start == std::string::npos) return "";
    const std::size_t end = challenge.find('"', start + 7);
    return end == std::string::npos ? "" : challenge.substr(start + 7, end - start - 7);
}

}  // namespace

TEST_F(AuthFixture, DigestWithCurl) {
    platform::LogCapture log;
    const auto none = curl(shellQuote(harness->url("/private/doc.txt")));
    EXPECT_EQ(none.last().status, 401);
    const std::string challenge = none.last().header("WWW-Authenticate").value_or("");
    const std::string expectedStart = "Digest realm=\"lantrel test\", qop=\"auth\", nonce=\"";
    EXPECT_TRUE(challenge.starts_with(expectedStart) && challenge.size() == expectedStart.size() + 37 &&
                challenge.ends_with("\"") && platform::UUID::parse(challenge.substr(expectedStart.size(), 36)))
        << challenge;
    EXPECT_TRUE(log.contains("HTTP Server: Error 401 - Unauthorized"));

    const auto good = curl("--digest -u " + shellQuote("alice:s3cret:pass") + " -b session=c00kie " +
                           shellQuote(harness->url("/private/doc.txt")));
    ASSERT_EQ(good.replies.size(), 2u) << good.output;  // the challenge, then the answer
    EXPECT_EQ(good.last().status, 200);
    EXPECT_EQ(good.last().body, "secret text");

    for (const char* user : {"alice:wrong", "bob:s3cret:pass"}) {
        const auto bad = curl("--digest -u " + shellQuote(user) + " " + shellQuote(harness->url("/private/doc.txt")));
        EXPECT_EQ(bad.last().status, 401) << user;
        EXPECT_EQ(bad.last().body, "") << user;
    }
    // Unprotected paths need nothing.
    EXPECT_EQ(curl(shellQuote(harness->url("/public.txt"))).last().status, 200);
    // The requests were logged, but no credential ever reaches the log.
    EXPECT_TRUE(log.contains("Authorization: Digest <redacted>"));
    EXPECT_TRUE(log.contains("Cookie: <redacted>"));
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find("response="), std::string::npos) << line;
        EXPECT_EQ(line.find("c00kie"), std::string::npos) << line;
    }
}

TEST_F(AuthFixture, BasicWithCurl) {
    g_useDigest = false;
    const auto none = curl(shellQuote(harness->url("/private/doc.txt")));
    EXPECT_EQ(none.last().status, 401);
    EXPECT_EQ(none.last().header("WWW-Authenticate"), "Basic realm=\"lantrel test\"");

    const auto good = curl("--basic -u " + shellQuote("alice:s3cret:pass") + " " +
                           shellQuote(harness->url("/private/doc.txt")));
    EXPECT_EQ(good.last().status, 200) << good.output;
    EXPECT_EQ(good.last().body, "secret text");

    for (const char* user : {"alice:wrong", "alice:s3cret", "bob:s3cret:pass", "alice:"}) {
        const auto bad = curl("--basic -u " + shellQuote(user) + " " + shellQuote(harness->url("/private/doc.txt")));
        EXPECT_EQ(bad.last().status, 401) << user;
    }
    // Digest credentials do not open a Basic door, nor the other way round.
    const auto digest = curl("--digest -u " + shellQuote("alice:s3cret:pass") + " " +
                             shellQuote(harness->url("/private/doc.txt")));
    EXPECT_EQ(digest.last().status, 401);
}

TEST_F(AuthFixture, DigestNonceCountsMustGrowOnAConnection) {
    const std::string nonce = fetchNonce(*harness);
    ASSERT_FALSE(nonce.empty());
    const std::string uri = "/private/doc.txt";
    auto get = [&](const std::string& nc, const std::string& u = "/private/doc.txt") {
        return "send:" + request("GET " + u + " HTTP/1.1", {"Host: t", digestHeader(nonce, nc, u)});
    };
    const auto r = raw(harness->port(),
                       {get("00000001"), "read", get("00000001"), "read", get("00000003"), "read", get("00000002"),
                        "read", get("00000004", "/private/other"), "read"});
    ASSERT_EQ(r.replies.size(), 5u) << r.output;
    EXPECT_EQ(r.replies[0].status, 200);
    EXPECT_EQ(r.replies[1].status, 401) << "replayed nonce count";
    EXPECT_EQ(r.replies[2].status, 200) << "counts may skip";
    EXPECT_EQ(r.replies[3].status, 401) << "counts may not go back";
    EXPECT_EQ(r.replies[4].status, 404) << "authenticated, but nothing there";

    // A digest made for another URI than the request's is refused.
    const auto other = raw(harness->port(), {"send:" + request("GET /private/doc.txt HTTP/1.1",
                                                               {"Host: t", digestHeader(nonce, "00000009", "/private/x")}),
                                             "read"});
    EXPECT_EQ(other.replies.at(0).status, 401);
    // Unknown nonces are refused.
    const auto invented =
        raw(harness->port(), {"send:" + request("GET /private/doc.txt HTTP/1.1",
                                                {"Host: t", digestHeader("not-issued", "00000001", uri)}),
                              "read"});
    EXPECT_EQ(invented.replies.at(0).status, 401);
}

TEST_F(AuthFixture, NoncesExpireAfterFiveMinutes) {
    platform::ManualTimeScope manual;
    const std::string nonce = fetchNonce(*harness);
    ASSERT_TRUE(HTTPConnection::isRecentNonce(nonce));
    platform::Clock::advance(299);
    harness->onLoop([] {});  // the loop has seen the move
    EXPECT_TRUE(HTTPConnection::isRecentNonce(nonce));
    platform::Clock::advance(2);
    for (int i = 0; i < 2000 && HTTPConnection::isRecentNonce(nonce); ++i) {
        harness->onLoop([] {});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(HTTPConnection::isRecentNonce(nonce));
    const auto r = raw(harness->port(), {"send:" + request("GET /private/doc.txt HTTP/1.1",
                                                           {"Host: t", digestHeader(nonce, "00000001", "/private/doc.txt")}),
                                         "read"});
    EXPECT_EQ(r.replies.at(0).status, 401);
}

TEST_F(AuthFixture, ARefusedRequestsBodyIsReadButNeverProcessed) {
    // More than two body chunks.
    const std::size_t size = 2 * HTTPConnection::kBodyChunkSize + 4464;
    const std::string length = "Content-Length: " + std::to_string(size);
    const std::string repeat = "sendrep:" + std::to_string(size) + ":x";
    const auto r = raw(harness->port(),
                       {"send:" + request("POST /private/up HTTP/1.1", {"Host: t", length}), repeat, "read",
                        "send:" + request("GET /public.txt HTTP/1.1"), "read"});
    ASSERT_EQ(r.replies.size(), 2u) << r.output;
    EXPECT_EQ(r.replies[0].status, 401);
    EXPECT_EQ(r.replies[1].status, 200) << "the body was not taken for a request";
    EXPECT_EQ(g_bodyChunks.load(), 0);

    // Authenticated, the same body is processed.
    g_useDigest = false;
    const auto ok = curl("--basic -u " + shellQuote("alice:s3cret:pass") + " --data-binary @- " +
                         shellQuote(harness->url("/private/up")) + " < /dev/null");
    EXPECT_EQ(ok.last().status, 200) << ok.output;
    const auto withBody = raw(harness->port(),
                              {"send:" + request("POST /private/up HTTP/1.1",
                                                 {"Host: t", length,
                                                  "Authorization: Basic " + DDData::base64Encoded("alice:s3cret:pass")}),
                               repeat, "read"});
    EXPECT_EQ(withBody.replies.at(0).status, 200);
    EXPECT_EQ(withBody.replies.at(0).body, "posted");
    EXPECT_EQ(g_bodyChunks.load(), 3);  // two whole chunks and 4464 bytes
}

TEST_F(AuthFixture, AnHttp10BodyIsNotProcessedEither) {
    const auto r = raw(harness->port(), {"send:" + request("POST /public-up HTTP/1.0", {"Content-Length: 3"}) + "abc",
                                         "read", "send:" + request("GET /public.txt HTTP/1.1"), "read"});
    ASSERT_EQ(r.replies.size(), 2u) << r.output;
    EXPECT_EQ(r.replies[0].status, 505);
    EXPECT_EQ(r.replies[1].status, 200);
    EXPECT_EQ(g_bodyChunks.load(), 0);
}
