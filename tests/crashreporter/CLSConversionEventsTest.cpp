// Conversion tracking: the event keys (cross-checked with python3's
// hashlib), the order and contents of the events, the stored "Install" key,
// and the hourly timer on the manual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "TestSupport.h"
#include "crashreporter/CLSConversionEvents.h"
#include "crashreporter/crashtime/CLSConversionTimer.h"
#include "platform/ApplicationHome.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/DispatchTimerSource.h"
#include "platform/ServiceSettings.h"
#include "platform/UserDefaults.h"

namespace {

// A fixed advertising identifier. Every key in these tests is built from it, so pythonKey must be
// given exactly the same text.
constexpr const char* kAdvertising = "6D92078A-8246-4BA4-AE5B-76104861E7DC";
// The salt is 64 characters long. NoKeyWithoutItsParts shows that an empty salt or a 16-character
// one yields no key at all.
constexpr const char* kSalt = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The key as the service computes it.
std::string pythonKey(const std::string& advertising, std::uint64_t item, const std::string& type) {
    // Joins advertising identifier, salt, store item number and event type in that order, with no
    // separator, and prints the hex SHA-1. The arguments go unquoted on the shell line, so none of
    // them may contain a space.
    const std::string script = "import hashlib,sys; print(hashlib.sha1((sys.argv[1]+sys.argv[2]+sys.argv[3]+"
                               "sys.argv[4]).encode()).hexdigest())";
    std::string out = testsupport::runCommand(testsupport::python3() + " -c '" + script + "' " + advertising + " " +
                                              kSalt + " " + std::to_string(item) + " " + type);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

class CLSConversionEventsTest : public ::testing::Test {
protected:
    // The standard defaults are reset on both sides of each test, so an Install key stored by one
    // test never reaches another.
    void SetUp() override { platform::UserDefaults::resetStandardUserDefaults(); }
    void TearDown() override { platform::UserDefaults::resetStandardUserDefaults(); }

    // The fixed item 284882215 and time 1700000123 reappear as the text values "app_id" and
    // "happened_at" in the expected events.
    CLSConversionInputs inputs(bool newInstallation) {
        CLSConversionInputs in;
        in.advertisingIdentifier = kAdvertising;
        in.storeItemIdentifier = 284882215;
        in.newInstallation = newInstallation;
        in.bundleIdentifier = "com.zentak.quarlo";
        in.now = 1700000123;
        return in;
    }
    std::optional<std::string> storedInstallKey() {
        return platform::UserDefaults::standardUserDefaults().stringForKey(kCLSInstallEventKey);
    }

    // Members are initialised in declaration order, so the temporary folder exists before the home
    // scope points at it. The salt override then holds for the whole test.
    testsupport::TempDir home;
    platform::ApplicationHomeScope scope{home.path()};
    platform::ServiceSettings::Override salt{"Kravlo", "ConversionKeySalt", kSalt};
};

}  // namespace

TEST_F(CLSConversionEventsTest, KeysAreTheServicesSHA1) {
    for (const char* type : {"Install", "Activation"}) {
        EXPECT_EQ(CLSConversionEventKey(inputs(false), type), pythonKey(kAdvertising, 284882215, type)) << type;
    }
}

TEST_F(CLSConversionEventsTest, NoKeyWithoutItsParts) {
    struct Case {
        const char* what;
        std::function<void(CLSConversionInputs&)> change;
        const char* salt;
    };
    const Case cases[] = {
        {"no advertising identifier (tracking off)", [](CLSConversionInputs& in) { in.advertisingIdentifier.reset(); }, kSalt},
        {"store item identifier 0", [](CLSConversionInputs& in) { in.storeItemIdentifier = 0; }, kSalt},
        {"no shared text", [](CLSConversionInputs&) {}, ""},
        {"a shared text not 64 long", [](CLSConversionInputs&) {}, "0123456789abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the fixture's salt for this case only. It is undone when the loop turn ends.
        platform::ServiceSettings::Override other("Kravlo", "ConversionKeySalt", c.salt);
        CLSConversionInputs in = inputs(true);
        c.change(in);
        EXPECT_FALSE(CLSConversionEventKey(in, "Install"));
        EXPECT_TRUE(CLSConversionEventsBuild(in).empty());
        // The inputs are for a new installation, so this also proves that a missing part stops the
        // Install key from being stored.
        EXPECT_FALSE(storedInstallKey()) << "nothing stored without a key";
    }
}

TEST_F(CLSConversionEventsTest, ANewInstallationKeepsItsInstallEventUntilTheKeyIsRemoved) {
    const std::string install = pythonKey(kAdvertising, 284882215, "Install");
    const std::string activation = pythonKey(kAdvertising, 284882215, "Activation");
    // For a new installation, Install comes first and Activation second, and the Install key is
    // stored.
    auto events = CLSConversionEventsBuild(inputs(true));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (CLSConversionEvent{{"key", install},
                                             {"event_type", "Install"},
                                             {"app_id", "284882215"},
                                             {"happened_at", "1700000123"},
                                             {"bundle_identifier", "com.zentak.quarlo"}}));
    EXPECT_EQ(events[1].at("event_type"), "Activation");
    EXPECT_EQ(events[1].at("key"), activation);
    EXPECT_EQ(storedInstallKey(), install);

    // Later calls (and later runs, no longer new) repeat the stored event.
    events = CLSConversionEventsBuild(inputs(false));
    ASSERT_EQ(events.size(), 2u);
    // The run is no longer new, but the Install event still comes back because its key is still
    // stored.
    EXPECT_EQ(events[0].at("key"), install);

    // Once the service has it, only the activation remains.
    platform::UserDefaults::standardUserDefaults().removeObjectForKey(kCLSInstallEventKey);
    // With the stored key removed, a later run builds only the Activation event and stores nothing
    // again.
    events = CLSConversionEventsBuild(inputs(false));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].at("event_type"), "Activation");
    EXPECT_FALSE(storedInstallKey());
}

