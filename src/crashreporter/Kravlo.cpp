/*
 * Runs the crash reporter's process-wide instance. startWithAPIKey records the key once, then
 * startUp checks the application home, derives a session identifier from the installation, sets up
 * the crash context and wires up the SDK controller, the settings client and, when enabled, the
 * beta and analytics controllers. Device and application notifications keep the crash context's
 * writable device state current by running record functions on the context queue. The public
 * setters percent-encode user texts before handing them to the crash-time custom-data store. The
 * controller calls back into this object to symbolicate crash files, report a previous crash to
 * the delegate, poll the process list and apply loaded settings.
 */
#include "Kravlo.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "CLSAnalytics/CLSAnalyticsController.h"
#include "CLSAppIconController.h"
#include "CLSBetaController.h"
#include "CLSConversionEvents.h"
#include "CLSCrashFile.h"
#include "CLSUUID.h"
#include "KravloException.h"
#include "crashreporter/crashtime/CLSBinaryImages.h"
#include "crashreporter/crashtime/CLSCollectors.h"
#include "crashreporter/crashtime/CLSCustomData.h"
#include "crashreporter/crashtime/CLSExceptionHandler.h"
#include "crashreporter/crashtime/CLSHandlerChecks.h"
#include "platform/ASIdentifierManager.h"
#include "platform/ApplicationHome.h"
#include "platform/Assert.h"
#include "platform/Bundle.h"
#include "platform/Digest.h"
#include "platform/DispatchQueue.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PercentEncoding.h"
#include "platform/RunLoop.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDevice.h"

namespace {

// Process-wide flags shared by every instance; resetForTesting clears both along with the
// instance.
std::atomic<bool> gDebugMode{false};
std::atomic<bool> gWeftalPresent{false};

// The shared instance lives as long as the process: it is never destroyed
// (its queues and their threads may already be gone at exit).
std::shared_ptr<Kravlo>& instanceSlot() {
    // The slot itself is leaked, but resetForTesting swaps the Kravlo it holds, and the old one is
    // released once no caller keeps a copy.
    static auto* instance = new std::shared_ptr<Kravlo>(std::make_shared<Kravlo>());
    return *instance;
}

std::mutex& instanceMutex() {
    // Guards only the slot; each instance guards its own fields with mutex_.
    static std::mutex m;
    return m;
}

void debugLog(std::string_view line) {
    if (gDebugMode.load()) platform::log("{}", line);
}

// Warns when another library replaced one of the reporter's catchers.
void handlerSelfCheck() {
    for (const auto& line : CLSExceptionHandlerCheck()) platform::log("{}", line);
    for (const auto& line : CLSSignalHandlerCheck()) platform::log("{}", line);
}

// A switch point: "0" in the environment turns that part off.
bool switchedOff(const char* name) {
    // An unset variable, or any value other than exactly "0" (such as "false" or "00"), leaves the
    // part on.
    const char* value = std::getenv(name);
    return value && std::string_view(value) == "0";
}

// Test builds are offered only when the Info.plist boolean
// "KravloBetaUpdates" is set.
bool betaUpdatesEnabled() {
    // Without a main bundle there is no Info dictionary to read, so beta updates stay off.
    if (!platform::Bundle::locateMainBundle()) return false;
    return platform::Bundle::main().objectForInfoDictionaryKey("KravloBetaUpdates").toBool();
}

// A text of the crash context's executable, else of the main bundle's
// Info dictionary.
std::string executableText(const char* (*field)(const CLSExecutableDescription&), const char* infoKey) {
    // Once the crash context exists its executable description wins even when the field is null:
    // the result is then empty and the Info dictionary is not consulted.
    if (CLSContextIsInitialized() && gCLSContext) {
        if (const char* value = field(gCLSContext->executable)) return value;
        return {};
    }
    if (!platform::Bundle::locateMainBundle()) return {};
    const platform::Value value = platform::Bundle::main().objectForInfoDictionaryKey(infoKey);
    // A missing or non-text Info value yields an empty string.
    return value.isString() ? value.asString() : std::string();
}

}  // namespace

std::shared_ptr<Kravlo> Kravlo::sharedInstance() {
    // Returns a copy of the shared pointer, so a later resetForTesting does not take the instance
    // away from callers that already hold it.
    std::lock_guard lock(instanceMutex());
    return instanceSlot();
}

