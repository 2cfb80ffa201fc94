#pragma once

// Raised by LiveConnectClient when it is misused (not initialised, a second
// sign-in while one is showing); never for network or service failures,
// which reach the delegates.

#include "platform/Error.h"

class LiveException : public platform::Exception {
public:
    explicit LiveException(std::string reason) : platform::Exception("LiveException", std::move(reason)) {}
};
