/*
 * Shared helpers for the URL-loading tests. Recorder is the delegate handed to
 * URLConnection::create and captures each callback's arguments and the calling thread. load()
 * creates a connection and runs the current run loop until the recorder has finished or failed.
 * PieceStream sends an upload body in bounded pieces with optional would-block pauses, and
 * FailingStream fails on its first read. URLConnectionTest clears the shared cookie storage and
 * the extra CA file around each test, so no test sees another's state.
 */
#pragma once

// The fixture of the URL-loading tests: a recording delegate, request and
// body helpers, streams that produce or fail, a port nobody listens on, and
// the loopback stand-in server every test talks to.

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

namespace urltest {

using namespace platform;
using mocks::MockServer;
using mocks::Reply;

// The URL must parse, because the result of withString is dereferenced without a check.
inline URLRequest request(const std::string& url) { return *URLRequest::withString(url); }

// Records every callback. Runs of data and upload-progress callbacks count
// as one entry in `calls`, so that the order of kinds can be compared.
class Recorder : public URLConnectionDelegate {
public:
    // Entries arrive in order, such as "redirect 302", "response 200", "data", "finish"; note()
    // merges consecutive data or sent entries into one.
    std::vector<std::string> calls;
    std::vector<HTTPURLResponse> redirectResponses;
    // Holds the request the connection proposed for each redirect, recorded before redirectPolicy
    // can change it.
    std::vector<URLRequest> proposals;
    std::optional<HTTPURLResponse> response;
    std::string body;
    // Counts every didReceiveData call, including those merged into one entry of calls;
    // largestChunk is the biggest single delivery.
    std::size_t dataCalls = 0;
    std::size_t largestChunk = 0;
    // sentSum adds up every per-call byte count, while sentTotal and sentExpected keep only the
    // latest cumulative and expected values, so comparing sentSum with sentTotal checks that the
    // increments add up.
    std::int64_t sentTotal = 0, sentExpected = 0, sentSum = 0;
    std::optional<Error> error;
    bool finished = false;
    // Collects every thread that delivered any callback; a single element means all callbacks came
    // on one thread.
    std::set<std::thread::id> threads;

    // Hooks.
    std::function<std::optional<URLRequest>(URLRequest, const HTTPURLResponse&)> redirectPolicy;
    std::function<void(URLConnection&)> onResponse;
    std::function<void(URLConnection&)> onData;
    // Supplies the stream for needNewBodyStream; without it the delegate answers nullptr.
    std::function<std::shared_ptr<BodyStream>()> newStream;
    // Runs on both finishing and failing, after finished or error has been set.
    std::function<void()> onEnd;

    // Either ending callback counts as done, and this is the condition load() waits for.
    bool done() const { return finished || error.has_value(); }

    std::optional<URLRequest> willSendRequest(URLConnection&, URLRequest proposal,
                                              const HTTPURLResponse& redirect) override {
        note(fmt::format("redirect {}", redirect.statusCode()));
        redirectResponses.push_back(redirect);
        proposals.push_back(proposal);
        // A copy of the proposal was already pushed to proposals, so moving it into the policy
        // loses nothing recorded.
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
        // Only data and sent repeats collapse, so two redirects in a row stay two entries. The
        // thread is recorded before the early return, so merged calls still count in threads.
        if (!calls.empty() && calls.back() == call && (call == "data" || call == "sent")) return;
        calls.push_back(std::move(call));
    }
};

// Runs the calling thread's loop until the condition holds (a generous cap
// keeps a broken build from hanging; nothing is timed).
inline void runUntil(const std::function<bool()>& condition) {
    // A false result from RunLoop::runUntil with the cap of 120 fails the assertion. ASSERT_TRUE
    // returns only from this helper, so the calling test keeps running after the failure.
    ASSERT_TRUE(RunLoop::current().runUntil(condition, 120)) << "gave up waiting";
}

inline std::shared_ptr<Recorder> load(URLRequest req, ServerTrust trust = ServerTrust::systemRoots()) {
    auto recorder = std::make_shared<Recorder>();
    // The connection is kept in a local so it stays alive while the loop runs; it goes out of
    // scope only after the recorder reports done.
    auto connection = URLConnection::create(std::move(req), recorder, std::move(trust));
    runUntil([&] { return recorder->done(); });
    return recorder;
}

// Builds an expected response body from the server's pattern byte for each absolute position; for
// example, pattern(10, 5) covers positions 5 to 14.
inline std::string pattern(std::size_t size, std::size_t offset = 0) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(MockServer::patternByte(offset + i));
    return s;
}

inline std::string uploadBytes(std::size_t size) {
    std::string s(size, '\0');
    // Produces deterministic upload content with a period of 256: byte i is (7i + 3) mod 256, so
    // byte 0 is 3, byte 1 is 10 and byte 37 is 6.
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

    // With sometimesEmpty, reads alternate. A read while not ready posts a task that marks the
    // stream ready and calls the handler, then returns kWouldBlock; the next read clears ready and
    // copies at most piece bytes. Once the content is used up, each read returns 0.
    Expected<std::size_t> read(std::span<std::uint8_t> out) override {
        ++reads;
        if (sometimesEmpty_ && !ready_) {
            // Capturing shared_from_this keeps the stream alive until the posted task runs, which
            // requires the stream to be owned by a shared_ptr.
            RunLoop::current().post([self = shared_from_this()] {
                self->ready_ = true;
                if (self->handler_) self->handler_();
            });
            return BodyStream::kWouldBlock;
        }
        ready_ = false;
        // For example, 10 bytes of content with a piece of 4 and a 64-byte buffer give reads of 4,
        // 4, 2 and then 0, not counting would-block reads.
        std::size_t n = std::min({out.size(), piece_, content_.size() - pos_});
        std::memcpy(out.data(), content_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    void setReadyHandler(std::function<void()> ready) override { handler_ = std::move(ready); }

    // Counts every call to read, including the would-block ones.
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
        // Every read fails with domain test.stream and code 7, so a test can look for exactly that
        // error.
        return Unexpected(Error("test.stream", 7));
    }
};

// A port on which nothing listens: bound, never listening.
class ClosedPort {
public:
    // The value-initialised address leaves sin_port at 0, so bind lets the kernel pick a free
    // loopback port, which getsockname reads back. Without listen, connections to it are refused,
    // while the open descriptor keeps the port bound until destruction.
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
        // An empty path clears any extra CA file a test set.
        ServerTrust::setAdditionalCAFile("");
        HTTPCookieStorage::shared().removeAllCookies();
    }
    // A new server is made for each test and destroyed after TearDown.
    MockServer server;
};

}  // namespace urltest
