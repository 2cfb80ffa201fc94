#pragma once

// Work under way on another thread that will report back to the main run
// loop (a document conversion, say). While such work runs, its owner keeps
// a BackgroundActivity alive, and ends it once the report has been posted
// (or run) on the main run loop.
//
// Whoever must see the state after the work (the console front end between
// two commands, a test) runs the main run loop until no activity is under
// way: runMainRunLoopUntilIdle().

#include <cstddef>
#include <functional>
#include <string>

namespace platform {

class BackgroundActivity {
public:
    explicit BackgroundActivity(std::string name);
    ~BackgroundActivity();
    BackgroundActivity(const BackgroundActivity&) = delete;
    BackgroundActivity& operator=(const BackgroundActivity&) = delete;

    const std::string& name() const { return name_; }

    // The activities alive in the process. Any thread.
    static std::size_t count();
    // On the main thread: runs the main run loop until no activity is
    // alive and the work it posted has run, or until `timeoutSeconds` of
    // real time have passed, or until `giveUp` (when given) answers true
    // after work ran. True when it became idle.
    static bool runMainRunLoopUntilIdle(double timeoutSeconds, const std::function<bool()>& giveUp = {});

private:
    std::string name_;
};

}  // namespace platform
