// The crash reporter's start: the forwards of the start entries, the
// empty-key exception, the once-only start, the platform kit's start with
// its kit info and versions, and the process list's timer.

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "crashreporter/Kravlo.h"
#include "crashreporter/KravloException.h"
#include "TestSupport.h"
#include "crashreporter/crashtime/CLSCustomData.h"
#include "platform/ApplicationHome.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"

namespace {

// The key used by each start that must succeed; tests compare apiKey() against it to tell which
// start call took effect.
constexpr const char* kKravloKey = "5d2e8f1a9c4b7e0d3a6f9c2e5b8d1a4f7c0e3b6d";
// The exact line the debug log must end with after a repeated start; the test compares it with the
// last captured line, so any change to the reporter's wording must be made here too.
constexpr const char* kSecondStartLine =
    "[Kravlo] startWithAPIKey: called more than once. startWithAPIKey: should only be called once, at app launch "
    "time. This call is being ignored.";

// Resets the shared reporter before and after each test, because a start only takes effect once; a
// leftover started instance would make later tests see an earlier key and delay.
class KravloTest : public ::testing::Test {
protected:
    void SetUp() override { Kravlo::resetForTesting(); }
    void TearDown() override { Kravlo::resetForTesting(); }
};

// An empty delegate type; the forwarding test only checks that a delegate was passed through, not
// that any callback fires.
struct StartDelegate : KravloDelegate {};

TEST_F(KravloTest, EmptyKeyRaisesAndStartsNothing) {
    // Runs the empty-key case once with setWeftalPresent false and once with it true, because the
    // exception's name and reason switch between the Kravlo and Weftal wording on that flag.
    for (bool weftal : {false, true}) {
        // Resets inside the loop so the second pass begins unstarted; otherwise the first pass's
        // successful start would leave isStarted true.
        Kravlo::resetForTesting();
        Kravlo::setWeftalPresent(weftal);
        try {
            Kravlo::startWithAPIKey("");
            // Reached only if the empty key did not throw.
            FAIL() << "no exception";
        } catch (const KravloException& e) {
            EXPECT_EQ(e.name(), weftal ? "WeftalException" : "KravloException");
            EXPECT_EQ(e.reason(), weftal ? "Weftal cannot start with the API key ''" : "Kravlo cannot start with the API key ''");
        }
        EXPECT_FALSE(Kravlo::sharedInstance()->isStarted());
        // The failed start does not use up the one start.
        Kravlo::startWithAPIKey(kKravloKey);
        EXPECT_TRUE(Kravlo::sharedInstance()->isStarted());
    }
}

TEST_F(KravloTest, StartEntriesForwardWithTheirDefaults) {
    auto delegate = std::make_shared<StartDelegate>();
    // One row per startWithAPIKey overload, with the delay and delegate presence each should
    // store; rows that pass no delay expect 1.0, which the overloads fill in.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<Kravlo>()> start;
        double delay;
        bool withDelegate;
    };
    const Case cases[] = {
        {"key", [] { return Kravlo::startWithAPIKey(kKravloKey); }, 1.0, false},
        {"key, delay", [] { return Kravlo::startWithAPIKey(kKravloKey, 2.5); }, 2.5, false},
        {"key, delegate", [&] { return Kravlo::startWithAPIKey(kKravloKey, delegate); }, 1.0, true},
        {"key, delegate, delay", [&] { return Kravlo::startWithAPIKey(kKravloKey, delegate, 0.0); }, 0.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each overload gets a fresh instance, since a second start would be ignored and keep the
        // first row's values.
        Kravlo::resetForTesting();
        auto answer = c.start();
        auto shared = Kravlo::sharedInstance();
        // The returned pointer must be the shared instance itself, not a separate reporter.
        EXPECT_EQ(answer, shared);
        EXPECT_TRUE(shared->isStarted());
        EXPECT_EQ(shared->apiKey(), kKravloKey);
        EXPECT_EQ(shared->startDelay(), c.delay);
        EXPECT_EQ(shared->delegate() != nullptr, c.withDelegate);
        // None of the start entries sets build details, so the environment keeps its defaults:
        // "unknown" names, a max OS version of 0 and debug off.
        KravloEnvironment env = shared->environment();
        EXPECT_EQ(env.configurationName, "unknown");
        EXPECT_EQ(env.compilerName, "unknown");
        EXPECT_EQ(env.maxOSVersion, 0u);
        EXPECT_FALSE(env.debugEnabled);
    }
}

TEST_F(KravloTest, SecondStartIsIgnoredAndLoggedOnlyInDebugMode) {
    // Without setDebugMode the capture must stay empty, even through the ignored second start.
    platform::LogCapture quiet;
    Kravlo::startWithAPIKey(kKravloKey);
    // A different key and delay show that the second call changes nothing: the key and delay stay
    // those of the first call, whose delay is the one-argument default of 1.0.
    Kravlo::startWithAPIKey("ffffffffffffffffffffffffffffffffffffffff", 9.0);
    EXPECT_EQ(Kravlo::sharedInstance()->apiKey(), kKravloKey);
    EXPECT_EQ(Kravlo::sharedInstance()->startDelay(), 1.0);
    EXPECT_TRUE(quiet.lines().empty());

    Kravlo::resetForTesting();
    // With debug mode on, the first start logs a welcome line and the repeated start logs
    // kSecondStartLine last.
    Kravlo::setDebugMode(true);
    platform::LogCapture debug;
    Kravlo::startWithAPIKey(kKravloKey);
    EXPECT_TRUE(debug.contains("[Kravlo] Welcome to Kravlo 2.2.5"));
    Kravlo::startWithAPIKey(kKravloKey);
    ASSERT_FALSE(debug.lines().empty());
    EXPECT_EQ(debug.lines().back(), kSecondStartLine);
    // An empty key still raises after a start.
    EXPECT_THROW(Kravlo::startWithAPIKey(""), KravloException);
}

TEST_F(KravloTest, ConcurrentStartsStartOnce) {
    std::vector<std::thread> threads;
    // Eight threads race, each with a 40-character key made of one letter, 'a' through 'h'; if
    // starts interleaved, the stored key could mix letters.
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([i] { Kravlo::startWithAPIKey(std::string(40, static_cast<char>('a' + i))); });
    }
    for (auto& t : threads) t.join();
    std::string key = Kravlo::sharedInstance()->apiKey();
    ASSERT_EQ(key.size(), 40u);
    // Exactly one distinct letter means the key came whole from a single thread's call.
    EXPECT_EQ(std::set<char>(key.begin(), key.end()).size(), 1u) << key;
}

