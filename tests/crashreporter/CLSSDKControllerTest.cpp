// The reporter's start-up flow against the service's stand-in over TLS:
// cached or fetched settings, onboarding, the passes that move files
// through the crash folders and send them, the waits between retries on
// the manual clock, and the permission prompt.

#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>
#include <functional>

#include "MockServer.h"
#include "TestSupport.h"
#include "crashreporter/CLSSDKController.h"
#include "crashreporter/Kravlo.h"
#include "platform/Log.h"
#include "platform/ApplicationHome.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "platform/RunLoop.h"
#include "platform/ServiceSettings.h"
#include "platform/UserDefaults.h"
#include "platform/net/ServerTrust.h"

namespace fs = std::filesystem;
using platform::Value;

namespace {

constexpr const char* kSDKKey = "5d2e8f1a9c4b7e0d3a6f9c2e5b8d1a4f7c0e3b6d";
constexpr const char* kSDKBundle = "com.zentak.quarlo";
constexpr const char* kSettingsPath = "/spi/v2/platforms/ios/apps/com.zentak.quarlo/settings";
constexpr const char* kReportsPath = "/spi/v1/platforms/ios/apps/com.zentak.quarlo/reports";
constexpr const char* kAppPath = "/spi/v1/platforms/ios/apps/com.zentak.quarlo";

class SDKDelegate : public CLSSettingsClientDelegate, public CLSSDKControllerDelegate {
public:
    std::string APIKey() const override { return kSDKKey; }
    std::string bundleId() const override { return kSDKBundle; }
    std::string bundleVersion() const override { return "40"; }
    std::map<std::string, std::string> executableSlices() const override { return {{"x86_64", "cafe"}}; }
    void controllerCompletedSubmissions(CLSSDKController&) override { ++completed; }
    void controllerWillProcessFile(CLSSDKController&, CLSCrashFile&) override { ++processed; }
    void controllerCollectProcesses(CLSSDKController&, bool) override {}
    bool controllerDidLoadSettings(CLSSDKController&, const CLSSettings&) override {
        ++settingsLoaded;
        return true;
    }
    std::atomic<int> completed{0}, processed{0}, settingsLoaded{0};
};

class CLSSDKControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::UserDefaults::resetStandardUserDefaults();
        platform::ServerTrust::setAdditionalCAFile(mocks::TestCertificates::get().caFile);
        service.command({{"cmd", "crash_register"}, {"api_key", kSDKKey}, {"bundle_id", kSDKBundle}});
        controller = std::make_shared<CLSSDKController>(platform::ApplicationHome::caches() / "com.kravlo.data", kSDKBundle);
        controller->setDelegate(&delegate);
        ASSERT_TRUE(controller->setup());
        controller->setSettingsEndpoint(platform::URL::parse(service.baseURL()));
        client = std::make_shared<CLSSettingsClient>(*platform::URL::parse(service.baseURL()));
        client->setDelegate(&delegate);
        controller->setSettingsClient(client);
    }
    void TearDown() override {
        // Nothing of the flows may outlive the test (its delegate, its
        // folders, the process): they come to rest, then the controllers and
        // the client let go of the delegate (each waits for a call of it
        // under way).
        finishFlows();
        controller->setDelegate(nullptr);
        for (const auto& other : others) other->setDelegate(nullptr);
        if (client) client->setDelegate(nullptr);
        Kravlo::setDebugMode(false);
        platform::ServerTrust::setAdditionalCAFile("");
        platform::UserDefaults::resetStandardUserDefaults();
    }

    // Runs the main loop until done() (at most 30 s of real time).
    static bool spin(const std::function<bool()>& done, double seconds = 30) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        platform::RunLoop::main().runUntil([&] { return done() || std::chrono::steady_clock::now() > deadline; });
        return done();
    }
    // Another controller over the same folders, endpoint and client (a
    // later run of the application); the teardown waits for its flow too.
    std::shared_ptr<CLSSDKController> anotherController() {
        auto next = std::make_shared<CLSSDKController>(platform::ApplicationHome::caches() / "com.kravlo.data", kSDKBundle);
        next->setDelegate(&delegate);
        next->setSettingsEndpoint(controller->settingsEndpoint());
        next->setSettingsClient(client);
        others.push_back(next);
        return next;
    }
    // Runs the queue's work, and the work it meant to start at once (a
    // pass after a delay of 0), with the main loop running meanwhile.
    static void flush(CLSSDKController& flowOwner) {
        for (int i = 0; i < 2; ++i) {
            auto reached = std::make_shared<std::atomic<bool>>(false);
            flowOwner.queue()->after(0, [reached] { *reached = true; });
            spin([&] { return reached->load(); });
        }
    }
    // Lets the flows come to rest: rounds of waiting for the client's
    // requests under way to end (their answers come through the main loop)
    // and of running the queues' work after them, until a round in which no
    // request reached the service and none is under way at its end (or a
    // request does not end within 30 s).
    void finishFlows() {
        if (!client) return;
        const auto& web = client->webClient();
        for (std::optional<std::size_t> before;;) {
            const bool ended = spin([&] { return web->runningTransactionCount() == 0; });
            flush(*controller);
            for (const auto& other : others) flush(*other);
            const std::size_t requests = service.requests().size();
            if (!ended || (requests == before && web->runningTransactionCount() == 0)) return;
            before = requests;
        }
    }
    // Lets whatever is under way finish (the queue and the main loop).
    void settle() {
        for (int i = 0; i < 3; ++i) {
            controller->queue()->sync([] {});
            spin([] { return false; }, 0.2);
        }
    }
    // Report uploads that reached the service, refused ones included.
    std::size_t reportAttempts() {
        std::size_t n = 0;
        for (const auto& r : service.requests()) n += r.path == kReportsPath;
        return n;
    }
    std::size_t linesWith(const std::string& text) {
        std::size_t n = 0;
        for (const auto& line : log.lines()) n += line.find(text) != std::string::npos;
        return n;
    }
    // Waits for the n-th log line holding the text, then for the queue's
    // work that wrote it (a wait it schedules is then on the clock).
    bool waitForLine(const std::string& text, std::size_t n) {
        const bool seen = spin([&] { return linesWith(text) >= n; });
        controller->queue()->sync([] {});
        return seen;
    }
    nlohmann::json received() { return service.command({{"cmd", "crash_received"}}); }
    std::size_t count(const char* kind) { return received()[kind].size(); }
    bool waitFor(const char* kind, std::size_t n, double seconds = 30) {
        std::size_t seen = 0;
        auto last = std::chrono::steady_clock::time_point{};
        return spin(
            [&] {
                if (std::chrono::steady_clock::now() - last > std::chrono::milliseconds(100)) {
                    seen = count(kind);
                    last = std::chrono::steady_clock::now();
                }
                return seen >= n;
            },
            seconds);
    }
    void settings(const nlohmann::json& overrides) {
        service.command({{"cmd", "crash_settings"}, {"bundle_id", kSDKBundle}, {"settings", overrides}});
    }
    // Valid settings of this build in the cache, as an earlier run left them.
    void cacheSettings() {
        const std::string base = service.baseURL();
        fs::create_directories(controller->settingsCachePath().parent_path());
        ASSERT_TRUE(CLSSettings::writeSettings(
            Value::dictionary({{"settings_version", 2},
                               {"app", Value::dictionary({{"status", "activated"},
                                                          {"reports_url", base + kReportsPath}})}}),
            controller->settingsCachePath()));
        platform::UserDefaults::standardUserDefaults().setObject(Value(client->instanceIdentifier()),
                                                                 CLSSDKController::kBuildInstanceKey);
    }
    fs::path file(const fs::path& folder, const std::string& name, const std::string& contents = "\x0a\x01x") {
        testsupport::writeFile(folder / name, contents);
        return folder / name;
    }
    static std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> all;
        for (const auto& entry : fs::directory_iterator(folder)) all.push_back(entry.path().filename().string());
        std::sort(all.begin(), all.end());
        return all;
    }

    testsupport::TempDir home;
    platform::ApplicationHomeScope scope{home.path()};
    platform::LogCapture log;
    mocks::MockServer service{{.tls = true, .modules = {"crash_service.py"}}};
    SDKDelegate delegate;
    std::shared_ptr<CLSSDKController> controller;
    std::shared_ptr<CLSSettingsClient> client;
    std::vector<std::shared_ptr<CLSSDKController>> others;
};

}  // namespace

