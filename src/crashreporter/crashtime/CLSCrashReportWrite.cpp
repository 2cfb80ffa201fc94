/*
 * Writes one crash record from the context as a fixed sequence of 21 JSON records, one after
 * another: schema, mach_exception, signal, identity, build, process_info, external_process_info,
 * host, executable, binary_images, exception, threads, thread_state, process_stats, thread_names,
 * dispatch_queue_names, runtime, storage, user, log and custom_attributes. Adding or removing a
 * record must change expected_lines to match. CLSCrashReportWrite first creates the crash marker,
 * then arms a fault guard and asks all other threads to stop and report their state. While they
 * answer, it writes the records that do not depend on them. Heap data from the writable context is
 * copied through safe reads, so a bad pointer costs only its field.
 */
#include "CLSCrashReportWrite.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include "CLSDebugPrint.h"
#include "CLSJSONWriter.h"
#include "CLSNames.h"
#include "platform/crash/SafeMemory.h"
#include "platform/crash/SignalSafeIO.h"
#include "platform/crash/StackWalk.h"
#include "platform/crash/SystemStatistics.h"
#include "platform/crash/ThreadCapture.h"

namespace crash = platform::crash;

namespace {

// O_TRUNC replaces any earlier record at the path. O_NOFOLLOW refuses a symbolic link as the final
// path component.
constexpr int kRecordFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
// Only the owning user may read or write the marker and the record.
constexpr mode_t kRecordMode = 0600;
constexpr std::size_t kPathLimit = 1024;
constexpr std::size_t kNameLimit = 128;
constexpr std::size_t kValueLimit = 1024;
constexpr std::size_t kReasonLimit = 10239;

// The acquire load makes the block's contents, written before the pointer was published, visible
// here. It answers false for null so callers skip the block.
template <typename T>
bool readAtomicPointer(const std::atomic<T*>& pointer, T** out) {
    *out = pointer.load(std::memory_order_acquire);
    return *out != nullptr;
}

void writeSchema(CLSJSONWriter* w) {
    CLSJSONWriterBeginRecord(w, "schema");
    CLSJSONWriterBeginObject(w);
    CLSJSONWriterUInt64Entry(w, "version", 1);
    CLSJSONWriterUInt64Entry(w, "expected_lines", 21);
    CLSJSONWriterEndObject(w);
    CLSJSONWriterEndRecord(w);
}

void writeMachException(CLSJSONWriter* w, const CLSReadOnlyContext& context, const CLSMachExceptionInfo* mach) {
    CLSJSONWriterBeginRecord(w, "mach_exception");
    CLSJSONWriterBeginObject(w);
    if (mach) {
        // The value is widened through signed 64-bit, so a negative exception value is written as
        // its two's-complement 64-bit pattern.
        CLSJSONWriterUInt64Entry(w, "exception", static_cast<std::uint64_t>(static_cast<std::int64_t>(mach->exception)));
        // Code and subcode are written only when the exception carried them. code_name falls back
        // to code 0 when there are no codes at all.
        if (mach->codeCount >= 1) CLSJSONWriterInt64Entry(w, "code", mach->codes[0]);
        if (mach->codeCount >= 2) CLSJSONWriterInt64Entry(w, "subcode", mach->codes[1]);
        CLSJSONWriterStringEntry(w, "name", CLSMachExceptionName(mach->exception));
        CLSJSONWriterStringEntry(w, "code_name",
                                 CLSMachExceptionCodeName(mach->exception, mach->codeCount ? mach->codes[0] : 0));
        CLSJSONWriterUInt64Entry(w, "original_ports", context.mach.savedCount);
    }
    CLSJSONWriterEndObject(w);
    CLSJSONWriterEndRecord(w);
}

// On the exception-server path the caller passes null info and errno 0, so this object then
// carries only preexisting_handlers and errno.
void writeSignal(CLSJSONWriter* w, const CLSReadOnlyContext& context, const siginfo_t* info, int savedErrno) {
    CLSJSONWriterBeginRecord(w, "signal");
    CLSJSONWriterBeginObject(w);
    if (info) {
        CLSJSONWriterUInt64Entry(w, "number", static_cast<std::uint64_t>(info->si_signo));
        CLSJSONWriterInt64Entry(w, "code", info->si_code);
        CLSJSONWriterUInt64Entry(w, "address", reinterpret_cast<std::uintptr_t>(info->si_addr));
        CLSJSONWriterStringEntry(w, "name", CLSSignalName(info->si_signo));
        CLSJSONWriterStringEntry(w, "code_name", CLSSignalCodeName(info->si_signo, info->si_code));
    }
    // True if any of the seven crash signals had a saved earlier action whose handler was not
    // SIG_IGN; a saved SIG_DFL also counts.
    bool preexisting = false;
    for (int i = 0; i < kCLSSignalCount; ++i) {
        const struct sigaction& previous = context.signal.previous[i];
        if (context.signal.hadPrevious[i] && previous.sa_handler != SIG_IGN) preexisting = true;
    }
    CLSJSONWriterBoolEntry(w, "preexisting_handlers", preexisting);
    CLSJSONWriterInt64Entry(w, "errno", savedErrno);
    CLSJSONWriterEndObject(w);
    CLSJSONWriterEndRecord(w);
}

void optionalString(CLSJSONWriter* w, const char* key, const char* value) {
    if (value) CLSJSONWriterStringEntry(w, key, value);
}

void writeIdentity(CLSJSONWriter* w, const CLSReadOnlyContext& context) {
    CLSJSONWriterBeginRecord(w, "identity");
    CLSJSONWriterBeginObject(w);
    CLSJSONWriterStringEntry(w, "generator", context.generator);
    CLSJSONWriterStringEntry(w, "api_key", context.apiKey);
    CLSJSONWriterStringEntry(w, "identifier", context.sessionIdentifier);
    CLSJSONWriterUInt64Entry(w, "started_at", context.startTime);
    // If time() fails, ended_at is written as 0 rather than leaving the key out.
    time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1)) {
        CLSDebugPrint("[Context] Unable to determine current time");
        now = 0;
    }
    CLSJSONWriterUInt64Entry(w, "ended_at", static_cast<std::uint64_t>(now));
    optionalString(w, "device_id", context.device.deviceIdentifier);
    optionalString(w, "vendor_id", context.device.vendorIdentifier);
    optionalString(w, "advertising_id", context.device.advertisingIdentifier);
    optionalString(w, "install_id", context.device.installationIdentifier);
    CLSJSONWriterEndObject(w);
    CLSJSONWriterEndRecord(w);
}

