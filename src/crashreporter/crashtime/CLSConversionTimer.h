#pragma once

// Conversion tracking's hourly timer: it makes sure a settings request (which
// carries the conversion events) goes out at least once an hour. First fire
// an hour after the start, then every hour (leeway two minutes); each fire
// sets the timer again with the same values and then runs the callback.
// The context initialisation starts it on the context queue when conversion
// tracking is on.

#include <functional>
#include <memory>

namespace platform {
class DispatchQueue;
class DispatchTimerSource;
}  // namespace platform

inline constexpr double kCLSConversionInterval = 3600;
inline constexpr double kCLSConversionLeeway = 120;

std::shared_ptr<platform::DispatchTimerSource> CLSConversionTimerStart(std::shared_ptr<platform::DispatchQueue> queue,
                                                                       std::function<void()> callback);
