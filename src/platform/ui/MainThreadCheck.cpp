/*
 * Checks that the caller is on the run loop's main thread; a UI call from anywhere else logs its
 * name and aborts.
 */
#include "MainThreadCheck.h"

#include <cstdlib>

#include "platform/Log.h"
#include "platform/RunLoop.h"

namespace platform {

bool uiIsMainThread() { return RunLoop::isMainThread(); }

void uiAssertMainThread(std::string_view what) {
    if (uiIsMainThread()) return;
    log("UI toolkit used off the main thread: {}", what);
    std::abort();
}

}  // namespace platform
