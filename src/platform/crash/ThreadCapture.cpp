/*
 * Collects every thread's name, registers, queue label and stack when the process crashes. adopt
 * takes zeroed slot memory from the caller and hands back captureHandler. begin lists
 * /proc/self/task, fills the calling thread's slot itself and sends the capture signal to each
 * other thread. captureHandler fills its own slot and then blocks. finish waits for answers until
 * a deadline and withdraws requests nobody took. resume releases the blocked threads. A slot goes
 * Idle, Asked, Working, Answered, and compare-exchanges on that state decide whether the handler
 * or finish owns it. So begin, finish and resume must come in that order.
 */
#include "ThreadCapture.h"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "../ThreadCrashState.h"
#include "SafeMemory.h"
#include "SignalSafeIO.h"

namespace platform::crash {

namespace {

enum SlotState : std::uint32_t { kSlotIdle = 0, kSlotAsked = 1, kSlotWorking = 2, kSlotAnswered = 3 };

ThreadSlot* gSlots = nullptr;
std::size_t gCapacity = 0;
std::size_t gCount = 0;
int gCaptureSignal = 0;
// The number of signals that tgkill accepted, which is the answer count that finish waits for.
std::uint32_t gAsked = 0;
std::uint64_t gDeadline = 0;
// Bumped by resume(); asked threads wait while it still has the value of
// their request.
std::atomic<std::uint32_t> gGeneration{0};
std::atomic<std::uint32_t> gAnswers{0};

// The calling thread's name (at most 15 bytes).
void ownName(char* name) {
    char buffer[16] = {};
    if (prctl(PR_GET_NAME, buffer, 0, 0, 0) != 0) buffer[0] = '\0';
    buffer[15] = '\0';
    copyText(name, kThreadNameCapacity, buffer);
}

void captureHandler(int, siginfo_t* info, void* context) {
    int savedErrno = errno;
    // Only a tgkill from this process counts. Any other delivery of the signal returns without
    // touching any slot.
    if (!info || info->si_code != SI_TKILL || info->si_pid != getpid() || !context) {
        errno = savedErrno;
        return;
    }
    const pid_t self = currentThreadId();
    ThreadSlot* slot = nullptr;
    for (std::size_t i = 0; i < gCount; ++i) {
        std::uint32_t asked = kSlotAsked;
        if (gSlots[i].tid.load(std::memory_order_relaxed) == self &&
            gSlots[i].state.compare_exchange_strong(asked, kSlotWorking, std::memory_order_acq_rel)) {
            slot = &gSlots[i];
            break;
        }
    }
    // Not asked, or asked too long ago (the crashing thread gave up on it).
    if (!slot) {
        errno = savedErrno;
        return;
    }
    const auto& uc = *static_cast<const ucontext_t*>(context);
    ownName(slot->name);
    registersFromContext(uc, slot->registers);
    slot->hasRegisters = true;
    const char* label = publishedQueueLabel();
    if (!label || !safeReadString(label, slot->queueLabel, sizeof slot->queueLabel)) slot->queueLabel[0] = '\0';
    slot->frameCount = static_cast<std::uint32_t>(walkStack(uc, slot->frames, kMaxFrames));
    // Read before the Answered store, because after that store finish may read and reuse the slot.
    const std::uint32_t generation = slot->generation;
    slot->state.store(kSlotAnswered, std::memory_order_release);
    gAnswers.fetch_add(1, std::memory_order_acq_rel);
    // Wakes the crashing thread's futexWait in finish.
    futexWake(futexWord(gAnswers), 1);
    while (gGeneration.load(std::memory_order_acquire) == generation) futexWait(futexWord(gGeneration), generation, 0);
    errno = savedErrno;
}

struct LinuxDirent64 {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// Fills the slots' thread ids from /proc/self/task (and resets the rest of
// each slot it fills).
std::size_t listThreads() {
    int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t count = 0;
    alignas(8) char buffer[4096];
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
            // entry->length is the record's full size, so this steps to the next record even when
            // the entry is skipped.
            at += entry->length;
            std::uint64_t tid = 0;
            const char* end = nullptr;
            // "." and ".." and any non-numeric name fail here.
            if (!parseDecimal(entry->name, &tid, &end) || *end != '\0') continue;
            // Threads beyond capacity are dropped, but the loop keeps draining the directory.
            if (count == gCapacity) continue;
            ThreadSlot& slot = gSlots[count++];
            slot.state.store(kSlotIdle, std::memory_order_relaxed);
            slot.tid.store(static_cast<std::int32_t>(tid), std::memory_order_relaxed);
        }
    }
    close(fd);
    return count;
}

void readThreadName(pid_t tid, char* name) {
    char path[64] = "/proc/self/task/";
    char digits[24];
    formatDecimal(static_cast<std::uint64_t>(tid), digits);
    appendText(path, sizeof path, digits);
    appendText(path, sizeof path, "/comm");
    long n = readFile(path, name, kThreadNameCapacity);
    if (n <= 0) {
        name[0] = '\0';
        return;
    }
    // comm ends with a newline, which the name drops.
    if (name[n - 1] == '\n') name[n - 1] = '\0';
}

}  // namespace

