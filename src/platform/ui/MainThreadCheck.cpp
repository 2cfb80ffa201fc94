#include "MainThreadCheck.h"

#include <cstdlib>
#include <thread>

#include "platform/Log.h"

namespace platform {
namespace {
// The thread that runs the static initialisers is the process's initial thread.
const std::thread::id kMainThread = std::this_thread::get_id();
}  // namespace

bool uiIsMainThread() { return std::this_thread::get_id() == kMainThread; }

void uiAssertMainThread(std::string_view what) {
    if (uiIsMainThread()) return;
    log("UI toolkit used off the main thread: {}", what);
    std::abort();
}

}  // namespace platform
