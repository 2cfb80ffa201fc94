// The analytics controller against the crash service's stand-in over TLS:
// events before and after the settings, the switch-off, the maintenance
// triggers, packaging and sending (each fragment one upload whose parts
// python's gzip opens into exactly the lines logged), failed sends, a
// second transmission, pruning, the previous run's crash, the life-cycle
// notifications and screen tracking.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <fmt/format.h>
#include <set>
#include <thread>

#include "MockServer.h"
#include "TestSupport.h"
#include "crashreporter/CLSAnalytics/CLSAnalyticsController.h"
#include "crashreporter/CLSAnalytics/CLSAnalyticsEvent.h"
#include "crashreporter/crashtime/CLSContext.h"
#include "platform/ApplicationHome.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "platform/net/ServerTrust.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIWindow.h"

namespace fs = std::filesystem;
using platform::Value;
using Repository = CLSEventLogSessionRepository;

namespace {

// Drives the analytics controller end to end against a local TLS crash service. Each test builds a
// controller over a fresh application home with cleared user defaults, logs events, feeds it
// settings built by the fixture, and then checks the log files under ACTIVE and PACKAGED and the
// uploads the service recorded. The fixture's settle drains the three priority logging queues and
// the maintenance queue and waits out any transmission, so checks made after it see a quiet
// controller. Identifier and timestamp generators are injected so fragment names sort by creation
// order and event times are predictable.
constexpr const char* kAnalyticsKey = "5d2e8f1a9c4b7e0d3a6f9c2e5b8d1a4f7c0e3b6d";
constexpr const char* kAnalyticsBundle = "com.zentak.quarlo";
constexpr const char* kEventsPath = "/spi/v1/platforms/ios/apps/com.zentak.quarlo/events";

// Answers the settings client with the same key and bundle that SetUp registered with the service,
// so the client's requests match that registration.
class AnalyticsDelegate : public CLSSettingsClientDelegate {
public:
    std::string APIKey() const override { return kAnalyticsKey; }
    std::string bundleId() const override { return kAnalyticsBundle; }
};

// Identifiers that sort in the order they were made (fragments named by
// them sort by age even within one millisecond).
class CountingIdentifiers : public CLSAnalyticsIdentifierGenerator {
public:
    // Both kinds share one counter, so no identifier repeats across kinds. The four-digit zero
    // padding keeps string order equal to numeric order up to 9999, so FRAG0009 sorts before
    // FRAG0010.
    std::string generateSessionFragmentIdentifier() override { return fmt::format("FRAG{:04}", ++n); }
    std::string generateEventIdentifier() override { return fmt::format("EVENT{:04}", ++n); }
    // Atomic so that increments coming from the controller's several queues do not race.
    std::atomic<int> n{0};
};

// A clock that moves one millisecond per timestamp.
class SteppingTimestamps : public CLSAnalyticsTimestampGenerator {
public:
    // Pre-increment: the first call returns 1700000000001, and each later call returns one more,
    // so no two events share a millisecond.
    std::uint64_t generateAnalyticsTimestamp() override { return ++now; }
    std::atomic<std::uint64_t> now{1700000000000};
};

class AnalyticsControllerTest : public ::testing::Test {
protected:
    // Order matters here. Defaults and application state are reset before anything reads them, the
    // CA file is trusted before the client speaks TLS, and the key is registered with the service
    // before a client is built on its URL. The context is installed last; the metadata lines read
    // session_id from it.
    void SetUp() override {
        platform::UserDefaults::resetStandardUserDefaults();
        platform::UIApplication::resetForTesting();
        platform::ServerTrust::setAdditionalCAFile(mocks::TestCertificates::get().caFile);
        service.command({{"cmd", "crash_register"}, {"api_key", kAnalyticsKey}, {"bundle_id", kAnalyticsBundle}});
        client = std::make_shared<CLSSettingsClient>(*platform::URL::parse(service.baseURL()));
        client->setDelegate(&delegate);
        context.generator = kCLSGenerator;
        context.apiKey = kAnalyticsKey;
        context.sessionIdentifier = "SESSION-ONE";
        context.startTime = 1700000000;
        CLSAnalyticsSetContextForTesting(&context);
    }
    // Settles before releasing the controller so no queued work touches the context or the home
    // directory after they are undone; the rest reverses SetUp.
    void TearDown() override {
        if (controller) settle();
        controller.reset();
        CLSAnalyticsSetContextForTesting(nullptr);
        platform::ServerTrust::setAdditionalCAFile("");
        platform::UIApplication::resetForTesting();
        platform::UserDefaults::resetStandardUserDefaults();
    }

