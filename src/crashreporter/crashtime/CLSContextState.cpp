// The context's process-wide pointers and crash flags: read and changed by
// the crash handlers, so async-signal-safe.

#include "CLSContext.h"
#include "platform/crash/SignalSafeIO.h"

// Holds the two process-wide context pointers and the crash-state word that crash handlers read
// and change without locks. The state moves from none to writing (CLSCrashClaim) and then to
// written (CLSCrashFinish), or straight from none to written (CLSCrashHandledMark). Waiters sleep
// on that word with a futex until a written mark wakes them or their deadline passes.
CLSReadOnlyContext* gCLSContext = nullptr;
CLSWritableContext* gCLSWritableContext = nullptr;

namespace {

// Gives the futex calls the address of the crash-state word; every caller checks
// gCLSWritableContext for null first.
const std::uint32_t* stateWord() { return reinterpret_cast<const std::uint32_t*>(&gCLSWritableContext->crashState); }

}  // namespace

bool CLSContextIsInitialized() noexcept {
    // The fence orders this check after every earlier memory access of the calling thread.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    CLSWritableContext* writable = gCLSWritableContext;
    // Only bit 0 of the initialized byte counts, so other bits there do not report the context as
    // ready.
    return writable && (writable->initialized.load(std::memory_order_acquire) & 1) != 0;
}

bool CLSCrashClaim() noexcept {
    if (!gCLSWritableContext) return false;
    std::uint32_t none = kCLSCrashNone;
    // The compare-exchange lets only the caller that finds the state at none move it to writing;
    // every later or concurrent caller gets false.
    return gCLSWritableContext->crashState.compare_exchange_strong(none, kCLSCrashWriting, std::memory_order_acq_rel);
}

void CLSCrashFinish() noexcept {
    if (!gCLSWritableContext) return;
    gCLSWritableContext->crashState.store(kCLSCrashWritten, std::memory_order_release);
    // Wakes up to 1 << 30 sleepers, which in practice means every thread blocked in
    // CLSCrashWaitFinished.
    platform::crash::futexWake(stateWord(), 1 << 30);
}

bool CLSCrashHandled() noexcept {
    return gCLSWritableContext && gCLSWritableContext->crashState.load(std::memory_order_acquire) != kCLSCrashNone;
}

void CLSCrashWaitFinished(std::uint64_t timeoutNanoseconds) noexcept {
    if (!gCLSWritableContext) return;
    const std::uint64_t deadline = platform::crash::monotonicNanoseconds() + timeoutNanoseconds;
    for (;;) {
        std::uint32_t state = gCLSWritableContext->crashState.load(std::memory_order_acquire);
        // It returns at once unless some thread is writing. For none that is because nobody
        // claimed; for written, the record is done.
        if (state != kCLSCrashWriting) return;
        std::uint64_t now = platform::crash::monotonicNanoseconds();
        if (now >= deadline) return;
        // The wait passes the state just read, so it does not sleep if the word has already
        // changed, and only the time left before the deadline. A spurious or early wake goes back
        // round the loop: with a 2 s timeout and a wake after 0.5 s, it sleeps again for at most
        // 1.5 s.
        platform::crash::futexWait(stateWord(), state, deadline - now);
    }
}

void CLSCrashHandledMark() noexcept {
    if (!gCLSWritableContext) return;
    std::uint32_t none = kCLSCrashNone;
    // A direct move from none to written. If another thread has already claimed the crash, this
    // does nothing and wakes nobody.
    if (gCLSWritableContext->crashState.compare_exchange_strong(none, kCLSCrashWritten, std::memory_order_acq_rel)) {
        platform::crash::futexWake(stateWord(), 1 << 30);
    }
}
