#pragma once

// The crash context: everything a crash report needs, gathered at start so
// that the crash handlers only read it.
//
// CLSContextInitialize builds it once per process in a guarded arena
// (CLSGuardedAllocator) and installs the catchers (signal handlers, the
// exception server, the uncaught C++ exception handler). Two process-wide
// pointers reach it, set once and never changed:
// - the read-only context: what is known at start (paths, key, device,
//   process, executable, the catchers' saved state); write-protected once
//   the collectors are done;
// - the writable context: what changes while the program runs (the image
//   list, custom keys, user fields, the custom log, the runtime state and
//   the crash flags). Everything in it except the flag bytes changes only
//   on the context queue ("com.kravlo.context-queue"); heap blocks it points
//   to are swapped atomically and read at crash time through safe reads,
//   so a crash in the middle of a change reads old or new data, never
//   faults.
//
// Crash-time code reads the context without locks; the only shared state
// it changes is the crash state (see CLSCrashClaim).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <string_view>

#include "CLSGuardedAllocator.h"
#include "platform/crash/MachExceptionPorts.h"

namespace platform {
class DispatchQueue;
class DispatchTimerSource;
}

inline constexpr const char* kCLSGenerator = "Kravlo iOS SDK/2.2.5";
inline constexpr const char* kCLSContextQueueLabel = "com.kravlo.context-queue";
inline constexpr std::uint32_t kCLSPlatformCodeLinux = 5;

// The seven crash signals, in the order their handlers are installed.
inline constexpr int kCLSSignalCount = 7;
inline constexpr int kCLSSignals[kCLSSignalCount] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP};

inline constexpr std::size_t kCLSMachStackSize = 256 * 1024;
inline constexpr std::size_t kCLSSignalStackSize = 128 * 1024;

// The build description handed to the start (maximum and minimum system
// version, configuration, compiler): all unknown in this system. The
// facade's start takes it as KravloEnvironment.
struct CLSBuildDescription {
    std::uint32_t maxOSVersion = 0;
    std::uint32_t minOSVersion = 0;
    std::string configurationName = "unknown";
    bool arcEnabled = false;
    std::string compilerName = "unknown";
    bool debugEnabled = false;
};

// What the facade hands to CLSContextInitialize.
struct CLSContextConfiguration {
    std::string apiKey;
    std::string sessionIdentifier;
    std::string recordPath;
    std::string crashMarkerPath;
    // The facade passes 15; kept in the read-only context for later readers.
    std::uint32_t reservedValue = 15;
    std::string currentLogPath;  // "<crash directory>/session.clslog"
    std::string crashLogPath;    // "<crash directory>/<session name>.clslog"
    std::optional<std::string> advertisingIdentifier;
    bool advertisingSupportLinked = false;
    bool advertisingTrackingEnabled = false;
    CLSBuildDescription build;
    // Conversion tracking's settings reload (kept only when tracking is on).
    std::function<void()> settingsLoad;
    // Exception types whose faults must stay Unix signals.
    std::uint32_t machExceptionMaskToLeave = 0;
};

struct CLSDeviceDescription {
    const char* model = nullptr;
    const char* machine = nullptr;
    const char* locale = nullptr;
    const char* osBuild = nullptr;
    const char* osVersion = nullptr;
    const char* platform = nullptr;
    std::uint32_t platformCode = 0;
    std::uint32_t cores = 0;
    const char* dataVolumePath = nullptr;
    const char* deviceIdentifier = nullptr;
    const char* vendorIdentifier = nullptr;
    const char* advertisingIdentifier = nullptr;
    std::uint8_t advertisingSupportLinked = 0;
    std::uint8_t advertisingTrackingEnabled = 0;
    const char* installationIdentifier = nullptr;
};

struct CLSProcessDescription {
    std::int32_t pid = 0;
    std::int32_t parentPid = 0;
    const char* name = nullptr;
    const char* parentName = nullptr;
    std::uint8_t debuggerAttached = 0;
};

struct CLSExecutableDescription {
    const char* path = nullptr;
    std::uint64_t loadAddress = 0;
    std::uint64_t textSize = 0;
    const std::uint8_t* uuid = nullptr;  // the build-id, in the image's memory
    std::uint32_t uuidSize = 0;
    const char* bundleIdentifier = nullptr;
    const char* bundleVersion = nullptr;
    const char* displayVersion = nullptr;
    const char* displayName = nullptr;
    const char* architecture = nullptr;
    const char* sliceArchitectures = nullptr;  // ":"-joined
    const char* sliceUUIDs = nullptr;          // ":"-joined
    const char* sdkVersion = nullptr;
    const char* minimumOSVersion = nullptr;
};

