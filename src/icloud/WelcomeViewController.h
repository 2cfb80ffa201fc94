#pragma once

// The welcome screen of the iCloud browser, presented modally on the first
// use of the browser and whenever iCloud is unavailable or not turned on for
// the application. It shows one of two buttons:
// - "Start Using iCloud" (startCloudButton) when iCloud is available and the
//   user wants it ("userCloudPref"): the screen goes and posts "iCloud
//   Ready", on which the browser takes the iCloud manager back and lists;
// - "Set Up iCloud" (setupCloudButton) otherwise: the alert "Setup iCloud"
//   explains how to sign in when the user wants iCloud, or else the alert
//   "iCloud Disabled" offers "Turn On iCloud", which sets "userCloudPref"
//   and swaps the buttons at once when iCloud is there. When iCloud is
//   wanted but no account is there, both paths log why (the screen keeps
//   its set-up button).
// While it is shown the screen is the iCloud manager's delegate, so that a
// change of the account swaps the buttons too.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "iCloudDelegate.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIViewController.h"

namespace platform {
class UIButton;
class UILabel;
}  // namespace platform

class WelcomeViewController : public platform::UIViewController,
                              public iCloudDelegate,
                              public platform::UIAlertViewDelegate {
public:
    WelcomeViewController();
    ~WelcomeViewController() override;

    std::shared_ptr<platform::UIButton> startCloudButton() const { return startCloudButton_; }
    std::shared_ptr<platform::UIButton> setupCloudButton() const { return setupCloudButton_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    void iCloudAvailabilityDidChangeToState(bool available, const platform::Value& ubiquityToken,
                                            const std::optional<std::filesystem::path>& ubiquityContainer) override;

    // The buttons' actions.
    void startCloud();
    void setupCloud();
    // The answer to "iCloud Disabled".
    void clickedButtonAtIndex(platform::UIAlertView& alert, std::int64_t buttonIndex) override;

private:
    // Shows the start button when iCloud is available and wanted, else the
    // set-up button; the other one is invisible and takes no touches.
    void chooseButton(bool available);

    std::shared_ptr<platform::UILabel> message_;
    std::shared_ptr<platform::UIButton> startCloudButton_;
    std::shared_ptr<platform::UIButton> setupCloudButton_;
};
