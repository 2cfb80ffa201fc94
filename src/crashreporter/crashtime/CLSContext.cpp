/*
 * Builds the crash context once per process. A guarded arena holds the read-only context, the two
 * alternate stacks, the writable context and the thread-capture slots. The context is then filled
 * from the configuration, signal handlers are installed, the collectors run in parallel on the
 * global queue, and the arena is write-protected if they finish in time. The accessors afterwards
 * read the read-only context and return defaults before initialization, while writes to the
 * writable context go through the serial context queue via CLSContextRunOnQueue. The installation
 * UUID, endpoint override and store item identifier lookups live here too.
 */
#include "CLSContext.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <thread>

#include "CLSBinaryImages.h"
#include "CLSCollectors.h"
#include "CLSConversionTimer.h"
#include "CLSCustomData.h"
#include "CLSDebugPrint.h"
#include "CLSExceptionHandler.h"
#include "CLSMachException.h"
#include "CLSSignal.h"
#include "platform/Bundle.h"
#include "platform/DispatchGroup.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/UUID.h"
#include "platform/UserDefaults.h"
#include "platform/crash/ThreadCapture.h"
#include "platform/crash/Unwinder.h"

namespace crash = platform::crash;

namespace {

std::atomic<bool> gDebugLogging{false};
// The number of seconds step 8 waits for the collectors. The delay that follows it is only ever
// set by the testing hook.
std::atomic<double> gCollectorTimeout{5.0};
std::atomic<double> gCollectorDelay{0.0};
constexpr const char* kInstallUUIDKey = "com.kravlo.iuuid";

const char* copy(CLSGuardedAllocator* allocator, const std::string& text) {
    return CLSGuardedAllocatorCopyString(allocator, text.c_str());
}

// Returns false for a missing key, a non-boolean value or a bundle that throws.
bool infoFlag(std::string_view key) {
    try {
        const platform::Value value = platform::Bundle::main().objectForInfoDictionaryKey(key);
        return value.isBool() ? value.asBool() : false;
    } catch (const std::exception&) {
        return false;
    }
}

// Memory from the arena (fresh pages, zero) or, when it fell back, zeroed here.
void* zeroed(CLSGuardedAllocator* allocator, std::size_t size, int part) {
    void* memory = CLSGuardedAllocatorAlloc(allocator, size, part);
    // Memory inside the arena is left as is; only a fallback block outside it is cleared.
    if (memory && !CLSGuardedAllocatorContains(allocator, memory, part)) std::memset(memory, 0, size);
    return memory;
}

// Step 4: the configuration's values into the context.
void configure(CLSReadOnlyContext& context, CLSWritableContext& writable, const CLSContextConfiguration& c) {
    CLSGuardedAllocator* allocator = context.allocator;
    context.recordPath = copy(allocator, c.recordPath);
    context.crashMarkerPath = copy(allocator, c.crashMarkerPath);
    context.apiKey = copy(allocator, c.apiKey);
    context.generator = copy(allocator, kCLSGenerator);
    context.sessionIdentifier = copy(allocator, c.sessionIdentifier);
    context.reservedValue = c.reservedValue;
    const std::time_t now = std::time(nullptr);
    // If time() fails with -1, the start time is recorded as 0.
    context.startTime = now == static_cast<std::time_t>(-1) ? 0 : static_cast<std::uint64_t>(now);
    context.build.minOS = c.build.minOSVersion;
    context.build.maxOS = c.build.maxOSVersion;
    context.build.configuration = copy(allocator, c.build.configurationName);
    context.build.arc = c.build.arcEnabled ? 1 : 0;
    context.build.compiler = copy(allocator, c.build.compilerName);
    context.build.debug = c.build.debugEnabled ? 1 : 0;
    context.registerDump = 1;
    context.switches[0] = context.switches[1] = context.switches[2] = 1;
    context.conversionTracking = infoFlag("KravloConversionTracking") ? 1 : 0;
    // settingsLoad is copied only when conversion tracking is on, because only the conversion
    // timer of step 7 calls it.
    if (context.conversionTracking) writable.settingsLoad = c.settingsLoad;
    writable.crashState.store(kCLSCrashNone);
    writable.developmentPlatformName.store(nullptr);
    writable.developmentPlatformVersion.store(nullptr);
    writable.processes.store(nullptr);
    writable.batteryLevel.store(nullptr);
    writable.proximityOn.store(0);
    writable.backgrounded.store(0);
    writable.deviceOrientation.store(1);
    writable.interfaceOrientation.store(1);
    writable.storeItemIdentifier.store(0);
    // The log paths are copied into the arena because the custom-data collector reads them back
    // from the writable context.
    writable.custom.currentLogPath = copy(allocator, c.currentLogPath);
    writable.custom.crashLogPath = copy(allocator, c.crashLogPath);
}

void collector(platform::DispatchGroup& group, std::function<void()> work) {
    group.async(platform::DispatchQueue::global(), [work = std::move(work)] {
        const double delay = gCollectorDelay.load();
        if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        work();
    });
}

}  // namespace