// What the exception server's callback gets for one exception.
using CLSMachExceptionInfo = platform::crash::ExceptionInfo;
// Answers whether it wrote a record.
using CLSMachCallback = bool (*)(const CLSMachExceptionInfo&);

struct CLSMachContext {
    bool installed = false;
    platform::crash::MachPort serverPort = platform::crash::kMachPortNull;
    pthread_t thread{};
    void* stack = nullptr;
    std::uint32_t mask = 0;
    CLSMachCallback callback = nullptr;
    std::uint32_t savedCount = 0;
    platform::crash::ExceptionRegistration saved[platform::crash::kExceptionTypeLimit];
};

struct CLSSignalContext {
    struct sigaction previous[kCLSSignalCount];
    bool hadPrevious[kCLSSignalCount] = {};
    stack_t previousStack{};
    bool hadPreviousStack = false;
    void* alternateStack = nullptr;
};

struct CLSBuildInfo {
    std::uint32_t minOS = 0;
    std::uint32_t maxOS = 0;
    const char* configuration = nullptr;
    std::uint8_t arc = 0;
    const char* compiler = nullptr;
    std::uint8_t debug = 0;
};

struct CLSReadOnlyContext {
    const char* recordPath = nullptr;
    const char* crashMarkerPath = nullptr;
    const char* apiKey = nullptr;
    const char* generator = nullptr;
    const char* sessionIdentifier = nullptr;
    std::uint32_t reservedValue = 0;
    std::uint64_t startTime = 0;
    std::uint64_t pageSize = 0;
    CLSDeviceDescription device;
    CLSProcessDescription process;
    CLSExecutableDescription executable;
    CLSMachContext mach;
    CLSSignalContext signal;
    CLSBuildInfo build;
    std::uint8_t registerDump = 1;
    std::uint8_t switches[3] = {1, 1, 1};
    std::uint8_t conversionTracking = 0;
    CLSGuardedAllocator* allocator = nullptr;
};

// One frame of a stored exception.
struct CLSFrame {
    std::uint64_t address = 0;
    std::uint64_t context = 0;
    std::uint32_t type = 0;
    char* file = nullptr;
    std::uint64_t line = 0;
    char* symbol = nullptr;
};

// The stored exception: one heap block holding the frames, swapped whole.
struct CLSExceptionRecord {
    char* name = nullptr;
    char* reason = nullptr;
    std::uint32_t frameCount = 0;
    CLSFrame* frames = nullptr;
};

struct CLSExceptionContext {
    void (*previousHandler)() = nullptr;
    std::atomic<CLSExceptionRecord*> record{nullptr};
};

struct CLSBinaryImageNode {
    char* path = nullptr;
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    std::uint8_t flags = 0;
    const std::uint8_t* uuid = nullptr;
    std::uint32_t uuidSize = 0;
    std::atomic<CLSBinaryImageNode*> next{nullptr};
};

struct CLSCustomKeyEntry {
    char* key = nullptr;
    char* value = nullptr;
};

// The entry list: one heap block, replaced whole when it grows.
struct CLSCustomKeyList {
    std::uint32_t capacity = 0;
    std::uint32_t count = 0;
    CLSCustomKeyEntry entries[1];
};

// The size of the custom log, a ring written from its start again once
// full: a log file larger than this was not written by the reporter.
inline constexpr std::uint64_t kCLSLogSizeLimit = 64000;

struct CLSCustomData {
    const char* currentLogPath = nullptr;
    const char* crashLogPath = nullptr;
    std::atomic<std::uint64_t> logOffset{0};
    std::uint64_t logSizeLimit = kCLSLogSizeLimit;
    int logFile = -1;
    std::uint64_t startTime = 0;  // CLOCK_MONOTONIC nanoseconds
    std::uint32_t timebaseNumerator = 1;
    std::uint32_t timebaseDenominator = 1;
    std::atomic<char*> userIdentifier{nullptr};
    std::atomic<char*> userName{nullptr};
    std::atomic<char*> userEmail{nullptr};
    std::uint32_t replacementCursor = 0;
    std::atomic<CLSCustomKeyList*> keys{nullptr};
    std::uint32_t defaultLimit = 64;
    std::uint32_t unloadedLimit = 64;
    // The limit from server settings, once loaded (0: store nothing).
    std::optional<std::uint32_t> settingsLimit;
};

