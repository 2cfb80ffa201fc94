/*
 * Lists one folder level under the app's Documents folder as a table and turns a tap into either a
 * deeper picker or a chosen file. relativeFolderPath_ (unset at the root) is the only per-screen
 * state; every absolute path is rebuilt from it on each call, and the table callbacks re-read the
 * folder through getAllDocuments each time they run. A tapped folder pushes a new picker that
 * shares the same delegate and carries a longer relative path. A tapped file stores its absolute
 * path in selectedFilePath_ and then calls the delegate, so the delegate can read
 * selectedFilePath() from inside the callback.
 */
#include "FilePickerViewController.h"

#include <fmt/format.h>

#include "LocalDocuments.h"
#include "platform/ApplicationHome.h"
#include "platform/Bundle.h"
#include "platform/DateFormatter.h"
#include "platform/Files.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITableViewCell.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Built on first use and then shared by every cell of every picker, so the formatter is not
// rebuilt per row.
const DateFormatter& pickerDateFormatter() {
    static const DateFormatter formatter = DateFormatter::withStyles(DateFormatter::Style::Short, DateFormatter::Style::Medium);
    return formatter;
}

}  // namespace

void FilePickerViewController::loadView() {
    // The table fills the root view and both resize with it, so the list follows rotation and
    // frame changes.
    auto view = std::make_shared<UIView>(UIScreen::mainScreen().applicationFrame());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    itemsTableView_ = std::make_shared<UITableView>(view->bounds(), UITableViewStyle::Plain);
    itemsTableView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    view->addSubview(itemsTableView_);
    setView(view);
}

void FilePickerViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    // Delegate and data source are wired here rather than in loadView, once the view exists; both
    // point at this controller through sharedAs.
    itemsTableView_->setDelegate(sharedAs<UITableViewDelegate>());
    itemsTableView_->setDataSource(sharedAs<UITableViewDataSource>());
    // The title is the last component of the relative path, so "Books/Novels" is shown as
    // "Novels"; the root screen, which has no relative path, is titled "Upload File".
    setTitle(relativeFolderPath_ ? fs::path(*relativeFolderPath_).filename().string() : localizedString("Upload File"));
}

FilePickerViewController::Path FilePickerViewController::getDocumentFolderPath() { return ApplicationHome::documents(); }

FilePickerViewController::Path FilePickerViewController::getCurrentAbsolutePath() const {
    // At the root the Documents folder itself is the current folder; below it the relative path is
    // appended with a "/", e.g. Documents + "/" + "Books/Novels".
    if (!relativeFolderPath_) return getDocumentFolderPath();
    return Path(getDocumentFolderPath().string() + "/" + *relativeFolderPath_);
}

FilePickerViewController::Path FilePickerViewController::getAbsolutePath(const std::string& name) const {
    return Path(getCurrentAbsolutePath().string() + "/" + name);
}

bool FilePickerViewController::isDirectory(const Path& absolutePath) { return files::isDirectoryFollowingLinks(absolutePath); }

// Returns nullopt when the entry's attributes cannot be read, e.g. if it vanished since the
// listing was taken.
std::optional<std::uint64_t> FilePickerViewController::getFileSize(const std::string& name) const {
    auto attributes = files::attributes(getAbsolutePath(name));
    if (!attributes) return std::nullopt;
    return attributes->size;
}

std::optional<Date> FilePickerViewController::getLastestModificationDate(const std::string& name) const {
    auto attributes = files::attributes(getAbsolutePath(name));
    if (!attributes) return std::nullopt;
    return attributes->modificationDate;
}

std::string FilePickerViewController::getFileSizeInMB(std::optional<double> bytes) { return localdocuments::sizeInMB(bytes); }

float FilePickerViewController::getDirectorySize(const std::string& name) const {
    // An empty name would make getAbsolutePath return the current folder itself, so it is answered
    // with 0 rather than sizing the whole folder.
    if (name.empty()) return 0;
    Path path = getAbsolutePath(name);
    if (!isDirectory(path)) return 0;
    return localdocuments::sizeBelow(path);
}

std::optional<std::string> FilePickerViewController::getDirectoryInfo(const std::string& name) const {
    // The byte total from getDirectorySize is turned into an MB string first and handed to
    // directoryInfo together with the folder's path.
    return localdocuments::directoryInfo(getAbsolutePath(name), getFileSizeInMB(getDirectorySize(name)));
}

