/*
 * Builds and shows the two alerts the cloud browsers share and returns each one to the caller. The
 * loading alert has no buttons and carries a running activity indicator, so only the caller can
 * close it. The error alert has one dismiss button. Neither function passes its delegate argument
 * on.
 */
#include "GoogleDriveUtilities.h"

#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIDevice.h"

using namespace platform;

std::shared_ptr<UIAlertView> GoogleDriveUtilities::showLoadingMessageWithTitle(const std::string& title,
                                                                               const std::weak_ptr<UIAlertViewDelegate>&) {
    // No cancel button is given, so the user cannot close the loading alert; the caller has to
    // dismiss the returned alert itself.
    auto alert = UIAlertView::create(title, "", {}, std::nullopt);
    // From the 7.0 system on the indicator is the alert's accessory view;
    // before, it sat inside the alert as a large white one.
    const bool accessory = static_cast<long>(NSFoundationVersionNumber()) > 993;
    auto indicator = std::make_shared<UIActivityIndicatorView>(accessory ? UIActivityIndicatorViewStyle::Gray
                                                                         : UIActivityIndicatorViewStyle::WhiteLarge);
    // The frame is set in both branches, whether the indicator becomes the accessory view or a
    // plain subview.
    indicator->setFrame(CGRectMake(125, 50, 30, 30));
    if (accessory) alert->setAccessoryView(indicator);
    else alert->addSubview(indicator);
    // The indicator is started before the alert is shown, so it is already spinning when the alert
    // appears.
    indicator->startAnimating();
    alert->show();
    return alert;
}

std::shared_ptr<UIAlertView> GoogleDriveUtilities::showErrorMessageWithTitle(const std::string& title,
                                                                             const std::string& message,
                                                                             const std::weak_ptr<UIAlertViewDelegate>&) {
    auto alert = UIAlertView::create(title, message, {}, "Dismiss");
    alert->show();
    return alert;
}