void writeBuild(CLSJSONWriter* w, const CLSReadOnlyContext& context) {
    CLSJSONWriterBeginRecord(w, "build");
    CLSJSONWriterBeginObject(w);
    CLSJSONWriterStringEntry(w, "config", context.build.configuration);
    CLSJSONWriterStringEntry(w, "compiler", context.build.compiler);
    CLSJSONWriterBoolEntry(w, "debug", context.build.debug != 0);
    CLSJSONWriterBoolEntry(w, "arc", context.build.arc != 0);
    CLSJSONWriterUInt64Entry(w, "os_max", context.build.maxOS);
    CLSJSONWriterUInt64Entry(w, "os_min", context.build.minOS);
    CLSJSONWriterEndObject(w);
    CLSJSONWriterEndRecord(w);
}

void writeProcessInfo(CLSJSONWriter* w, const CLSReadOnlyContext& context) {
    CLSJSONWriterBeginRecord(w, "process_info");
    CLSJSONWriterBeginObject(w);
    CLSJSONWriterInt64Entry(w, "pid", context.process.pid);
    CLSJSONWriterStringEntry(w, "name", context.process.name);
    CLSJSONWriterInt64Entry(w, "parent_pid", context.process.parentPid);
    CLSJSONWriterStringEntry(w, "parent_name", context.process.parentName);
    CLSJSONWriterBoolEntry(w, "debugger", context.process.debuggerAttached != 0);
    CLSJSONWriterEndObject(w);
    CLSJSONWriterEndRecord(w);
}

