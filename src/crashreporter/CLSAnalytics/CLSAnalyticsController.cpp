/*
 * Writes analytics events into one log file per priority inside a session fragment directory, and
 * periodically opens a new fragment, compresses closed ones, uploads them, prunes old log files
 * and cleans the store. Each priority has a serial queue that alone touches its PriorityState,
 * meaning its open file, path and fragment timestamp. One serial maintenance queue runs settings
 * application, maintenance chains and the crash write. create opens the first fragment before it
 * subscribes to notifications. Settings are copied into atomics that drive the feature switch;
 * when the switch is off, the whole analytics root is deleted. mutex_ guards the fragment fields
 * and settings_.
 */
#include "CLSAnalyticsController.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <fmt/format.h>

#include "CLSAnalyticsEvent.h"
#include "CLSAnalyticsMetadataEvent.h"
#include "crashreporter/CLSEventLog/CLSGzipFile.h"
#include "crashreporter/Kravlo.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/DispatchGroup.h"
#include "platform/Files.h"
#include "platform/UserDefaults.h"
#include "platform/ui/UIApplication.h"

namespace {

using Repository = CLSEventLogSessionRepository;
using Path = CLSAnalyticsController::Path;

// The label at index p names priority p's queue, with index 0 the high-priority one.
constexpr const char* kPriorityQueueLabels[CLSAnalyticsController::kPriorityCount] = {
    "com.kravlo.analytics.high-priority", "com.kravlo.analytics.medium-priority",
    "com.kravlo.analytics.low-priority"};

// The application's life-cycle notifications the analytics hear.
constexpr const char* kLifecycleNotifications[] = {
    platform::UIApplicationWillTerminateNotification,      platform::UIApplicationDidReceiveMemoryWarningNotification,
    platform::UIApplicationDidEnterBackgroundNotification, platform::UIApplicationWillEnterForegroundNotification,
    platform::UIApplicationWillResignActiveNotification,   platform::UIApplicationDidBecomeActiveNotification};

// Without a main bundle, the metadata is built from an empty dictionary.
platform::Value mainInfoDictionary() {
    if (!platform::Bundle::locateMainBundle()) return platform::Value::dictionary();
    return platform::Bundle::main().infoDictionary();
}

platform::UserDefaults& defaults() { return platform::UserDefaults::standardUserDefaults(); }

// Compresses one log file into `target` (0600); neither is reached
// through a link.
platform::Expected<void> compress(const Path& log, const Path& target) {
    const int source = ::open(log.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    std::FILE* in = source >= 0 ? ::fdopen(source, "r") : nullptr;
    if (!in) {
        // errno is saved first because close can overwrite it.
        const int err = errno;
        if (source >= 0) ::close(source);
        return std::unexpected(platform::Error::posix(err, log.string()));
    }
    // O_TRUNC overwrites a target left over from an earlier failed attempt, and a new file is
    // created readable by the owner only.
    const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    std::FILE* out = fd >= 0 ? ::fdopen(fd, "w+") : nullptr;
    if (!out) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        std::fclose(in);
        return std::unexpected(platform::Error::posix(err, target.string()));
    }
    const int result = CLSGzipFile(in, out);
    std::fclose(in);
    // The result of fclose is checked because buffered output is written at close, so a failed
    // write may only show there. Any failure becomes error -5.
    const bool closed = std::fclose(out) == 0;
    if (result != 0 || !closed) {
        return std::unexpected(platform::Error::withDescription(
            std::string(CLSAnalyticsController::kErrorDomain), -5, "Unable to compress " + log.string()));
    }
    return {};
}

}  // namespace

platform::Error CLSAnalyticsController::error(std::int64_t code, std::string description) {
    return platform::Error::withDescription(std::string(kErrorDomain), code, std::move(description));
}

bool CLSAnalyticsController::supported() { return true; }

CLSAnalyticsController::CLSAnalyticsController(std::shared_ptr<CLSSettingsClient> settingsClient,
                                               std::string sessionIdentifier, Path analyticsRoot,
                                               std::shared_ptr<CLSAnalyticsIdentifierGenerator> identifierGenerator,
                                               std::shared_ptr<CLSAnalyticsTimestampGenerator> timestampGenerator)
    : root_(std::move(analyticsRoot)),
      settingsClient_(std::move(settingsClient)),
      sessionIdentifier_(std::move(sessionIdentifier)),
      identifierGenerator_(std::move(identifierGenerator)),
      timestampGenerator_(std::move(timestampGenerator)),
      sessionTimestamp_(timestampGenerator_->generateAnalyticsTimestamp()),
      repository_(root_) {}

