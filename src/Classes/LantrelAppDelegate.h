#pragma once

// The application delegate: one class for both devices, with a subclass for
// each (LantrelAppDelegate_iPhone, LantrelAppDelegate_iPad) that puts up the
// first screens. Reached from anywhere through sharedAppDelegate().
//
// What it does:
// - the first time the class is used, it registers the user defaults of the
//   bundle's "InitialDefaults" plist; a missing or unreadable plist is a
//   fault of the build and stops the program with an assertion;
// - the launch steps (the iPhone runs them, the iPad does not): start the
//   crash reporter with its API key (the service setting Kravlo.APIKey),
//   keep the archived iCloud identity token under
//   "com.zentak.quarlo.UbiquityIdentityToken" (removed when signed out),
//   and on systems before 4.0 open a launch URL at once;
// - becoming active: the root browser reloads and opens the file another
//   application handed over last;
// - handleOpenURL: a "db-" URL is the Dropbox sign-in return and goes to
//   the Dropbox browser of the root browser's storage-service chooser; any
//   other URL is a file handed over, copied into the Documents folder (under
//   a fresh numbered name when its name is taken) and opened when the
//   application becomes active;
// - services for the screens: URL completion of typed text, temporary file
//   paths, the network activity count, the clipboard's moving flag.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/URL.h"
#include "platform/Value.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIApplication.h"

namespace platform {
class UINavigationController;
class UIWindow;
}  // namespace platform

class RootViewController;

class LantrelAppDelegate : public platform::UIApplicationDelegate,
                           public platform::UIAlertViewDelegate,
                           public std::enable_shared_from_this<LantrelAppDelegate> {
public:
    static constexpr std::string_view kUbiquityIdentityTokenKey = "com.zentak.quarlo.UbiquityIdentityToken";

    LantrelAppDelegate();
    ~LantrelAppDelegate() override;

    // The class's first use: registers the initial defaults once per process.
    static void initialize();
    // The registration itself (tests run it again after resetting the defaults).
    static void registerInitialDefaults();
    // The running application's delegate (nothing when it is another class).
    static std::shared_ptr<LantrelAppDelegate> sharedAppDelegate();

    // The launch steps shared by the subclasses (see above).
    bool didFinishLaunchingWithOptions(platform::UIApplication& application, const platform::Value& options) override;
    void applicationDidBecomeActive(platform::UIApplication& application) override;
    std::optional<bool> handleOpenURL(platform::UIApplication& application, const platform::URL& url) override;

    // The window and the first screens (set by the main interface).
    std::shared_ptr<platform::UIWindow> window() const override { return window_; }
    void setWindow(std::shared_ptr<platform::UIWindow> window) { window_ = std::move(window); }
    std::shared_ptr<platform::UINavigationController> navigationController() const { return navigationController_; }
    void setNavigationController(std::shared_ptr<platform::UINavigationController> nav) {
        navigationController_ = std::move(nav);
    }
    std::shared_ptr<RootViewController> rootViewController() const { return rootViewController_; }
    void setRootViewController(std::shared_ptr<RootViewController> root) { rootViewController_ = std::move(root); }

    // Typed text as an http or https URL: blanks and tabs around it go; text
    // without "://" gets "http://" in front; another scheme, empty text or
    // text that is no URL give nothing.
    static std::optional<platform::URL> smartURLForString(std::string_view text);
    // A path in the temporary directory no one has used: "<prefix>-<UUID>".
    std::filesystem::path pathForTemporaryFileWithPrefix(std::string_view prefix) const;

    // The count of network operations under way, shown by the status bar's
    // activity indicator. Stopping more often than starting is a fault.
    void didStartNetworking();
    void didStopNetworking();
    std::int64_t networkingCount() const { return networkingCount_; }

    // True when the file on the clipboard was cut (paste moves it).
    bool movingFile() const { return movingFile_; }
    void setMovingFile(bool moving) { movingFile_ = moving; }

    // An alert titled "Alert" with the message and an "OK" button.
    void showAlert(const std::string& message);

protected:
    // Copies a handed-over file into the Documents folder and records it on
    // the root browser; false when it cannot be copied.
    bool importHandedOverFile(const platform::URL& url);

private:
    void startCrashReporter();
    void recordUbiquityIdentityToken();

    std::shared_ptr<platform::UIWindow> window_;
    std::shared_ptr<platform::UINavigationController> navigationController_;
    std::shared_ptr<RootViewController> rootViewController_;
    std::int64_t networkingCount_ = 0;
    bool movingFile_ = false;
};
