// What the platform's threads leave for a crash reporter: the published
// queue label, and an alternate signal stack of their own.

#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <thread>

#include "platform/DispatchQueue.h"
#include "platform/RunLoop.h"
#include "platform/ThreadCrashState.h"

namespace {

// True when the calling thread has an enabled alternate signal stack; a null new stack makes
// sigaltstack only report the current one.
bool hasAlternateStack() {
    stack_t stack{};
    return sigaltstack(nullptr, &stack) == 0 && !(stack.ss_flags & SS_DISABLE);
}

TEST(ThreadCrashState, QueuesAndRunLoopThreadsPublishTheirLabel) {
    EXPECT_STREQ(platform::publishedQueueLabel(), "main");
    auto queue = platform::DispatchQueue::createSerial("com.lantrel.label-test");
    std::string seen;
    bool stack = false;
    // sync runs the block on the queue's thread and returns after it, so the captured values are
    // set when they are read below.
    queue->sync([&] {
        seen = platform::publishedQueueLabel();
        stack = hasAlternateStack();
    });
    EXPECT_EQ(seen, "com.lantrel.label-test");
    EXPECT_TRUE(stack);
    {
        // Labels nest: leaving each scope restores the label that was published before it.
        platform::QueueLabelScope outer("outer");
        {
            platform::QueueLabelScope inner("inner");
            EXPECT_STREQ(platform::publishedQueueLabel(), "inner");
        }
        EXPECT_STREQ(platform::publishedQueueLabel(), "outer");
    }
    EXPECT_STREQ(platform::publishedQueueLabel(), "main");

    auto loop = platform::RunLoop::spawn("label loop");
    std::promise<std::pair<std::string, bool>> answer;
    // The promise carries the answer back from the loop's thread; get waits until the posted block
    // has run.
    loop->post([&] { answer.set_value({platform::publishedQueueLabel(), hasAlternateStack()}); });
    auto [label, loopStack] = answer.get_future().get();
    EXPECT_EQ(label, "label loop");
    EXPECT_TRUE(loopStack);
    loop->stop();

    // A thread not started by the platform publishes no label at all.
    std::thread plain([] { EXPECT_EQ(platform::publishedQueueLabel(), nullptr); });
    plain.join();
}

TEST(ThreadCrashState, AlternateStackIsMadeOnceAndGoneWithTheThread) {
    std::thread([] {
        // A sanitizer's runtime may have given the thread one already.
        const bool hadOne = hasAlternateStack();
        platform::ensureThreadSignalStack();
        stack_t first{};
        sigaltstack(nullptr, &first);
        EXPECT_FALSE(first.ss_flags & SS_DISABLE);
        if (!hadOne) {
            // The size is checked only when the stack is the one ensureThreadSignalStack made.
            EXPECT_EQ(first.ss_size, platform::kThreadSignalStackSize);
        }
        platform::ensureThreadSignalStack();
        stack_t second{};
        sigaltstack(nullptr, &second);
        // A second call keeps the first stack rather than making another.
        EXPECT_EQ(first.ss_sp, second.ss_sp);
    }).join();
    // A thread that has a stack of its own keeps it.
    std::thread([] {
        // Static so the buffer stays valid while it is installed as the thread's stack.
        static char own[64 * 1024];
        stack_t mine{};
        mine.ss_sp = own;
        mine.ss_size = sizeof own;
        ASSERT_EQ(sigaltstack(&mine, nullptr), 0);
        platform::ensureThreadSignalStack();
        stack_t now{};
        sigaltstack(nullptr, &now);
        EXPECT_EQ(now.ss_sp, own);
        mine.ss_flags = SS_DISABLE;
        sigaltstack(&mine, nullptr);
    }).join();
}

}  // namespace