std::shared_ptr<CLSAnalyticsController> CLSAnalyticsController::create(
    std::shared_ptr<CLSSettingsClient> settingsClient, std::string sessionIdentifier, Path analyticsRoot,
    std::shared_ptr<CLSAnalyticsIdentifierGenerator> identifierGenerator,
    std::shared_ptr<CLSAnalyticsTimestampGenerator> timestampGenerator) {
    auto self = std::make_shared<CLSAnalyticsController>(std::move(settingsClient), std::move(sessionIdentifier),
                                                         std::move(analyticsRoot), std::move(identifierGenerator),
                                                         std::move(timestampGenerator));
    // The feature switch stays off while metadataController_ is null, and every new log file
    // starts with its JSON, so it is built before the first fragment opens.
    self->metadataController_ = CLSAnalyticsMetadataController::create(mainInfoDictionary());

    // Screens are tracked from the start when the previous run's settings asked for it.
    auto& tracker = CLSAnalyticsViewControllerTrackingController::sharedInstance();
    // The tracker's delegate is set before anything can fail; a failure at 413 undoes it only if
    // the delegate still points here.
    tracker.setDelegate(self.get());
    // This reads the flag that setSettings stored in an earlier run, so screen tracking reflects
    // the previous run's settings.
    if (defaults().boolForKey(kTrackViewControllersKey)) tracker.startTracking();

    self->maintenanceQueue_ = platform::DispatchQueue::createSerial("com.kravlo.analytics.maintenance");
    for (std::size_t p = 0; p < kPriorityCount; ++p) {
        self->priorityQueues_[p] = platform::DispatchQueue::createSerial(kPriorityQueueLabels[p]);
    }

    // Preparing a fragment dispatches onto the priority queues, so they must exist first. A
    // non-empty result is the preparation's error.
    const auto opened = self->prepareNewSessionFragment(self->identifierGenerator_->generateSessionFragmentIdentifier(),
                                                        self->sessionTimestamp_);
    // The previous run's values are read before this run's are saved under the same keys; in the
    // other order, the crash event would be written against this run.
    self->readLastSessionInformation();
    self->saveCurrentSessionInformation();
    if (opened) {
        Kravlo::debugLog(fmt::format("[Kravlo] Unable to prepare new session fragment {{error: {}}}", opened->description()));
        if (tracker.delegate() == self.get()) tracker.setDelegate(nullptr);
        // On failure, create gives no controller and no notification observers are ever added.
        return nullptr;
    }
    // Observers are added only after make_shared, because weak_from_this is empty inside the
    // constructor.
    self->observeApplicationNotifications();
    return self;
}

CLSAnalyticsController::~CLSAnalyticsController() {
    // This stops the timer, unsubscribes every observer, and gives up the tracker only if it still
    // points at this object.
    cancelSessionMaintenance();
    for (const auto& token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    auto& tracker = CLSAnalyticsViewControllerTrackingController::sharedInstance();
    if (tracker.delegate() == this) tracker.setDelegate(nullptr);
}

void CLSAnalyticsController::observeApplicationNotifications() {
    std::weak_ptr<CLSAnalyticsController> weak = weak_from_this();
    for (const char* name : kLifecycleNotifications) {
        observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [weak](const platform::Notification& n) {
                // The weak capture keeps the notification center from holding the controller
                // alive; notifications that arrive after it is gone are ignored.
                if (auto self = weak.lock()) self->applicationLifecycleEvent(n);
            }));
    }
}

// The previous run and this one.

void CLSAnalyticsController::readLastSessionInformation() {
    const platform::Value identifier = defaults().objectForKey(kLastSessionIdentifierKey);
    const platform::Value timestamp = defaults().objectForKey(kLastSessionTimestampKey);
    const platform::Value metadata = defaults().objectForKey(kLastSessionMetadataKey);
    // All three values must be present with the right types. Otherwise the last-session fields
    // stay empty and writePreviousSessionCrash writes nothing.
    if (!identifier.isString() || !timestamp.isNumber() || !metadata.isData()) return;
    lastSessionIdentifier_ = identifier.asString();
    // The timestamp is saved as a signed integer (452), so it is read back in whichever form it
    // comes.
    lastSessionTimestamp_ = timestamp.isUnsigned() ? timestamp.asUInt() : static_cast<std::uint64_t>(timestamp.toInt());
    lastSessionMetadata_ = metadata.asData();
}

