// A program that starts the crash capture the way the reporter's start-up
// does and then dies the way it is told to, for the crash-capture tests and
// by hand:
//
//   kravlo_crasher --home H [options] CASE
//
// Crash records land in H/Library/Caches/com.kravlo.data/<bundle id>/.
// Before the crash it names a thread ("crasher-named"), keeps a block of the
// serial queue "com.lantrel.crasher-queue" running, stores custom keys and
// user fields and writes a line into the custom log (unless --bare).
//
// Cases: segv bus fpe ill trap sys abort throw overflow queue-overflow
// mach protected-write malloc-lock previous-handler slow-init checks
// plugin exit, and report (the next start converting a record of an
// earlier crash into a report file, its frames named by this program), and
// start (the next start through the reporter's facade: settings, reports
// made and sent; it prints did-detect-crash=1, did-detect-report=ID and
// completed=1 once nothing more is to be sent, within 60 s; then one
// analytics maintenance runs, and analytics-maintained=1 says it ended),
// start-segv (a start through the facade whose flow never comes: the
// analytics session opens, session=ID is printed, and the run dies by
// SIGSEGV), facade-crash / facade-raise (started through the facade,
// the device state changed and every public setter used, then
// Kravlo::crash or Kravlo::raiseObjCException), and collect-processes
// (started through the facade, then controller:collectProcesses: on a
// clock the case moves by hand; it prints whether the process list was
// refreshed at once, before and at the timer's first tick, and at a tick
// after the flag was cleared, and exits).
// Options:
//   --bare                 no thread, queue, keys, user or log
//   --debug                the reporter's debug mode (start cases)
//   --frame-pointers       walk stacks by frame pointers only
//   --status-file F        read the debugger check from F
//   --key-limit N          server settings allow N custom keys
//   --keys N               store N keys "key1".."keyN"
//   --plugin PATH          the library of the plugin case
//   --previous-ports       register exception ports before the start
//   --exception TYPE       the exception type the mach case raises (1)
//   --process-list         collect the process list (as the facade can ask)
//   --link-files TARGET    plant symbolic links to TARGET where the record
//                          and the crash marker will be written
//   --record R --out O     the report case's record and report file
//   --advertising-id U     (start, facade-*) advertising support linked,
//                          tracking on, identifier U
//   --until-settings       (start) stop once the settings loaded instead
// It prints what the tests need on standard output, one "name=value" line
// each, and "ready" just before it crashes.

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "crashreporter/CLSCrashFile.h"
#include "crashreporter/CLSAnalytics/CLSAnalyticsController.h"
#include "crashreporter/Kravlo.h"
#include "crashreporter/crashtime/CLSBinaryImages.h"
#include "crashreporter/crashtime/CLSCollectors.h"
#include "crashreporter/crashtime/CLSContext.h"
#include "crashreporter/crashtime/CLSCustomData.h"
#include "crashreporter/crashtime/CLSHandlerChecks.h"
#include "platform/ASIdentifierManager.h"
#include "platform/ApplicationHome.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/RunLoop.h"
#include "platform/ServiceSettings.h"
#include "platform/UUID.h"
#include "platform/crash/LoadedImages.h"
#include "platform/crash/MachExceptionPorts.h"
#include "platform/crash/ProcessInfo.h"
#include "platform/crash/Unwinder.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDevice.h"

namespace crash = platform::crash;

namespace {

struct Options {
    std::filesystem::path home;
    std::string scenario;
    bool bare = false;
    bool debug = false;
    bool framePointers = false;
    std::string statusFile;
    long keyLimit = -1;
    int keys = 0;
    std::string plugin;
    bool previousPorts = false;
    int exception = crash::kExcBadAccess;
    bool processList = false;
    std::string linkTarget;
    std::string record;
    std::string out;
    std::string advertisingId;
    bool untilSettings = false;
};

void say(const std::string& line) {
    std::string text = line + "\n";
    if (write(STDOUT_FILENO, text.data(), text.size()) < 0) std::abort();
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: kravlo_crasher --home H [options] CASE\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (a == "--home") o.home = next();
        else if (a == "--bare") o.bare = true;
        else if (a == "--debug") o.debug = true;
        else if (a == "--frame-pointers") o.framePointers = true;
        else if (a == "--status-file") o.statusFile = next();
        else if (a == "--key-limit") o.keyLimit = std::stol(next());
        else if (a == "--keys") o.keys = std::stoi(next());
        else if (a == "--plugin") o.plugin = next();
        else if (a == "--previous-ports") o.previousPorts = true;
        else if (a == "--exception") o.exception = std::stoi(next());
        else if (a == "--process-list") o.processList = true;
        else if (a == "--link-files") o.linkTarget = next();
        else if (a == "--record") o.record = next();
        else if (a == "--out") o.out = next();
        else if (a == "--advertising-id") o.advertisingId = next();
        else if (a == "--until-settings") o.untilSettings = true;
        else if (!a.empty() && a[0] != '-' && o.scenario.empty()) o.scenario = a;
        else usage();
    }
    if (o.home.empty() || o.scenario.empty()) usage();
    return o;
}

