#pragma once

// The two alerts every cloud browser shows: the loading message (a title, no
// buttons, a spinning activity indicator) that the caller keeps and
// dismisses with button index 0 when its operation ends, on success and on
// failure alike; and the error alert with one "Dismiss" button.
// The delegate arguments are accepted and not used: neither alert acts on
// a tap.

#include <memory>
#include <string>

namespace platform {
class UIAlertView;
class UIAlertViewDelegate;
}  // namespace platform

class GoogleDriveUtilities {
public:
    static std::shared_ptr<platform::UIAlertView> showLoadingMessageWithTitle(
        const std::string& title, const std::weak_ptr<platform::UIAlertViewDelegate>& delegate = {});
    static std::shared_ptr<platform::UIAlertView> showErrorMessageWithTitle(
        const std::string& title, const std::string& message,
        const std::weak_ptr<platform::UIAlertViewDelegate>& delegate = {});
};
