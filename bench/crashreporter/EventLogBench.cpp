// eventlog_bench [Google Benchmark options]
//
// The analytics event log's costs, each beside what the system does for the
// same work:
// - LogEvent/2: CLSAnalyticsController::logEvent with 200-byte payloads at
//   priority 2 (queued, written on the low-priority queue; each batch of
//   1000 is timed until it is on disk) beside PlainAppend, write(2) of the
//   same lines to a plain O_APPEND file;
// - LogEventLatency/1: one logEvent at priority 1 (written before it
//   returns), with the 99th percentile in microseconds (p99_us), beside
//   PlainAppendLatency;
// - Package: packaging a closed fragment holding 64 MB of event lines
//   (gzip into PACKAGED) beside GzipTool, `gzip -c` of the same file.
// Targets: LogEvent/2 at least half of PlainAppend's items per second,
// LogEventLatency p99 under 50 us, Package within 1.2 x GzipTool.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <vector>

#include "crashreporter/CLSAnalytics/CLSAnalyticsController.h"
#include "crashreporter/CLSAnalytics/CLSAnalyticsEvent.h"
#include "crashreporter/crashtime/CLSContext.h"
#include "platform/ApplicationHome.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kBatch = 1000;
constexpr std::size_t kPayload = 200;

fs::path gWork;
// Context handed to CLSAnalyticsSetContextForTesting in main; as a global, its address stays valid
// from that call until it is cleared after the runs.
CLSReadOnlyContext gContext;

// Builds one shared event that each timed loop reuses, so the loops measure logging rather than
// event construction; LogEvent also uses its priority as the index of the queue it waits on.
std::shared_ptr<const CLSEventLogEvent> event(std::int64_t priority) {
    return std::make_shared<CLSEventLogEvent>(priority, 1700000000000, "view_controller_appeared",
                                              platform::Data(kPayload, 'x'));
}

// Each benchmark gets its own controller rooted at gWork/name/analytics, so benchmarks with
// different names never share log files; the first argument is passed as null.
std::shared_ptr<CLSAnalyticsController> makeController(const std::string& name) {
    return CLSAnalyticsController::create(nullptr, name, gWork / name / "analytics");
}

// Elapsed steady-clock time in seconds, the value given to SetIterationTime under UseManualTime.
double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(p * static_cast<double>(samples.size())))];
}

// Times batches of kBatch logEvent calls at the priority given by range(0), which is registered as
// 2.
void LogEvent(benchmark::State& state) {
    const auto priority = state.range(0);
    auto controller = makeController(fmt::format("throughput{}", priority));
    const auto e = event(priority);
    for (auto _ : state) {
        const auto start = Clock::now();
        for (std::size_t i = 0; i < kBatch; ++i) controller->logEvent(e);
        // Running an empty block synchronously on the queue for this priority waits for the writes
        // queued before it. The interval therefore ends only once the batch has been written, not
        // merely queued.
        controller->priorityEventLoggingQueue(static_cast<std::size_t>(priority))->sync([] {});
        state.SetIterationTime(seconds(start));
    }
    // Reporting items gives the items-per-second figure that is compared with PlainAppend; 50
    // iterations count as 50,000 items.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}

// Baseline: the same serialized line written kBatch times per iteration to a truncated O_APPEND
// file, one write(2) per line, with no queue.
void PlainAppend(benchmark::State& state) {
    // The serialized form of the same kind of event, so the baseline writes lines of matching
    // length.
    const platform::Data line = event(2)->eventData();
    const fs::path path = gWork / "plain.log";
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (auto _ : state) {
        const auto start = Clock::now();
        for (std::size_t i = 0; i < kBatch; ++i) {
            // A short or failed write marks the benchmark as errored, but the batch loop still
            // runs to its end.
            if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) state.SkipWithError("write");
        }
        state.SetIterationTime(seconds(start));
    }
    ::close(fd);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}

// Times single logEvent calls at priority range(0), registered as 1, and keeps every sample for
// the p50 and p99 counters.
void LogEventLatency(benchmark::State& state) {
    const auto priority = state.range(0);
    auto controller = makeController(fmt::format("latency{}", priority));
    const auto e = event(priority);
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        controller->logEvent(e);
        const double took = seconds(start);
        // Grows by one sample per iteration, which is 100000 doubles at the registered iteration
        // count.
        samples.push_back(took);
        state.SetIterationTime(took);
    }
    // percentile works in seconds, so multiplying by 1e6 gives the microsecond counters.
    state.counters["p50_us"] = percentile(samples, 0.50) * 1e6;
    state.counters["p99_us"] = percentile(samples, 0.99) * 1e6;
}

// Latency baseline: one write(2) of a priority-1 line per iteration, timed and summarized the same
// way as LogEventLatency.
void PlainAppendLatency(benchmark::State& state) {
    const platform::Data line = event(1)->eventData();
    const fs::path path = gWork / "plain-latency.log";
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) state.SkipWithError("write");
        const double took = seconds(start);
        samples.push_back(took);
        state.SetIterationTime(took);
    }
    ::close(fd);
    state.counters["p50_us"] = percentile(samples, 0.50) * 1e6;
    state.counters["p99_us"] = percentile(samples, 0.99) * 1e6;
}

