#include "CLSSDKController.h"

#include <fmt/format.h>

#include <algorithm>

#include "CLSCrashFile.h"
#include "Kravlo.h"
#include "crashreporter/crashtime/CLSContext.h"
#include "platform/Bundle.h"
#include "platform/Digest.h"
#include "platform/Files.h"
#include "platform/ServiceSettings.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;
namespace files = platform::files;

namespace {

constexpr std::uint32_t kFolderMode = 0700;
constexpr std::uint32_t kFileMode = 0600;

bool isRegularFile(const fs::path& path) { return files::typeOf(path) == platform::files::FileType::Regular; }

fs::path withExtension(fs::path path, const char* extension) { return path.replace_extension(extension); }

}  // namespace

CLSSDKController::CLSSDKController(fs::path root, std::string bundleId)
    : cachePath_(std::move(root) / bundleId), queue_(platform::DispatchQueue::createSerial("com.kravlo.submission")) {}

CLSSDKController::~CLSSDKController() = default;

void CLSSDKController::setDelegate(CLSSDKControllerDelegate* delegate, bool waitForQueue) {
    if (delegate || !waitForQueue || queue_->isCurrent()) {
        delegate_ = delegate;
        return;
    }
    queue_->sync([this] { delegate_ = nullptr; });
}

std::optional<platform::URL> CLSSDKController::defaultSettingsEndpoint() {
    std::optional<std::string> info;
    if (platform::Bundle::locateMainBundle()) {
        const platform::Value value = platform::Bundle::main().objectForInfoDictionaryKey("KravloAPIEndpoint");
        if (value.isString()) info = value.asString();
    }
    if (auto override = CLSAPIEndpointOverride(info)) return platform::URL::parse(*override);
    const std::string setting = platform::ServiceSettings::string("Kravlo", "SettingsURL");
    if (setting.empty()) return std::nullopt;
    return platform::URL::parse(setting);
}

fs::path CLSSDKController::settingsCachePath() const {
    const std::string endpoint = settingsEndpoint_ ? settingsEndpoint_->absoluteString() : std::string();
    return cachePath_ / platform::hexString(platform::Digest::sha1(endpoint)) / "settings.plist";
}

bool CLSSDKController::setup() {
    for (const fs::path& folder : {cachePath_.parent_path(), cachePath_, processingPath(), preparedPath(),
                                   invalidPath(), sendablePath()}) {
        auto made = files::createDirectory(folder, true, kFolderMode);
        std::error_code ec;
        if (made) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (!made || ec || !fs::is_directory(folder)) {
            Kravlo::debugLog(fmt::format("[Kravlo] Unable to create directory {}", folder.string()));
            return false;
        }
    }
    return true;
}

std::shared_ptr<CLSSettings> CLSSDKController::settings() const {
    std::shared_ptr<CLSSettings> s;
    queue_->sync([&] { s = settings_; });
    return s;
}

std::uint64_t CLSSDKController::retryInterval() const {
    std::uint64_t r = 0;
    queue_->sync([&] { r = retryInterval_; });
    return r;
}

bool CLSSDKController::isRetrying() const {
    bool r = false;
    queue_->sync([&] { r = retrying_; });
    return r;
}

std::shared_ptr<platform::UIAlertView> CLSSDKController::crashReportSubmissionAlert() const {
    std::shared_ptr<platform::UIAlertView> a;
    queue_->sync([&] { a = alert_; });
    return a;
}

void CLSSDKController::didLoadSettings(const std::shared_ptr<CLSSettings>& settings) {
    if (auto* d = delegate_.load(); d && settings) d->controllerDidLoadSettings(*this, *settings);
}

// The start-up flow.

