/*
 * Presents a file preview by wrapping a preview screen in a navigation controller and handing it
 * to the controller the delegate supplies. The preview ends through Done or
 * dismissPreviewAnimated. preview_ is the one record of an open preview: it is set only after a
 * presentation takes and cleared before dismissing. The delegate hears of the end after the
 * dismissal.
 */
#include "UIDocumentInteractionController.h"

#include "MainThreadCheck.h"
#include "UIBarButtonItem.h"
#include "UILabel.h"
#include "UINavigationController.h"
#include "UINavigationItem.h"
#include "UIView.h"
#include "UIViewController.h"

namespace platform {
namespace {

// The preview: the file's name and where it is, with a Done button.
class DocumentPreviewScreen : public UIViewController {
public:
    std::string name;
    std::string location;
    // The screen shows only the location; the file's name reaches the navigation bar through the
    // title the presenter sets.
    void viewDidLoad() override {
        UIViewController::viewDidLoad();
        auto label = std::make_shared<UILabel>(CGRectMake(10, 10, 300, 22));
        label->setText(location);
        view()->addSubview(label);
    }
};

}  // namespace

std::shared_ptr<UIDocumentInteractionController> UIDocumentInteractionController::interactionControllerWithURL(URL url) {
    auto c = std::make_shared<UIDocumentInteractionController>();
    c->url_ = std::move(url);
    return c;
}

std::string UIDocumentInteractionController::name() const {
    if (!name_.empty()) return name_;
    return url_ ? url_->lastPathComponent() : std::string();
}

bool UIDocumentInteractionController::presentPreviewAnimated(bool animated) {
    uiAssertMainThread("UIDocumentInteractionController::presentPreviewAnimated");
    auto d = delegate_.lock();
    // Refuses a second preview while one is up, and needs a live delegate and a URL.
    if (!d || !url_ || preview_) return false;
    auto presenter = d->documentInteractionControllerViewControllerForPreview(*this);
    if (!presenter) return false;
    auto screen = std::make_shared<DocumentPreviewScreen>();
    screen->setTitle(name());
    screen->location = url_->absoluteString();
    auto nav = UINavigationController::withRootViewController(screen);
    // The Done action holds the controller weakly, so the presented screen does not keep it alive
    // through a cycle.
    std::weak_ptr<UIDocumentInteractionController> weak = shared_from_this();
    screen->navigationItem()->setRightBarButtonItem(
        UIBarButtonItem::itemWithSystemItem(UIBarButtonSystemItem::Done, [weak](UIBarButtonItem&) {
            if (auto self = weak.lock()) self->dismissPreviewAnimated(true);
        }));
    presenter->presentViewController(nav, animated);
    // If the presentation did not take, preview_ stays empty and the call answers false.
    if (!nav->presentingViewController()) return false;
    preview_ = nav;
    return true;
}

bool UIDocumentInteractionController::dismissPreviewAnimated(bool animated) {
    uiAssertMainThread("UIDocumentInteractionController::dismissPreviewAnimated");
    if (!preview_) return false;
    // keep covers a delegate callback that drops the last owner; preview_ is emptied before
    // dismissing, so a re-entrant dismiss answers false.
    auto keep = shared_from_this();
    auto preview = std::move(preview_);
    preview_.reset();
    preview->dismissViewControllerAnimated(animated);
    if (auto d = delegate_.lock()) d->documentInteractionControllerDidEndPreview(*this);
    return true;
}

}  // namespace platform