// The crash directory and the start configuration, as the facade makes them.
CLSContextConfiguration startConfiguration(const Options& options) {
    if (!platform::ApplicationHome::open(options.home)) throw std::runtime_error("cannot open the home");
    const std::string bundleId = platform::Bundle::main().bundleIdentifier();
    const auto directory = platform::ApplicationHome::caches() / "com.kravlo.data" / bundleId;
    std::filesystem::create_directories(directory);
    std::filesystem::permissions(directory.parent_path(), std::filesystem::perms::owner_all);
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all);
    const std::string session = platform::UUID::random().string();
    std::string name;
    for (char c : session) {
        if (c != '-') name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    CLSContextConfiguration c;
    c.apiKey = "5d2e8f1a9c4b7e0d3a6f9c2e5b8d1a4f7c0e3b6d";
    c.sessionIdentifier = session;
    c.recordPath = (directory / (name + ".clsrecord")).string();
    c.crashMarkerPath = (directory / "crash_marker").string();
    c.currentLogPath = (directory / "session.clslog").string();
    c.crashLogPath = (directory / (name + ".clslog")).string();
    say("record=" + c.recordPath);
    say("session=" + session);
    return c;
}

// Threads and data that every record should show.
std::shared_ptr<platform::DispatchQueue> gQueue;
std::promise<void> gQueueRelease;

void addExtras(const Options& options) {
    std::promise<void> named;
    std::thread([&named] {
        pthread_setname_np(pthread_self(), "crasher-named");
        named.set_value();
        for (;;) pause();
    }).detach();
    named.get_future().wait();

    std::promise<void> running;
    gQueue = platform::DispatchQueue::createSerial("com.lantrel.crasher-queue");
    auto release = gQueueRelease.get_future().share();
    gQueue->async([&running, release] {
        running.set_value();
        release.wait();
    });
    running.get_future().wait();

    if (options.keyLimit >= 0) CLSCustomKeySetSettingsLimit(static_cast<std::uint32_t>(options.keyLimit));
    CLSCustomKeySet("plain value", "plain");
    CLSCustomKeySet("say \"hi\"\\now\nnext", "odd \"key\"");
    for (int i = 1; i <= options.keys; ++i) {
        CLSCustomKeySet(("value" + std::to_string(i)).c_str(), ("key" + std::to_string(i)).c_str());
    }
    CLSCustomDataSetUserIdentifier("user-42");
    CLSCustomDataSetUserName("Ann \"the tester\"");
    CLSCustomDataSetUserEmail("ann@example.org");

    const std::string log = "a line of the custom log\n";
    int fd = open(gCLSWritableContext->custom.currentLogPath, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
        if (write(fd, log.data(), log.size()) < 0) std::abort();
        close(fd);
    }
    CLSCustomDataSetLogOffset(log.size());
}

