#pragma once

// The analytics events the reporter logs: a key, a priority and a JSON
// payload {"eventId":"<id>", "<key>":"<value>", ...} built from the event
// identifier and the event's string values in their order. Keys and values
// are written as JSON strings (quotes, backslashes and control characters
// escaped), so a screen title holding a quote still gives valid JSON;
// ordinary values are written as they are.
//
// Kinds (key, priority):
//   app_installed 0, app_launched 1, app_crashed 1,
//   app_terminated 1, app_memory_warning 1, app_entered_background 1,
//   app_entered_foreground 1, app_became_inactive (0 when a flush on
//   background is asked for, else 1), app_became_active 0 - from the
//   application's life-cycle notifications;
//   view_controller_appeared 2, view_controller_disappeared 2 with
//   "view_controller_class" (the screen's type name) and
//   "view_controller_title" (its title, or "").

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crashreporter/CLSEventLog/CLSEventLogEvent.h"

namespace platform {
class UIViewController;
}

class CLSAnalyticsEvent : public CLSEventLogEvent {
public:
    using StringValues = std::vector<std::pair<std::string, std::string>>;

    static constexpr std::string_view kAppInstalled = "app_installed";
    static constexpr std::string_view kAppLaunched = "app_launched";
    static constexpr std::string_view kAppCrashed = "app_crashed";
    static constexpr std::string_view kViewControllerAppeared = "view_controller_appeared";
    static constexpr std::string_view kViewControllerDisappeared = "view_controller_disappeared";

    // initWithPriority:timestamp:key:eventIdentifier:stringPayloadValues:.
    CLSAnalyticsEvent(std::int64_t priority, std::uint64_t timestamp, std::string key, std::string eventIdentifier,
                      StringValues values = {});

    static std::shared_ptr<CLSAnalyticsEvent> applicationInstalledEvent(std::uint64_t timestamp,
                                                                        std::string eventIdentifier);
    static std::shared_ptr<CLSAnalyticsEvent> applicationLaunchedEvent(std::uint64_t timestamp,
                                                                       std::string eventIdentifier);
    static std::shared_ptr<CLSAnalyticsEvent> applicationCrashedEvent(std::uint64_t timestamp,
                                                                      std::string eventIdentifier);
    // nullptr for a notification that is not one of the six.
    static std::shared_ptr<CLSAnalyticsEvent> applicationNotificationEvent(std::string_view notificationName,
                                                                           std::uint64_t timestamp,
                                                                           std::string eventIdentifier,
                                                                           bool highPriorityEventOnBackground);
    static std::shared_ptr<CLSAnalyticsEvent> appearedEventForViewController(const platform::UIViewController& vc,
                                                                             std::uint64_t timestamp,
                                                                             std::string eventIdentifier);
    static std::shared_ptr<CLSAnalyticsEvent> disappearedEventForViewController(
        const platform::UIViewController& vc, std::uint64_t timestamp, std::string eventIdentifier);
    // nullptr when the screen's type has no name.
    static std::shared_ptr<CLSAnalyticsEvent> eventForViewController(const platform::UIViewController& vc,
                                                                     std::string_view key, std::uint64_t timestamp,
                                                                     std::string eventIdentifier);

    const std::string& eventIdentifier() const { return eventIdentifier_; }
    const StringValues& stringPayloadValueDict() const { return values_; }

    // The payload text for an identifier and values.
    static std::string payloadString(std::string_view eventIdentifier, const StringValues& values);

private:
    std::string eventIdentifier_;
    StringValues values_;
};