    // Every controller made here shares the fixture's generators, so numbers keep climbing across
    // a reset and a second make within one test.
    std::shared_ptr<CLSAnalyticsController> make(const std::string& session = "SESSION-ONE") {
        return CLSAnalyticsController::create(client, session, root(), ids, timestamps);
    }
    fs::path root() const { return platform::ApplicationHome::caches() / "analytics"; }
    fs::path active() const { return root() / "v1" / "ACTIVE"; }
    fs::path packaged() const { return root() / "v1" / "PACKAGED"; }

    // Starts from a section that points url at the service's events path. Each JSON entry then
    // overrides it: null removes the key ({"url": nullptr} leaves no upload URL), booleans and
    // strings are set as given, and numbers are stored as int64, so a fraction would be cut.
    // collect becomes features.collect_analytics.
    std::shared_ptr<CLSSettings> settings(const nlohmann::json& analytics, bool collect = true) {
        // Without a limit of waiting files every closed file would be pruned.
        Value section = Value::dictionary({{"url", service.baseURL() + kEventsPath}, {"max_pending_send_file_count", 100}});
        for (const auto& [k, v] : analytics.items()) {
            if (v.is_null()) section.remove(k);
            else if (v.is_boolean()) section.set(k, Value(v.get<bool>()));
            else if (v.is_number()) section.set(k, Value(v.get<std::int64_t>()));
            else section.set(k, Value(v.get<std::string>()));
        }
        return std::make_shared<CLSSettings>(
            "", Value::dictionary({{"settings_version", 2},
                                   {"features", Value::dictionary({{"collect_analytics", collect}})},
                                   {"analytics", section}}));
    }

    // Waits for every queue of the controller (twice: work queues more
    // work) and for a transmission under way to end.
    void settle() {
        // Loops until no transmission is in flight; sync only returns after every block queued
        // before it has run.
        for (;;) {
            for (int round = 0; round < 2; ++round) {
                // One queue for each of the priorities 0 to 2, the ones that have a log file.
                for (std::size_t p = 0; p < 3; ++p) controller->priorityEventLoggingQueue(p)->sync([] {});
                controller->sessionMaintenanceQueue()->sync([] {});
            }
            // Checked only after the queues are drained, because the drained work may itself start
            // a transmission.
            if (!controller->isTransmitting()) return;
            // The answer of an upload comes through the main run loop (10 ms
            // of real time: the Clock may stand still).
            spin([] { return false; }, 0.01);
        }
    }
    // Runs a maintenance and waits for its end.
    void maintain() {
        // Atomic because the completion may run on a queue other than the one spinning.
        std::atomic<bool> done{false};
        controller->maintainSessionFragments([&](auto) { done = true; });
        // An ASSERT inside a void helper returns only from maintain, but the failure still marks
        // the test as failed.
        ASSERT_TRUE(spin([&] { return done.load(); }));
    }
    // Pumps the main run loop rather than sleeping, because upload answers are delivered there. It
    // measures against steady_clock, so a ManualTimeScope does not freeze the deadline. It returns
    // whether the condition holds after the loop stops, so a timeout (30 s by default) yields
    // false.
    static bool spin(const std::function<bool()>& done, double seconds = 30) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        platform::RunLoop::main().runUntil([&] { return done() || std::chrono::steady_clock::now() > deadline; });
        return done();
    }
    // Asks the service for every upload it has recorded so far; each has a list of parts.
    nlohmann::json uploads() { return service.command({{"cmd", "crash_received"}})["events"]; }
    bool waitForUploads(std::size_t n) {
        return spin([&] {
            // Polls every 20 ms, since each check is a request to the service.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return uploads().size() >= n;
        });
    }
    // The keys of the lines in a log's bytes (the metadata line included).
    static std::vector<std::string> keys(const std::string& bytes, std::int64_t priority = 0) {
        // Parses a whole log the way the controller's own reader does. If parsing fails, the
        // failure is recorded and the key list comes back empty.
        auto events = CLSEventLogEvent::eventsFromData(platform::toData(bytes), priority);
        EXPECT_TRUE(events) << bytes;
        std::vector<std::string> out;
        for (const auto& e : events.value_or(std::vector<CLSEventLogEvent>{})) out.push_back(e.key());
        return out;
    }
    static std::string unhex(const std::string& hex) {
        std::string out;
        // Two hex digits make one byte, so "4142" becomes "AB". A trailing odd digit is dropped.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return out;
    }
    // The log files under a state, relative to it.
    std::set<std::string> files(const fs::path& state) {
        std::set<std::string> out;
        // A state directory that was never made, or was removed, counts as holding no files.
        if (!fs::exists(state)) return out;
        for (const auto& e : fs::recursive_directory_iterator(state)) {
            if (e.is_regular_file()) out.insert(fs::relative(e.path(), state).string());
        }
        return out;
    }
    fs::path currentLog(std::size_t priority) {
        // The open fragment's file for one priority, so priority 1 gives <fragment>/1.log.
        return controller->currentSessionFragmentDirectoryURL() / fmt::format("{}.log", priority);
    }

