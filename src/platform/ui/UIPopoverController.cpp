/*
 * Holds one content view controller and shows its view as a popover, on a pad only. The two
 * present methods first record the anchor (a bar button item, or a rect in a view, plus the
 * permitted arrows), then call present(). present() sizes the content view, adds it to the key
 * window, registers the popover with the application and sends appearance callbacks;
 * dismissPopoverAnimated reverses these steps. visible_ is the shared state: it makes present and
 * dismiss do nothing when repeated, and decides whether swapping the content sends appearance
 * callbacks. tapOutside asks the delegate before dismissing and tells it afterwards.
 */
#include "UIPopoverController.h"

#include "MainThreadCheck.h"
#include "UIApplication.h"
#include "UIDevice.h"
#include "UIView.h"
#include "UIViewController.h"
#include "UIWindow.h"
#include "platform/Error.h"

namespace platform {

std::shared_ptr<UIPopoverController> UIPopoverController::withContentViewController(
    std::shared_ptr<UIViewController> content) {
    if (UIDevice::currentDevice().userInterfaceIdiom() != UIUserInterfaceIdiom::Pad) {
        throw Exception("NSInvalidArgumentException",
                        "UIPopoverController is only available when running under UIUserInterfaceIdiomPad.");
    }
    auto p = std::make_shared<UIPopoverController>();
    p->content_ = std::move(content);
    return p;
}

void UIPopoverController::setContentViewController(std::shared_ptr<UIViewController> content, bool animated) {
    // The outgoing content gets disappear callbacks only while the popover is shown, and its view
    // is taken off its superview only if that view is already loaded.
    if (visible_ && content_) {
        content_->beginAppearanceTransition(false, animated);
        if (content_->isViewLoaded()) content_->view()->removeFromSuperview();
        content_->endAppearanceTransition();
    }
    content_ = std::move(content);
    if (visible_ && content_) {
        content_->beginAppearanceTransition(true, animated);
        content_->endAppearanceTransition();
    }
}

CGSize UIPopoverController::popoverContentSize() const {
    // A size set by setPopoverContentSize wins over the content's own popover size; a fixed
    // default is used only when there is neither.
    if (size_) return *size_;
    return content_ ? content_->contentSizeForViewInPopover() : CGSize{320, 1100};
}

void UIPopoverController::presentPopoverFromBarButtonItem(const std::shared_ptr<UIBarButtonItem>& item, unsigned arrows,
                                                          bool animated) {
    // Resetting first clears the other kind of anchor left from an earlier presentation, so
    // hasAnchor() and the getters reflect only this call.
    anchor_ = {};
    anchor_.setBarButtonItem(item);
    anchor_.setPermittedArrowDirections(arrows);
    present(animated);
}

void UIPopoverController::presentPopoverFromRect(CGRect rect, const std::shared_ptr<UIView>& view, unsigned arrows,
                                                 bool animated) {
    anchor_ = {};
    anchor_.setSourceView(view);
    anchor_.setSourceRect(rect);
    anchor_.setPermittedArrowDirections(arrows);
    present(animated);
}

void UIPopoverController::present(bool animated) {
    uiAssertMainThread("UIPopoverController::present");
    // A missing content raises even when the popover is already visible, because this check comes
    // before the visible_ check.
    if (!content_) throw Exception("NSInternalInconsistencyException", "A popover needs a content view controller.");
    if (visible_) return;
    visible_ = true;
    auto v = content_->view();
    CGSize size = popoverContentSize();
    v->setFrame(CGRectMake(0, 0, size.width, size.height));
    // The popover floats over the key window.
    if (auto w = UIApplication::sharedApplication().keyWindow()) w->addSubview(v);
    // shared_from_this requires the popover to be owned by a shared_ptr, as
    // withContentViewController makes it.
    UIApplication::sharedApplication().popoverDidShow(shared_from_this());
    content_->beginAppearanceTransition(true, animated);
    content_->endAppearanceTransition();
}

void UIPopoverController::dismissPopoverAnimated(bool animated) {
    uiAssertMainThread("UIPopoverController::dismissPopoverAnimated");
    if (!visible_) return;
    // The application was given a shared_ptr in popoverDidShow, so `keep` holds the popover alive
    // while popoverDidHide may drop that reference.
    auto keep = shared_from_this();
    visible_ = false;
    if (content_) content_->beginAppearanceTransition(false, animated);
    if (content_ && content_->isViewLoaded()) content_->view()->removeFromSuperview();
    if (content_) content_->endAppearanceTransition();
    UIApplication::sharedApplication().popoverDidHide(this);
}

void UIPopoverController::tapOutside() {
    if (!visible_) return;
    auto keep = shared_from_this();
    auto d = delegate_.lock();
    // value_or(true) makes an unimplemented answer (nullopt) mean dismiss; only an explicit false
    // keeps the popover up.
    if (d && !d->popoverControllerShouldDismissPopover(*this).value_or(true)) return;
    dismissPopoverAnimated(true);
    // The delegate hears of the dismissal only on this tap path, and only after the popover is
    // gone.
    if (d) d->popoverControllerDidDismissPopover(*this);
}

}  // namespace platform