void CLSSetDebugLogging(bool on) { gDebugLogging = on; }
bool CLSDebugLogging() { return gDebugLogging.load(); }
void CLSDebugLog(std::string_view line) {
    if (gDebugLogging.load()) platform::log("{}", line);
}

void CLSContextSetCollectorTimeoutForTesting(double seconds) { gCollectorTimeout = seconds; }
void CLSContextSetCollectorDelayForTesting(double seconds) { gCollectorDelay = seconds; }

void CLSContextRunOnQueue(const std::function<void()>& work) {
    CLSWritableContext* writable = gCLSWritableContext;
    if (!writable || !writable->queue) return;
    writable->queue->sync(work);
}

void CLSContextInitialize(const CLSContextConfiguration& configuration) {
    static std::atomic<bool> started{false};
    // The exchange makes any later call return at once, even while the first call is still
    // running.
    if (started.exchange(true)) return;

    // Steps 1-3: the arena and what lives in it.
    const std::size_t page = CLSPageSize();
    const std::size_t slotBytes = crash::ThreadCapture::bytesNeeded();
    // The writable part holds both stacks, the writable context, the capture slots and 64 bytes to
    // align four blocks. The read-only part holds two pages plus the read-only context.
    const std::size_t slack = 4 * 16;  // alignment of the four writable blocks
    CLSGuardedAllocator* allocator = CLSGuardedAllocatorCreate(
        kCLSMachStackSize + kCLSSignalStackSize + sizeof(CLSWritableContext) + slotBytes + slack,
        2 * page + sizeof(CLSReadOnlyContext));
    // Placement new constructs the contexts inside arena memory that is already zeroed.
    auto* context = new (zeroed(allocator, sizeof(CLSReadOnlyContext), kCLSGuardedReadOnly)) CLSReadOnlyContext();
    void* machStack = zeroed(allocator, kCLSMachStackSize, kCLSGuardedWritable);
    void* signalStack = zeroed(allocator, kCLSSignalStackSize, kCLSGuardedWritable);
    auto* writable = new (zeroed(allocator, sizeof(CLSWritableContext), kCLSGuardedWritable)) CLSWritableContext();
    void* slots = zeroed(allocator, slotBytes, kCLSGuardedWritable);
    context->allocator = allocator;
    context->pageSize = page;
    context->mach.stack = machStack;
    context->signal.alternateStack = signalStack;

    // Step 4.
    configure(*context, *writable, configuration);
    // The globals are published before the handlers of step 5 and the queue of step 6. Until the
    // queue exists, CLSContextRunOnQueue does nothing.
    gCLSContext = context;
    gCLSWritableContext = writable;
    crash::loadUnwinder();
    crash::ThreadCapture::install(slots, slotBytes);

    // Step 5: the signal handlers, at once.
    CLSSignalInstall();

    // Step 6.
    writable->queue = platform::DispatchQueue::createSerial(kCLSContextQueueLabel);

    // Step 7: the collectors, side by side.
    platform::DispatchGroup group;
    const std::uint32_t maskToLeave = configuration.machExceptionMaskToLeave;
    collector(group, [maskToLeave] { CLSMachExceptionInstall(maskToLeave); });
    // Every capture is by value because a timed-out wait returns while collectors still run, and a
    // reference to the caller's configuration could outlive it.
    collector(group, [context, configuration] { CLSCollectDevice(*context, configuration); });
    collector(group, [context] { CLSCollectProcess(*context); });
    collector(group, [context] { CLSCollectExecutable(*context); });
    collector(group, [] { CLSBinaryImagesStart(); });
    collector(group, [] { CLSExceptionHandlerInstall(); });
    collector(group, [writable] {
        CLSCustomDataInitialize(writable->custom, writable->custom.currentLogPath, writable->custom.crashLogPath);
    });
    if (context->conversionTracking) {
        collector(group, [writable] {
            // Each tick calls settingsLoad when one is set. The timer is stored through the queue,
            // so the assignment happens on the context queue.
            auto timer = CLSConversionTimerStart(writable->queue, [writable] {
                if (writable->settingsLoad) writable->settingsLoad();
            });
            CLSContextRunOnQueue([&] { writable->conversionTimer = std::move(timer); });
        });
    }

    // Step 8: wait, then protect what was gathered.
    if (!group.wait(gCollectorTimeout.load())) {
        CLSDebugLog("[Kravlo] [Context] Delayed initialization - disabling memory protection");
    } else if (!CLSGuardedAllocatorProtect(allocator)) {
        CLSDebugLog("[Kravlo] [Context] Memory protection failed");
    }

    // Step 9.
    writable->initialized.fetch_add(1, std::memory_order_acq_rel);
}

std::uint32_t CLSDeviceState() {
    if (!CLSContextIsInitialized()) return 0;
    // Returns 4 when a debugger was attached at start and 0 otherwise, including before
    // initialization.
    return gCLSContext->process.debuggerAttached ? 4 : 0;
}

