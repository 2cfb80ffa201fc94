#pragma once

// Screens are touched on the main thread only. Every entry point of the
// toolkit that changes what is on screen calls uiAssertMainThread(); a call
// from another thread writes a log line naming the call and stops the
// program, as an assertion does.

#include <string_view>

namespace platform {

bool uiIsMainThread();
void uiAssertMainThread(std::string_view what);

}  // namespace platform
