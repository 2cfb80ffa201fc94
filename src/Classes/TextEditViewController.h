#pragma once

// The dialog that asks for the name of a file or folder: a new folder, a new
// empty file, or a new name for an existing item. The browsers push it on
// their navigation controller; Save does the work in currentPath and pops
// the dialog, or shows an alert and stays open so that the name can be
// corrected. Nothing is reported back: the browser lists the result when it
// is shown again.
//
// What the caller sets:
//   new folder        currentPath, isDir = true, no itemText
//   new empty file    currentPath, isDir = false, no itemText
//   rename            currentPath, isDir of the item, itemText = its name
//
// A file's extension (the text after its last ".") is kept apart and only
// the base name is edited: renaming "report.final.pdf" shows
// "report.final" and keeps "pdf". A folder's name is edited whole.
//
// The name must stay one entry of the folder: an empty name, ".", "..",
// and names with "/" or NUL are refused with the operation's failure alert.
// Nothing is ever replaced: a rename onto a name that exists fails, and a
// new file never truncates an existing one (a new folder whose name exists
// as a folder is fine and changes nothing).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/UIViewController.h"

namespace platform {
class UILabel;
class UITextField;
}  // namespace platform

class TextEditViewController : public platform::UIViewController {
public:
    using Path = std::filesystem::path;

    TextEditViewController();
    ~TextEditViewController() override;

    // The folder that holds the item, or is to hold the new one.
    const std::optional<Path>& currentPath() const { return currentPath_; }
    void setCurrentPath(std::optional<Path> path) { currentPath_ = std::move(path); }
    // The item's current name (renaming), nothing for a new item; Save sets
    // it to the typed text.
    const std::optional<std::string>& itemText() const { return itemText_; }
    void setItemText(std::optional<std::string> text) { itemText_ = std::move(text); }
    // The item is (or is to be) a folder.
    bool isDir() const { return isDir_; }
    void setIsDir(bool dir) { isDir_ = dir; }
    // The name the dialog started from (without a file's extension); nothing
    // for a new item.
    const std::optional<std::string>& oldText() const { return oldText_; }
    // The extension kept apart while the base name is edited.
    const std::optional<std::string>& fileSuffix() const { return fileSuffix_; }

    std::shared_ptr<platform::UITextField> textField() const { return textField_; }
    std::shared_ptr<platform::UILabel> labelField() const { return labelField_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(platform::UIInterfaceOrientation) override { return true; }

    // Does the work and closes the dialog, unless an operation failed.
    void save();
    // An alert titled "Alert" with the message and an "OK" button.
    void showAlert(const std::string& message);

private:
    void close();
    // The name in the folder for a typed base name: the base name, plus the
    // kept extension for a file.
    std::string fullName(const std::string& typed) const;
    bool createItem(const Path& newPath);
    bool renameItem(const Path& newPath);

    std::optional<Path> currentPath_;
    std::optional<std::string> itemText_;
    bool isDir_ = false;
    std::optional<std::string> oldText_;
    std::optional<std::string> fileSuffix_;
    std::shared_ptr<platform::UITextField> textField_;
    std::shared_ptr<platform::UILabel> labelField_;
};
