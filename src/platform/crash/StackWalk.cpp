/*
 * Produces a thread's frames from a signal context. walkStack first runs libunwind on a copy of
 * the context, under a recovery point, so that a fault inside libunwind ends the walk with the
 * frames already stored. When libunwind is missing, is turned off, or yields nothing, the
 * frame-pointer walker gives the frames. It first returns the pc, then the link register, then one
 * saved pair per frame.
 */
#include "StackWalk.h"

#include <csetjmp>

#include "SafeMemory.h"
#include "UnwinderFunctions.h"

namespace platform::crash {

// Filled by loadUnwinder() at start; read-only afterwards.
UnwinderFunctions gUnwinder{};

namespace {

// count is volatile so that its value is still correct in guardedUnwind after a siglongjmp out of
// this loop.
void unwind(unw_context_t& context, std::uint64_t* frames, std::size_t capacity, volatile std::size_t* count) {
    unw_cursor_t cursor;
    // UNW_INIT_SIGNAL_FRAME tells libunwind that the first frame was interrupted by a signal, not
    // stopped at a call.
    if (gUnwinder.initLocal2(&cursor, &context, UNW_INIT_SIGNAL_FRAME) != 0) return;
    do {
        unw_word_t ip = 0;
        // An ip of 0 ends the walk without storing it.
        if (gUnwinder.getReg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) return;
        frames[*count] = ip;
        *count = *count + 1;
    } while (*count < capacity && gUnwinder.step(&cursor) > 0);
}

std::size_t framePointerWalk(const ucontext_t& context, std::uint64_t* frames, std::size_t capacity) {
    RegisterSet registers;
    registersFromContext(context, registers);
    FramePointerWalker walker;
    framePointerWalkerInit(walker, registers);
    std::size_t count = 0;
    std::uint64_t pc = 0;
    while (count < capacity && framePointerWalkerNext(walker, &pc)) frames[count++] = pc;
    return count;
}

// The libunwind walk under the guard; answers the frames found before any
// fault.
std::size_t guardedUnwind(unw_context_t* copy, std::uint64_t* frames, std::size_t capacity) {
    volatile std::size_t count = 0;
    sigjmp_buf recovery;
    sigjmp_buf*& point = faultRecoveryPoint();
    sigjmp_buf* const previous = point;
    // A second return from sigsetjmp means a fault occurred inside unwind. In that case the frames
    // counted so far are kept.
    if (sigsetjmp(recovery, 0) == 0) {
        point = &recovery;
        unwind(*copy, frames, capacity, &count);
    }
    // Restored on both paths so that an enclosing guarded section gets its recovery point back.
    point = previous;
    return count;
}

}  // namespace

void framePointerWalkerInit(FramePointerWalker& walker, const RegisterSet& registers) noexcept {
    walker.pc = programCounter(registers);
    walker.fp = framePointer(registers);
    walker.lr = linkRegister(registers);
    walker.step = 0;
}

bool framePointerWalkerNext(FramePointerWalker& walker, std::uint64_t* pc) noexcept {
    walker.step += 1;
    if (walker.step == 1) {
        *pc = walker.pc;
        return true;
    }
    // Yielded only once: lr is cleared so the step-2 test cannot repeat it.
    if (walker.step == 2 && walker.lr != 0) {
        *pc = walker.lr;
        walker.lr = 0;
        return true;
    }
    std::uint64_t pair[2];
    // The pair at fp is (caller's saved fp, return address). A fp that is unmapped or garbage
    // fails this read and ends the walk.
    if (!safeRead(reinterpret_cast<const void*>(walker.fp), pair, sizeof pair)) return false;
    walker.fp = pair[0];
    walker.pc = pair[1];
    // Steps are counted from 1, and the walk stops at step kMaxFrames + 1. On x86_64 that yields
    // frames from steps 1 to 511, which is kMaxFrames frames.
    if (walker.pc == 0 || walker.fp == 0 || walker.step >= kMaxFrames + 1) return false;
    *pc = walker.pc;
    return true;
}


std::size_t walkStack(const ucontext_t& context, std::uint64_t* frames, std::size_t requested) noexcept {
    // Clamped so that the walkers never write past kMaxFrames entries.
    const std::size_t capacity = requested > kMaxFrames ? kMaxFrames : requested;
    if (capacity == 0) return 0;
    if (gUnwinder.initLocal2 && !gUnwinder.framePointersOnly) {
        // libunwind may keep what it learns in the context; it gets a copy.
        unw_context_t copy = context;
        // A libunwind walk with zero frames falls through to the frame-pointer walk.
        if (std::size_t count = guardedUnwind(&copy, frames, capacity)) return count;
    }
    return framePointerWalk(context, frames, capacity);
}

}  // namespace platform::crash
