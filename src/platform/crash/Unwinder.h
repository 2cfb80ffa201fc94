#pragma once

// Loading the unwinder for crash-time stack walks (StackWalk.h).
//
// libunwind (the system's libunwind.so.8) is opened with dlopen and
// RTLD_LOCAL and called only through pointers taken here: linked the usual
// way, its own _Unwind_RaiseException would replace the C++ runtime's and
// take over every exception the program throws. Its per-thread cache is
// chosen, so that threads walking their own stacks at the same time share
// no lock. When the library is missing, walks use frame pointers.

#include <cstddef>
#include <cstdint>

namespace platform::crash {

// Opens libunwind once; later calls answer the first result. Start time
// only (dlopen allocates and locks).
bool loadUnwinder();

// Walks by frame pointers only (true) or with libunwind again; for tests.
void setFramePointerWalkOnly(bool on);

// The frames of the calling thread's stack from the caller of this
// function on, for code that is not in a signal handler (the handler of an
// uncaught C++ exception, which still stands on the throwing frames).
std::size_t captureCurrentStack(std::uint64_t* frames, std::size_t capacity);

}  // namespace platform::crash
