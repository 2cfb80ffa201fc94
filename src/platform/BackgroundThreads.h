#pragma once

// Threads of the process's own whose work may still be under way when the
// program ends (a print job, a mail send, a document conversion), stopped
// and joined before main returns.
//
// Such a thread must neither be detached nor joined by a static's
// destructor: statics are destroyed in the reverse order of their
// construction, so one that the thread itself built first (a table it
// looked something up in) is destroyed before the joiner runs, while the
// thread still uses it. Instead the application's end
// (UIApplication::terminate) calls stopAll(), while every static lives.

#include <cstddef>
#include <functional>

namespace platform {

class BackgroundThreads {
public:
    // Runs `work` on a thread of its own. `stop`, when given, asks the work
    // to end soon (it sets a flag the work watches); stopAll() calls it on
    // its own thread. Any thread.
    static void start(std::function<void()> work, std::function<void()> stop = {});

    // Asks every thread under way to stop and waits until all have ended,
    // those started meanwhile included. Any thread but one of these.
    static void stopAll();

    // The threads started and not yet joined (ended ones included until the
    // next start or stopAll).
    static std::size_t count();
};

}  // namespace platform