void CLSSDKController::beginStartupFlowAfterDelay(double delay) {
    auto self = shared_from_this();
    queue_->async([self, delay] {
        self->delay_ = delay;
        self->settings_ = CLSSettings::withCachePath(self->settingsCachePath());
        if (self->settings_) self->didLoadSettings(self->settings_);
        const std::string stored =
            platform::UserDefaults::standardUserDefaults().stringForKey(kBuildInstanceKey).value_or("");
        const bool firstLaunchOfBuild =
            !self->settingsClient_ || self->settingsClient_->instanceIdentifier() != stored;
        const bool shouldLoad =
            !self->settings_ || Kravlo::debugMode() || self->settings_->isOutdated() || firstLaunchOfBuild;
        if (shouldLoad) {
            self->loadSettings([self] {
                self->didLoadSettings(self->settings_);
                self->onboardOrStartReportCollection();
            });
        } else {
            self->startReportingAfterDelay(delay);
        }
    });
}

void CLSSDKController::loadSettings(std::function<void()> completion) {
    auto self = shared_from_this();
    queue_->async([self, completion] {
        if (self->retrying_) return;
        Kravlo::debugLog("[Kravlo] Loading settings");
        auto failed = [self, completion] {
            Kravlo::debugLog("[Kravlo] Failed to load settings");
            Kravlo::debugLog(fmt::format("[Kravlo] Settings load scheduled ({})", static_cast<long long>(kSettingsRetry)));
            self->retrying_ = true;
            self->queue_->after(kSettingsRetry, [self, completion] {
                self->retrying_ = false;
                self->loadSettings(completion);
            });
        };
        if (!self->settingsClient_ || !self->settingsEndpoint_) {
            failed();
            return;
        }
        self->settingsClient_->loadSettingsWithCompletion([self, completion,
                                                          failed](platform::Expected<platform::Value> answer) {
            if (!answer) {
                self->queue_->async(failed);
                return;
            }
            const std::string instance = self->settingsClient_->instanceIdentifier();
            platform::DispatchQueue::main().async([instance] {
                auto& defaults = platform::UserDefaults::standardUserDefaults();
                defaults.setObject(platform::Value(instance), kBuildInstanceKey);
                defaults.synchronize();
            });
            self->queue_->async([self, completion, settings = std::move(*answer)] {
                self->retrying_ = false;
                const fs::path path = self->settingsCachePath();
                auto made = files::createDirectory(path.parent_path(), true, kFolderMode);
                if (!made || !CLSSettings::writeSettings(settings, path)) {
                    Kravlo::debugLog("[Kravlo] Could not cache settings to disk");
                    return;
                }
                self->settings_ = CLSSettings::withCachePath(path);
                if (!self->settings_) self->settings_ = std::make_shared<CLSSettings>(path, settings);
                Kravlo::debugLog("[Kravlo] Settings loaded");
                if (completion) completion();
            });
        });
    });
}

void CLSSDKController::onboardOrStartReportCollection() {
    if (settings_ && settings_->appNeedsOnboarding()) {
        Kravlo::debugLog("[Kravlo] Application not yet configured");
        configure(true);
        return;
    }
    if (settings_ && settings_->requiresUpdate()) configure(false);
    startReportCollection();
}

void CLSSDKController::configure(bool asNewApp) {
    Kravlo::debugLog("[Kravlo] Configuring application");
    auto self = shared_from_this();
    const auto url = settings_ ? settings_->appURL() : std::nullopt;
    if (!settingsClient_) return;
    settingsClient_->configureApplicationUsingURL(url, asNewApp, [self, asNewApp](std::optional<platform::Error> error) {
        if (error) {
            self->queue_->async([self, asNewApp, description = error->description()] {
                Kravlo::debugLog(fmt::format("[Kravlo] failed to configure {}", description));
                self->queue_->after(kConfigureRetry, [self, asNewApp] { self->configure(asNewApp); });
            });
            return;
        }
        Kravlo::debugLog("[Kravlo] Configured application");
        self->queue_->async([self] { self->loadSettings(nullptr); });
    });
}

void CLSSDKController::startReportCollection() {
    if (settings_ && settings_->shouldCollectCrashReports()) {
        startReportingAfterDelay(delay_);
    } else {
        Kravlo::debugLog("[Kravlo] Crash report collection disabled");
    }
}

