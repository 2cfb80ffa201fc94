// The application object and the device: launch and activation callbacks,
// open-URL delivery by what the delegate implements, URLs given to the
// system, the device settings, and the main-thread assertion.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "UITestSupport.h"
#include "platform/NotificationCenter.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UITextField.h"

using namespace platform;
using namespace uitest;

namespace {

// Delegate whose callbacks each append a line to calls. launchAnswer is what didFinishLaunching
// returns. The two implements flags make the open-URL callbacks return nullopt, which the open-URL
// test shows the application treats as the callback not being there.
class Delegate : public UIApplicationDelegate {
public:
    std::vector<std::string> calls;
    bool launchAnswer = true;
    bool implementsOpenURL = false;
    bool implementsHandleOpenURL = true;

    bool didFinishLaunchingWithOptions(UIApplication&, const Value& options) override {
        // The journal shows whether a URL came with the launch by checking the options for a
        // string under UIApplicationLaunchOptionsURLKey.
        calls.push_back("launch" + std::string(options[UIApplicationLaunchOptionsURLKey].isString() ? " with URL" : ""));
        return launchAnswer;
    }
    void applicationDidBecomeActive(UIApplication&) override { calls.push_back("active"); }
    void applicationWillResignActive(UIApplication&) override { calls.push_back("resign"); }
    void applicationDidEnterBackground(UIApplication&) override { calls.push_back("background"); }
    void applicationWillEnterForeground(UIApplication&) override { calls.push_back("foreground"); }
    std::optional<bool> handleOpenURL(UIApplication&, const URL& url) override {
        if (!implementsHandleOpenURL) return std::nullopt;
        calls.push_back("handleOpenURL " + url.absoluteString());
        // rfind with position 0 is a prefix test, so the answer is true only for schemes that
        // start with "db-". For example, "db-key" gives true and "file" gives false.
        return url.scheme().rfind("db-", 0) == 0;
    }
    std::optional<bool> openURL(UIApplication&, const URL& url, const std::string& source, const Value&) override {
        if (!implementsOpenURL) return std::nullopt;
        calls.push_back("openURL " + url.absoluteString() + " from " + source);
        return true;
    }
};

using Calls = std::vector<std::string>;

// Before each test, after UIFixture's own setup, a fresh Delegate is installed in the shared
// application, so journals never carry over between tests.
class Application : public UIFixture {
protected:
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    UIApplication& app() { return UIApplication::sharedApplication(); }
    void SetUp() override {
        UIFixture::SetUp();
        app().setDelegate(delegate);
    }
};

// In the 4.0 case, a launch URL that didFinishLaunching accepts is also passed to handleOpenURL.
// In the 7.1 case, where the launch answer is false, handleOpenURL is not called and launch
// returns false. In the 3.1.3 case handleOpenURL is not called even with a true answer. In every
// case the application still ends Active.
TEST_F(Application, LaunchURLFollowsTheSystemVersion) {
    Value options = Value::dictionary({{UIApplicationLaunchOptionsURLKey, "file:///tmp/a.pdf"}});
    struct Case {
        const char* version;
        bool launchAnswer;
        Calls calls;
    };
    const Case cases[] = {
        {"4.0", true, {"launch with URL", "handleOpenURL file:///tmp/a.pdf", "active"}},
        {"7.1", false, {"launch with URL", "active"}},
        {"3.1.3", true, {"launch with URL", "active"}},
    };
    for (const auto& c : cases) {
        // Resetting between cases keeps one version's state and delegate from carrying into the
        // next. The loop then installs its own Delegate in place of the fixture's.
        UIApplication::resetForTesting();
        UIDevice::currentDevice().setSystemVersion(c.version);
        auto d = std::make_shared<Delegate>();
        d->launchAnswer = c.launchAnswer;
        app().setDelegate(d);
        EXPECT_EQ(app().launch(options), c.launchAnswer) << c.version;
        EXPECT_EQ(d->calls, c.calls) << c.version;
        EXPECT_EQ(app().applicationState(), UIApplicationState::Active);
    }
}

// Once the block ends, the Screen and the alert are held only through the application. terminate
// must release them while HTTPCookieStorage and NotificationCenter still work, because Screen's
// destructor calls both. Afterwards no key window, window, alert or delegate remains. The journal
// still ends with "active" because Delegate records no termination callback.
TEST_F(Application, TerminatingLetsGoOfWhatTheApplicationShowsWhileSharedObjectsLive) {
    // A screen whose end reaches shared objects, as a sign-in screen that
    // clears its cookies does.
    struct Screen : UIViewController {
        bool* ended = nullptr;
        ~Screen() override {
            HTTPCookieStorage::shared().removeAllCookies();
            NotificationCenter::defaultCenter().removeObserver(this);
            *ended = true;
        }
    };
    bool ended = false;
    {
        auto window = std::make_shared<UIWindow>();
        auto screen = std::make_shared<Screen>();
        screen->ended = &ended;
        window->setRootViewController(screen);
        window->makeKeyAndVisible();
        UIAlertView::create("Alert", "shown", {}, "OK")->show();
    }
    app().launch();
    // The application's windows must keep the screen alive between the block's end and terminate.
    ASSERT_FALSE(ended);
    app().terminate();
    EXPECT_TRUE(ended) << "the screens went with the application's end";
    EXPECT_FALSE(app().keyWindow());
    EXPECT_TRUE(app().windows().empty());
    EXPECT_TRUE(app().shownAlerts().empty());
    EXPECT_FALSE(app().delegate());
    EXPECT_EQ(delegate->calls.back(), "active");
}

// Records the notifications of the given names, from any object.
class NotificationLog {
public:
    // Registers one observer per name with a null object, so a post from any sender matches.
    // Passing this as the owner lets the destructor remove every registration in one call. The
    // mutex serialises these appends with take().
    explicit NotificationLog(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            NotificationCenter::defaultCenter().addObserver(name, nullptr, [this](const Notification& n) {
                std::lock_guard lock(mutex_);
                seen_.push_back(n);
            }, this);
        }
    }
    ~NotificationLog() { NotificationCenter::defaultCenter().removeObserver(this); }
    // Returns the notifications seen so far and empties the log, so each take sees only what came
    // after the previous one.
    std::vector<Notification> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(seen_, {});
    }
    // Also drains the log, because it reads through take().
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& n : take()) out.push_back(n.name);
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<Notification> seen_;
};