void CLSAnalyticsController::saveCurrentSessionInformation() {
    auto& d = defaults();
    d.setObject(platform::Value(sessionIdentifier_), kLastSessionIdentifierKey);
    d.setObject(platform::Value(static_cast<std::int64_t>(sessionTimestamp_)), kLastSessionTimestampKey);
    if (metadataController_) {
        d.setObject(platform::Value(metadataController_->metadataJSONData()), kLastSessionMetadataKey);
    } else {
        // Removing the key keeps an earlier run's metadata from being paired with this run's
        // identifier.
        d.removeObjectForKey(kLastSessionMetadataKey);
    }
    d.synchronize();
}

// Fragments.

std::optional<platform::Error> CLSAnalyticsController::prepareNewSessionFragment(const std::string& identifier,
                                                                                 std::uint64_t timestamp) {
    auto directory = repository_.sessionFragmentDirectoryURLForStateName(
        Repository::kActiveStateName, sessionIdentifier_, sessionTimestamp_, identifier, timestamp);
    if (!directory) return directory.error();
    std::array<Path, kPriorityCount> urls;
    for (std::size_t p = 0; p < kPriorityCount; ++p) {
        // Each priority gets its own log file name inside the one fragment directory.
        urls[p] = *directory / *Repository::activeEventLogFileNameForPriority(static_cast<std::int64_t>(p));
    }
    {
        std::lock_guard lock(mutex_);
        currentFragmentIdentifier_ = identifier;
        currentFragmentTimestamp_ = timestamp;
    }
    platform::DispatchGroup group;
    auto self = shared_from_this();
    for (std::size_t p = 0; p < kPriorityCount; ++p) {
        // Each priority's state is changed only on its own queue, so a write already queued
        // finishes on the old file. Dropping the file makes the next write open a new one at url.
        group.async(*priorityQueues_[p], [self, p, url = urls[p], timestamp] {
            PriorityState& state = self->priorityStates_[p];
            state.file.reset();
            state.fileURL = url;
            state.fragmentTimestamp = timestamp;
        });
    }
    // If any queue fails to switch within kFragmentSwapTimeout, the error is -4 and the published
    // directory is left unchanged.
    if (!group.wait(kFragmentSwapTimeout)) return error(-4, "The new session fragment was not taken in time");
    std::lock_guard lock(mutex_);
    // The directory is published only after every queue has moved to it, so packaging, which skips
    // this directory, never picks up a fragment that is still being written.
    currentFragmentDirectory_ = *directory;
    return std::nullopt;
}

Path CLSAnalyticsController::currentSessionFragmentDirectoryURL() const {
    std::lock_guard lock(mutex_);
    return currentFragmentDirectory_;
}

std::string CLSAnalyticsController::currentSessionFragmentIdentifier() const {
    std::lock_guard lock(mutex_);
    return currentFragmentIdentifier_;
}

// Settings and the feature switch.

std::shared_ptr<CLSSettings> CLSAnalyticsController::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

bool CLSAnalyticsController::analyticsFeatureSwitchEnabled() const {
    if (!CLSAnalyticsContext() || !metadataController_) return false;
    // With no settings yet, the switch is on, provided the context and metadata exist. Once
    // settings have arrived, it follows shouldCollectAnalytics; for example, settings with
    // collection off turn it off.
    return !haveSettings_.load() || settingsShouldCollectAnalytics_.load();
}

void CLSAnalyticsController::setSettings(std::shared_ptr<CLSSettings> settings) {
    {
        std::lock_guard lock(mutex_);
        settings_ = settings;
    }
    // Screen tracking follows these settings from the next run on.
    if (settings) defaults().setBool(settings->shouldTrackViewControllers(), kTrackViewControllersKey);
    auto self = shared_from_this();
    // Applying the settings on the maintenance queue keeps it in order with maintenance runs and
    // timer firings.
    maintenanceQueue_->async([self, settings] { self->applySettings(settings); });
}

