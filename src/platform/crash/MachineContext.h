#pragma once

// The registers of a thread as the kernel hands them to a signal handler
// (ucontext_t), for the running architecture:
// - x86_64: rax, rbx, rcx, rdx, rdi, rsi, rbp, rsp, r8 ... r15, rip, rflags;
// - aarch64: x0 ... x28, fp, sp, lr, pc, cpsr (the processor state).
// A RegisterSet holds their values in the order of registerNames().
// Everything here is async-signal-safe.

#include <cstddef>
#include <cstdint>
#include <ucontext.h>

namespace platform::crash {

#if defined(__x86_64__)
inline constexpr std::size_t kRegisterCount = 18;
#elif defined(__aarch64__)
inline constexpr std::size_t kRegisterCount = 34;
#else
#error "crash capture knows the registers of x86_64 and aarch64 only"
#endif

struct RegisterSet {
    std::uint64_t values[kRegisterCount];
};

// The names, kRegisterCount of them, in record order.
const char* const* registerNames() noexcept;

void registersFromContext(const ucontext_t& context, RegisterSet& registers) noexcept;

// The program counter, stack pointer and frame pointer of a register set,
// and (aarch64) the link register; 0 where the architecture has none.
std::uint64_t programCounter(const RegisterSet& registers) noexcept;
std::uint64_t stackPointer(const RegisterSet& registers) noexcept;
std::uint64_t framePointer(const RegisterSet& registers) noexcept;
std::uint64_t linkRegister(const RegisterSet& registers) noexcept;

// The architecture's name as crash reports spell it ("x86_64", "arm64").
const char* runningArchitectureName() noexcept;

}  // namespace platform::crash
