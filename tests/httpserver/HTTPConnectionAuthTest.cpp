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
#include "httpserver/DigestNonces.h"
#include "httpserver/HTTPDataResponse.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/UUID.h"

using httptest::curl;
using httptest::raw;
using httptest::RawClient;
using httptest::request;
using httptest::ServerHarness;
using httptest::shellQuote;

namespace {

// Read by every connection the server creates. The server builds connections itself from the
// class, so a test cannot hand them an argument. A test that switches to Basic relies on TearDown
// to set Digest back.
std::atomic<bool> g_useDigest{true};
// Counts processDataChunk calls over all connections. SetUp zeroes it, so each test sees only the
// chunks of its own uploads.
std::atomic<int> g_bodyChunks{0};

// Everything below /private needs alice's password; POST is accepted and
// its body chunks counted.
class ProtectedConnection : public HTTPConnection {
public:
    using HTTPConnection::HTTPConnection;
    // Any path beginning with /private needs credentials. Everything else, such as /public.txt or
    // /public-up, is served without them.
    bool isPasswordProtected(std::string_view path) override { return path.starts_with("/private"); }
    bool useDigestAccessAuthentication() override { return g_useDigest; }
    std::string realm() override { return "lantrel test"; }
    std::optional<std::string> passwordForUser(std::string_view user) override {
        // The password contains a colon. A Basic user:password pair therefore has to be split at
        // its first colon to give the whole password back, and alice:s3cret must not pass.
        if (user == "alice") return "s3cret:pass";  // a colon in the password is allowed
        return std::nullopt;
    }
    bool supportsMethod(std::string_view method, std::string_view path) override {
        // POST is accepted on any path. Every other method goes to the base class's decision.
        return method == "POST" || HTTPConnection::supportsMethod(method, path);
    }
    // The data is only counted, never kept. Tests compare the count with the number of chunks an
    // accepted body must make.
    void processDataChunk(const platform::Data&) override { ++g_bodyChunks; }
    std::shared_ptr<HTTPResponse> httpResponseForMethod(std::string_view method, std::string_view path) override {
        // This logged form is what DigestWithCurl searches for redacted credentials and cookies.
        platform::log("request: {}", loggableRequest());
        if (method == "POST") return std::make_shared<HTTPDataResponse>(platform::toData("posted"));
        return HTTPConnection::httpResponseForMethod(method, path);
    }
};

struct AuthFixture : ::testing::Test {
    void SetUp() override {
        g_bodyChunks = 0;
        // Each test gets its own server and root folder, holding one protected file and one public
        // file.
        harness = std::make_unique<ServerHarness>([](HTTPServer& s) { s.setConnectionClass<ProtectedConnection>(); });
        harness->write("private/doc.txt", "secret text");
        harness->write("public.txt", "open text");
    }
    // Restores Digest, because g_useDigest outlives the test that changed it.
    void TearDown() override { g_useDigest = true; }
    std::unique_ptr<ServerHarness> harness;
};

std::string md5(const std::string& text) { return DDData::hexStringValue(DDData::md5Digest(text)); }

// Builds an Authorization field as a Digest client would, with user alice and the fixed cnonce
// abcdef. HA1 is built from user, realm and password, and HA2 from method and uri. The response
// hashes HA1, nonce, nc, cnonce, qop auth and HA2. Each argument can be changed so that exactly
// one part disagrees with the server, and extra is appended after the response, for example an
// algorithm parameter.
std::string digestHeader(const std::string& nonce, const std::string& nc, const std::string& uri,
                         const std::string& password = "s3cret:pass", const std::string& method = "GET",
                         const std::string& realm = "lantrel test", const std::string& extra = "") {
    const std::string ha1 = md5("alice:" + realm + ":" + password);
    const std::string ha2 = md5(method + ":" + uri);
    const std::string response = md5(ha1 + ":" + nonce + ":" + nc + ":abcdef:auth:" + ha2);
    return fmt::format(
        "Authorization: Digest username=\"alice\", realm=\"{}\", nonce=\"{}\", uri=\"{}\", qop=auth, "
        "nc={}, cnonce=\"abcdef\", response=\"{}\"{}",
        realm, nonce, uri, nc, response, extra);
}

// A whole request with Digest credentials, for RawClient.
std::string digestRequest(const std::string& nonce, const std::string& nc, const std::string& method = "GET",
                          const std::string& uri = "/private/doc.txt", const std::string& body = "") {
    // The field is computed for the same method and uri as the request line, so the only thing
    // under test is the nonce and count.
    std::string out = method + " " + uri + " HTTP/1.1\r\nHost: t\r\n" + digestHeader(nonce, nc, uri, "s3cret:pass", method) +
                      "\r\n";
    // The length is added only for a body, because a GET carrying Content-Length is answered 400.
    if (!body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // The empty line ends the header block, and the body follows it directly.
    return out + "\r\n" + body;
}

std::optional<std::string> challengeOf(const httptest::Reply& reply) { return reply.header("WWW-Authenticate"); }

// A fresh nonce from a 401 challenge.
std::string fetchNonce(ServerHarness& h) {
    // An unauthenticated GET of a protected path returns 401, and its challenge carries a new
    // nonce.
    const auto r = curl(shellQuote(h.url("/private/doc.txt")));
    const std::string challenge = r.last().header("WWW-Authenticate").value_or("");
    // The 7 skipped characters are those of nonce=" itself. An empty result means no challenge or
    // no closing quote, and callers assert against that.
    const std::size_t start = challenge.find("nonce=\"");
    if (start == std::string::npos) return "";
    const std::size_t end = challenge.find('"', start + 7);
    return end == std::string::npos ? "" : challenge.substr(start + 7, end - start - 7);
}

}  // namespace

TEST_F(AuthFixture, DigestWithCurl) {
    // Captures log lines for the whole test, including those written while the curl runs below are
    // served.
    platform::LogCapture log;
    const auto none = curl(shellQuote(harness->url("/private/doc.txt")));
    EXPECT_EQ(none.last().status, 401);
    const std::string challenge = none.last().header("WWW-Authenticate").value_or("");
    const std::string expectedStart = "Digest realm=\"lantrel test\", qop=\"auth\", nonce=\"";
    // The challenge must be exactly expectedStart, then 64 hex characters, then the closing quote:
    // 65 more characters. The first non-hex character after the prefix must be that final quote at
    // size() - 1.
    EXPECT_TRUE(challenge.starts_with(expectedStart) && challenge.size() == expectedStart.size() + 65 &&
                challenge.ends_with("\"") &&
                challenge.find_first_not_of("0123456789abcdef", expectedStart.size()) == challenge.size() - 1)
        << challenge;
    EXPECT_TRUE(log.contains("HTTP Server: Error 401 - Unauthorized"));

    // curl first sends without credentials, reads the challenge, then answers it. The cookie is
    // sent so that its redaction can be checked too.
    const auto good = curl("--digest -u " + shellQuote("alice:s3cret:pass") + " -b session=c00kie " +
                           shellQuote(harness->url("/private/doc.txt")));
    ASSERT_EQ(good.replies.size(), 2u) << good.output;  // the challenge, then the answer
    EXPECT_EQ(good.last().status, 200);
    EXPECT_EQ(good.last().body, "secret text");

    // A wrong password and an unknown user each get 401, with no byte of the file.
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
    // No logged line may hold the password, the response parameter or the cookie value.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find("response="), std::string::npos) << line;
        EXPECT_EQ(line.find("c00kie"), std::string::npos) << line;
    }
}

