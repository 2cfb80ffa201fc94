#pragma once

// The reporter's workhorse after the start: it owns the crash-file folders,
// loads or reuses the service's settings, configures ("onboards") the
// application when the settings ask for it, turns crash records of earlier
// runs into report files and sends them one at a time, with retries.
//
// Folders (each 0700, files in them 0600): the crash-file folder
// <caches>/com.kravlo.data/<bundle id>/ holds the records and the crash
// marker, and below it "processing", "prepared", "invalid" and "sendable";
// the settings cache is <crash-file folder>/<SHA-1 of the settings
// endpoint>/settings.plist. A record goes crash-file folder -> processing
// -> (report) prepared -> sendable -> removed once sent; one that cannot be
// converted, or a report the service rejects, goes to invalid and is sent
// once more marked invalid. Only regular files are read or moved as
// records or reports: a symbolic link (or anything else) in these folders
// goes to invalid unread, and is removed from there unsent.
//
// The folders are held open (platform::FolderHandle) from setup() on, and
// every file of the flow is opened, made, moved and removed relative to
// them, never through a symbolic link: a link standing where one of the
// folders belongs (com.kravlo.data, the crash-file folder, the four
// folders above, "analytics", the settings folder) is removed at setup (or,
// for the settings folder, when the cache is read or written) and the
// folder made anew, so nothing is ever renamed, created or changed outside
// them.
//
// The settings cache is read within CLSSettings::cacheLimits(); a cache
// that cannot be read (too large, too deep, garbage, a link) is logged,
// removed and fetched again. A settings answer that cannot be cached is
// logged and used as it is for this run.
//
// Timing: settings failures retry after 600 s (calls in between are
// dropped); configuration failures after 60 s; report sends back off from
// 10 s, doubling to at most 300 s (a settings reload before each new pass),
// and return to 10 s after a success; invalid-file sends retry after 300 s.
// Timers run on the clock seam (manual time in tests).
//
// All state lives on the serial queue "com.kravlo.submission"; the user
// defaults write of the build instance, the permission alert and the
// delegate's callbacks run on the main queue.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CLSSettings.h"
#include "CLSSettingsClient.h"
#include "platform/DispatchQueue.h"
#include "platform/FolderHandle.h"
#include "platform/ui/UIAlertView.h"

class CLSCrashFile;
class CLSSDKController;

class CLSSDKControllerDelegate {
public:
    virtual ~CLSSDKControllerDelegate() = default;
    virtual void controllerCompletedSubmissions(CLSSDKController&) = 0;
    virtual void controllerWillProcessFile(CLSSDKController&, CLSCrashFile&) = 0;
    virtual void controllerCollectProcesses(CLSSDKController&, bool collect) = 0;
    // Optional: false when not implemented.
    virtual bool controllerDidLoadSettings(CLSSDKController&, const CLSSettings&) { return false; }
};