TEST_F(CLSSDKControllerTest, CachedSettingsOfThisBuildSendWithoutAskingTheService) {
    cacheSettings();
    file(controller->preparedPath(), "aaaa.cls");
    file(controller->processingPath(), "left.clsrecord", "from an interrupted pass");
    file(controller->invalidPath(), ".hidden", "never sent");
    controller->beginStartupFlowAfterDelay(0);
    ASSERT_TRUE(spin([&] { return delegate.completed > 0; }));
    ASSERT_TRUE(waitFor("reports", 2));
    settle();
    auto got = received();
    EXPECT_EQ(got["settings_requests"].size(), 0u);
    EXPECT_EQ(delegate.settingsLoaded, 1);  // the cache
    ASSERT_EQ(got["reports"].size(), 2u);
    // The file left in processing went to invalid and was sent marked so;
    // the report went as it was.
    std::map<std::string, nlohmann::json> byName;
    for (const auto& report : got["reports"]) byName[report["parts"][1]["filename"]] = report["invalid"];
    EXPECT_EQ(byName["left.clsrecord"], "1");
    EXPECT_TRUE(byName["aaaa.cls"].is_null());
    EXPECT_EQ(names(controller->invalidPath()), std::vector<std::string>{".hidden"});
    for (const auto& folder : {controller->processingPath(), controller->preparedPath(), controller->sendablePath()}) {
        EXPECT_TRUE(names(folder).empty()) << folder;
    }
}