TEST_F(AuthFixture, BasicWithCurl) {
    // Switches every connection of this server to Basic; TearDown restores Digest.
    g_useDigest = false;
    const auto none = curl(shellQuote(harness->url("/private/doc.txt")));
    EXPECT_EQ(none.last().status, 401);
    // A Basic challenge names only the realm: no nonce and no qop.
    EXPECT_EQ(none.last().header("WWW-Authenticate"), "Basic realm=\"lantrel test\"");

    const auto good = curl("--basic -u " + shellQuote("alice:s3cret:pass") + " " +
                           shellQuote(harness->url("/private/doc.txt")));
    EXPECT_EQ(good.last().status, 200) << good.output;
    EXPECT_EQ(good.last().body, "secret text");

    // Each must fail: a wrong password, the password cut at its colon, an unknown user, and an
    // empty password.
    for (const char* user : {"alice:wrong", "alice:s3cret", "bob:s3cret:pass", "alice:"}) {
        const auto bad = curl("--basic -u " + shellQuote(user) + " " + shellQuote(harness->url("/private/doc.txt")));
        EXPECT_EQ(bad.last().status, 401) << user;
    }
    // Digest credentials do not open a Basic door, nor the other way round.
    const auto digest = curl("--digest -u " + shellQuote("alice:s3cret:pass") + " " +
                             shellQuote(harness->url("/private/doc.txt")));
    // curl asking for Digest meets only a Basic challenge, and the exchange ends at 401.
    EXPECT_EQ(digest.last().status, 401);
}