void CLSAnalyticsController::applySettings(const std::shared_ptr<CLSSettings>& settings) {
    // Null settings reset every value to false or 0. That makes haveSettings_ false, which turns
    // the switch back on.
    haveSettings_ = settings != nullptr;
    settingsShouldCollectAnalytics_ = settings && settings->shouldCollectAnalytics();
    settingsAnalyticsURL_ = settings ? settings->analyticsURL() : std::nullopt;
    settingsShouldTrackViewControllers_ = settings && settings->shouldTrackViewControllers();
    settingsShouldFlushOnBackground_ = settings && settings->shouldFlushAnalyticsOnBackground();
    settingsMaxByteSizePerFile_ = settings ? settings->maxByteSizePerFile() : 0;
    settingsFlushIntervalSecs_ = settings ? settings->flushIntervalSecs() : 0;
    settingsMaxPendingSendFileCount_ = settings ? settings->maxPendingSendFileCount() : 0;
    // scheduleSessionMaintenance first cancels the old timer and sets no new one while the switch
    // is off.
    scheduleSessionMaintenance();
    handleDisabledFeatureSwitch();
    if (analyticsFeatureSwitchEnabled()) {
        // Storage that a switch-off removed comes back with a fresh fragment.
        if (currentSessionFragmentDirectoryURL().empty()) {
            if (auto failed = prepareNewSessionFragment(identifierGenerator_->generateSessionFragmentIdentifier(),
                                                        newTimestamp())) {
                Kravlo::debugLog(fmt::format("[Kravlo] Unable to prepare new session fragment {{error: {}}}",
                                     failed->description()));
            }
        }
        if (!loggedAnalyticsEnabled_) {
            auto session = repository_.sessionDirectoryURLForStateName(Repository::kActiveStateName,
                                                                       sessionIdentifier_, sessionTimestamp_);
            if (session) Kravlo::debugLog(fmt::format("[Kravlo] Logging events to session directory {}", session->string()));
            loggedAnalyticsEnabled_ = true;
        }
    }
    // exchange clears the flag, so a priority-0 write made before settings arrived triggers
    // exactly one maintenance run here.
    if (performSessionMaintenanceAfterSettingsArrive_.exchange(false)) maintainSessionFragmentsIgnoringError();
}

void CLSAnalyticsController::dropEventFile(std::size_t priority) {
    PriorityState& state = priorityStates_[priority];
    state.file.reset();
    // With the path cleared, ensureLogFileExistsForPriority fails with -4 until a new fragment is
    // prepared.
    state.fileURL.clear();
}

void CLSAnalyticsController::handleDisabledFeatureSwitch() {
    if (analyticsFeatureSwitchEnabled() || !platform::files::exists(root_)) return;
    auto self = shared_from_this();
    // Waiting on each priority queue ensures no write is running in a file while the root is
    // deleted.
    for (std::size_t p = 0; p < kPriorityCount; ++p) priorityQueues_[p]->sync([self, p] { self->dropEventFile(p); });
    {
        std::lock_guard lock(mutex_);
        currentFragmentDirectory_.clear();
    }
    if (auto removed = repository_.deleteItemAtURL(root_); !removed) {
        Kravlo::debugLog(fmt::format("[Kravlo] Unable to purge analytics directory {{error = {}}}", removed.error().description()));
    }
    // Nothing is left to maintain, so a maintenance run requested before settings arrived is
    // dropped.
    performSessionMaintenanceAfterSettingsArrive_ = false;
}

// Logging.

void CLSAnalyticsController::logEvent(std::shared_ptr<const CLSEventLogEvent> event) {
    if (!event || !analyticsFeatureSwitchEnabled()) return;
    const std::int64_t priority = event->priority();
    // Events whose priority falls outside the queues are dropped without a log.
    if (priority < 0 || priority >= static_cast<std::int64_t>(kPriorityCount)) return;
    const auto p = static_cast<std::size_t>(priority);
    auto self = shared_from_this();
    auto work = [self, p, event] { self->writeEvent(p, *event); };
    // Priorities 0 and 1 are written before logEvent returns; lower priorities are queued and
    // written later.
    if (p < 2) {
        priorityQueues_[p]->sync(work);
    } else {
        priorityQueues_[p]->async(std::move(work));
    }
}

platform::Expected<void> CLSAnalyticsController::ensureLogFileExistsForPriority(std::size_t priority) {
    PriorityState& state = priorityStates_[priority];
    if (state.file) return {};
    if (state.fileURL.empty()) return std::unexpected(error(-4, "No session fragment is open"));
    auto file = CLSEventLogEventFile::create(state.fileURL);
    if (!file) return std::unexpected(platform::Error::posix(EIO, state.fileURL.string()));
    // Every file opens with the session's metadata.
    const CLSAnalyticsMetadataEvent metadata(static_cast<std::int64_t>(priority), state.fragmentTimestamp,
                                             metadataController_->metadataJSONData());
    // If the metadata event fails, the file is not kept, so the next write tries to create it
    // again.
    if (auto written = file->appendEvent(metadata); !written) return written;
    state.file = std::move(file);
    return {};
}