void CLSSDKController::startReportingAfterDelay(double delay) {
    Kravlo::debugLog(fmt::format("[Kravlo] Starting report processing in {:.1f} second(s)...", delay));
    auto self = shared_from_this();
    queue_->after(delay, [self] { self->processExistingRecords(false); });
}

// Files.

std::vector<std::string> CLSSDKController::listing(const fs::path& folder, bool* ok) const {
    auto names = files::contentsOfDirectory(folder);
    if (ok) *ok = names.has_value();
    return names ? std::move(*names) : std::vector<std::string>{};
}

bool CLSSDKController::moveFile(const fs::path& file, const fs::path& toDirectory) {
    if (!files::exists(file) || !fs::is_directory(toDirectory)) {
        Kravlo::debugLog("[Kravlo] Failed to move file, inputs invalid");
        return false;
    }
    if (auto moved = files::move(file, toDirectory / file.filename(), true); !moved) {
        Kravlo::debugLog(fmt::format("[Kravlo] Failed to move file: {}", moved.error().description()));
        return false;
    }
    return true;
}

bool CLSSDKController::moveItems(const fs::path& from, const fs::path& to) {
    bool ok = false;
    for (const std::string& name : listing(from, &ok)) {
        if (!moveFile(from / name, to)) return false;
    }
    return ok;
}

bool CLSSDKController::removeFile(const fs::path& file) {
    if (auto removed = files::remove(file); !removed) {
        Kravlo::debugLog(fmt::format("[Kravlo] Failed to remove file '{}' : {}", file.string(), removed.error().description()));
        return false;
    }
    return true;
}

void CLSSDKController::removeContents(const fs::path& folder) {
    for (const std::string& name : listing(folder)) removeFile(folder / name);
}

bool CLSSDKController::ensureReasonableFileAtPath(const fs::path& path) {
    auto attributes = files::attributes(path);
    if (!attributes) {
        Kravlo::debugLog(fmt::format("[Kravlo] Could not get file attributes for {} {}", path.string(),
                             attributes.error().description()));
        return false;
    }
    // Only a regular file is ever read (never through a link).
    if (attributes->type != platform::files::FileType::Regular) return false;
    if (attributes->size <= kMaxFileSize) return true;
    Kravlo::debugLog(fmt::format("[Kravlo] File too large to submit {}", path.string()));
    if (auto removed = files::remove(path); !removed) {
        Kravlo::debugLog(fmt::format("[Kravlo] Unable to remove file at path {} {}", path.string(),
                             removed.error().description()));
        return false;
    }
    const std::string marker = fmt::format("Original file size: {}\n", static_cast<long long>(attributes->size));
    if (auto written = files::writeAtomically(path, marker, kFileMode); !written) {
        Kravlo::debugLog(fmt::format("[Kravlo] Unable to write large file marker at {} {}", path.string(),
                             written.error().description()));
        return false;
    }
    return true;
}

std::optional<fs::path> CLSSDKController::processRecordFile(const fs::path& record) {
    if (!ensureReasonableFileAtPath(record)) {
        Kravlo::debugLog(fmt::format("[Kravlo] Unable to safely read file at {}", record.string()));
        return std::nullopt;
    }
    const fs::path report = withExtension(record, ".cls");
    const fs::path log = withExtension(record, ".clslog");
    CLSCrashFile file(record);
    if (!file.isValid()) {
        Kravlo::debugLog("[Kravlo] Unable to process clsrecord file");
        return std::nullopt;
    }
    if (auto* d = delegate_.load()) d->controllerWillProcessFile(*this, file);
    if (!file.writeCLSFileToPath(report)) {
        Kravlo::debugLog("[Kravlo] Unable to write cls file");
        return std::nullopt;
    }
    if (files::exists(log)) removeFile(log);
    removeFile(record);
    return report;
}