TEST_F(AuthFixture, DigestNonceCountsServeOneRequestEach) {
    // One nonce serves every step, so each step's outcome depends on the counts the earlier steps
    // used.
    const std::string nonce = fetchNonce(*harness);
    ASSERT_FALSE(nonce.empty());
    const std::string uri = "/private/doc.txt";
    struct Step {
        const char* nc;
        int status;
        const char* why;
    };
    // Counts are read as hexadecimal. An unused count somewhat below the highest is still
    // accepted. 0x200 minus 0x100 is 256 counts, which is more than the window allows. Zero and a
    // non-hex value are refused. The steps must run in this order.
    const Step steps[] = {
        {"00000001", 200, "the first count"},
        {"00000001", 401, "a count used before"},
        {"00000003", 200, "counts may skip"},
        {"00000002", 200, "an unused count a little behind (another connection of the browser)"},
        {"00000002", 401, "used now"},
        {"00000200", 200, "far ahead"},
        {"00000100", 401, "more than the window behind the highest"},
        {"00000000", 401, "counts start at 1"},
        {"1x", 401, "not hexadecimal"},
    };
    // One kept-alive connection for all steps. Each read after a 401 must still get a reply, so a
    // refusal does not close the connection.
    RawClient client(harness->port());
    for (const auto& step : steps) {
        ASSERT_TRUE(client.send(digestRequest(nonce, step.nc))) << step.why;
        const auto reply = client.read();
        ASSERT_TRUE(reply) << step.why;
        EXPECT_EQ(reply->status, step.status) << step.nc << ": " << step.why;
    }
}

TEST_F(AuthFixture, DigestCredentialsMustMatchTheChallengeAndTheRequest) {
    const std::string nonce = fetchNonce(*harness);
    ASSERT_FALSE(nonce.empty());
    const std::string uri = "/private/doc.txt";
    // Changes the character at index 10 to 0 or 1, whichever differs. The altered nonce keeps its
    // length and hex form but is no longer one the server issued.
    const std::string altered = std::string(nonce).replace(10, 1, nonce[10] == '0' ? "1" : "0");
    struct Case {
        std::string field;  // the Authorization field
        const char* path;
        int status;
        const char* why;
    };
    int nc = 0;
    // next yields 00000001, 00000002 and so on. Each case on the issued nonce spends a new count,
    // so its refusal comes from the field under test, not from a reused count.
    auto next = [&] { return fmt::format("{:08x}", ++nc); };
    const std::vector<Case> cases = {
        {digestHeader(nonce, next(), uri), "/private/doc.txt", 200, "as the challenge asked"},
        {digestHeader(nonce, next(), uri, "s3cret:pass", "GET", "lantrel test", ", algorithm=MD5"), "/private/doc.txt",
         200, "MD5 named"},
        {digestHeader(nonce, next(), "/private/other"), "/private/other", 404, "authenticated, but nothing there"},
        {digestHeader(nonce, next(), "/private/x"), "/private/doc.txt", 401, "made for another URI"},
        {digestHeader(nonce, next(), uri, "s3cret:pass", "GET", "other realm"), "/private/doc.txt", 401,
         "another realm"},
        {digestHeader(nonce, next(), uri, "s3cret:pass", "GET", "lantrel test", ", algorithm=SHA-256"),
         "/private/doc.txt", 401, "another algorithm"},
        {digestHeader(nonce, next(), uri, "wrong"), "/private/doc.txt", 401, "wrong password"},
        {digestHeader("not-issued", "00000001", uri), "/private/doc.txt", 401, "an invented nonce"},
        {digestHeader("", "00000001", uri), "/private/doc.txt", 401, "an empty nonce"},
        {digestHeader(altered, "00000001", uri), "/private/doc.txt", 401, "an altered nonce"},
    };
    RawClient client(harness->port());
    for (const auto& c : cases) {
        // The path in the request line and the uri inside the field are given separately, which is
        // how the case made for another URI is built.
        ASSERT_TRUE(client.send(fmt::format("GET {} HTTP/1.1\r\nHost: t\r\n{}\r\n\r\n", c.path, c.field))) << c.why;
        const auto reply = client.read();
        ASSERT_TRUE(reply) << c.why;
        EXPECT_EQ(reply->status, c.status) << c.why;
        // None of these refusals concerns an expired nonce, so no challenge may say stale.
        if (reply->status == 401) {
            EXPECT_EQ(challengeOf(*reply)->find("stale"), std::string::npos) << c.why;
        }
    }
}

