/*
 * Runs the exception server thread. For each message received on the server port, it hands the
 * saved registrations back, lets the callback write the crash record, forwards the exception to
 * one matching saved registration and replies with that result. It reads gCLSContext->mach, which
 * CLSMachExceptionInstall filled before starting the thread. A receive or reply error ends the
 * loop and the thread.
 */
#include <signal.h>
#include <sys/prctl.h>

#include "CLSCrashReportWrite.h"
#include "CLSDebugPrint.h"
#include "CLSMachException.h"

namespace crash = platform::crash;

namespace {

// Restores each saved registration and collects the masks they cover. The part of the server's own
// mask that no saved entry covers is set to the null port. Example: a mask of bad access and bad
// instruction with one saved entry for bad access leaves bad instruction, which is unset. A failed
// restore is only logged, and its mask still counts as covered.
void giveBackRegistrations(const CLSMachContext& mach) {
    std::uint32_t restored = 0;
    for (std::uint32_t i = 0; i < mach.savedCount; ++i) {
        const crash::ExceptionRegistration& saved = mach.saved[i];
        if (crash::MachExceptionPorts::set(saved.mask, saved.port, saved.behavior, saved.flavor) != crash::kKernSuccess) {
            CLSDebugLine().text("[Mach] unable to restore original port: ").number(saved.port).print();
        }
        restored |= saved.mask;
    }
    const std::uint32_t rest = mach.mask & ~restored;
    if (rest && crash::MachExceptionPorts::set(rest, crash::kMachPortNull, 0, 0) != crash::kKernSuccess) {
        CLSDebugLine().text("[Mach] unable to unset unregistered mask: ").hex(rest).print();
    }
}

}  // namespace

// Returns whether this call wrote a crash record. A software exception that carries a signal other
// than SIGSEGV returns false without writing and leaves the record to the signal handler. A lost
// claim also returns false.
bool CLSMachExceptionCallback(const CLSMachExceptionInfo& exception) noexcept {
    CLSDebugLine()
        .text("[Mach] exception: ")
        .hex(static_cast<std::uint32_t>(exception.exception))
        .text(", count: ")
        .number(exception.codeCount)
        .text(", code: ")
        .hex(exception.codeCount > 0 ? static_cast<std::uint64_t>(exception.codes[0]) : 0)
        .text(" ")
        .hex(exception.codeCount > 1 ? static_cast<std::uint64_t>(exception.codes[1]) : 0)
        .print();
    if (exception.exception == crash::kExcSoftware && exception.codeCount == 2 &&
        exception.codes[0] == crash::kExcSoftSignal && exception.codes[1] != SIGSEGV) {
        return false;
    }
    // Only the winner of the claim writes and finishes the record; a signal handler that loses the
    // claim waits for that finish instead.
    if (!CLSCrashClaim()) return false;
    CLSCrashReportWrite(&exception, 0, nullptr, nullptr);
    CLSCrashFinish();
    return true;
}

// Picks the raise message id from the registration's behavior with the codes flag stripped, so a
// behavior maps to the same id with or without that flag. The send itself gets the unstripped
// behavior and the flavor. An unknown behavior returns KERN_FAILURE without sending.
int CLSMachExceptionForwardPort(const CLSMachExceptionInfo& exception,
                                const crash::ExceptionRegistration& registration) noexcept {
    CLSDebugLine()
        .text("[Mach] Forwarding exception: ")
        .hex(static_cast<std::uint32_t>(exception.exception))
        .text(", port: ")
        .number(registration.port)
        .text(" behavior: ")
        .number(registration.behavior)
        .text(", flavor: ")
        .number(registration.flavor)
        .text(")")
        .print();
    std::uint32_t id;
    switch (registration.behavior & ~crash::kMachExceptionCodes) {
        case crash::kExceptionDefault:
            id = crash::kRaiseRequestId;
            break;
        case crash::kExceptionState:
            id = crash::kRaiseStateRequestId;
            break;
        case crash::kExceptionStateIdentity:
            id = crash::kRaiseStateIdentityRequestId;
            break;
        default:
            CLSDebugLine().text("[Mach] CLSMachExceptionForwardPort: unknown behavior ").number(registration.behavior).print();
            return crash::kKernFailure;
    }
    int result = crash::MachExceptionPorts::send(registration.port, id, registration.behavior, registration.flavor,
                                                 exception);
    if (result != crash::kKernSuccess) {
        // The message tells a plain raise apart from the two raises that carry thread state.
        CLSDebugLine()
            .text(id == crash::kRaiseRequestId
                      ? "[Mach] CLSMachExceptionForwardPort: failed to forward exception ("
                      : "[Mach] CLSMachExceptionForwardPort: failed to forward exception with thread state (")
            .number(result)
            .text(")")
            .print();
    }
    return result;
}

// Forwards to the first saved registration whose mask covers this exception's type and whose port,
// behavior and flavor are all nonzero. Later matches are never tried, even when that send fails.
// With no match the result is KERN_FAILURE, which becomes the reply.
int CLSMachExceptionForwardToRegisteredPorts(const CLSMachExceptionInfo& exception) noexcept {
    const CLSMachContext& mach = gCLSContext->mach;
    for (std::uint32_t i = 0; i < mach.savedCount; ++i) {
        const crash::ExceptionRegistration& saved = mach.saved[i];
        if (!(saved.mask & crash::exceptionMask(exception.exception))) {
            CLSDebugPrint("[Mach] Skipping registered port - mask does not match\n");
            continue;
        }
        if (saved.port == crash::kMachPortNull || saved.behavior == 0 || saved.flavor == 0) {
            CLSDebugPrint("[Mach] Skipping registered port - it is invalid\n");
            continue;
        }
        return CLSMachExceptionForwardPort(exception, saved);
    }
    return crash::kKernFailure;
}

void* CLSMachExceptionServer(void*) noexcept {
    prctl(PR_SET_NAME, "com.kravlo.MachExceptionServer", 0, 0, 0);
    const CLSMachContext& mach = gCLSContext->mach;
    for (;;) {
        crash::ExceptionMessage request;
        int received = crash::MachExceptionPorts::receive(mach.serverPort, request);
        if (received != crash::kKernSuccess) {
            CLSDebugLine().text("[Mach] error receving mach_msg (").number(received).text(")").print();
            return nullptr;
        }
        // This runs before the callback, so from this point exceptions no longer reach this port.
        giveBackRegistrations(mach);
        const CLSMachExceptionInfo& exception = request.info;
        // A null callback skips writing and marking, but the exception is still forwarded and
        // answered.
        if (mach.callback && mach.callback(exception)) CLSCrashHandledMark();
        const int result = CLSMachExceptionForwardToRegisteredPorts(exception);
        // Every request is answered, whatever the callback did; a failed reply ends the thread.
        if (const int replied = crash::MachExceptionPorts::reply(request, result); replied != crash::kKernSuccess) {
            CLSDebugLine().text("[Mach] mach_msg reply failed (").number(replied).text(")").print();
            return nullptr;
        }
    }
}