void CLSAnalyticsController::writeEvent(std::size_t priority, const CLSEventLogEvent& event) {
    if (auto ready = ensureLogFileExistsForPriority(priority); !ready) {
        Kravlo::debugLog(fmt::format("[Kravlo] Unable to create a new log file for priority {} {{error: {}}}", priority,
                             ready.error().description()));
        return;
    }
    PriorityState& state = priorityStates_[priority];
    if (auto written = state.file->appendEvent(event); !written) {
        Kravlo::debugLog(fmt::format("[Kravlo] Unable to log event {{error: {}}}", written.error().description()));
        return;
    }
    // A limit of 0 means no size check. With a limit of 1000, a file that reaches 1200 bytes
    // starts maintenance, and maintenance opens a new fragment.
    const std::uint64_t limit = settingsMaxByteSizePerFile_.load();
    if (limit != 0 && state.file->fileSize() > limit) {
        maintainSessionFragmentsIgnoringError();
    } else if (priority == 0) {
        if (haveSettings_.load()) {
            maintainSessionFragmentsIgnoringError();
        } else {
            performSessionMaintenanceAfterSettingsArrive_ = true;
        }
    }
}

void CLSAnalyticsController::logAppInstalled() {
    logEvent(CLSAnalyticsEvent::applicationInstalledEvent(newTimestamp(), identifierGenerator_->generateEventIdentifier()));
}

void CLSAnalyticsController::logAppLaunched() {
    logEvent(CLSAnalyticsEvent::applicationLaunchedEvent(newTimestamp(), identifierGenerator_->generateEventIdentifier()));
}

void CLSAnalyticsController::applicationLifecycleEvent(const platform::Notification& notification) {
    auto event = CLSAnalyticsEvent::applicationNotificationEvent(notification.name, newTimestamp(),
                                                                 identifierGenerator_->generateEventIdentifier(),
                                                                 settingsShouldFlushOnBackground_.load());
    if (event) logEvent(std::move(event));
}

void CLSAnalyticsController::logViewControllerEvent(platform::UIViewController& controller, bool appeared) {
    // This flag is false until settings say otherwise, so no screen events are logged before
    // settings arrive.
    if (!settingsShouldTrackViewControllers_.load()) return;
    const std::string id = identifierGenerator_->generateEventIdentifier();
    auto event = appeared ? CLSAnalyticsEvent::appearedEventForViewController(controller, newTimestamp(), id)
                          : CLSAnalyticsEvent::disappearedEventForViewController(controller, newTimestamp(), id);
    if (event) logEvent(std::move(event));
}

void CLSAnalyticsController::viewControllerTrackingControllerDidDetectAppearanceOfViewController(
    CLSAnalyticsViewControllerTrackingController&, platform::UIViewController& controller) {
    logViewControllerEvent(controller, true);
}

void CLSAnalyticsController::viewControllerTrackingControllerDidDetectDisappearanceOfViewController(
    CLSAnalyticsViewControllerTrackingController&, platform::UIViewController& controller) {
    logViewControllerEvent(controller, false);
}

void CLSAnalyticsController::logPreviousSessionCrashedOnDate(std::optional<platform::Date> date) {
    if (!date) return;
    auto self = shared_from_this();
    maintenanceQueue_->async([self, date] { self->writePreviousSessionCrash(*date); });
}

void CLSAnalyticsController::writePreviousSessionCrash(platform::Date date) {
    if (!analyticsFeatureSwitchEnabled()) return;
    // The crash event needs the previous run's identifier, timestamp and metadata, which are read
    // at creation.
    if (lastSessionIdentifier_.empty() || !lastSessionMetadata_ || lastSessionTimestamp_ == 0) return;
    const double seconds = std::floor(date.secondsSince1970);
    // The date is floored to whole seconds and then turned into milliseconds; 12.9 seconds gives
    // 12000. A date at or before zero gives 0.
    const std::uint64_t crashTimestamp = seconds > 0 ? static_cast<std::uint64_t>(seconds) * 1000 : 0;
    auto event = CLSAnalyticsEvent::applicationCrashedEvent(crashTimestamp, identifierGenerator_->generateEventIdentifier());
    // The crash event goes into a new fragment of the previous session, under the active state, so
    // the next maintenance packages it with that session.
    auto url = repository_.eventLogFileURLForStateName(
        Repository::kActiveStateName, lastSessionIdentifier_, lastSessionTimestamp_,
        identifierGenerator_->generateSessionFragmentIdentifier(), crashTimestamp, event->priority());
    if (!url) {
        Kravlo::debugLog(fmt::format("[Kravlo] Unable to create a new session fragment to contain crash event {{error: {}}}",
                             url.error().description()));
        return;
    }
    auto file = CLSEventLogEventFile::create(*url);
    if (!file) {
        Kravlo::debugLog(fmt::format("[Kravlo] Unable to create a new session fragment to contain crash event {{error: {}}}",
                             url->string()));
        return;
    }
    const CLSAnalyticsMetadataEvent metadata(event->priority(), crashTimestamp, *lastSessionMetadata_);
    if (auto written = file->appendEvent(metadata); !written) {
        Kravlo::debugLog(fmt::format("[Kravlo] Unable to log metadata event {{error: {}}}", written.error().description()));
        // The file is released before its removal, so no fragment remains with metadata but no
        // crash event.
        file.reset();
        (void)repository_.removeLogFile(*url);
        return;
    }
    if (auto written = file->appendEvent(*event); !written) {
        Kravlo::debugLog(fmt::format("[Kravlo] Unable to log crash event {{error: {}}}", written.error().description()));
        file.reset();
        (void)repository_.removeLogFile(*url);
    }
}