// An observer with an empty name and the application as its object hears every notification the
// application posts. It writes into the delegate's own journal, so the interleaving shows: each
// delegate call comes just before its notification. Memory warning, time change and protected data
// post only notifications. The second setProtectedDataAvailable(false) changes nothing and posts
// nothing, so only one WillBecomeUnavailable appears.
TEST_F(Application, LifeChangesAreAlsoNotificationsAfterTheDelegate) {
    // The delegate's journal and the notifications share one list, so the
    // order between them shows.
    NotificationCenter::defaultCenter().addObserver({}, &app(), [&](const Notification& n) {
        delegate->calls.push_back(n.name);
    }, this);
    app().launch();
    app().enterBackground();
    app().becomeActive();
    app().deliverMemoryWarning();
    app().deliverSignificantTimeChange();
    app().setProtectedDataAvailable(false);
    app().setProtectedDataAvailable(false);
    app().setProtectedDataAvailable(true);
    app().terminate();
    NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_EQ(delegate->calls,
              (Calls{"launch", UIApplicationDidFinishLaunchingNotification, "active",
                     UIApplicationDidBecomeActiveNotification, "resign", UIApplicationWillResignActiveNotification,
                     "background", UIApplicationDidEnterBackgroundNotification, "foreground",
                     UIApplicationWillEnterForegroundNotification, "active", UIApplicationDidBecomeActiveNotification,
                     UIApplicationDidReceiveMemoryWarningNotification, UIApplicationSignificantTimeChangeNotification,
                     UIApplicationProtectedDataWillBecomeUnavailable, UIApplicationProtectedDataDidBecomeAvailable,
                     UIApplicationWillTerminateNotification}));
}

