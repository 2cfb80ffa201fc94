#pragma once

// A group of pieces of work whose common end one can wait for or be told
// of. Copies of a DispatchGroup are the same group.

#include <functional>
#include <memory>

#include "Clock.h"

namespace platform {

class DispatchQueue;

class DispatchGroup {
public:
    DispatchGroup();

    // One more piece of work in flight / one fewer. A leave() without an
    // enter() throws platform::Exception ("DispatchGroupException").
    void enter();
    void leave();
    // Runs `work` on `queue` as a member of the group.
    void async(DispatchQueue& queue, std::function<void()> work);
    // Queues `work` on `queue` once the group is empty (at once when it is
    // empty now). Each call is one notification.
    void notify(DispatchQueue& queue, std::function<void()> work);
    // Waits until the group is empty or `timeout` seconds passed on the
    // Clock; answers whether it is empty.
    bool wait(double timeout = Clock::kForever);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace platform