std::string CLSExecutableMinimumOSVersion() {
    if (!CLSContextIsInitialized() || !gCLSContext->executable.minimumOSVersion) return "0.0.0";
    return gCLSContext->executable.minimumOSVersion;
}

std::string CLSExecutableSDKVersion() {
    if (!CLSContextIsInitialized() || !gCLSContext->executable.sdkVersion) return "0.0.0";
    return gCLSContext->executable.sdkVersion;
}

std::map<std::string, std::string> CLSExecutableSliceMap() {
    std::map<std::string, std::string> map;
    if (!CLSContextIsInitialized()) return map;
    // Splits on ":", so "x86_64:ab" gives x86_64 and ab, "a:" gives a and "", and a null or empty
    // text gives nothing.
    auto split = [](const char* text) {
        std::vector<std::string> parts;
        if (!text || !*text) return parts;
        std::string_view rest = text;
        for (;;) {
            std::size_t colon = rest.find(':');
            parts.emplace_back(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        return parts;
    };
    auto archs = split(gCLSContext->executable.sliceArchitectures);
    auto uuids = split(gCLSContext->executable.sliceUUIDs);
    // If the two lists differ in length, no pairing is trusted and the map stays empty.
    if (archs.size() != uuids.size()) return map;
    for (std::size_t i = 0; i < archs.size(); ++i) map[archs[i]] = uuids[i];
    return map;
}

namespace {
std::string withoutQuotes(std::string text) {
    std::erase_if(text, [](char c) { return c == '\\' || c == '"'; });
    return text;
}
}  // namespace

std::string CLSIdentificationOSVersion() {
    if (!CLSContextIsInitialized()) return {};
    const CLSDeviceDescription& device = gCLSContext->device;
    // Joins the version and the build, so "12" and "6.1.0" give 12/6.1.0. A missing part leaves
    // its side empty, as in "/6.1.0".
    return withoutQuotes(std::string(device.osVersion ? device.osVersion : "") + "/" +
                         (device.osBuild ? device.osBuild : ""));
}

std::string CLSIdentificationModel() {
    if (!CLSContextIsInitialized() || !gCLSContext->device.model) return {};
    return withoutQuotes(gCLSContext->device.model);
}

bool CLSConversionTrackingEnabled() { return CLSContextIsInitialized() && gCLSContext->conversionTracking != 0; }

std::string CLSInstallUUID(bool* isNew) {
    platform::UserDefaults& defaults = platform::UserDefaults::standardUserDefaults();
    // isNew stays false unless a new UUID is made below.
    if (isNew) *isNew = false;
    // A stored empty string is treated as absent and gets replaced.
    if (auto existing = defaults.stringForKey(kInstallUUIDKey); existing && !existing->empty()) return *existing;
    std::string made = platform::UUID::random().string();
    defaults.setObject(platform::Value(made), kInstallUUIDKey);
    // Synchronizes at once so the new identifier is stored even if the process crashes soon after.
    defaults.synchronize();
    if (isNew) *isNew = true;
    return made;
}

std::optional<std::string> CLSAPIEndpointOverride(const std::optional<std::string>& infoValue) {
    // A value from the Info dictionary wins over the environment variable.
    if (infoValue) return infoValue;
    if (const char* value = std::getenv("KravloAPIEndpoint")) return std::string(value);
    return std::nullopt;
}

std::uint64_t CLSStoreItemIdentifier() {
    CLSWritableContext* writable = gCLSWritableContext;
    if (!writable) return 0;
    // A nonzero cached value is returned as is. Zero means unknown, so the lookup runs again on
    // every call until it succeeds.
    if (std::uint64_t known = writable->storeItemIdentifier.load()) return known;
    platform::Value value;
    try {
        const platform::Bundle& bundle = platform::Bundle::main();
        // The store metadata file sits in the directory that contains the bundle.
        const auto metadata = bundle.bundlePath().parent_path() / "iTunesMetadata.plist";
        std::optional<platform::Value> storeMetadata;
        if (std::filesystem::exists(metadata)) {
            if (auto read = platform::PropertyList::read(metadata)) storeMetadata = std::move(*read);
        }
        if (storeMetadata && storeMetadata->isDictionary()) {
            // These lines go to the log whatever the debug mode.
            platform::log("[CT] iTunesMetadata loaded.");
            // Uses itemId from the store metadata when that file parses as a dictionary; otherwise
            // the Info key is used.
            value = (*storeMetadata)["itemId"];
            platform::log("[CT] itemId {}.", value.description());
        } else {
            platform::log("[CT] Checking value of KravloConversionId.");
            value = bundle.objectForInfoDictionaryKey("KravloConversionId");
        }
    } catch (const std::exception&) {
        return 0;
    }
    // A non-integer or missing value yields 0, which is not cached.
    if (!value.isInteger()) return 0;
    const auto identifier = value.isUnsigned() ? value.asUInt() : static_cast<std::uint64_t>(value.asInt());
    // The value is cached through the context queue; without a queue it is still returned but not
    // kept.
    CLSContextRunOnQueue([&] { writable->storeItemIdentifier.store(identifier); });
    return identifier;
}
