#pragma once

// The iPad detail pane that shows a document: one pane, made with the main
// interface and reused for every document. Below the web view a toolbar
// holds the document's name (the caption), the print button and the mail
// button; while the split view hides the Documents browser (portrait) the
// button that opens it stands first in the toolbar.

#include <memory>

#include "DocumentViewerController.h"
#include "SubstitutableDetailViewController.h"
#include "platform/ui/UIDocumentInteractionController.h"

namespace platform {
class UIBarItem;
class UIToolbar;
}  // namespace platform

class FirstDetailViewController : public DocumentViewerController,
                                  public SubstitutableDetailViewController,
                                  public platform::UIDocumentInteractionControllerDelegate {
public:
    FirstDetailViewController();

    std::shared_ptr<platform::UIToolbar> toolbar() const { return toolbar_; }
    std::shared_ptr<platform::UIBarButtonItem> emailButtonItem() const { return emailButtonItem_; }
    std::shared_ptr<platform::UIBarButtonItem> captionItem() const { return captionItem_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;

    // The popover button goes first in the toolbar, and leaves it again.
    void showRootPopoverButtonItem(const std::shared_ptr<platform::UIBarButtonItem>& item) override;
    void invalidateRootPopoverButtonItem(const std::shared_ptr<platform::UIBarButtonItem>& item) override;

    // Points the document interaction controller at a URL (made, with this
    // pane as its delegate, when there is none yet).
    void setupDocumentControllerWithURL(const platform::URL& url);
    std::shared_ptr<platform::UIViewController> documentInteractionControllerViewControllerForPreview(
        platform::UIDocumentInteractionController&) override;

protected:
    void setDocumentTitle(const std::string& name) override;

private:
    std::shared_ptr<platform::UIToolbar> toolbar_;
    std::shared_ptr<platform::UIBarButtonItem> emailButtonItem_;
    std::shared_ptr<platform::UIBarButtonItem> captionItem_;
};