void writeExternalProcesses(CLSJSONWriter* w, const CLSWritableContext& writable) {
    CLSJSONWriterBeginRecord(w, "external_process_info");
    CLSJSONWriterBeginArray(w);
    CLSProcessList* list = nullptr;
    std::uint32_t count = 0;
    // The count is copied out of the published list before it is used as the loop bound.
    if (readAtomicPointer(writable.processes, &list) && crash::safeRead(&list->count, &count, sizeof count)) {
        for (std::uint32_t i = 0; i < count; ++i) {
            CLSProcessListEntry entry;
            // The list ends at the first entry that cannot be read; the entries before it are
            // kept.
            if (!crash::safeRead(&list->entries[i], &entry, sizeof entry)) break;
            // The copied name may fill all 32 bytes with no terminator, so its last byte is forced
            // to NUL.
            entry.name[sizeof entry.name - 1] = '\0';
            CLSJSONWriterBeginObject(w);
            CLSJSONWriterInt64Entry(w, "pid", entry.pid);
            CLSJSONWriterStringEntry(w, "name", entry.name);
            CLSJSONWriterEndObject(w);
        }
    }
    CLSJSONWriterEndArray(w);
    CLSJSONWriterEndRecord(w);
}

void writeHost(CLSJSONWriter* w, const CLSReadOnlyContext& context, const CLSWritableContext& writable) {
    const CLSDeviceDescription& device = context.device;
    CLSJSONWriterBeginRecord(w, "host");
    CLSJSONWriterBeginObject(w);
    CLSJSONWriterStringEntry(w, "model", device.model);
    CLSJSONWriterStringEntry(w, "machine", device.machine);
    CLSJSONWriterStringEntry(w, "locale", device.locale);
    CLSJSONWriterStringEntry(w, "os_build", device.osBuild);
    CLSJSONWriterStringEntry(w, "os_version", device.osVersion);
    CLSJSONWriterStringEntry(w, "platform", device.platform);
    CLSJSONWriterUInt64Entry(w, "platform_code", device.platformCode);
    CLSJSONWriterUInt64Entry(w, "cores", device.cores);
    CLSJSONWriterInt64Entry(w, "device_orientation", writable.deviceOrientation.load());
    CLSJSONWriterInt64Entry(w, "ui_orientation", writable.interfaceOrientation.load());
    // With no battery level set, an empty string is written. Otherwise at most kNameLimit (128)
    // characters are read through the guarded string read.
    const char* battery = writable.batteryLevel.load(std::memory_order_acquire);
    if (battery) {
        CLSJSONWriterSafeStringEntry(w, "battery_level", battery, kNameLimit);
    } else {
        CLSJSONWriterStringEntry(w, "battery_level", "");
    }
    CLSJSONWriterInt64Entry(w, "charging_state", writable.chargingState.load());
    CLSJSONWriterBoolEntry(w, "proximity_on", writable.proximityOn.load() != 0);
    CLSJSONWriterBoolEntry(w, "is_backgrounded", writable.backgrounded.load() != 0);
    CLSJSONWriterEndObject(w);
    CLSJSONWriterEndRecord(w);
}

void writeUUID(CLSJSONWriter* w, const char* key, const std::uint8_t* uuid, std::uint32_t size) {
    // Two hex digits per byte plus a terminator; for example, a 20-byte build-id becomes a
    // 40-digit string.
    char hex[2 * crash::kMaxIdentifierBytes + 1];
    crash::safeReadHex(uuid, size, hex);
    CLSJSONWriterStringEntry(w, key, hex);
}

void writeExecutable(CLSJSONWriter* w, const CLSReadOnlyContext& context, const CLSWritableContext& writable) {
    const CLSExecutableDescription& executable = context.executable;
    CLSJSONWriterBeginRecord(w, "executable");
    CLSJSONWriterBeginObject(w);
    CLSJSONWriterStringEntry(w, "path", executable.path);
    writeUUID(w, "uuid", executable.uuid, executable.uuidSize);
    CLSJSONWriterUInt64Entry(w, "address", executable.loadAddress);
    CLSJSONWriterUInt64Entry(w, "size", executable.textSize);
    CLSJSONWriterStringEntry(w, "bundle_id", executable.bundleIdentifier);
    CLSJSONWriterStringEntry(w, "version", executable.bundleVersion);
    CLSJSONWriterStringEntry(w, "display_version", executable.displayVersion);
    CLSJSONWriterStringEntry(w, "architecture", executable.architecture);
    CLSJSONWriterStringEntry(w, "uuids", executable.sliceUUIDs);
    CLSJSONWriterStringEntry(w, "archs", executable.sliceArchitectures);
    // The development platform fields are plain pointers into the writable context, so they go
    // through the length-limited safe string write.
    CLSJSONWriterSafeStringEntry(w, "dev_platform", writable.developmentPlatformName.load(), kValueLimit);
    CLSJSONWriterSafeStringEntry(w, "dev_platform_version", writable.developmentPlatformVersion.load(), kValueLimit);
    CLSJSONWriterEndObject(w);
    CLSJSONWriterEndRecord(w);
}