// The ways to die, each its own function so frames can name them.
extern "C" {

// An address the compiler cannot see is null.
volatile int* volatile gNowhere = nullptr;

__attribute__((noinline)) void crasher_step() { asm volatile(""); }

// Not a leaf, and faulting after a call, so that its frame is built when it
// faults (the frame-pointer walk has no other way to find its caller).
__attribute__((noinline)) void crasher_segv() {
    crasher_step();
    *gNowhere = 1;
    crasher_step();
}

__attribute__((noinline)) void crasher_bus(const std::filesystem::path& home) {
    const auto path = home / "truncated.bin";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const long page = sysconf(_SC_PAGESIZE);
    if (fd < 0 || ftruncate(fd, page) != 0) std::abort();
    auto* p = static_cast<volatile char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (p == MAP_FAILED || ftruncate(fd, 0) != 0) std::abort();
    p[0] = 1;
}

__attribute__((noinline)) int crasher_fpe(int divisor) {
    volatile int x = 7;
    volatile int zero = divisor;
    return x / zero;
}

__attribute__((noinline)) void crasher_ill() { __builtin_trap(); }

__attribute__((noinline)) void crasher_trap() {
#if defined(__x86_64__)
    asm volatile("int3");
#elif defined(__aarch64__)
    asm volatile("brk #0");
#endif
}

__attribute__((noinline)) void crasher_sys() {
    // A filter that turns getpriority() into SIGSYS.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getpriority, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::abort();
    }
    syscall(SYS_getpriority, 0, 0);
}

__attribute__((noinline)) void crasher_abort() { std::abort(); }

__attribute__((noinline)) void crasher_throw() { throw std::runtime_error("bad \"quoted\" state"); }

volatile bool gDeeper = true;

__attribute__((noinline)) int crasher_recurse(int depth) {
    volatile char pad[256];
    pad[0] = static_cast<char>(depth);
    if (!gDeeper) return pad[0];
    return crasher_recurse(depth + 1) + pad[0];
}

__attribute__((noinline)) int crasher_mach_raise(int type) {
    const std::int64_t codes[2] = {1, 0xdead};
    return crash::MachExceptionPorts::raise(static_cast<pid_t>(syscall(SYS_gettid)), type, codes, 2);
}

}  // extern "C"

void previousHandler(int, siginfo_t*, void*) {
    const char text[] = "previous handler ran\n";
    if (write(STDOUT_FILENO, text, sizeof text - 1) < 0) _exit(1);
    _exit(42);
}

// Blocks a thread inside malloc_stats() while it holds the allocator's lock:
// the C library's stderr stream is switched to a full pipe nobody reads
// (descriptor 2 itself stays as it was, for the handler's messages). From
// then on this thread must not allocate either: it would wait for the lock.
void holdMallocLock() {
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's allocator replaces the C library's: there is
    // no lock of it to hold.
    say("lock-holder=sanitizer");
    std::exit(4);
#endif
    int pipeFds[2];
    if (pipe(pipeFds) != 0) std::abort();
    fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
    char filler[4096] = {};
    while (write(pipeFds[1], filler, sizeof filler) > 0) {
    }
    fcntl(pipeFds[1], F_SETFL, 0);
    FILE* full = fdopen(pipeFds[1], "w");
    if (!full) std::abort();
    setvbuf(full, nullptr, _IONBF, 0);
    std::atomic<pid_t> holder{0};
    std::thread thread([&holder, full] {
        holder = static_cast<pid_t>(syscall(SYS_gettid));
        stderr = full;
        malloc_stats();
    });
    thread.detach();
    while (holder == 0) std::this_thread::yield();
    // Wait (without allocating) until it sits in write() on the pipe.
    char path[64], expected[32], line[256];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(holder.load()));
    std::snprintf(expected, sizeof expected, "%d 0x%x ", static_cast<int>(SYS_write), pipeFds[1]);
    for (int i = 0; i < 500; ++i) {
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        ssize_t n = fd >= 0 ? read(fd, line, sizeof line - 1) : -1;
        if (fd >= 0) close(fd);
        if (n > 0) {
            line[n] = '\0';
            if (std::strncmp(line, expected, std::strlen(expected)) == 0) {
                char text[64];
                int length = std::snprintf(text, sizeof text, "lock-holder=%d\nready\n", static_cast<int>(holder.load()));
                if (write(STDOUT_FILENO, text, static_cast<std::size_t>(length)) < 0) std::abort();
                crasher_segv();
            }
        }
        usleep(10000);
    }
    const char none[] = "lock-holder=none\n";
    if (write(STDOUT_FILENO, none, sizeof none - 1) < 0) std::abort();
    crasher_segv();
}

