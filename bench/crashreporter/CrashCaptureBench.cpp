// How long crash capture takes: from the fault to the closed crash record.
//
//   crash_capture_bench [--runs N] [--gdb-runs N] [--images N] [--depth N]
//                       [--threads 1,8,64,256] [--no-gdb]
//
// The benchmark loads --images copies of a small library, then for each
// thread count forks children that start the crash capture, start that many
// threads each --depth frames deep (and blocked), stamp CLOCK_MONOTONIC into
// shared memory and fault. The parent watches the crash directory with
// inotify; the time from the stamp to the record's IN_CLOSE_WRITE is one
// sample. Beside it, `gdb -batch -p PID -ex "thread apply all bt"` is timed
// on a child in the same state that does not crash. Prints the median and
// the slowest sample of each, in milliseconds.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <linux/futex.h>
#include <string>
#include <thread>
#include <vector>

#include "crashreporter/crashtime/CLSBinaryImages.h"
#include "crashreporter/crashtime/CLSContext.h"
#include "platform/ApplicationHome.h"

namespace fs = std::filesystem;

namespace {

struct Options {
    int runs = 11;
    int gdbRuns = 3;
    int images = 300;
    int depth = 40;
    std::vector<int> threads = {1, 8, 64, 256};
    bool gdb = true;
};

struct Shared {
    std::atomic<std::uint64_t> faultAt{0};
    std::atomic<int> ready{0};
};

std::uint64_t now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

volatile int* volatile gNowhere = nullptr;
std::atomic<int> gParked{0};
std::atomic<std::uint32_t> gNever{0};

__attribute__((noinline)) int descend(int depth) {
    volatile int frame = depth;
    if (depth > 1) return descend(depth - 1) + frame;
    gParked.fetch_add(1);
    while (gNever.load() == 0) syscall(SYS_futex, &gNever, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    return frame;
}

// The child: capture started, threads parked deep, then the fault (or,
// for gdb, a wait).
[[noreturn]] void child(const fs::path& home, int threads, int depth, Shared* shared, bool crash) {
    platform::ApplicationHome::open(home);
    const fs::path directory = home / "crashes";
    CLSContextConfiguration c;
    c.apiKey = "5d2e8f1a9c4b7e0d3a6f9c2e5b8d1a4f7c0e3b6d";
    c.sessionIdentifier = "00000000-0000-4000-8000-000000000000";
    c.recordPath = (directory / "bench.clsrecord").string();
    c.crashMarkerPath = (directory / "crash_marker").string();
    c.currentLogPath = (directory / "session.clslog").string();
    c.crashLogPath = (directory / "bench.clslog").string();
    CLSContextInitialize(c);
    CLSBinaryImagesRefresh();
    for (int i = 0; i < threads; ++i) std::thread([depth] { descend(depth); }).detach();
    while (gParked.load() < threads) usleep(1000);
    shared->ready.store(1);
    if (!crash) {
        for (;;) pause();
    }
    shared->faultAt.store(now());
    *gNowhere = 1;
    _exit(1);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double maximum(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// One crash: milliseconds from the fault to the closed record.
double captureOnce(const fs::path& root, int threads, int depth, int run) {
    const fs::path home = root / ("crash-" + std::to_string(threads) + "-" + std::to_string(run));
    fs::create_directories(home / "crashes");
    int watch = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(watch, (home / "crashes").c_str(), IN_CLOSE_WRITE);
    auto* shared = static_cast<Shared*>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (shared) Shared();
    pid_t pid = fork();
    if (pid == 0) child(home, threads, depth, shared, true);
    std::uint64_t closedAt = 0;
    alignas(inotify_event) char buffer[4096];
    while (closedAt == 0) {
        ssize_t n = read(watch, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            auto* event = reinterpret_cast<inotify_event*>(buffer + at);
            if (event->len && std::string(event->name).ends_with(".clsrecord")) closedAt = now();
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(watch);
    const double ms = closedAt && shared->faultAt ? (closedAt - shared->faultAt.load()) / 1e6 : -1;
    munmap(shared, sizeof(Shared));
    fs::remove_all(home);
    return ms;
}

// gdb taking every thread's stack of a child in the same state.
double gdbOnce(const fs::path& root, int threads, int depth) {
    const fs::path home = root / ("gdb-" + std::to_string(threads));
    fs::create_directories(home / "crashes");
    auto* shared = static_cast<Shared*>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (shared) Shared();
    pid_t pid = fork();
    if (pid == 0) child(home, threads, depth, shared, false);
    while (!shared->ready.load()) usleep(1000);
    const std::string command =
        "gdb -batch -p " + std::to_string(pid) + " -ex 'thread apply all bt' >/dev/null 2>&1";
    const std::uint64_t start = now();
    int rc = std::system(command.c_str());
    const double ms = (now() - start) / 1e6;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    munmap(shared, sizeof(Shared));
    fs::remove_all(home);
    return rc == 0 ? ms : -1;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&] { return std::string(i + 1 < argc ? argv[++i] : "0"); };
        if (a == "--runs") o.runs = std::stoi(next());
        else if (a == "--gdb-runs") o.gdbRuns = std::stoi(next());
        else if (a == "--images") o.images = std::stoi(next());
        else if (a == "--depth") o.depth = std::stoi(next());
        else if (a == "--no-gdb") o.gdb = false;
        else if (a == "--threads") {
            o.threads.clear();
            std::string list = next();
            for (std::size_t at = 0; at <= list.size();) {
                std::size_t comma = list.find(',', at);
                o.threads.push_back(std::stoi(list.substr(at, comma - at)));
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
        } else {
            std::fprintf(stderr, "usage: crash_capture_bench [--runs N] [--gdb-runs N] [--images N] [--depth N] "
                                 "[--threads 1,8,64,256] [--no-gdb]\n");
            std::exit(2);
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    char rootTemplate[] = "/tmp/crash-bench-XXXXXX";
    if (!mkdtemp(rootTemplate)) return 1;
    const fs::path root = rootTemplate;
    // The images, loaded here once: every child has them.
    for (int i = 0; i < options.images; ++i) {
        const fs::path copy = root / ("image" + std::to_string(i) + ".so");
        fs::copy_file(LANTREL_BENCH_IMAGE, copy);
        if (!dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            std::fprintf(stderr, "cannot load %s: %s\n", copy.c_str(), dlerror());
            return 1;
        }
    }
    // The children's diagnostics would only add noise.
    int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int savedError = dup(STDERR_FILENO);
    std::printf("crash capture: %d images, threads %d frames deep; %d crashes per row, %d gdb runs\n",
                options.images, options.depth, options.runs, options.gdb ? options.gdbRuns : 0);
    std::printf("%8s %14s %12s %14s %10s\n", "threads", "median ms", "max ms", "gdb median ms", "gdb/ours");
    std::fflush(stdout);
    for (int threads : options.threads) {
        std::vector<double> samples, gdbSamples;
        if (!std::getenv("BENCH_VERBOSE")) dup2(quiet, STDERR_FILENO);
        for (int r = 0; r < options.runs; ++r) samples.push_back(captureOnce(root, threads, options.depth, r));
        if (options.gdb) {
            for (int r = 0; r < options.gdbRuns; ++r) gdbSamples.push_back(gdbOnce(root, threads, options.depth));
        }
        dup2(savedError, STDERR_FILENO);
        const double ours = median(samples), theirs = median(gdbSamples);
        std::printf("%8d %14.2f %12.2f %14.1f %10.1f\n", threads, ours, maximum(samples), theirs,
                    ours > 0 && theirs > 0 ? theirs / ours : 0.0);
        std::fflush(stdout);
    }
    fs::remove_all(root);
    return 0;
}
