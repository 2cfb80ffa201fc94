/*
 * Starts a repeating timer on the given queue and returns it; the caller must keep the returned
 * pointer. Each fire sets the timer again with the same interval and leeway, then runs the
 * callback.
 */
#include "CLSConversionTimer.h"

#include "platform/DispatchTimerSource.h"

std::shared_ptr<platform::DispatchTimerSource> CLSConversionTimerStart(std::shared_ptr<platform::DispatchQueue> queue,
                                                                       std::function<void()> callback) {
    auto timer = platform::DispatchTimerSource::create(std::move(queue));
    // The handler captures only a weak pointer, so the timer does not keep itself alive through
    // its own handler.
    std::weak_ptr<platform::DispatchTimerSource> weak = timer;
    timer->setEventHandler([weak, callback = std::move(callback)] {
        if (auto self = weak.lock()) self->setTimer(kCLSConversionInterval, kCLSConversionInterval, kCLSConversionLeeway);
        if (callback) callback();
    });
    timer->setTimer(kCLSConversionInterval, kCLSConversionInterval, kCLSConversionLeeway);
    timer->resume();
    return timer;
}
