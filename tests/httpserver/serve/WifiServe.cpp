// The Wi-Fi server's connection (MyHTTPConnection) serving a folder, as a
// process of its own: for tests that must run the server under limits of
// its own (a low descriptor limit, say). Listens on 127.0.0.1 at a free port
// and prints "listening on 127.0.0.1 PORT" once ready; runs until it is
// killed.
//
//   wifi_serve [--descriptors N] [--max-connections N] [--plain] FOLDER
//
// --descriptors lowers the process's descriptor limit (ulimit -n) first;
// --plain serves with the server's own HTTPConnection instead.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "httpserver/HTTPServer.h"
#include "httpserver/MyHTTPConnection.h"
#include "platform/RunLoop.h"
#include "platform/URL.h"

int main(int argc, char** argv) {
    HTTPServer::Limits limits;
    std::string folder;
    bool plain = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--max-connections" && i + 1 < argc) {
            limits.maxConnections = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--descriptors" && i + 1 < argc) {
            const rlimit limit{std::strtoul(argv[++i], nullptr, 10), std::strtoul(argv[i], nullptr, 10)};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                std::perror("setrlimit");
                return 1;
            }
        } else if (arg == "--plain") {
            plain = true;
        } else {
            folder = arg;
        }
    }
    if (folder.empty()) {
        std::fprintf(stderr, "usage: %s [--descriptors N] [--max-connections N] [--plain] FOLDER\n", argv[0]);
        return 2;
    }
    HTTPServer server;
    server.setInterface("localhost");
    server.setLimits(limits);
    server.setDocumentRoot(platform::URL::fileURL(folder, true));
    if (plain)
        server.setConnectionClass<HTTPConnection>();
    else
        server.setConnectionClass<MyHTTPConnection>();
    auto started = server.start();
    if (!started) {
        std::fprintf(stderr, "cannot listen: %s\n", started.error().description().c_str());
        return 1;
    }
    std::printf("listening on 127.0.0.1 %u\n", server.port());
    std::fflush(stdout);
    platform::RunLoop::main().run();
    return 0;
}