int ThreadCapture::captureSignal() noexcept { return gCaptureSignal; }

void ThreadCapture::adopt(void* memory, std::size_t capacity, int signal, void (*&handler)(int, siginfo_t*, void*)) noexcept {
    // Zeroed memory is an idle slot; constructing them all would make the
    // system back every page of them at once.
    gSlots = static_cast<ThreadSlot*>(memory);
    gCapacity = capacity;
    gCaptureSignal = signal;
    // Hands the handler back through the reference.
    handler = captureHandler;
}

std::size_t ThreadCapture::begin(const ucontext_t* ownContext) noexcept {
    if (!gSlots) return 0;
    const pid_t self = currentThreadId();
    const pid_t process = getpid();
    // Every slot records this value, and resume later moves past it.
    const std::uint32_t generation = gGeneration.load(std::memory_order_acquire);
    // Only the slots used before are touched: the rest stay untouched
    // (and unbacked) pages.
    for (std::size_t i = 0; i < gCount; ++i) {
        gSlots[i].state.store(kSlotIdle, std::memory_order_relaxed);
        gSlots[i].tid.store(0, std::memory_order_relaxed);
    }
    // Left at 0 while tids are rewritten, so a capture handler that runs meanwhile finds no slot.
    gCount = 0;
    gAnswers.store(0, std::memory_order_release);
    const std::size_t count = listThreads();
    gCount = count;

    // The calling thread first: its walk must not wait for threads that
    // are stopped inside the loader's lock.
    std::uint32_t asked = 0;
    for (std::size_t i = 0; i < count; ++i) {
        ThreadSlot& slot = gSlots[i];
        slot.answered = false;
        slot.hasRegisters = false;
        slot.frameCount = 0;
        slot.queueLabel[0] = '\0';
        slot.generation = generation;
        // The other slots only get their fields reset here. They are filled later by their own
        // threads.
        if (slot.tid.load(std::memory_order_relaxed) != self) continue;
        ownName(slot.name);
        const char* label = publishedQueueLabel();
        if (!label || !safeReadString(label, slot.queueLabel, sizeof slot.queueLabel)) slot.queueLabel[0] = '\0';
        slot.answered = true;
        if (ownContext) {
            registersFromContext(*ownContext, slot.registers);
            slot.hasRegisters = true;
            slot.frameCount = static_cast<std::uint32_t>(walkStack(*ownContext, slot.frames, kMaxFrames));
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        ThreadSlot& slot = gSlots[i];
        const pid_t tid = slot.tid.load(std::memory_order_relaxed);
        if (tid == self) continue;
        slot.state.store(kSlotAsked, std::memory_order_release);
        // A thread that exited since the listing makes tgkill fail. Its slot stays Asked until
        // finish withdraws it.
        if (syscall(SYS_tgkill, process, tid, gCaptureSignal) == 0) ++asked;
    }
    gAsked = asked;
    gDeadline = monotonicNanoseconds() + kThreadAnswerTimeoutNanoseconds;
    return count;
}

void ThreadCapture::finish() noexcept {
    const pid_t self = currentThreadId();
    for (;;) {
        std::uint32_t answers = gAnswers.load(std::memory_order_acquire);
        if (answers >= gAsked) break;
        std::uint64_t now = monotonicNanoseconds();
        if (now >= gDeadline) break;
        // Sleeps only while gAnswers still equals answers, and for at most the time left before
        // gDeadline.
        futexWait(futexWord(gAnswers), answers, gDeadline - now);
    }
    for (std::size_t i = 0; i < gCount; ++i) {
        ThreadSlot& slot = gSlots[i];
        if (slot.tid.load(std::memory_order_relaxed) == self) continue;
        // A thread that has not started to answer never will; one that is
        // still answering is not waited for, and what it writes later is
        // not read.
        std::uint32_t state = kSlotAsked;
        // On failure, state holds the slot's actual state. Working counts as not answered, since
        // its data may still be changing.
        if (!slot.state.compare_exchange_strong(state, kSlotIdle, std::memory_order_acq_rel)) {
            slot.answered = state == kSlotAnswered;
        }
        // Unanswered threads still get a name, read from their comm file.
        if (!slot.answered) readThreadName(slot.tid.load(std::memory_order_relaxed), slot.name);
    }
}

std::size_t ThreadCapture::capture(const ucontext_t* ownContext) noexcept {
    const std::size_t count = begin(ownContext);
    finish();
    return count;
}

void ThreadCapture::resume() noexcept {
    gGeneration.fetch_add(1, std::memory_order_acq_rel);
    // 1 << 30 wakes every waiting thread at once.
    futexWake(futexWord(gGeneration), 1 << 30);
}

std::size_t ThreadCapture::count() noexcept { return gCount; }

const ThreadSlot& ThreadCapture::slot(std::size_t index) noexcept { return gSlots[index]; }

std::size_t ThreadCapture::indexOf(pid_t tid) noexcept {
    for (std::size_t i = 0; i < gCount; ++i) {
        if (gSlots[i].tid.load(std::memory_order_relaxed) == tid) return i;
    }
    // gCount means the tid was not found.
    return gCount;
}

}  // namespace platform::crash
