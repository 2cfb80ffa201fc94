/*
 * Builds the welcome screen: a message label and two buttons that share one frame, only one of
 * them visible at a time. chooseButton decides which button shows, from the iCloud availability
 * and the stored preference. That decision is reached from three places: viewDidAppear, the
 * manager's availability callback and the answer to the "iCloud Disabled" alert. The start button
 * dismisses the screen and then posts the ready notification. The set-up button shows one of two
 * alerts, depending on the preference.
 */
#include "WelcomeViewController.h"

#include "ICloudViewController.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/icloud/Ubiquity.h"
#include "platform/ui/TargetAction.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScreen.h"

using namespace platform;

namespace {

// Reads the preference that the "Turn On iCloud" answer sets. It decides both which button is
// visible and which alert setupCloud shows.
bool userWantsCloud() { return UserDefaults::standardUserDefaults().boolForKey(ICloudViewController::kUserCloudPrefKey); }

// iCloud cannot be used although the user wants it: the log says why, since
// the screen itself only keeps its set-up button.
void logWhyICloudIsMissing(std::string_view step) {
    // A line is written only when whySignedOut gives a reason; with no reason nothing is logged.
    // The step text starts the line, so the two callers can be told apart in the log.
    if (auto why = Ubiquity::whySignedOut()) log("{}: iCloud is turned on for this app but not available: {}", step, *why);
}

// Hiding by alpha alone would leave the invisible button still taking touches. Both buttons lie on
// the same frame, so interaction is switched together with visibility.
void showButton(UIButton& button, bool shown) {
    button.setAlpha(shown ? 1.0 : 0.0);
    button.setUserInteractionEnabled(shown);
}

}  // namespace

WelcomeViewController::WelcomeViewController() = default;
WelcomeViewController::~WelcomeViewController() = default;

void WelcomeViewController::loadView() {
    auto view = std::make_shared<UIView>(UIScreen::mainScreen().applicationFrame());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    double width = view->bounds().size.width;
    // The label and both buttons are inset 20 points on each side. On a view 320 wide they are 280
    // wide, and both buttons sit at y 180, directly below the label.
    message_ = std::make_shared<UILabel>(CGRectMake(20, 40, width - 40, 120));
    message_->setNumberOfLines(0);
    message_->setText("Welcome to iCloud Drive\n"
                      "Keep your documents in iCloud and find them on every device signed into your account.");
    // The button targets hold this shared pointer. sharedAs needs the controller to be owned by a
    // shared_ptr by the time loadView runs.
    auto self = sharedAs<WelcomeViewController>();
    startCloudButton_ = UIButton::buttonWithType(UIButtonType::RoundedRect);
    startCloudButton_->setFrame(CGRectMake(20, 180, width - 40, 44));
    startCloudButton_->setTitle("Start Using iCloud");
    startCloudButton_->addTarget(targetAction(self, &WelcomeViewController::startCloud), UIControlEventTouchUpInside);
    setupCloudButton_ = UIButton::buttonWithType(UIButtonType::RoundedRect);
    setupCloudButton_->setFrame(CGRectMake(20, 180, width - 40, 44));
    setupCloudButton_->setTitle("Set Up iCloud");
    setupCloudButton_->addTarget(targetAction(self, &WelcomeViewController::setupCloud), UIControlEventTouchUpInside);
    // Neither button until the screen knows which one applies.
    showButton(*startCloudButton_, false);
    showButton(*setupCloudButton_, false);
    view->addSubview(message_);
    view->addSubview(startCloudButton_);
    view->addSubview(setupCloudButton_);
    setView(view);
}

void WelcomeViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    // Registers this screen as the delegate of the manager that ICloudViewController::cloud
    // returns. A later change of availability then reaches chooseButton through
    // iCloudAvailabilityDidChangeToState.
    ICloudViewController::cloud()->setDelegate(sharedAs<iCloudDelegate>());
}

void WelcomeViewController::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    // The check is repeated on every appearance, so the visible button matches the current state
    // each time the screen comes back.
    chooseButton(ICloudViewController::cloud()->checkCloudAvailability());
}

void WelcomeViewController::iCloudAvailabilityDidChangeToState(bool available, const Value&,
                                                               const std::optional<std::filesystem::path>&) {
    chooseButton(available);
}

void WelcomeViewController::chooseButton(bool available) {
    // An availability callback can come before loadView has made the buttons. In that case nothing
    // is changed.
    if (!startCloudButton_ || !setupCloudButton_) return;
    // For example, available is true but the preference is off: start is false, so the set-up
    // button shows and leads to the "iCloud Disabled" alert.
    bool start = available && userWantsCloud();
    showButton(*startCloudButton_, start);
    showButton(*setupCloudButton_, !start);
}

void WelcomeViewController::startCloud() {
    // Only the address is captured, to serve as the notification's object. The block does not
    // touch the controller after the dismissal.
    const void* object = this;
    dismissViewControllerAnimated(true, [object] {
        NotificationCenter::defaultCenter().post(std::string(ICloudViewController::kICloudReadyNotification), object);
    });
}

void WelcomeViewController::setupCloud() {
    // With the preference on, a visible set-up button means iCloud itself is missing. This alert
    // therefore only explains, and it has no delegate.
    if (userWantsCloud()) {
        logWhyICloudIsMissing("Set Up iCloud");
        UIAlertView::create("Setup iCloud",
                            "iCloud is not available. Sign into an iCloud account on this device and check that this "
                            "app has valid entitlements.",
                            {}, "Okay")
            ->show();
        return;
    }
    // This alert names the controller as its delegate, so the answer comes back through
    // clickedButtonAtIndex.
    UIAlertView::create("iCloud Disabled", "You have disabled iCloud for this app. Would you like to turn it on again?",
                        sharedAs<UIAlertViewDelegate>(), "Cancel", {"Turn On iCloud"})
        ->show();
}

void WelcomeViewController::clickedButtonAtIndex(UIAlertView& alert, std::int64_t buttonIndex) {
    // The button is matched by title, not by index, so "Cancel" does nothing.
    if (alert.buttonTitleAtIndex(buttonIndex) != "Turn On iCloud") return;
    auto& defaults = UserDefaults::standardUserDefaults();
    defaults.setBool(true, ICloudViewController::kUserCloudPrefKey);
    defaults.synchronize();
    // Availability is asked afresh now that the preference is true. If iCloud is there,
    // chooseButton shows the start button at once.
    bool available = ICloudViewController::cloud()->checkCloudAvailability();
    if (!available) logWhyICloudIsMissing("Turn On iCloud");
    chooseButton(available);
}