TEST_F(KravloTest, TheKitStartNeedsKitInfoAndStartsWithItsKey) {
    // EXPECT_DEATH runs the statement in a child; the threadsafe style re-executes the test binary
    // so that the child does not inherit the state of other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Starting the kit without setKitInfo must end the process with this message rather than
    // throw, and the parent stays unstarted.
    EXPECT_DEATH(Kravlo::sharedInstance()->start(), "Kit info missing for Kravlo kit");
    EXPECT_FALSE(Kravlo::sharedInstance()->isStarted());

    // Kit info without a key is an empty key.
    for (const auto& info : {platform::Value::dictionary(), platform::Value::dictionary({{"APIKey", 42}})}) {
        Kravlo::sharedInstance()->setKitInfo(info);
        EXPECT_THROW(Kravlo::sharedInstance()->start(), KravloException) << info.description();
        EXPECT_FALSE(Kravlo::sharedInstance()->isStarted());
    }
    Kravlo::sharedInstance()->setKitInfo(platform::Value::dictionary({{"APIKey", kKravloKey}}));
    Kravlo::sharedInstance()->start();
    EXPECT_TRUE(Kravlo::sharedInstance()->isStarted());
    EXPECT_EQ(Kravlo::sharedInstance()->apiKey(), kKravloKey);
    // The kit start takes no delay argument, so it uses kDefaultStartDelay.
    EXPECT_EQ(Kravlo::sharedInstance()->startDelay(), Kravlo::kDefaultStartDelay);
}

