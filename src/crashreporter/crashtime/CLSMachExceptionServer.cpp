#include <signal.h>
#include <sys/prctl.h>

#include "CLSCrashReportWrite.h"
#include "CLSDebugPrint.h"
#include "CLSMachException.h"

namespace crash = platform::crash;

namespace {

void giveBackRegistrations(const CLSMachContext& mach) {
    std::uint32_t restored = 0;
    for (std::uint32_t i = 0; i < mach.savedCount; ++i) {
        const crash::ExceptionRegistration& saved = mach.saved[i];
        if (crash::MachExceptionPorts::set(saved.mask, saved.port, saved.behavior, saved.flavor) != crash::kKernSuccess) {
            CLSDebugPrint("[Mach] unable to restore original port: %d");
        }
        restored |= saved.mask;
    }
    const std::uint32_t rest = mach.mask & ~restored;
    if (rest && crash::MachExceptionPorts::set(rest, crash::kMachPortNull, 0, 0) != crash::kKernSuccess) {
        CLSDebugPrint("[Mach] unable to unset unregistered mask: 0x%x");
    }
}

}  // namespace

bool CLSMachExceptionCallback(const CLSMachExceptionInfo& exception) noexcept {
    CLSDebugPrint("[Mach] exception: 0x%x, count: %d, code: 0x%llx 0x%llx\n");
    if (exception.exception == crash::kExcSoftware && exception.codeCount == 2 &&
        exception.codes[0] == crash::kExcSoftSignal && exception.codes[1] != SIGSEGV) {
        return false;
    }
    if (!CLSCrashClaim()) return false;
    CLSCrashReportWrite(&exception, 0, nullptr, nullptr);
    CLSCrashFinish();
    return true;
}

int CLSMachExceptionForwardPort(const CLSMachExceptionInfo& exception,
                                const crash::ExceptionRegistration& registration) noexcept {
    CLSDebugPrint("[Mach] Forwarding exception: 0x%x, port: %d behavior: %d, flavor: %d)\n");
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
            CLSDebugPrint("[Mach] CLSMachExceptionForwardPort: unknown behavior %d\n");
            return crash::kKernFailure;
    }
    int result = crash::MachExceptionPorts::send(registration.port, id, registration.behavior, registration.flavor,
                                                 exception);
    if (result != crash::kKernSuccess) {
        CLSDebugPrint(id == crash::kRaiseRequestId
                          ? "[Mach] CLSMachExceptionForwardPort: failed to forward exception (%d)\n"
                          : "[Mach] CLSMachExceptionForwardPort: failed to forward exception with thread state (%d)\n");
    }
    return result;
}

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
            CLSDebugPrint("[Mach] error receving mach_msg (%d)\n");
            return nullptr;
        }
        giveBackRegistrations(mach);
        const CLSMachExceptionInfo& exception = request.info;
        if (mach.callback && mach.callback(exception)) CLSCrashHandledMark();
        const int result = CLSMachExceptionForwardToRegisteredPorts(exception);
        if (crash::MachExceptionPorts::reply(request, result) != crash::kKernSuccess) {
            CLSDebugPrint("[Mach] mach_msg reply failed (%d)\n");
            return nullptr;
        }
    }
}
