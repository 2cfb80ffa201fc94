#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/FdSource.h"
#include "platform/RunLoop.h"

using namespace platform;

namespace {

// A connected pair of non-blocking stream sockets.
struct SocketPair {
    int ours = -1;
    int peer = -1;
    SocketPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) throw std::runtime_error("socketpair");
        ours = fds[0];
        peer = fds[1];
    }
    ~SocketPair() {
        if (ours >= 0) close(ours);
        if (peer >= 0) close(peer);
    }
    void send(const std::string& s) const { ASSERT_EQ(write(peer, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
};

bool runUntil(const std::function<bool()>& done) { return RunLoop::current().runUntil(done, 30); }

// Whatever the loop has ready now, run a few times so that a source that
// should stay quiet has had every chance to call.
void settle() {
    for (int i = 0; i < 5; ++i) RunLoop::current().runFor(0);
}

}  // namespace

TEST(FdSource, ReadableIsLevelTriggeredUntilDrained) {
    SocketPair pair;
    std::string got;
    int calls = 0;
    std::shared_ptr<FdSource> source;
    source = FdSource::create(
        pair.ours,
        [&] {
            ++calls;
            char c;
            if (read(pair.ours, &c, 1) == 1) got.push_back(c);  // one byte per call
        },
        nullptr);
    source->setReadInterest(true);
    pair.send("hello");
    ASSERT_TRUE(runUntil([&] { return got == "hello"; }));
    settle();
    EXPECT_EQ(calls, 5);  // once per byte; quiet once drained
    source->invalidate();
}

TEST(FdSource, DataThatArrivedWhileInterestWasOffIsReportedWhenSwitchedOn) {
    SocketPair pair;
    int calls = 0;
    auto source = FdSource::create(pair.ours, [&] { ++calls; }, nullptr);
    source->setReadInterest(true);
    source->setReadInterest(false);
    pair.send("x");
    settle();
    EXPECT_EQ(calls, 0);
    source->setReadInterest(true);
    ASSERT_TRUE(runUntil([&] { return calls > 0; }));
    // The callback did not read: the byte is still there, so it is called again.
    ASSERT_TRUE(runUntil([&] { return calls > 2; }));
    source->setReadInterest(false);
    settle();
    const int after = calls;
    settle();
    EXPECT_EQ(calls, after);
}

TEST(FdSource, CallbackSwitchesInterestsFromInside) {
    SocketPair pair;
    std::vector<std::string> trace;
    std::shared_ptr<FdSource> source;
    source = FdSource::create(
        pair.ours,
        [&] {
            char buf[16];
            ssize_t n = read(pair.ours, buf, sizeof buf);
            trace.push_back("read " + std::string(buf, n > 0 ? n : 0));
            source->setReadInterest(false);  // one message is enough
        },
        [&] {
            trace.push_back("writable");
            ASSERT_EQ(write(pair.ours, "ping", 4), 4);
            source->setWriteInterest(false);
            source->setReadInterest(true);
        });
    source->setWriteInterest(true);
    char buf[8];
    ASSERT_TRUE(runUntil([&] { return trace.size() == 1; }));
    ASSERT_TRUE(runUntil([&] { return read(pair.peer, buf, sizeof buf) == 4; }));
    pair.send("pong");
    ASSERT_TRUE(runUntil([&] { return trace.size() == 2; }));
    pair.send("more");
    settle();
    EXPECT_EQ(trace, (std::vector<std::string>{"writable", "read pong"}));
    EXPECT_TRUE(source->writeInterest() == false && source->readInterest() == false);
}

TEST(FdSource, WritableOnlyWhenTheBufferHasRoom) {
    SocketPair pair;
    // Fill the socket until it refuses more.
    std::string block(4096, 'z');
    std::size_t queued = 0;
    for (;;) {
        ssize_t n = write(pair.ours, block.data(), block.size());
        if (n < 0) {
            ASSERT_EQ(errno, EAGAIN);
            break;
        }
        queued += static_cast<std::size_t>(n);
    }
    int writable = 0;
    auto source = FdSource::create(pair.ours, nullptr, [&] { ++writable; });
    source->setWriteInterest(true);
    settle();
    EXPECT_EQ(writable, 0);
    // The peer drains everything; now there is room.
    std::vector<char> sink(65536);
    std::size_t drained = 0;
    while (drained < queued) {
        ssize_t n = read(pair.peer, sink.data(), sink.size());
        if (n > 0) drained += static_cast<std::size_t>(n);
    }
    ASSERT_TRUE(runUntil([&] { return writable > 0; }));
    source->invalidate();
}

TEST(FdSource, EndOfFileIsReadable) {
    SocketPair pair;
    ssize_t last = -2;
    auto source = FdSource::create(pair.ours, [&] {
        char c;
        last = read(pair.ours, &c, 1);
    }, nullptr);
    source->setReadInterest(true);
    close(pair.peer);
    pair.peer = -1;
    ASSERT_TRUE(runUntil([&] { return last == 0; }));
    source->invalidate();
}

TEST(FdSource, InvalidateInsideTheCallbackStopsItAndReleasesTheCallbacks) {
    SocketPair pair;
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    int calls = 0;
    std::shared_ptr<FdSource> source;
    source = FdSource::create(pair.ours, [&, held] {
        ++calls;
        source->invalidate();  // data stays unread
    }, nullptr);
    held.reset();
    source->setReadInterest(true);
    pair.send("abc");
    ASSERT_TRUE(runUntil([&] { return calls == 1; }));
    settle();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(source->isValid());
    EXPECT_TRUE(watch.expired());
    source->setReadInterest(true);  // no effect once invalid
    settle();
    EXPECT_EQ(calls, 1);
}

TEST(FdSource, DroppingTheSourceStopsCallbacksAndLeavesTheDescriptorOpen) {
    SocketPair pair;
    int calls = 0;
    {
        auto source = FdSource::create(pair.ours, [&] { ++calls; }, nullptr);
        source->setReadInterest(true);
    }
    pair.send("q");
    settle();
    EXPECT_EQ(calls, 0);
    char c;
    EXPECT_EQ(read(pair.ours, &c, 1), 1);  // still open and usable
    // A new source on the same descriptor works.
    auto again = FdSource::create(pair.ours, [&] { ++calls; read(pair.ours, &c, 1); }, nullptr);
    again->setReadInterest(true);
    pair.send("r");
    ASSERT_TRUE(runUntil([&] { return calls == 1; }));
}

// Standard input, output and error of a terminal share one open file, and
// with it the blocking mode: a watch that left the input non-blocking made
// the screen's writes fail once the terminal fell behind. A blocking pipe
// (and its duplicate, as standard output would be) stays blocking while
// watched, and is still reported readable; a non-blocking one stays so.
TEST(FdSource, WatchingLeavesTheDescriptorsBlockingModeAsItWas) {
    for (const bool nonBlocking : {false, true}) {
        SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
        int fds[2];
        ASSERT_EQ(::pipe2(fds, nonBlocking ? O_NONBLOCK : 0), 0);
        const int shared = ::dup(fds[0]);
        int calls = 0;
        auto source = FdSource::create(
            fds[0],
            [&] {
                ++calls;
                char c;
                EXPECT_EQ(read(fds[0], &c, 1), 1);
            },
            nullptr);
        source->setReadInterest(true);
        settle();
        EXPECT_EQ((::fcntl(shared, F_GETFL) & O_NONBLOCK) != 0, nonBlocking);
        ASSERT_EQ(write(fds[1], "x", 1), 1);
        EXPECT_TRUE(runUntil([&] { return calls == 1; }));
        EXPECT_EQ((::fcntl(fds[0], F_GETFL) & O_NONBLOCK) != 0, nonBlocking);
        source->invalidate();
        for (int fd : {fds[0], fds[1], shared}) ::close(fd);
    }
}

TEST(FdSource, PipeEndsAndASourceOnAnotherThreadsLoop) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    auto worker = RunLoop::spawn("fd worker");
    std::promise<std::string> got;
    std::shared_ptr<FdSource> source;
    worker->postAndWait([&] {
        source = FdSource::create(fds[0], [&] {
            char buf[32];
            ssize_t n = read(fds[0], buf, sizeof buf);
            source->invalidate();
            got.set_value(std::string(buf, n > 0 ? n : 0));
        }, nullptr, *worker);
        source->setReadInterest(true);
    });
    ASSERT_EQ(write(fds[1], "through a pipe", 14), 14);
    auto future = got.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(future.get(), "through a pipe");
    worker->postAndWait([&] { source.reset(); });
    worker->stop();
    close(fds[0]);
    close(fds[1]);
}

TEST(FdSource, ADescriptorThatIsNotOpenIsRefused) {
    const int notOpen = 1 << 20;  // above any descriptor limit here
    ASSERT_EQ(fcntl(notOpen, F_GETFD), -1);
    try {
        FdSource::create(notOpen, [] {}, nullptr);
        FAIL() << "expected an exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), "FdSourceException");
    }
}