// Maintenance.

void CLSAnalyticsController::maintainSessionFragmentsIgnoringError() {
    maintainSessionFragments([](std::optional<platform::Error> failure) {
        if (failure) Kravlo::debugLog(fmt::format("[Kravlo] Unable to maintain session fragments {{{}}}", failure->description()));
    });
}

void CLSAnalyticsController::maintainSessionFragments(Completion completion) {
    auto self = shared_from_this();
    // Maintenance runs on the maintenance queue, in order with settings changes and timer firings.
    maintenanceQueue_->async([self, completion = std::move(completion)]() mutable {
        self->runMaintenance(std::move(completion));
    });
}

void CLSAnalyticsController::runMaintenance(Completion completion) {
    // Switched off, the store is gone and stays so.
    if (!analyticsFeatureSwitchEnabled()) {
        if (completion) completion(std::nullopt);
        return;
    }
    auto self = shared_from_this();
    // The task id is shared so both the expiration handler and the final step see it. It stays
    // invalid when flushing on background is off.
    auto task = std::make_shared<platform::UIBackgroundTaskIdentifier>(platform::UIBackgroundTaskInvalid);
    if (settingsShouldFlushOnBackground_.load()) {
        auto& application = platform::UIApplication::sharedApplication();
        *task = application.beginBackgroundTaskWithExpirationHandler([task] {
            Kravlo::debugLog("[Kravlo] Application terminated before finishing maintenance");
            platform::UIApplication::sharedApplication().endBackgroundTask(*task);
        });
    }
    auto logged = [](const char* what) {
        return [what](std::optional<platform::Error> failure) {
            if (failure) Kravlo::debugLog(fmt::format("[Kravlo] Unable to {} {{{}}}", what, failure->description()));
        };
    };
    // The steps run in a fixed order. A new fragment comes first so the one just in use is closed
    // and can be packaged; then come packaging, transmission, pruning and clean-up. A failed step
    // is only logged, the chain goes on, and the completion always receives no error.
    openNewSessionFragment([=](std::optional<platform::Error> opened) {
        logged("open new session fragment")(opened);
        self->packageClosedSessionFragments([=](std::optional<platform::Error> packaged) {
            logged("package closed session fragments")(packaged);
            self->transmitPackagedSessionFragments([=](std::optional<platform::Error> sent) {
                logged("transmit packaged session fragments")(sent);
                self->pruneSessionFragmentLogFiles([=](std::optional<platform::Error> pruned) {
                    logged("prune session fragment log files")(pruned);
                    self->cleanUpRepository([=](std::optional<platform::Error> cleaned) {
                        logged("clean up session repository")(cleaned);
                        // Storing the date lets scheduleSessionMaintenance time the next run from
                        // it, even in a later run.
                        defaults().setObject(platform::Value(platform::Date::now()), kLastMaintenanceDateKey);
                        if (*task != platform::UIBackgroundTaskInvalid) {
                            platform::UIApplication::sharedApplication().endBackgroundTask(*task);
                        }
                        if (completion) completion(std::nullopt);
                    });
                });
            });
        });
    });
}

void CLSAnalyticsController::openNewSessionFragment(Completion completion) {
    completion(prepareNewSessionFragment(identifierGenerator_->generateSessionFragmentIdentifier(), newTimestamp()));
}