void writeBinaryImages(CLSJSONWriter* w, const CLSWritableContext& writable) {
    CLSJSONWriterBeginRecord(w, "binary_images");
    CLSJSONWriterBeginArray(w);
    const CLSBinaryImageNode* at = writable.images.load(std::memory_order_acquire);
    // A list damaged into a loop still ends.
    for (std::size_t seen = 0; at && seen < 100000; ++seen) {
        // Each node is copied whole before use, so a node freed or damaged mid-walk fails the read
        // and ends the list instead of faulting.
        CLSBinaryImageNode node;
        if (!crash::safeRead(at, &node, sizeof node)) break;
        CLSJSONWriterBeginObject(w);
        if (node.path) {
            CLSJSONWriterSafeStringEntry(w, "path", node.path, kPathLimit);
        } else {
            CLSJSONWriterStringEntry(w, "path", nullptr);
        }
        writeUUID(w, "uuid", node.uuid, node.uuidSize);
        CLSJSONWriterUInt64Entry(w, "address", node.address);
        CLSJSONWriterUInt64Entry(w, "size", node.size);
        CLSJSONWriterEndObject(w);
        // The next link is taken from the local copy, not from the live node.
        at = node.next.load(std::memory_order_relaxed);
    }
    CLSJSONWriterEndArray(w);
    CLSJSONWriterEndRecord(w);
}

void writeFrame(CLSJSONWriter* w, const CLSFrame& frame) {
    CLSJSONWriterBeginObject(w);
    CLSJSONWriterUInt64Entry(w, "address", frame.address);
    // Context and type are left out when they are zero. A line number is written only together
    // with a file.
    if (frame.context) CLSJSONWriterUInt64Entry(w, "context", frame.context);
    if (frame.type) CLSJSONWriterUInt64Entry(w, "type", frame.type);
    if (frame.file) {
        CLSJSONWriterSafeStringEntry(w, "file", frame.file, kPathLimit);
        CLSJSONWriterUInt64Entry(w, "line", frame.line);
    }
    if (frame.symbol) CLSJSONWriterSafeStringEntry(w, "symbol", frame.symbol, kPathLimit);
    CLSJSONWriterEndObject(w);
}

void writeException(CLSJSONWriter* w, const CLSWritableContext& writable) {
    CLSJSONWriterBeginRecord(w, "exception");
    CLSJSONWriterBeginObject(w);
    CLSExceptionRecord* stored = nullptr;
    CLSExceptionRecord record;
    // The stored exception is written only if its copy holds a name, a reason or at least one
    // frame; otherwise the object stays empty.
    if (readAtomicPointer(writable.exception.record, &stored) && crash::safeRead(stored, &record, sizeof record) &&
        (record.name || record.reason || record.frameCount)) {
        CLSJSONWriterSafeStringEntry(w, "name", record.name, kReasonLimit);
        CLSJSONWriterSafeStringEntry(w, "reason", record.reason, kReasonLimit);
        if (record.frameCount > 0) {
            CLSJSONWriterKey(w, "backtrace");
            CLSJSONWriterBeginArray(w);
            // Frames are copied one at a time from the record's frame array, and the backtrace
            // stops at the first unreadable one.
            for (std::uint32_t i = 0; i < record.frameCount; ++i) {
                CLSFrame frame;
                if (!crash::safeRead(&record.frames[i], &frame, sizeof frame)) break;
                writeFrame(w, frame);
            }
            CLSJSONWriterEndArray(w);
        }
    }
    CLSJSONWriterEndObject(w);
    CLSJSONWriterEndRecord(w);
}