void registerPreviousPorts() {
    const crash::MachPort arithmetic = crash::MachExceptionPorts::allocatePort();
    const crash::MachPort access = crash::MachExceptionPorts::allocatePort();
    crash::MachExceptionPorts::set(crash::kExcMaskArithmetic, arithmetic, crash::kExceptionDefault,
                                   crash::kThreadStateGeneral);
    crash::MachExceptionPorts::set(crash::kExcMaskBadAccess, access, crash::kExceptionState,
                                   crash::kThreadStateGeneral);
    say("port-arithmetic=" + std::to_string(arithmetic));
    say("port-access=" + std::to_string(access));
}

void reportMach() {
    crash::ForwardRecord records[8];
    std::size_t n = crash::MachExceptionPorts::forwards(records, 8);
    for (std::size_t i = 0; i < n; ++i) {
        say("forward=" + std::to_string(records[i].port) + " " + std::to_string(records[i].messageId) + " " +
            std::to_string(records[i].info.exception) + " " + std::to_string(records[i].info.codes[1]));
    }
    crash::ExceptionRegistration now[4];
    std::uint32_t count = 0;
    crash::MachExceptionPorts::get(crash::kExcMaskBadAccess, now, 4, &count);
    say("access-port-now=" + std::to_string(count ? now[0].port : 0));
}

}  // namespace

// The next start through the reporter's facade (the start case): it starts
// the reporter with no delay and runs the main loop until a submission pass
// found nothing more to send, printing what its delegate heard.
struct StartDelegate : KravloDelegate {
    void kravloDidDetectCrashDuringPreviousExecution(Kravlo&) override { say("did-detect-crash=1"); }
    void kravloDidDetectCrashDuringPreviousExecution(Kravlo&, std::shared_ptr<CLSCrashReport> report) override {
        say("did-detect-report=" + report->identifier());
    }
};

void installAdvertising(const Options& options) {
    if (options.advertisingId.empty()) return;
    auto uuid = platform::UUID::parse(options.advertisingId);
    if (!uuid) usage();
    platform::ASIdentifierManager::installForTesting(std::make_shared<platform::ASIdentifierManager>(*uuid, true));
}

int startThroughReporter(const Options& options) {
    if (!platform::ApplicationHome::open(options.home)) return 2;
    installAdvertising(options);
    Kravlo::setDebugMode(options.debug);
    auto delegate = std::make_shared<StartDelegate>();
    auto reporter = Kravlo::startWithAPIKey(platform::ServiceSettings::string("Kravlo", "APIKey"), delegate, 0.0);
    const bool done = platform::RunLoop::main().runUntil([&] {
        return options.untilSettings ? reporter->isSettingsLoaded() : reporter->completedSubmissions();
    }, 60);
    // The delegate's calls on the main queue come before the end.
    platform::RunLoop::main().runFor(0);
    say(std::string("completed=") + (done ? "1" : "0"));
    // What the analytics hold now (the previous run's crash among it) goes
    // out, or, switched off by the settings, stays gone.
    if (auto analytics = reporter->analyticsController()) {
        std::atomic<bool> maintained{false};
        analytics->maintainSessionFragments([&](std::optional<platform::Error>) { maintained = true; });
        platform::RunLoop::main().runUntil([&] { return maintained.load(); }, 60);
        say(std::string("analytics-maintained=") + (maintained ? "1" : "0"));
    }
    // The reporter's queues keep running: leave without tearing them down.
    _exit(done ? 0 : 1);
}

