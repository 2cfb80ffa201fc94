// The crash reporter's web client against a settings answer of gigabytes
// (3 GiB by default) from the loopback stand-in, as a hostile service would
// send one: the time until the exchange fails and the process's resident
// memory. The program fails unless the exchange ends with the answer-bound
// error and the memory grew by less than 64 MiB.
//
//     build/bench/crashreporter/settings_answer_bench [GiB]
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "../BenchSupport.h"
#include "MockServer.h"
#include "crashreporter/CLSWebClient/CLSWebClient.h"
#include "platform/RunLoop.h"
#include "platform/net/ServerTrust.h"

int main(int argc, char** argv) {
    const std::uint64_t gib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 3;
    mocks::MockServer server({.tls = true});
    platform::ServerTrust::setAdditionalCAFile(mocks::TestCertificates::get().caFile);
    server.route("GET", "/settings",
                 {.headers = {{"Content-Type", "application/x-plist"}}, .generatedSize = gib << 30});
    auto client = CLSWebClient::create(*platform::URL::parse(server.baseURL()));

    const long before = bench::residentKiB();
    std::atomic<long> peak{before};
    std::atomic<bool> done{false};
    std::shared_ptr<CLSWebResponse> answer;
    const auto start = std::chrono::steady_clock::now();
    client->startRequest(CLSWebRequest::requestWithMethod("GET", "/settings"), [&](std::shared_ptr<CLSWebResponse> r) {
        answer = std::move(r);
        done = true;
    });
    platform::RunLoop::main().runUntil([&] {
        peak = std::max(peak.load(), bench::residentKiB());
        return done.load();
    }, 600);
    const double seconds = bench::secondsSince(start);
    const long after = bench::residentKiB();

    std::printf("a %llu GiB settings answer ended after %.3f s: %s\n", static_cast<unsigned long long>(gib), seconds,
                answer && answer->error() ? answer->error()->description().c_str() : "no error");
    std::printf("body kept: %zu bytes (bound %llu)\n", answer ? answer->responseData().size() : 0,
                static_cast<unsigned long long>(CLSWebClient::maximumAnswerBytes()));
    std::printf("resident memory: %ld KiB before, %ld KiB peak, %ld KiB after\n", before, peak.load(), after);
    const bool ok = answer && answer->error() && answer->error()->code == CLSWebClient::kAnswerTooLargeError &&
                    peak.load() - before < 64 * 1024;
    std::printf("%s\n", ok ? "PASS: the answer stopped at its bound with flat memory" : "FAIL");
    return ok ? 0 : 1;
}