void writeThreads(CLSJSONWriter* w, std::size_t count, pid_t crashedThread) {
    CLSJSONWriterBeginRecord(w, "threads");
    CLSJSONWriterBeginObject(w);
    CLSJSONWriterKey(w, "threads");
    CLSJSONWriterBeginArray(w);
    // Each thread gets an array of frame addresses in capture-slot order. A thread that did not
    // answer still gets an empty array, so the indexes stay aligned with thread_names and
    // dispatch_queue_names.
    for (std::size_t i = 0; i < count; ++i) {
        const crash::ThreadSlot& slot = crash::ThreadCapture::slot(i);
        CLSJSONWriterBeginArray(w);
        if (slot.answered) {
            for (std::uint32_t f = 0; f < slot.frameCount; ++f) {
                CLSJSONWriterBeginObject(w);
                CLSJSONWriterUInt64Entry(w, "address", slot.frames[f]);
                CLSJSONWriterEndObject(w);
            }
        }
        CLSJSONWriterEndArray(w);
    }
    CLSJSONWriterEndArray(w);
    std::size_t crashed = crash::ThreadCapture::indexOf(crashedThread);
    // An index at or past the thread count is written as count + 1. For example, with 8 captured
    // threads and the crashed thread not found, crashed_thread is 9.
    if (crashed >= count) crashed = count + 1;
    CLSJSONWriterUInt64Entry(w, "crashed_thread", crashed);
    CLSJSONWriterUInt64Entry(w, "thread_count", count);
    CLSJSONWriterEndObject(w);
    CLSJSONWriterEndRecord(w);
}

void writeThreadState(CLSJSONWriter* w, const CLSReadOnlyContext& context, std::size_t count, pid_t crashedThread) {
    CLSJSONWriterBeginRecord(w, "thread_state");
    CLSJSONWriterBeginObject(w);
    // Registers are written only when the register dump is on and the crashed thread's slot
    // answered with registers; each one is keyed by its platform register name.
    if (context.registerDump) {
        std::size_t crashed = crash::ThreadCapture::indexOf(crashedThread);
        const crash::ThreadSlot* slot = crashed < count ? &crash::ThreadCapture::slot(crashed) : nullptr;
        if (slot && slot->answered && slot->hasRegisters) {
            const char* const* names = crash::registerNames();
            for (std::size_t i = 0; i < crash::kRegisterCount; ++i) {
                CLSJSONWriterUInt64Entry(w, names[i], slot->registers.values[i]);
            }
        } else {
            CLSDebugPrint("failed to get thread state\n");
        }
    }
    CLSJSONWriterEndObject(w);
    CLSJSONWriterEndRecord(w);
}

void writeProcessStats(CLSJSONWriter* w, const CLSReadOnlyContext& context) {
    CLSJSONWriterBeginRecord(w, "process_stats");
    CLSJSONWriterBeginObject(w);
    crash::MemoryStatistics memory;
    crash::TaskStatistics task;
    const bool haveMemory = crash::readMemoryStatistics(memory);
    if (!haveMemory) {
        CLSDebugPrint("Failed to get vm statistics\n");
        CLSDebugPrint("Unable to get process memory usage\n");
    }
    // Both lookups always run, so each failure is printed; the figures are written only if both
    // succeed.
    const bool haveTask = crash::readTaskStatistics(task, context.pageSize);
    if (!haveTask) {
        CLSDebugPrint("Failed to get task info\n");
        CLSDebugPrint("Unable to get process stats\n");
    }
    if (haveMemory && haveTask) {
        CLSJSONWriterUInt64Entry(w, "active", memory.active);
        CLSJSONWriterUInt64Entry(w, "inactive", memory.inactive);
        CLSJSONWriterUInt64Entry(w, "wired", memory.wired);
        CLSJSONWriterUInt64Entry(w, "freeMem", memory.free);
        CLSJSONWriterUInt64Entry(w, "virtual", task.virtualSize);
        CLSJSONWriterUInt64Entry(w, "resident", task.residentSize);
        CLSJSONWriterUInt64Entry(w, "user_time", task.userMicroseconds);
        CLSJSONWriterUInt64Entry(w, "sys_time", task.systemMicroseconds);
    }
    CLSJSONWriterEndObject(w);
    CLSJSONWriterEndRecord(w);
}