TEST_F(CLSSDKControllerTest, OnboardingAndUpdates) {
    // A new application: configured (POST), settings again, no report this run.
    service.command({{"cmd", "crash_register"}, {"api_key", kSDKKey}, {"bundle_id", kSDKBundle}, {"status", "new"}});
    file(controller->preparedPath(), "aaaa.cls");
    controller->beginStartupFlowAfterDelay(0);
    ASSERT_TRUE(waitFor("settings_requests", 2));
    settle();
    auto got = received();
    ASSERT_EQ(got["configurations"].size(), 1u);
    EXPECT_EQ(got["configurations"][0]["method"], "POST");
    EXPECT_EQ(got["reports"].size(), 0u);
    EXPECT_EQ(names(controller->preparedPath()), std::vector<std::string>{"aaaa.cls"});
    // The cache holds the fresh settings, and the build is known.
    ASSERT_TRUE(CLSSettings::withCachePath(controller->settingsCachePath()));
    EXPECT_FALSE(CLSSettings::withCachePath(controller->settingsCachePath())->appNeedsOnboarding());
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults().stringForKey(CLSSDKController::kBuildInstanceKey),
              client->instanceIdentifier());

    // An update required: PUT, then the reports go.
    settings({{"app", {{"update_required", true}}}});
    auto next = anotherController();
    platform::Clock::useManualTime(platform::Clock::now());  // two hours on, the cache is outdated
    platform::Clock::advance(7200);
    next->beginStartupFlowAfterDelay(0);
    const bool sent = waitFor("reports", 1);
    next->queue()->sync([] {});
    next->setDelegate(nullptr);
    platform::Clock::useRealTime();
    ASSERT_TRUE(sent);
    got = received();
    ASSERT_EQ(got["configurations"].size(), 2u);
    EXPECT_EQ(got["configurations"][1]["method"], "PUT");
}

