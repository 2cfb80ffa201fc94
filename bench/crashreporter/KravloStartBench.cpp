// What the crash reporter costs at launch: Kravlo::startWithAPIKey until the
// crash context is initialised (capture set up, collectors done), the way
// the application starts it.
//
//   kravlo_start_bench [--runs N]
//
// Each sample is a fresh process (the start runs once per process) on a
// fresh application home: this program runs itself with --child HOME, the
// child times the start on the steady clock and prints microseconds. The
// start-up flow is switched off (CrashSubmission=0): it runs after the start
// delay, on its own queue, and asks the service over the network. Prints the
// median and the 95th percentile in milliseconds.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "crashreporter/Kravlo.h"
#include "crashreporter/crashtime/CLSContext.h"
#include "platform/ApplicationHome.h"
#include "platform/ServiceSettings.h"

namespace fs = std::filesystem;

namespace {

int child(const fs::path& home) {
    unsetenv("CrashReporting");
    setenv("CrashSubmission", "0", 1);
    if (!platform::ApplicationHome::open(home)) return 2;
    const std::string key = platform::ServiceSettings::string("Kravlo", "APIKey");
    const auto start = std::chrono::steady_clock::now();
    Kravlo::startWithAPIKey(key);
    const bool initialised = CLSContextIsInitialized();
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    if (!initialised) return 3;
    std::printf("%lld\n", static_cast<long long>(micros));
    std::fflush(stdout);
    _exit(0);  // the reporter's queues keep running
}

double sample(const char* self) {
    char pattern[] = "/tmp/kravlo-start-bench.XXXXXX";
    if (!mkdtemp(pattern)) std::exit(1);
    const std::string command = std::string("'") + self + "' --child '" + pattern + "'";
    FILE* out = popen(command.c_str(), "r");
    long long micros = -1;
    if (!out || std::fscanf(out, "%lld", &micros) != 1) micros = -1;
    const int status = out ? pclose(out) : -1;
    fs::remove_all(pattern);
    if (micros < 0 || status != 0) {
        std::fprintf(stderr, "kravlo_start_bench: a child failed (status %d)\n", status);
        std::exit(1);
    }
    return static_cast<double>(micros) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 50;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--child" && i + 1 < argc) return child(argv[i + 1]);
        if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    }
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) ms.push_back(sample(argv[0]));
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double p95 = ms[std::min(ms.size() - 1, static_cast<std::size_t>(ms.size() * 0.95))];
    std::printf("startWithAPIKey to an initialised context, %d fresh processes: median %.2f ms, p95 %.2f ms\n", runs,
                median, p95);
    return 0;
}
