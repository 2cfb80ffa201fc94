#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <set>
#include <thread>

#include "MockServer.h"
#include "TestSupport.h"
#include "platform/Clock.h"
#include "platform/RunLoop.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/net/URLConnection.h"

using namespace platform;
using mocks::MockServer;
using mocks::Reply;

namespace {

URLRequest request(const std::string& url) { return *URLRequest::withString(url); }

// Records every callback. Runs of data and upload-progress callbacks count
// as one entry in `calls`, so that the order of kinds can be compared.
class Recorder : public URLConnectionDelegate {
public:
    std::vector<std::string> calls;
    std::vector<HTTPURLResponse> redirectResponses;
    std::vector<URLRequest> proposals;
    std::optional<HTTPURLResponse> response;
    std::string body;
    std::size_t dataCalls = 0;
    std::size_t largestChunk = 0;
    std::int64_t sentTotal = 0, sentExpected = 0, sentSum = 0;
    std::optional<Error> error;
    bool finished = false;
    std::set<std::thread::id> threads;

    // Hooks.
    std::function<std::optional<URLRequest>(URLRequest, const HTTPURLResponse&)> redirectPolicy;
    std::function<void(URLConnection&)> onResponse;
    std::function<void(URLConnection&)> onData;
    std::function<std::shared_ptr<BodyStream>()> newStream;
    std::function<void()> onEnd;

    bool done() const { return finished || error.has_value(); }

    std::optional<URLRequest> willSendRequest(URLConnection&, URLRequest proposal,
                                              const HTTPURLResponse& redirect) override {
        note(fmt::format("redirect {}", redirect.statusCode()));
        redirectResponses.push_back(redirect);
        proposals.push_back(proposal);
        if (redirectPolicy) return redirectPolicy(std::move(proposal), redirect);
        return proposal;
    }
    void didReceiveResponse(URLConnection& c, const HTTPURLResponse& r) override {
        note(fmt::format("response {}", r.statusCode()));
        response = r;
        if (onResponse) onResponse(c);
    }
    void didReceiveData(URLConnection& c, const Data& data) override {
        note("data");
        ++dataCalls;
        largestChunk = std::max(largestChunk, data.size());
        body.append(data.begin(), data.end());
        if (onData) onData(c);
    }
    void didSendBodyData(URLConnection&, std::int64_t bytes, std::int64_t total, std::int64_t expected) override {
        note("sent");
        sentSum += bytes;
        sentTotal = total;
        sentExpected = expected;
    }
    std::shared_ptr<BodyStream> needNewBodyStream(URLConnection&, const URLRequest&) override {
        note("new stream");
        return newStream ? newStream() : nullptr;
    }
    void didFinishLoading(URLConnection&) override {
        note("finish");
        finished = true;
        if (onEnd) onEnd();
    }
    void didFailWithError(URLConnection&, const Error& e) override {
        note(fmt::format("fail {}", e.code));
        error = e;
        if (onEnd) onEnd();
    }

private:
    void note(std::string call) {
        threads.insert(std::this_thread::get_id());
        if (!calls.empty() && calls.back() == call && (call == "data" || call == "sent")) return;
        calls.push_back(std::move(call));
    }
};

// Runs the calling thread's loop until the condition holds (a generous cap
// keeps a broken build from hanging; nothing is timed).
void runUntil(const std::function<bool()>& condition) {
    ASSERT_TRUE(RunLoop::current().runUntil(condition, 120)) << "gave up waiting";
}

std::shared_ptr<Recorder> load(URLRequest req, ServerTrust trust = ServerTrust::systemRoots()) {
    auto recorder = std::make_shared<Recorder>();
    auto connection = URLConnection::create(std::move(req), recorder, std::move(trust));
    runUntil([&] { return recorder->done(); });
    return recorder;
}

std::string pattern(std::size_t size, std::size_t offset = 0) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(MockServer::patternByte(offset + i));
    return s;
}

std::string uploadBytes(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + 3) % 256);
    return s;
}

// A body produced while it is sent: pieces of `piece` bytes; every other
// read says "nothing yet" and the producer wakes the reader from the run
// loop, as a producer on the same thread would.
class PieceStream : public BodyStream, public std::enable_shared_from_this<PieceStream> {
public:
    PieceStream(std::string content, std::size_t piece, bool sometimesEmpty)
        : content_(std::move(content)), piece_(piece), sometimesEmpty_(sometimesEmpty) {}