    // Members are built in this order and destroyed in reverse. The temp directory outlives the
    // home scope that points at it, and the controller, declared last, is released first.
    testsupport::TempDir home;
    platform::ApplicationHomeScope scope{home.path()};
    mocks::MockServer service{{.tls = true, .modules = {"crash_service.py"}}};
    AnalyticsDelegate delegate;
    std::shared_ptr<CLSSettingsClient> client;
    CLSReadOnlyContext context;
    std::shared_ptr<CountingIdentifiers> ids = std::make_shared<CountingIdentifiers>();
    std::shared_ptr<SteppingTimestamps> timestamps = std::make_shared<SteppingTimestamps>();
    std::shared_ptr<CLSAnalyticsController> controller;
};

}  // namespace

TEST_F(AnalyticsControllerTest, AFirstRunLogsItsInstallationAndMaintainsWhenTheSettingsCome) {
    controller = make();
    ASSERT_TRUE(controller);
    const fs::path fragment = controller->currentSessionFragmentDirectoryURL();
    // Session folders are named <sessionTimestamp>_<session id> and hold the fragment folders.
    EXPECT_EQ(fragment.parent_path().filename(), fmt::format("{}_SESSION-ONE", controller->sessionTimestamp()));
    EXPECT_EQ(fragment.parent_path().parent_path(), active());
    controller->logAppInstalled();
    controller->logAppLaunched();
    // Priorities 0 and 1 are on disk when logEvent returns, each file opened
    // by the metadata; nothing is sent before the settings.
    const std::string high = testsupport::readFile(currentLog(0));
    const std::string medium = testsupport::readFile(currentLog(1));
    EXPECT_EQ(keys(high), (std::vector<std::string>{"metadata", "app_installed"}));
    EXPECT_EQ(keys(medium, 1), (std::vector<std::string>{"metadata", "app_launched"}));
    // The first line of each log is the metadata that opened the file.
    const auto metadata = CLSEventLogEvent::eventsFromData(platform::toData(high), 0)->front();
    EXPECT_EQ(nlohmann::json::parse(platform::toString(*metadata.payload()))["session_id"], "SESSION-ONE");
    settle();
    EXPECT_TRUE(files(packaged()).empty());
    EXPECT_EQ(uploads().size(), 0u);

    // The settings come: the maintenance due since app_installed runs, and
    // the fragment goes as one upload of its two packaged files.
    controller->setSettings(settings({}));
    // Settings arriving start the maintenance that app_installed made due; before that, events
    // only accumulate on disk.
    ASSERT_TRUE(waitForUploads(1));
    settle();
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    std::map<std::string, std::string> parts;
    for (const auto& part : sent[0]["parts"]) {
        EXPECT_EQ(part["type"], "application/vnd.kravlo.ios.events");
        EXPECT_EQ(part["name"], part["filename"]);
        // Parts are keyed by their packaged name, which is <priority>.log.zip.
        parts[part["filename"].get<std::string>()] = unhex(part["text_hex"].get<std::string>());
    }
    // Each part's recorded text equals the log bytes read before the settings came, so nothing was
    // added or lost in packaging.
    EXPECT_EQ(parts, (std::map<std::string, std::string>{{"0.log.zip", high}, {"1.log.zip", medium}}));
    // Sent fragments are gone; the new open one is all that is left.
    EXPECT_FALSE(fs::exists(fragment));
    EXPECT_FALSE(fs::exists(packaged()));
    EXPECT_TRUE(fs::is_directory(controller->currentSessionFragmentDirectoryURL()));
    EXPECT_NE(controller->currentSessionFragmentDirectoryURL(), fragment);
    // A finished maintenance records its date in the user defaults.
    EXPECT_TRUE(platform::UserDefaults::standardUserDefaults().objectForKey(
        CLSAnalyticsController::kLastMaintenanceDateKey).isDate());
}

