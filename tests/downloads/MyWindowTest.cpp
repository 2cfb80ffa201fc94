// The main window's hold: a single finger that stays down and still for
// 0.8 s posts "TapAndHoldNotification" with its place; anything else that
// happens before then (the finger moving, a second finger, lifting it, a
// cancelled or stationary touch) cancels the hold. Time is manual.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "downloads/MyWindow.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIEvent.h"
#include "platform/ui/UITouch.h"

using namespace platform;

namespace {

// Each test starts from a fresh application with one key window and collects every
// "TapAndHoldNotification" post in posted. Time moves only when pass advances the clock, so the
// 0.8 s delay can be checked just before and just after it.
class HoldTest : public ::testing::Test {
protected:
    ManualTimeScope time;
    std::shared_ptr<MyWindow> window;
    std::vector<Notification> posted;
    NotificationCenter::Token observer;

    void SetUp() override {
        UIApplication::resetForTesting();
        window = std::make_shared<MyWindow>();
        window->makeKeyAndVisible();
        // The observer is removed in TearDown before the window is released, because the lambda
        // captures this, which ends with the test.
        observer = NotificationCenter::defaultCenter().addObserver(
            "TapAndHoldNotification", nullptr, [this](const Notification& n) { posted.push_back(n); });
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(observer);
        window.reset();
        UIApplication::resetForTesting();
    }

    std::shared_ptr<UITouch> touch(UITouchPhase phase, CGPoint at) { return std::make_shared<UITouch>(phase, at, window); }
    void send(UIEvent::Touches touches) { UIApplication::sharedApplication().sendEvent(UIEvent(std::move(touches))); }
    // Moves the manual clock, then runs the run loop once without waiting, so any timer that has
    // come due fires before the test looks at posted.
    void pass(double seconds) {
        Clock::advance(seconds);
        RunLoop::current().runFor(0);
    }
};

TEST_F(HoldTest, AStillFingerPostsItsPlaceAfterEightTenthsOfASecond) {
    send({touch(UITouchPhase::Began, {100.3, 50.7})});
    EXPECT_TRUE(window->contextualMenuTimer());
    EXPECT_EQ(window->tapLocation().x, 100.3);
    // 0.79 s is just short of the delay, and the next 0.02 s brings the total to 0.81 s, just past
    // it.
    pass(0.79);
    EXPECT_TRUE(posted.empty()) << "not before 0.8 s";
    pass(0.02);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].object, window.get());
    // Each coordinate is made single precision.
    EXPECT_EQ(posted[0].userInfo["x"].toReal(), static_cast<double>(100.3f));
    EXPECT_EQ(posted[0].userInfo["y"].toReal(), static_cast<double>(50.7f));
    EXPECT_FALSE(window->contextualMenuTimer()) << "the timer is forgotten once it fired";
    // Five more seconds pass to show that the fired timer does not fire a second time.
    pass(5);
    EXPECT_EQ(posted.size(), 1u) << "one hold, one notification";
}

TEST_F(HoldTest, AnythingElseBeforeTheDelayCancelsTheHold) {
    struct Case {
        const char* what;
        // The event that follows the finger going down.
        std::function<UIEvent::Touches(const std::shared_ptr<UITouch>& first)> next;
    };
    std::vector<Case> cases = {
        {"the finger moves a little",
         [&](const auto& first) {
             // A shift of only 0.2 points in x already counts as moving.
             first->moveTo({100.5, 50});
             first->setPhase(UITouchPhase::Moved);
             return UIEvent::Touches{first};
         }},
        {"a second finger comes down",
         [&](const auto& first) {
             first->setPhase(UITouchPhase::Stationary);
             return UIEvent::Touches{first, touch(UITouchPhase::Began, {200, 200})};
         }},
        {"the finger is lifted",
         [&](const auto& first) {
             first->setPhase(UITouchPhase::Ended);
             return UIEvent::Touches{first};
         }},
        {"the touch is cancelled",
         [&](const auto& first) {
             first->setPhase(UITouchPhase::Cancelled);
             return UIEvent::Touches{first};
         }},
        {"the finger stood still while another event came",
         [&](const auto& first) {
             first->setPhase(UITouchPhase::Stationary);
             return UIEvent::Touches{first};
         }},
    };
    // Each case puts the same finger down at (100, 50), lets 0.5 s pass (under the 0.8 s delay)
    // and sends the follow-up event. It then waits 2 s, well past the moment the hold would have
    // fired. posted is cleared first, so a post from one case cannot count against the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        posted.clear();
        auto first = touch(UITouchPhase::Began, {100, 50});
        send({first});
        pass(0.5);
        send(c.next(first));
        EXPECT_FALSE(window->contextualMenuTimer());
        pass(2);
        EXPECT_TRUE(posted.empty());
    }
}

TEST_F(HoldTest, TwoFingersThatBeginTogetherStartNoHold) {
    // Two Began touches in one event are not a single finger, so no timer is armed at all.
    send({touch(UITouchPhase::Began, {10, 10}), touch(UITouchPhase::Began, {50, 50})});
    EXPECT_FALSE(window->contextualMenuTimer());
    pass(2);
    EXPECT_TRUE(posted.empty());
}

TEST_F(HoldTest, ANewTouchStartsTheDelayAgainAtItsOwnPlace) {
    send({touch(UITouchPhase::Began, {10, 10})});
    // The second touch comes at 0.5 s and replaces the timer. By 0.8 s after the start, when the
    // first would have fired, nothing is posted. 0.81 s after the second touch the post carries
    // (30, 40), not (10, 10).
    pass(0.5);
    send({touch(UITouchPhase::Began, {30, 40})});
    pass(0.5);
    EXPECT_TRUE(posted.empty()) << "the first timer was replaced";
    pass(0.31);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].userInfo["x"].toReal(), 30);
    EXPECT_EQ(posted[0].userInfo["y"].toReal(), 40);
}

}  // namespace