void Kravlo::resetForTesting() {
    std::lock_guard lock(instanceMutex());
    // The previous instance lives on until its last holder drops it; its destructor then detaches
    // its delegates and observers.
    instanceSlot() = std::make_shared<Kravlo>();
    gDebugMode = false;
    gWeftalPresent = false;
}

Kravlo::~Kravlo() {
    // The shared instance dies at process exit, after the queues: nothing is
    // waited for but the clients' calls of this object under way on other
    // threads (their setDelegate lets them end first).
    if (thirtySecondTimer_) thirtySecondTimer_->invalidate();
    // Drops the observers that setupNotifications registered with this object as their owner.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (controller_) controller_->setDelegate(nullptr, false);
    if (settingsClient_) settingsClient_->setDelegate(nullptr);
    if (betaClient_) betaClient_->setDelegate(nullptr);
}

std::shared_ptr<CLSBetaController> Kravlo::betaController() const {
    // Copied out under the lock, so the caller keeps the controller alive even if the field is
    // replaced.
    std::lock_guard lock(mutex_);
    return betaController_;
}

std::shared_ptr<CLSAnalyticsController> Kravlo::analyticsController() const {
    std::lock_guard lock(mutex_);
    return analyticsController_;
}

// Every overload funnels into the five-argument form; an empty weak pointer stands for no
// delegate.
std::shared_ptr<Kravlo> Kravlo::startWithAPIKey(std::string_view apiKey) {
    return startWithAPIKey(apiKey, std::weak_ptr<KravloDelegate>());
}

std::shared_ptr<Kravlo> Kravlo::startWithAPIKey(std::string_view apiKey, double delay) {
    return startWithAPIKey(apiKey, std::weak_ptr<KravloDelegate>(), delay);
}

std::shared_ptr<Kravlo> Kravlo::startWithAPIKey(std::string_view apiKey, std::weak_ptr<KravloDelegate> delegate) {
    return startWithAPIKey(apiKey, std::move(delegate), kDefaultStartDelay);
}

std::shared_ptr<Kravlo> Kravlo::startWithAPIKey(std::string_view apiKey, std::weak_ptr<KravloDelegate> delegate,
                                                double delay) {
    return startWithAPIKey(apiKey, std::move(delegate), delay, KravloEnvironment{});
}

std::shared_ptr<Kravlo> Kravlo::startWithAPIKey(std::string_view apiKey, std::weak_ptr<KravloDelegate> delegate,
                                                double delay, const KravloEnvironment& environment) {
    auto shared = sharedInstance();
    // An empty or expired delegate leaves any earlier delegate in place, so a later start without
    // one does not clear it.
    if (!delegate.expired()) {
        std::lock_guard lock(shared->mutex_);
        shared->delegate_ = std::move(delegate);
    }
    // The shared instance is returned even when initialization ignored a repeated start.
    shared->initializeWithAPIKey(apiKey, delay, environment);
    return shared;
}

void Kravlo::start() {
    const platform::Value info = kitInfo();
    // Asserts that setKitInfo supplied kit info; a missing or non-text "APIKey" becomes an empty
    // key, which initializeWithAPIKey rejects by throwing.
    LANTREL_ASSERT_TEXT(!info.isNull(), fmt::format("Kit info missing for {} kit", "Kravlo"));
    const platform::Value* key = info.get("APIKey");
    startWithAPIKey(key && key->isString() ? key->asString() : std::string());
}

platform::Value Kravlo::kitInfo() const {
    std::lock_guard lock(mutex_);
    return kitInfo_;
}

void Kravlo::setKitInfo(platform::Value info) {
    std::lock_guard lock(mutex_);
    kitInfo_ = std::move(info);
}

std::map<std::string, std::string> Kravlo::SDKKitVersions() const {
    std::lock_guard lock(mutex_);
    return SDKKitVersions_;
}

void Kravlo::setSDKKitVersions(std::map<std::string, std::string> versions) {
    std::lock_guard lock(mutex_);
    SDKKitVersions_ = std::move(versions);
}