// Started through the facade (capture on, submission off): the device
// state changes after the start, every public setter is used, then the
// facade's own test crash.
[[noreturn]] void crashThroughFacade(const Options& options) {
    if (!platform::ApplicationHome::open(options.home)) std::exit(2);
    installAdvertising(options);
    auto& device = platform::UIDevice::currentDevice();
    auto& application = platform::UIApplication::sharedApplication();
    device.setBatteryMonitoringEnabled(true);
    device.setBattery(0.75f, platform::UIDeviceBatteryState::Unplugged);
    application.setStatusBarOrientation(platform::UIInterfaceOrientation::LandscapeLeft);
    Kravlo::startWithAPIKey(platform::ServiceSettings::string("Kravlo", "APIKey"), 0.0);
    say(std::string("initialized=") + (CLSContextIsInitialized() ? "1" : "0"));
    say(std::string("record=") + gCLSContext->recordPath);
    // Each change reaches the context through its observer.
    device.setOrientation(platform::UIDeviceOrientation::FaceDown);
    device.setBattery(0.25f, platform::UIDeviceBatteryState::Charging);
    device.setProximityMonitoringEnabled(true);
    device.setProximity(true);
    application.enterBackground();
    Kravlo::setUserIdentifier("user 17");
    Kravlo::setUserName(std::nullopt);
    Kravlo::setUserEmail("ann@example.org");
    Kravlo::setObjectValue(platform::Value("50% \"off\""), "text");
    Kravlo::setObjectValue(platform::Value(std::int64_t{42}), "number");
    Kravlo::setObjectValue(platform::Value(true), "flag");
    Kravlo::setObjectValue(*platform::URL::parse("https://example.org/a?b=c"), "link");
    Kravlo::setObjectValue(platform::Value(), "nothing");
    Kravlo::setIntValue(-7, "int");
    Kravlo::setBoolValue(false, "bool");
    Kravlo::setFloatValue(1.5f, "float");
    Kravlo::setDevelopmentPlatformName("Unity Engine");
    Kravlo::setDevelopmentPlatformVersion("5.0");
    if (options.scenario == "facade-raise") {
        say("ready");
        Kravlo::raiseObjCException();
    }
    auto frame = CLSStackFrame::stackFrameWithAddress(0x1234);
    frame->setSymbol("custom_frame");
    frame->setFileName("Game.cs");
    frame->setLineNumber(12);
    Kravlo::recordExceptionName("GameError", "level \"3\" failed", {frame});
    say("ready");
    Kravlo::crash();
}

// Started through the facade (capture on, submission off), then asked to
// collect the process list, on a clock that only this case moves. Every
// refresh puts a new list in place while the old one still exists, so a
// refresh shows as a new address of the context's list.
int collectProcesses(const Options& options) {
    if (!platform::ApplicationHome::open(options.home)) return 2;
    auto reporter = Kravlo::startWithAPIKey(platform::ServiceSettings::string("Kravlo", "APIKey"), 0.0);
    say(std::string("initialized=") + (CLSContextIsInitialized() ? "1" : "0"));
    if (!CLSContextIsInitialized() || !reporter->controller()) _exit(1);
    platform::Clock::useManualTime();
    auto list = [] { return gCLSWritableContext->processes.load(); };
    auto step = [](double seconds) {
        platform::Clock::advance(seconds);
        platform::RunLoop::main().runFor(0);
    };
    CLSProcessList* before = list();
    reporter->controllerCollectProcesses(*reporter->controller(), true);
    CLSProcessList* first = list();
    say(std::string("collected-at-once=") + (first && first != before ? "1" : "0"));
    platform::RunLoop::main().runFor(0);
    say(std::string("timer=") + (reporter->thirtySecondTimer() ? "1" : "0"));
    step(Kravlo::kProcessListInterval - 0.5);
    say(std::string("refreshed-before-tick=") + (list() != first ? "1" : "0"));
    step(0.5);
    CLSProcessList* second = list();
    say(std::string("refreshed-at-tick=") + (second != first ? "1" : "0"));
    reporter->controllerCollectProcesses(*reporter->controller(), false);
    step(Kravlo::kProcessListInterval);
    say(std::string("refreshed-after-clearing=") + (list() != second ? "1" : "0"));
    reporter->controllerCollectProcesses(*reporter->controller(), true);
    CLSProcessList* third = list();
    step(Kravlo::kProcessListInterval);
    say(std::string("refreshed-after-setting-again=") + (list() != third ? "1" : "0"));
    // The reporter's queues keep running: leave without tearing them down.
    _exit(0);
}

