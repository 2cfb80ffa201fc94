/*
 * Builds and maintains the document pane's view: loadView lays out a content area with a toolbar
 * along its bottom edge, viewDidLoad fills that toolbar, and the caption and popover methods
 * change its items afterwards. The toolbar and its items exist only between loadView/viewDidLoad
 * and viewDidUnload, so the methods that touch them either check for them or load the view first.
 * One document interaction controller is kept for the pane's life and is only pointed at each new
 * URL.
 */
#include "FirstDetailViewController.h"

#include <algorithm>

#include "platform/ui/TargetAction.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIToolbar.h"

using namespace platform;

namespace {

// Height of the bottom toolbar; the content area gets the view's height less this.
constexpr double kToolbarHeight = 44;
// Gap in points between the base class's action item and the mail button.
constexpr double kFixedSpaceWidth = 20;

}  // namespace

FirstDetailViewController::FirstDetailViewController() = default;

void FirstDetailViewController::loadView() {
    // The web view fills the pane above its bottom toolbar.
    auto view = std::make_shared<UIView>(UIScreen::mainScreen().applicationFrame());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    CGRect bounds = view->bounds();
    // The content area ends where the toolbar starts: for a view 1004 points tall the content gets
    // 960 points and the toolbar sits at y 960.
    makeContentViews(*view, CGRectMake(0, 0, bounds.size.width, bounds.size.height - kToolbarHeight));
    toolbar_ = std::make_shared<UIToolbar>(
        CGRectMake(0, bounds.size.height - kToolbarHeight, bounds.size.width, kToolbarHeight));
    // The flexible top margin keeps the toolbar on the bottom edge when the view's height changes,
    // while its own height stays 44.
    toolbar_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
    view->addSubview(toolbar_);
    setView(view);
}

void FirstDetailViewController::viewDidLoad() {
    DocumentViewerController::viewDidLoad();
    // A shared pointer to this pane, so that the compose button's target action can hold it.
    auto self = sharedAs<FirstDetailViewController>();
    emailButtonItem_ = UIBarButtonItem::itemWithSystemItem(UIBarButtonSystemItem::Compose,
                                                           targetAction(self, &FirstDetailViewController::displayComposerSheet));
    captionItem_ = UIBarButtonItem::itemWithTitle("", UIBarButtonItemStyle::Plain);
    auto fixedSpace = UIBarButtonItem::itemWithSystemItem(UIBarButtonSystemItem::FixedSpace);
    fixedSpace->setWidth(kFixedSpaceWidth);
    // The caption sits between two flexible spaces, which keeps it centred; the action item and
    // the mail button end the row, 20 points apart.
    toolbar_->setItems({UIBarButtonItem::itemWithSystemItem(UIBarButtonSystemItem::FlexibleSpace), captionItem_,
                        UIBarButtonItem::itemWithSystemItem(UIBarButtonSystemItem::FlexibleSpace), actionButtonItem(),
                        fixedSpace, emailButtonItem_});
}

void FirstDetailViewController::viewDidUnload() {
    DocumentViewerController::viewDidUnload();
    // Only the toolbar is released; the caption and mail items are made again by the next
    // viewDidLoad.
    toolbar_.reset();
}

void FirstDetailViewController::setDocumentTitle(const std::string& name) {
    // Before viewDidLoad there is no caption item and the name is dropped.
    if (captionItem_) captionItem_->setTitle(name);
}

void FirstDetailViewController::showRootPopoverButtonItem(const std::shared_ptr<UIBarButtonItem>& item) {
    if (!item) return;
    // Called for its effect: it loads the view when needed, so toolbar_ exists before its items
    // are read.
    view();
    auto items = toolbar_->items();
    // The browser hands the button again each time it brings this pane up.
    if (std::find(items.begin(), items.end(), item) != items.end()) return;
    // A new popover button always goes in front of the centring space and the caption.
    items.insert(items.begin(), item);
    toolbar_->setItems(std::move(items), false);
}

void FirstDetailViewController::invalidateRootPopoverButtonItem(const std::shared_ptr<UIBarButtonItem>& item) {
    // After viewDidUnload there is no toolbar, so there is nothing to remove.
    if (!toolbar_) return;
    auto items = toolbar_->items();
    // Removes every copy of the item; an item that is not in the toolbar leaves the items as they
    // were.
    std::erase(items, item);
    toolbar_->setItems(std::move(items), false);
}

void FirstDetailViewController::setupDocumentControllerWithURL(const URL& url) {
    // An existing controller is reused: its URL changes and its delegate stays.
    if (auto controller = docInteractionController()) {
        controller->setURL(url);
        return;
    }
    auto controller = UIDocumentInteractionController::interactionControllerWithURL(url);
    setDocInteractionController(controller);
    controller->setDelegate(sharedAs<UIDocumentInteractionControllerDelegate>());
}

std::shared_ptr<UIViewController> FirstDetailViewController::documentInteractionControllerViewControllerForPreview(
    UIDocumentInteractionController&) {
    // Previews are presented by this pane itself.
    return sharedAs<UIViewController>();
}
