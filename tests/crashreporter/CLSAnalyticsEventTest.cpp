// What the analytics write: the events' keys, priorities and payload bytes,
// the session metadata, the generators, and the screen tracking in the
// headless toolkit.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "TestSupport.h"
#include "crashreporter/CLSAnalytics/CLSAnalyticsEvent.h"
#include "crashreporter/CLSAnalytics/CLSAnalyticsIdentifierGenerator.h"
#include "crashreporter/CLSAnalytics/CLSAnalyticsMetadataController.h"
#include "crashreporter/CLSAnalytics/CLSAnalyticsMetadataEvent.h"
#include "crashreporter/CLSAnalytics/CLSAnalyticsTimestampGenerator.h"
#include "crashreporter/CLSAnalytics/CLSAnalyticsViewControllerTrackingController.h"
#include "crashreporter/crashtime/CLSContext.h"
#include "platform/Clock.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIWindow.h"

namespace {

// Renders the event's payload Data byte for byte, so expectations built on it check exact spacing
// and key order, not just JSON meaning; it dereferences payload() without a check.
std::string payloadText(const CLSEventLogEvent& e) { return platform::toString(*e.payload()); }
// Renders the whole serialized line, which the cases below show to be timestamp, tab, key, tab,
// payload length in bytes, tab, payload, newline.
std::string lineText(const CLSEventLogEvent& e) { return platform::toString(e.eventData()); }

}  // namespace

namespace analyticstest {

// Empty subclasses used only for their types; the payloads carry the namespace-qualified name,
// such as "analyticstest::SettingsScreen".
class SettingsScreen : public platform::UIViewController {};
class HiddenScreen : public platform::UIViewController {};
// A subclass of a blacklisted type, used to show that blacklisting matches the exact type and does
// not reach subclasses.
class DerivedHiddenScreen : public HiddenScreen {};

}  // namespace analyticstest

TEST(CLSAnalyticsEvent, KindsKeysPrioritiesAndExactPayloads) {
    const std::string id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    auto installed = CLSAnalyticsEvent::applicationInstalledEvent(5, id);
    EXPECT_EQ(installed->key(), "app_installed");
    EXPECT_EQ(installed->priority(), 0);
    EXPECT_EQ(installed->timestamp(), 5u);
    // The notification events' payload is compact JSON holding only the event identifier, with no
    // spaces.
    EXPECT_EQ(payloadText(*installed), "{\"eventId\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\"}");
    EXPECT_EQ(CLSAnalyticsEvent::applicationLaunchedEvent(1, id)->key(), "app_launched");
    EXPECT_EQ(CLSAnalyticsEvent::applicationLaunchedEvent(1, id)->priority(), 1);
    EXPECT_EQ(CLSAnalyticsEvent::applicationCrashedEvent(1, id)->key(), "app_crashed");
    EXPECT_EQ(CLSAnalyticsEvent::applicationCrashedEvent(1, id)->priority(), 1);

    // One notification with its background flag and the key and priority expected for that pair.
    struct Case {
        const char* notification;
        bool highOnBackground;
        const char* key;
        std::int64_t priority;
    };
    // WillResignActive appears twice because the flag changes its priority: 1 with false and 0
    // with true, while DidEnterBackground stays at 1 even with the flag set.
    const Case cases[] = {
        {"UIApplicationWillTerminateNotification", false, "app_terminated", 1},
        {"UIApplicationDidReceiveMemoryWarningNotification", false, "app_memory_warning", 1},
        {"UIApplicationDidEnterBackgroundNotification", true, "app_entered_background", 1},
        {"UIApplicationWillEnterForegroundNotification", false, "app_entered_foreground", 1},
        {"UIApplicationWillResignActiveNotification", false, "app_became_inactive", 1},
        {"UIApplicationWillResignActiveNotification", true, "app_became_inactive", 0},
        {"UIApplicationDidBecomeActiveNotification", false, "app_became_active", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notification);
        auto e = CLSAnalyticsEvent::applicationNotificationEvent(c.notification, 9, "ID", c.highOnBackground);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->key(), c.key);
        EXPECT_EQ(e->priority(), c.priority);
        EXPECT_EQ(payloadText(*e), "{\"eventId\":\"ID\"}");
        // The length field is 16 because {"eventId":"ID"} has 16 bytes: 2 braces, 9 for the quoted
        // key, 1 colon and 4 for the quoted value.
        EXPECT_EQ(lineText(*e),
                  std::string("9\t") + c.key + "\t16\t{\"eventId\":\"ID\"}\n");
    }
    // A notification missing from the table yields no event, so callers must test the result
    // before using it.
    EXPECT_FALSE(CLSAnalyticsEvent::applicationNotificationEvent("UIKeyboardWillShowNotification", 9, "ID", false));

    // Screens: the type's name and the title, after ", ".
    analyticstest::SettingsScreen screen;
    screen.setTitle("Settings");
    auto appeared = CLSAnalyticsEvent::appearedEventForViewController(screen, 3, "ID");
    ASSERT_TRUE(appeared);
    EXPECT_EQ(appeared->key(), "view_controller_appeared");
    EXPECT_EQ(appeared->priority(), 2);
    // Screen payloads differ from the notification ones: a ", " follows each comma, and the order
    // is eventId, class name, title.
    EXPECT_EQ(payloadText(*appeared),
              "{\"eventId\":\"ID\", \"view_controller_class\":\"analyticstest::SettingsScreen\", "
              "\"view_controller_title\":\"Settings\"}");
    analyticstest::SettingsScreen untitled;
    auto disappeared = CLSAnalyticsEvent::disappearedEventForViewController(untitled, 3, "ID");
    EXPECT_EQ(disappeared->key(), "view_controller_disappeared");
    // An untitled screen still gets a title entry, as an empty string, placed last.
    EXPECT_EQ(disappeared->stringPayloadValueDict().back(),
              (std::pair<std::string, std::string>{"view_controller_title", ""}));
}

