#pragma once

// What the reporter tells its delegate about a crash of an earlier run.

#include <optional>
#include <string>

#include "platform/Value.h"

class CLSCrashReport {
public:
    virtual ~CLSCrashReport() = default;

    // The session identifier: lower case, without "-".
    virtual std::string identifier() const = 0;
    // The custom keys and their values as the application set them.
    virtual platform::Value customKeys() const = 0;
    virtual std::string bundleVersion() const = 0;
    virtual std::string bundleShortVersionString() const = 0;
    // When the process crashed; nothing when the record does not say.
    virtual std::optional<platform::Date> crashedOnDate() const = 0;
    virtual std::string OSVersion() const = 0;
    virtual std::string OSBuildVersion() const = 0;
};