    Expected<std::size_t> read(std::span<std::uint8_t> out) override {
        ++reads;
        if (sometimesEmpty_ && !ready_) {
            RunLoop::current().post([self = shared_from_this()] {
                self->ready_ = true;
                if (self->handler_) self->handler_();
            });
            return BodyStream::kWouldBlock;
        }
        ready_ = false;
        std::size_t n = std::min({out.size(), piece_, content_.size() - pos_});
        std::memcpy(out.data(), content_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    void setReadyHandler(std::function<void()> ready) override { handler_ = std::move(ready); }

    int reads = 0;

private:
    std::string content_;
    std::size_t piece_;
    bool sometimesEmpty_;
    bool ready_ = false;
    std::size_t pos_ = 0;
    std::function<void()> handler_;
};

class FailingStream : public BodyStream {
public:
    Expected<std::size_t> read(std::span<std::uint8_t>) override {
        return Unexpected(Error("test.stream", 7));
    }
};

// A port on which nothing listens: bound, never listening.
class ClosedPort {
public:
    ClosedPort() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~ClosedPort() { close(fd_); }
    int port() const { return port_; }

private:
    int fd_;
    int port_;
};

class URLConnectionTest : public ::testing::Test {
protected:
    void SetUp() override { HTTPCookieStorage::shared().removeAllCookies(); }
    void TearDown() override {
        ServerTrust::setAdditionalCAFile("");
        HTTPCookieStorage::shared().removeAllCookies();
    }
    MockServer server;
};

}  // namespace

// ---- callbacks

TEST_F(URLConnectionTest, CallbacksOfASimpleLoadInOrder) {
    server.route("GET", "/hello", {.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Thing", "v"}},
                                   .body = "hello"});
    auto r = load(request(server.url("/hello?x=1")));
    EXPECT_EQ(r->calls, (std::vector<std::string>{"response 200", "data", "finish"}));
    EXPECT_EQ(r->body, "hello");
    ASSERT_TRUE(r->response);
    EXPECT_EQ(r->response->url().absoluteString(), server.url("/hello?x=1"));
    EXPECT_EQ(r->response->valueForHTTPHeaderField("x-THING"), "v");
    EXPECT_EQ(r->response->expectedContentLength(), 5);
    EXPECT_EQ(r->response->mimeType(), "text/plain");
    EXPECT_EQ(r->threads, (std::set<std::thread::id>{std::this_thread::get_id()}));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query, "x=1");
    EXPECT_FALSE(requests[0].header("Expect"));
}

TEST_F(URLConnectionTest, InterimAnswersAreSkipped) {
    server.route("GET", "/early", {.body = "done", .interim = {103, 100}});
    auto r = load(request(server.url("/early")));
    EXPECT_EQ(r->calls, (std::vector<std::string>{"response 200", "data", "finish"}));
    EXPECT_EQ(r->body, "done");
}

TEST_F(URLConnectionTest, UnknownLengthBodies) {
    server.route("GET", "/chunked", {.generatedSize = 100000, .chunked = true, .chunkSize = 7000});
    server.route("GET", "/closing", {.generatedSize = 5000, .closeDelimited = true});
    for (const char* path : {"/chunked", "/closing"}) {
        auto r = load(request(server.url(path)));
        ASSERT_TRUE(r->finished) << path;
        EXPECT_EQ(r->response->expectedContentLength(), HTTPURLResponse::kUnknownLength) << path;
        EXPECT_EQ(r->body, pattern(path == std::string("/chunked") ? 100000 : 5000)) << path;
    }
}

TEST_F(URLConnectionTest, HeadHasNoBodyButALength) {
    server.route("HEAD", "/file", {.headers = {{"Content-Length", "1234"}}});
    auto req = request(server.url("/file"));
    req.setHTTPMethod("HEAD");
    auto r = load(req);
    EXPECT_EQ(r->calls, (std::vector<std::string>{"response 200", "finish"}));
    EXPECT_EQ(r->response->expectedContentLength(), 1234);
}

TEST_F(URLConnectionTest, AnyMethodTokenAndHeaders) {
    for (const char* method : {"MOVE", "COPY", "PROPFIND", "DELETE"}) {
        server.route(method, "/item", {.status = 201});
        auto req = request(server.url("/item"));
        req.setHTTPMethod(method);
        req.setValue("/other", "Destination");
        req.setValue("", "X-Empty");
        req.setValue("custom/1", "User-Agent");
        auto r = load(req);
        EXPECT_EQ(r->response->statusCode(), 201) << method;
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "MOVE");
    EXPECT_EQ(requests[1].method, "COPY");
    EXPECT_EQ(requests[2].method, "PROPFIND");
    EXPECT_EQ(requests[3].method, "DELETE");
    EXPECT_EQ(requests[0].header("Destination"), "/other");
    EXPECT_EQ(requests[0].header("X-Empty"), "");
    EXPECT_EQ(requests[0].header("User-Agent"), "custom/1");
}

TEST_F(URLConnectionTest, HeaderThatWouldSplitTheRequestIsRefused) {
    auto req = request(server.url("/x"));
    req.setValue("a\r\nX-Injected: 1", "X-Bad");
    auto r = load(req);
    ASSERT_TRUE(r->error);
    EXPECT_EQ(r->error->domain, kURLErrorDomain);
    EXPECT_EQ(r->error->code, kURLErrorBadURL);
    EXPECT_TRUE(server.requests().empty());
}

// ---- bodies