// 64 MB of event lines in a closed fragment of an earlier session.
constexpr std::size_t kPackageBytes = 64u << 20;

// Builds one chunk of varied event lines and writes it repeatedly into fragment/2.log until at
// least kPackageBytes are on disk, then returns the log's path.
fs::path writeSixtyFourMegabytes(const fs::path& fragment) {
    fs::create_directories(fragment);
    const fs::path log = fragment / "2.log";
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    platform::Data chunk;
    std::uint64_t n = 0;
    // Events are appended until the chunk passes 1 MiB, so its size is 1 MiB plus less than one
    // line.
    while (chunk.size() < (1u << 20)) {
        // Lines as screens produce them: varying identifiers and titles.
        CLSAnalyticsEvent e(2, 1700000000000 + n, "view_controller_appeared", fmt::format("{:08X}-0000-4000-8000-{:012X}", n, n * 7919),
                            {{"view_controller_class", fmt::format("app::Screen{}", n % 37)},
                             {"view_controller_title", fmt::format("Folder {} of {}", n % 101, n % 13)}});
        e.appendEventData(chunk);
        ++n;
    }
    // Writes whole chunks until the total reaches kPackageBytes, so the file can exceed it by less
    // than one chunk. A 1,048,700-byte chunk takes 64 writes and leaves 67,116,800 bytes, while
    // bytes processed still count kPackageBytes.
    for (std::size_t written = 0; written < kPackageBytes; written += chunk.size()) {
        // A short write aborts the whole program rather than erroring a single benchmark.
        if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) std::abort();
    }
    ::close(fd);
    return log;
}

// Each iteration writes a fresh closed fragment, packages it on the maintenance queue, then
// deletes PACKAGED so the next round starts from the same state.
void Package(benchmark::State& state) {
    auto controller = makeController("package");
    // Places the log as a closed fragment of an earlier session inside the controller's ACTIVE
    // tree.
    const fs::path fragment = controller->analyticsRootDirectoryURL() / "v1" / "ACTIVE" / "1_EARLIER" / "2_CLOSED";
    for (auto _ : state) {
        state.PauseTiming();
        writeSixtyFourMegabytes(fragment);
        state.ResumeTiming();
        const auto start = Clock::now();
        std::optional<platform::Error> failure;
        // The packaging call runs inside the maintenance queue, and sync blocks until it returns,
        // so the timed interval covers all of the packaging. The callback keeps any error.
        controller->sessionMaintenanceQueue()->sync(
            [&] { controller->packageClosedSessionFragments([&](auto e) { failure = e; }); });
        state.SetIterationTime(seconds(start));
        // The error is checked after the time is recorded, so a failing round still records its
        // time before the benchmark is marked as errored.
        if (failure) state.SkipWithError(failure->description().c_str());
        state.PauseTiming();
        fs::remove_all(controller->analyticsRootDirectoryURL() / "v1" / "PACKAGED");
        state.ResumeTiming();
    }
    // kPackageBytes per iteration gives a bytes-per-second figure comparable with GzipTool.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}

// Writes the input file once, then each iteration runs gzip -c through std::system, overwriting
// the same .gz output.
void GzipTool(benchmark::State& state) {
    const fs::path log = writeSixtyFourMegabytes(gWork / "gzip-tool");
    const std::string command = fmt::format("gzip -c '{}' > '{}.gz'", log.string(), log.string());
    for (auto _ : state) {
        const auto start = Clock::now();
        // A nonzero status from the shell or from gzip marks the benchmark as errored.
        if (std::system(command.c_str()) != 0) state.SkipWithError("gzip failed");
        state.SetIterationTime(seconds(start));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}

}  // namespace

// Under UseManualTime each benchmark reports only its SetIterationTime values. MinTime(1) runs the
// throughput pair for at least one second.
BENCHMARK(PlainAppend)->UseManualTime()->MinTime(1);
BENCHMARK(LogEvent)->Arg(2)->UseManualTime()->MinTime(1);
BENCHMARK(PlainAppendLatency)->UseManualTime()->Iterations(100000);
BENCHMARK(LogEventLatency)->Arg(1)->UseManualTime()->Iterations(100000);
// Three iterations keep the 64 MB runs short; results are printed in milliseconds.
BENCHMARK(GzipTool)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(Package)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    char pattern[] = "/tmp/eventlog-bench.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern then names the created directory.
    if (!::mkdtemp(pattern)) return 1;
    gWork = pattern;
    // Lives until main returns, spanning every benchmark run.
    platform::ApplicationHomeScope home(gWork / "home");
    // The analytics run with a crash context; this one stands in for the reporter's.
    gContext.generator = kCLSGenerator;
    gContext.apiKey = "5d4263c6617ff5cac8e75cf91b696a5249c9ef49";
    gContext.sessionIdentifier = "BENCH";
    // Registered before Initialize, so it is set for every controller the benchmarks create.
    CLSAnalyticsSetContextForTesting(&gContext);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Cleared before gWork is removed and before the global context is destroyed at exit.
    CLSAnalyticsSetContextForTesting(nullptr);
    fs::remove_all(gWork);
    return 0;
}