// Names follow the capture-slot order and are written whether or not the thread answered.
void writeThreadNames(CLSJSONWriter* w, std::size_t count) {
    CLSJSONWriterBeginRecord(w, "thread_names");
    CLSJSONWriterBeginArray(w);
    for (std::size_t i = 0; i < count; ++i) CLSJSONWriterArrayString(w, crash::ThreadCapture::slot(i).name);
    CLSJSONWriterEndArray(w);
    CLSJSONWriterEndRecord(w);
}

void writeQueueNames(CLSJSONWriter* w, std::size_t count) {
    CLSJSONWriterBeginRecord(w, "dispatch_queue_names");
    CLSJSONWriterBeginArray(w);
    for (std::size_t i = 0; i < count; ++i) {
        const crash::ThreadSlot& slot = crash::ThreadCapture::slot(i);
        // A queue label is trusted only from a thread that answered; the others get an empty
        // string.
        CLSJSONWriterArrayString(w, slot.answered ? slot.queueLabel : "");
    }
    CLSJSONWriterEndArray(w);
    CLSJSONWriterEndRecord(w);
}

void writeRuntime(CLSJSONWriter* w) {
    // No message-dispatch runtime here: there is never a selector.
    CLSJSONWriterBeginRecord(w, "runtime");
    CLSJSONWriterBeginObject(w);
    CLSJSONWriterStringEntry(w, "objc_selector", "");
    CLSJSONWriterEndObject(w);
    CLSJSONWriterEndRecord(w);
}

void writeStorage(CLSJSONWriter* w, const CLSReadOnlyContext& context) {
    CLSJSONWriterBeginRecord(w, "storage");
    CLSJSONWriterBeginObject(w);
    struct statfs volume{};
    if (context.device.dataVolumePath && statfs(context.device.dataVolumePath, &volume) == 0) {
        // Free space uses blocks available to unprivileged users. For example, 1000 such blocks of
        // 4096 bytes are written as 4096000. Nothing is written if the path is unset or statfs
        // fails.
        const auto blockSize = static_cast<std::uint64_t>(volume.f_bsize);
        CLSJSONWriterUInt64Entry(w, "free", static_cast<std::uint64_t>(volume.f_bavail) * blockSize);
        CLSJSONWriterUInt64Entry(w, "total", static_cast<std::uint64_t>(volume.f_blocks) * blockSize);
    }
    CLSJSONWriterEndObject(w);
    CLSJSONWriterEndRecord(w);
}

void writeUser(CLSJSONWriter* w, const CLSCustomData& custom) {
    CLSJSONWriterBeginRecord(w, "user");
    CLSJSONWriterBeginObject(w);
    const char* name = custom.userName.load(std::memory_order_acquire);
    const char* id = custom.userIdentifier.load(std::memory_order_acquire);
    const char* email = custom.userEmail.load(std::memory_order_acquire);
    // If any one of the three user fields is set, all three keys are written, each read with a
    // limit of kValueLimit (1024).
    if (name || id || email) {
        CLSJSONWriterSafeStringEntry(w, "name", name, kValueLimit);
        CLSJSONWriterSafeStringEntry(w, "id", id, kValueLimit);
        CLSJSONWriterSafeStringEntry(w, "email", email, kValueLimit);
    }
    CLSJSONWriterEndObject(w);
    CLSJSONWriterEndRecord(w);
}

void writeLog(CLSJSONWriter* w, const CLSCustomData& custom) {
    CLSJSONWriterBeginRecord(w, "log");
    CLSJSONWriterBeginObject(w);
    // The ring log's current write offset at crash time, read once.
    CLSJSONWriterUInt64Entry(w, "last_offset", custom.logOffset.load());
    CLSJSONWriterEndObject(w);
    CLSJSONWriterEndRecord(w);
}

void renameLog(const CLSCustomData& custom) {
    if (!custom.currentLogPath || !custom.crashLogPath) return;
    // The move from the current log path to the crash log path comes after the log record and
    // before the custom keys. A failed rename is only printed; the record still completes.
    if (rename(custom.currentLogPath, custom.crashLogPath) != 0) {
        CLSDebugLine().text("[Logging] Unable to rename log log to ").text(custom.crashLogPath).print();
    }
}

