/*
 * Runs the reporter's start-up and report delivery on one serial queue. It makes its folder tree,
 * reads cached settings or fetches new ones, and caches them in a folder named by the endpoint's
 * SHA-1. Crash records then move through the processing, prepared, sendable and invalid folders
 * and are sent through the settings client. Queued work captures a shared_ptr to the controller,
 * so a shared_ptr must own it before any flow starts. Client and main-thread callbacks hop back
 * onto the queue before touching state, the getters read state through a synchronous call on the
 * queue, and file work goes through folder handles that setup() opens.
 */
#include "CLSSDKController.h"

#include <fmt/format.h>

#include <algorithm>

#include "CLSCrashFile.h"
#include "Kravlo.h"
#include "crashreporter/crashtime/CLSContext.h"
#include "platform/Bundle.h"
#include "platform/Digest.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/ServiceSettings.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;
namespace files = platform::files;

namespace {

// Every folder the controller makes is owner-only, and every file it writes is owner read/write
// only.
constexpr std::uint32_t kFolderMode = 0700;
constexpr std::uint32_t kFileMode = 0600;
constexpr std::string_view kSettingsFileName = "settings.plist";

bool isRegularFile(const platform::FolderHandle& folder, const std::string& name) {
    return folder.typeOf(name) == platform::files::FileType::Regular;
}

// "a.clsrecord" with ".cls" becomes "a.cls"; a name without an extension gets one appended.
std::string withExtension(const std::string& name, const char* extension) {
    return fs::path(name).replace_extension(extension).string();
}

}  // namespace

// setup() treats the root's parent as the caches folder: a root "/Caches/reporter" with bundle
// "app.id" opens "/Caches", then makes "reporter" and "app.id".
CLSSDKController::CLSSDKController(fs::path root, std::string bundleId)
    : cachePath_(std::move(root) / bundleId), queue_(platform::DispatchQueue::createSerial("com.kravlo.submission")) {}

CLSSDKController::~CLSSDKController() = default;

void CLSSDKController::setDelegate(CLSSDKControllerDelegate* delegate, bool waitForQueue) {
    // Setting a delegate, not waiting, or already running on the queue: assign at once. Clearing
    // with waitForQueue assigns inside a synchronous call, so a block already running on the queue
    // finishes before the delegate goes away.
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
    // The main bundle's endpoint string, when present, goes through CLSAPIEndpointOverride first.
    // Without an override the service setting is used, and an empty setting means there is no
    // endpoint.
    if (auto override = CLSAPIEndpointOverride(info)) return platform::URL::parse(*override);
    const std::string setting = platform::ServiceSettings::string("Kravlo", "SettingsURL");
    if (setting.empty()) return std::nullopt;
    return platform::URL::parse(setting);
}

std::string CLSSDKController::settingsFolderName() const {
    const std::string endpoint = settingsEndpoint_ ? settingsEndpoint_->absoluteString() : std::string();
    // Without an endpoint the name is the SHA-1 of the empty string, so those runs share one
    // folder. Settings fetched from different endpoints never share a cache file.
    return platform::hexString(platform::Digest::sha1(endpoint));
}

fs::path CLSSDKController::settingsCachePath() const {
    return cachePath_ / settingsFolderName() / std::string(kSettingsFileName);
}

bool CLSSDKController::setup() {
    // The caches folder is the application's own (links on the way to it
    // are followed); below it every folder is the reporter's.
    auto fail = [](const platform::Error& error) {
        Kravlo::debugLog(fmt::format("[Kravlo] Unable to create directory {}", error.description()));
        return false;
    };
    // The three levels are opened in order, and each later folder is made relative to the handle
    // before it; the first failure is logged and ends setup.
    auto caches = platform::FolderHandle::open(cachePath_.parent_path().parent_path(), kFolderMode);
    if (!caches) return fail(caches.error());
    auto root = caches->makeChild(cachePath_.parent_path().filename().string(), kFolderMode);
    if (!root) return fail(root.error());
    auto crash = root->makeChild(cachePath_.filename().string(), kFolderMode);
    if (!crash) return fail(crash.error());
    crashFolder_ = std::move(*crash);
    // Each subfolder is made under the crash folder; on a failure the handles already assigned
    // stay open.
    const std::pair<platform::FolderHandle*, const char*> folders[] = {
        {&processing_, "processing"}, {&prepared_, "prepared"}, {&invalid_, "invalid"},
        {&sendable_, "sendable"},     {&analytics_, "analytics"},
    };
    for (const auto& [folder, name] : folders) {
        auto made = crashFolder_.makeChild(name, kFolderMode);
        if (!made) return fail(made.error());
        *folder = std::move(*made);
    }
    return true;
}