TEST(CLSAnalyticsEvent, TitlesWithQuotesStillGiveJSON) {
    testsupport::TempDir dir;
    analyticstest::SettingsScreen screen;
    // A title containing quotes, a backslash, a newline and a tab, each of which must be escaped
    // for the payload to stay valid JSON.
    screen.setTitle("Say \"hi\" \\ \n\ttab");
    auto e = CLSAnalyticsEvent::appearedEventForViewController(screen, 3, "ID");
    testsupport::writeFile(dir / "payload.json", payloadText(*e));
    int status = -1;
    // python3's json module parses the written payload and prints the title with no trailing
    // newline, so status 0 proves the JSON is valid and the output must equal the raw title.
    const std::string title = testsupport::runCommand(
        testsupport::python3() + " -c 'import json,sys; print(json.load(open(sys.argv[1]))[\"view_controller_title\"], end=\"\")' " +
            (dir / "payload.json").string(),
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(title, "Say \"hi\" \\ \n\ttab");
}

TEST(CLSAnalyticsEvent, MetadataEventCarriesTheJSON) {
    // The payload is given as the raw bytes of "{}", so the length field in the line is 2.
    CLSAnalyticsMetadataEvent e(1, 77, platform::Data{'{', '}'});
    EXPECT_EQ(e.key(), "metadata");
    // The line starts with 77, the second constructor argument; the first argument, 1, does not
    // appear in the line.
    EXPECT_EQ(lineText(e), "77\tmetadata\t2\t{}\n");
}

TEST(CLSAnalyticsMetadata, KeysFromAnInitialisedContext) {
    // Without a context there is no metadata.
    CLSAnalyticsSetContextForTesting(nullptr);
    // Create is expected to fail only when clearing the test context leaves
    // CLSContextIsInitialized reporting false.
    if (!CLSContextIsInitialized()) {
        EXPECT_FALSE(CLSAnalyticsMetadataController::create(platform::Value::dictionary()));
    }

    CLSReadOnlyContext context;
    context.generator = kCLSGenerator;
    context.apiKey = "5d2e8f1a";
    context.sessionIdentifier = "SESSION";
    context.startTime = 1700000000;
    context.device.model = "x86_64";
    context.device.machine = "x86_64";
    context.device.locale = "en_US";
    context.device.osBuild = "6.1.0";
    context.device.osVersion = "12";
    context.device.platform = "linux";
    context.device.platformCode = kCLSPlatformCodeLinux;
    context.device.cores = 8;
    context.device.installationIdentifier = "INSTALL";
    context.device.vendorIdentifier = "VENDOR";
    // No device or advertising identifier: those keys are left out.
    context.build.configuration = "unknown";
    context.build.compiler = "unknown";
    // The context is installed only around create and cleared right after, so the reads below show
    // that the controller captured its values when it was created.
    CLSAnalyticsSetContextForTesting(&context);
    auto controller = CLSAnalyticsMetadataController::create(platform::Value::dictionary(
        {{"CFBundleIdentifier", "com.zentak.quarlo"}, {"CFBundleVersion", "40"}, {"CFBundleShortVersionString", 3}}));
    CLSAnalyticsSetContextForTesting(nullptr);
    ASSERT_TRUE(controller);
    const auto& data = controller->metadataJSONData();
    // The JSON is parsed and compared as an object, so unlike the payload checks above, key order
    // and spacing do not matter here.
    const auto json = nlohmann::json::parse(std::string(data.begin(), data.end()));
    // Fields the context never set appear with defaults: debug and arc false, os_max and os_min 0,
    // and links_ad_support and advertising_tracking_enabled false.
    EXPECT_EQ(json, nlohmann::json::parse(R"({
        "generator": "Kravlo iOS SDK/2.2.5", "api_key": "5d2e8f1a", "session_id": "SESSION",
        "started_at": 1700000000, "vendor_id": "VENDOR", "links_ad_support": false,
        "advertising_tracking_enabled": false, "install_id": "INSTALL", "model": "x86_64", "machine": "x86_64",
        "locale": "en_US", "os_build": "6.1.0", "os_version": "12", "platform": "linux", "platform_code": 5,
        "cores": 8, "config": "unknown", "compiler": "unknown", "debug": false, "arc": false, "os_max": 0,
        "os_min": 0, "bundle_id": "com.zentak.quarlo", "bundle_version": "40"})"))
        << json.dump();
    // metadata() holds the same values as the JSON, as a Value dictionary.
    EXPECT_EQ(controller->metadata()["session_id"].asString(), "SESSION");
}

TEST(CLSAnalyticsGenerators, UpperCaseUUIDsAndMillisecondsOnTheClock) {
    CLSAnalyticsIdentifierGenerator ids;
    // Only upper-case hexadecimal in 8-4-4-4-12 groups matches, so lower-case output would fail.
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    const std::string a = ids.generateEventIdentifier(), b = ids.generateSessionFragmentIdentifier();
    EXPECT_TRUE(std::regex_match(a, uuid)) << a;
    EXPECT_TRUE(std::regex_match(b, uuid)) << b;
    EXPECT_NE(a, b);
    // The clock is fixed at 1700000000.1239 s; timestamps are truncated to milliseconds, giving
    // 1700000000123 rather than a rounded ...124.
    platform::ManualTimeScope time(1700000000.1239);
    CLSAnalyticsTimestampGenerator clock;
    EXPECT_EQ(clock.generateAnalyticsTimestamp(), 1700000000123u);
    // After advancing 0.5 s the clock reads 1700000000.6239 s, which truncates to ...623.
    platform::Clock::advance(0.5);
    EXPECT_EQ(clock.generateAnalyticsTimestamp(), 1700000000623u);
}

namespace {

// Turns each tracking callback into the text "what class 'title'" so a whole sequence of events
// can be compared as strings.
class Recorder : public CLSAnalyticsViewControllerTrackingDelegate {
public:
    void viewControllerTrackingControllerDidDetectAppearanceOfViewController(
        CLSAnalyticsViewControllerTrackingController&, platform::UIViewController& c) override {
        record("appeared", c);
    }
    void viewControllerTrackingControllerDidDetectDisappearanceOfViewController(
        CLSAnalyticsViewControllerTrackingController&, platform::UIViewController& c) override {
        record("disappeared", c);
    }
    void record(const char* what, platform::UIViewController& c) {
        // The word "appeared" or "disappeared" is passed as the event key; the payload pairs are
        // then the class name at index 0 and the title at index 1, since eventId is not among
        // them.
        auto e = CLSAnalyticsEvent::eventForViewController(c, what, 1, "ID");
        seen.push_back(std::string(what) + " " + e->stringPayloadValueDict()[0].second + " '" +
                       e->stringPayloadValueDict()[1].second + "'");
    }
    // Returns the events seen so far and empties the list, so each check sees only what the
    // previous step produced.
    std::vector<std::string> take() { return std::exchange(seen, {}); }
    std::vector<std::string> seen;
};

// The tracker is a process-wide singleton, so TearDown must stop it, detach the delegate, drop the
// blacklist entries added by the tests and reset the application; otherwise state would carry into
// later tests.
class Tracking : public ::testing::Test {
protected:
    void SetUp() override {
        platform::UIApplication::resetForTesting();
        tracker.setDelegate(&recorder);
    }
    void TearDown() override {
        tracker.stopTracking();
        tracker.setDelegate(nullptr);
        // These are exactly the two types the tracking test blacklists.
        for (std::type_index t : {std::type_index(typeid(platform::UINavigationController)),
                                  std::type_index(typeid(analyticstest::HiddenScreen))}) {
            tracker.removeBlackListViewControllerClass(t);
        }
        platform::UIApplication::resetForTesting();
    }
    CLSAnalyticsViewControllerTrackingController& tracker = CLSAnalyticsViewControllerTrackingController::sharedInstance();
    Recorder recorder;
};

}  // namespace

TEST_F(Tracking, ANavigationPushGivesAppearedAndDisappearedEvents) {
    using Events = std::vector<std::string>;
    auto root = std::make_shared<analyticstest::SettingsScreen>();
    root->setTitle("Settings");
    auto nav = platform::UINavigationController::withRootViewController(root);
    // With the navigation container blacklisted, only the screens it shows are reported.
    tracker.addBlackListViewControllerClass<platform::UINavigationController>();
    tracker.startTracking();
    // A second start must not install the hooks again; the single "appeared" event below would
    // otherwise come twice.
    tracker.startTracking();  // hooks once
    EXPECT_TRUE(tracker.isTracking());
    auto window = std::make_shared<platform::UIWindow>();
    window->setRootViewController(nav);
    // Showing the window makes the navigation root appear, which gives the first event.
    window->makeKeyAndVisible();
    EXPECT_EQ(recorder.take(), Events{"appeared analyticstest::SettingsScreen 'Settings'"});

    auto hidden = std::make_shared<analyticstest::HiddenScreen>();
    auto derived = std::make_shared<analyticstest::DerivedHiddenScreen>();
    derived->setTitle("Derived");
    tracker.addBlackListViewControllerClass<analyticstest::HiddenScreen>();
    EXPECT_TRUE(tracker.isBlacklistedViewControllerClass(typeid(analyticstest::HiddenScreen)));
    // Blacklisting applies to the exact type only, so the subclass is still tracked.
    EXPECT_FALSE(tracker.isBlacklistedViewControllerClass(typeid(analyticstest::DerivedHiddenScreen)));
    // Settings disappears, and the blacklisted screen's appearance is suppressed.
    nav->pushViewController(hidden, false);
    EXPECT_EQ(recorder.take(), Events{"disappeared analyticstest::SettingsScreen 'Settings'"});
    // The hidden screen's disappearance is suppressed because it is still blacklisted; the derived
    // screen's appearance is reported.
    nav->pushViewController(derived, false);
    EXPECT_EQ(recorder.take(), Events{"appeared analyticstest::DerivedHiddenScreen 'Derived'"});
    // The blacklist entry is removed before the pop, so HiddenScreen's reappearance is reported,
    // with its empty title.
    tracker.removeBlackListViewControllerClass(typeid(analyticstest::HiddenScreen));
    nav->popViewControllerAnimated(false);
    EXPECT_EQ(recorder.take(), (Events{"disappeared analyticstest::DerivedHiddenScreen 'Derived'",
                                       "appeared analyticstest::HiddenScreen ''"}));

    // Stopped: nothing more.
    tracker.stopTracking();
    EXPECT_FALSE(tracker.isTracking());
    // With tracking stopped, this pop produces no callback.
    nav->popViewControllerAnimated(false);
    EXPECT_TRUE(recorder.take().empty());
}
