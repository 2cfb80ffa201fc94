#pragma once

// The crash reporter's facade: one process-wide instance, started once at
// launch with the application's API key.
//
// The start (startWithAPIKey and its forms, all ending in
// initializeWithAPIKey) does the whole job once per process:
// - an empty key raises KravloException ("Kravlo cannot start with the API
//   key ''"); a second start is ignored (logged in debug mode);
// - the installation id and the session identifier (CLSUUID) are made, the
//   crash-file folders created (none can be: nothing further starts);
// - crash capture is set up (CLSContextInitialize) unless the environment
//   sets CrashReporting=0; the device's orientation, battery and proximity,
//   the status bar's orientation and whether the application is in the
//   background are then kept current in the crash context by seven
//   notification observers (returning to the foreground also lets the
//   test-build check run);
// - the settings client is made for the settings endpoint (Info.plist or
//   environment "KravloAPIEndpoint", else the service setting
//   Kravlo.SettingsURL) and the icon controller for the application's icon;
// - when the Info.plist boolean "KravloBetaUpdates" is set, a test-build
//   check (CLSBetaController) starts once the settings are known;
// - the analytics controller (CLSAnalyticsController) starts its session
//   below <crash-file folder>/analytics and logs app_installed (a new
//   installation only) and app_launched; it gets every settings object,
//   and the crash of the previous run when its report is processed;
// - the crash marker tells whether the previous run crashed (the delegate
//   hears it on the main queue);
// - unless the environment sets CrashSubmission=0, the controller's
//   start-up flow runs after the delay: settings (cached or fetched),
//   onboarding, records of earlier runs turned into reports and sent.
// The facade answers the clients' and the controller's questions from the
// crash context (or, without capture, from the main bundle).
//
// A platform kit that hosts the reporter starts it through start(): the
// kit info it set (a dictionary) gives the API key under "APIKey"; no kit
// info is a broken kit, and the assertion "Kit info missing for Kravlo kit"
// stops the program. The kits' versions (SDKKitVersions) go to the settings
// client at start, which sends them with the application's configuration.
//
// controller:collectProcesses: with YES refreshes the crash context's
// process list at once and keeps it fresh: a repeating 30-second timer, made
// on the main queue once, refreshes it on the context queue at each tick
// while the flag is set.
//
// The public setters (user fields, custom keys, development platform, a
// custom exception) do nothing before crash capture runs. Texts stored in
// the context are percent-escaped (UTF-8) so that they reach the record
// clean; the report reader unescapes them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Timer.h"
#include "platform/URL.h"
#include "platform/Value.h"

#include "crashreporter/CLSCrashReport.h"
#include "crashreporter/CLSStackFrame.h"
#include "crashreporter/CLSSDKController.h"
#include "crashreporter/CLSSettingsClient.h"
#include "crashreporter/crashtime/CLSContext.h"

class CLSAnalyticsController;
class CLSAppIconController;
class CLSBetaClient;
class CLSBetaController;
class Kravlo;

// What the reporter tells the application. Every callback is optional.
class KravloDelegate {
public:
    virtual ~KravloDelegate() = default;
    // The previous run crashed (main queue, at start).
    virtual void kravloDidDetectCrashDuringPreviousExecution(Kravlo&) {}
    // A report of the crashed previous run is being processed (main queue).
    virtual void kravloDidDetectCrashDuringPreviousExecution(Kravlo&, std::shared_ptr<CLSCrashReport>) {}
    // Whether the signal must stay a Unix signal; empty: not implemented.
    virtual std::optional<bool> kravloEnsureDeliveryOfUnixSignal(Kravlo&, int signal) { return std::nullopt; }
};

// The build description handed to the start (the crash context's).
using KravloEnvironment = CLSBuildDescription;

