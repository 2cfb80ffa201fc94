#pragma once

// Hands a file to the user's other choices: a preview screen, an "Open In"
// menu, an options menu. There are no other applications here, so the
// menus have nothing to offer (they answer false, as the platform does when
// no application can open the file); the preview shows the file in a
// document preview screen presented by the delegate's controller.

#include <memory>
#include <optional>
#include <string>

#include "Geometry.h"
#include "platform/URL.h"

namespace platform {

class UIDocumentInteractionController;
class UIViewController;
class UIBarButtonItem;
class UIView;

class UIDocumentInteractionControllerDelegate {
public:
    virtual ~UIDocumentInteractionControllerDelegate() = default;
    // The controller that presents the preview; nullptr: no preview.
    virtual std::shared_ptr<UIViewController> documentInteractionControllerViewControllerForPreview(
        UIDocumentInteractionController&) {
        return nullptr;
    }
    virtual void documentInteractionControllerDidEndPreview(UIDocumentInteractionController&) {}
};

class UIDocumentInteractionController : public std::enable_shared_from_this<UIDocumentInteractionController> {
public:
    static std::shared_ptr<UIDocumentInteractionController> interactionControllerWithURL(URL url);

    const std::optional<URL>& url() const { return url_; }
    void setURL(URL url) { url_ = std::move(url); }
    // The file's name (the URL's last path component) unless set.
    std::string name() const;
    void setName(std::string name) { name_ = std::move(name); }
    std::shared_ptr<UIDocumentInteractionControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<UIDocumentInteractionControllerDelegate> d) { delegate_ = std::move(d); }

    // Presents a preview screen from the delegate's controller. Answers false
    // when the delegate gives no controller or there is no URL.
    bool presentPreviewAnimated(bool animated);
    bool dismissPreviewAnimated(bool animated);
    bool presentOpenInMenuFromRect(CGRect, const std::shared_ptr<UIView>&, bool) { return false; }
    bool presentOpenInMenuFromBarButtonItem(const std::shared_ptr<UIBarButtonItem>&, bool) { return false; }
    bool presentOptionsMenuFromRect(CGRect, const std::shared_ptr<UIView>&, bool) { return false; }
    bool presentOptionsMenuFromBarButtonItem(const std::shared_ptr<UIBarButtonItem>&, bool) { return false; }
    void dismissMenuAnimated(bool) {}

    // The preview screen while it is up.
    std::shared_ptr<UIViewController> previewController() const { return preview_; }

    UIDocumentInteractionController() = default;

private:
    std::optional<URL> url_;
    std::string name_;
    std::weak_ptr<UIDocumentInteractionControllerDelegate> delegate_;
    std::shared_ptr<UIViewController> preview_;
};

}  // namespace platform
