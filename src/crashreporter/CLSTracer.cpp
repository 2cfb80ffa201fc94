/*
 * Opens a trace file and logs every watched system notification and a periodic sampling tick to
 * the debug output, using its own serial queue. initWithPath opens the file and builds the tracer
 * through make_shared before it calls start, because start needs weak_from_this to give the timer
 * and the observer callbacks a non-owning pointer. Notifications arrive on the posting thread and
 * are passed to the serial queue with a strong reference, then logged there. The sampling timer is
 * created on that same queue. The destructor undoes start: it removes the observers registered
 * under this, cancels the timer and closes the descriptor.
 */
#include "CLSTracer.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "Kravlo.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIWindow.h"

namespace {

// Every notification of the running system that the tracer watches.
const char* const kTracedNotifications[] = {
    platform::UIDeviceOrientationDidChangeNotification,
    platform::UIDeviceBatteryStateDidChangeNotification,
    platform::UIDeviceBatteryLevelDidChangeNotification,
    platform::UIDeviceProximityStateDidChangeNotification,
    platform::UIApplicationDidEnterBackgroundNotification,
    platform::UIApplicationWillEnterForegroundNotification,
    platform::UIApplicationProtectedDataWillBecomeUnavailable,
    platform::UIApplicationProtectedDataDidBecomeAvailable,
    platform::UIApplicationDidFinishLaunchingNotification,
    platform::UIApplicationDidBecomeActiveNotification,
    platform::UIApplicationWillResignActiveNotification,
    platform::UIApplicationDidReceiveMemoryWarningNotification,
    platform::UIApplicationWillTerminateNotification,
    platform::UIApplicationSignificantTimeChangeNotification,
    platform::UIApplicationWillChangeStatusBarOrientationNotification,
    platform::UIApplicationDidChangeStatusBarOrientationNotification,
    platform::UIApplicationWillChangeStatusBarFrameNotification,
    platform::UIApplicationDidChangeStatusBarFrameNotification,
    platform::UIWindowDidBecomeVisibleNotification,
    platform::UIWindowDidBecomeKeyNotification,
    platform::UIWindowDidResignKeyNotification,
};

}  // namespace

std::shared_ptr<CLSTracer> CLSTracer::initWithPath(const std::filesystem::path& path) {
    // O_CLOEXEC keeps the descriptor from passing into a child process across exec.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    // An open failure returns before any queue or tracer exists, so there is no descriptor to
    // close.
    if (fd < 0) return nullptr;
    auto tracer = std::make_shared<CLSTracer>(platform::DispatchQueue::createSerial("com.kravlo.tracing"), fd);
    // start must run after make_shared has finished: inside the constructor weak_from_this is
    // still empty, and the callbacks would never reach the tracer.
    tracer->start();
    return tracer;
}

CLSTracer::CLSTracer(std::shared_ptr<platform::DispatchQueue> queue, int fileDescriptor)
    : queue_(std::move(queue)), fileDescriptor_(fileDescriptor) {}

void CLSTracer::start() {
    // Weak captures keep the timer and the notification center from owning the tracer; once the
    // last shared owner is gone, lock fails and the callback does nothing.
    std::weak_ptr<CLSTracer> weak = weak_from_this();
    samplingTimer_ = platform::DispatchTimerSource::create(queue_);
    samplingTimer_->setEventHandler([weak] {
        if (auto self = weak.lock()) self->sample();
    });
    // A start of 0 with the interval of 60 and the leeway of 10 gives a first tick at once, then
    // one about every 60 seconds, with up to 10 of slack allowed.
    samplingTimer_->setTimer(0, kSamplingInterval, kSamplingLeeway);
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const char* name : kTracedNotifications) {
        center.addObserver(name, nullptr, [weak](const platform::Notification& n) {
            if (auto self = weak.lock()) self->handleInitialNotification(n);
        }, this);
    }
    samplingTimer_->resume();
}

CLSTracer::~CLSTracer() {
    // By the time the destructor runs, the weak captures can no longer lock; removing the
    // observers by the same this key stops the center from calling them at all.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (samplingTimer_) samplingTimer_->cancel();
    // initWithPath never passes a negative descriptor, so this guard matters only for a tracer
    // built directly.
    if (fileDescriptor_ >= 0) ::close(fileDescriptor_);
}

void CLSTracer::handleInitialNotification(const platform::Notification& notification) {
    // The strong capture keeps the tracer alive until the queued log has run. The notification is
    // captured by value, so the queued work does not depend on the caller's object.
    queue_->async([self = shared_from_this(), notification] { self->handleNotification(notification); });
}

void CLSTracer::handleNotification(const platform::Notification& notification) {
    Kravlo::debugLog(fmt::format("[Kravlo] Tracer: {}", notification.name));
}

void CLSTracer::sample() { Kravlo::debugLog("[Kravlo] Tracer: sampling"); }