class CLSSDKController : public platform::UIAlertViewDelegate,
                         public std::enable_shared_from_this<CLSSDKController> {
public:
    static constexpr double kSettingsRetry = 600;
    static constexpr double kConfigureRetry = 60;
    static constexpr double kInvalidRetry = 300;
    static constexpr std::uint64_t kFirstRetry = 10;
    static constexpr std::uint64_t kMaxRetry = 300;
    static constexpr std::uint64_t kMaxFileSize = 1024 * 1024;
    static constexpr std::int64_t kNoButton = -1337;
    static constexpr std::string_view kBuildInstanceKey = "kravlo_build_instance_identifier";

    // root: <caches>/com.kravlo.data; the crash-file folder is root/bundleId.
    CLSSDKController(std::filesystem::path root, std::string bundleId);
    ~CLSSDKController() override;

    // The delegate is not owned; whoever clears it may free it once
    // setDelegate(nullptr) returned (it waits for the queue's current work,
    // unless waitForQueue is false: at process exit the queues may be gone).
    CLSSDKControllerDelegate* delegate() const { return delegate_.load(); }
    void setDelegate(CLSSDKControllerDelegate* delegate, bool waitForQueue = true);
    const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }

    const std::filesystem::path& cachePath() const { return cachePath_; }
    std::filesystem::path processingPath() const { return cachePath_ / "processing"; }
    std::filesystem::path preparedPath() const { return cachePath_ / "prepared"; }
    std::filesystem::path invalidPath() const { return cachePath_ / "invalid"; }
    std::filesystem::path sendablePath() const { return cachePath_ / "sendable"; }
    std::filesystem::path crashMarkerPath() const { return cachePath_ / "crash_marker"; }
    std::filesystem::path analyticsPath() const { return cachePath_ / "analytics"; }

    // The settings endpoint: Info.plist "KravloAPIEndpoint", else the
    // environment's, else the service setting Kravlo.SettingsURL; nothing
    // when none is set (no settings request is then made).
    static std::optional<platform::URL> defaultSettingsEndpoint();
    const std::optional<platform::URL>& settingsEndpoint() const { return settingsEndpoint_; }
    void setSettingsEndpoint(std::optional<platform::URL> endpoint) { settingsEndpoint_ = std::move(endpoint); }
    std::filesystem::path settingsCachePath() const;

    void setSettingsClient(std::shared_ptr<CLSSettingsClient> client) { settingsClient_ = std::move(client); }
    const std::shared_ptr<CLSSettingsClient>& settingsClient() const { return settingsClient_; }

    // Creates (or takes) the crash-file folder, the four folders and
    // "analytics", and holds them open; false at the first that cannot be
    // made. The start-up flow runs it first when it was not run.
    bool setup();

    // The flow (see the class comment); each runs its work on the queue.
    void beginStartupFlowAfterDelay(double delay);
    void loadSettings(std::function<void()> completion);
    void startReportingAfterDelay(double delay);
    void processExistingRecords(bool permissionGranted);
    void submitFiles();
    void submitInvalidFiles();

    // Parts of the flow, called on the queue.
    void onboardOrStartReportCollection();
    void configure(bool asNewApp);
    void startReportCollection();
    // A record of "processing" (by name) turned into a report there: the
    // report's name.
    std::optional<std::string> processRecordFile(const std::string& record);
    // Files over kMaxFileSize become a marker of their size (by name in one
    // of the folders); false when the file cannot be looked at or replaced.
    bool ensureReasonableFile(const platform::FolderHandle& folder, const std::string& name);
    void displayPermissionAlert();
    void submitReportsSettingAlwaysFlag(bool always);
    void ignoreReports();

    // What the queue holds (read through the queue).
    std::shared_ptr<CLSSettings> settings() const;
    std::uint64_t retryInterval() const;
    bool isRetrying() const;
    std::shared_ptr<platform::UIAlertView> crashReportSubmissionAlert() const;

    // The permission alert's answer.
    void clickedButtonAtIndex(platform::UIAlertView& alert, std::int64_t buttonIndex) override;
    bool alertViewCancel(platform::UIAlertView&) override { return true; }

private:
    void didLoadSettings(const std::shared_ptr<CLSSettings>& settings);
    // The cached settings, when they can be used; an unreadable cache is
    // removed (and logged).
    std::shared_ptr<CLSSettings> readCachedSettings();
    // Caches a settings answer; false (logged) when it cannot be.
    bool cacheSettings(const platform::Value& answer);
    bool moveItems(const platform::FolderHandle& from, const platform::FolderHandle& to);
    bool moveFile(const platform::FolderHandle& from, const std::string& name, const platform::FolderHandle& to);
    bool removeFile(const platform::FolderHandle& folder, const std::string& name);
    void removeContents(const platform::FolderHandle& folder);
    std::vector<std::string> listing(const platform::FolderHandle& folder, bool* ok = nullptr) const;
    std::optional<platform::URL> reportsURL() const;
    std::string settingsFolderName() const;

    std::filesystem::path cachePath_;
    // Held open from setup() on (read only after it).
    platform::FolderHandle crashFolder_, processing_, prepared_, invalid_, sendable_, analytics_;
    std::optional<platform::URL> settingsEndpoint_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    std::shared_ptr<CLSSettingsClient> settingsClient_;
    std::atomic<CLSSDKControllerDelegate*> delegate_{nullptr};
    // Queue state.
    std::shared_ptr<CLSSettings> settings_;
    std::uint64_t retryInterval_ = kFirstRetry;
    bool retrying_ = false;
    double delay_ = 0;
    std::int64_t sendButtonIndex_ = kNoButton;
    std::int64_t alwaysSendButtonIndex_ = kNoButton;
    std::shared_ptr<platform::UIAlertView> alert_;
};