std::vector<std::string> FilePickerViewController::getAllDocuments() const {
    return localdocuments::documentsIn(getCurrentAbsolutePath(), false);
}

std::int64_t FilePickerViewController::numberOfRowsInSection(UITableView&, std::int64_t) {
    // The folder is read again on every call, so the row count reflects the disk at the moment the
    // table asks.
    return static_cast<std::int64_t>(getAllDocuments().size());
}

std::shared_ptr<UITableViewCell> FilePickerViewController::cellForRowAtIndexPath(UITableView& table,
                                                                                const NSIndexPath& indexPath) {
    static const std::string kCellIdentifier = "Cell";
    auto cell = table.dequeueReusableCellWithIdentifier(kCellIdentifier);
    if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Subtitle, kCellIdentifier);
    // Reused cells keep their old settings, so the accessory and indentation are reset on every
    // call.
    cell->setAccessoryType(UITableViewCellAccessoryType::None);
    cell->setIndentationLevel(1);
    // The listing is read afresh and can be shorter than the count the table got earlier; an
    // out-of-range row then gets a blank cell instead of an indexing error.
    auto documents = getAllDocuments();
    if (indexPath.row < 0 || indexPath.row >= static_cast<std::int64_t>(documents.size())) return cell;
    const std::string& name = documents[static_cast<std::size_t>(indexPath.row)];
    cell->textLabel()->setText(name);
    auto date = getLastestModificationDate(name);
    // An entry whose date cannot be read shows just its size part, e.g. "[1.2 MB] " with an empty
    // date.
    std::string dateText = date ? pickerDateFormatter().string(*date) : "";
    if (isDirectory(getAbsolutePath(name))) {
        cell->imageView()->setImage(UIImage::imageNamed("Folder.png"));
        // A folder's detail reads "[info] date", with info empty when directoryInfo yields
        // nothing.
        cell->detailTextLabel()->setText(fmt::format("[{}] {}", getDirectoryInfo(name).value_or(""), dateText));
    } else {
        cell->imageView()->setImage(UIImage::imageNamed("File.png"));
        auto size = getFileSize(name);
        // The unsigned byte count is widened to double for sizeInMB; an unreadable size passes
        // nullopt through.
        cell->detailTextLabel()->setText(fmt::format(
            "[{}] {}", getFileSizeInMB(size ? std::optional<double>(static_cast<double>(*size)) : std::nullopt), dateText));
    }
    return cell;
}

void FilePickerViewController::didSelectRowAtIndexPath(UITableView& table, const NSIndexPath& indexPath) {
    auto documents = getAllDocuments();
    // The same out-of-range guard as in cellForRowAtIndexPath, since the folder can change between
    // drawing and tapping.
    if (indexPath.row < 0 || indexPath.row >= static_cast<std::int64_t>(documents.size())) return;
    const std::string& name = documents[static_cast<std::size_t>(indexPath.row)];
    Path path = getAbsolutePath(name);
    // The check is made against the Documents root, not the current folder, so any entry that
    // resolves outside Documents is refused, whatever level the picker is at.
    if (!localdocuments::liesInside(path, getDocumentFolderPath())) {
        table.deselectRowAtIndexPath(indexPath, true);
        return refuse(name);
    }
    if (!isDirectory(path)) {
        selectedFilePath_ = path;
        // The path is stored before the delegate is told, so the delegate can read
        // selectedFilePath(); a delegate already released gets no call, and the path simply stays
        // stored.
        if (auto delegate = delegate_.lock()) delegate->filePickerViewControllerFileSelected(*this);
        return;
    }
    auto picker = std::make_shared<FilePickerViewController>();
    picker->delegate_ = delegate_;
    // The child's relative path grows by one component: unset plus "Books" gives "Books", then
    // "Books" plus "Novels" gives "Books/Novels".
    picker->relativeFolderPath_ = relativeFolderPath_ ? *relativeFolderPath_ + "/" + name : name;
    // Without a navigation controller the new picker is created and then dropped, so the tap has
    // no visible effect.
    if (auto nav = navigationController()) nav->pushViewController(picker, true);
}

void FilePickerViewController::refuse(const std::string& name) {
    // The alert has no extra buttons beyond "OK" and no delegate, so dismissing it has no further
    // effect.
    UIAlertView::create(localizedString("Alert"),
                        fmt::format("{} {}", name, localizedString("lies outside the Documents folder.")), {},
                        localizedString("OK"))
        ->show();
}