// A run started through the facade (capture, analytics) that crashes long
// before its start-up flow would begin.
int startThenCrash(const Options& options) {
    if (!platform::ApplicationHome::open(options.home)) return 2;
    Kravlo::setDebugMode(options.debug);
    auto reporter = Kravlo::startWithAPIKey(platform::ServiceSettings::string("Kravlo", "APIKey"), 1e6);
    say("session=" + reporter->sessionIdentifier());
    say("ready");
    crasher_segv();
    return 1;
}

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    if (options.scenario == "start") return startThroughReporter(options);
    if (options.scenario == "start-segv") return startThenCrash(options);
    if (options.scenario == "collect-processes") return collectProcesses(options);
    if (options.scenario.rfind("facade-", 0) == 0) crashThroughFacade(options);
    if (!options.statusFile.empty()) crash::setStatusFileForTesting(options.statusFile);
    if (options.previousPorts) registerPreviousPorts();
    if (options.scenario == "previous-handler") {
        struct sigaction action {};
        action.sa_sigaction = previousHandler;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, nullptr);
    }
    if (options.scenario == "slow-init") {
        CLSContextSetCollectorTimeoutForTesting(0.2);
        CLSContextSetCollectorDelayForTesting(1.0);
    }
    const CLSContextConfiguration configuration = startConfiguration(options);
    if (!options.linkTarget.empty()) {
        std::filesystem::create_symlink(options.linkTarget, configuration.recordPath);
        std::filesystem::create_symlink(options.linkTarget, configuration.crashMarkerPath);
    }
    CLSContextInitialize(configuration);
    if (options.processList) CLSContextRunOnQueue(CLSProcessListCollect);
    if (options.framePointers) crash::setFramePointerWalkOnly(true);
    say(std::string("initialized=") + (CLSContextIsInitialized() ? "1" : "0"));
    if (!options.bare) addExtras(options);
    const std::string& c = options.scenario;

    if (c == "exit") return 0;
    if (c == "report") {
        // As the start-up flow does: the running executable's build-id and
        // where this process has each image.
        CLSCrashFile file{std::filesystem::path(options.record)};
        const auto& executable = gCLSContext->executable;
        file.setProcessingExecutableUUID(crash::hexText(executable.uuid, executable.uuidSize));
        file.symbolicateWithUUIDMap(CLSBinaryImageUUIDMap());
        say(std::string("valid=") + (file.isValid() ? "1" : "0"));
        say(std::string("executables-match=") + (file.executablesMatch() ? "1" : "0"));
        return file.writeCLSFileToPath(options.out) ? 0 : 1;
    }
    if (c == "slow-init") {
        // Still writable: the wait ran out before protection.
        auto* key = const_cast<char*>(gCLSContext->apiKey);
        char first = key[0];
        key[0] = first;
        say("read-only-part-writable=1");
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    }
    if (c == "checks") {
        struct sigaction foreign {};
        foreign.sa_handler = SIG_IGN;
        sigaction(SIGBUS, &foreign, nullptr);
        std::set_terminate([] { std::abort(); });
        for (const auto& line : CLSSignalHandlerCheck()) say("warning=" + line);
        for (const auto& line : CLSExceptionHandlerCheck()) say("warning=" + line);
        return 0;
    }
    if (c == "malloc-lock") holdMallocLock();  // does not return
    if (c == "mach") {
        int result = -1;
        std::thread([&result, &options] {
            pthread_setname_np(pthread_self(), "mach-raiser");
            result = crasher_mach_raise(options.exception);
        }).join();
        say("raise=" + std::to_string(result));
        reportMach();
        say("ready");
        crasher_segv();
    }
    if (c == "plugin") {
        void* library = dlopen(options.plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto* crash = library ? reinterpret_cast<void (*)()>(dlsym(library, "crasher_plugin_crash")) : nullptr;
        if (!crash) {
            say("no plugin");
            return 3;
        }
        CLSBinaryImagesRefresh();
        say("ready");
        crash();
    }

    say("ready");
    if (c == "segv" || c == "previous-handler" || c == "slow-init") crasher_segv();
    else if (c == "bus") crasher_bus(options.home);
    else if (c == "fpe") crasher_fpe(0);
    else if (c == "ill") crasher_ill();
    else if (c == "trap") crasher_trap();
    else if (c == "sys") crasher_sys();
    else if (c == "abort") crasher_abort();
    else if (c == "throw") crasher_throw();
    else if (c == "overflow") crasher_recurse(0);
    else if (c == "queue-overflow") {
        gQueue = platform::DispatchQueue::createSerial("com.lantrel.crasher-deep");
        gQueue->async([] { crasher_recurse(0); });
        for (;;) pause();
    } else if (c == "protected-write") {
        const_cast<char*>(gCLSContext->apiKey)[0] = 'x';
    } else {
        usage();
    }
    say("survived");
    return 1;
}