TEST_F(AnalyticsControllerTest, AnalyticsSwitchedOffPurgeEverythingAndDropLaterEvents) {
    controller = make();
    ASSERT_TRUE(controller);
    controller->logAppLaunched();
    ASSERT_TRUE(fs::exists(currentLog(1)));
    controller->setSettings(settings({}, false));
    settle();
    // Switching analytics off removes the whole analytics root, the open fragment included.
    EXPECT_FALSE(fs::exists(root()));
    EXPECT_FALSE(controller->analyticsFeatureSwitchEnabled());
    controller->logAppInstalled();
    // A priority-2 event is dropped as well; no directory is made for it.
    controller->logEvent(std::make_shared<CLSEventLogEvent>(2, 1, "late"));
    settle();
    EXPECT_FALSE(fs::exists(root()));
    EXPECT_EQ(uploads().size(), 0u);

    // Switched on again by later settings: a fresh fragment takes events.
    controller->setSettings(settings({}));
    settle();
    controller->logAppLaunched();
    // A fresh fragment is opened, so its file starts again with its own metadata line.
    EXPECT_EQ(keys(testsupport::readFile(currentLog(1)), 1), (std::vector<std::string>{"metadata", "app_launched"}));
}

TEST_F(AnalyticsControllerTest, WithoutACrashContextNothingIsLogged) {
    CLSAnalyticsSetContextForTesting(nullptr);
    // When this process has a real crash context, the controller would find it, and the premise of
    // the test cannot hold.
    if (CLSContextIsInitialized()) GTEST_SKIP() << "this process runs crash capture";
    controller = make();
    ASSERT_TRUE(controller);
    // Without a context the feature counts as off from the start, even with no settings yet.
    EXPECT_FALSE(controller->analyticsFeatureSwitchEnabled());
    controller->logAppInstalled();
    settle();
    EXPECT_FALSE(fs::exists(currentLog(0)));
}

