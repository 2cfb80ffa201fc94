// Loads one URL synchronously and prints the outcome: "status <code>" or
// "<error domain> <error code>". The tests run it where the network is
// missing altogether (an empty network namespace).
#include <cstdio>

#include "platform/net/URLConnection.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: net_fetch <url>\n");
        return 2;
    }
    auto request = platform::URLRequest::withString(argv[1]);
    if (!request) {
        std::printf("bad url\n");
        return 1;
    }
    request->setTimeoutInterval(20);
    auto result = platform::URLConnection::sendSynchronousRequest(*request);
    if (result)
        std::printf("status %d\n", result->response.statusCode());
    else
        std::printf("%s %lld\n", result.error().domain.c_str(), static_cast<long long>(result.error().code));
    return 0;
}