std::shared_ptr<CLSSettings> CLSSDKController::readCachedSettings() {
    const fs::path path = settingsCachePath();
    auto folder = crashFolder_.makeChild(settingsFolderName(), kFolderMode);
    const std::string name(kSettingsFileName);
    // A missing folder or file simply answers nullptr, with nothing logged and nothing removed.
    if (!folder || !folder->exists(name)) return nullptr;
    // The read is capped at the cache limit, so an oversized file counts as unreadable.
    auto bytes = folder->readFile(name, CLSSettings::cacheLimits().maxBytes);
    std::optional<platform::Error> unreadable;
    std::shared_ptr<CLSSettings> cached;
    if (!bytes) {
        unreadable = bytes.error();
    } else if (auto value = CLSSettings::parseCache(*bytes); !value) {
        unreadable = value.error();
    } else {
        // withCacheValue may still answer nullptr for a readable file; that file is kept, because
        // only a read or parse failure removes it.
        cached = CLSSettings::withCacheValue(path, *value);
    }
    if (unreadable) {
        // Whatever it is (too large, too deep, garbage, a link), it is not
        // read again: the settings are fetched anew.
        platform::log("[Kravlo] The settings cache {} cannot be read ({}): removed, the settings are fetched again",
                      path.string(), unreadable->localizedDescription());
        if (auto removed = folder->remove(name); !removed)
            platform::log("[Kravlo] Failed to remove file '{}' : {}", path.string(), removed.error().description());
    }
    return cached;
}

