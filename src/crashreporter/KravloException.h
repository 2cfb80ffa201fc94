#pragma once

// The exception the crash reporter raises when it is misused (started with
// an empty API key). Its name is "KravloException", or "WeftalException"
// when the reporter runs under the Weftal host framework.

#include <string>

#include "platform/Error.h"

class KravloException : public platform::Exception {
public:
    KravloException(std::string name, std::string reason) : platform::Exception(std::move(name), std::move(reason)) {}
};