TEST_F(AnalyticsControllerTest, AFileGrownBeyondTheLimitIsSentAndPriorityZeroFlushes) {
    controller = make();
    ASSERT_TRUE(controller);
    controller->setSettings(settings({{"max_byte_size_per_file", 2000}}));
    settle();
    // Medium events below the limit stay; the one that passes it flushes.
    // (The maintenance queue is held meanwhile, so the file stays in place
    // while it is measured: a maintenance started too early would split the
    // events into two uploads.)
    std::promise<void> gate;
    // Blocks the maintenance queue until the gate opens. share() makes the future copyable so it
    // fits into the queued function.
    controller->sessionMaintenanceQueue()->async([held = gate.get_future().share()] { held.wait(); });
    const fs::path log = currentLog(1);
    std::size_t logged = 0;
    do {
        // Priority-1 writes are on disk when logEvent returns, so the size check right after sees
        // each event.
        controller->logEvent(std::make_shared<CLSEventLogEvent>(1, 1, "tick", platform::Data(100, 'x')));
        ++logged;
    } while (fs::file_size(log) <= 2000);
    // Several 100-byte events were needed to pass 2000 bytes, so the size limit, not the first
    // event, caused the flush.
    EXPECT_GT(logged, 5u);
    gate.set_value();
    ASSERT_TRUE(waitForUploads(1));
    settle();
    const auto first = uploads()[0]["parts"];
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["filename"], "1.log.zip");
    // One line per logged event plus the metadata line.
    EXPECT_EQ(keys(unhex(first[0]["text_hex"].get<std::string>()), 1).size(), logged + 1);

    // Low-priority events wait; a priority-0 event sends them along.
    controller->logEvent(std::make_shared<CLSEventLogEvent>(2, 1, "low"));
    settle();
    EXPECT_EQ(uploads().size(), 1u);
    // A priority-0 event flushes at once, and the low event waiting in 2.log travels in the same
    // upload.
    controller->logEvent(std::make_shared<CLSEventLogEvent>(0, 2, "high"));
    ASSERT_TRUE(waitForUploads(2));
    std::set<std::string> names;
    const auto second = uploads()[1]["parts"];
    for (const auto& part : second) names.insert(part["filename"].get<std::string>());
    EXPECT_EQ(names, (std::set<std::string>{"0.log.zip", "2.log.zip"}));
    // Priorities outside 0-2 have no file.
    controller->logEvent(std::make_shared<CLSEventLogEvent>(3, 1, "none"));
    settle();
    EXPECT_FALSE(fs::exists(controller->currentSessionFragmentDirectoryURL() / "3.log"));
}

TEST_F(AnalyticsControllerTest, AFailedSendKeepsTheFragmentForTheNextMaintenance) {
    controller = make();
    ASSERT_TRUE(controller);
    controller->logAppLaunched();
    // Makes the service answer 503 on the events path; the second maintenance below still uploads,
    // so the failure covers only the first request.
    service.command({{"cmd", "crash_fail"}, {"path", kEventsPath}, {"status", 503}});
    controller->setSettings(settings({}));
    maintain();
    EXPECT_EQ(uploads().size(), 0u);
    const auto waiting = files(packaged());
    ASSERT_EQ(waiting.size(), 1u);
    // The relative path also holds the session and fragment folders, so only the last component is
    // compared.
    EXPECT_EQ(fs::path(*waiting.begin()).filename(), "1.log.zip");
    maintain();
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(uploads()[0]["parts"][0]["filename"], "1.log.zip");
    EXPECT_TRUE(files(packaged()).empty());

    // Without an analytics URL nothing is sent (-2); packaged files wait.
    controller->logAppLaunched();
    // With no URL, maintenance can package but not send.
    controller->setSettings(settings({{"url", nullptr}}));
    settle();
    std::optional<platform::Error> failure;
    // Runs on the maintenance queue, like a maintenance does. The check right after relies on the
    // callback having run before sync returns.
    controller->sessionMaintenanceQueue()->sync(
        [&] { controller->transmitPackagedSessionFragments([&](auto e) { failure = e; }); });
    ASSERT_TRUE(failure);
    // -2 marks a transmission without an analytics URL.
    EXPECT_EQ(failure->code, -2);
}

TEST_F(AnalyticsControllerTest, ASecondTransmissionWhileOneRunsIsRefused) {
    controller = make();
    ASSERT_TRUE(controller);
    controller->setSettings(settings({}));
    settle();
    controller->logAppLaunched();
    std::optional<platform::Error> second;
    std::atomic<bool> firstDone{false};
    // Everything runs in one block on the maintenance queue, so the first transmission is still
    // under way when the second one is asked for.
    controller->sessionMaintenanceQueue()->sync([&] {
        // Opening a new fragment closes the one holding app_launched, so packaging then has a file
        // to send.
        controller->openNewSessionFragment([](auto) {});
        controller->packageClosedSessionFragments([](auto) {});
        controller->transmitPackagedSessionFragments([&](auto e) {
            EXPECT_FALSE(e);
            firstDone = true;
        });
        // Refused at once with -1 in the controller's own error domain, while the first
        // transmission keeps going.
        controller->transmitPackagedSessionFragments([&](auto e) { second = e; });
    });
    ASSERT_TRUE(second);
    EXPECT_EQ(second->domain, CLSAnalyticsController::kErrorDomain);
    EXPECT_EQ(second->code, -1);
    // The refused call leaves the first transmission's upload unaffected: exactly one arrives.
    ASSERT_TRUE(spin([&] { return firstDone.load(); }));
    EXPECT_EQ(uploads().size(), 1u);
}