TEST_F(CLSSDKControllerTest, ARejectedReportIsSentAgainMarkedInvalid) {
    cacheSettings();
    service.command({{"cmd", "crash_fail"}, {"path", kReportsPath}, {"status", 404}});
    file(controller->preparedPath(), "aaaa.cls");
    controller->beginStartupFlowAfterDelay(0);
    ASSERT_TRUE(spin([&] { return delegate.completed > 0; }));
    settle();
    EXPECT_EQ(names(controller->invalidPath()), std::vector<std::string>{"aaaa.cls"});
    EXPECT_EQ(count("reports"), 0u);
    // The next pass sends it in the invalid form, then it is gone.
    controller->startReportingAfterDelay(0);
    ASSERT_TRUE(waitFor("reports", 1));
    settle();
    EXPECT_EQ(received()["reports"][0]["invalid"], "1");
    EXPECT_TRUE(names(controller->invalidPath()).empty());
}

TEST_F(CLSSDKControllerTest, ABusyServiceIsRetriedAfterDoublingWaitsWithFreshSettings) {
    platform::ManualTimeScope time;
    Kravlo::setDebugMode(true);  // the waits are logged (and settings are always fetched)
    service.command({{"cmd", "crash_fail"}, {"path", kReportsPath}, {"status", 503}, {"times", 3}});
    file(controller->preparedPath(), "aaaa.cls");
    controller->beginStartupFlowAfterDelay(0);
    // Each failure waits (10, 20, 40 s), then reloads the settings and
    // starts a new pass.
    std::size_t settingsRequests = 1;
    for (std::uint64_t wait : {10u, 20u, 40u}) {
        SCOPED_TRACE(wait);
        ASSERT_TRUE(waitForLine(fmt::format("[Kravlo] Submission retry scheduled ({})", wait), 1));
        platform::Clock::advance(static_cast<double>(wait) - 1);
        settle();
        EXPECT_EQ(count("settings_requests"), settingsRequests);
        platform::Clock::advance(1);
        ASSERT_TRUE(waitFor("settings_requests", ++settingsRequests));
    }
    ASSERT_TRUE(waitFor("reports", 1));
    ASSERT_TRUE(spin([&] { return delegate.completed > 0; }));
    EXPECT_EQ(controller->retryInterval(), CLSSDKController::kFirstRetry);
    EXPECT_TRUE(names(controller->sendablePath()).empty());
}

TEST_F(CLSSDKControllerTest, SettingsFailuresWaitTenMinutesAndDropCallsInBetween) {
    platform::ManualTimeScope time;
    service.command({{"cmd", "crash_fail"}, {"path", kSettingsPath}, {"status", 500}});
    file(controller->preparedPath(), "aaaa.cls");
    controller->beginStartupFlowAfterDelay(0);
    ASSERT_TRUE(spin([&] { return controller->isRetrying(); }));
    std::atomic<bool> droppedRan{false};
    controller->loadSettings([&] { droppedRan = true; });
    platform::Clock::advance(599);
    settle();
    EXPECT_EQ(count("settings_requests"), 0u);
    platform::Clock::advance(1);
    ASSERT_TRUE(waitFor("reports", 1));
    settle();
    EXPECT_EQ(count("settings_requests"), 1u);
    EXPECT_FALSE(droppedRan);
}

TEST_F(CLSSDKControllerTest, ConfigurationFailuresAreRetriedEveryMinute) {
    platform::ManualTimeScope time;
    Kravlo::setDebugMode(true);
    service.command({{"cmd", "crash_register"}, {"api_key", kSDKKey}, {"bundle_id", kSDKBundle}, {"status", "new"}});
    service.command({{"cmd", "crash_fail"}, {"path", kAppPath}, {"status", 500}, {"times", 2}});
    controller->beginStartupFlowAfterDelay(0);
    for (std::size_t failures = 1; failures <= 2; ++failures) {
        ASSERT_TRUE(waitForLine("[Kravlo] failed to configure", failures));
        platform::Clock::advance(59);
        settle();
        EXPECT_EQ(linesWith("[Kravlo] Configuring application"), failures);
        platform::Clock::advance(1);
    }
    ASSERT_TRUE(waitFor("configurations", 1));
    ASSERT_TRUE(waitFor("settings_requests", 2));
}

