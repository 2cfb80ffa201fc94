/*
 * Shows one text field and a Save button and reports the typed name to a weakly held delegate. The
 * field is created in loadView and filled from folderName_ in viewDidLoad, so a name set before
 * the view loads shows up as the initial text. save copies the field back into folderName_ before
 * calling the delegate, so the delegate reads the final name through folderName().
 */
#include "FolderEditViewController.h"

#include "platform/Bundle.h"
#include "platform/ui/TargetAction.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITextField.h"

using namespace platform;

void FolderEditViewController::loadView() {
    auto view = std::make_shared<UIView>(UIScreen::mainScreen().applicationFrame());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // The field has a fixed frame near the top of the view and no autoresizing.
    folderTextField_ = std::make_shared<UITextField>(CGRectMake(20, 49, 280, 31));
    folderTextField_->setBorderStyle(UITextBorderStyle::RoundedRect);
    view->addSubview(folderTextField_);
    setView(view);
}

void FolderEditViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    // Save is routed to this controller's save through a target-action built on sharedAs, so the
    // controller must already be held by a shared pointer when the view loads.
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::itemWithSystemItem(
        UIBarButtonSystemItem::Save, targetAction(sharedAs<FolderEditViewController>(), &FolderEditViewController::save)));
    folderTextField_->setText(folderName_);
    setTitle(localizedString("New Folder"));
}

void FolderEditViewController::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    // The keyboard is requested in viewDidAppear, once the screen is on display, not when the view
    // loads.
    if (folderTextField_) folderTextField_->becomeFirstResponder();
}

void FolderEditViewController::save() {
    // Without a field the previous folderName_ is kept; with a released delegate the name is
    // stored and nobody is told.
    if (folderTextField_) folderName_ = folderTextField_->text();
    if (auto delegate = delegate_.lock()) delegate->folderEditViewControllerDidFinish(*this);
}