// A request captured on the way is refused when sent again, on a new
// connection as on the same one; a replayed upload stores nothing.
TEST_F(AuthFixture, ACapturedRequestCannotBeReplayed) {
    const std::string nonce = fetchNonce(*harness);
    // Counts 1 and 2 of one nonce, held as the exact bytes a client sent.
    const std::string get = digestRequest(nonce, "00000001");
    const std::string post = digestRequest(nonce, "00000002", "POST", "/private/up", "the attacker's body");
    {
        // On the first connection each request is accepted once, and the POST body makes one
        // chunk. Sending the GET again on the same connection then fails.
        RawClient original(harness->port());
        for (const std::string* captured : {&get, &post}) {
            ASSERT_TRUE(original.send(*captured));
            EXPECT_EQ(original.read()->status, 200);
        }
        EXPECT_EQ(g_bodyChunks.load(), 1);
        ASSERT_TRUE(original.send(get));
        EXPECT_EQ(original.read()->status, 401);
    }
    // Each request resent on a new connection is refused, with an empty body.
    for (const std::string* captured : {&get, &post}) {
        RawClient replay(harness->port());
        ASSERT_TRUE(replay.send(*captured));
        const auto reply = replay.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 401);
        EXPECT_EQ(reply->body, "");
    }
    // Still one: the refused POST's body was read past but never reached processDataChunk.
    EXPECT_EQ(g_bodyChunks.load(), 1) << "the replayed body was never processed";
}

TEST_F(AuthFixture, NoncesExpireAfterFiveMinutes) {
    // With manual time, platform::Clock moves only on advance, so the lifetime boundary can be hit
    // to the second.
    platform::ManualTimeScope manual;
    const std::string nonce = fetchNonce(*harness);
    // Asked from the test thread while the server runs its own loop.
    ASSERT_TRUE(HTTPConnection::isRecentNonce(nonce));
    platform::Clock::advance(299);
    harness->onLoop([] {});  // the loop has seen the move
    EXPECT_TRUE(HTTPConnection::isRecentNonce(nonce));
    platform::Clock::advance(2);
    // Past the lifetime, the nonce is dropped on the server loop. The test polls for up to about
    // 2000 one-millisecond rounds before asserting.
    for (int i = 0; i < 2000 && HTTPConnection::isRecentNonce(nonce); ++i) {
        harness->onLoop([] {});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(HTTPConnection::isRecentNonce(nonce));
    // A GET with correct credentials over the expired nonce must be refused.
    const auto r = raw(harness->port(), {"send:" + request("GET /private/doc.txt HTTP/1.1",
                                                           {"Host: t", digestHeader(nonce, "00000001", "/private/doc.txt")}),
                                         "read"});
    EXPECT_EQ(r.replies.at(0).status, 401);
}

// Expiry holds on every request, also on a connection kept alive since the
// nonce was fresh. The right credentials on an expired nonce get a challenge
// with stale=true (the client takes the fresh nonce without asking the
// user); wrong ones get a plain challenge.
TEST_F(AuthFixture, AnExpiredNonceFailsOnAKeptAliveConnectionAndIsCalledStale) {
    platform::ManualTimeScope manual;
    const std::string nonce = fetchNonce(*harness);
    RawClient client(harness->port());
    // A request every ten seconds keeps the connection alive past the
    // nonce's lifetime.
    int count = 0;
    // One request every 10 clock seconds, from 0 up to kLifetime. The last request is sent as the
    // nonce's lifetime runs out and still gets 200. After the loop, the clock stands 10 seconds
    // beyond it.
    for (double at = 0; at <= DigestNonces::kLifetime; at += 10) {
        // Counts rise by one, so no refusal can come from a reused count.
        ASSERT_TRUE(client.send(digestRequest(nonce, fmt::format("{:08x}", ++count)))) << at;
        const auto reply = client.read();
        ASSERT_TRUE(reply) << at;
        ASSERT_EQ(reply->status, 200) << at;
        platform::Clock::advance(10);
        harness->onLoop([] {});
    }
    ASSERT_TRUE(client.send(digestRequest(nonce, fmt::format("{:08x}", ++count))));
    const auto stale = client.read();
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->status, 401);
    const std::string challenge = challengeOf(*stale).value_or("");
    // The right credentials over the expired nonce get 401 with stale=true, and the challenge
    // carries a different nonce.
    EXPECT_TRUE(challenge.ends_with(", stale=true")) << challenge;
    EXPECT_EQ(challenge.find(nonce), std::string::npos) << "a fresh nonce";

    ASSERT_TRUE(client.send(fmt::format("GET /private/doc.txt HTTP/1.1\r\nHost: t\r\n{}\r\n\r\n",
                                        digestHeader(nonce, fmt::format("{:08x}", ++count), "/private/doc.txt", "wrong"))));
    const auto wrong = client.read();
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    // A wrong password over the same nonce gets a plain challenge, with no stale.
    EXPECT_EQ(challengeOf(*wrong)->find("stale"), std::string::npos);
}

