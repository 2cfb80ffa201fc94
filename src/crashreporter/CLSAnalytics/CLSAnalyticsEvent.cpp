/*
 * Builds the analytics events kept in the event log. Each factory picks a key and a priority, and
 * the constructor turns the event identifier and string values into a JSON object that becomes the
 * base event's payload bytes, while keeping both for the accessors. Life-cycle notifications are
 * matched against a fixed table. Screen events take the screen's class name from the tracking
 * controller and yield nullptr when no name is available.
 */
#include "CLSAnalyticsEvent.h"

#include "CLSAnalyticsViewControllerTrackingController.h"
#include "crashreporter/CLSClientBase.h"
#include "platform/Text.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIViewController.h"

namespace {

// Copies the text's bytes unchanged into the payload buffer the base event stores.
platform::Data bytesOf(const std::string& text) { return platform::Data(text.begin(), text.end()); }

}  // namespace

// Writes "eventId" first, then each pair in vector order, joined by ", " with no space after the
// colon. For identifier A1 and values {{"k","v"}} the result is {"eventId":"A1", "k":"v"}; with no
// values it is {"eventId":"A1"}. Duplicate keys are not merged, so each one is written again.
std::string CLSAnalyticsEvent::payloadString(std::string_view eventIdentifier, const StringValues& values) {
    std::string text = "{";
    text += CLSClientBase::jsonString("eventId");
    text += ':';
    text += CLSClientBase::jsonString(eventIdentifier);
    for (const auto& [key, value] : values) {
        text += ", ";
        text += CLSClientBase::jsonString(key);
        text += ':';
        text += CLSClientBase::jsonString(value);
    }
    text += '}';
    return text;
}

// The base class is built before any member, so payloadString still reads the identifier before it
// is moved into eventIdentifier_. The payload bytes are therefore fixed at construction; the
// stored values_ do not feed back into them later.
CLSAnalyticsEvent::CLSAnalyticsEvent(std::int64_t priority, std::uint64_t timestamp, std::string key,
                                     std::string eventIdentifier, StringValues values)
    : CLSEventLogEvent(priority, timestamp, std::move(key), bytesOf(payloadString(eventIdentifier, values))),
      eventIdentifier_(std::move(eventIdentifier)),
      values_(std::move(values)) {}

std::shared_ptr<CLSAnalyticsEvent> CLSAnalyticsEvent::applicationInstalledEvent(std::uint64_t timestamp,
                                                                                std::string eventIdentifier) {
    return std::make_shared<CLSAnalyticsEvent>(0, timestamp, std::string(kAppInstalled), std::move(eventIdentifier));
}

std::shared_ptr<CLSAnalyticsEvent> CLSAnalyticsEvent::applicationLaunchedEvent(std::uint64_t timestamp,
                                                                               std::string eventIdentifier) {
    return std::make_shared<CLSAnalyticsEvent>(1, timestamp, std::string(kAppLaunched), std::move(eventIdentifier));
}

std::shared_ptr<CLSAnalyticsEvent> CLSAnalyticsEvent::applicationCrashedEvent(std::uint64_t timestamp,
                                                                              std::string eventIdentifier) {
    return std::make_shared<CLSAnalyticsEvent>(1, timestamp, std::string(kAppCrashed), std::move(eventIdentifier));
}

std::shared_ptr<CLSAnalyticsEvent> CLSAnalyticsEvent::applicationNotificationEvent(std::string_view name,
                                                                                   std::uint64_t timestamp,
                                                                                   std::string eventIdentifier,
                                                                                   bool highPriorityEventOnBackground) {
    // Maps each notification name to the log key and priority that event gets.
    struct Kind {
        std::string_view notification;
        std::string_view key;
        std::int64_t priority;
    };
    const Kind kinds[] = {
        {platform::UIApplicationWillTerminateNotification, "app_terminated", 1},
        {platform::UIApplicationDidReceiveMemoryWarningNotification, "app_memory_warning", 1},
        {platform::UIApplicationDidEnterBackgroundNotification, "app_entered_background", 1},
        {platform::UIApplicationWillEnterForegroundNotification, "app_entered_foreground", 1},
        {platform::UIApplicationWillResignActiveNotification, "app_became_inactive",
         highPriorityEventOnBackground ? 0 : 1},
        {platform::UIApplicationDidBecomeActiveNotification, "app_became_active", 0},
    };
    // Compares names by content and returns on the first match. Any name outside the table falls
    // through to nullptr.
    for (const auto& kind : kinds) {
        if (kind.notification == name) {
            return std::make_shared<CLSAnalyticsEvent>(kind.priority, timestamp, std::string(kind.key),
                                                       std::move(eventIdentifier));
        }
    }
    return nullptr;
}

std::shared_ptr<CLSAnalyticsEvent> CLSAnalyticsEvent::eventForViewController(const platform::UIViewController& vc,
                                                                             std::string_view key,
                                                                             std::uint64_t timestamp,
                                                                             std::string eventIdentifier) {
    // Without a demangled class name the screen is not logged at all, rather than logged under an
    // empty name.
    auto className = CLSAnalyticsViewControllerTrackingController::classNameOfViewController(vc);
    if (!className) return nullptr;
    // Every screen event has priority 2 and two values, class and title, in that fixed order, so
    // the payload keys always appear in that order.
    return std::make_shared<CLSAnalyticsEvent>(
        2, timestamp, std::string(key), std::move(eventIdentifier),
        StringValues{{"view_controller_class", *className}, {"view_controller_title", vc.title()}});
}

std::shared_ptr<CLSAnalyticsEvent> CLSAnalyticsEvent::appearedEventForViewController(
    const platform::UIViewController& vc, std::uint64_t timestamp, std::string eventIdentifier) {
    return eventForViewController(vc, kViewControllerAppeared, timestamp, std::move(eventIdentifier));
}

std::shared_ptr<CLSAnalyticsEvent> CLSAnalyticsEvent::disappearedEventForViewController(
    const platform::UIViewController& vc, std::uint64_t timestamp, std::string eventIdentifier) {
    return eventForViewController(vc, kViewControllerDisappeared, timestamp, std::move(eventIdentifier));
}
