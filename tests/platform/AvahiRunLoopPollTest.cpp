// Avahi's main-loop interface on a run loop, driven as avahi-client drives
// it: two watches on one descriptor, changes and frees from inside
// callbacks, hang-ups, and time-outs on Avahi's absolute times.

#include <gtest/gtest.h>

#include <avahi-common/timeval.h>
#include <avahi-common/watch.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/AvahiRunLoopPoll.h"
#include "platform/RunLoop.h"

using platform::AvahiRunLoopPoll;
using platform::RunLoop;

namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
};

struct Seen {
    std::vector<std::string> log;
    AvahiWatch* freeOnEvent = nullptr;
    const AvahiPoll* api = nullptr;
};

void onWatch(AvahiWatch* w, int fd, AvahiWatchEvent event, void* userdata) {
    auto* seen = static_cast<Seen*>(userdata);
    std::string what;
    if (event & AVAHI_WATCH_IN) what += "in";
    if (event & AVAHI_WATCH_OUT) what += "out";
    if (event & AVAHI_WATCH_HUP) what += "hup";
    // What watch_get_events answers inside the callback is what happened.
    if (seen->api->watch_get_events(w) != event) what += "!";
    seen->log.push_back(what);
    if (event & AVAHI_WATCH_IN) {
        char buffer[16];
        (void)::read(fd, buffer, sizeof buffer);
    }
    if (seen->freeOnEvent == w) {
        seen->api->watch_free(w);
        seen->freeOnEvent = nullptr;
    }
}

void onTimeout(AvahiTimeout*, void* userdata) { ++*static_cast<int*>(userdata); }

timeval after(int milliseconds) {
    timeval tv{};
    avahi_elapse_time(&tv, static_cast<unsigned>(milliseconds), 0);
    return tv;
}

}  // namespace

TEST(AvahiRunLoopPoll, TwoWatchesOnOneDescriptorEachHearTheirOwnEvents) {
    AvahiRunLoopPoll poll;
    const AvahiPoll* api = poll.poll();
    Pipe p;
    Seen reader, writer;
    reader.api = writer.api = api;
    // Two watches share the write end: one for output, one asking nothing.
    AvahiWatch* in = api->watch_new(api, p.fds[0], AVAHI_WATCH_IN, &onWatch, &reader);
    AvahiWatch* out = api->watch_new(api, p.fds[1], AVAHI_WATCH_OUT, &onWatch, &writer);
    AvahiWatch* quiet = api->watch_new(api, p.fds[1], static_cast<AvahiWatchEvent>(0), &onWatch, &reader);
    ASSERT_TRUE(in && out && quiet);
    EXPECT_EQ(poll.watchCount(), 3u);

    // The write end is writable at once; the watch frees itself there.
    writer.freeOnEvent = out;
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return !writer.log.empty(); }, 5));
    EXPECT_EQ(writer.log, std::vector<std::string>{"out"});
    EXPECT_EQ(poll.watchCount(), 2u);

    ASSERT_EQ(::write(p.fds[1], "x", 1), 1);
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return !reader.log.empty(); }, 5));
    EXPECT_EQ(reader.log, std::vector<std::string>{"in"});

    // Switched off, the watch hears nothing of new input.
    api->watch_update(in, static_cast<AvahiWatchEvent>(0));
    ASSERT_EQ(::write(p.fds[1], "y", 1), 1);
    RunLoop::current().runFor(0.1);
    EXPECT_EQ(reader.log.size(), 1u);

    // A hang-up reaches the watch (with the input that came before it).
    api->watch_update(in, AVAHI_WATCH_IN);
    api->watch_free(quiet);  // a watched descriptor is never closed
    ::close(p.fds[1]);
    p.fds[1] = -1;
    ASSERT_TRUE(RunLoop::current().runUntil(
        [&] { return std::find(reader.log.begin(), reader.log.end(), "inhup") != reader.log.end() ||
                     std::find(reader.log.begin(), reader.log.end(), "hup") != reader.log.end(); },
        5))
        << ::testing::PrintToString(reader.log);
    api->watch_free(in);
    EXPECT_EQ(poll.watchCount(), 0u);
}

TEST(AvahiRunLoopPoll, TimeOutsFireAtTheirTimeAndCanBeMovedOrDisabled) {
    AvahiRunLoopPoll poll;
    const AvahiPoll* api = poll.poll();
    int first = 0, second = 0, disabled = 0;
    const timeval soon = after(20);
    AvahiTimeout* a = api->timeout_new(api, &soon, &onTimeout, &first);
    AvahiTimeout* b = api->timeout_new(api, nullptr, &onTimeout, &second);  // disabled until updated
    AvahiTimeout* c = api->timeout_new(api, &soon, &onTimeout, &disabled);
    api->timeout_update(c, nullptr);
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return first == 1; }, 5));
    EXPECT_EQ(second, 0);

    const timeval later = after(30);
    api->timeout_update(b, &later);
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return second == 1; }, 5));
    // Fired once each: a time-out is disabled after it fires until updated.
    RunLoop::current().runFor(0.1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(disabled, 0);
    // A time in the past fires at once.
    const timeval past = after(0);
    api->timeout_update(a, &past);
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return first == 2; }, 5));

    for (AvahiTimeout* t : {a, b, c}) api->timeout_free(t);
    EXPECT_EQ(poll.timeoutCount(), 0u);
}

TEST(AvahiRunLoopPoll, WhatIsLeftIsReleasedWithThePoll) {
    Pipe p;
    Seen seen;
    {
        AvahiRunLoopPoll poll;
        const AvahiPoll* api = poll.poll();
        seen.api = api;
        api->watch_new(api, p.fds[0], AVAHI_WATCH_IN, &onWatch, &seen);
        int fired = 0;
        const timeval soon = after(10);
        api->timeout_new(api, &soon, &onTimeout, &fired);
    }
    // Neither fires after the poll is gone (AddressSanitizer sees leaks).
    ASSERT_EQ(::write(p.fds[1], "x", 1), 1);
    RunLoop::current().runFor(0.1);
    EXPECT_TRUE(seen.log.empty());
}