class Kravlo : public CLSSDKControllerDelegate,
               public CLSSettingsClientDelegate,
               public std::enable_shared_from_this<Kravlo> {
public:
    static constexpr double kDefaultStartDelay = 1.0;

    // The one instance (made on first use, from any thread).
    static std::shared_ptr<Kravlo> sharedInstance();

    // startWithAPIKey:, startWithAPIKey:afterDelay:, startWithAPIKey:delegate:,
    // startWithAPIKey:delegate:afterDelay: and
    // startWithAPIKey:delegate:afterDelay:environment:. Each answers the
    // shared instance. Throws KravloException for an empty key.
    static std::shared_ptr<Kravlo> startWithAPIKey(std::string_view apiKey);
    static std::shared_ptr<Kravlo> startWithAPIKey(std::string_view apiKey, double delay);
    static std::shared_ptr<Kravlo> startWithAPIKey(std::string_view apiKey, std::weak_ptr<KravloDelegate> delegate);
    static std::shared_ptr<Kravlo> startWithAPIKey(std::string_view apiKey, std::weak_ptr<KravloDelegate> delegate,
                                                   double delay);
    static std::shared_ptr<Kravlo> startWithAPIKey(std::string_view apiKey, std::weak_ptr<KravloDelegate> delegate,
                                                   double delay, const KravloEnvironment& environment);

    // The checks and the once-only start (see above).
    void initializeWithAPIKey(std::string_view apiKey, double delay, const KravloEnvironment& environment);

    // The platform kit's start: startWithAPIKey with the kit info's "APIKey"
    // (see above). Throws KravloException when that is no text or empty.
    void start();
    platform::Value kitInfo() const;
    void setKitInfo(platform::Value info);
    // Library name -> version; read by the start.
    std::map<std::string, std::string> SDKKitVersions() const;
    void setSDKKitVersions(std::map<std::string, std::string> versions);

    // Diagnostics beginning with "[Kravlo]" reach the log only in debug mode.
    static void setDebugMode(bool on);
    static bool debugMode();
    // Writes a line to the log when debug mode is on.
    static void debugLog(std::string_view line);
    // Under the Weftal host framework the reporter calls itself "Weftal".
    static void setWeftalPresent(bool present);
    static bool weftalPresent();
    static std::string version() { return "2.2.5"; }

    // The user of this run: the text as given, percent-escaped; none is
    // stored as "(null)".
    static void setUserIdentifier(std::optional<std::string_view> identifier);
    static void setUserName(std::optional<std::string_view> name);
    static void setUserEmail(std::optional<std::string_view> email);
    // Custom keys. A value becomes text: a string as it is, a number as its
    // decimal text (booleans 1 or 0), a URL as its absolute text, anything
    // else (dates, data, arrays, dictionaries) as its description; null
    // stores nothing. The text is percent-escaped. The typed setters store
    // "%i", "YES"/"NO" and "%f" as they are.
    static void setObjectValue(const platform::Value& value, std::string_view key);
    static void setObjectValue(const platform::URL& value, std::string_view key);
    static void setIntValue(int value, std::string_view key);
    static void setBoolValue(bool value, std::string_view key);
    static void setFloatValue(float value, std::string_view key);
    // The development platform (a game engine, for one) and its version.
    static void setDevelopmentPlatformName(std::string_view name);
    static void setDevelopmentPlatformVersion(std::string_view version);
    // A custom exception, written with the next crash record.
    static void recordExceptionName(std::string_view name, std::string_view reason,
                                    const std::vector<std::shared_ptr<CLSStackFrame>>& frames);
    // Test crashes: after the handler check, a trap (SIGILL), or an
    // uncaught std::out_of_range from reading element 0 of an empty array.
    [[noreturn]] static void crash();
    [[noreturn]] static void raiseObjCException();

    // What the start recorded ("" and false before it).
    std::string apiKey() const;
    bool isStarted() const;
    double startDelay() const;
    KravloEnvironment environment() const;
    std::shared_ptr<KravloDelegate> delegate() const;

    // What the start set up (nullptr when it did not get that far).
    std::shared_ptr<CLSSDKController> controller() const;
    std::shared_ptr<CLSSettingsClient> settingsClient() const;
    std::shared_ptr<CLSBetaController> betaController() const;
    std::shared_ptr<CLSAnalyticsController> analyticsController() const;
    std::string sessionIdentifier() const;
    bool lastSessionWasCrash() const { return lastSessionWasCrash_.load(); }
    bool isSettingsLoaded() const { return settingsLoaded_.load(); }
    std::uint64_t logBufferSize() const { return logBufferSize_.load(); }
    std::uint64_t attributesCount() const { return attributesCount_.load(); }
    bool collectProcesses() const { return collectProcesses_.load(); }
    // The process list's timer, once controller:collectProcesses: made it.
    std::shared_ptr<platform::Timer> thirtySecondTimer() const;
    static constexpr double kProcessListInterval = 30.0;
    // True once a submission pass found nothing more to send.
    bool completedSubmissions() const { return completedSubmissions_.load(); }
    // The controller's crash-file folder + "crash_marker".
    std::filesystem::path crashMarkerFilePath() const;
    // The exception types whose faults stay Unix signals, as the delegate
    // asks (0 without a delegate that answers).
    std::uint32_t machExceptionMask() const;

    // A fresh instance and flags, for tests.
    static void resetForTesting();

    Kravlo() = default;
    ~Kravlo() override;

    // CLSClientDelegate / CLSSettingsClientDelegate.
    std::string APIKey() const override { return apiKey(); }
    std::string bundleId() const override;
    std::string applicationName() const override;
    std::string bundleVersion() const override;
    std::optional<std::string> shortBundleVersion() const override;
    std::map<std::string, std::string> executableSlices() const override;
    std::string minimumSDKVersion() const override;
    std::string builtSDKVersion() const override;
    std::map<std::string, std::string> identificationDictionary() const override;
    std::uint32_t deviceState() const override;
    std::shared_ptr<CLSIcon> icon() const override;
    // Conversion tracking's events and the clearing of the stored install key.
    std::vector<std::map<std::string, std::string>> eventArray() const override;
    void removeInstallEventKey() override;

    // CLSSDKControllerDelegate.
    void controllerCompletedSubmissions(CLSSDKController&) override;
    void controllerWillProcessFile(CLSSDKController&, CLSCrashFile& file) override;
    void controllerCollectProcesses(CLSSDKController&, bool collect) override;
    bool controllerDidLoadSettings(CLSSDKController&, const CLSSettings& settings) override;

private:
    void startUp(double delay, const KravloEnvironment& environment);
    void setupCrashHandling(const std::string& sessionIdentifier, const KravloEnvironment& environment);
    // The device state in the crash context: read once, then kept current.
    void gatherInitialNotificationData();
    void setupNotifications();
    void checkForCrashMarker();

    mutable std::mutex mutex_;
    bool started_ = false;
    std::string apiKey_;
    double delay_ = 0;
    KravloEnvironment environment_;
    std::weak_ptr<KravloDelegate> delegate_;
    std::string sessionIdentifier_;
    std::shared_ptr<CLSSDKController> controller_;
    std::shared_ptr<CLSSettingsClient> settingsClient_;
    std::shared_ptr<CLSAppIconController> iconController_;
    std::shared_ptr<CLSBetaClient> betaClient_;
    std::shared_ptr<CLSBetaController> betaController_;
    std::shared_ptr<CLSAnalyticsController> analyticsController_;
    platform::Value kitInfo_;
    std::map<std::string, std::string> SDKKitVersions_;
    std::shared_ptr<platform::Timer> thirtySecondTimer_;
    std::atomic<bool> lastSessionWasCrash_{false};
    std::atomic<bool> newInstallation_{false};
    std::atomic<bool> settingsLoaded_{false};
    std::atomic<bool> collectProcesses_{false};
    std::atomic<bool> completedSubmissions_{false};
    std::atomic<std::uint64_t> logBufferSize_{0};
    std::atomic<std::uint64_t> attributesCount_{0};
};
