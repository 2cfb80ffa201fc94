#pragma once

// The clock seam. Everything that reads the time (dates, timers, time-outs,
// dispatch-after) goes through Clock, so that tests can freeze time and move
// it forward: a timer of ten minutes is then tested in milliseconds.
//
// Real time is the default. In manual mode both the wall clock and the
// monotonic clock stand still until advance() moves them; every observer
// (the run loops) is told after each move, and when the mode changes, so
// that due timers fire. The monotonic clock never goes backwards, not even
// when a test returns from manual time that it moved far ahead.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>

namespace platform {

class Clock {
public:
    // Seconds since 1970-01-01 00:00:00 UTC.
    static double now();
    // Seconds on a clock that never goes backwards (unrelated origin).
    static double monotonic();

    // Test seam.
    static void useManualTime(double wallStart = 1.7e9);
    static void useRealTime();
    static bool isManual();
    static void advance(double seconds);

    // Observers are called (on the thread that moved the clock or changed
    // its mode, without any lock of the clock held) after every advance()
    // and mode change. removeObserver() waits until a call of that observer
    // running on another thread has returned, so the observer's state may be
    // destroyed right after it; an observer may remove itself.
    using ObserverId = std::uint64_t;
    static ObserverId addObserver(std::function<void()> onTimeMoved);
    static void removeObserver(ObserverId id);

    static constexpr double kForever = std::numeric_limits<double>::infinity();
    // Times closer than this count as equal (sums of advanced steps do not
    // land exactly on a deadline in floating point).
    static constexpr double kTolerance = 1e-6;

    // Blocks on `cv` (with `lock` held on entry and on return, like
    // condition_variable::wait) until `done()` is true or `timeout` seconds
    // have passed on this clock; in manual time only advance() makes them
    // pass. Whoever makes done() true must notify `cv`. Answers done().
    static bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                        double timeout, const std::function<bool()>& done);
};

// Switches to manual time for the life of the object (tests).
class ManualTimeScope {
public:
    explicit ManualTimeScope(double wallStart = 1.7e9) { Clock::useManualTime(wallStart); }
    ~ManualTimeScope() { Clock::useRealTime(); }
    ManualTimeScope(const ManualTimeScope&) = delete;
    ManualTimeScope& operator=(const ManualTimeScope&) = delete;
};

}  // namespace platform