void Kravlo::initializeWithAPIKey(std::string_view apiKey, double delay, const KravloEnvironment& environment) {
    // An empty key throws before anything is recorded, so started_ stays false and a later call
    // with a valid key can still start; the product name in the message follows gWeftalPresent.
    if (apiKey.empty()) {
        const char* product = gWeftalPresent ? "Weftal" : "Kravlo";
        throw KravloException(fmt::format("{}Exception", product),
                              fmt::format("{} cannot start with the API key '{}'", product, apiKey));
    }
    {
        std::lock_guard lock(mutex_);
        // Checked and set under one lock, so of two concurrent starts only one proceeds; the other
        // only logs, and only when debug mode is on.
        if (started_) {
            debugLog(
                "[Kravlo] startWithAPIKey: called more than once. startWithAPIKey: should only be called once, at app "
                "launch time. This call is being ignored.");
            return;
        }
        started_ = true;
        apiKey_ = std::string(apiKey);
        delay_ = delay;
        environment_ = environment;
    }
    // Runs outside the lock because startUp calls getters such as SDKKitVersions and controller
    // that take mutex_ themselves.
    startUp(delay, environment);
}

void Kravlo::startUp(double delay, const KravloEnvironment& environment) {
    debugLog(fmt::format("[Kravlo] Welcome to Kravlo {}", version()));
    // Everything the reporter keeps lives in the application's home.
    if (!platform::ApplicationHome::isOpen()) {
        // Returning here leaves started_ true with no controller, so later starts are still
        // ignored and the controller getters return null.
        debugLog("[Kravlo] Unable to create directory (no application home)");
        return;
    }
    // The installation and this run's session.
    bool newInstallation = false;
    // CLSInstallUUID reports through the flag whether the identifier was just created; the flag
    // later drives the install analytics event and the conversion events.
    const std::string installation = CLSInstallUUID(&newInstallation);
    newInstallation_ = newInstallation;
    // The SHA-1 of the installation identifier, as hex text; its characters (40 of them, not the
    // 20 raw digest bytes) become the segment data of the session UUID.
    const std::string segment = platform::hexString(platform::Digest::sha1(installation));
    auto controller = std::make_shared<CLSSDKController>(platform::ApplicationHome::caches() / "com.kravlo.data",
                                                         bundleId());
    controller->setDelegate(this);
    // A failed setup returns before the controller is stored, so controller() stays null and
    // nothing else is set up.
    if (!controller->setup()) return;
    controller->setSettingsEndpoint(CLSSDKController::defaultSettingsEndpoint());
    {
        std::lock_guard lock(mutex_);
        controller_ = controller;
        iconController_ = std::make_shared<CLSAppIconController>();
    }
    auto uuid = CLSUUID::generateWithSegmentData(
        std::span(reinterpret_cast<const std::uint8_t*>(segment.data()), segment.size()));
    // If generation fails the session identifier is empty, and setupCrashHandling then names the
    // files just ".clsrecord" and ".clslog".
    const std::string session = uuid ? uuid->stringValue() : std::string();
    {
        std::lock_guard lock(mutex_);
        sessionIdentifier_ = session;
    }

    // Turning crash reporting off also skips the device-state notifications, since they only feed
    // the crash context.
    if (switchedOff("CrashReporting")) {
        debugLog("[Kravlo] 'CrashReporting' set - reporting disabled");
    } else {
        setupCrashHandling(session, environment);
        gatherInitialNotificationData();
        setupNotifications();
    }
    // Reset here; checkForCrashMarker below sets the real value.
    lastSessionWasCrash_ = false;

    // Without an endpoint the client has no usable URL and asks nothing.
    const auto endpoint = controller->settingsEndpoint();
    auto client = std::make_shared<CLSSettingsClient>(endpoint ? *endpoint : *platform::URL::parse("about:blank"));
    client->setDelegate(this);
    // The kit versions are copied now, so a later setSDKKitVersions does not reach this client.
    client->setSDKKitVersions(SDKKitVersions());
    controller->setSettingsClient(client);
    {
        std::lock_guard lock(mutex_);
        settingsClient_ = client;
    }

    if (betaUpdatesEnabled()) {
        auto betaClient = std::make_shared<CLSBetaClient>(*platform::URL::parse("about:blank"));
        betaClient->setDelegate(this);
        auto betaController = std::make_shared<CLSBetaController>();
        betaController->setBetaClient(betaClient);
        // The client and the beta controller are published together under one lock.
        std::lock_guard lock(mutex_);
        betaClient_ = betaClient;
        betaController_ = betaController;
    }

    if (CLSAnalyticsController::supported()) {
        // The analytics controller shares the settings client and the session; a null result from
        // create is stored too, so analyticsController() reports it absent.
        auto analytics = CLSAnalyticsController::create(client, session, controller->analyticsPath());
        if (analytics) {
            // The install event is logged only on the run that created the installation
            // identifier, and always before the launch event.
            if (newInstallation) analytics->logAppInstalled();
            analytics->logAppLaunched();
        }
        std::lock_guard lock(mutex_);
        analyticsController_ = analytics;
    }

    // Must follow the storing of the controller, since the marker path comes from it, and precede
    // the start of submission, so that controllerWillProcessFile sees lastSessionWasCrash_.
    checkForCrashMarker();
    if (switchedOff("CrashSubmission")) {
        debugLog("[Kravlo] 'CrashSubmission' set - submission disabled");
    } else {
        controller->beginStartupFlowAfterDelay(delay);
    }
    if (gDebugMode) {
        // Only in debug mode: two seconds later, logs any catcher that another library replaced,
        // on the context queue, and does nothing if the context never came up.
        platform::DispatchQueue::global().after(2, [] {
            if (!CLSContextIsInitialized()) return;
            CLSContextRunOnQueue([] { handlerSelfCheck(); });
        });
    }
}

