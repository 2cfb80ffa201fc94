#include "Clock.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace platform {

namespace {

struct Observer {
    std::function<void()> call;
    int inFlight = 0;  // calls started (snapshot taken) and not yet returned
    bool removed = false;
};

struct ClockState {
    std::mutex mutex;
    std::condition_variable callsEnded;
    bool manual = false;
    double manualWall = 0;
    double manualMonotonic = 0;
    // Added to the steady clock in real mode, so that the monotonic clock
    // does not fall back after manual time moved it ahead.
    double realOffset = 0;
    Clock::ObserverId nextId = 1;
    std::map<Clock::ObserverId, std::shared_ptr<Observer>> observers;
};

ClockState& state() {
    // Never destroyed: threads that end after main() returns still remove
    // their observers.
    static ClockState* s = new ClockState;
    return *s;
}

// Observers being called on this thread (innermost last).
thread_local std::vector<const Observer*> tlsCalling;

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double realMonotonic(const ClockState& s) { return steadySeconds() + s.realOffset; }

// Calls every observer registered now; the caller holds no lock.
void notifyObservers() {
    auto& s = state();
    std::vector<std::shared_ptr<Observer>> list;
    {
        std::lock_guard lock(s.mutex);
        for (auto& [id, o] : s.observers) {
            ++o->inFlight;
            list.push_back(o);
        }
    }
    for (auto& o : list) {
        bool removed;
        {
            std::lock_guard lock(s.mutex);
            removed = o->removed;
        }
        struct Done {
            ClockState& s;
            Observer& o;
            ~Done() {
                tlsCalling.pop_back();
                std::lock_guard lock(s.mutex);
                --o.inFlight;
                s.callsEnded.notify_all();
            }
        };
        tlsCalling.push_back(o.get());
        Done done{s, *o};
        if (!removed) o->call();
    }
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
    std::lock_guard lock(s.mutex);
    return s.manual ? s.manualMonotonic : realMonotonic(s);
}

void Clock::useManualTime(double wallStart) {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (!s.manual) s.manualMonotonic = realMonotonic(s);
        s.manual = true;
        s.manualWall = wallStart;
    }
    notifyObservers();
}

void Clock::useRealTime() {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.manual) s.realOffset = std::max(s.realOffset, s.manualMonotonic - steadySeconds());
        s.manual = false;
    }
    notifyObservers();
}

bool Clock::isManual() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.manual;
}

void Clock::advance(double seconds) {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (!s.manual || !(seconds > 0)) return;
        s.manualWall += seconds;
        s.manualMonotonic += seconds;
    }
    notifyObservers();
}

Clock::ObserverId Clock::addObserver(std::function<void()> onTimeMoved) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    ObserverId id = s.nextId++;
    auto o = std::make_shared<Observer>();
    o->call = std::move(onTimeMoved);
    s.observers.emplace(id, std::move(o));
    return id;
}

void Clock::removeObserver(ObserverId id) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    auto it = s.observers.find(id);
    if (it == s.observers.end()) return;
    std::shared_ptr<Observer> o = it->second;
    s.observers.erase(it);
    o->removed = true;
    // Calls of this observer on the calling thread (it removes itself) are
    // not waited for; calls on other threads are.
    int own = static_cast<int>(std::count(tlsCalling.begin(), tlsCalling.end(), o.get()));
    s.callsEnded.wait(lock, [&] { return o->inFlight <= own; });
}

bool Clock::waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, double timeout,
                    const std::function<bool()>& done) {
    if (done()) return true;
    if (!(timeout > 0)) return false;
    std::mutex* m = lock.mutex();
    // Wakes the waiter whenever time moves or the mode changes. It takes the
    // waiter's mutex, so a move between the waiter's check and its wait is
    // not lost.
    lock.unlock();
    ObserverId id = addObserver([m, &cv] {
        std::lock_guard g(*m);
        cv.notify_all();
    });
    lock.lock();
    const double deadline = monotonic() + timeout;
    bool result;
    for (;;) {
        if (done()) {
            result = true;
            break;
        }
        double remaining = deadline - monotonic();
        if (remaining <= kTolerance) {
            result = false;
            break;
        }
        if (isManual() || remaining > 1e9) {
            cv.wait(lock);
        } else {
            cv.wait_for(lock, std::chrono::duration<double>(remaining));
        }
    }
    lock.unlock();
    removeObserver(id);
    lock.lock();
    return result;
}

}  // namespace platform
