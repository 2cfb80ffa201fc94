#pragma once

// The clock seam. Everything that reads the time (dates, timers, time-outs,
// dispatch-after) goes through Clock, so that tests can freeze time and move
// it forward: a timer of ten minutes is then tested in milliseconds.
//
// Real time is the default. In manual mode both the wall clock and the
// monotonic clock stand still until advance() moves them; every observer
// (the run loops) is told after each move so that due timers fire.

#include <cstdint>
#include <functional>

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

    using ObserverId = std::uint64_t;
    static ObserverId addObserver(std::function<void()> onTimeMoved);
    static void removeObserver(ObserverId id);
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
