#pragma once

// What the tests of the run-loop socket share: a delegate that writes every
// callback down, a plain TCP client and a listening socket on 127.0.0.1, and
// ways to turn the calling thread's run loop while waiting.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "httpserver/AsyncSocket.h"
#include "platform/RunLoop.h"

namespace sockettest {

using platform::Data;
using platform::Error;
using platform::RunLoop;

// Runs the calling thread's loop until done() or `seconds` of real time
// passed. Real time, so that it also ends under manual time.
inline bool spin(const std::function<bool()>& done, double seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        RunLoop::current().runFor(0);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Gives the loop a moment to do whatever it would do.
inline void pump(double seconds = 0.05) {
    spin([] { return false; }, seconds);
}

inline std::string printable(const Data& d) {
    std::string out;
    for (auto b : d) {
        if (b == '\r') out += "\\r";
        else if (b == '\n') out += "\\n";
        else out.push_back(static_cast<char>(b));
    }
    return out;
}

// Writes down every callback as a line.
struct Recorder : AsyncSocketDelegate {
    std::vector<std::string> events;
    std::vector<std::shared_ptr<AsyncSocket>> accepted;
    std::function<void(AsyncSocket&)> onConnect;
    std::function<void(AsyncSocket&, const Data&, std::int64_t)> onRead;
    std::function<void(AsyncSocket&, std::int64_t)> onWrite;
    std::function<void(AsyncSocket&, std::size_t, std::int64_t)> onPartial;
    std::function<void(AsyncSocket&)> onDisconnect;
    bool refuse = false;
    RunLoop* loopForNewSockets = nullptr;
    std::optional<Data> unreadAtWillDisconnect;
    std::optional<Error> lastError;

    void onSocketDidAcceptNewSocket(AsyncSocket&, const std::shared_ptr<AsyncSocket>& s) override {
        events.push_back("accept");
        accepted.push_back(s);
    }
    RunLoop* onSocketWantsRunLoopForNewSocket(AsyncSocket&, AsyncSocket&) override { return loopForNewSockets; }
    bool onSocketWillConnect(AsyncSocket&) override {
        events.push_back("willConnect");
        return !refuse;
    }
    void onSocketDidConnectToHost(AsyncSocket& s, const std::string& host, std::uint16_t port) override {
        events.push_back("connect " + host);
        if (onConnect) onConnect(s);
    }
    void onSocketDidReadData(AsyncSocket& s, Data data, std::int64_t tag) override {
        events.push_back("read " + std::to_string(tag) + " " + printable(data));
        if (onRead) onRead(s, data, tag);
    }
    void onSocketDidReadPartialDataOfLength(AsyncSocket& s, std::size_t length, std::int64_t tag) override {
        events.push_back("partial " + std::to_string(tag));
        if (onPartial) onPartial(s, length, tag);
    }
    void onSocketDidWriteDataWithTag(AsyncSocket& s, std::int64_t tag) override {
        events.push_back("write " + std::to_string(tag));
        if (onWrite) onWrite(s, tag);
    }
    void onSocketDidSecure(AsyncSocket&, bool ok) override { events.push_back(ok ? "secure yes" : "secure no"); }
    void onSocketWillDisconnectWithError(AsyncSocket& s, const std::optional<Error>& error) override {
        lastError = error;
        events.push_back(error ? "willDisconnect " + error->domain + " " + std::to_string(error->code)
                               : "willDisconnect none");
        unreadAtWillDisconnect = s.unreadData();
    }
    void onSocketDidDisconnect(AsyncSocket& s) override {
        events.push_back("didDisconnect");
        if (onDisconnect) onDisconnect(s);
    }

    // The events without the partial-read notices.
    std::vector<std::string> main() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.rfind("partial", 0) != 0) out.push_back(e);
        return out;
    }
    bool has(const std::string& event) const {
        for (const auto& e : events)
            if (e == event) return true;
        return false;
    }
    std::size_t count(const std::string& prefix) const {
        std::size_t n = 0;
        for (const auto& e : events) n += e.rfind(prefix, 0) == 0;
        return n;
    }
};

// A plain blocking-connect, non-blocking-I/O TCP client on 127.0.0.1.
struct Client {
    int fd = -1;

    explicit Client(std::uint16_t port, int receiveBuffer = 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ~Client() {
        if (fd >= 0) ::close(fd);
    }
    void send(std::string_view s) const {
        std::size_t done = 0;
        ASSERT_TRUE(spin([&] {
            const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n > 0) done += static_cast<std::size_t>(n);
            return done == s.size();
        }));
    }
    // Reads until `count` bytes arrived or the server closed.
    std::string receive(std::size_t count) const {
        std::string got;
        spin([&] {
            char buf[65536];
            const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, count - got.size()), 0);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
            return got.size() == count || n == 0;
        });
        return got;
    }
    // True once the server closed the connection (end of stream or reset).
    bool waitClosed() const {
        return spin([&] {
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        });
    }
    void shutdownWrite() const { ::shutdown(fd, SHUT_WR); }
    // Closing with a zero linger time resets the connection.
    void reset() {
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd);
        fd = -1;
    }
};

// A listening socket on the loopback address and its delegate.
struct Server {
    Recorder delegate;
    std::shared_ptr<AsyncSocket> listener = AsyncSocket::create(&delegate);
    std::uint16_t port = 0;

    Server() {
        auto ok = listener->acceptOnAddress("localhost", 0);
        if (!ok) throw std::runtime_error(ok.error().description());
        port = listener->localPort();
    }
    // Waits for the first connection to open.
    AsyncSocket& connected() {
        EXPECT_TRUE(spin([&] { return delegate.count("connect") > 0; }));
        return *delegate.accepted.at(0);
    }
};

}  // namespace sockettest
