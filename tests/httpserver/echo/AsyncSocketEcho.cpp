// A TCP echo server built on AsyncSocket: every byte a client sends comes
// back to it. Listens on 127.0.0.1 (the port given, or a free one) and prints
// "listening on 127.0.0.1 PORT" once ready.
//
//   asyncsocket_echo [PORT]
//   nc 127.0.0.1 PORT

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "httpserver/AsyncSocket.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"

namespace {

class Echo : public AsyncSocketDelegate {
public:
    void onSocketDidAcceptNewSocket(AsyncSocket&, const std::shared_ptr<AsyncSocket>& s) override {
        connections_.insert(s);
    }
    void onSocketDidConnectToHost(AsyncSocket& s, const std::string& host, std::uint16_t port) override {
        platform::log("echo: {} {} connected", host, port);
        s.readDataWithTimeout(-1, 0);
    }
    void onSocketDidReadData(AsyncSocket& s, platform::Data data, std::int64_t) override {
        s.writeData(std::move(data), 30, 0);
        s.readDataWithTimeout(-1, 0);
    }
    void onSocketWillDisconnectWithError(AsyncSocket&, const std::optional<platform::Error>& error) override {
        if (error) platform::log("echo: closing: {}", error->description());
    }
    void onSocketDidDisconnect(AsyncSocket& s) override {
        platform::log("echo: disconnected");
        // Safe inside the callback: the socket keeps itself alive until it returns.
        for (auto it = connections_.begin(); it != connections_.end(); ++it) {
            if (it->get() == &s) {
                connections_.erase(it);
                break;
            }
        }
    }

private:
    std::set<std::shared_ptr<AsyncSocket>> connections_;
};

}  // namespace

int main(int argc, char** argv) {
    const long port = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "usage: %s [PORT]\n", argv[0]);
        return 2;
    }
    Echo echo;
    auto listener = AsyncSocket::create(&echo);
    auto ok = listener->acceptOnAddress("127.0.0.1", static_cast<std::uint16_t>(port));
    if (!ok) {
        std::fprintf(stderr, "cannot listen: %s\n", ok.error().description().c_str());
        return 1;
    }
    std::printf("listening on 127.0.0.1 %u\n", listener->localPort());
    std::fflush(stdout);
    platform::RunLoop::main().run();
    return 0;
}
