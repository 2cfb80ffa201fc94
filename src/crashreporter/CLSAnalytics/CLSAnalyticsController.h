#pragma once

// The analytics of the crash reporter: what the application does
// (installation, launches, life-cycle changes, screens shown, a crash of
// the previous run) is logged as event lines into the event store
// (CLSEventLogSessionRepository) below the analytics root, one folder per
// run (session) and per fragment of it, one file per priority. Maintenance
// closes the open fragment, compresses the closed ones into PACKAGED, sends
// each packaged fragment as one upload to the analytics URL of the settings
// (removed once the service took it, kept for the next maintenance
// otherwise), prunes the lowest-priority, oldest files when more than
// "max_pending_send_file_count" wait, and cleans the tree up.
//
// When maintenance runs:
// - after an append made a file larger than "max_byte_size_per_file" (0:
//   never);
// - after a priority-0 event, once settings have arrived (an event logged
//   before marks it due, and it runs when the settings come);
// - every "flush_interval_secs" (0: never) on a timer of the maintenance
//   queue, the first time at the last maintenance + the interval.
// A failed step is logged (debug mode) and the next step still runs.
//
// The feature switch: analytics run only with an initialised crash context
// (its metadata opens every log file) and while the settings allow them
// ("collect_analytics"; before any settings arrive they are allowed). The
// first settings that do not allow them delete everything stored; later
// events are dropped.
//
// Queues: each priority's file is touched only on its serial queue
// ("com.kravlo.analytics.high-priority", "...medium-priority",
// "...low-priority"); events of priorities 0 and 1 are written before
// logEvent returns, priority 2 later. Maintenance, the settings copies,
// packaging, sending, pruning and clean-up run on
// "com.kravlo.analytics.maintenance", never on a priority queue (opening
// a fragment waits for all three). Completions run on the maintenance
// queue.
//
// Errors of CLSAnalyticsControllerErrorDomain: -1 a transmission is already
// running; -2 the settings name no analytics URL; -3 pruning ran out of
// files it may remove before reaching the limit; -4 a new fragment could
// not be opened in time.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CLSAnalyticsIdentifierGenerator.h"
#include "CLSAnalyticsMetadataController.h"
#include "CLSAnalyticsTimestampGenerator.h"
#include "CLSAnalyticsViewControllerTrackingController.h"
#include "crashreporter/CLSEventLog/CLSEventLogEventFile.h"
#include "crashreporter/CLSEventLog/CLSEventLogSessionRepository.h"
#include "crashreporter/CLSSettings.h"
#include "crashreporter/CLSSettingsClient.h"
#include "platform/DispatchQueue.h"
#include "platform/DispatchTimerSource.h"
#include "platform/NotificationCenter.h"