TEST_F(URLConnectionTest, BodyBytesWithLengthAndProgress) {
    server.route("POST", "/up", {.body = "ok"});
    std::string content = uploadBytes(300000);
    auto req = request(server.url("/up"));
    req.setHTTPMethod("POST");
    req.setValue("application/octet-stream", "Content-Type");
    req.setHTTPBody(toData(content));
    auto r = load(req);
    ASSERT_TRUE(r->finished);
    EXPECT_EQ(r->calls.front(), "sent");
    EXPECT_EQ(r->sentSum, 300000);
    EXPECT_EQ(r->sentTotal, 300000);
    EXPECT_EQ(r->sentExpected, 300000);
    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.body, content);
    EXPECT_EQ(sent.header("Content-Length"), "300000");
    EXPECT_FALSE(sent.header("Transfer-Encoding"));
    EXPECT_FALSE(sent.header("Expect"));
    EXPECT_EQ(sent.header("Content-Type"), "application/octet-stream");
}

TEST_F(URLConnectionTest, PostWithoutBodySaysLengthZero) {
    server.route("POST", "/empty", {.status = 204});
    auto req = request(server.url("/empty"));
    req.setHTTPMethod("POST");
    auto r = load(req);
    EXPECT_EQ(r->response->statusCode(), 204);
    EXPECT_EQ(server.requests().at(0).header("Content-Length"), "0");
}

TEST_F(URLConnectionTest, FileBody) {
    testsupport::TempDir dir;
    std::string content = uploadBytes(200001);
    testsupport::writeFile(dir / "up.bin", content);
    server.route("PUT", "/file", {.status = 201});
    auto req = request(server.url("/file"));
    req.setHTTPMethod("PUT");
    req.setHTTPBodyFile(dir / "up.bin");
    auto r = load(req);
    ASSERT_TRUE(r->finished);
    EXPECT_EQ(r->sentExpected, 200001);
    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.body, content);
    EXPECT_EQ(sent.header("Content-Length"), "200001");

    req.setHTTPBodyFile(dir / "missing.bin");
    auto missing = load(req);
    ASSERT_TRUE(missing->error);
    EXPECT_EQ(missing->error->domain, kPOSIXErrorDomain);
}

TEST_F(URLConnectionTest, StreamedBodyOfUnknownLengthGoesChunked) {
    server.route("PUT", "/stream", {.status = 201});
    std::string content = uploadBytes(300000);
    auto stream = std::make_shared<PieceStream>(content, 10000, true);
    auto req = request(server.url("/stream"));
    req.setHTTPMethod("PUT");
    req.setHTTPBodyStream(stream);
    auto r = load(req);
    ASSERT_TRUE(r->finished) << (r->error ? r->error->description() : "");
    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.body, content);
    EXPECT_EQ(sent.header("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(sent.header("Content-Length"));
    EXPECT_FALSE(sent.header("Expect"));
    EXPECT_EQ(r->sentTotal, 300000);
    EXPECT_EQ(r->sentExpected, HTTPURLResponse::kUnknownLength);
    EXPECT_GT(stream->reads, 60);  // it really waited for its producer
}

TEST_F(URLConnectionTest, StreamedBodyOfKnownLength) {
    server.route("POST", "/stream", {.body = "ok"});
    std::string content = uploadBytes(150000);
    auto req = request(server.url("/stream"));
    req.setHTTPMethod("POST");
    req.setHTTPBodyStream(std::make_shared<PieceStream>(content, 50000, false), content.size());
    auto r = load(req);
    ASSERT_TRUE(r->finished);
    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.body, content);
    EXPECT_EQ(sent.header("Content-Length"), "150000");
    EXPECT_FALSE(sent.header("Transfer-Encoding"));
    EXPECT_FALSE(sent.header("Expect"));
}

TEST_F(URLConnectionTest, AStreamThatFailsFailsTheLoadWithItsError) {
    auto req = request(server.url("/stream"));
    req.setHTTPMethod("PUT");
    req.setHTTPBodyStream(std::make_shared<FailingStream>());
    auto r = load(req);
    ASSERT_TRUE(r->error);
    EXPECT_EQ(r->error->domain, "test.stream");
    EXPECT_EQ(r->error->code, 7);
}

// ---- redirects

TEST_F(URLConnectionTest, RedirectProposalsByStatusAndMethod) {
    struct Case {
        int status;
        const char* method;
        const char* expectedMethod;
        bool bodyKept;
    };
    const Case cases[] = {
        {301, "POST", "GET", false}, {302, "POST", "GET", false}, {303, "POST", "GET", false},
        {303, "PUT", "GET", false},  {307, "POST", "POST", true}, {302, "PUT", "PUT", true},
        {301, "GET", "GET", false},  {303, "HEAD", "HEAD", false},
    };
    for (const auto& c : cases) {
        server.reset();
        server.route("*", "/dir/start", {.status = c.status, .headers = {{"Location", "../end?q=1"}}});
        server.route("*", "/end", {.body = "landed"});
        auto req = request(server.url("/dir/start"));
        req.setHTTPMethod(c.method);
        req.setValue("text/plain", "Content-Type");
        if (std::string(c.method) != "GET" && std::string(c.method) != "HEAD") req.setHTTPBody(toData("payload"));
        auto r = load(req);
        std::string label = fmt::format("{} {}", c.status, c.method);
        ASSERT_TRUE(r->finished) << label;
        ASSERT_EQ(r->proposals.size(), 1u) << label;
        EXPECT_EQ(r->proposals[0].url().absoluteString(), server.url("/end?q=1")) << label;
        EXPECT_EQ(r->redirectResponses[0].statusCode(), c.status) << label;
        EXPECT_EQ(r->response->url().absoluteString(), server.url("/end?q=1")) << label;
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u) << label;
        EXPECT_EQ(requests[1].method, c.expectedMethod) << label;
        EXPECT_EQ(requests[1].path, "/end") << label;
        EXPECT_EQ(requests[1].body, c.bodyKept ? "payload" : "") << label;
        // A body-less GET made of the request drops the fields that described its body.
        bool becameGet = std::string(c.expectedMethod) != c.method;
        EXPECT_EQ(requests[1].header("Content-Type").has_value(), !becameGet) << label;
    }
}

