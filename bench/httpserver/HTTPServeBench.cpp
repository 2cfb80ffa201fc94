// Serves the files of a folder with the HTTP server on 127.0.0.1 until it
// receives SIGINT or SIGTERM. Prints "port N" once it listens.
//
// Usage: http_serve_bench FOLDER [PORT]

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/signalfd.h>
#include <unistd.h>

#include "httpserver/HTTPServer.h"
#include "platform/FdSource.h"
#include "platform/RunLoop.h"
#include "platform/URL.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [PORT]\n", argv[0]);
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);

    platform::RunLoop& loop = platform::RunLoop::current();
    HTTPServer server;
    server.setInterface("localhost");
    server.setDocumentRoot(platform::URL::fileURL(std::filesystem::absolute(argv[1]), true));
    if (argc > 2) server.setPort(static_cast<std::uint16_t>(std::atoi(argv[2])));
    if (!server.start()) return 1;
    std::printf("port %u\n", server.port());
    std::fflush(stdout);

    auto stopper = platform::FdSource::create(signalFd, [&] { loop.stop(); }, nullptr, loop);
    stopper->setReadInterest(true);
    loop.run();
    stopper->invalidate();
    server.stop();
    ::close(signalFd);
    return 0;
}