TEST_F(CLSSDKControllerTest, ARecordOverOneMebibyteIsSentAsItsSizeMarkedInvalid) {
    cacheSettings();
    file(controller->cachePath(), "big.clsrecord", std::string(CLSSDKController::kMaxFileSize + 1, 'x'));
    file(controller->cachePath(), "session.clslog", "this run's log stays");
    controller->beginStartupFlowAfterDelay(0);
    ASSERT_TRUE(waitFor("reports", 1));
    settle();
    auto report = received()["reports"][0];
    EXPECT_EQ(report["invalid"], "1");
    EXPECT_EQ(report["parts"][1]["filename"], "big.clsrecord");
    std::string hex;
    for (unsigned char ch : std::string("Original file size: 1048577\n")) hex += fmt::format("{:02x}", ch);
    EXPECT_EQ(report["parts"][1]["data_hex"], hex);
    EXPECT_EQ(delegate.processed, 0);
    EXPECT_TRUE(fs::exists(controller->cachePath() / "session.clslog"));
}

TEST_F(CLSSDKControllerTest, ThePermissionPrompt) {
    settings({{"features", {{"prompt_enabled", true}}}, {"prompt", {{"show_always_send_button", true}}}});
    struct Case {
        const char* button;
        std::size_t reports;
        bool remembered;
    };
    for (const Case& c : {Case{"Don't Send", 0, false}, Case{"Send", 1, false}, Case{"Always Send", 2, true}}) {
        SCOPED_TRACE(c.button);
        file(controller->preparedPath(), fmt::format("report{}.cls", c.reports));
        controller->beginStartupFlowAfterDelay(0);
        std::shared_ptr<platform::UIAlertView> alert;
        ASSERT_TRUE(spin([&] { return (alert = controller->crashReportSubmissionAlert()) != nullptr; }));
        EXPECT_EQ(alert->title(), "Send Crash Report?");
        std::int64_t index = -1;
        for (std::int64_t i = 0; i < alert->numberOfButtons(); ++i) {
            if (alert->buttonTitleAtIndex(i) == c.button) index = i;
        }
        ASSERT_GE(index, 0);
        ASSERT_TRUE(alert->tapButtonAtIndex(index));
        if (c.reports) {
            ASSERT_TRUE(waitFor("reports", c.reports));
        }
        settle();
        EXPECT_EQ(count("reports"), c.reports);
        EXPECT_TRUE(names(controller->preparedPath()).empty());
        EXPECT_TRUE(names(controller->sendablePath()).empty());
        EXPECT_EQ(CLSSettings::userDesiresReportsAlwaysBeSent(), c.remembered);
    }
    // Remembered: the next pass sends without asking.
    file(controller->preparedPath(), "later.cls");
    controller->startReportingAfterDelay(0);
    ASSERT_TRUE(waitFor("reports", 3));
    EXPECT_EQ(controller->crashReportSubmissionAlert(), nullptr);
}

TEST_F(CLSSDKControllerTest, CollectionTurnedOffLeavesEveryFileWhereItIs) {
    Kravlo::setDebugMode(true);  // the line below is a debug line (and settings are always fetched)
    struct Case {
        const char* what;
        bool serviceCollects;
        std::optional<bool> userCollects;
    };
    const Case cases[] = {
        {"the service says no", false, std::nullopt},
        {"the user said no", true, false},
    };
    const fs::path record = file(controller->cachePath(), "aaaa.clsrecord", "a record of an earlier run");
    const fs::path report = file(controller->preparedPath(), "bbbb.cls");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        settings({{"settings", {{"collect_reports", c.serviceCollects}}}});
        auto& defaults = platform::UserDefaults::standardUserDefaults();
        if (c.userCollects) defaults.setObject(Value(*c.userCollects), "KravloShouldCollectCrashReports");
        else defaults.removeObjectForKey("KravloShouldCollectCrashReports");
        controller->beginStartupFlowAfterDelay(0);
        ASSERT_TRUE(waitForLine("[Kravlo] Crash report collection disabled", 1));
        settle();
        EXPECT_EQ(linesWith("[Kravlo] Starting report processing"), 0u);
        EXPECT_EQ(count("reports"), 0u);
        EXPECT_TRUE(fs::exists(record));
        EXPECT_TRUE(fs::exists(report));
    }
}

