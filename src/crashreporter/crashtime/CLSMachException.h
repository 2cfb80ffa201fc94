#pragma once

// The exception server: a thread of its own (on a 256 KiB stack from the
// context's arena, named "com.kravlo.MachExceptionServer") that receives
// the exceptions of the process from the exception-port stand-in
// (platform/crash/MachExceptionPorts.h).
//
// CLSMachExceptionInstall registers the server's port for bad access, bad
// instruction and arithmetic (guard from system version 6 on, breakpoint
// when no debugger is attached), minus the types the facade wants left to
// Unix signals, and keeps the registrations it replaced. With a debugger
// attached nothing is installed.
//
// For each exception the server:
// 1. gives every saved registration back and unregisters the rest of its
//    own mask: after one exception the reporter catches none any more;
// 2. calls the callback (CLSMachExceptionCallback writes the crash record,
//    except for a software exception that stands for a signal other than
//    SIGSEGV, which is left to the signal handlers);
// 3. marks the crash as handled when a record was written (a later signal
//    then writes nothing but still goes on to its handlers);
// 4. forwards the exception to the first saved registration whose mask
//    holds the type and whose port, behavior and flavor are all set, and
//    replies with what that answered (KERN_FAILURE when none matched).

#include <cstdint>

#include "CLSContext.h"

// Start time.
void CLSMachExceptionInstall(std::uint32_t maskToLeave);

// The server loop (crash-time code).
void* CLSMachExceptionServer(void* unused) noexcept;
bool CLSMachExceptionCallback(const CLSMachExceptionInfo& exception) noexcept;
int CLSMachExceptionForwardToRegisteredPorts(const CLSMachExceptionInfo& exception) noexcept;
int CLSMachExceptionForwardPort(const CLSMachExceptionInfo& exception,
                                const platform::crash::ExceptionRegistration& registration) noexcept;
