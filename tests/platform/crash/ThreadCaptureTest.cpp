// Taking every thread's state the way a crash handler does: threads answer
// the reserved signal with their registers, frames and queue label, and
// wait until they are resumed; a thread that blocks the signal is listed
// without them.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/ThreadCrashState.h"
#include "platform/crash/SignalSafeIO.h"
#include "platform/crash/ThreadCapture.h"
#include "platform/crash/Unwinder.h"

namespace crash = platform::crash;

namespace {

struct Worker {
    std::thread thread;
    std::atomic<pid_t> tid{0};
};

TEST(ThreadCapture, EveryThreadTellsItsStateAndWaitsUntilResumed) {
    crash::loadUnwinder();
    const std::size_t bytes = crash::ThreadCapture::bytesNeeded(64);
    void* slots = std::calloc(1, bytes);
    ASSERT_TRUE(crash::ThreadCapture::install(slots, bytes));

    std::atomic<bool> stop{false};
    std::atomic<int> progress{0};
    Worker labelled, silent;
    labelled.thread = std::thread([&] {
        pthread_setname_np(pthread_self(), "labelled");
        platform::QueueLabelScope label("com.lantrel.test-queue");
        labelled.tid = crash::currentThreadId();
        while (!stop) progress.fetch_add(1);
    });
    silent.thread = std::thread([&] {
        pthread_setname_np(pthread_self(), "silent");
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, crash::ThreadCapture::captureSignal());
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        silent.tid = crash::currentThreadId();
        while (!stop) usleep(1000);
    });
    while (labelled.tid == 0 || silent.tid == 0) std::this_thread::yield();

    const std::size_t count = crash::ThreadCapture::capture(nullptr);
    // While the threads are held, the busy one makes no progress.
    const int held = progress.load();
    usleep(20000);
    EXPECT_EQ(progress.load(), held);

    const std::size_t a = crash::ThreadCapture::indexOf(labelled.tid);
    const std::size_t s = crash::ThreadCapture::indexOf(silent.tid);
    const std::size_t self = crash::ThreadCapture::indexOf(crash::currentThreadId());
    ASSERT_LT(a, count);
    ASSERT_LT(s, count);
    ASSERT_LT(self, count);
    EXPECT_EQ(crash::ThreadCapture::indexOf(999999999), count);

    const crash::ThreadSlot& answered = crash::ThreadCapture::slot(a);
    EXPECT_TRUE(answered.answered);
    EXPECT_TRUE(answered.hasRegisters);
    EXPECT_STREQ(answered.name, "labelled");
    EXPECT_STREQ(answered.queueLabel, "com.lantrel.test-queue");
    EXPECT_GT(answered.frameCount, 0u);
    EXPECT_EQ(answered.frames[0], crash::programCounter(answered.registers));

    const crash::ThreadSlot& quiet = crash::ThreadCapture::slot(s);
    EXPECT_FALSE(quiet.answered);
    EXPECT_STREQ(quiet.name, "silent");

    // The caller without a context: listed, labelled "main", no frames.
    const crash::ThreadSlot& caller = crash::ThreadCapture::slot(self);
    EXPECT_TRUE(caller.answered);
    EXPECT_STREQ(caller.queueLabel, "main");
    EXPECT_EQ(caller.frameCount, 0u);

    crash::ThreadCapture::resume();
    const int resumed = progress.load();
    while (progress.load() == resumed) std::this_thread::yield();
    stop = true;
    labelled.thread.join();
    silent.thread.join();
}

}  // namespace