TEST_F(URLConnectionTest, LocationWithBlanksAndUTF8IsEscaped) {
    server.route("GET", "/r", {.status = 302, .headers = {{"Location", "/a b/\xC3\xA9?q=x y"}}});
    server.route("GET", "/a%20b/%C3%A9", {.body = "found"});
    auto r = load(request(server.url("/r")));
    EXPECT_EQ(r->body, "found");
    EXPECT_EQ(server.requests().at(1).target, "/a%20b/%C3%A9?q=x%20y");
}

TEST_F(URLConnectionTest, PermanentRedirect308IsAnOrdinaryResponse) {
    server.route("PUT", "/upload", {.status = 308, .headers = {{"Location", "/elsewhere"}, {"Range", "bytes=0-99"}}});
    auto req = request(server.url("/upload"));
    req.setHTTPMethod("PUT");
    req.setHTTPBody(toData("x"));
    auto r = load(req);
    EXPECT_TRUE(r->proposals.empty());
    ASSERT_TRUE(r->finished);
    EXPECT_EQ(r->response->statusCode(), 308);
    EXPECT_EQ(r->response->valueForHTTPHeaderField("range"), "bytes=0-99");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(URLConnectionTest, DelegateMayRefuseOrRewriteARedirect) {
    server.route("GET", "/r", {.status = 302, .headers = {{"Location", "/target"}}, .body = "moved"});
    server.route("GET", "/target", {.body = "target"});
    server.route("GET", "/mine", {.body = "mine"});

    auto refuse = std::make_shared<Recorder>();
    refuse->redirectPolicy = [](URLRequest, const HTTPURLResponse&) { return std::nullopt; };
    auto c1 = URLConnection::create(request(server.url("/r")), refuse);
    runUntil([&] { return refuse->done(); });
    EXPECT_EQ(refuse->calls, (std::vector<std::string>{"redirect 302", "response 302", "data", "finish"}));
    EXPECT_EQ(refuse->body, "moved");

    auto rewrite = std::make_shared<Recorder>();
    rewrite->redirectPolicy = [&](URLRequest proposal, const HTTPURLResponse&) {
        proposal.setURL(*URL::parse(server.url("/mine")));
        proposal.setValue("yes", "X-Rewritten");
        return std::optional<URLRequest>(proposal);
    };
    auto c2 = URLConnection::create(request(server.url("/r")), rewrite);
    runUntil([&] { return rewrite->done(); });
    EXPECT_EQ(rewrite->body, "mine");
    EXPECT_EQ(c2->currentRequest().url().absoluteString(), server.url("/mine"));
    EXPECT_EQ(c2->originalRequest().url().absoluteString(), server.url("/r"));
    auto requests = server.requests();
    EXPECT_EQ(requests.back().path, "/mine");
    EXPECT_EQ(requests.back().header("X-Rewritten"), "yes");
}

TEST_F(URLConnectionTest, RedirectToAnotherOriginDropsCredentials) {
    MockServer other;
    server.route("GET", "/same", {.status = 302, .headers = {{"Location", "/landing"}}});
    server.route("GET", "/cross", {.status = 302, .headers = {{"Location", other.url("/landing")}}});
    server.route("GET", "/landing", {.body = "here"});
    other.route("GET", "/landing", {.body = "there"});
    for (const char* path : {"/same", "/cross"}) {
        auto req = request(server.url(path));
        req.setValue("Bearer secret", "Authorization");
        req.setValue("session=1", "Cookie");
        req.setValue("kept", "X-Custom");
        auto r = load(req);
        ASSERT_TRUE(r->finished) << path;
    }
    auto same = server.requests().at(1);  // /same, /landing, /cross
    EXPECT_EQ(same.path, "/landing");
    EXPECT_EQ(same.header("Authorization"), "Bearer secret");
    EXPECT_EQ(same.header("Cookie"), "session=1");
    auto cross = other.requests().at(0);
    EXPECT_FALSE(cross.header("Authorization"));
    EXPECT_FALSE(cross.header("Cookie"));
    EXPECT_EQ(cross.header("X-Custom"), "kept");
}

TEST_F(URLConnectionTest, RedirectsThatLeaveHTTPOrSecurityAreRefused) {
    ServerTrust::setAdditionalCAFile(mocks::TestCertificates::get().caFile);
    MockServer secure({.tls = true});
    MockServer plain;
    secure.route("GET", "/down", {.status = 302, .headers = {{"Location", plain.url("/x")}}});
    secure.route("GET", "/ftp", {.status = 301, .headers = {{"Location", "ftp://127.0.0.1/x"}}});
    secure.route("GET", "/file", {.status = 307, .headers = {{"Location", "file:///etc/passwd"}}});
    plain.route("GET", "/up", {.status = 302, .headers = {{"Location", secure.url("/fine")}}});
    secure.route("GET", "/fine", {.body = "secure"});

    auto down = load(request(secure.url("/down")));
    ASSERT_TRUE(down->error);
    EXPECT_EQ(down->error->code, kURLErrorAppTransportSecurityRequiresSecureConnection);
    EXPECT_TRUE(plain.requests().empty());
    for (const char* path : {"/ftp", "/file"}) {
        auto r = load(request(secure.url(path)));
        ASSERT_TRUE(r->error) << path;
        EXPECT_EQ(r->error->code, kURLErrorUnsupportedURL) << path;
    }
    auto up = load(request(plain.url("/up")));  // http to https is fine
    EXPECT_EQ(up->body, "secure");
}

TEST_F(URLConnectionTest, SixteenRedirectsAreFollowedASeventeenthFails) {
    for (int i = 0; i < 16; ++i)
        server.route("GET", fmt::format("/hop{}", i), {.status = 302, .headers = {{"Location", fmt::format("/hop{}", i + 1)}}});
    server.route("GET", "/hop16", {.body = "arrived"});
    auto ok = load(request(server.url("/hop0")));
    ASSERT_TRUE(ok->finished);
    EXPECT_EQ(ok->body, "arrived");
    EXPECT_EQ(ok->proposals.size(), 16u);

    server.reset();
    server.route("GET", "/loop", {.status = 302, .headers = {{"Location", "/loop"}}});
    auto looping = load(request(server.url("/loop")));
    ASSERT_TRUE(looping->error);
    EXPECT_EQ(looping->error->domain, kURLErrorDomain);
    EXPECT_EQ(looping->error->code, kURLErrorHTTPTooManyRedirects);
    EXPECT_EQ(looping->proposals.size(), 16u);
    EXPECT_EQ(server.requests().size(), 17u);
}

TEST_F(URLConnectionTest, RedirectKeepingAStreamBodyAsksForANewStream) {
    server.route("POST", "/a", {.status = 307, .headers = {{"Location", "/b"}}});
    server.route("POST", "/b", {.body = "got it"});
    std::string content = uploadBytes(20000);
    auto makeRequest = [&] {
        auto req = request(server.url("/a"));
        req.setHTTPMethod("POST");
        req.setHTTPBodyStream(std::make_shared<PieceStream>(content, 4096, false));
        return req;
    };

    auto withStream = std::make_shared<Recorder>();
    withStream->newStream = [&] { return std::make_shared<PieceStream>(content, 4096, false); };
    auto c1 = URLConnection::create(makeRequest(), withStream);
    runUntil([&] { return withStream->done(); });
    ASSERT_TRUE(withStream->finished);
    EXPECT_NE(std::find(withStream->calls.begin(), withStream->calls.end(), "new stream"), withStream->calls.end());
    EXPECT_EQ(server.requests().at(1).body, content);

    auto without = load(makeRequest());
    ASSERT_TRUE(without->error);
    EXPECT_EQ(without->error->code, kURLErrorRequestBodyStreamExhausted);
}

// ---- failures, each produced for real

TEST_F(URLConnectionTest, ClosedPortCannotConnect) {
    ClosedPort port;
    auto r = load(request(fmt::format("http://127.0.0.1:{}/", port.port())));
    ASSERT_TRUE(r->error);
    EXPECT_EQ(r->error->domain, kURLErrorDomain);
    EXPECT_EQ(r->error->code, kURLErrorCannotConnectToHost);
    EXPECT_EQ(r->error->userInfo[kURLErrorKey].toString(), fmt::format("http://127.0.0.1:{}/", port.port()));
    EXPECT_TRUE(r->error->userInfo[kUnderlyingErrorKey].isDictionary());
}

TEST_F(URLConnectionTest, LostConnectionsAndShortBodies) {
    server.route("GET", "/cut", {.generatedSize = 100000, .closeAfter = 40000});
    server.route("GET", "/cutchunked", {.generatedSize = 100000, .chunked = true, .closeAfter = 40000});
    server.route("GET", "/nothing", {.noReply = true});
    for (const char* path : {"/cut", "/cutchunked", "/nothing"}) {
        auto r = load(request(server.url(path)));
        ASSERT_TRUE(r->error) << path;
        EXPECT_EQ(r->error->code, kURLErrorNetworkConnectionLost) << path;
        EXPECT_FALSE(r->finished);
    }
}

TEST_F(URLConnectionTest, SilentServerTimesOutOnTheClock) {
    ManualTimeScope time;
    server.route("GET", "/silent", {.silent = true});
    auto req = request(server.url("/silent"));
    req.setTimeoutInterval(30);
    auto r = std::make_shared<Recorder>();
    auto c = URLConnection::create(req, r);
    runUntil([&] { return !server.requests().empty(); });
    Clock::advance(29);
    RunLoop::current().runFor(0);
    EXPECT_FALSE(r->done());
    Clock::advance(1.5);
    runUntil([&] { return r->done(); });
    ASSERT_TRUE(r->error);
    EXPECT_EQ(r->error->code, kURLErrorTimedOut);
}

TEST_F(URLConnectionTest, TimeOutCountsInactivityNotTheWholeLoad) {
    ManualTimeScope time;
    server.route("GET", "/slow", {.generatedSize = 3000, .holds = {{1000, "h1"}, {2000, "h2"}}});
    auto req = request(server.url("/slow"));
    req.setTimeoutInterval(30);
    auto r = std::make_shared<Recorder>();
    auto c = URLConnection::create(req, r);
    runUntil([&] { return r->body.size() == 1000; });
    Clock::advance(25);
    server.release("h1");
    runUntil([&] { return r->body.size() == 2000; });
    Clock::advance(25);  // 50 seconds in all, never 30 without a byte
    server.release("h2");
    runUntil([&] { return r->done(); });
    EXPECT_TRUE(r->finished);
    EXPECT_EQ(r->body, pattern(3000));
}

TEST_F(URLConnectionTest, UntrustedCertificates) {
    const auto& certs = mocks::TestCertificates::get();
    MockServer byTestCA({.tls = true});
    MockServer byOtherCA({.tls = true, .certificate = MockServer::Certificate::OtherCA});
    MockServer wrongHost({.tls = true, .certificate = MockServer::Certificate::WrongHost});
    for (auto* s : {&byTestCA, &byOtherCA, &wrongHost}) s->route("GET", "/", {.body = "secret"});

    // The system roots alone know nothing of the test CA.
    auto unknown = load(request(byTestCA.url("/")));
    ASSERT_TRUE(unknown->error);
    EXPECT_EQ(unknown->error->code, kURLErrorServerCertificateUntrusted);

    ServerTrust::setAdditionalCAFile(certs.caFile);
    EXPECT_EQ(load(request(byTestCA.url("/")))->body, "secret");
    for (auto* s : {&byOtherCA, &wrongHost}) {
        auto r = load(request(s->url("/")));
        ASSERT_TRUE(r->error);
        EXPECT_EQ(r->error->domain, kURLErrorDomain);
        EXPECT_EQ(r->error->code, kURLErrorServerCertificateUntrusted);
        EXPECT_TRUE(s->requests().empty());
    }
}

TEST_F(URLConnectionTest, PinnedAnchorsAreTheOnlyRoots) {
    const auto& certs = mocks::TestCertificates::get();
    ServerTrust::setAdditionalCAFile(certs.caFile);
    MockServer secure({.tls = true});
    secure.route("GET", "/", {.body = "pinned"});
    auto testCA = *Certificate::fromPEMFile(certs.caFile);
    auto otherCA = *Certificate::fromPEMFile(certs.otherCAFile);
    EXPECT_EQ(testCA.at(0).subjectSummary(), "Lantrel Test CA");

    // A connection made under the wider trust is not reused by a pinned one.
    EXPECT_EQ(load(request(secure.url("/")))->body, "pinned");
    for (const auto& anchors : {otherCA, std::vector<Certificate>{}}) {
        auto r = load(request(secure.url("/")), ServerTrust::anchoredTo(anchors));
        ASSERT_TRUE(r->error);
        EXPECT_EQ(r->error->code, kURLErrorServerCertificateUntrusted);
    }
    EXPECT_EQ(load(request(secure.url("/")), ServerTrust::anchoredTo(testCA))->body, "pinned");
    ServerTrust::setAdditionalCAFile("");
    EXPECT_EQ(load(request(secure.url("/")), ServerTrust::anchoredTo(testCA))->body, "pinned");
    EXPECT_EQ(secure.requests().size(), 3u);
}

TEST_F(URLConnectionTest, OnlyHTTPAndHTTPSLoad) {
    for (const char* url : {"ftp://127.0.0.1/file", "file:///etc/passwd", "gopher://127.0.0.1/"}) {
        auto r = std::make_shared<Recorder>();
        auto c = URLConnection::create(request(url), r);
        EXPECT_FALSE(r->done()) << "failures are reported on the run loop, not during create";
        runUntil([&] { return r->done(); });
        ASSERT_TRUE(r->error) << url;
        EXPECT_EQ(r->error->code, kURLErrorUnsupportedURL) << url;
    }
}

TEST(URLConnectionWithoutNetwork, HostNotFoundAndOffline) {
    int status = 0;
    testsupport::runCommand("unshare -rn true 2>/dev/null", &status);
    if (status != 0) GTEST_SKIP() << "no empty network namespace here (unshare -rn)";
    // In an empty namespace not even the loopback interface is up, so no
    // packet can go anywhere.
    std::string helper = LANTREL_NET_FETCH;
    EXPECT_EQ(testsupport::runCommand("unshare -rn '" + helper + "' http://no-such-host.invalid/"),
              "NSURLErrorDomain -1003\n");
    EXPECT_EQ(testsupport::runCommand("unshare -rn '" + helper + "' http://127.0.0.1:8080/"),
              "NSURLErrorDomain -1009\n");
}

// ---- cancel

TEST_F(URLConnectionTest, CancelDropsEventsAlreadyQueued) {
    server.route("GET", "/small", {.body = "tiny body"});
    auto r = std::make_shared<Recorder>();
    std::size_t queuedAtCancel = 0;
    std::weak_ptr<Recorder> weak = r;
    r->onResponse = [&](URLConnection& c) {
        queuedAtCancel = c.queuedEventCountForTesting();
        c.cancel();
    };
    auto c = URLConnection::create(request(server.url("/small")), r);
    runUntil([&] { return !r->calls.empty(); });
    // A later load on the same loop finishing shows that everything queued
    // before it has had its chance.
    auto after = load(request(server.url("/small")));
    EXPECT_TRUE(after->finished);
    EXPECT_GE(queuedAtCancel, 1u) << "the body and the end were already waiting";
    EXPECT_EQ(r->calls, (std::vector<std::string>{"response 200"}));
    r->onResponse = nullptr;
    r.reset();
    EXPECT_TRUE(weak.expired()) << "the delegate is released at cancel";
}

TEST_F(URLConnectionTest, CancelInARedirectStopsThere) {
    server.route("GET", "/r", {.status = 302, .headers = {{"Location", "/t"}}});
    server.route("GET", "/t", {.body = "t"});
    auto r = std::make_shared<Recorder>();
    std::shared_ptr<URLConnection> c;
    r->redirectPolicy = [&](URLRequest proposal, const HTTPURLResponse&) {
        c->cancel();
        return std::optional<URLRequest>(proposal);
    };
    c = URLConnection::create(request(server.url("/r")), r);
    runUntil([&] { return !r->calls.empty(); });
    load(request(server.url("/t")));
    EXPECT_EQ(r->calls, (std::vector<std::string>{"redirect 302"}));
    EXPECT_EQ(server.requests().size(), 2u);  // /r and the later /t, nothing more
}

TEST_F(URLConnectionTest, CancelWhileWaitingAndFromAnotherThread) {
    server.route("GET", "/held", {.body = "late", .hold = "h"});
    auto r = std::make_shared<Recorder>();
    auto c = URLConnection::create(request(server.url("/held")), r);
    runUntil([&] { return !server.requests().empty(); });
    std::thread([c] { c->cancel(); }).join();
    server.release("h");
    load(request(server.url("/held")));
    EXPECT_TRUE(r->calls.empty());
}

TEST_F(URLConnectionTest, DroppingTheHandleKeepsTheLoadGoing) {
    server.route("GET", "/x", {.body = "still here"});
    auto r = std::make_shared<Recorder>();
    URLConnection::create(request(server.url("/x")), r);  // handle dropped at once
    runUntil([&] { return r->done(); });
    EXPECT_EQ(r->body, "still here");
}

TEST_F(URLConnectionTest, CreatedWithoutStartingWaitsForStart) {
    server.route("GET", "/x", {.body = "x"});
    auto r = std::make_shared<Recorder>();
    auto c = URLConnection::create(request(server.url("/x")), r, ServerTrust::systemRoots(), false);
    RunLoop::current().runFor(0);
    EXPECT_TRUE(server.requests().empty());
    c->start();
    runUntil([&] { return r->done(); });
    EXPECT_TRUE(r->finished);
}

TEST_F(URLConnectionTest, ADelegateThatThrowsDoesNotLoseTheRest) {
    server.route("GET", "/x", {.body = "rest"});
    auto r = std::make_shared<Recorder>();
    r->onResponse = [](URLConnection&) { throw std::runtime_error("delegate trouble"); };
    auto c = URLConnection::create(request(server.url("/x")), r);
    EXPECT_THROW(RunLoop::current().runUntil([&] { return r->done(); }, 120), std::runtime_error);
    runUntil([&] { return r->done(); });
    EXPECT_EQ(r->calls, (std::vector<std::string>{"response 200", "data", "finish"}));
}

// ---- cookies

TEST_F(URLConnectionTest, CookiesAreStoredAndSent) {
    server.route("GET", "/login",
                 {.status = 302,
                  .headers = {{"Set-Cookie", "sid=abc; Path=/"}, {"Set-Cookie", "pref=1; Path=/app"}, {"Location", "/app/home"}}});
    server.route("GET", "/app/home", {.body = "home"});
    server.route("GET", "/other", {.body = "other"});
    load(request(server.url("/login")));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].header("Cookie"));
    EXPECT_EQ(requests[1].header("Cookie"), "pref=1; sid=abc");  // set by the redirect, sent on the next hop

    load(request(server.url("/other")));
    EXPECT_EQ(server.requests().back().header("Cookie"), "sid=abc");

    // Host-only: 127.0.0.1's cookies do not go to localhost.
    load(request(fmt::format("http://localhost:{}/other", server.port())));
    EXPECT_FALSE(server.requests().back().header("Cookie"));

    // The caller's own Cookie field wins; with cookie handling off none is added or stored.
    auto own = request(server.url("/other"));
    own.setValue("mine=1", "Cookie");
    load(own);
    EXPECT_EQ(server.requests().back().header("Cookie"), "mine=1");
    auto off = request(server.url("/login"));
    off.setHTTPShouldHandleCookies(false);
    HTTPCookieStorage::shared().removeAllCookies();
    load(off);
    EXPECT_FALSE(server.requests().back().header("Cookie"));
    EXPECT_TRUE(HTTPCookieStorage::shared().cookies().empty());
}

