// The exception-port stand-in on its own: registrations folded as the
// kernel answers them, a raise that waits for the server's reply, and the
// record of forwarded requests.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "platform/crash/MachExceptionPorts.h"

namespace crash = platform::crash;
using Ports = crash::MachExceptionPorts;

namespace {

// Ports is used through static calls, so the fixture clears its shared state before and after each
// test to keep registrations from one test out of the next.
class MachExceptionPortsTest : public ::testing::Test {
protected:
    void SetUp() override { Ports::resetForTesting(); }
    void TearDown() override { Ports::resetForTesting(); }
};

TEST_F(MachExceptionPortsTest, SwapAnswersThePreviousRegistrationsFolded) {
    // allocatePort gives a non-null name that insertSendRight accepts; 999 was never allocated, so
    // insertSendRight and set reject it with different codes.
    const crash::MachPort a = Ports::allocatePort(), b = Ports::allocatePort();
    ASSERT_NE(a, crash::kMachPortNull);
    EXPECT_EQ(Ports::insertSendRight(a), crash::kKernSuccess);
    EXPECT_EQ(Ports::insertSendRight(999), crash::kKernInvalidName);
    EXPECT_EQ(Ports::set(crash::kExcMaskBadAccess | crash::kExcMaskArithmetic, a, crash::kExceptionDefault, 1),
              crash::kKernSuccess);
    EXPECT_EQ(Ports::set(crash::kExcMaskCrash, 999, crash::kExceptionDefault, 1), crash::kKernInvalidArgument);

    // swap installs b for all four bits and writes the old registrations into the caller's array
    // of 8. Bits that had the same port and behavior are merged into one entry.
    crash::ExceptionRegistration previous[8];
    std::uint32_t count = 0;
    const std::uint32_t mask = crash::kExcMaskBadAccess | crash::kExcMaskBadInstruction | crash::kExcMaskArithmetic |
                               crash::kExcMaskBreakpoint;
    ASSERT_EQ(Ports::swap(mask, b, crash::kExceptionState, crash::kThreadStateNone, previous, 8, &count),
              crash::kKernSuccess);
    // Bad access and arithmetic had the same registration; the other two none.
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(previous[0].mask, crash::kExcMaskBadAccess | crash::kExcMaskArithmetic);
    EXPECT_EQ(previous[0].port, a);
    EXPECT_EQ(previous[1].mask, crash::kExcMaskBadInstruction | crash::kExcMaskBreakpoint);
    EXPECT_EQ(previous[1].port, crash::kMachPortNull);

    crash::ExceptionRegistration now[8];
    // After the swap the four bits share one registration, so get reports a single entry carrying
    // the whole mask.
    ASSERT_EQ(Ports::get(mask, now, 8, &count), crash::kKernSuccess);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(now[0].port, b);
    EXPECT_EQ(now[0].mask, mask);
}

// raise blocks until the server thread has received the message and replied, and returns the
// reply's value, 7.
TEST_F(MachExceptionPortsTest, RaiseWaitsForTheServersReply) {
    const crash::MachPort port = Ports::allocatePort();
    Ports::set(crash::kExcMaskBadAccess, port, crash::kExceptionStateIdentity | crash::kMachExceptionCodes, 1);
    crash::ExceptionMessage received;
    std::thread server([&] {
        ASSERT_EQ(Ports::receive(port, received), crash::kKernSuccess);
        EXPECT_EQ(Ports::reply(received, 7), crash::kKernSuccess);
        // A request is answered once.
        EXPECT_EQ(Ports::reply(received, 7), crash::kKernInvalidArgument);
    });
    const std::int64_t codes[2] = {2, 0x1234};
    // The kernel thread id is passed as the thread and comes back in info.thread, with the process
    // id as the task.
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    EXPECT_EQ(Ports::raise(self, crash::kExcBadAccess, codes, 2), 7);
    server.join();
    // The behavior flags chosen in set decide the message id the server receives.
    EXPECT_EQ(received.id, crash::kRaiseStateIdentityRequestId);
    EXPECT_EQ(received.info.thread, self);
    EXPECT_EQ(received.info.task, getpid());
    EXPECT_EQ(received.info.exception, crash::kExcBadAccess);
    EXPECT_EQ(received.info.codeCount, 2u);
    EXPECT_EQ(received.info.codes[1], 0x1234);
    // No registration, or a type out of range: no handler.
    EXPECT_EQ(Ports::raise(self, crash::kExcArithmetic, codes, 2), crash::kKernFailure);
    EXPECT_EQ(Ports::raise(self, 0, codes, 2), crash::kKernInvalidArgument);
}

TEST_F(MachExceptionPortsTest, ManyRaisersOneServerEveryReplyToItsSender) {
    const crash::MachPort port = Ports::allocatePort();
    Ports::set(crash::kExcMaskBreakpoint, port, crash::kExceptionDefault, 1);
    constexpr int kRaisers = 12;  // more than the queue holds at once
    std::thread server([&] {
        for (int i = 0; i < kRaisers; ++i) {
            crash::ExceptionMessage m;
            ASSERT_EQ(Ports::receive(port, m), crash::kKernSuccess);
            // The server replies with each message's first code, so raiser i must get 100 + i
            // back; a reply delivered to the wrong raiser would show up as a wrong answer.
            Ports::reply(m, static_cast<int>(m.info.codes[0]));
        }
    });
    std::vector<std::thread> raisers;
    std::vector<int> answers(kRaisers, -1);
    for (int i = 0; i < kRaisers; ++i) {
        raisers.emplace_back([&, i] {
            const std::int64_t codes[1] = {100 + i};
            // Each thread writes only its own slot, so answers needs no lock.
            answers[i] = Ports::raise(0, crash::kExcBreakpoint, codes, 1);
        });
    }
    for (auto& t : raisers) t.join();
    server.join();
    for (int i = 0; i < kRaisers; ++i) EXPECT_EQ(answers[i], 100 + i);
}

TEST_F(MachExceptionPortsTest, SendsAreRecorded) {
    crash::ExceptionInfo request;
    request.thread = 42;
    request.exception = crash::kExcArithmetic;
    request.codeCount = 1;
    request.codes[0] = 9;
    // send records the request sent to port 0x200; a send to the null port is refused and not
    // recorded, so forwards reports exactly one record.
    EXPECT_EQ(Ports::send(0x200, crash::kRaiseStateRequestId, crash::kExceptionState, 1, request), crash::kKernSuccess);
    EXPECT_EQ(Ports::send(crash::kMachPortNull, crash::kRaiseRequestId, 1, 1, request), crash::kKernInvalidArgument);
    crash::ForwardRecord records[4];
    ASSERT_EQ(Ports::forwards(records, 4), 1u);
    EXPECT_EQ(records[0].port, 0x200u);
    EXPECT_EQ(records[0].messageId, crash::kRaiseStateRequestId);
    EXPECT_EQ(records[0].info.thread, 42);
    EXPECT_EQ(records[0].info.codes[0], 9);
}

}  // namespace
