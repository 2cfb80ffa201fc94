#pragma once

// Inside the platform: the one run loop thread on which delayed dispatch
// work (DispatchQueue::after) and timer sources wait for their time.

namespace platform {

class RunLoop;

RunLoop& dispatchTimerLoop();

}  // namespace platform