// ---- threads and the other ways to load

TEST_F(URLConnectionTest, CallbacksComeOnTheStartingThreadsRunLoop) {
    server.route("POST", "/t", {.body = "threaded"});
    auto loop = RunLoop::spawn("net-test");
    auto r = std::make_shared<Recorder>();
    std::promise<void> ended;
    r->onEnd = [&] { ended.set_value(); };
    std::thread::id loopThread;
    std::shared_ptr<URLConnection> c;
    loop->postAndWait([&] {
        loopThread = std::this_thread::get_id();
        auto req = request(server.url("/t"));
        req.setHTTPMethod("POST");
        req.setHTTPBody(toData("up"));
        c = URLConnection::create(req, r);
    });
    ended.get_future().wait();
    loop->postAndWait([&] { c.reset(); });
    loop->stop();
    EXPECT_EQ(r->body, "threaded");
    EXPECT_EQ(r->threads, (std::set<std::thread::id>{loopThread}));
    EXPECT_NE(loopThread, std::this_thread::get_id());
}

TEST_F(URLConnectionTest, SynchronousLoadDoesNotTurnTheCallersLoop) {
    server.route("GET", "/sync", {.status = 404, .body = "not here"});
    bool turned = false;
    RunLoop::current().post([&] { turned = true; });
    auto result = URLConnection::sendSynchronousRequest(request(server.url("/sync")));
    EXPECT_FALSE(turned);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->response.statusCode(), 404);
    EXPECT_EQ(toString(result->data), "not here");
    RunLoop::current().runFor(0);
    EXPECT_TRUE(turned);

    ClosedPort port;
    auto failed = URLConnection::sendSynchronousRequest(request(fmt::format("http://127.0.0.1:{}/", port.port())));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, kURLErrorCannotConnectToHost);
}

