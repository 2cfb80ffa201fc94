/*
 * Implements the name dialog: it builds a label and a text field by hand, and on load it splits a
 * file name into the base name to edit and a kept extension. Save then creates a folder or file,
 * or renames the item, inside currentPath. Each operation's outcome either pops the dialog or
 * shows an alert and leaves it open. The fields set before showing (currentPath, isDir, itemText)
 * decide which path save takes.
 */
#include "TextEditViewController.h"

#include <fmt/format.h>

#include "FileBrowserViewController.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/ui/TargetAction.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITextField.h"

using namespace platform;

TextEditViewController::TextEditViewController() = default;
TextEditViewController::~TextEditViewController() = default;

void TextEditViewController::loadView() {
    auto view = std::make_shared<UIView>(UIScreen::mainScreen().applicationFrame());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // Fixed frames for the label above the text field.
    labelField_ = std::make_shared<UILabel>(CGRectMake(20, 20, 280, 21));
    textField_ = std::make_shared<UITextField>(CGRectMake(20, 49, 280, 31));
    textField_->setBorderStyle(UITextBorderStyle::RoundedRect);
    view->addSubview(labelField_);
    view->addSubview(textField_);
    setView(view);
}

void TextEditViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    // A folder's name is edited whole, so oldText is exactly the given name and no extension is
    // kept.
    if (isDir_) {
        oldText_ = itemText_;
        textField_->setText(itemText_.value_or(""));
        labelField_->setText("Directory");
    } else {
        if (itemText_) {
            // The extension is the text after the last "."; the rest, dots
            // and all, is the base name the user edits.
            const std::string& name = *itemText_;
            // Worked case: "report.final.pdf" has its last dot at index 12, giving oldText
            // "report.final" and fileSuffix "pdf". A name with no dot leaves fileSuffix empty, and
            // the whole name is edited.
            auto dot = name.rfind('.');
            if (dot == std::string::npos) {
                oldText_ = name;
            } else {
                oldText_ = name.substr(0, dot);
                fileSuffix_ = name.substr(dot + 1);
            }
        }
        textField_->setText(oldText_.value_or(""));
        labelField_->setText("File");
    }
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::itemWithSystemItem(
        UIBarButtonSystemItem::Save, targetAction(sharedAs<TextEditViewController>(), &TextEditViewController::save)));
    setTitle("File Operation");
}

void TextEditViewController::viewDidUnload() {
    UIViewController::viewDidUnload();
    // The views are dropped with the unloaded view; loadView makes new ones, and save copes with a
    // missing text field.
    textField_.reset();
    labelField_.reset();
}

std::string TextEditViewController::fullName(const std::string& typed) const {
    // Example: typed "summary" with kept suffix "pdf" gives "summary.pdf"; a folder, or a file
    // without a suffix, gets the typed text unchanged.
    if (!isDir_ && fileSuffix_) return typed + "." + *fileSuffix_;
    return typed;
}

void TextEditViewController::save() {
    // With no text field, itemText keeps what the caller set.
    if (textField_) itemText_ = textField_->text();
    // Without a folder there is nowhere to work, so the dialog just closes.
    if (!currentPath_) return close();
    if (!files::exists(*currentPath_)) {
        // The folder is gone (removed behind the dialog's back).
        if (itemText_ == oldText_) showAlert(fmt::format("{} already exists", itemText_.value_or("")));
        return close();
    }
    // No text, or the text left as it started, means there is nothing to do.
    if (!itemText_ || itemText_ == oldText_) return close();

    const std::string& typed = *itemText_;
    Path newPath = Path(currentPath_->string() + "/" + fullName(typed));
    // A name must stay one entry of this folder; anything else fails the way
    // the operation itself would, and the dialog stays open.
    bool plain = FileBrowserViewController::isPlainName(typed) &&
                 FileBrowserViewController::isPlainName(fullName(typed));
    if (plain) log("newItemPath: {}", newPath.string());
    // No oldText means the dialog was opened for a new item, not a rename.
    if (!oldText_) {
        // The && stops a name that is not plain before anything is created, and the same failure
        // alert is shown either way.
        if (plain && createItem(newPath)) return close();
        showAlert(isDir_ ? fmt::format("Failed to create directory: {}", typed) : fmt::format("Failed to create file: {}", typed));
        return;
    }
    if (plain && renameItem(newPath)) return close();
    // The message uses the full names, extension included, so the user sees the real file names.
    showAlert(fmt::format("Failed to rename {} to {}", fullName(*oldText_), fullName(typed)));
}

bool TextEditViewController::createItem(const Path& newPath) {
    if (isDir_) {
        // An existing folder of that name is fine and stays as it is.
        auto made = files::createDirectory(newPath, true);
        if (!made) log("Failed to create directory {}: {}", newPath.string(), made.error().localizedDescription());
        return made.has_value();
    }
    auto made = files::createFile(newPath);
    if (!made) log("Failed to create file {}: {}", newPath.string(), made.error().localizedDescription());
    return made.has_value();
}

bool TextEditViewController::renameItem(const Path& newPath) {
    // The old path is rebuilt from oldText and the kept extension, so it names the item as it was
    // before editing.
    Path oldPath = Path(currentPath_->string() + "/" + fullName(*oldText_));
    // Never onto an existing name: the item there would be lost.
    auto moved = files::move(oldPath, newPath, false);
    if (!moved) log("Failed to rename {}: {}", oldPath.string(), moved.error().localizedDescription());
    return moved.has_value();
}

void TextEditViewController::close() {
    // Without a navigation controller the dialog cannot pop itself, and it stays shown.
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void TextEditViewController::showAlert(const std::string& message) {
    UIAlertView::create(localizedString("Alert"), message, {}, localizedString("OK"))->show();
}