// Turning to LandscapeLeft posts four notifications in this order: will-change-orientation
// carrying the new value, will-change-frame, did-change-orientation carrying the old Portrait,
// then did-change-frame. All four come from the application object. The repeated call adds
// nothing.
TEST_F(Application, ATurnOfTheStatusBarTellsTheNewOrientationBeforeAndTheOldAfter) {
    NotificationLog log{UIApplicationWillChangeStatusBarOrientationNotification,
                        UIApplicationDidChangeStatusBarOrientationNotification,
                        UIApplicationWillChangeStatusBarFrameNotification,
                        UIApplicationDidChangeStatusBarFrameNotification};
    app().setStatusBarOrientation(UIInterfaceOrientation::LandscapeLeft);
    app().setStatusBarOrientation(UIInterfaceOrientation::LandscapeLeft);  // no change, no notification
    auto seen = log.take();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].name, UIApplicationWillChangeStatusBarOrientationNotification);
    EXPECT_EQ(seen[0].userInfo[UIApplicationStatusBarOrientationUserInfoKey].toInt(),
              static_cast<int>(UIInterfaceOrientation::LandscapeLeft));
    EXPECT_EQ(seen[1].name, UIApplicationWillChangeStatusBarFrameNotification);
    EXPECT_EQ(seen[2].name, UIApplicationDidChangeStatusBarOrientationNotification);
    EXPECT_EQ(seen[2].userInfo[UIApplicationStatusBarOrientationUserInfoKey].toInt(),
              static_cast<int>(UIInterfaceOrientation::Portrait));
    EXPECT_EQ(seen[3].name, UIApplicationDidChangeStatusBarFrameNotification);
    EXPECT_EQ(seen[0].object, &app());
}

// While monitoring is off, the battery reads -1 and Unknown and proximity reads false, and the
// setters post nothing. Enabling monitoring reveals the values stored meanwhile. Each setter posts
// only on a change. The three setBattery calls give one level change, 0.5 to 0.25, and one state
// change, Unplugged to Charging. The repeated FaceUp posts once.
TEST_F(Application, BatteryAndProximityAreHeardOnlyWhileMonitored) {
    auto& device = UIDevice::currentDevice();
    NotificationLog log{UIDeviceBatteryLevelDidChangeNotification, UIDeviceBatteryStateDidChangeNotification,
                        UIDeviceProximityStateDidChangeNotification, UIDeviceOrientationDidChangeNotification};
    // Monitors off: the battery reads unknown, the sensor false, and
    // changes pass silently.
    device.setBattery(0.5f, UIDeviceBatteryState::Unplugged);
    device.setProximity(true);
    EXPECT_EQ(device.batteryLevel(), -1.0f);
    EXPECT_EQ(device.batteryState(), UIDeviceBatteryState::Unknown);
    EXPECT_FALSE(device.proximityState());
    EXPECT_TRUE(log.names().empty());

    device.setBatteryMonitoringEnabled(true);
    device.setProximityMonitoringEnabled(true);
    EXPECT_EQ(device.batteryLevel(), 0.5f);
    EXPECT_EQ(device.batteryState(), UIDeviceBatteryState::Unplugged);
    EXPECT_TRUE(device.proximityState());
    device.setBattery(0.25f, UIDeviceBatteryState::Unplugged);
    device.setBattery(0.25f, UIDeviceBatteryState::Charging);
    device.setBattery(0.25f, UIDeviceBatteryState::Charging);
    device.setProximity(false);
    device.setOrientation(UIDeviceOrientation::FaceUp);
    device.setOrientation(UIDeviceOrientation::FaceUp);
    EXPECT_EQ(log.names(), (std::vector<std::string>{UIDeviceBatteryLevelDidChangeNotification,
                                                     UIDeviceBatteryStateDidChangeNotification,
                                                     UIDeviceProximityStateDidChangeNotification,
                                                     UIDeviceOrientationDidChangeNotification}));
    // reset turns battery monitoring off and brings the orientation back to Portrait.
    device.reset();
    EXPECT_FALSE(device.isBatteryMonitoringEnabled());
    EXPECT_EQ(device.orientation(), UIDeviceOrientation::Portrait);
}

