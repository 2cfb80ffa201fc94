#include "Clock.h"

#include <chrono>
#include <map>
#include <mutex>
#include <vector>

namespace platform {

namespace {

struct ClockState {
    std::mutex mutex;
    bool manual = false;
    double manualWall = 0;
    double manualMonotonic = 0;
    Clock::ObserverId nextId = 1;
    std::map<Clock::ObserverId, std::function<void()>> observers;
};

ClockState& state() {
    static ClockState s;
    return s;
}

}  // namespace

double Clock::now() {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.manual) return s.manualWall;
    }
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double Clock::monotonic() {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.manual) return s.manualMonotonic;
    }
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void Clock::useManualTime(double wallStart) {
    double mono = monotonic();
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.manual = true;
    s.manualWall = wallStart;
    s.manualMonotonic = mono;
}

void Clock::useRealTime() {
    auto& s = state();
    std::vector<std::function<void()>> toCall;
    {
        std::lock_guard lock(s.mutex);
        s.manual = false;
        for (auto& [id, f] : s.observers) toCall.push_back(f);
    }
    for (auto& f : toCall) f();
}

bool Clock::isManual() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.manual;
}

void Clock::advance(double seconds) {
    auto& s = state();
    std::vector<std::function<void()>> toCall;
    {
        std::lock_guard lock(s.mutex);
        if (!s.manual) return;
        s.manualWall += seconds;
        s.manualMonotonic += seconds;
        for (auto& [id, f] : s.observers) toCall.push_back(f);
    }
    for (auto& f : toCall) f();
}

Clock::ObserverId Clock::addObserver(std::function<void()> onTimeMoved) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    ObserverId id = s.nextId++;
    s.observers.emplace(id, std::move(onTimeMoved));
    return id;
}

void Clock::removeObserver(ObserverId id) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.observers.erase(id);
}

}  // namespace platform