void CLSSDKController::processExistingRecords(bool permissionGranted) {
    // Files left by an interrupted pass.
    if (!moveItems(processingPath(), invalidPath())) {
        Kravlo::debugLog("[Kravlo] Unable to move preexisting crashes, reporting cannot continue safely.");
        return;
    }
    bool moving = true;
    for (const std::string& name : listing(cachePath_)) {
        const fs::path path = cachePath_ / name;
        const std::string extension = path.extension().string();
        if ((extension != ".clsrecord" && extension != ".clslog") || name.ends_with("session.clslog")) continue;
        if (files::typeOf(path) == platform::files::FileType::Directory) continue;
        if (moving) moving = moveFile(path, processingPath());
    }
    for (const std::string& name : listing(processingPath())) {
        const fs::path record = processingPath() / name;
        if (record.extension() != ".clsrecord") continue;
        if (auto report = processRecordFile(record)) {
            Kravlo::debugLog("[Kravlo] Processed file successfully");
            if (moving) moving = moveFile(*report, preparedPath());
        } else {
            moveFile(record, invalidPath());
            if (const fs::path log = withExtension(record, ".clslog"); files::exists(log)) moveFile(log, invalidPath());
        }
    }

    submitInvalidFiles();

    if (listing(preparedPath()).empty()) {
        // Reports whose sending failed wait in "sendable": a new pass (after
        // the retry's settings reload) sends them.
        if (!listing(sendablePath()).empty()) {
            submitFiles();
            return;
        }
        Kravlo::debugLog("[Kravlo] No prepared files found, submission process complete");
        return;
    }
    if (settings_ && settings_->shouldRequestPermissionToSubmit() && !permissionGranted) {
        displayPermissionAlert();
        return;
    }
    if (!moveItems(preparedPath(), sendablePath())) {
        Kravlo::debugLog("[Kravlo] Unable to move processed crashes to outbox");
        return;
    }
    submitFiles();
}

// The permission prompt.

void CLSSDKController::displayPermissionAlert() {
    const std::string title = settings_->interactivePromptTitle();
    const std::string message = settings_->interactivePromptMessage();
    const std::string cancel = settings_->interactivePromptCancelTitle();
    const std::string send = settings_->interactivePromptSendTitle();
    const std::optional<std::string> always =
        settings_->shouldIncludeInteractiveAlwaysSendOption()
            ? std::optional<std::string>(settings_->interactivePromptAlwaysSendTitle())
            : std::nullopt;
    Kravlo::debugLog("[Kravlo] Displaying permission alert");
    sendButtonIndex_ = kNoButton;
    alwaysSendButtonIndex_ = kNoButton;
    auto self = shared_from_this();
    platform::DispatchQueue::main().async([self, title, message, cancel, send, always] {
        auto alert = platform::UIAlertView::create(title, message, self, cancel);
        const std::int64_t sendIndex = alert->addButtonWithTitle(send);
        const std::int64_t alwaysIndex = always ? alert->addButtonWithTitle(*always) : kNoButton;
        self->queue_->sync([&] {
            self->alert_ = alert;
            self->sendButtonIndex_ = sendIndex;
            self->alwaysSendButtonIndex_ = alwaysIndex;
        });
        alert->show();
    });
}

void CLSSDKController::clickedButtonAtIndex(platform::UIAlertView& alert, std::int64_t buttonIndex) {
    auto self = shared_from_this();
    bool ours = false;
    queue_->sync([&] {
        ours = alert_.get() == &alert;
        if (ours) alert_.reset();
    });
    if (!ours) return;
    const bool cancel = buttonIndex == alert.cancelButtonIndex();
    queue_->async([self, cancel, buttonIndex] {
        if (cancel) self->ignoreReports();
        else self->submitReportsSettingAlwaysFlag(buttonIndex == self->alwaysSendButtonIndex_);
    });
}

void CLSSDKController::submitReportsSettingAlwaysFlag(bool always) {
    if (always) CLSSettings::setUserDesiresReportsAlwaysBeSent(true);
    if (!moveItems(preparedPath(), sendablePath())) {
        Kravlo::debugLog("[Kravlo] Unable to move processed crashes to outbox");
        return;
    }
    submitFiles();
}

void CLSSDKController::ignoreReports() {
    Kravlo::debugLog("[Kravlo] Ignoring Reports");
    removeContents(preparedPath());
    removeContents(sendablePath());
}

// Sending.

