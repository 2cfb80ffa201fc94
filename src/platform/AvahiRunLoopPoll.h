#pragma once

// avahi-client's main-loop interface (AvahiPoll) on a run loop: the
// descriptors Avahi (through D-Bus) asks to watch become FdSources and its
// time-outs become Timers of that loop, so the client's callbacks arrive on
// the loop's thread between the loop's other work, and nothing blocks it
// while the daemon has not answered yet.
//
// Several watches may name one descriptor (D-Bus watches its socket once
// for reading and once for writing); they share one source, whose interest
// is what the watches together ask for. A watch hears of a hang-up or an
// error on its descriptor whatever it asked for, as with poll().
//
// Make, use and destroy the object on the thread of its run loop. Free
// every Avahi object made with poll() before destroying it.

#include <memory>

#include "RunLoop.h"

struct AvahiPoll;

namespace platform {

class AvahiRunLoopPoll {
public:
    explicit AvahiRunLoopPoll(RunLoop& loop = RunLoop::current());
    ~AvahiRunLoopPoll();
    AvahiRunLoopPoll(const AvahiRunLoopPoll&) = delete;
    AvahiRunLoopPoll& operator=(const AvahiRunLoopPoll&) = delete;

    // What avahi_client_new() takes; valid for the life of this object.
    const AvahiPoll* poll() const;

    // Watches and time-outs not yet freed (for tests).
    std::size_t watchCount() const;
    std::size_t timeoutCount() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace platform