// The answer is written to the endpoint's folder; a failure anywhere is logged once, and the
// caller falls back to the answer in memory.
bool CLSSDKController::cacheSettings(const platform::Value& answer) {
    std::optional<platform::Error> failure;
    if (auto folder = crashFolder_.makeChild(settingsFolderName(), kFolderMode); !folder) {
        failure = folder.error();
    } else if (auto bytes = CLSSettings::cacheData(answer); !bytes) {
        failure = bytes.error();
    } else if (auto written = folder->writeFile(kSettingsFileName, *bytes, kFileMode); !written) {
        failure = written.error();
    }
    if (failure) {
        platform::log("[Kravlo] Could not cache settings to disk ({}): this run uses the answer as it came",
                      failure->localizedDescription());
        return false;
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
    // The delegate pointer is loaded once, so a concurrent clear cannot make it null between the
    // check and the call. Null settings notify nobody.
    if (auto* d = delegate_.load(); d && settings) d->controllerDidLoadSettings(*this, *settings);
}

// The start-up flow.

void CLSSDKController::beginStartupFlowAfterDelay(double delay) {
    auto self = shared_from_this();
    queue_->async([self, delay] {
        // The folders, unless setup() took them already.
        if (!self->crashFolder_ && !self->setup()) return;
        self->delay_ = delay;
        self->settings_ = self->readCachedSettings();
        if (self->settings_) self->didLoadSettings(self->settings_);
        const std::string stored =
            platform::UserDefaults::standardUserDefaults().stringForKey(kBuildInstanceKey).value_or("");
        // No settings client counts as a first launch. Otherwise the client's build instance is
        // compared with the one stored after the last successful load.
        const bool firstLaunchOfBuild =
            !self->settingsClient_ || self->settingsClient_->instanceIdentifier() != stored;
        // Example: cached settings present, not in debug mode, not outdated and the same instance
        // give a delay and then processing, with no fetch; the delegate was already told of the
        // cached settings.
        const bool shouldLoad =
            !self->settings_ || Kravlo::debugMode() || self->settings_->isOutdated() || firstLaunchOfBuild;
        if (shouldLoad) {
            // After a fetch the delegate is told again, this time with the new settings.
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
        // While a retry is scheduled, any other call is dropped and its completion never runs; the
        // retry carries its own completion.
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
        // Without a client or an endpoint the load fails and is retried every kSettingsRetry
        // seconds, with no limit.
        if (!self->settingsClient_ || !self->settingsEndpoint_) {
            failed();
            return;
        }
        self->settingsClient_->loadSettingsWithCompletion([self, completion,
                                                          failed](platform::Expected<platform::Value> answer) {
            if (!answer) {
                // An answer that came but cannot be used (too long, too deep,
                // no dictionary) is said, not only in debug mode; the
                // reports wait for the next load.
                if (answer.error().domain != platform::kURLErrorDomain)
                    platform::log("[Kravlo] {}; the settings are asked for again in {} s",
                                  answer.error().localizedDescription(), static_cast<long long>(kSettingsRetry));
                self->queue_->async(failed);
                return;
            }
            const std::string instance = self->settingsClient_->instanceIdentifier();
            // The build instance is stored only after a usable answer, so a failed load leaves the
            // next launch counting as a first launch.
            platform::DispatchQueue::main().async([instance] {
                auto& defaults = platform::UserDefaults::standardUserDefaults();
                defaults.setObject(platform::Value(instance), kBuildInstanceKey);
                defaults.synchronize();
            });
            self->queue_->async([self, completion, settings = std::move(*answer)] {
                self->retrying_ = false;
                std::shared_ptr<CLSSettings> fresh;
                // Reading back what was just cached gives this run the same settings a later
                // launch will read from disk.
                if (self->cacheSettings(settings)) fresh = self->readCachedSettings();
                // Not cached, or of another settings_version (never read
                // back): the answer serves this run as it came, its missing
                // values answering their defaults.
                if (!fresh) fresh = std::make_shared<CLSSettings>(self->settingsCachePath(), settings);
                self->settings_ = fresh;
                Kravlo::debugLog("[Kravlo] Settings loaded");
                if (completion) completion();
            });
        });
    });
}

void CLSSDKController::onboardOrStartReportCollection() {
    // An app needing onboarding is only configured; the reload after configuring passes no
    // completion, so collection does not start on this path.
    if (settings_ && settings_->appNeedsOnboarding()) {
        Kravlo::debugLog("[Kravlo] Application not yet configured");
        configure(true);
        return;
    }
    // The update runs alongside collection, which starts at once.
    if (settings_ && settings_->requiresUpdate()) configure(false);
    startReportCollection();
}

void CLSSDKController::configure(bool asNewApp) {
    Kravlo::debugLog("[Kravlo] Configuring application");
    auto self = shared_from_this();
    // Reads settings_, so this is called on the queue.
    const auto url = settings_ ? settings_->appURL() : std::nullopt;
    // Without a client, configuring ends silently with no retry.
    if (!settingsClient_) return;
    settingsClient_->configureApplicationUsingURL(url, asNewApp, [self, asNewApp](std::optional<platform::Error> error) {
        if (error) {
            self->queue_->async([self, asNewApp, description = error->description()] {
                Kravlo::debugLog(fmt::format("[Kravlo] failed to configure {}", description));
                // Failures retry after kConfigureRetry with the same asNewApp, as many times as it
                // takes.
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
        // Uses the delay saved by beginStartupFlowAfterDelay.
        startReportingAfterDelay(delay_);
    } else {
        Kravlo::debugLog("[Kravlo] Crash report collection disabled");
    }
}

void CLSSDKController::startReportingAfterDelay(double delay) {
    Kravlo::debugLog(fmt::format("[Kravlo] Starting report processing in {:.1f} second(s)...", delay));
    auto self = shared_from_this();
    // A pass started here never has permission granted yet.
    queue_->after(delay, [self] { self->processExistingRecords(false); });
}

// Files.

std::vector<std::string> CLSSDKController::listing(const platform::FolderHandle& folder, bool* ok) const {
    // A failed listing answers empty, and sets *ok false when asked; callers passing no ok cannot
    // tell a failure from an empty folder.
    auto names = folder.list();
    if (ok) *ok = names.has_value();
    return names ? std::move(*names) : std::vector<std::string>{};
}

bool CLSSDKController::moveFile(const platform::FolderHandle& from, const std::string& name,
                                const platform::FolderHandle& to) {
    // !to means the destination handle is not open. The file keeps its name in the destination.
    if (!from.exists(name) || !to) {
        Kravlo::debugLog("[Kravlo] Failed to move file, inputs invalid");
        return false;
    }
    if (auto moved = from.move(name, to, name, true); !moved) {
        Kravlo::debugLog(fmt::format("[Kravlo] Failed to move file: {}", moved.error().description()));
        return false;
    }
    return true;
}

bool CLSSDKController::moveItems(const platform::FolderHandle& from, const platform::FolderHandle& to) {
    bool ok = false;
    // The loop stops at the first failed move. An empty folder answers true, and a failed listing
    // answers false.
    for (const std::string& name : listing(from, &ok)) {
        if (!moveFile(from, name, to)) return false;
    }
    return ok;
}

bool CLSSDKController::removeFile(const platform::FolderHandle& folder, const std::string& name) {
    if (auto removed = folder.remove(name); !removed) {
        Kravlo::debugLog(fmt::format("[Kravlo] Failed to remove file '{}' : {}", (folder.path() / name).string(),
                                     removed.error().description()));
        return false;
    }
    return true;
}

void CLSSDKController::removeContents(const platform::FolderHandle& folder) {
    // Each failure is logged and skipped.
    for (const std::string& name : listing(folder)) removeFile(folder, name);
}

bool CLSSDKController::ensureReasonableFile(const platform::FolderHandle& folder, const std::string& name) {
    const fs::path path = folder.path() / name;
    auto size = folder.size(name);
    // The size is looked up before the type check, so a missing item fails here with its error
    // logged.
    if (!size) {
        Kravlo::debugLog(fmt::format("[Kravlo] Could not get file attributes for {} {}", path.string(),
                                     size.error().description()));
        return false;
    }
    // Only a regular file is ever read (never through a link).
    if (!isRegularFile(folder, name)) return false;
    // A file over kMaxFileSize is replaced by a short text such as "Original file size: 12345\n",
    // so the slot is still sent while its contents are dropped; after that the function answers
    // true.
    if (*size <= kMaxFileSize) return true;
    Kravlo::debugLog(fmt::format("[Kravlo] File too large to submit {}", path.string()));
    if (auto removed = folder.remove(name); !removed) {
        Kravlo::debugLog(fmt::format("[Kravlo] Unable to remove file at path {} {}", path.string(),
                                     removed.error().description()));
        return false;
    }
    const std::string marker = fmt::format("Original file size: {}\n", static_cast<long long>(*size));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(marker.data());
    if (auto written = folder.writeFile(name, std::span(bytes, marker.size()), kFileMode); !written) {
        Kravlo::debugLog(fmt::format("[Kravlo] Unable to write large file marker at {} {}", path.string(),
                                     written.error().description()));
        return false;
    }
    return true;
}

std::optional<std::string> CLSSDKController::processRecordFile(const std::string& record) {
    // Turns "x.clsrecord" in processing into "x.cls" there. On success the record and its
    // "x.clslog" are removed; removal failures are only logged, and the report name is still
    // answered.
    if (!ensureReasonableFile(processing_, record)) {
        Kravlo::debugLog(fmt::format("[Kravlo] Unable to safely read file at {}", (processing_.path() / record).string()));
        return std::nullopt;
    }
    const std::string report = withExtension(record, ".cls");
    const std::string log = withExtension(record, ".clslog");
    // Read and written through the folder's descriptor.
    CLSCrashFile file(processing_.pathThrough(record));
    if (!file.isValid()) {
        Kravlo::debugLog("[Kravlo] Unable to process clsrecord file");
        return std::nullopt;
    }
    // The delegate sees the parsed record before the .cls file is written.
    if (auto* d = delegate_.load()) d->controllerWillProcessFile(*this, file);
    if (!file.writeCLSFileToPath(processing_.pathThrough(report))) {
        Kravlo::debugLog("[Kravlo] Unable to write cls file");
        return std::nullopt;
    }
    if (processing_.exists(log)) removeFile(processing_, log);
    removeFile(processing_, record);
    return report;
}

void CLSSDKController::processExistingRecords(bool permissionGranted) {
    // Files left by an interrupted pass.
    if (!moveItems(processing_, invalid_)) {
        Kravlo::debugLog("[Kravlo] Unable to move preexisting crashes, reporting cannot continue safely.");
        return;
    }
    // After the first failed move no further moves happen in this pass. That includes the moves to
    // prepared below: such a .cls then stays in processing, and the next pass moves it to invalid.
    bool moving = true;
    for (const std::string& name : listing(crashFolder_)) {
        const std::string extension = fs::path(name).extension().string();
        // Takes top-level .clsrecord and .clslog files, leaving any name that ends in
        // "session.clslog" (such as "abc_session.clslog") where it is.
        if ((extension != ".clsrecord" && extension != ".clslog") || name.ends_with("session.clslog")) continue;
        if (crashFolder_.typeOf(name) == platform::files::FileType::Directory) continue;
        if (moving) moving = moveFile(crashFolder_, name, processing_);
    }
    for (const std::string& name : listing(processing_)) {
        // Only records are processed; their .clslog companions are handled along with them.
        if (fs::path(name).extension() != ".clsrecord") continue;
        if (auto report = processRecordFile(name)) {
            Kravlo::debugLog("[Kravlo] Processed file successfully");
            if (moving) moving = moveFile(processing_, *report, prepared_);
        } else {
            // A record that fails goes to invalid together with its .clslog, if one exists.
            moveFile(processing_, name, invalid_);
            if (const std::string log = withExtension(name, ".clslog"); processing_.exists(log))
                moveFile(processing_, log, invalid_);
        }
    }

    // Starts the alternate-file chain, which goes on through client callbacks without holding up
    // this pass.
    submitInvalidFiles();

    if (listing(prepared_).empty()) {
        // Reports whose sending failed wait in "sendable": a new pass (after
        // the retry's settings reload) sends them.
        if (!listing(sendable_).empty()) {
            submitFiles();
            return;
        }
        Kravlo::debugLog("[Kravlo] No prepared files found, submission process complete");
        return;
    }
    // The files stay in prepared while the alert is up; clickedButtonAtIndex resumes the flow. The
    // prompt is shown only when settings exist.
    if (settings_ && settings_->shouldRequestPermissionToSubmit() && !permissionGranted) {
        displayPermissionAlert();
        return;
    }
    if (!moveItems(prepared_, sendable_)) {
        Kravlo::debugLog("[Kravlo] Unable to move processed crashes to outbox");
        return;
    }
    submitFiles();
}

// The permission prompt.

void CLSSDKController::displayPermissionAlert() {
    // The texts are read on the queue before the hop to the main thread.
    const std::string title = settings_->interactivePromptTitle();
    const std::string message = settings_->interactivePromptMessage();
    const std::string cancel = settings_->interactivePromptCancelTitle();
    const std::string send = settings_->interactivePromptSendTitle();
    const std::optional<std::string> always =
        settings_->shouldIncludeInteractiveAlwaysSendOption()
            ? std::optional<std::string>(settings_->interactivePromptAlwaysSendTitle())
            : std::nullopt;
    Kravlo::debugLog("[Kravlo] Displaying permission alert");
    // Until the main thread records the new indexes, no button index matches the always-send
    // button.
    sendButtonIndex_ = kNoButton;
    alwaysSendButtonIndex_ = kNoButton;
    auto self = shared_from_this();
    platform::DispatchQueue::main().async([self, title, message, cancel, send, always] {
        // The buttons are cancel, then send, then always-send when it is offered; the indexes are
        // stored on the queue before the alert is shown.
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
    // Only the alert recorded last is acted on, and only once, because it is cleared here.
    queue_->sync([&] {
        ours = alert_.get() == &alert;
        if (ours) alert_.reset();
    });
    if (!ours) return;
    const bool cancel = buttonIndex == alert.cancelButtonIndex();
    queue_->async([self, cancel, buttonIndex] {
        // Cancel deletes the reports waiting in prepared and in sendable. Any other button sends
        // them, setting the always flag only for the recorded always-send index.
        if (cancel) self->ignoreReports();
        else self->submitReportsSettingAlwaysFlag(buttonIndex == self->alwaysSendButtonIndex_);
    });
}

void CLSSDKController::submitReportsSettingAlwaysFlag(bool always) {
    // The preference is stored before the files move, so it holds even if the move fails.
    if (always) CLSSettings::setUserDesiresReportsAlwaysBeSent(true);
    if (!moveItems(prepared_, sendable_)) {
        Kravlo::debugLog("[Kravlo] Unable to move processed crashes to outbox");
        return;
    }
    submitFiles();
}

void CLSSDKController::ignoreReports() {
    Kravlo::debugLog("[Kravlo] Ignoring Reports");
    // Removal also takes reports from earlier passes that were waiting in sendable.
    removeContents(prepared_);
    removeContents(sendable_);
}

// Sending.

std::optional<platform::URL> CLSSDKController::reportsURL() const {
    return settings_ ? settings_->reportsURL() : std::nullopt;
}

void CLSSDKController::submitFiles() {
    bool ok = false;
    // Files are sent one at a time, each success calling submitFiles again, until the folder is
    // empty; then the delegate is told on the main thread.
    auto names = listing(sendable_, &ok);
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
    // Without a client the chain stops, and the files stay for a later pass.
    if (!settingsClient_) return;
    const std::string name = names.front();
    Kravlo::debugLog("[Kravlo] Submitting files");
    auto self = shared_from_this();
    if (!isRegularFile(sendable_, name)) {
        // Nothing but a regular file is ever read or sent.
        if (!moveFile(sendable_, name, invalid_)) removeFile(sendable_, name);
        submitFiles();
        return;
    }
    // Oversized files come back true here as markers, so this fails only on unreadable attributes,
    // a wrong type or a failed replacement.
    if (!ensureReasonableFile(sendable_, name)) {
        Kravlo::debugLog(fmt::format("[Kravlo] Submission retry scheduled ({})", retryInterval_));
        queue_->after(static_cast<double>(retryInterval_), [self] {
            // The interval doubles when the timer fires, capped at kMaxRetry, so waits run r, 2r,
            // 4r and so on.
            self->retryInterval_ = std::min(self->retryInterval_ * 2, kMaxRetry);
            self->submitFiles();
        });
        return;
    }
    settingsClient_->submitCLSFileAtPath(sendable_.pathThrough(name), reportsURL(),
                                         [self, name](std::optional<platform::Error> error) {
        self->queue_->async([self, name, error] {
            if (!error) {
                // Success resets the backoff. The next file is sent only if this one was removed;
                // otherwise the chain stops and the file stays for the next pass.
                self->retryInterval_ = kFirstRetry;
                Kravlo::debugLog("[Kravlo] Submitted file successfully");
                if (self->removeFile(self->sendable_, name)) self->submitFiles();
            } else if (error->domain == CLSClientBase::kErrorDomain && error->code == -5) {
                Kravlo::debugLog("[Kravlo] Submission rejected");
                self->moveFile(self->sendable_, name, self->invalid_);
                self->submitFiles();
            } else {
                Kravlo::debugLog(fmt::format("[Kravlo] Submission retry scheduled ({})", self->retryInterval_));
                self->queue_->after(static_cast<double>(self->retryInterval_), [self] {
                    self->retryInterval_ = std::min(self->retryInterval_ * 2, kMaxRetry);
                    // Other errors wait, reload the settings and start a new pass, which sends
                    // sendable again.
                    self->loadSettings([self] { self->startReportCollection(); });
                });
            }
        });
    });
}

void CLSSDKController::submitInvalidFiles() {
    std::vector<std::string> names;
    // Hidden names are skipped. Files go one at a time, and each one finished, sent or rejected,
    // is removed before the next.
    for (std::string& name : listing(invalid_)) {
        if (!name.starts_with(".")) names.push_back(std::move(name));
    }
    if (names.empty()) {
        Kravlo::debugLog("[Kravlo] Alternate file submission complete");
        return;
    }
    if (!settingsClient_) return;
    const std::string name = names.front();
    Kravlo::debugLog("[Kravlo] Submitting alternate files");
    auto self = shared_from_this();
    auto retry = [self] {
        Kravlo::debugLog(fmt::format("[Kravlo] Alternate submission retry scheduled ({})", static_cast<long long>(kInvalidRetry)));
        self->queue_->after(kInvalidRetry, [self] { self->submitInvalidFiles(); });
    };
    // If removing the item fails, the chain stops here.
    if (!isRegularFile(invalid_, name)) {
        // A link or another kind of item is dropped unread.
        if (removeFile(invalid_, name)) submitInvalidFiles();
        return;
    }
    // This retries at the fixed kInvalidRetry interval, with no backoff.
    if (!ensureReasonableFile(invalid_, name)) {
        retry();
        return;
    }
    settingsClient_->submitInvalidRecordAtPath(invalid_.pathThrough(name), reportsURL(),
                                               [self, name, retry](std::optional<platform::Error> error) {
        // A rejection counts as done: the file is dropped rather than retried.
        const bool rejected = error && error->domain == CLSClientBase::kErrorDomain && error->code == -5;
        if (error && !rejected) {
            self->queue_->async(retry);
            return;
        }
        Kravlo::debugLog(rejected ? "[Kravlo] Alternate file rejected by server, giving up"
                          : "[Kravlo] Submitted alternate file successfully");
        self->queue_->async([self, name] {
            if (self->removeFile(self->invalid_, name)) self->submitInvalidFiles();
        });
    });
}
