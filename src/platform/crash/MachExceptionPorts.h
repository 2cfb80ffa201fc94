#pragma once

// A stand-in for the kernel's exception ports, which Linux does not have.
//
// On the system the crash reporter was made for, the kernel turns a fault
// into an exception message sent to the port registered for its type, and
// the faulting thread waits for the reply; only without a handler (or on a
// failing reply) does the fault become a Unix signal. This stand-in keeps
// the same bookkeeping inside the process, so that the reporter's exception
// server runs its real code:
// - receive ports with a fixed queue of messages (allocatePort);
// - the process's registrations: for each exception type, a port, a
//   behavior and a thread-state flavor (swap, set, get);
// - raise(thread, type, codes): what the kernel does for a fault; it sends
//   the request to the registered port and blocks the calling thread until
//   the reply comes, then answers the reply's code. Nothing on Linux raises
//   exceptions by itself: tests call raise();
// - send(): a request to a port that is forwarded to; it is recorded (see
//   forwards()) and succeeds, as a kernel that queued it would.
//
// receive, reply, set and send are async-signal-safe (atomics and futexes
// on fixed tables), since the exception server runs them while the process
// is crashing.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace platform::crash {

using MachPort = std::uint32_t;
inline constexpr MachPort kMachPortNull = 0;

// Return codes.
inline constexpr int kKernSuccess = 0;
inline constexpr int kKernInvalidArgument = 4;
inline constexpr int kKernFailure = 5;
inline constexpr int kKernResourceShortage = 6;
inline constexpr int kKernInvalidName = 15;

// Exception types and their masks (bit 1 << type).
enum ExceptionType : int {
    kExcBadAccess = 1,
    kExcBadInstruction = 2,
    kExcArithmetic = 3,
    kExcEmulation = 4,
    kExcSoftware = 5,
    kExcBreakpoint = 6,
    kExcSyscall = 7,
    kExcMachSyscall = 8,
    kExcRpcAlert = 9,
    kExcCrash = 10,
    kExcResource = 11,
    kExcGuard = 12,
    kExcCorpseNotify = 13,
};
inline constexpr int kExceptionTypeLimit = 14;  // types are 1 .. kExceptionTypeLimit - 1
constexpr std::uint32_t exceptionMask(int type) { return 1u << type; }
inline constexpr std::uint32_t kExcMaskBadAccess = exceptionMask(kExcBadAccess);
inline constexpr std::uint32_t kExcMaskBadInstruction = exceptionMask(kExcBadInstruction);
inline constexpr std::uint32_t kExcMaskArithmetic = exceptionMask(kExcArithmetic);
inline constexpr std::uint32_t kExcMaskBreakpoint = exceptionMask(kExcBreakpoint);
inline constexpr std::uint32_t kExcMaskCrash = exceptionMask(kExcCrash);
inline constexpr std::uint32_t kExcMaskGuard = exceptionMask(kExcGuard);
// EXC_SOFTWARE's first code when the exception stands for a Unix signal.
inline constexpr std::int64_t kExcSoftSignal = 0x10003;

// Behaviors (what a request carries) and the flag for 64-bit codes.
inline constexpr std::int32_t kExceptionDefault = 1;
inline constexpr std::int32_t kExceptionState = 2;
inline constexpr std::int32_t kExceptionStateIdentity = 3;
inline constexpr std::int32_t kMachExceptionCodes = static_cast<std::int32_t>(0x80000000u);
// Thread-state flavors: none, and the general registers.
inline constexpr std::int32_t kThreadStateNone = 5;
inline constexpr std::int32_t kThreadStateGeneral = 1;

// Request ids by behavior (default, state, state-identity); replies add 100.
inline constexpr std::uint32_t kRaiseRequestId = 2405;
inline constexpr std::uint32_t kRaiseStateRequestId = 2406;
inline constexpr std::uint32_t kRaiseStateIdentityRequestId = 2407;

struct ExceptionRegistration {
    std::uint32_t mask = 0;
    MachPort port = kMachPortNull;
    std::int32_t behavior = 0;
    std::int32_t flavor = 0;
};

// One exception: where, which, and its codes (at most two kept).
struct ExceptionInfo {
    pid_t thread = 0;
    pid_t task = 0;
    std::int32_t exception = 0;
    std::uint32_t codeCount = 0;
    std::int64_t codes[2] = {0, 0};
};

struct ExceptionMessage {
    std::uint32_t id = 0;
    MachPort port = kMachPortNull;  // the port it was sent to
    std::uint32_t slot = 0;         // where the reply goes
    ExceptionInfo info;
};

struct ForwardRecord {
    MachPort port = kMachPortNull;
    std::uint32_t messageId = 0;
    std::int32_t behavior = 0;
    std::int32_t flavor = 0;
    ExceptionInfo info;
};

class MachExceptionPorts {
public:
    // A new receive port (with a send right), or kMachPortNull when the
    // table is full.
    static MachPort allocatePort() noexcept;
    // Adds a send right to a port of this process: known names succeed.
    static int insertSendRight(MachPort port) noexcept;

    // Registers (port, behavior, flavor) for every type in mask and answers
    // the registrations those types had before, types with identical
    // registrations folded into one entry (their masks joined), at most
    // capacity entries.
    static int swap(std::uint32_t mask, MachPort port, std::int32_t behavior, std::int32_t flavor,
                    ExceptionRegistration* previous, std::uint32_t capacity, std::uint32_t* count) noexcept;
    static int set(std::uint32_t mask, MachPort port, std::int32_t behavior, std::int32_t flavor) noexcept;
    static int get(std::uint32_t mask, ExceptionRegistration* registrations, std::uint32_t capacity,
                   std::uint32_t* count) noexcept;

    // Waits for the next request on port.
    static int receive(MachPort port, ExceptionMessage& message) noexcept;
    // Answers a received request; its sender's raise() returns returnCode.
    static int reply(const ExceptionMessage& request, int returnCode) noexcept;

    // What the kernel does for an exception of `type` on `thread`: sends it
    // to the registered port and waits for the reply. Answers the reply's
    // code; kKernFailure when no receive port of this process is registered
    // for the type (the kernel would then send the Unix signal).
    static int raise(pid_t thread, std::int32_t type, const std::int64_t* codes, std::uint32_t codeCount) noexcept;

    // A request sent to another registration while forwarding; recorded.
    static int send(MachPort port, std::uint32_t messageId, std::int32_t behavior, std::int32_t flavor,
                    const ExceptionInfo& exception) noexcept;
    // The recorded sends, oldest first (at most capacity).
    static std::size_t forwards(ForwardRecord* records, std::size_t capacity) noexcept;

    // Forgets ports, registrations and records (tests).
    static void resetForTesting() noexcept;
};

}  // namespace platform::crash
