/*
 * The iPhone document screen builds a resizable view the size of the application frame that holds
 * the shared web view and indicator. After the shared setup it puts the print button on the right
 * of its bar and the document's name in its title.
 */
#include "DocumentViewController.h"

#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIScreen.h"

using namespace platform;

DocumentViewController::DocumentViewController() = default;

void DocumentViewController::loadView() {
    auto view = std::make_shared<UIView>(UIScreen::mainScreen().applicationFrame());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    makeContentViews(*view, view->bounds());
    setView(view);
}

void DocumentViewController::viewDidLoad() {
    DocumentViewerController::viewDidLoad();
    navigationItem()->setRightBarButtonItem(actionButtonItem());
}

void DocumentViewController::setDocumentTitle(const std::string& name) { navigationItem()->setTitle(name); }
