/*
 * Keeps two pieces of per-thread state for a crash handler. The first is a label pointer that
 * QueueLabelScope swaps in and out like a stack, and that publishedQueueLabel reads without a
 * lock. The second is an alternate signal stack: ensureThreadSignalStack maps it at most once per
 * thread, and the thread-local ThreadSignalStack takes it down when the thread exits. The mapping
 * starts with one inaccessible guard page below the usable stack.
 */
#include "ThreadCrashState.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// Constant-initialised, so that a signal handler reads it directly.
thread_local const char* tlsQueueLabel = nullptr;

// The alternate stack this thread got from ensureThreadSignalStack().
struct ThreadSignalStack {
    // Stays null until ensureThreadSignalStack succeeds, and the destructor does nothing while it
    // is null.
    void* mapping = nullptr;
    std::size_t mappingSize = 0;
    stack_t previous{};

    ~ThreadSignalStack() {
        if (!mapping) return;
        stack_t current{};
        // The old stack goes back only while ours is still the installed one; a stack someone
        // installed later is left alone.
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == stackBase()) {
            // Never unmap the stack a handler runs on.
            if (current.ss_flags & SS_ONSTACK) return;
            stack_t restore = previous;
            // A null previous stack means the thread had none, so disabling is what restores that
            // state.
            if (restore.ss_sp == nullptr) restore.ss_flags = SS_DISABLE;
            sigaltstack(&restore, nullptr);
        }
        munmap(mapping, mappingSize);
    }

    void* stackBase() const { return static_cast<char*>(mapping) + guardSize(); }
    static std::size_t guardSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
};

thread_local ThreadSignalStack tlsSignalStack;

}  // namespace

const char* publishedQueueLabel() noexcept {
    if (tlsQueueLabel) return tlsQueueLabel;
    // Only the thread whose id equals the process id answers "main" without having published a
    // label.
    if (syscall(SYS_gettid) == getpid()) return "main";
    return nullptr;
}

QueueLabelScope::QueueLabelScope(const char* label) noexcept : previous_(tlsQueueLabel) { tlsQueueLabel = label; }

QueueLabelScope::~QueueLabelScope() { tlsQueueLabel = previous_; }

void ensureThreadSignalStack() {
    ThreadSignalStack& own = tlsSignalStack;
    if (own.mapping) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0) return;
    if (!(current.ss_flags & SS_DISABLE)) return;  // the thread has one already
    const std::size_t guard = ThreadSignalStack::guardSize();
    const std::size_t size = guard + kThreadSignalStackSize;
    // MAP_NORESERVE reserves no swap for pages that are never touched.
    void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) return;
    // The lowest page becomes the guard, so the usable stack begins one page above the mapping,
    // where stackBase() also points.
    if (mprotect(mapping, guard, PROT_NONE) != 0) {
        munmap(mapping, size);
        return;
    }
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + guard;
    stack.ss_size = kThreadSignalStackSize;
    stack.ss_flags = 0;
    // Saves the thread's earlier stack in previous, which the destructor puts back.
    if (sigaltstack(&stack, &own.previous) != 0) {
        munmap(mapping, size);
        return;
    }
    own.mapping = mapping;
    own.mappingSize = size;
}

}  // namespace platform