platform::Expected<void> CLSAnalyticsController::packageFragment(const Path& fragment) {
    auto prep = repository_.prepSessionFragmentDirectoryURLForStateName(Repository::kPackagedStateName, fragment);
    if (!prep) return std::unexpected(prep.error());
    auto logs = repository_.logFileURLsForSessionFragmentDirectory(fragment);
    if (!logs) return std::unexpected(logs.error());
    for (const auto& log : *logs) {
        if (!Repository::itemURLHasPathExtensionMatching(log, Repository::kLogExtension)) continue;
        // Each packaged file is named after its log file plus the packaged extension, and is
        // written into the prep directory.
        const Path target = *prep / fmt::format("{}.{}", log.filename().string(), Repository::kPackagedExtension);
        if (auto compressed = compress(log, target); !compressed) return compressed;
    }
    // Prep status is removed only after every log is compressed, so a half-built package stays a
    // prep directory and is purged at the next run (780).
    if (auto final = repository_.removePrepStatusFromSessionFragmentDirectoryURL(*prep); !final) {
        return std::unexpected(final.error());
    }
    // The source fragment is removed only once its package is complete.
    return repository_.removeSessionFragmentDirectory(fragment);
}

void CLSAnalyticsController::packageClosedSessionFragments(Completion completion) {
    if (auto purged = repository_.purgePrepSessionFragmentDirectoriesForStateName(Repository::kPackagedStateName);
        !purged) {
        Kravlo::debugLog(fmt::format("[Kravlo] Unable to purge packaged prep session fragments {{error = {}}}",
                             purged.error().description()));
    }
    auto fragments = repository_.sessionFragmentDirectoryURLsForStateName(Repository::kActiveStateName);
    if (!fragments) return completion(fragments.error());
    // The fragment still open for writing is skipped; the paths are compared in normalized form.
    const Path open = currentSessionFragmentDirectoryURL().lexically_normal();
    for (const auto& fragment : *fragments) {
        if (fragment.lexically_normal() == open) continue;
        // The first failure stops packaging, and the remaining fragments wait for the next run.
        if (auto packaged = packageFragment(fragment); !packaged) return completion(packaged.error());
    }
    completion(std::nullopt);
}

void CLSAnalyticsController::transmitPackagedSessionFragments(Completion completion) {
    // Error -2 means no analytics URL is set; error -1 means a transmission is already running.
    if (!settingsAnalyticsURL_) return completion(error(-2, "The settings name no analytics URL"));
    if (transmitting_) return completion(error(-1, "A transmission is already running"));
    Kravlo::debugLog(fmt::format("[Kravlo] Transmitting packaged session fragments to URL: {}", settingsAnalyticsURL_->absoluteString()));
    auto fragments = repository_.sessionFragmentDirectoryURLsForStateName(Repository::kPackagedStateName);
    if (!fragments) return completion(fragments.error());
    // Prep directories are incomplete packages, so they are never sent.
    std::erase_if(*fragments, [](const Path& p) { return Repository::isPrepDirectoryURL(p); });
    // transmitNext clears transmitting_ again once the list is empty.
    transmitting_ = true;
    transmitNext(std::make_shared<std::vector<Path>>(std::move(*fragments)), std::move(completion));
}

void CLSAnalyticsController::transmitNext(std::shared_ptr<std::vector<Path>> pending, Completion completion) {
    if (pending->empty()) {
        transmitting_ = false;
        return completion(std::nullopt);
    }
    const Path fragment = pending->front();
    std::vector<Path> paths;
    // If listing the logs fails, an empty list is submitted for this fragment.
    if (auto logs = repository_.logFileURLsForSessionFragmentDirectory(fragment)) paths = std::move(*logs);
    auto self = shared_from_this();
    settingsClient_->submitEventLogFilesAtPaths(
        paths, settingsAnalyticsURL_,
        [self, pending, fragment, completion](std::optional<platform::Error> failure) mutable {
            // The result is handled back on the maintenance queue, so the repository and the
            // pending list are touched only there.
            self->maintenanceQueue_->async([self, pending, fragment, failure, completion]() mutable {
                if (failure) {
                    Kravlo::debugLog(fmt::format("[Kravlo] Unable to transmit session fragment \"{}\" {{{}}}",
                                         fragment.string(), failure->description()));
                } else {
                    // A fragment is deleted only after a successful submit; a failed one stays for
                    // the next run.
                    if (auto removed = self->repository_.removeSessionFragmentDirectory(fragment); !removed) {
                        Kravlo::debugLog(fmt::format("[Kravlo] Unable to delete session fragment directory \"{}\" {{{}}}",
                                             fragment.string(), removed.error().description()));
                    }
                }
                // Fragments are sent one at a time, the next starting only after the previous
                // result.
                pending->erase(pending->begin());
                self->transmitNext(pending, std::move(completion));
            });
        });
}

