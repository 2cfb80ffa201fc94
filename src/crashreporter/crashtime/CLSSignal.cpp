/*
 * Installs, runs and removes the crash signal handlers. CLSSignalInstall puts the context's
 * alternate stack in place and records the stack it displaced. It then installs CLSSignalHandler
 * for each signal of kCLSSignals and saves each non-default previous action in
 * gCLSContext->signal, by index. The handler writes the crash record or waits for another thread's
 * record. CLSSignalRestorePrevious then puts the saved state back before the signal is raised
 * again.
 */
#include "CLSSignal.h"

#include <cerrno>
#include <cstdint>
#include <unistd.h>

#include "CLSContext.h"
#include "CLSCrashReportWrite.h"
#include "CLSDebugPrint.h"

namespace {

// The longest time, five seconds, that a thread losing the claim waits for the winner's record
// before going on.
constexpr std::uint64_t kSecondCrashWaitNanoseconds = 5'000'000'000ull;

// A failure for one signal is only logged, and the loop still resets the remaining signals.
void setDefaultActions() {
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int signal : kCLSSignals) {
        if (sigaction(signal, &fallback, nullptr) != 0)
            CLSDebugLine().text("Unable to set default handler for ").number(signal).text(" (errno ").number(errno).text(")").print();
    }
}

}  // namespace

void CLSSignalInstall() noexcept {
    CLSReadOnlyContext* context = gCLSContext;
    if (!context) return;
    CLSSignalContext& saved = context->signal;
    // Without an alternate stack none is set, though the handlers below still ask for SA_ONSTACK.
    if (saved.alternateStack) {
        stack_t stack{};
        stack.ss_sp = saved.alternateStack;
        stack.ss_size = kCLSSignalStackSize;
        stack.ss_flags = 0;
        stack_t previous{};
        if (sigaltstack(&stack, &previous) != 0) {
            CLSDebugLine().text("Unable to setup stack (errno ").number(errno).text(")").print();
        } else if (!(previous.ss_flags & SS_DISABLE) && previous.ss_sp != saved.alternateStack) {
            if (saved.hadPreviousStack && previous.ss_sp != saved.previousStack.ss_sp) {
                CLSDebugLine()
                    .text("Installed a stack, but the original did not match our saved stack ")
                    .address(previous.ss_sp)
                    .text(" ")
                    .address(saved.previousStack.ss_sp)
                    .print();
            }
            saved.previousStack = previous;
            // The flags are cleared so the later sigaltstack call restores that stack as enabled.
            saved.previousStack.ss_flags = 0;
            saved.hadPreviousStack = true;
        }
    }
    for (int i = 0; i < kCLSSignalCount; ++i) {
        struct sigaction action{};
        action.sa_sigaction = CLSSignalHandler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        struct sigaction previous{};
        if (sigaction(kCLSSignals[i], &action, &previous) != 0) {
            CLSDebugLine().text("Unable to install handler for ").number(kCLSSignals[i]).text(" (errno ").number(errno).text(")").print();
            continue;
        }
        // An action counts as default only when it lacks SA_SIGINFO and its handler is SIG_DFL.
        // Default slots are zeroed and never restored, because setDefaultActions already covers
        // them.
        const bool isDefault = !(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_DFL;
        saved.hadPrevious[i] = !isDefault;
        if (isDefault) {
            saved.previous[i] = {};
        } else {
            saved.previous[i] = previous;
        }
    }
}

void CLSSignalRestorePrevious() noexcept {
    CLSReadOnlyContext* context = gCLSContext;
    // Defaults are set first, even with no context, so a signal whose saved action was default
    // stays default and only the others are then replaced.
    setDefaultActions();
    if (!context) return;
    const CLSSignalContext& saved = context->signal;
    if (saved.hadPreviousStack) sigaltstack(&saved.previousStack, nullptr);
    for (int i = 0; i < kCLSSignalCount; ++i) {
        if (saved.hadPrevious[i]) sigaction(kCLSSignals[i], &saved.previous[i], nullptr);
    }
}

void CLSSignalHandler(int signal, siginfo_t* info, void* userContext) noexcept {
    const int savedErrno = errno;
    errno = 0;
    setDefaultActions();
    sigset_t all;
    sigfillset(&all);
    if (sigprocmask(SIG_UNBLOCK, &all, nullptr) != 0) {
        CLSDebugPrint("Unable to unmask signals - we risk infinite recursion here.");
    }
    // Pointers below 16384 are treated as absent, so the writer gets null rather than a near-null
    // address.
    if (reinterpret_cast<std::uintptr_t>(info) < 16384) info = nullptr;
    if (reinterpret_cast<std::uintptr_t>(userContext) < 16384) userContext = nullptr;
    CLSDebugLine().text("signal ").number(signal).text(", info ").address(info).text(", uapVoid ").address(userContext).print();
    if (CLSCrashClaim()) {
        // The errno captured on entry goes into the record, not the value cleared above.
        CLSCrashReportWrite(nullptr, savedErrno, info, static_cast<const ucontext_t*>(userContext));
        CLSCrashFinish();
    } else {
        CLSCrashWaitFinished(kSecondCrashWaitNanoseconds);
    }
    CLSSignalRestorePrevious();
    // errno is put back before raising, so the restored handler sees the value the crashing thread
    // had.
    errno = savedErrno;
    // Only a failing raise ends the process here; after a successful raise the handler returns.
    if (raise(signal) != 0) {
        CLSDebugLine().text("Unable to re-raise signal ").number(signal).print();
        _exit(128 + signal);
    }
}