TEST_F(CLSConversionEventsTest, NothingWithoutTracking) {
    // This process never initialises the crash context: tracking is off.
    EXPECT_TRUE(CLSConversionEventsSend(true, "com.zentak.quarlo").empty());
    // Stores a key by hand. CLSConversionRemoveInstallEventKey then leaves it in place while
    // tracking is off.
    platform::UserDefaults::standardUserDefaults().setObject(platform::Value("abc"), kCLSInstallEventKey);
    CLSConversionRemoveInstallEventKey();
    EXPECT_EQ(storedInstallKey(), "abc");
}

TEST(CLSConversionTimer, AsksForSettingsEveryHour) {
    // On the manual clock, time moves only through Clock::advance, so fire times come out exact.
    platform::ManualTimeScope manual;
    auto queue = platform::DispatchQueue::createSerial("test.conversion");
    std::mutex mutex;
    std::vector<double> calls;
    const double start = platform::Clock::monotonic();
    auto timer = CLSConversionTimerStart(queue, [&] {
        std::lock_guard lock(mutex);
        calls.push_back(platform::Clock::monotonic() - start);
    });
    EXPECT_EQ(timer->leeway(), 120);
    // Every fire that was due has run on the queue once a 0 s delayed
    // block behind it has.
    auto advance = [&](double seconds) {
        platform::Clock::advance(seconds);
        std::promise<void> done;
        auto f = done.get_future();
        // A 0-second block queued after the advance runs behind any fire the advance made due.
        // Waiting for it therefore waits for those fires, and the 30-second bound turns a hang
        // into a failure.
        queue->after(0, [&] { done.set_value(); });
        ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    };
    // Trace: 3599 s gives no fire, and 1 s more reaches 3600 for the first fire. Another 3600 s
    // reaches 7200 for the second, and 1800 s more stops at 9000, short of a third.
    advance(3599);
    advance(1);
    advance(3600);
    advance(1800);
    timer->cancel();
    // A sync on the serial queue waits out any block still queued, so calls is no longer written
    // when it is read.
    queue->sync([] {});
    std::lock_guard lock(mutex);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NEAR(calls[0], 3600, 1e-6);
    EXPECT_NEAR(calls[1], 7200, 1e-6);
}