TEST(DigestNonces, EachNonceProvesItselfAndEachCountServesOnce) {
    platform::ManualTimeScope manual;
    const std::string nonce = DigestNonces::issue();
    // A nonce is 64 characters, and two issued in a row differ.
    EXPECT_EQ(nonce.size(), 64u);
    EXPECT_NE(DigestNonces::issue(), nonce);
    EXPECT_EQ(DigestNonces::check(nonce), DigestNonces::State::Fresh);
    // Only the issued string checks as Fresh. Empty, short, all-zero, shifted, and
    // first-character-changed strings are all Unknown, so a nonce of the right form is not enough.
    for (const std::string& other : {std::string(), std::string("x"), std::string(64, '0'), nonce.substr(1) + "0",
                                     std::string(nonce).replace(0, 1, nonce[0] == 'a' ? "b" : "a")})
        EXPECT_EQ(DigestNonces::check(other), DigestNonces::State::Unknown) << other;

    // 5 is accepted once. 4, below it and unused, is accepted. 5 + kWindow raises the highest
    // seen, after which 5 lies outside the window.
    EXPECT_TRUE(DigestNonces::useCount(nonce, 5));
    EXPECT_FALSE(DigestNonces::useCount(nonce, 5));
    EXPECT_TRUE(DigestNonces::useCount(nonce, 4));
    EXPECT_TRUE(DigestNonces::useCount(nonce, 5 + DigestNonces::kWindow));
    EXPECT_FALSE(DigestNonces::useCount(nonce, 5)) << "out of the window";
    // A string never issued has no counts to spend.
    EXPECT_FALSE(DigestNonces::useCount("not ours", 1));

    // Fresh at kLifetime - 1 seconds, Expired at kLifetime + 1.
    platform::Clock::advance(DigestNonces::kLifetime - 1);
    EXPECT_EQ(DigestNonces::check(nonce), DigestNonces::State::Fresh);
    platform::Clock::advance(2);
    EXPECT_EQ(DigestNonces::check(nonce), DigestNonces::State::Expired);
}