// A link put where one of the reporter's folders belongs (each pointing at
// a folder of someone else's, with a file and a mode of its own) is removed
// and the folder made anew: records and reports move through the new
// folders, the settings are cached in the new settings folder, and the
// outside folder keeps its file, its mode and nothing more.
TEST_F(CLSSDKControllerTest, LinksInPlaceOfTheReportersFoldersAreReplaced) {
    const fs::path settingsFolder = controller->settingsCachePath().parent_path();
    const std::pair<const char*, fs::path> cases[] = {
        {"processing", controller->processingPath()},
        {"prepared", controller->preparedPath()},
        {"invalid", controller->invalidPath()},
        {"sendable", controller->sendablePath()},
        {"analytics", controller->analyticsPath()},
        {"settings", settingsFolder},
        {"crash-file folder", controller->cachePath()},
        {"com.kravlo.data", controller->cachePath().parent_path()},
    };
    std::size_t reports = 0;
    for (const auto& [what, folder] : cases) {
        SCOPED_TRACE(what);
        const fs::path outside = home / (std::string("outside ") + what);
        fs::create_directories(outside);
        testsupport::writeFile(outside / "keep", "someone else's");
        fs::permissions(outside, fs::perms(0755), fs::perm_options::replace);
        fs::remove_all(folder);
        fs::create_directories(folder.parent_path());
        fs::create_directory_symlink(outside, folder);

        auto next = anotherController();
        ASSERT_TRUE(next->setup());
        if (folder != settingsFolder) {
            EXPECT_FALSE(fs::is_symlink(folder));  // the settings folder is taken when the cache is
        }
        // A record that does not convert (it goes through processing and
        // invalid) and a report (prepared, sendable).
        file(next->cachePath(), "aaaa.clsrecord", "a record of an earlier run");
        file(next->preparedPath(), "bbbb.cls");
        const int completed = delegate.completed;
        next->beginStartupFlowAfterDelay(0);
        reports += 2;
        const bool sent = waitFor("reports", reports) && spin([&] { return delegate.completed > completed; });
        next->queue()->sync([] {});
        next->setDelegate(nullptr);
        ASSERT_TRUE(sent);
        EXPECT_TRUE(fs::is_directory(folder) && !fs::is_symlink(folder));
        EXPECT_TRUE(CLSSettings::withCachePath(next->settingsCachePath()));
        EXPECT_EQ(names(outside), std::vector<std::string>{"keep"});
        EXPECT_EQ(testsupport::readFile(outside / "keep"), "someone else's");
        EXPECT_EQ(fs::status(outside).permissions(), fs::perms(0755));
    }
}

// A settings cache that cannot be read is removed and the settings fetched
// again; the start goes on. A cache beyond the bound (here a small one, set
// for the test), one nested far too deep (which used to overflow the
// queue's stack), garbage, and a link in the cache's place (never followed).
TEST_F(CLSSDKControllerTest, UnreadableSettingsCachesAreRemovedAndFetchedAgain) {
    platform::ServiceSettings::Override bound("Kravlo", "MaximumAnswerBytes", Value(std::int64_t{16 * 1024}));
    cacheSettings();
    const fs::path cache = controller->settingsCachePath();
    const std::string valid = testsupport::readFile(cache);
    const fs::path outside = home / "outside.plist";
    testsupport::writeFile(outside, valid);
    std::string oversized = valid;
    oversized.insert(oversized.find("<dict>"), std::string(64 * 1024, ' '));
    std::string deep = "<plist>";
    for (int i = 0; i < 300000; ++i) deep += "<array>";
    const std::pair<const char*, std::string> cases[] = {
        {"beyond the bound", oversized}, {"300,000 levels deep", deep}, {"garbage", "\x01\x02 no list"}, {"a link", ""}};
    std::size_t fetched = 0;
    for (const auto& [what, contents] : cases) {
        SCOPED_TRACE(what);
        log.clear();
        fs::remove(cache);
        if (contents.empty()) fs::create_symlink(outside, cache);
        else testsupport::writeFile(cache, contents);
        controller->beginStartupFlowAfterDelay(0);
        ASSERT_TRUE(waitFor("settings_requests", ++fetched));
        settle();
        EXPECT_EQ(linesWith("The settings cache"), 1u);
        EXPECT_FALSE(fs::is_symlink(cache));
        EXPECT_TRUE(CLSSettings::withCachePath(cache));
        EXPECT_EQ(testsupport::readFile(outside), valid);
    }
}