std::optional<platform::URL> CLSSDKController::reportsURL() const {
    return settings_ ? settings_->reportsURL() : std::nullopt;
}

void CLSSDKController::submitFiles() {
    bool ok = false;
    auto names = listing(sendablePath(), &ok);
    if (!ok) {
        Kravlo::debugLog("[Kravlo] Unable to get sendable files");
        return;
    }
    if (names.empty()) {
        Kravlo::debugLog("[Kravlo] No sendable files, submission process complete");
        auto self = shared_from_this();
        platform::DispatchQueue::main().async([self] {
            if (auto* d = self->delegate_.load()) d->controllerCompletedSubmissions(*self);
        });
        return;
    }
    if (!settingsClient_) return;
    const fs::path file = sendablePath() / names.front();
    Kravlo::debugLog("[Kravlo] Submitting files");
    auto self = shared_from_this();
    if (!isRegularFile(file)) {
        // Nothing but a regular file is ever read or sent.
        if (!moveFile(file, invalidPath())) removeFile(file);
        submitFiles();
        return;
    }
    if (!ensureReasonableFileAtPath(file)) {
        Kravlo::debugLog(fmt::format("[Kravlo] Submission retry scheduled ({})", retryInterval_));
        queue_->after(static_cast<double>(retryInterval_), [self] {
            self->retryInterval_ = std::min(self->retryInterval_ * 2, kMaxRetry);
            self->submitFiles();
        });
        return;
    }
    settingsClient_->submitCLSFileAtPath(file, reportsURL(), [self, file](std::optional<platform::Error> error) {
        self->queue_->async([self, file, error] {
            if (!error) {
                self->retryInterval_ = kFirstRetry;
                Kravlo::debugLog("[Kravlo] Submitted file successfully");
                if (self->removeFile(file)) self->submitFiles();
            } else if (error->domain == CLSClientBase::kErrorDomain && error->code == -5) {
                Kravlo::debugLog("[Kravlo] Submission rejected");
                self->moveFile(file, self->invalidPath());
                self->submitFiles();
            } else {
                Kravlo::debugLog(fmt::format("[Kravlo] Submission retry scheduled ({})", self->retryInterval_));
                self->queue_->after(static_cast<double>(self->retryInterval_), [self] {
                    self->retryInterval_ = std::min(self->retryInterval_ * 2, kMaxRetry);
                    self->loadSettings([self] { self->startReportCollection(); });
                });
            }
        });
    });
}

void CLSSDKController::submitInvalidFiles() {
    std::vector<std::string> names;
    for (std::string& name : listing(invalidPath())) {
        if (!name.starts_with(".")) names.push_back(std::move(name));
    }
    if (names.empty()) {
        Kravlo::debugLog("[Kravlo] Alternate file submission complete");
        return;
    }
    if (!settingsClient_) return;
    const fs::path file = invalidPath() / names.front();
    Kravlo::debugLog("[Kravlo] Submitting alternate files");
    auto self = shared_from_this();
    auto retry = [self] {
        Kravlo::debugLog(fmt::format("[Kravlo] Alternate submission retry scheduled ({})", static_cast<long long>(kInvalidRetry)));
        self->queue_->after(kInvalidRetry, [self] { self->submitInvalidFiles(); });
    };
    if (!isRegularFile(file)) {
        // A link or another kind of item is dropped unread.
        if (removeFile(file)) submitInvalidFiles();
        return;
    }
    if (!ensureReasonableFileAtPath(file)) {
        retry();
        return;
    }
    settingsClient_->submitInvalidRecordAtPath(file, reportsURL(), [self, file, retry](std::optional<platform::Error> error) {
        const bool rejected = error && error->domain == CLSClientBase::kErrorDomain && error->code == -5;
        if (error && !rejected) {
            self->queue_->async(retry);
            return;
        }
        Kravlo::debugLog(rejected ? "[Kravlo] Alternate file rejected by server, giving up"
                          : "[Kravlo] Submitted alternate file successfully");
        self->queue_->async([self, file] {
            if (self->removeFile(file)) self->submitInvalidFiles();
        });
    });
}