TEST_F(AnalyticsControllerTest, PruningTakesTheLowestPriorityAndOldestFirst) {
    controller = make();
    ASSERT_TRUE(controller);
    // Closed files: two fragments in ACTIVE, one in PACKAGED (another session).
    const fs::path a = active() / "1_OLD" / "100_A", b = active() / "1_OLD" / "200_B", c = packaged() / "2_OLDER" / "50_C";
    for (const auto& [folder, name] : std::vector<std::pair<fs::path, std::string>>{
             {a, "0.log"}, {a, "2.log"}, {b, "1.log"}, {b, "2.log"}, {c, "1.log.zip"}, {c, "2.log.zip"}}) {
        testsupport::writeFile(folder / name, "x");
    }
    controller->logAppLaunched();  // the open fragment's file never counts
    auto prune = [&](std::uint32_t limit) {
        // The URL is removed so no maintenance can send these files away before they are pruned.
        controller->setSettings(settings({{"max_pending_send_file_count", limit}, {"url", nullptr}}));
        settle();
        std::optional<platform::Error> failure;
        controller->sessionMaintenanceQueue()->sync(
            [&] { controller->pruneSessionFragmentLogFiles([&](auto e) { failure = e; }); });
        return failure;
    };
    // Six closed files against a limit of 6 means nothing is pruned; the seventh file on disk is
    // the open fragment's 1.log.
    EXPECT_FALSE(prune(6));
    EXPECT_EQ(files(active()).size() + files(packaged()).size(), 7u);
    // Down to 3: the three priority-2 files go, by path (ACTIVE before PACKAGED).
    EXPECT_FALSE(prune(3));
    EXPECT_EQ(files(active()), (std::set<std::string>{"1_OLD/100_A/0.log", "1_OLD/200_B/1.log",
                                                      controller->currentSessionFragmentDirectoryURL()
                                                          .lexically_relative(active()).string() + "/1.log"}));
    EXPECT_EQ(files(packaged()), std::set<std::string>{"2_OLDER/50_C/1.log.zip"});
    // Down to 1: priority 1, first ACTIVE's then PACKAGED's (its folders go with it).
    EXPECT_FALSE(prune(1));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_FALSE(fs::exists(packaged()));
    EXPECT_TRUE(fs::exists(a / "0.log"));
    // A file of no priority cannot be pruned: with limit 0 the count stays above it.
    testsupport::writeFile(a / "notes.log", "x");
    // With limit 0, a/0.log goes, but notes.log has no priority, so one closed file stays and
    // pruning reports -3.
    auto failure = prune(0);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, -3);
    EXPECT_FALSE(fs::exists(a / "0.log"));
    EXPECT_TRUE(fs::exists(a / "notes.log"));
    EXPECT_TRUE(fs::exists(currentLog(1)));
}

