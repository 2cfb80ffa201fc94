// What one client may hold of the server: connections that stop sending
// (or reading) are closed after their time-out, connections beyond the limit
// are closed at once, and a server out of descriptors answers 503, never 404,
// and serves again once descriptors are free.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HTTPTestSupport.h"
#include "httpserver/MyHTTPConnection.h"

using httptest::RawClient;
using httptest::ServerHarness;

namespace {

using Clock = std::chrono::steady_clock;

// A server process, ended with the test however it ends.
struct ServerProcess {
    testsupport::ChildProcess child;
    std::uint16_t port = 0;
    explicit ServerProcess(const std::vector<std::string>& argv) : child(testsupport::spawnWithOutput(argv)) {
        const std::string line = testsupport::readLine(child.output);
        const std::string prefix = "listening on 127.0.0.1 ";
        if (line.starts_with(prefix)) port = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
    }
    ~ServerProcess() {
        ::kill(child.pid, SIGTERM);
        ::waitpid(child.pid, nullptr, 0);
        ::close(child.output);
    }
};

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Short time-outs, so that a test waits for them in real time.
HTTPServer::Limits shortLimits() {
    HTTPServer::Limits limits;
    limits.headerTimeout = 0.6;
    limits.bodyIdleTimeout = 0.6;
    limits.keepAliveTimeout = 0.6;
    limits.sendIdleTimeout = 0.6;
    return limits;
}

const std::string kGet = "GET /ten.txt HTTP/1.1\r\nHost: t\r\n\r\n";

}  // namespace

TEST(HTTPServerLimits, ConnectionsThatStopSendingAreClosedAfterTheirTimeOut) {
    ServerHarness h([](HTTPServer& s) {
        s.setLimits(shortLimits());
        s.setConnectionClass<MyHTTPConnection>();
    });
    h.write("ten.txt", "0123456789");
    struct Case {
        const char* what;
        std::string before;     // sent and answered first (may be empty)
        std::string then;       // sent, then nothing more
        std::optional<int> reply;  // what the server says before it closes (none: it just closes)
    };
    const std::vector<Case> cases = {
        {"nothing sent", "", "", std::nullopt},
        {"half a header", "", "GET /ten.txt HTTP/1.1\r\nHo", 408},
        {"a header without its end", "", "GET /ten.txt HTTP/1.1\r\nHost: t\r\n", 408},
        {"half a body", "", "POST /ten.txt HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n0123456789", 408},
        {"idle after a request (kept alive)", kGet, "", std::nullopt},
        {"half the next request", kGet, "GET /ten", 408},
    };
    for (const auto& c : cases) {
        RawClient client(h.port());
        if (!c.before.empty()) {
            ASSERT_TRUE(client.send(c.before)) << c.what;
            ASSERT_EQ(client.read()->status, 200) << c.what;
        }
        const auto start = Clock::now();
        if (!c.then.empty()) {
            ASSERT_TRUE(client.send(c.then)) << c.what;
        }
        const auto reply = client.read(false, 10);
        if (c.reply) {
            ASSERT_TRUE(reply) << c.what;
            EXPECT_EQ(reply->status, *c.reply) << c.what;
        } else {
            EXPECT_FALSE(reply) << c.what << ": " << reply->status;
        }
        EXPECT_TRUE(client.closedWithin(10)) << c.what;
        const double took = secondsSince(start);
        EXPECT_GE(took, 0.5) << c.what;
        EXPECT_LT(took, 8) << c.what;
    }
}

TEST(HTTPServerLimits, SlowButMovingRequestsKeepTheirConnectionOnlyWhileTheyMove) {
    ServerHarness h([](HTTPServer& s) {
        s.setLimits(shortLimits());
        s.setConnectionClass<MyHTTPConnection>();
    });
    h.write("ten.txt", "0123456789");
    // A body that comes a byte every 0.2 s (under the 0.6 s idle limit) is
    // read to its end; its answer comes.
    {
        RawClient client(h.port());
        ASSERT_TRUE(client.send("POST / HTTP/1.1\r\nHost: t\r\nContent-Type: text/plain\r\nContent-Length: 8\r\n\r\n"));
        for (int i = 0; i < 8; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ASSERT_TRUE(client.send("x")) << i;
        }
        const auto reply = client.read();
        ASSERT_TRUE(reply);
        EXPECT_NE(reply->status, 408);
    }
    // A header that comes a byte every 0.1 s is cut at the header's time-out
    // from its first byte, however it keeps moving.
    {
        RawClient client(h.port());
        const auto start = Clock::now();
        const std::string header = "GET /ten.txt HTTP/1.1\r\nX-Slow: " + std::string(200, 'a');
        bool closed = false;
        for (char byte : header) {
            if (!client.send(std::string(1, byte)) || client.closedWithin(0.1)) {
                closed = true;
                break;
            }
        }
        EXPECT_TRUE(closed);
        EXPECT_LT(secondsSince(start), 5);
        const auto reply = client.read(false, 1);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 408);
    }
}