TEST(DigestNonces, RememberedCountsAreBoundedAndForgottenNoncesRefused) {
    platform::ManualTimeScope manual;
    // Whatever earlier tests remembered expires first.
    platform::Clock::advance(DigestNonces::kLifetime + 1);
    const std::string first = DigestNonces::issue();
    ASSERT_TRUE(DigestNonces::useCount(first, 1));
    std::string last;
    // kMaximumTracked nonces in all, counting first, each issued 1 ms of clock time after the
    // previous one and each given count 1.
    for (std::size_t i = 1; i < DigestNonces::kMaximumTracked; ++i) {
        platform::Clock::advance(0.001);
        last = DigestNonces::issue();
        ASSERT_TRUE(DigestNonces::useCount(last, 1));
    }
    EXPECT_EQ(DigestNonces::trackedCount(), DigestNonces::kMaximumTracked);
    platform::Clock::advance(0.001);
    const std::string extra = DigestNonces::issue();
    EXPECT_TRUE(DigestNonces::useCount(extra, 1));
    // One more tracked nonce leaves the count at the maximum, so an entry was dropped. The next
    // two asserts show it was the oldest, and that the newest stays.
    EXPECT_EQ(DigestNonces::trackedCount(), DigestNonces::kMaximumTracked);
    // The first nonce's history is gone: its counts cannot be told from
    // replays any more.
    EXPECT_FALSE(DigestNonces::useCount(first, 2));
    EXPECT_TRUE(DigestNonces::useCount(last, 2));
    // All of them expire together with their nonces.
    platform::Clock::advance(DigestNonces::kLifetime + 1);
    // After another lifetime, every tracked entry has expired, and only the new one is counted.
    EXPECT_TRUE(DigestNonces::useCount(DigestNonces::issue(), 1));
    EXPECT_EQ(DigestNonces::trackedCount(), 1u);
}

TEST_F(AuthFixture, ARefusedRequestsBodyIsReadButNeverProcessed) {
    // More than two body chunks.
    const std::size_t size = 2 * HTTPConnection::kBodyChunkSize + 4464;
    const std::string length = "Content-Length: " + std::to_string(size);
    const std::string repeat = "sendrep:" + std::to_string(size) + ":x";
    const auto r = raw(harness->port(),
                       {"send:" + request("POST /private/up HTTP/1.1", {"Host: t", length}), repeat, "read",
                        "send:" + request("GET /public.txt HTTP/1.1"), "read"});
    // The unauthenticated POST gets 401, but the connection stays usable. The next GET on it is
    // read as a request and answered 200, so the whole body was consumed first.
    ASSERT_EQ(r.replies.size(), 2u) << r.output;
    EXPECT_EQ(r.replies[0].status, 401);
    EXPECT_EQ(r.replies[1].status, 200) << "the body was not taken for a request";
    EXPECT_EQ(g_bodyChunks.load(), 0);

    // Authenticated, the same body is processed.
    g_useDigest = false;
    // Basic credentials go out with the first request, so one POST with an empty body is accepted.
    // It adds no chunk, since the count at the end is exactly the three of the large body.
    const auto ok = curl("--basic -u " + shellQuote("alice:s3cret:pass") + " --data-binary @- " +
                         shellQuote(harness->url("/private/up")) + " < /dev/null");
    EXPECT_EQ(ok.last().status, 200) << ok.output;
    const auto withBody = raw(harness->port(),
                              {"send:" + request("POST /private/up HTTP/1.1",
                                                 {"Host: t", length,
                                                  "Authorization: Basic " + DDData::base64Encoded("alice:s3cret:pass")}),
                               repeat, "read"});
    // The same large body, now with Basic credentials, is accepted and answered by the
    // connection's POST response.
    EXPECT_EQ(withBody.replies.at(0).status, 200);
    EXPECT_EQ(withBody.replies.at(0).body, "posted");
    EXPECT_EQ(g_bodyChunks.load(), 3);  // two whole chunks and 4464 bytes
}

TEST_F(AuthFixture, AnHttp10BodyIsNotProcessedEither) {
    // An HTTP/1.0 POST with a 3-byte body gets 505. The next HTTP/1.1 request on the same
    // connection is then served, so the 3 bytes were skipped, neither parsed as a request nor
    // handed to processDataChunk.
    const auto r = raw(harness->port(), {"send:" + request("POST /public-up HTTP/1.0", {"Content-Length: 3"}) + "abc",
                                         "read", "send:" + request("GET /public.txt HTTP/1.1"), "read"});
    ASSERT_EQ(r.replies.size(), 2u) << r.output;
    EXPECT_EQ(r.replies[0].status, 505);
    EXPECT_EQ(r.replies[1].status, 200);
    EXPECT_EQ(g_bodyChunks.load(), 0);
}
