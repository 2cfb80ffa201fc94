#pragma once

// The screen that asks for the name of a new remote folder: a text field
// and a Save button. Save hands the typed name, unchecked (an empty one
// too: the service decides), to the delegate, which pops the screen. The
// field takes the keyboard when the screen appears.

#include <memory>
#include <string>

#include "platform/ui/UIViewController.h"

namespace platform {
class UITextField;
}

class FolderEditViewController;

class FolderEditViewControllerDelegate {
public:
    virtual ~FolderEditViewControllerDelegate() = default;
    virtual void folderEditViewControllerDidFinish(FolderEditViewController& screen) = 0;
};

class FolderEditViewController : public platform::UIViewController {
public:
    FolderEditViewController() = default;

    std::shared_ptr<platform::UITextField> folderTextField() const { return folderTextField_; }
    const std::string& folderName() const { return folderName_; }
    void setFolderName(std::string name) { folderName_ = std::move(name); }
    std::shared_ptr<FolderEditViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<FolderEditViewControllerDelegate>& delegate) { delegate_ = delegate; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    // Copies the field's text into folderName() and tells the delegate.
    void save();

private:
    std::shared_ptr<platform::UITextField> folderTextField_;
    std::string folderName_;
    std::weak_ptr<FolderEditViewControllerDelegate> delegate_;
};