class CLSAnalyticsController : public CLSAnalyticsViewControllerTrackingDelegate,
                               public std::enable_shared_from_this<CLSAnalyticsController> {
public:
    using Completion = std::function<void(std::optional<platform::Error>)>;
    using Path = std::filesystem::path;

    static constexpr std::string_view kErrorDomain = "CLSAnalyticsControllerErrorDomain";
    static constexpr std::string_view kTrackViewControllersKey = "com.kravlo.insights.enableviewcontrollertracking";
    static constexpr std::string_view kLastSessionIdentifierKey = "com.kravlo.insights.lastsessionidentifier";
    static constexpr std::string_view kLastSessionTimestampKey = "com.kravlo.insights.lastsessiontimestamp";
    static constexpr std::string_view kLastSessionMetadataKey = "com.kravlo.insights.lastsessionmetadata";
    static constexpr std::string_view kLastMaintenanceDateKey = "com.kravlo.insights.lastmaintenancedate";
    static constexpr double kFragmentSwapTimeout = 5;
    static constexpr double kTimerLeeway = 10;
    static constexpr std::size_t kPriorityCount = 3;

    // YES on this platform (JSON serialisation exists; no application
    // extension runs the reporter).
    static bool supported();

    // Creation (see the steps in the source). nullptr when the first
    // fragment could not be opened (logged in debug mode).
    static std::shared_ptr<CLSAnalyticsController> create(
        std::shared_ptr<CLSSettingsClient> settingsClient, std::string sessionIdentifier, Path analyticsRoot,
        std::shared_ptr<CLSAnalyticsIdentifierGenerator> identifierGenerator =
            std::make_shared<CLSAnalyticsIdentifierGenerator>(),
        std::shared_ptr<CLSAnalyticsTimestampGenerator> timestampGenerator =
            std::make_shared<CLSAnalyticsTimestampGenerator>());
    ~CLSAnalyticsController() override;

    void setSettings(std::shared_ptr<CLSSettings> settings);
    std::shared_ptr<CLSSettings> settings() const;

    // The controller's own events.
    void logAppInstalled();
    void logAppLaunched();
    void logPreviousSessionCrashedOnDate(std::optional<platform::Date> date);
    void applicationLifecycleEvent(const platform::Notification& notification);
    void logEvent(std::shared_ptr<const CLSEventLogEvent> event);

    // Screen tracking.
    void viewControllerTrackingControllerDidDetectAppearanceOfViewController(
        CLSAnalyticsViewControllerTrackingController&, platform::UIViewController& controller) override;
    void viewControllerTrackingControllerDidDetectDisappearanceOfViewController(
        CLSAnalyticsViewControllerTrackingController&, platform::UIViewController& controller) override;

    // Maintenance: each step runs on the maintenance queue (the caller must
    // be on it) and ends in its completion there.
    void openNewSessionFragment(Completion completion);
    void packageClosedSessionFragments(Completion completion);
    void transmitPackagedSessionFragments(Completion completion);
    void pruneSessionFragmentLogFiles(Completion completion);
    void cleanUpRepository(Completion completion);
    // All five in order, queued on the maintenance queue from any thread.
    void maintainSessionFragments(Completion completion);
    void maintainSessionFragmentsIgnoringError();

    // On the maintenance queue: (re)plans the periodic maintenance from the
    // settings' flush interval and the last maintenance date; cancel stops it.
    void scheduleSessionMaintenance();
    void cancelSessionMaintenance();
    // True while a periodic maintenance is planned.
    bool isSessionMaintenanceScheduled() const { return maintenanceScheduled_.load(); }
    bool analyticsFeatureSwitchEnabled() const;
    void handleDisabledFeatureSwitch();

    const Path& analyticsRootDirectoryURL() const { return root_; }
    const std::shared_ptr<CLSSettingsClient>& settingsClient() const { return settingsClient_; }
    const std::string& sessionIdentifier() const { return sessionIdentifier_; }
    std::uint64_t sessionTimestamp() const { return sessionTimestamp_; }
    CLSEventLogSessionRepository& logSessionRepository() { return repository_; }
    const std::shared_ptr<platform::DispatchQueue>& sessionMaintenanceQueue() const { return maintenanceQueue_; }
    const std::shared_ptr<platform::DispatchQueue>& priorityEventLoggingQueue(std::size_t priority) const {
        return priorityQueues_.at(priority);
    }
    // The open fragment's folder (empty when none is open).
    Path currentSessionFragmentDirectoryURL() const;
    std::string currentSessionFragmentIdentifier() const;
    // True while packaged fragments are being sent.
    bool isTransmitting() const { return transmitting_.load(); }
    // The previous run's values as read at creation.
    const std::string& lastSessionIdentifier() const { return lastSessionIdentifier_; }
    std::uint64_t lastSessionTimestamp() const { return lastSessionTimestamp_; }

    static platform::Error error(std::int64_t code, std::string description);

    // Use create().
    CLSAnalyticsController(std::shared_ptr<CLSSettingsClient> settingsClient, std::string sessionIdentifier,
                           Path analyticsRoot, std::shared_ptr<CLSAnalyticsIdentifierGenerator> identifierGenerator,
                           std::shared_ptr<CLSAnalyticsTimestampGenerator> timestampGenerator);

private:
    struct PriorityState {
        Path fileURL;
        std::uint64_t fragmentTimestamp = 0;
        std::shared_ptr<CLSEventLogEventFile> file;
    };

    std::optional<platform::Error> prepareNewSessionFragment(const std::string& identifier, std::uint64_t timestamp);
    void readLastSessionInformation();
    void saveCurrentSessionInformation();
    void observeApplicationNotifications();
    // On the priority's queue.
    void writeEvent(std::size_t priority, const CLSEventLogEvent& event);
    platform::Expected<void> ensureLogFileExistsForPriority(std::size_t priority);
    void dropEventFile(std::size_t priority);
    // On the maintenance queue.
    void runMaintenance(Completion completion);
    void applySettings(const std::shared_ptr<CLSSettings>& settings);
    void writePreviousSessionCrash(platform::Date date);
    void transmitNext(std::shared_ptr<std::vector<Path>> pending, Completion completion);
    platform::Expected<void> packageFragment(const Path& fragment);
    std::uint64_t newTimestamp() { return timestampGenerator_->generateAnalyticsTimestamp(); }
    void logViewControllerEvent(platform::UIViewController& controller, bool appeared);

    const Path root_;
    const std::shared_ptr<CLSSettingsClient> settingsClient_;
    const std::string sessionIdentifier_;
    const std::shared_ptr<CLSAnalyticsIdentifierGenerator> identifierGenerator_;
    const std::shared_ptr<CLSAnalyticsTimestampGenerator> timestampGenerator_;
    const std::uint64_t sessionTimestamp_;
    CLSEventLogSessionRepository repository_;
    std::shared_ptr<CLSAnalyticsMetadataController> metadataController_;

    std::shared_ptr<platform::DispatchQueue> maintenanceQueue_;
    // The periodic maintenance (maintenance queue only).
    std::shared_ptr<platform::DispatchTimerSource> sessionFragmentMaintenanceTimerSource_;
    std::array<std::shared_ptr<platform::DispatchQueue>, kPriorityCount> priorityQueues_;
    // Each touched only on its priority's queue.
    std::array<PriorityState, kPriorityCount> priorityStates_;

    mutable std::mutex mutex_;  // the open fragment and the settings object
    std::string currentFragmentIdentifier_;
    std::uint64_t currentFragmentTimestamp_ = 0;
    Path currentFragmentDirectory_;
    std::shared_ptr<CLSSettings> settings_;

    // Copies of the settings (written on the maintenance queue, read anywhere).
    std::atomic<bool> haveSettings_{false};
    std::atomic<bool> settingsShouldCollectAnalytics_{false};
    std::atomic<bool> settingsShouldTrackViewControllers_{false};
    std::atomic<bool> settingsShouldFlushOnBackground_{false};
    std::atomic<std::uint64_t> settingsMaxByteSizePerFile_{0};
    std::atomic<std::uint32_t> settingsFlushIntervalSecs_{0};
    std::atomic<std::uint32_t> settingsMaxPendingSendFileCount_{0};
    std::atomic<bool> performSessionMaintenanceAfterSettingsArrive_{false};
    // Maintenance queue only.
    std::optional<platform::URL> settingsAnalyticsURL_;
    bool loggedAnalyticsEnabled_ = false;
    std::atomic<bool> transmitting_{false};
    std::atomic<bool> maintenanceScheduled_{false};

    // The previous run.
    std::string lastSessionIdentifier_;
    std::uint64_t lastSessionTimestamp_ = 0;
    std::optional<platform::Data> lastSessionMetadata_;

    std::vector<platform::NotificationCenter::Token> observers_;
};