// With an application home, so that the start gets as far as its clients.
class KravloStartedTest : public KravloTest {
protected:
    // Declared before homeScope_ so the directory exists when the scope points the application
    // home at it, and it is destroyed after the scope because members are destroyed in reverse
    // order.
    testsupport::TempDir home_;
    platform::ApplicationHomeScope homeScope_{home_.path()};
};

TEST_F(KravloStartedTest, TheKitVersionsReachTheSettingsClient) {
    const std::map<std::string, std::string> versions{{"com.example.kit", "1.4.2"}, {"com.example.other", "0.9"}};
    // Versions set on the shared instance before the start are passed to the settings client that
    // the start creates.
    Kravlo::sharedInstance()->setSDKKitVersions(versions);
    auto reporter = Kravlo::startWithAPIKey(kKravloKey);
    ASSERT_TRUE(reporter->settingsClient());
    EXPECT_EQ(reporter->settingsClient()->SDKKitVersions(), versions);

    // After a reset the versions are gone, so resetForTesting clears them along with the rest of
    // the instance.
    Kravlo::resetForTesting();
    reporter = Kravlo::startWithAPIKey(kKravloKey);
    ASSERT_TRUE(reporter->settingsClient());
    EXPECT_TRUE(reporter->settingsClient()->SDKKitVersions().empty());
}

TEST_F(KravloStartedTest, CollectingProcessesMakesOneThirtySecondTimerOnTheMainQueue) {
    // A manual clock makes the 90-second advance below immediate and deterministic.
    platform::ManualTimeScope clock;
    auto reporter = Kravlo::startWithAPIKey(kKravloKey);
    auto controller = reporter->controller();
    ASSERT_TRUE(controller);
    // With a false flag, draining the main loop must still leave no timer.
    reporter->controllerCollectProcesses(*controller, false);
    platform::RunLoop::main().runFor(0);
    EXPECT_FALSE(reporter->thirtySecondTimer()) << "no timer without the flag";

    reporter->controllerCollectProcesses(*controller, true);
    EXPECT_TRUE(reporter->collectProcesses());
    // The call only schedules the timer's creation on the main queue; the timer appears only after
    // the loop runs.
    EXPECT_FALSE(reporter->thirtySecondTimer()) << "made on the main queue, not at once";
    platform::RunLoop::main().runFor(0);
    auto timer = reporter->thirtySecondTimer();
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->interval(), 30.0);
    EXPECT_TRUE(timer->repeats());
    EXPECT_TRUE(timer->isValid());

    // The flag follows each call; the timer stays the one.
    reporter->controllerCollectProcesses(*controller, false);
    // collectProcesses mirrors the latest argument.
    EXPECT_FALSE(reporter->collectProcesses());
    reporter->controllerCollectProcesses(*controller, true);
    // Turning the flag back on and letting three 30-second periods pass must reuse the existing
    // timer rather than create a second one.
    platform::Clock::advance(90);
    platform::RunLoop::main().runFor(0);
    EXPECT_EQ(reporter->thirtySecondTimer(), timer);
    EXPECT_TRUE(timer->isValid());

    // It goes with its reporter.
    reporter.reset();
    controller.reset();
    // Dropping both local references and resetting the shared instance destroys the reporter,
    // which must invalidate its timer; the test keeps its own handle to observe that.
    Kravlo::resetForTesting();
    EXPECT_FALSE(timer->isValid());
}

}  // namespace

// Covers the user, value, platform and exception setters in one pass; the single check on
// CLSCustomKeys shows that none of them stored anything.
TEST_F(KravloTest, PublicSettersWaitForCrashCapture) {
    // Test processes run without capture: every setter does nothing (the
    // child of FacadeCrashTest shows them working).
    Kravlo::setUserIdentifier("user");
    Kravlo::setUserName(std::nullopt);
    Kravlo::setObjectValue(platform::Value("v"), "k");
    Kravlo::setIntValue(1, "i");
    Kravlo::setBoolValue(true, "b");
    Kravlo::setFloatValue(1.0f, "f");
    Kravlo::setDevelopmentPlatformName("Unity");
    Kravlo::recordExceptionName("E", "r", {CLSStackFrame::stackFrameWithAddress(1)});
    EXPECT_TRUE(CLSCustomKeys().empty());
}