// For one window, the key notification precedes the visible one. Making the first window key again
// posts nothing. Making the second window key makes the first resign before the second becomes
// key.
TEST_F(Application, WindowsTellWhenTheyBecomeVisibleAndKey) {
    NotificationLog log{UIWindowDidBecomeVisibleNotification, UIWindowDidBecomeKeyNotification,
                        UIWindowDidResignKeyNotification};
    auto first = std::make_shared<UIWindow>();
    auto second = std::make_shared<UIWindow>();
    first->makeKeyAndVisible();
    first->makeKeyWindow();  // already key: nothing
    second->makeKeyAndVisible();
    auto seen = log.take();
    std::vector<std::pair<std::string, const void*>> got;
    for (const auto& n : seen) got.emplace_back(n.name, n.object);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, const void*>>{
                       {UIWindowDidBecomeKeyNotification, first.get()},
                       {UIWindowDidBecomeVisibleNotification, first.get()},
                       {UIWindowDidResignKeyNotification, first.get()},
                       {UIWindowDidBecomeKeyNotification, second.get()},
                       {UIWindowDidBecomeVisibleNotification, second.get()}}));
}

// Going to the background from active passes through resign, and becoming active again from the
// background passes through foreground first.
TEST_F(Application, LeavingAndComingBack) {
    app().launch();
    app().enterBackground();
    app().becomeActive();
    EXPECT_EQ(delegate->calls, (Calls{"launch", "active", "resign", "background", "foreground", "active"}));
}

// Delivery uses the source-application openURL when the delegate implements it, and handleOpenURL
// otherwise; the journal shows that the second delivery did not reach handleOpenURL. With neither
// callback implemented, deliverOpenURL returns false and nothing is recorded. The first delivery
// is true only because the scheme starts with "db-".
TEST_F(Application, OpenURLPrefersTheSourceApplicationCallback) {
    auto url = *URL::parse("db-key://1/connect?state=x");
    EXPECT_TRUE(app().deliverOpenURL(url, "com.getdropbox.Dropbox")) << "handleOpenURL answers for db-";
    delegate->implementsOpenURL = true;
    EXPECT_TRUE(app().deliverOpenURL(*URL::parse("file:///tmp/a.txt"), "com.example.mail"));
    delegate->implementsOpenURL = false;
    delegate->implementsHandleOpenURL = false;
    EXPECT_FALSE(app().deliverOpenURL(url)) << "a delegate with neither callback takes no URL";
    EXPECT_EQ(delegate->calls, (Calls{"handleOpenURL db-key://1/connect?state=x",
                                      "openURL file:///tmp/a.txt from com.example.mail"}));
}

// openURL passes an openable URL to the opener and returns true. An unregistered scheme fails both
// canOpenURL and openURL and never reaches the opener. Registering "DBAPI-2" makes "dbapi-2"
// openable, so schemes compare without regard to case. openedURLs holds two entries, while the
// opener received only the mailto URL.
TEST_F(Application, URLsGivenToTheSystemAreRecorded) {
    std::vector<std::string> opened;
    app().setURLOpener([&](const URL& u) { opened.push_back(u.absoluteString()); });
    EXPECT_TRUE(app().openURL(*URL::parse("mailto:a@example.org?cc=b@example.org")));
    EXPECT_FALSE(app().canOpenURL(*URL::parse("dbapi-2://1/connect")));
    EXPECT_FALSE(app().openURL(*URL::parse("dbapi-2://1/connect")));
    app().registerOpenableScheme("DBAPI-2");
    EXPECT_TRUE(app().canOpenURL(*URL::parse("dbapi-2://1/connect")));
    ASSERT_EQ(app().openedURLs().size(), 2u);
    EXPECT_EQ(opened, (std::vector<std::string>{"mailto:a@example.org?cc=b@example.org"}))
        << "a URL nobody opens goes nowhere";
}