// A "cache_duration" of two thousand million seconds lies beyond every date
// a property list holds: the cache could not be written and reporting
// stopped without a word. It is bounded now, and the report goes out.
TEST_F(CLSSDKControllerTest, AVeryLongCacheDurationIsBoundedAndReportsGo) {
    settings({{"settings", {{"cache_duration", 2000000000}}}});
    file(controller->preparedPath(), "aaaa.cls");
    controller->beginStartupFlowAfterDelay(0);
    ASSERT_TRUE(waitFor("reports", 1));
    settle();
    auto cached = CLSSettings::withCachePath(controller->settingsCachePath());
    ASSERT_TRUE(cached);
    const double until = cached->settingsDictionary()["valid_until"].asDate().secondsSince1970;
    const double now = platform::Date::now().secondsSince1970;
    EXPECT_GT(until, now + CLSSettings::kMaximumCacheDuration - 60);
    EXPECT_LE(until, now + CLSSettings::kMaximumCacheDuration);
}

// A settings answer that came but cannot be used is said in the log (not
// only in debug mode) and the reports wait, untouched, for the next load:
// one beyond the bound (a small one, set for the test), one nested far too
// deep, one that is no dictionary.
TEST_F(CLSSDKControllerTest, AnUnusableSettingsAnswerIsSaidAndTheReportsWait) {
    platform::ServiceSettings::Override bound("Kravlo", "MaximumAnswerBytes", Value(std::int64_t{16 * 1024}));
    const std::string array = platform::toString(
        *platform::PropertyList::serialize(Value::array({Value(2)}), platform::PropertyList::Format::XML));
    const mocks::HeaderList plistType = {{"Content-Type", "application/x-plist"}};
    const std::pair<const char*, nlohmann::json> cases[] = {
        {"beyond the bound", {{"headers", plistType}, {"body_size", 1 << 20}}},
        {"300,000 levels deep", {{"nested_arrays", 300000}}},
        {"no dictionary", {{"headers", plistType}, {"body", array}}},
    };
    platform::ManualTimeScope time;
    for (const auto& [what, reply] : cases) {
        SCOPED_TRACE(what);
        log.clear();
        fs::remove(controller->settingsCachePath());  // so that the start asks the service
        file(controller->preparedPath(), "aaaa.cls");
        const std::size_t sent = count("reports");
        service.command({{"cmd", "crash_settings_reply"}, {"bundle_id", kSDKBundle}, {"reply", reply}});
        controller->beginStartupFlowAfterDelay(0);
        ASSERT_TRUE(waitForLine("[Kravlo] The settings answer cannot be used", 1));
        EXPECT_TRUE(controller->isRetrying());
        settle();
        EXPECT_EQ(count("reports"), sent);
        EXPECT_EQ(names(controller->preparedPath()), std::vector<std::string>{"aaaa.cls"});
        // The next load, ten minutes on, is answered by a service that
        // behaves, and the report goes.
        service.command({{"cmd", "crash_settings_reply"}, {"bundle_id", kSDKBundle}, {"reply", nullptr}});
        platform::Clock::advance(CLSSDKController::kSettingsRetry);
        ASSERT_TRUE(waitFor("reports", sent + 1));
        settle();
    }
}