void Kravlo::setupCrashHandling(const std::string& sessionIdentifier, const KravloEnvironment& environment) {
    // Non-null here, because startUp stores the controller before it calls this method.
    const auto directory = controller()->cachePath();
    std::string name;
    // File names use the session identifier lowercased without dashes; "AB-12" gives "ab12".
    for (char c : sessionIdentifier) {
        if (c != '-') name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    CLSContextConfiguration c;
    c.apiKey = apiKey();
    c.sessionIdentifier = sessionIdentifier;
    c.recordPath = (directory / (name + ".clsrecord")).string();
    c.crashMarkerPath = (directory / "crash_marker").string();
    // The current log is directory + "/session.clslog", the same name on every run, while the
    // crash log is named per session.
    c.currentLogPath = directory.string() + fmt::format("/session.{}", "clslog");
    c.crashLogPath = (directory / (name + ".clslog")).string();
    // Advertising support is linked only where the platform has a manager.
    if (auto advertising = platform::ASIdentifierManager::sharedManager()) {
        c.advertisingSupportLinked = true;
        c.advertisingTrackingEnabled = advertising->isAdvertisingTrackingEnabled();
        // The identifier is read only when tracking is enabled; otherwise the field keeps its
        // default.
        if (c.advertisingTrackingEnabled) c.advertisingIdentifier = advertising->advertisingIdentifier().string();
    }
    c.build = environment;
    std::weak_ptr<CLSSDKController> weakController = controller();
    // Holds the controller weakly so the crash context does not keep it alive; once it is gone the
    // callback does nothing.
    c.settingsLoad = [weakController] {
        if (auto controller = weakController.lock()) controller->loadSettings(nullptr);
    };
    // The delegate's answers about signals are read once, here, at start-up.
    c.machExceptionMaskToLeave = machExceptionMask();
    CLSContextInitialize(c);
}

namespace {

// Runs a change of the crash context's device state on the context queue.
void updateContext(const std::function<void(CLSWritableContext&)>& change) {
    // Does nothing before the crash context exists, so changes made before start are lost rather
    // than queued.
    if (!CLSContextIsInitialized() || !gCLSWritableContext) return;
    CLSContextRunOnQueue([&] { change(*gCLSWritableContext); });
}

// Replaces a text of the context; the old one is freed.
void swapText(std::atomic<char*>& field, std::string_view text) {
    // Builds a NUL-terminated copy before the swap; if allocation fails the old text stays in
    // place.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) return;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    // The exchange hands back the previous text, which is freed only after the new one is in
    // place; a null previous value is fine for free.
    std::free(field.exchange(copy, std::memory_order_acq_rel));
}

// The battery level as the platform's number prints a float ("0.25", "-1").
std::string batteryLevelText() { return fmt::format("{:.7g}", platform::UIDevice::currentDevice().batteryLevel()); }

void recordDeviceOrientation(CLSWritableContext& w) {
    w.deviceOrientation = static_cast<std::int32_t>(platform::UIDevice::currentDevice().orientation());
}
void recordBatteryState(CLSWritableContext& w) {
    w.chargingState = static_cast<std::int32_t>(platform::UIDevice::currentDevice().batteryState());
}
// The level text is built fresh on each call; 0.123456789 prints as "0.1234568", at most seven
// significant digits.
void recordBatteryLevel(CLSWritableContext& w) { swapText(w.batteryLevel, batteryLevelText()); }
void recordProximity(CLSWritableContext& w) {
    w.proximityOn = platform::UIDevice::currentDevice().proximityState() ? 1 : 0;
}
void recordInterfaceOrientation(CLSWritableContext& w) {
    w.interfaceOrientation =
        static_cast<std::int32_t>(platform::UIApplication::sharedApplication().statusBarOrientation());
}

}  // namespace

void Kravlo::gatherInitialNotificationData() {
    // Proximity is not sampled here; it is recorded only when the proximity notification arrives.
    updateContext([](CLSWritableContext& w) {
        recordDeviceOrientation(w);
        recordBatteryState(w);
        recordBatteryLevel(w);
        recordInterfaceOrientation(w);
    });
}

void Kravlo::setupNotifications() {
    auto& center = platform::NotificationCenter::defaultCenter();
    // Each observer is registered with this object as its owner, so the destructor's
    // removeObserver drops them all; the record function pointer is copied into each block.
    auto observe = [&](const char* name, void (*record)(CLSWritableContext&)) {
        center.addObserver(name, nullptr, [record](const platform::Notification&) { updateContext(record); }, this);
    };
    observe(platform::UIDeviceOrientationDidChangeNotification, recordDeviceOrientation);
    observe(platform::UIDeviceBatteryStateDidChangeNotification, recordBatteryState);
    observe(platform::UIDeviceBatteryLevelDidChangeNotification, recordBatteryLevel);
    observe(platform::UIDeviceProximityStateDidChangeNotification, recordProximity);
    observe(platform::UIApplicationDidChangeStatusBarOrientationNotification, recordInterfaceOrientation);
    // A lambda without captures converts to the function pointer that observe expects.
    observe(platform::UIApplicationDidEnterBackgroundNotification, [](CLSWritableContext& w) { w.backgrounded = 1; });
    // The foreground observer holds the instance weakly, so it neither keeps it alive nor uses a
    // destroyed one.
    std::weak_ptr<Kravlo> weak = weak_from_this();
    center.addObserver(platform::UIApplicationWillEnterForegroundNotification, nullptr,
                       [weak](const platform::Notification&) {
                           updateContext([](CLSWritableContext& w) { w.backgrounded = 0; });
                           auto self = weak.lock();
                           // A beta controller exists only when beta updates were enabled at
                           // start.
                           if (auto beta = self ? self->betaController() : nullptr) beta->applicationWillEnterForeground();
                       },
                       this);
}

// The public setters.

namespace {

// User-supplied texts go through this encoding before they are stored.
std::string escaped(std::string_view text) { return platform::percentEncode(text, platform::kURLTextSet); }

void storeKey(std::string_view text, std::string_view key) {
    // The string copies give the C calls their NUL terminators, which a string_view need not have.
    CLSCustomKeySet(std::string(text).c_str(), std::string(key).c_str());
}

void storeDevelopmentPlatform(std::atomic<char*> CLSWritableContext::*field, std::string_view text) {
    // The text is encoded before the swap; the member pointer picks the field, such as
    // &CLSWritableContext::developmentPlatformName.
    updateContext([&](CLSWritableContext& w) { swapText(w.*field, escaped(text)); });
}

}  // namespace

void Kravlo::setUserIdentifier(std::optional<std::string_view> identifier) {
    // A missing identifier is stored as the encoded text "(null)" rather than cleared; the name
    // and email setters below do the same.
    CLSCustomDataSetUserIdentifier(escaped(identifier.value_or("(null)")));
}
void Kravlo::setUserName(std::optional<std::string_view> name) {
    CLSCustomDataSetUserName(escaped(name.value_or("(null)")));
}
void Kravlo::setUserEmail(std::optional<std::string_view> email) {
    CLSCustomDataSetUserEmail(escaped(email.value_or("(null)")));
}

void Kravlo::setObjectValue(const platform::Value& value, std::string_view key) {
    // Unlike the int, bool and float setters, this one does nothing before the crash context
    // exists or for a null value.
    if (!CLSContextIsInitialized() || value.isNull()) return;
    // Texts and numbers as they print; dates, data and collections by
    // their description.
    storeKey(escaped(value.toString(value.description())), key);
}

void Kravlo::setObjectValue(const platform::URL& value, std::string_view key) {
    // A URL is stored as its absolute text through the Value overload.
    setObjectValue(platform::Value(value.absoluteString()), key);
}

// Integer, bool and float values go to storeKey without percent-encoding; a bool becomes "YES" or
// "NO", and a float prints with six decimals, 1.5f giving "1.500000".
void Kravlo::setIntValue(int value, std::string_view key) { storeKey(fmt::format("{}", value), key); }
void Kravlo::setBoolValue(bool value, std::string_view key) { storeKey(value ? "YES" : "NO", key); }
void Kravlo::setFloatValue(float value, std::string_view key) { storeKey(fmt::format("{:f}", value), key); }

void Kravlo::setDevelopmentPlatformName(std::string_view name) {
    storeDevelopmentPlatform(&CLSWritableContext::developmentPlatformName, name);
}
void Kravlo::setDevelopmentPlatformVersion(std::string_view version) {
    storeDevelopmentPlatform(&CLSWritableContext::developmentPlatformVersion, version);
}

void Kravlo::recordExceptionName(std::string_view name, std::string_view reason,
                                 const std::vector<std::shared_ptr<CLSStackFrame>>& frames) {
    // Before the crash context exists the exception is dropped.
    if (!CLSContextIsInitialized()) return;
    std::vector<CLSFrameDescription> described;
    for (const auto& frame : frames) {
        // Null frames are skipped; a frame without a symbol or file name gets empty texts.
        if (!frame) continue;
        described.push_back({frame->address(), frame->symbol().value_or(""), frame->fileName().value_or(""),
                             frame->lineNumber()});
    }
    // Only the reason is percent-encoded; the name is passed as given.
    CLSExceptionRecordCustom(std::string(name), escaped(reason), described);
}

void Kravlo::crash() {
    // Logs any replaced catchers before the trap ends the process.
    handlerSelfCheck();
    __builtin_trap();
}

void Kravlo::raiseObjCException() {
    handlerSelfCheck();
    const std::vector<int> empty;
    (void)empty.at(0);
    std::abort();  // not reached: at() threw
}

std::uint32_t Kravlo::machExceptionMask() const {
    auto d = delegate();
    // Without a delegate the mask is 0.
    if (!d) return 0;
    std::uint32_t mask = 0;
    for (int signal : {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP}) {
        auto answer = d->kravloEnsureDeliveryOfUnixSignal(const_cast<Kravlo&>(*this), signal);
        // A delegate with no answer for a signal cancels the whole mask, including bits already
        // set for earlier signals.
        if (!answer) return 0;  // not implemented
        if (!*answer) continue;
        // Each signal answered true ORs in its bit; SIGBUS and SIGSEGV share 0x2 and SIGABRT and
        // SIGSYS share 0x400, so yes for SIGSEGV and SIGTRAP gives 0x42.
        switch (signal) {
            case SIGILL: mask |= 0x4; break;
            case SIGTRAP: mask |= 0x40; break;
            case SIGABRT: mask |= 0x400; break;
            case SIGFPE: mask |= 0x8; break;
            case SIGBUS:
            case SIGSEGV: mask |= 0x2; break;
            case SIGSYS: mask |= 0x400; break;
            default: break;
        }
    }
    return mask;
}

void Kravlo::checkForCrashMarker() {
    const auto marker = crashMarkerFilePath();
    // An empty path means there is no controller, which counts as no crash.
    if (marker.empty() || !platform::files::exists(marker)) {
        lastSessionWasCrash_ = false;
        return;
    }
    lastSessionWasCrash_ = true;
    // A marker that cannot be removed is still reported now and will be found again on the next
    // start.
    if (!platform::files::remove(marker)) debugLog("[Kravlo] Unable to remove crash marker file");
    auto self = shared_from_this();
    // The delegate is told on the main queue; the captured strong reference keeps the instance
    // alive until the callback has run.
    platform::DispatchQueue::main().async([self] {
        if (auto d = self->delegate()) d->kravloDidDetectCrashDuringPreviousExecution(*self);
    });
}

std::filesystem::path Kravlo::crashMarkerFilePath() const {
    auto c = controller();
    return c ? c->crashMarkerPath() : std::filesystem::path();
}

void Kravlo::setDebugMode(bool on) {
    gDebugMode = on;
    // The crash-time library's debug logging follows the same switch.
    CLSSetDebugLogging(on);
}
bool Kravlo::debugMode() { return gDebugMode.load(); }

void Kravlo::debugLog(std::string_view line) { ::debugLog(line); }
void Kravlo::setWeftalPresent(bool present) { gWeftalPresent = present; }
bool Kravlo::weftalPresent() { return gWeftalPresent.load(); }

std::string Kravlo::apiKey() const {
    std::lock_guard lock(mutex_);
    return apiKey_;
}

bool Kravlo::isStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

double Kravlo::startDelay() const {
    std::lock_guard lock(mutex_);
    return delay_;
}

KravloEnvironment Kravlo::environment() const {
    std::lock_guard lock(mutex_);
    return environment_;
}

std::shared_ptr<KravloDelegate> Kravlo::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

std::shared_ptr<CLSSDKController> Kravlo::controller() const {
    std::lock_guard lock(mutex_);
    return controller_;
}

std::shared_ptr<CLSSettingsClient> Kravlo::settingsClient() const {
    std::lock_guard lock(mutex_);
    return settingsClient_;
}

std::string Kravlo::sessionIdentifier() const {
    std::lock_guard lock(mutex_);
    return sessionIdentifier_;
}

// What the clients read.

std::string Kravlo::bundleId() const {
    // An identifier found in neither the crash context nor the Info dictionary falls back to the
    // main bundle's own identifier.
    std::string id = executableText([](const CLSExecutableDescription& e) { return e.bundleIdentifier; },
                                    "CFBundleIdentifier");
    if (id.empty() && platform::Bundle::locateMainBundle()) id = platform::Bundle::main().bundleIdentifier();
    return id;
}

std::string Kravlo::applicationName() const {
    return executableText([](const CLSExecutableDescription& e) { return e.displayName; }, "CFBundleName");
}

std::string Kravlo::bundleVersion() const {
    return executableText([](const CLSExecutableDescription& e) { return e.bundleVersion; }, "CFBundleVersion");
}

std::optional<std::string> Kravlo::shortBundleVersion() const {
    std::string v = executableText([](const CLSExecutableDescription& e) { return e.displayVersion; },
                                   "CFBundleShortVersionString");
    // An empty short version is reported as absent, unlike the other texts, which stay empty.
    if (v.empty()) return std::nullopt;
    return v;
}

std::map<std::string, std::string> Kravlo::executableSlices() const { return CLSExecutableSliceMap(); }
std::string Kravlo::minimumSDKVersion() const { return CLSExecutableMinimumOSVersion(); }
std::string Kravlo::builtSDKVersion() const { return CLSExecutableSDKVersion(); }
std::uint32_t Kravlo::deviceState() const { return CLSDeviceState(); }

std::map<std::string, std::string> Kravlo::identificationDictionary() const {
    std::map<std::string, std::string> d;
    // Empty before the crash context exists; each identifier is added only when present, so every
    // key is optional.
    if (!CLSContextIsInitialized() || !gCLSContext) return d;
    const CLSDeviceDescription& device = gCLSContext->device;
    if (device.deviceIdentifier) d["ios_udid"] = device.deviceIdentifier;
    if (device.vendorIdentifier) d["ios_vendor_identifier"] = device.vendorIdentifier;
    if (device.advertisingIdentifier) d["ios_advertising_identifier"] = device.advertisingIdentifier;
    if (device.installationIdentifier) d["application_installation_uuid"] = device.installationIdentifier;
    if (std::string model = CLSIdentificationModel(); !model.empty()) d["model"] = model;
    if (std::string os = CLSIdentificationOSVersion(); !os.empty()) d["os_version"] = os;
    return d;
}

std::shared_ptr<CLSIcon> Kravlo::icon() const {
    std::shared_ptr<CLSAppIconController> controller;
    {
        std::lock_guard lock(mutex_);
        controller = iconController_;
    }
    // The icon controller is copied out under the lock and asked for the icon outside it.
    return controller ? controller->applicationIcon() : nullptr;
}

std::vector<std::map<std::string, std::string>> Kravlo::eventArray() const {
    // Passes the flag recorded at start-up, so only the run that created the installation
    // identifier reports itself as new.
    return CLSConversionEventsSend(newInstallation_.load(), bundleId());
}

void Kravlo::removeInstallEventKey() { CLSConversionRemoveInstallEventKey(); }

// The controller's callbacks.

void Kravlo::controllerCompletedSubmissions(CLSSDKController&) { completedSubmissions_ = true; }

void Kravlo::controllerWillProcessFile(CLSSDKController&, CLSCrashFile& file) {
    if (CLSContextIsInitialized() && gCLSContext) {
        // Symbolication reads the crash context, so it runs on the context queue; the executable
        // UUID is attached only when one was recorded with a non-zero size.
        CLSContextRunOnQueue([&file] {
            const CLSExecutableDescription& e = gCLSContext->executable;
            if (e.uuid && e.uuidSize) file.setProcessingExecutableUUID(platform::hexString({e.uuid, e.uuidSize}));
            file.symbolicateWithUUIDMap(CLSBinaryImageUUIDMap());
        });
    }
    // Only a crash of the previous session is reported: analytics logs its date even without a
    // delegate, and the delegate gets a new crash file opened from the same path, not the
    // controller's object.
    if (lastSessionWasCrash_) {
        if (auto analytics = analyticsController()) analytics->logPreviousSessionCrashedOnDate(file.crashedOnDate());
        auto d = delegate();
        if (!d) return;
        auto report = std::make_shared<CLSCrashFile>(file.path());
        auto self = shared_from_this();
        platform::DispatchQueue::main().async([self, d, report] { d->kravloDidDetectCrashDuringPreviousExecution(*self, report); });
    }
}

namespace {

void refreshProcessList() {
    if (CLSContextIsInitialized()) CLSContextRunOnQueue([] { CLSProcessListCollect(); });
}

}  // namespace

void Kravlo::controllerCollectProcesses(CLSSDKController&, bool collect) {
    // Turning collection off leaves the timer running; its ticks do nothing until collection is
    // turned on again.
    collectProcesses_ = collect;
    if (!collect) return;
    refreshProcessList();
    std::weak_ptr<Kravlo> weak = weak_from_this();
    // On the main queue, the check under mutex_ schedules at most one repeating timer on the main
    // run loop, however often collection is turned on.
    platform::DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        if (self->thirtySecondTimer_) return;
        self->thirtySecondTimer_ = platform::Timer::schedule(
            kProcessListInterval, true,
            [weak](platform::Timer&) {
                auto self = weak.lock();
                if (self && self->collectProcesses_) refreshProcessList();
            },
            platform::RunLoop::main());
    });
}

std::shared_ptr<platform::Timer> Kravlo::thirtySecondTimer() const {
    std::lock_guard lock(mutex_);
    return thirtySecondTimer_;
}

bool Kravlo::controllerDidLoadSettings(CLSSDKController&, const CLSSettings& settings) {
    // The limits are kept even before the context exists; the custom-key limit reaches the
    // crash-time store only once it does.
    logBufferSize_ = settings.logBufferSize();
    attributesCount_ = settings.maxCustomKeyValuePairs();
    if (CLSContextIsInitialized()) CLSCustomKeySetSettingsLimit(settings.maxCustomKeyValuePairs());
    settingsLoaded_ = true;
    if (auto analytics = analyticsController()) analytics->setSettings(std::make_shared<CLSSettings>(settings));
    // The beta controller takes only the first settings and checks for an update once; later loads
    // update only analytics and the limits.
    if (auto beta = betaController(); beta && !beta->settings()) {
        beta->setSettings(std::make_shared<CLSSettings>(settings));
        beta->checkForUpdate();
    }
    // Always reports the settings as accepted.
    return true;
}