void writeCustomAttributes(CLSJSONWriter* w, const CLSCustomData& custom) {
    CLSJSONWriterBeginRecord(w, "custom_attributes");
    CLSJSONWriterBeginObject(w);
    CLSCustomKeyList* list = nullptr;
    CLSCustomKeyList header;
    if (readAtomicPointer(custom.keys, &list) && crash::safeRead(list, &header, sizeof header)) {
        // The entry count is clamped to the capacity of the block that was read. For example,
        // count 70 with capacity 64 writes 64 entries.
        const std::uint32_t count = header.count < header.capacity ? header.count : header.capacity;
        for (std::uint32_t i = 0; i < count; ++i) {
            CLSCustomKeyEntry entry;
            if (!crash::safeRead(&list->entries[i], &entry, sizeof entry)) break;
            // Entries without a key are skipped, and the loop moves on to the next one.
            if (!entry.key) continue;
            // The key is read like the value; an unreadable one is written as such.
            char key[kValueLimit + 1];
            // The key is copied into a local 1025-byte buffer before it is written. An entry whose
            // key cannot be read is skipped.
            if (!crash::safeReadString(entry.key, key, sizeof key)) continue;
            CLSJSONWriterSafeStringEntry(w, key, entry.value, kValueLimit);
        }
    }
    CLSJSONWriterEndObject(w);
    CLSJSONWriterEndRecord(w);
}

}  // namespace

// Async-signal context: it only reads the context, writes through the file descriptor and calls
// the guarded helpers. The caller must hold the crash claim.
void CLSCrashReportWrite(const CLSMachExceptionInfo* mach, int savedErrno, const siginfo_t* info,
                         const ucontext_t* userContext) noexcept {
    const CLSReadOnlyContext* context = gCLSContext;
    const CLSWritableContext* writable = gCLSWritableContext;
    // Without both contexts there is nothing to report, so no marker and no record are made.
    if (!context || !writable) return;

    // The empty marker is created before anything else, so it exists even if the record is cut
    // short later.
    int marker = open(context->crashMarkerPath, kRecordFlags, kRecordMode);
    if (marker >= 0) close(marker);
    // The record path is truncated on open. The writer is handed the descriptor even if open
    // failed.
    int fd = open(context->recordPath, kRecordFlags, kRecordMode);
    CLSJSONWriter writer;
    CLSJSONWriterInit(&writer, fd);
    CLSJSONWriter* w = &writer;

    writeSchema(w);
    writeMachException(w, *context, mach);
    // Signal details and errno are written only on the signal path; on the exception-server path
    // the mach_exception record carries the cause.
    writeSignal(w, *context, mach ? nullptr : info, mach ? 0 : savedErrno);

    // From here on reads of foreign memory and stack walks are guarded: a
    // damaged pointer or stack costs its field or frames, not the record.
    // Every other thread stops and tells its state; while they answer, the
    // records that do not depend on them are written.
    const pid_t crashedThread = mach ? mach->thread : crash::currentThreadId();
    // The guard is armed before any foreign memory is read and before the other threads are
    // stopped.
    crash::armFaultGuard();
    // The signal handler's user context goes to capture only on the signal path. The result is the
    // number of thread slots used by every thread record below.
    const std::size_t threads = crash::ThreadCapture::begin(mach ? nullptr : userContext);

    // These records read only the context, so they are written while the stopped threads fill
    // their slots.
    writeIdentity(w, *context);
    writeBuild(w, *context);
    writeProcessInfo(w, *context);
    writeExternalProcesses(w, *writable);
    writeHost(w, *context, *writable);
    writeExecutable(w, *context, *writable);
    writeBinaryImages(w, *writable);
    writeException(w, *writable);
    // Waits for the captures to complete before any slot is read.
    crash::ThreadCapture::finish();
    writeThreads(w, threads, crashedThread);
    writeThreadState(w, *context, threads, crashedThread);
    writeProcessStats(w, *context);
    writeThreadNames(w, threads);
    writeQueueNames(w, threads);
    writeRuntime(w);
    writeStorage(w, *context);
    writeUser(w, writable->custom);
    writeLog(w, writable->custom);
    // The rename happens after last_offset has been recorded, so that offset refers to the file
    // now at the crash log path.
    renameLog(writable->custom);
    writeCustomAttributes(w, writable->custom);

    // Cleanup order: close the record, let the stopped threads run again, and disarm the guard
    // last so thread resumption is still covered by it.
    if (fd >= 0) close(fd);
    crash::ThreadCapture::resume();
    crash::disarmFaultGuard();
}
