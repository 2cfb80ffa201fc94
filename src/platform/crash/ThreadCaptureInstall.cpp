// The start-time part of ThreadCapture: reserving the signal and installing
// its handler.

#include <signal.h>

#include "ThreadCapture.h"

namespace platform::crash {

// Each slot is ThreadSlot-sized, so the slot region is that size times the thread count.
std::size_t ThreadCapture::bytesNeeded(std::size_t threads) { return threads * sizeof(ThreadSlot); }

// Only whole slots count. If the region holds less than one ThreadSlot, install() answers false
// before adopt() or sigaction() runs.
bool ThreadCapture::install(void* memory, std::size_t bytes) {
    const std::size_t capacity = bytes / sizeof(ThreadSlot);
    if (!memory || capacity == 0) return false;
    void (*handler)(int, siginfo_t*, void*) = nullptr;
    // adopt() stores the slots and the signal number, and fills `handler` through its reference
    // parameter. The sigaction() below registers that handler for captureSignal().
    adopt(memory, capacity, SIGRTMAX - 2, handler);
    struct sigaction action{};
    action.sa_sigaction = handler;
    // SA_SIGINFO selects the three-argument handler that receives the context. SA_ONSTACK runs it
    // on the thread's alternate signal stack when one is set. SA_RESTART resumes interrupted
    // system calls.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(captureSignal(), &action, nullptr) == 0;
}

}  // namespace platform::crash
