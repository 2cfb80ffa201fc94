/*
 * Sets up the exception server at start time. Unless a debugger is attached, it allocates a port
 * with a send right and swaps it in for the server mask, saving the registrations it replaced into
 * the context. It then starts a detached server thread on the context's stack. The port, mask and
 * callback go into the context before the thread starts, because the server reads them. installed
 * is set only once the thread is running, and a failed start puts the saved registrations back.
 */
#include <pthread.h>

#include "CLSCollectors.h"
#include "CLSDebugPrint.h"
#include "CLSMachException.h"
#include "CLSNames.h"
#include "platform/crash/ProcessInfo.h"

namespace crash = platform::crash;

void CLSMachExceptionInstall(std::uint32_t maskToLeave) {
    CLSReadOnlyContext* context = gCLSContext;
    if (!context) return;
    CLSMachContext& mach = context->mach;
    auto debugger = crash::debuggerAttached();
    if (!debugger) CLSDebugPrint("unable to read the process status while checking for a debugger\n");
    // A failed status read counts as no debugger, so the server is still installed.
    const bool attached = debugger.value_or(false);
    if (attached) {
        // Zero saved registrations means nothing is later given back or forwarded.
        mach.savedCount = 0;
        return;
    }
    const crash::MachPort port = crash::MachExceptionPorts::allocatePort();
    if (port == crash::kMachPortNull) {
        CLSDebugPrint("[Mach] mach_port_allocate failed\n");
        return;
    }
    if (const int result = crash::MachExceptionPorts::insertSendRight(port); result != crash::kKernSuccess) {
        CLSDebugLine().text("[Mach] mach_port_insert_right ").number(result).print();
        return;
    }
    const std::string version = CLSSystemVersion();
    // attached is always false on this path, so the breakpoint mask is included unless maskToLeave
    // removes it.
    const std::uint32_t mask = CLSMachExceptionServerMask(version.c_str(), attached, maskToLeave);
    // The swap fills mach.saved with at most kExceptionTypeLimit replaced registrations and stores
    // their number in savedCount.
    if (const int result = crash::MachExceptionPorts::swap(mask, port,
                                                           crash::kExceptionDefault | crash::kMachExceptionCodes,
                                                           crash::kThreadStateNone, mach.saved,
                                                           crash::kExceptionTypeLimit, &mach.savedCount);
        result != crash::kKernSuccess) {
        CLSDebugLine().text("[Mach] task_swap_exception_ports ").number(result).print();
        return;
    }
    // These fields are written before pthread_create because the new thread reads them as soon as
    // it runs.
    mach.serverPort = port;
    mach.mask = mask;
    mach.callback = CLSMachExceptionCallback;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        CLSDebugPrint("[Mach] pthread_attr_init\n");
        return;
    }
    const char* failure = nullptr;
    if (pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) != 0) {
        failure = "[Mach] pthread_attr_setdetachstate\n";
    } else if (pthread_attr_setstack(&attributes, mach.stack, kCLSMachStackSize) != 0) {
        failure = "[Mach] pthread_attr_setstack\n";
    } else if (pthread_create(&mach.thread, &attributes, CLSMachExceptionServer, nullptr) != 0) {
        failure = "[Mach] pthread_create\n";
    }
    // The attributes are destroyed on every path after a successful init, whether or not the
    // thread started.
    pthread_attr_destroy(&attributes);
    if (failure) {
        CLSDebugPrint(failure);
        // Nobody would answer: give the registrations back.
        for (std::uint32_t i = 0; i < mach.savedCount; ++i) {
            const auto& saved = mach.saved[i];
            crash::MachExceptionPorts::set(saved.mask, saved.port, saved.behavior, saved.flavor);
        }
        return;
    }
    // Reached only when the thread was created.
    mach.installed = true;
}
