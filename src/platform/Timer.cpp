/*
 * Holds a timer's fixed interval and its action, while the run loop does the scheduling. fire()
 * runs the action; a one-shot timer first gives up its validity and its place on the loop.
 */
#include "Timer.h"

#include <algorithm>

namespace platform {

namespace {
// The shortest interval of a repeating timer.
constexpr double kMinimumRepeatInterval = 1e-4;
}  // namespace

Timer::Timer(double interval, bool repeats, Action action, const void* target, std::string name)
    : interval_(repeats ? std::max(interval, kMinimumRepeatInterval) : std::max(interval, 0.0)),
      repeats_(repeats),
      action_(std::move(action)),
      target_(target),
      name_(std::move(name)) {}

std::shared_ptr<Timer> Timer::schedule(double interval, bool repeats, Action action, RunLoop& loop) {
    auto timer = std::make_shared<Timer>(interval, repeats, std::move(action), nullptr, std::string());
    loop.add(timer);
    return timer;
}

void Timer::invalidate() {
    valid_ = false;
    if (auto loop = loop_.lock()) loop->remove(*this);
}

void Timer::fire() {
    if (repeats_) {
        if (valid_) action_(*this);
        return;
    }
    // The exchange lets only one of two racing calls run the action: two fires, or a fire after
    // invalidate.
    if (!valid_.exchange(false)) return;
    if (auto loop = loop_.lock()) loop->remove(*this);
    // Moving the action out releases it and its captures when this call ends, even though the
    // handle lives on.
    Action action = std::move(action_);
    if (action) action(*this);
}

}  // namespace platform
