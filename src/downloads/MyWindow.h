#pragma once

// The application's main window. Besides delivering touches it watches for
// a finger held still: when an event brings exactly one touch of this
// window and that touch has just begun, it notes the touch's place
// (tapLocation) and starts a one-shot timer of kHoldDelay seconds; any other
// event (a second finger, the finger moving or lifted, a touch that stood
// still while another event came) stops the timer. When the timer fires,
// the window posts kTapAndHoldNotification through the default notification
// center, with itself as the object and the place in window coordinates as
// the user info { "x": number, "y": number } (each coordinate made single
// precision). The web browsers answer it with their context menu.
//
// The timer runs on the main run loop, on the platform clock (tests move it
// with manual time).

#include <memory>
#include <string_view>

#include "platform/Timer.h"
#include "platform/ui/UIWindow.h"

class MyWindow : public platform::UIWindow {
public:
    static constexpr std::string_view kTapAndHoldNotification = "TapAndHoldNotification";
    static constexpr double kHoldDelay = 0.8;

    MyWindow();
    explicit MyWindow(platform::CGRect frame);
    ~MyWindow() override;

    // Window coordinates of the last touch that began alone.
    platform::CGPoint tapLocation() const { return tapLocation_; }
    // The pending hold timer, or nothing.
    const std::shared_ptr<platform::Timer>& contextualMenuTimer() const { return contextualMenuTimer_; }

    void sendEvent(const platform::UIEvent& event) override;
    // The hold timer fired: forget it and post the notification.
    void tapAndHoldAction();

private:
    void stopTimer();

    platform::CGPoint tapLocation_{};
    std::shared_ptr<platform::Timer> contextualMenuTimer_;
};
