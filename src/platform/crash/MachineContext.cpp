/*
 * Copies the general registers out of a signal's ucontext into a RegisterSet, in the order
 * registerNames() lists them. The program counter, stack, frame and link accessors pick values out
 * of that array by fixed index. Each architecture has its own name table and indices, so the table
 * and the indices must change together.
 */
#include "MachineContext.h"

namespace platform::crash {

#if defined(__x86_64__)

namespace {
constexpr const char* kNames[kRegisterCount] = {"rax", "rbx", "rcx", "rdx", "rdi", "rsi", "rbp", "rsp", "r8",
                                                "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "rip", "rflags"};
// Maps each position in kNames to its index in gregs; position 16 is rip, 7 is rsp and 6 is rbp,
// which is what the accessors below read.
constexpr int kGregs[kRegisterCount] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RDI, REG_RSI,
                                        REG_RBP, REG_RSP, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                        REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP, REG_EFL};
}  // namespace

void registersFromContext(const ucontext_t& context, RegisterSet& registers) noexcept {
    for (std::size_t i = 0; i < kRegisterCount; ++i) {
        registers.values[i] = static_cast<std::uint64_t>(context.uc_mcontext.gregs[kGregs[i]]);
    }
}

std::uint64_t programCounter(const RegisterSet& r) noexcept { return r.values[16]; }
std::uint64_t stackPointer(const RegisterSet& r) noexcept { return r.values[7]; }
std::uint64_t framePointer(const RegisterSet& r) noexcept { return r.values[6]; }
// x86_64 has no link register, because the return address is pushed on the stack, so this accessor
// answers 0.
std::uint64_t linkRegister(const RegisterSet&) noexcept { return 0; }
const char* runningArchitectureName() noexcept { return "x86_64"; }

#elif defined(__aarch64__)

namespace {
constexpr const char* kNames[kRegisterCount] = {
    "x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",  "x8",  "x9",  "x10", "x11",
    "x12", "x13", "x14", "x15", "x16", "x17", "x18", "x19", "x20", "x21", "x22", "x23",
    "x24", "x25", "x26", "x27", "x28", "fp",  "sp",  "lr",  "pc",  "cpsr"};
}  // namespace

void registersFromContext(const ucontext_t& context, RegisterSet& registers) noexcept {
    const mcontext_t& m = context.uc_mcontext;
    // x0 through x28 copy straight across. Slots 29 to 31 hold fp (regs[29]), sp and lr
    // (regs[30]), so lr sits one slot later than in the regs array.
    for (std::size_t i = 0; i < 29; ++i) registers.values[i] = m.regs[i];
    registers.values[29] = m.regs[29];
    registers.values[30] = m.sp;
    registers.values[31] = m.regs[30];
    registers.values[32] = m.pc;
    registers.values[33] = m.pstate;
}

std::uint64_t programCounter(const RegisterSet& r) noexcept { return r.values[32]; }
std::uint64_t stackPointer(const RegisterSet& r) noexcept { return r.values[30]; }
std::uint64_t framePointer(const RegisterSet& r) noexcept { return r.values[29]; }
std::uint64_t linkRegister(const RegisterSet& r) noexcept { return r.values[31]; }
const char* runningArchitectureName() noexcept { return "arm64"; }

#endif

const char* const* registerNames() noexcept { return kNames; }

}  // namespace platform::crash