TEST_F(AnalyticsControllerTest, ThePreviousRunsCrashGoesIntoAFragmentOfThatRun) {
    // The previous run, as it left the user defaults.
    controller = make("SESSION-PREVIOUS");
    ASSERT_TRUE(controller);
    const std::uint64_t previousStart = controller->sessionTimestamp();
    controller.reset();
    // Only the next run's id changes; the metadata recorded for the previous run still carries
    // SESSION-ONE, as checked below.
    context.sessionIdentifier = "SESSION-TWO";
    controller = make("SESSION-TWO");
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->lastSessionIdentifier(), "SESSION-PREVIOUS");
    EXPECT_EQ(controller->lastSessionTimestamp(), previousStart);
    // 1700000123.75 s becomes 1700000123000 ms in both the fragment name and the event timestamp;
    // the fraction is dropped.
    controller->logPreviousSessionCrashedOnDate(platform::Date{1700000123.75});
    settle();
    const fs::path session = active() / fmt::format("{}_SESSION-PREVIOUS", previousStart);
    auto fragments = controller->logSessionRepository().sessionFragmentDirectoryURLsForSessionDirectory(session);
    ASSERT_TRUE(fragments);
    ASSERT_EQ(fragments->size(), 2u);  // the previous run's own (empty) one and the crash's
    // The two fragments' order is not assumed, so the crash fragment is chosen by its name prefix.
    const fs::path crash = fragments->front().filename().string().starts_with("1700000123000_") ? fragments->front()
                                                                                                 : fragments->back();
    ASSERT_TRUE(crash.filename().string().starts_with("1700000123000_")) << crash;
    auto events = CLSEventLogEvent::eventsFromData(platform::toData(testsupport::readFile(crash / "1.log")), 1);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ((*events)[0].key(), "metadata");
    EXPECT_EQ(nlohmann::json::parse(platform::toString(*(*events)[0].payload()))["session_id"], "SESSION-ONE")
        << "the previous run's metadata";
    EXPECT_EQ((*events)[1].key(), "app_crashed");
    EXPECT_EQ((*events)[1].timestamp(), 1700000123000u);

    // The next maintenance sends it like any closed fragment.
    controller->setSettings(settings({}));
    maintain();
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(keys(unhex(uploads()[0]["parts"][0]["text_hex"].get<std::string>()), 1), (std::vector<std::string>{"metadata", "app_crashed"}));
    // Without a date nothing is written.
    controller->logPreviousSessionCrashedOnDate(std::nullopt);
    settle();
    EXPECT_FALSE(fs::exists(session));
}

TEST_F(AnalyticsControllerTest, LifeCycleNotificationsGiveTheirEvents) {
    controller = make();
    ASSERT_TRUE(controller);
    auto& application = platform::UIApplication::sharedApplication();
    application.becomeActive();
    application.resignActive();
    application.enterBackground();
    application.enterForeground();
    application.becomeActive();
    application.deliverMemoryWarning();
    // A significant time change yields no event; neither log below has one.
    platform::NotificationCenter::defaultCenter().post(platform::UIApplicationSignificantTimeChangeNotification,
                                                       &application);
    settle();
    // Becoming active is logged at priority 0; the other life-cycle events are logged at priority
    // 1.
    EXPECT_EQ(keys(testsupport::readFile(currentLog(0))),
              (std::vector<std::string>{"metadata", "app_became_active", "app_became_active"}));
    EXPECT_EQ(keys(testsupport::readFile(currentLog(1)), 1),
              (std::vector<std::string>{"metadata", "app_became_inactive", "app_entered_background",
                                        "app_entered_foreground", "app_memory_warning"}));
    // The settings run the maintenance app_became_active made due.
    controller->setSettings(settings({{"flush_on_background", true}}));
    ASSERT_TRUE(waitForUploads(1));
    settle();
    // With a flush on background asked for, becoming inactive is urgent.
    application.resignActive();
    ASSERT_TRUE(waitForUploads(2));
    EXPECT_EQ(uploads()[1]["parts"][0]["filename"], "0.log.zip");
    // Each maintenance ran as a background task and ended it.
    settle();
    // No background task is left open once the queues are quiet.
    EXPECT_EQ(application.backgroundTaskCount(), 0u);
    application.terminate();
    settle();
    // Termination lands in a file that was reopened after the uploads, so only metadata precedes
    // it.
    EXPECT_EQ(keys(testsupport::readFile(currentLog(1)), 1), (std::vector<std::string>{"metadata", "app_terminated"}));
}