// Eight threads each begin a task, and each handler ends its own task through ids[i]. The ids are
// all written before the joins, so every handler reads a set value. One task is ended by hand, so
// an expiry runs the other 7 handlers once each and leaves no tasks. A second expiry finds
// nothing.
TEST_F(Application, BackgroundTasksFromSeveralThreadsAndTheirExpiry) {
    UIApplication& app = UIApplication::sharedApplication();
    std::atomic<int> expired{0};
    std::vector<std::thread> threads;
    std::vector<UIBackgroundTaskIdentifier> ids(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            ids[i] = app.beginBackgroundTaskWithExpirationHandler([&, i] {
                ++expired;
                app.endBackgroundTask(ids[i]);
            });
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(app.backgroundTaskCount(), 8u);
    app.endBackgroundTask(ids[0]);
    // Time runs out: each handler that is still there runs once and ends its task.
    EXPECT_EQ(app.expireBackgroundTasksForTesting(), 7u);
    EXPECT_EQ(expired.load(), 7);
    EXPECT_EQ(app.backgroundTaskCount(), 0u);
    EXPECT_EQ(app.expireBackgroundTasksForTesting(), 0u);
}

// The float keeps the major version and the first minor digit, so 6.1.4 reads as 6.1. The idiom is
// answered only from 3.2 on, so on 3.1.3 isPad stays false even with Pad set.
// NSFoundationVersionNumber goes above 993 from 7.0 on.
TEST_F(Application, DeviceSettings) {
    struct Case {
        const char* version;
        float asFloat;
        int major;
        bool answersIdiom;
        bool above993;
    };
    const Case cases[] = {
        {"3.1.3", 3.1f, 3, false, false}, {"3.2", 3.2f, 3, true, false}, {"5.1", 5.1f, 5, true, false},
        {"6.1.4", 6.1f, 6, true, false},  {"7.0", 7.0f, 7, true, true},  {"8.0.2", 8.0f, 8, true, true},
    };
    auto& d = UIDevice::currentDevice();
    d.setUserInterfaceIdiom(UIUserInterfaceIdiom::Pad);
    for (const auto& c : cases) {
        d.setSystemVersion(c.version);
        EXPECT_FLOAT_EQ(d.systemVersionFloat(), c.asFloat) << c.version;
        EXPECT_EQ(d.systemMajorVersion(), c.major) << c.version;
        EXPECT_EQ(d.respondsToUserInterfaceIdiom(), c.answersIdiom) << c.version;
        EXPECT_EQ(d.isPad(), c.answersIdiom) << c.version;
        EXPECT_EQ(NSFoundationVersionNumber() > 993.0, c.above993) << c.version;
    }
    EXPECT_EQ(d.model(), "iPad");
}

// The delegate refuses any replacement that contains '/', so "a/b" is rejected and the text stays
// "name". A false from textFieldShouldBeginEditing makes becomeFirstResponder fail. A true one
// lets the field become the application's first responder.
TEST_F(Application, TextFieldDelegateMayRefuseTyping) {
    class Refuser : public UITextFieldDelegate {
    public:
        std::optional<bool> shouldChangeCharactersInRange(UITextField&, std::size_t, std::size_t, const std::string& r) override {
            return r.find('/') == std::string::npos;
        }
        std::optional<bool> textFieldShouldBeginEditing(UITextField&) override { return allowEditing; }
        bool allowEditing = true;
    };
    auto field = std::make_shared<UITextField>();
    auto refuser = std::make_shared<Refuser>();
    field->setDelegate(refuser);
    EXPECT_TRUE(field->typeText("name"));
    EXPECT_FALSE(field->typeText("a/b"));
    EXPECT_EQ(field->text(), "name");
    refuser->allowEditing = false;
    EXPECT_FALSE(field->becomeFirstResponder());
    refuser->allowEditing = true;
    EXPECT_TRUE(field->becomeFirstResponder());
    EXPECT_EQ(app().firstResponder(), field);
}

// The threadsafe death-test style re-runs the test binary for the child process, which suits a
// test that starts a thread. Adding a subview off the main thread must end the process with a
// message naming UIView::addSubview.
TEST(MainThreadDeathTest, ScreensTouchedFromAnotherThreadStopTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto parent = std::make_shared<UIView>();
    auto child = std::make_shared<UIView>();
    EXPECT_DEATH(std::thread([&] { parent->addSubview(child); }).join(), "off the main thread: UIView::addSubview");
}

}  // namespace