struct CLSProcessListEntry {
    std::int32_t pid = 0;
    char name[32] = {};
};
struct CLSProcessList {
    std::uint32_t count = 0;
    CLSProcessListEntry entries[1];
};

// The crash state: nobody has written yet, a thread is writing, written.
enum CLSCrashState : std::uint32_t { kCLSCrashNone = 0, kCLSCrashWriting = 1, kCLSCrashWritten = 2 };

struct CLSWritableContext {
    std::shared_ptr<platform::DispatchQueue> queue;
    std::atomic<std::uint8_t> initialized{0};
    std::atomic<std::uint32_t> crashState{kCLSCrashNone};
    CLSExceptionContext exception;
    std::atomic<CLSBinaryImageNode*> images{nullptr};
    std::uint64_t imageAdditionsSeen = 0;
    CLSCustomData custom;
    std::atomic<CLSProcessList*> processes{nullptr};
    std::atomic<std::int32_t> deviceOrientation{1};
    std::atomic<std::int32_t> interfaceOrientation{1};
    std::atomic<char*> batteryLevel{nullptr};
    std::atomic<std::int32_t> chargingState{0};
    std::atomic<std::uint8_t> proximityOn{0};
    std::atomic<std::uint8_t> backgrounded{0};
    std::atomic<std::uint64_t> storeItemIdentifier{0};
    std::function<void()> settingsLoad;
    // Conversion tracking's hourly settings reload (when tracking is on).
    std::shared_ptr<platform::DispatchTimerSource> conversionTimer;
    std::atomic<char*> developmentPlatformName{nullptr};
    std::atomic<char*> developmentPlatformVersion{nullptr};
};

// The two process-wide pointers (nullptr before initialisation).
extern CLSReadOnlyContext* gCLSContext;
extern CLSWritableContext* gCLSWritableContext;

// Builds the context and installs the catchers (see the steps in
// CLSContext.cpp). Returns when the collectors are done or after the wait
// limit (5 seconds); a second call does nothing.
void CLSContextInitialize(const CLSContextConfiguration& configuration);

// True once initialisation has finished (a full barrier precedes the test).
bool CLSContextIsInitialized() noexcept;

// The crash state. CLSCrashClaim answers true for exactly one caller, which
// then writes the record and calls CLSCrashFinish; CLSCrashWaitFinished lets
// a second crashing thread wait (at most the given time) for that record.
bool CLSCrashClaim() noexcept;
void CLSCrashFinish() noexcept;
bool CLSCrashHandled() noexcept;
void CLSCrashWaitFinished(std::uint64_t timeoutNanoseconds) noexcept;
// The exception server's mark after it handled an exception.
void CLSCrashHandledMark() noexcept;

// Runs work synchronously on the context queue (at once when already on it).
void CLSContextRunOnQueue(const std::function<void()>& work);

// Accessors for the rest of the reporter; each answers its empty value
// before initialisation.
// 4 when a debugger was attached at start, else 0.
std::uint32_t CLSDeviceState();
std::string CLSExecutableMinimumOSVersion();  // "0.0.0" before
std::string CLSExecutableSDKVersion();        // "0.0.0" before
// Architecture name -> build-id of the executable's slices.
std::map<std::string, std::string> CLSExecutableSliceMap();
// "<os version>/<os build>" and the model, backslashes and quotes removed.
std::string CLSIdentificationOSVersion();
std::string CLSIdentificationModel();
bool CLSConversionTrackingEnabled();
// The installation UUID (user defaults "com.kravlo.iuuid"), made and stored
// on first use; *isNew tells whether this call made it.
std::string CLSInstallUUID(bool* isNew = nullptr);
// "KravloAPIEndpoint" of the given Info dictionary entry, else of the
// environment.
std::optional<std::string> CLSAPIEndpointOverride(const std::optional<std::string>& infoValue);
// The store item identifier of conversion tracking (0 when unknown).
std::uint64_t CLSStoreItemIdentifier();

// Diagnostics of the start that begin with "[Kravlo]": written to the log
// only while debug logging is on (the facade's debug mode).
void CLSSetDebugLogging(bool on);
bool CLSDebugLogging();
void CLSDebugLog(std::string_view line);

// Test seams: the wait limit of the collectors, and a delay each collector
// takes first.
void CLSContextSetCollectorTimeoutForTesting(double seconds);
void CLSContextSetCollectorDelayForTesting(double seconds);