TEST_F(AnalyticsControllerTest, ScreensAreTrackedWhenThePreviousRunsSettingsAskedForIt) {
    auto screen = std::make_shared<platform::UIViewController>();
    screen->setTitle("Home");
    // Asked for by this run's settings: tracking starts with the next run.
    controller = make();
    ASSERT_TRUE(controller);
    controller->setSettings(settings({{"track_view_controllers", true}}));
    settle();
    // The setting is stored in the defaults, and only a controller created later reads it.
    EXPECT_TRUE(platform::UserDefaults::standardUserDefaults().boolForKey(CLSAnalyticsController::kTrackViewControllersKey));
    controller.reset();
    controller = make();
    ASSERT_TRUE(controller);
    auto window = std::make_shared<platform::UIWindow>();
    auto nav = platform::UINavigationController::withRootViewController(screen);
    // Settings again, so the second controller's run behaves like the first.
    controller->setSettings(settings({{"track_view_controllers", true}}));
    settle();
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    nav->pushViewController(std::make_shared<platform::UIViewController>(), false);
    settle();
    auto events = CLSEventLogEvent::eventsFromData(platform::toData(testsupport::readFile(currentLog(2))), 2);
    ASSERT_TRUE(events);
    std::vector<std::string> seen;
    for (const auto& e : *events) {
        if (e.key() == "metadata") continue;
        const auto payload = nlohmann::json::parse(platform::toString(*e.payload()));
        seen.push_back(e.key() + " " + payload["view_controller_class"].get<std::string>() + " " +
                       payload["view_controller_title"].get<std::string>());
    }
    // The navigation controller and the pushed screen have no title, so their title field is
    // empty. The push hides Home before the new screen appears.
    EXPECT_EQ(seen, (std::vector<std::string>{"view_controller_appeared platform::UINavigationController ",
                                              "view_controller_appeared platform::UIViewController Home",
                                              "view_controller_disappeared platform::UIViewController Home",
                                              "view_controller_appeared platform::UIViewController "}));
    // The tracking instance is shared and would otherwise keep tracking into later tests.
    CLSAnalyticsViewControllerTrackingController::sharedInstance().stopTracking();
}

TEST_F(AnalyticsControllerTest, TheFlushIntervalMaintainsOneIntervalAfterTheLastMaintenance) {
    // The clock stands at 1.7e9 s and moves only when advanced.
    platform::ManualTimeScope time(1.7e9);
    // The last maintenance (of an earlier run) was 50 s ago.
    platform::UserDefaults::standardUserDefaults().setObject(Value(platform::Date{1.7e9 - 50}),
                                                             CLSAnalyticsController::kLastMaintenanceDateKey);
    controller = make();
    ASSERT_TRUE(controller);
    controller->logAppLaunched();
    controller->setSettings(settings({{"flush_interval_secs", 60}}));
    settle();
    EXPECT_TRUE(controller->isSessionMaintenanceScheduled());
    // At 9.5 s the maintenance is not yet due.
    platform::Clock::advance(9.5);
    settle();
    EXPECT_EQ(uploads().size(), 0u);
    // At 10 s it is due: 50 s earlier plus 10 s makes one interval.
    platform::Clock::advance(0.5);
    ASSERT_TRUE(waitForUploads(1));
    settle();
    // The date recorded is the moment it ran, 1.7e9 + 10.
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults()
                  .objectForKey(CLSAnalyticsController::kLastMaintenanceDateKey)
                  .asDate()
                  .secondsSince1970,
              1.7e9 + 10);
    // Then every interval.
    controller->logAppLaunched();
    // The next maintenance is planned a full 60 s after the last one, so 59 s is not enough.
    platform::Clock::advance(59);
    settle();
    EXPECT_EQ(uploads().size(), 1u);
    platform::Clock::advance(1);
    ASSERT_TRUE(waitForUploads(2));
    settle();
    // An interval of 0 plans nothing; nor do analytics switched off.
    controller->setSettings(settings({{"flush_interval_secs", 0}}));
    settle();
    EXPECT_FALSE(controller->isSessionMaintenanceScheduled());
    controller->logAppLaunched();
    platform::Clock::advance(3600);
    settle();
    EXPECT_EQ(uploads().size(), 2u);
    // Switched off, no maintenance is planned even with a 60 s interval.
    controller->setSettings(settings({{"flush_interval_secs", 60}}, false));
    settle();
    EXPECT_FALSE(controller->isSessionMaintenanceScheduled());
}
