#pragma once

// Walking a thread's stack at crash time.
//
// The walk runs on the thread whose stack it reads, from the register state
// a signal handler received. It uses libunwind (the call-frame information
// of every loaded image) when Unwinder.h found it at start, and the frame
// pointer chain otherwise:
//
//   frame 1 is the program counter; on a machine with a link register,
//   frame 2 is that register when it is not zero; every further frame comes
//   from the pair (saved frame pointer, return address) at the frame pointer,
//   read through safeRead, and is taken only when the read succeeded, the
//   return address and the new frame pointer are not zero, and fewer than
//   kMaxFrames were taken. So a frame whose saved frame pointer is 0 ends the
//   walk without being taken. On x86_64 (no link register) a function that
//   built no frame of its own, as compilers do for small leaf functions,
//   hides its caller from this walk.
//
// While the fault guard of SafeMemory.h is armed a walk cannot crash the
// process: the frame-pointer walk reads through safeRead, and a fault inside
// libunwind (a stack too damaged for its reads) ends that walk with the
// frames found so far (and the frame-pointer walk when there were none).
// All of this is async-signal-safe.

#include <cstddef>
#include <cstdint>
#include <ucontext.h>

#include "MachineContext.h"

namespace platform::crash {

// The most frames one walk gives.
inline constexpr std::size_t kMaxFrames = 511;

// The frames of the interrupted code of a signal context (its program
// counter first); answers how many were written into frames.
std::size_t walkStack(const ucontext_t& context, std::uint64_t* frames, std::size_t capacity) noexcept;

// The frame-pointer walk on its own.
struct FramePointerWalker {
    std::uint64_t pc = 0;
    std::uint64_t fp = 0;
    std::uint64_t lr = 0;
    std::uint32_t step = 0;
};
void framePointerWalkerInit(FramePointerWalker& walker, const RegisterSet& registers) noexcept;
// True while it yields a frame (in *pc).
bool framePointerWalkerNext(FramePointerWalker& walker, std::uint64_t* pc) noexcept;

}  // namespace platform::crash