TEST(HTTPServerLimits, AClientThatTakesNoneOfAResponseIsDropped) {
    ServerHarness h([](HTTPServer& s) { s.setLimits(shortLimits()); });
    h.write("big.bin", std::string(64 << 20, 'b'));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(h.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string get = "GET /big.bin HTTP/1.1\r\nHost: t\r\n\r\n";
    ASSERT_EQ(::send(fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
    // Nothing is read until the server gives up; then the connection is gone.
    const auto start = Clock::now();
    bool gone = false;
    while (!gone && secondsSince(start) < 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gone = h.connections() == 0;
    }
    ::close(fd);
    EXPECT_TRUE(gone);
}

TEST(HTTPServerLimits, ConnectionsBeyondTheLimitAreClosedAtOnce) {
    ServerHarness h([](HTTPServer& s) {
        HTTPServer::Limits limits;
        limits.maxConnections = 4;
        s.setLimits(limits);
    });
    h.write("ten.txt", "0123456789");
    EXPECT_EQ(h.server().maxConnections(), 4u);
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<RawClient>(h.port()));
        ASSERT_TRUE(held.back()->send(kGet));
        ASSERT_EQ(held.back()->read()->status, 200) << i;
    }
    RawClient beyond(h.port());
    EXPECT_TRUE(beyond.closedWithin(5)) << "closed at once, unanswered";
    // One leaves; a new client is served.
    held.pop_back();
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        RawClient next(h.port());
        next.send(kGet);
        const auto reply = next.read(false, 1);
        served = reply && reply->status == 200;
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(served);
}

namespace {

void outOfDescriptors(bool plain) {
    testsupport::TempDir folder;
    testsupport::writeFile(folder.path() / "ten.txt", "0123456789");
    std::vector<std::string> argv = {WIFI_SERVE_PATH, "--descriptors", "40", "--max-connections", "1000"};
    if (plain) argv.push_back("--plain");
    argv.push_back(folder.path().string());
    ServerProcess server(argv);
    ASSERT_NE(server.port, 0);
    const std::uint16_t port = server.port;

    RawClient first(port);
    ASSERT_TRUE(first.send(kGet));
    ASSERT_EQ(first.read()->status, 200);

    // Connections, each asking once and kept, until one is not accepted.
    // Those accepted with the last descriptors find none left for the file.
    std::vector<std::unique_ptr<RawClient>> others;
    bool exhausted = false;
    while (!exhausted && others.size() < 100) {
        others.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(others.back()->send(kGet));
        const auto reply = others.back()->read(false, 1.5);
        exhausted = !reply;
        if (reply) {
            ASSERT_TRUE(reply->status == 200 || reply->status == 503) << reply->status;
        }
    }
    ASSERT_TRUE(exhausted) << "the descriptors never ran out";

    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(first.send(kGet));
        const auto reply = first.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 503);
        EXPECT_EQ(reply->header("Retry-After"), "1");
    }

    // The waiting client is answered once descriptors are free again.
    std::unique_ptr<RawClient> waiting = std::move(others.back());
    others.pop_back();
    others.clear();
    const auto late = waiting->read(false, 10);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, 200);
    ASSERT_TRUE(first.send(kGet));
    EXPECT_EQ(first.read()->status, 200);
}

}  // namespace

// The server process runs with few descriptors and no connection limit of
// its own below that: it accepts until it has none left. A client that was
// already in then gets 503 for a file that exists, never 404; once the other
// clients leave, everyone is served again. So for the Wi-Fi server's
// connection and for the server's own.
TEST(HTTPServerLimits, OutOfDescriptorsIs503NeverNotFoundAndPasses) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers check memory through a pipe of their own; in a process
    // without a descriptor left that check fails and they stop the process.
    GTEST_SKIP() << "the sanitizers' own checks need descriptors";
#endif
    for (const bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "HTTPConnection" : "MyHTTPConnection");
        outOfDescriptors(plain);
    }
}