void CLSAnalyticsController::pruneSessionFragmentLogFiles(Completion completion) {
    // Without settings there is no limit to enforce, so nothing is pruned.
    if (!haveSettings_.load()) return completion(std::nullopt);
    auto all = repository_.logFileURLsForAllStates();
    if (!all) return completion(all.error());
    const Path open = currentSessionFragmentDirectoryURL().lexically_normal();
    // Log files of the open fragment are neither counted nor removed.
    std::erase_if(*all, [&](const Path& p) { return p.parent_path().lexically_normal() == open; });
    const std::size_t limit = settingsMaxPendingSendFileCount_.load();
    std::size_t count = all->size();
    // With a limit of 5 and 8 files, three are removed.
    if (count <= limit) return completion(std::nullopt);
    // Groups by priority, each oldest (lowest path) first.
    std::vector<std::vector<Path>> groups(kPriorityCount);
    for (const auto& file : *all) {
        const std::int64_t priority = Repository::priorityForEventLogFileWithName(file.filename().string());
        if (priority >= 0) groups[static_cast<std::size_t>(priority)].push_back(file);
    }
    for (auto& group : groups) std::sort(group.begin(), group.end());
    while (count > limit) {
        while (!groups.empty() && groups.back().empty()) groups.pop_back();
        if (groups.empty()) return completion(error(-3, "No more files to prune"));
        auto& group = groups.back();
        if (auto removed = repository_.removeLogFile(group.front()); !removed) return completion(removed.error());
        group.erase(group.begin());
        --count;
    }
    completion(std::nullopt);
}

void CLSAnalyticsController::cleanUpRepository(Completion completion) {
    const Path open = currentSessionFragmentDirectoryURL();
    auto cleaned = repository_.cleanUpEventLogRepositoryIgnoringSessionFragmentDirectoryURL(
        open.empty() ? std::nullopt : std::optional<Path>(open));
    completion(cleaned ? std::nullopt : std::optional<platform::Error>(cleaned.error()));
}

void CLSAnalyticsController::scheduleSessionMaintenance() {
    // Cancelling first keeps at most one timer alive.
    cancelSessionMaintenance();
    const std::uint32_t interval = settingsFlushIntervalSecs_.load();
    // No timer is set while the switch is off or the interval is 0.
    if (!analyticsFeatureSwitchEnabled() || interval == 0) return;
    // The first maintenance comes one interval after the last one (of this
    // or an earlier run), at once when that is past.
    const platform::Value stored = defaults().objectForKey(kLastMaintenanceDateKey);
    platform::Date last = platform::Date::now();
    if (stored.isDate()) {
        last = stored.asDate();
    } else {
        // On the first run, now is stored, so the first maintenance comes one full interval later.
        defaults().setObject(platform::Value(last), kLastMaintenanceDateKey);
    }
    const double since = platform::Date::now().secondsSince1970 - last.secondsSince1970;
    // With an interval of 600 seconds, a last run 200 seconds ago gives a first firing in 400
    // seconds; one 650 seconds ago gives 0, meaning at once.
    const double first = std::max(0.0, static_cast<double>(interval) - since);
    auto timer = platform::DispatchTimerSource::create(maintenanceQueue_);
    if (!timer) {
        Kravlo::debugLog("[Kravlo] Unable to create _sessionFragmentMaintenanceTimerSource");
        return;
    }
    std::weak_ptr<CLSAnalyticsController> weak = weak_from_this();
    // The weak capture keeps the timer from holding the controller alive.
    timer->setEventHandler([weak] {
        if (auto self = weak.lock()) self->runMaintenance([](std::optional<platform::Error> failure) {
            if (failure) {
                Kravlo::debugLog(fmt::format("[Kravlo] Unable to maintain session fragments {{{}}}", failure->description()));
            }
        });
    });
    // After the first firing, the timer repeats every interval, with kTimerLeeway allowed.
    timer->setTimer(first, interval, kTimerLeeway);
    timer->resume();
    sessionFragmentMaintenanceTimerSource_ = std::move(timer);
    maintenanceScheduled_ = true;
}

void CLSAnalyticsController::cancelSessionMaintenance() {
    if (sessionFragmentMaintenanceTimerSource_) sessionFragmentMaintenanceTimerSource_->cancel();
    sessionFragmentMaintenanceTimerSource_.reset();
    maintenanceScheduled_ = false;
}