TEST_F(URLConnectionTest, AsynchronousRequestWithCompletion) {
    server.route("GET", "/a", {.body = "async"});
    std::optional<Expected<URLConnection::Result>> result;
    URLConnection::sendAsynchronousRequest(request(server.url("/a")),
                                           [&](Expected<URLConnection::Result> r) { result = std::move(r); });
    EXPECT_FALSE(result);
    runUntil([&] { return result.has_value(); });
    ASSERT_TRUE(*result);
    EXPECT_EQ(toString((*result)->data), "async");
}

// ---- streaming

TEST_F(URLConnectionTest, LargeBodyIsStreamedAsItArrives) {
    constexpr std::size_t kSize = 32u << 20, kHold = 8u << 20;
    testsupport::TempDir dir;
    server.route("GET", "/big", {.generatedSize = kSize, .holds = {{kHold, "half"}}});
    FILE* out = std::fopen((dir / "big.bin").c_str(), "wb");
    std::size_t received = 0;
    bool intact = true;
    // Written to disk chunk by chunk; the recorder keeps nothing.
    struct Writer : Recorder {
        FILE* out;
        std::size_t* received;
        bool* intact;
        void didReceiveData(URLConnection&, const Data& data) override {
            largestChunk = std::max(largestChunk, data.size());
            for (std::size_t i = 0; i < data.size(); i += 4093)
                if (data[i] != MockServer::patternByte(*received + i)) *intact = false;
            std::fwrite(data.data(), 1, data.size(), out);
            *received += data.size();
        }
    };
    auto writer = std::make_shared<Writer>();
    writer->out = out;
    writer->received = &received;
    writer->intact = &intact;
    auto c = URLConnection::create(request(server.url("/big")), writer);
    runUntil([&] { return received >= kHold; });
    EXPECT_EQ(received, kHold) << "data arrives while the body is still coming";
    EXPECT_FALSE(writer->done());
    server.release("half");
    runUntil([&] { return writer->done(); });
    std::fclose(out);
    ASSERT_TRUE(writer->finished);
    EXPECT_TRUE(intact);
    EXPECT_EQ(std::filesystem::file_size(dir / "big.bin"), kSize);
    EXPECT_LE(writer->largestChunk, 256u * 1024) << "chunks are handed on, not gathered";
}
