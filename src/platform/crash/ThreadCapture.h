#pragma once

// The state of every thread of the process, taken at crash time.
//
// There is no call that stops another thread and reads its registers, so
// each thread is asked to take its own state: the crashing thread sends
// every other thread (found in /proc/self/task) a real-time signal reserved
// for this purpose. That signal's handler, running on the asked thread,
// stores its registers, its published queue label and the frames of its
// stack into a slot made at start, says so, and then waits (on a futex)
// until the crashing thread resumes everyone. A thread that does not answer
// within half a second (it blocks the signal, or is stuck) is listed without
// registers or frames. Each thread tells its own name; the names of those
// that do not answer come from /proc/self/task/<id>/comm.
//
// The calling thread walks its own stack before it asks the others: a
// thread stopped inside the loader's lock (which stack walks take) would
// otherwise block it. It may do other work between begin() and finish(),
// while the others answer.
//
// Threads are listed in the order /proc gives them, at most the slot count
// made at start (kMaxCapturedThreads); threads beyond it are left out.
//
// install() runs at start. Everything else is async-signal-safe and runs in
// a crash handler; the slots live in memory the caller made at start, so
// nothing is allocated.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <signal.h>
#include <sys/types.h>
#include <ucontext.h>

#include "MachineContext.h"
#include "StackWalk.h"

namespace platform::crash {

inline constexpr std::size_t kMaxCapturedThreads = 512;
inline constexpr std::size_t kThreadNameCapacity = 64;
inline constexpr std::size_t kQueueLabelCapacity = 128 + 1;
// How long the crashing thread waits for the others' answers. Half a second:
// on a busy machine a thread that was just signalled can wait well over 100 ms
// for a processor, and its stack and registers would be lost from the report.
inline constexpr std::uint64_t kThreadAnswerTimeoutNanoseconds = 500'000'000;

struct ThreadSlot {
    std::atomic<std::int32_t> tid{0};
    std::atomic<std::uint32_t> state{0};
    std::uint32_t generation = 0;
    // Set by capture() once the wait is over: the registers, frames and
    // label below are the thread's (it answered in time, or is the caller).
    bool answered = false;
    bool hasRegisters = false;
    RegisterSet registers{};
    std::uint32_t frameCount = 0;
    std::uint64_t frames[kMaxFrames]{};
    char name[kThreadNameCapacity]{};
    char queueLabel[kQueueLabelCapacity]{};
};

class ThreadCapture {
public:
    // Bytes of memory install() needs for `threads` slots.
    static std::size_t bytesNeeded(std::size_t threads = kMaxCapturedThreads);
    // Start time: takes the slot memory (zero-filled, as fresh anonymous
    // pages are; aligned; never freed) and installs the handler of the
    // reserved signal. Answers false
    // when the handler cannot be installed.
    static bool install(void* memory, std::size_t bytes);
    // The reserved real-time signal (0 before install()).
    static int captureSignal() noexcept;
    // install()'s part in the crash-time code: takes the slots and the
    // signal, and gives the handler to register.
    static void adopt(void* memory, std::size_t capacity, int signal,
                      void (*&handler)(int, siginfo_t*, void*)) noexcept;

    // Crash time. Lists the threads and takes the state of each: the calling
    // thread's from `ownContext` when given (a signal handler's context),
    // every other thread's through the reserved signal. begin() lists,
    // walks the own stack and asks the others (answers the thread count);
    // finish() waits for their answers (half a second at most from begin). The
    // slots stay filled until the next capture. capture() is both.
    static std::size_t begin(const ucontext_t* ownContext) noexcept;
    static void finish() noexcept;
    static std::size_t capture(const ucontext_t* ownContext) noexcept;
    // Lets every thread that answered go on.
    static void resume() noexcept;

    static std::size_t count() noexcept;
    static const ThreadSlot& slot(std::size_t index) noexcept;
    // The index of the thread with the given id, or count() when none.
    static std::size_t indexOf(pid_t tid) noexcept;
};

}  // namespace platform::crash
