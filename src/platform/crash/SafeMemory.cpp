#include "SafeMemory.h"

#include <atomic>
#include <cerrno>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include "SignalSafeIO.h"

namespace platform::crash {

namespace {

constexpr std::uintptr_t kPageSize = 4096;  // the smallest page: reads never cross one unknowingly

thread_local sigjmp_buf* tlsRecovery = nullptr;
std::atomic<bool> gArmed{false};
struct sigaction gSavedSegv{};
struct sigaction gSavedBus{};

void guardHandler(int signal, siginfo_t*, void*) {
    if (sigjmp_buf* recovery = tlsRecovery) siglongjmp(*recovery, 1);
    // Not inside a guarded section: the fault takes its default action when
    // the faulting instruction runs again.
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
}

ssize_t readRange(const void* source, void* destination, std::size_t length) noexcept {
    iovec local{destination, length};
    iovec remote{const_cast<void*>(source), length};
    int saved = errno;
    ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    errno = saved;
    return n;
}

// The guarded copies read memory that may belong to no live object (past a
// block's end, freed blocks, other threads' stacks, while they change it):
// on purpose, so the sanitizers do not watch them.
#define LANTREL_UNCHECKED_READS __attribute__((no_sanitize("address", "thread")))

// Copies under the guard; false when the copy faulted.
LANTREL_UNCHECKED_READS bool guardedCopy(const void* source, void* destination, std::size_t length) noexcept {
    sigjmp_buf recovery;
    sigjmp_buf* const previous = tlsRecovery;
    if (sigsetjmp(recovery, 0) != 0) {
        tlsRecovery = previous;
        return false;
    }
    tlsRecovery = &recovery;
    const volatile char* from = static_cast<const volatile char*>(source);
    char* to = static_cast<char*>(destination);
    for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
    tlsRecovery = previous;
    return true;
}

// Copies a string under the guard: the byte count copied before the NUL,
// or -1 when the copy faulted or no NUL came within capacity bytes.
LANTREL_UNCHECKED_READS long guardedCopyString(const void* source, char* destination, std::size_t capacity) noexcept {
    sigjmp_buf recovery;
    sigjmp_buf* const previous = tlsRecovery;
    volatile std::size_t copied = 0;
    if (sigsetjmp(recovery, 0) != 0) {
        tlsRecovery = previous;
        destination[copied < capacity ? copied : capacity - 1] = '\0';
        return -1;
    }
    tlsRecovery = &recovery;
    const volatile char* from = static_cast<const volatile char*>(source);
    for (std::size_t i = 0; i < capacity; ++i) {
        const char c = from[i];
        destination[i] = c;
        copied = i + 1;
        if (c == '\0') {
            tlsRecovery = previous;
            return static_cast<long>(i);
        }
    }
    tlsRecovery = previous;
    destination[capacity - 1] = '\0';
    return -1;
}

}  // namespace

sigjmp_buf*& faultRecoveryPoint() noexcept { return tlsRecovery; }

bool faultGuardArmed() noexcept { return gArmed.load(std::memory_order_acquire); }

void armFaultGuard() noexcept {
    struct sigaction guard{};
    guard.sa_sigaction = guardHandler;
    // Not deferred: the signal stays unblocked, so a recovery by siglongjmp
    // without a saved mask leaves the mask as it was.
    guard.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&guard.sa_mask);
    sigaction(SIGSEGV, &guard, &gSavedSegv);
    sigaction(SIGBUS, &guard, &gSavedBus);
    gArmed.store(true, std::memory_order_release);
}

void disarmFaultGuard() noexcept {
    gArmed.store(false, std::memory_order_release);
    sigaction(SIGSEGV, &gSavedSegv, nullptr);
    sigaction(SIGBUS, &gSavedBus, nullptr);
}

bool safeRead(const void* source, void* destination, std::size_t length) noexcept {
    if (length == 0) return true;
    if (!source || !destination) return false;
    if (faultGuardArmed()) return guardedCopy(source, destination, length);
    return readRange(source, destination, length) == static_cast<ssize_t>(length);
}

bool safeReadString(const void* source, char* destination, std::size_t capacity) noexcept {
    if (capacity == 0) return false;
    destination[0] = '\0';
    if (!source) return false;
    if (faultGuardArmed()) return guardedCopyString(source, destination, capacity) >= 0;
    // Page by page: a page is either readable as a whole or not at all, so
    // this fails exactly where a byte-by-byte read would.
    auto address = reinterpret_cast<std::uintptr_t>(source);
    std::size_t used = 0;
    while (used < capacity) {
        std::size_t toPageEnd = kPageSize - (address + used) % kPageSize;
        std::size_t want = capacity - used;
        if (want > toPageEnd) want = toPageEnd;
        if (readRange(reinterpret_cast<const void*>(address + used), destination + used, want) !=
            static_cast<ssize_t>(want)) {
            destination[used] = '\0';
            return false;
        }
        for (std::size_t i = used; i < used + want; ++i) {
            if (destination[i] == '\0') return true;
        }
        used += want;
    }
    destination[capacity - 1] = '\0';
    return false;
}

void safeReadHex(const void* source, std::size_t length, char* destination) noexcept {
    static const char kDigits[] = "0123456789abcdef";
    unsigned char bytes[kMaxIdentifierBytes];
    if (length == 0 || length > kMaxIdentifierBytes || !safeRead(source, bytes, length)) {
        copyText(destination, sizeof "(invalid)", "(invalid)");
        return;
    }
    for (std::size_t i = 0; i < length; ++i) {
        destination[2 * i] = kDigits[bytes[i] >> 4];
        destination[2 * i + 1] = kDigits[bytes[i] & 0xf];
    }
    destination[2 * length] = '\0';
}

}  // namespace platform::crash
