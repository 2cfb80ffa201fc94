// Stack walks: the frame-pointer walk over a chain laid out by hand, and
// both walks over the real stack.

#include <gtest/gtest.h>
#include <execinfo.h>
#include <ucontext.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/crash/StackWalk.h"
#include "platform/crash/Unwinder.h"

namespace crash = platform::crash;

namespace {

ucontext_t contextAt(std::uint64_t pc, std::uint64_t fp) {
    ucontext_t context;
    std::memset(&context, 0, sizeof context);
#if defined(__x86_64__)
    context.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(pc);
    context.uc_mcontext.gregs[REG_RBP] = static_cast<greg_t>(fp);
#elif defined(__aarch64__)
    context.uc_mcontext.pc = pc;
    context.uc_mcontext.regs[29] = fp;
#endif
    return context;
}

std::vector<std::uint64_t> walkByFramePointers(const ucontext_t& context) {
    crash::RegisterSet registers;
    crash::registersFromContext(context, registers);
    crash::FramePointerWalker walker;
    crash::framePointerWalkerInit(walker, registers);
    std::vector<std::uint64_t> frames;
    std::uint64_t pc = 0;
    while (crash::framePointerWalkerNext(walker, &pc)) frames.push_back(pc);
    return frames;
}

TEST(FramePointerWalker, FollowsTheChainUntilASavedFramePointerIsZero) {
    // Pairs of (saved frame pointer, return address).
    std::uint64_t outer[2] = {0, 0x3000};
    std::uint64_t inner[2] = {reinterpret_cast<std::uint64_t>(outer), 0x2000};
    auto frames = walkByFramePointers(contextAt(0x1000, reinterpret_cast<std::uint64_t>(inner)));
    // The frame whose saved frame pointer is 0 is not taken.
    EXPECT_EQ(frames, (std::vector<std::uint64_t>{0x1000, 0x2000}));
}

TEST(FramePointerWalker, StopsAtUnreadableMemoryAndAtTheFrameLimit) {
    EXPECT_EQ(walkByFramePointers(contextAt(0x1000, 0x10)), (std::vector<std::uint64_t>{0x1000}));
    // A chain that points at itself ends at the limit.
    std::uint64_t loop[2];
    loop[0] = reinterpret_cast<std::uint64_t>(loop);
    loop[1] = 0x4000;
    auto frames = walkByFramePointers(contextAt(0x1000, reinterpret_cast<std::uint64_t>(loop)));
    EXPECT_EQ(frames.size(), crash::kMaxFrames);
}

// The frames the C library's backtrace() sees from the same place.
__attribute__((noinline)) void bothWalks(std::vector<std::uint64_t>& ours, std::set<std::uint64_t>& library) {
    std::uint64_t frames[64];
    ours.assign(frames, frames + crash::captureCurrentStack(frames, 64));
    void* addresses[64];
    int n = backtrace(addresses, 64);
    for (int i = 0; i < n; ++i) library.insert(reinterpret_cast<std::uint64_t>(addresses[i]));
}

TEST(StackWalk, BothWalksAgreeWithTheCLibrary) {
    for (bool framePointers : {false, true}) {
        SCOPED_TRACE(framePointers ? "frame pointers" : "libunwind");
        ASSERT_TRUE(crash::loadUnwinder());
        crash::setFramePointerWalkOnly(framePointers);
        std::vector<std::uint64_t> ours;
        std::set<std::uint64_t> library;
        bothWalks(ours, library);
        crash::setFramePointerWalkOnly(false);
        ASSERT_GT(ours.size(), 2u);
        // The callers of bothWalks (this test and what runs it).
        std::size_t shared = std::count_if(ours.begin(), ours.end(), [&](auto a) { return library.count(a) != 0; });
        EXPECT_GE(shared, 2u);
    }
}

}  // namespace
