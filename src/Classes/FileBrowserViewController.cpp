/*
 * Shows one folder under Documents as a table above a toolbar; tapping a folder pushes a deeper
 * level that shares this one's detail panes and download screens. Tapping a file goes through
 * openFile to showFile, or for an OpenDocument name to DocumentConversion, which calls showFile
 * back with the converted page. On an iPad showFile fills the first detail pane, and on an iPhone
 * it pushes a new viewer. Each row's detail button opens an Options sheet for mail, copy, cut and
 * rename; copy, cut and paste go through FileClipboard, while the cut flag lives in the
 * application delegate.
 */
#include "FileBrowserViewController.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <fmt/format.h>
#include <system_error>
#include <unistd.h>

#include "DocumentConversion.h"
#include "DocumentMail.h"
#include "DocumentViewController.h"
#include "DocumentViewer.h"
#include "FileClipboard.h"
#include "InstructionViewController.h"
#include "LantrelAppDelegate.h"
#include "OdfConverter.h"
#include "SecondDetailViewController.h"
#include "SubstitutableDetailViewController.h"
#include "TextEditViewController.h"
#include "cloud/ActionMenu.h"
#include "cloud/CloudViewController.h"
#include "cloud/LocalDocuments.h"
#include "downloads/DownloadManagerViewController.h"
#include "downloads/WebDownloadViewController.h"
#include "httpserver/HttpServerViewController.h"
#include "platform/ApplicationHome.h"
#include "platform/Bundle.h"
#include "platform/DateFormatter.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/ui/TargetAction.h"
#include "platform/ui/UIAlertAction.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIPopoverController.h"
#include "platform/ui/UIPopoverPresentationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIToolbar.h"
#include "platform/ui/UIWindow.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Popover width in points; the height is the row count times the row height (updatePopoverSize).
constexpr double kPopoverWidth = 310;
// The popover is sized for at least this many rows, so a folder with 5 entries and 44-point rows
// still gets 20 × 44 = 880 points of height.
constexpr std::int64_t kPopoverMinimumRows = 20;

// An empty suffix always matches, and a suffix longer than the text never does.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Removes every occurrence of `what` (an empty `what` changes nothing).
std::string removingOccurrences(std::string text, std::string_view what) {
    if (what.empty()) return text;
    // Each search resumes where the last match was erased, and the loop ends once no match remains
    // from there on: removing "-" from "x-1-" gives "x1".
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
    return text;
}

// Splits at every dot and keeps empty parts: "a.txt" gives {"a", "txt"}, ".profile" gives {"",
// "profile"}, "a.b.c" gives three parts, and a name without dots gives one part.
std::vector<std::string> splitAtDots(const std::string& name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = name.find('.', start);
        parts.push_back(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

// The leading decimal digits as a number, saturating at INT_MAX; 0 when
// there are none.
int leadingInteger(std::string_view text) {
    long long value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        // Clamping at each step keeps value * 10 within long long, so "99999999999" yields INT_MAX
        // instead of overflowing; "12ab" yields 12.
        value = std::min<long long>(value * 10 + (c - '0'), INT_MAX);
    }
    return static_cast<int>(value);
}

// The highest N of the entries "base-N.ext" (by the browser's own reading
// of such names); 0 when there is none.
int highestNumberedVariant(const std::vector<std::string>& entries, const std::string& base, const std::string& extension) {
    int highest = 0;
    for (const auto& entry : entries) {
        // Only entries that start with the base and end with the extension count; the extension is
        // passed without its dot.
        if (!entry.starts_with(base) || !endsWith(entry, extension)) continue;
        // Every occurrence of base and extension is stripped and a leading dash is then required:
        // with base "report" and extension "txt", "report-12.txt" becomes "-12.", its dashes go
        // and leadingInteger reads 12, while "report.txt" becomes "." and is skipped.
        std::string rest = removingOccurrences(removingOccurrences(entry, base), extension);
        if (!rest.starts_with("-")) continue;
        highest = std::max(highest, leadingInteger(removingOccurrences(rest, "-")));
    }
    return highest;
}

const DateFormatter& cellDateFormatter() {
    // Built once on first use with the short and medium styles and shared by every cell, instead
    // of being made for each row.
    static const DateFormatter formatter = DateFormatter::withStyles(DateFormatter::Style::Short, DateFormatter::Style::Medium);
    return formatter;
}

}  // namespace

FileBrowserViewController::FileBrowserViewController() = default;
FileBrowserViewController::~FileBrowserViewController() = default;

std::shared_ptr<UISplitViewController> FileBrowserViewController::splitViewController() const {
    // The split view handed to this level takes precedence; once it is gone, the controller
    // hierarchy's own answer is used.
    if (auto split = split_.lock()) return split;
    return UIViewController::splitViewController();
}

// ---- Screen life ----------------------------------------------------------

void FileBrowserViewController::loadView() {
    // The level's interface: the table above a toolbar.
    auto view = std::make_shared<UIView>(UIScreen::mainScreen().applicationFrame());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    CGRect bounds = view->bounds();
    // The toolbar takes a fixed 44-point strip at the bottom and the table takes the rest: in a
    // 320 × 460 frame the table is 320 × 416 and the toolbar starts at y 416, then keeps its
    // height and stays at the bottom on resize.
    const double barHeight = 44;
    tableView_ = std::make_shared<UITableView>(CGRectMake(0, 0, bounds.size.width, bounds.size.height - barHeight),
                                               UITableViewStyle::Plain);
    tableView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    toolbar_ = std::make_shared<UIToolbar>(CGRectMake(0, bounds.size.height - barHeight, bounds.size.width, barHeight));
    toolbar_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
    auto self = sharedAs<FileBrowserViewController>();
    // These three buttons are kept in members because their enabled state changes later
    // (refreshActionButton, refreshPasteButton, enableToolbar), and makeToolbarItems needs them to
    // exist already.
    actionButton_ = UIBarButtonItem::itemWithTitle(localizedString("Actions"), UIBarButtonItemStyle::Bordered,
                                                   targetAction(self, &FileBrowserViewController::showActions));
    newFolderButton_ = UIBarButtonItem::itemWithTitle(localizedString("New Folder"), UIBarButtonItemStyle::Bordered,
                                                      targetAction(self, &FileBrowserViewController::createDirectory));
    pasteButton_ = UIBarButtonItem::itemWithTitle(localizedString("Paste"), UIBarButtonItemStyle::Bordered,
                                                  targetAction(self, &FileBrowserViewController::paste));
    toolbar_->setItems(makeToolbarItems());
    view->addSubview(tableView_);
    view->addSubview(toolbar_);
    setView(view);
}

std::vector<std::shared_ptr<UIBarButtonItem>> FileBrowserViewController::makeToolbarItems() {
    // Flexible spaces between the items spread them evenly; Help, Web Download and Downloads are
    // made fresh each time, as nothing changes their state.
    auto space = [] { return UIBarButtonItem::itemWithSystemItem(UIBarButtonSystemItem::FlexibleSpace); };
    auto self = sharedAs<FileBrowserViewController>();
    auto button = [&self](std::string_view title, void (FileBrowserViewController::*action)()) {
        return UIBarButtonItem::itemWithTitle(localizedString(title), UIBarButtonItemStyle::Bordered, targetAction(self, action));
    };
    return {button("Help", &FileBrowserViewController::showHelp),
            space(),
            newFolderButton_,
            space(),
            pasteButton_,
            space(),
            button("Web Download", &FileBrowserViewController::showWebDownloader),
            space(),
            button("Downloads", &FileBrowserViewController::showDownloadManager),
            space(),
            actionButton_};
}

void FileBrowserViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    // The level is both delegate and data source of the table, and both roles read the folder
    // afresh on each call.
    tableView_->setDelegate(sharedAs<UITableViewDelegate>());
    tableView_->setDataSource(sharedAs<UITableViewDataSource>());
    // In editing mode a row tap renames.
    tableView_->setAllowsSelectionDuringEditing(true);
    // Sized here and again in viewWillAppear, since the folder may change while the level is off
    // screen.
    updatePopoverSize();
    navigationItem()->setRightBarButtonItem(editButtonItem());
    // A deeper level is titled with its relative path, such as "Work/Old"; the root uses
    // rootTitle().
    setTitle(relativeFolderPath_ ? *relativeFolderPath_ : rootTitle());
    makeDownloadScreens();
    if (auto nav = navigationController()) {
        nav->navigationBar()->setTranslucent(false);
        nav->toolbar()->setTranslucent(false);
    }
}

void FileBrowserViewController::makeDownloadScreens() {
    // The download manager is made once; a level that received one through handDownTo keeps it, so
    // all levels share it.
    if (!downloadManagerViewController_) downloadManagerViewController_ = DownloadManagerViewController::create();
    // A level whose view loaded before it was pushed finds its navigation
    // controller when it appears (viewWillAppear comes here again).
    if (!downloadManagerViewController_->navigationController())
        downloadManagerViewController_->setNavigationController(navigationController());
    // The web browser and the second detail pane that holds it are made together, and only when
    // none was handed down.
    if (!secondDetailViewController_) {
        webDownloadViewController_ = makeWebBrowser();
        secondDetailViewController_ = SecondDetailViewController::create(webDownloadViewController_);
    }
}

std::shared_ptr<WebDownloadViewController> FileBrowserViewController::makeWebBrowser() const {
    auto browser = std::make_shared<WebDownloadViewController>();
    // Typed text is turned into a URL by the application delegate's smartURLForString, and
    // downloads go to the shared download manager.
    browser->setURLForText(&LantrelAppDelegate::smartURLForString);
    browser->setDownloadManagerViewController(downloadManagerViewController_);
    return browser;
}

void FileBrowserViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    // Run again on each appearance to pick up a navigation controller that did not exist when the
    // view loaded.
    makeDownloadScreens();
    updatePopoverSize();
    // The folder may have changed while the level was hidden (a paste, a rename, a download), so
    // the table reads it again.
    if (tableView_) tableView_->reloadData();
    refreshActionButton();
    refreshPasteButton();
}

void FileBrowserViewController::viewDidUnload() {
    UIViewController::viewDidUnload();
    // Only the views go: the level keeps its folder, its split view and
    // what it was handed, so that the view it loads again shows the same
    // folder.
    tableView_.reset();
    toolbar_.reset();
    actionButton_.reset();
    pasteButton_.reset();
    newFolderButton_.reset();
}

void FileBrowserViewController::didRotateFromInterfaceOrientation(UIInterfaceOrientation from) {
    UIViewController::didRotateFromInterfaceOrientation(from);
    // Whether the action button has any action to offer is checked again after a rotation.
    refreshActionButton();
}

void FileBrowserViewController::updatePopoverSize() {
    double rowHeight = tableView_ ? tableView_->rowHeight() : 44;
    auto rows = std::max<std::int64_t>(static_cast<std::int64_t>(getAllDocuments().size()), kPopoverMinimumRows);
    setContentSizeForViewInPopover({kPopoverWidth, static_cast<double>(rows) * rowHeight});
}

// ---- Table ----------------------------------------------------------------

std::int64_t FileBrowserViewController::numberOfRowsInSection(UITableView&, std::int64_t) {
    // Each call lists the folder again, so the count matches the folder at this moment rather than
    // a cached listing.
    return static_cast<std::int64_t>(getAllDocuments().size());
}

std::shared_ptr<UITableViewCell> FileBrowserViewController::cellForRowAtIndexPath(UITableView& table,
                                                                                 const NSIndexPath& indexPath) {
    static const std::string kCellIdentifier = "Cell";
    // Cells are reused: the fixed parts (subtitle style, disclosure, indentation) are set only
    // when a cell is created, and everything else on every call.
    auto cell = table.dequeueReusableCellWithIdentifier(kCellIdentifier);
    if (!cell) {
        cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Subtitle, kCellIdentifier);
        cell->setAccessoryType(UITableViewCellAccessoryType::DisclosureIndicator);
        cell->setIndentationLevel(1);
    }
    auto entries = getAllDocuments();
    if (indexPath.row < 0 || indexPath.row >= static_cast<std::int64_t>(entries.size())) {
        // The folder changed behind the table: a bare row until the next reload.
        cell->textLabel()->setText("");
        cell->detailTextLabel()->setText("");
        cell->imageView()->setImage(nullptr);
        return cell;
    }
    const std::string& name = entries[static_cast<std::size_t>(indexPath.row)];
    // Folders are detected by following links, so a link to a folder shows as a folder.
    bool folder = isDirectory(getAbsolutePath(name));
    cell->textLabel()->setText(name);
    cell->imageView()->setImage(UIImage::imageNamed(folder ? "Folder.png" : "File.png"));
    std::optional<std::string> sizeText;
    // A folder shows its directoryInfo text when there is one; otherwise, and for files, the size
    // in MB or KB from getFileSizeInMB is shown, with an unreadable size counting as 0.
    if (folder) sizeText = getDirectoryInfo(name);
    if (!sizeText) {
        auto size = getFileSize(name);
        sizeText = getFileSizeInMB(size ? std::optional<double>(static_cast<double>(*size)) : std::nullopt);
    }
    // Each row gets its own detail button; clickDetailButton finds the row again from the button's
    // position, not from a stored index.
    auto detail = UIButton::buttonWithType(UIButtonType::DetailDisclosure);
    detail->setFrame(CGRectMake(0, 0, 25, 25));
    detail->addTarget(targetAction(sharedAs<FileBrowserViewController>(), &FileBrowserViewController::clickDetailButton),
                      UIControlEventTouchUpInside);
    cell->setAccessoryView(detail);
    auto date = getLastestModificationDate(name);
    // The detail line reads "[1.50MB] <date>", or just "[1.50MB]" when the modification date
    // cannot be read.
    cell->detailTextLabel()->setText(date ? fmt::format("[{}] {}", *sizeText, cellDateFormatter().string(*date))
                                          : fmt::format("[{}]", *sizeText));
    styleRow(*cell, name, folder);
    return cell;
}

// Hook for subclasses to restyle a row after it is filled; this level leaves rows as they are.
void FileBrowserViewController::styleRow(UITableViewCell&, const std::string&, bool) {}

void FileBrowserViewController::didSelectRowAtIndexPath(UITableView& table, const NSIndexPath& indexPath) {
    auto entries = getAllDocuments();
    if (indexPath.row < 0 || indexPath.row >= static_cast<std::int64_t>(entries.size())) {
        // The row is gone from the folder: show what is there now.
        table.reloadData();
        return;
    }
    const std::string name = entries[static_cast<std::size_t>(indexPath.row)];
    // In editing mode a tap renames: the name comes from entryAtRow, which checks it against the
    // current listing, and the dialog learns whether the entry is a folder.
    if (isEditing()) {
        auto entry = entryAtRow(indexPath);
        if (!entry) return table.reloadData();
        openNameDialog(isDirectory(getAbsolutePath(*entry)), *entry);
        return;
    }
    if (isDirectory(getAbsolutePath(name))) {
        // A folder opens as a new level that shares this level's panes and download screens and
        // sits one path step deeper: "Work" under a level at "Projects" gets "Projects/Work".
        auto level = makeFolderLevel();
        handDownTo(*level);
        level->setRelativeFolderPath(relativeFolderPath_ ? *relativeFolderPath_ + "/" + name : name);
        if (auto nav = navigationController()) nav->pushViewController(level, true);
        return;
    }
    // Remembered so that a conversion puts its spinner on this row.
    currentIndexPath_ = indexPath;
    openFile(name);
}

void FileBrowserViewController::handDownTo(FileBrowserViewController& level) const {
    // Shared pointers, so every level of one browser shows documents in the same panes and uses
    // one download manager.
    level.firstDetailViewController_ = firstDetailViewController_;
    level.secondDetailViewController_ = secondDetailViewController_;
    level.webDownloadViewController_ = webDownloadViewController_;
    level.downloadManagerViewController_ = downloadManagerViewController_;
}

// ---- Opening --------------------------------------------------------------

void FileBrowserViewController::openFile(const std::string& name) {
    // A file opened without a tap (openNewFile) looks up its row by name, so a conversion spinner
    // can still appear on it; a name not in the listing leaves no row.
    if (!currentIndexPath_) {
        auto entries = getAllDocuments();
        auto it = std::find(entries.begin(), entries.end(), name);
        if (it != entries.end()) currentIndexPath_ = NSIndexPath{0, static_cast<std::int64_t>(it - entries.begin())};
    }
    // An OpenDocument name does not fall through to showFile here, because this level's
    // startConversion answers true in every case; the converted page arrives later through
    // showFile(FileInfo).
    if (OdfConverter::isOpenDocumentName(name) && startConversion(name)) return;
    showFile(std::nullopt, name, false);
}

void FileBrowserViewController::showFile(const std::optional<std::string>& fileName, const std::string& name,
                                         bool override) {
    Path documentPath = getAbsolutePath(name);
    Path shownPath = documentPath;
    // Only a conversion's result replaces what is loaded, namely the page file inside the
    // document's temporary folder; docURL stays the document, so the title and mail keep its name.
    if (override && fileName) shownPath = getTemporaryFolderPath(name) / *fileName;
    URL fileURL = URL::fileURL(shownPath);
    URL docURL = URL::fileURL(documentPath);
    if (UIDevice::currentDevice().isPad()) {
        // On an iPad the single first detail pane is reused: it gets the URLs, and the split view
        // shows this level's navigation stack beside it.
        if (auto viewer = std::dynamic_pointer_cast<DocumentViewer>(firstDetailViewController_))
            viewer->setFileURL(fileURL, docURL);
        auto split = splitViewController();
        auto nav = navigationController();
        if (split && nav && firstDetailViewController_) split->setViewControllers({nav, firstDetailViewController_});
        // Records that the first pane is the one on show; setDetailView(false) changes this.
        firstDetailViewPicked_ = true;
        return;
    }
    // On an iPhone each document gets a new screen whose view is not loaded yet, so it loads the
    // file when it appears.
    auto screen = makeDocumentViewController();
    auto viewer = std::dynamic_pointer_cast<DocumentViewer>(screen);
    if (!viewer) return;
    viewer->setFileURL(fileURL, docURL);
    if (auto nav = navigationController()) nav->pushViewController(screen, true);
}

void FileBrowserViewController::showFile(const FileInfo& info) {
    showFile(info.filePath, info.fileDisplayName, info.override);
}

std::shared_ptr<UIViewController> FileBrowserViewController::makeDocumentViewController() {
    return std::make_shared<DocumentViewController>();
}

void FileBrowserViewController::openNewFile() {
    // Consumed once: the name is moved out and the member cleared before opening, so a second call
    // opens nothing.
    if (!fileToOpen_) return;
    std::string name = std::move(*fileToOpen_);
    fileToOpen_.reset();
    // The hand-over records the name the file was copied under, so the file
    // opens under exactly that name, in its own row.
    currentIndexPath_.reset();
    openFile(name);
}

std::string FileBrowserViewController::getActualFilename(const std::string& name) const {
    auto parts = splitAtDots(name);
    // Only names with exactly one dot are looked at: "report.txt", with "report-2.txt" and
    // "report-10.txt" in the folder, gives "report-10.txt"; without variants, or with any other
    // dot count, the name comes back unchanged.
    if (parts.size() != 2) return name;
    int highest = highestNumberedVariant(getAllDocuments(), parts[0], parts[1]);
    if (highest < 1) return name;
    return fmt::format("{}-{}.{}", parts[0], highest, parts[1]);
}

std::string FileBrowserViewController::freshFilename(const std::string& name) const {
    // A name that is not taken is used as is.
    if (!files::exists(getAbsolutePath(name))) return name;
    std::string base = name;
    std::string extension;
    int next = 1;
    // With exactly one dot and a non-empty base, numbering continues above the highest existing
    // variant: "report.txt", with "report-3.txt" present, tries "report-4.txt" first.
    if (auto parts = splitAtDots(name); parts.size() == 2 && !parts[0].empty()) {
        base = parts[0];
        extension = "." + parts[1];
        int highest = highestNumberedVariant(getAllDocuments(), parts[0], parts[1]);
        if (highest < INT_MAX) next = highest + 1;
    } else if (auto dot = name.find('.', 1); dot != std::string::npos) {
        base = name.substr(0, dot);
        extension = name.substr(dot);
    }
    // Candidates are tried upward until one does not exist; after INT_MAX the count starts again
    // at 1.
    for (int n = next;; n = n < INT_MAX ? n + 1 : 1) {
        std::string candidate = fmt::format("{}-{}{}", base, n, extension);
        if (!files::exists(getAbsolutePath(candidate))) return candidate;
    }
}

FileBrowserViewController::Path FileBrowserViewController::getTemporaryFolderPath(const std::string& name) const {
    // The folder that a conversion of this name writes into comes from OdfConverter, so showFile
    // finds the page where the converter put it.
    return OdfConverter::getTemporaryFolderPath(name);
}

bool FileBrowserViewController::startConversion(const std::string& name) {
    (void)DocumentConversion::start(sharedAs<FileBrowserViewController>(), name, currentIndexPath_);
    return true;
}

// ---- Actions --------------------------------------------------------------

std::vector<FileBrowserViewController::SheetAction> FileBrowserViewController::sheetActions() const {
    // The storage service entry is marked for the root level only, while the WiFi server entry is
    // offered on every level.
    return {
        {"WiFi Server", false, [](FileBrowserViewController& b) { b.runHttpServer(); }},
        {"Storage Service", true, [](FileBrowserViewController& b) { b.showStorageManager(); }},
    };
}

bool FileBrowserViewController::usesAlertControllerForActions() const { return actionMenuUsesAlertController(); }

std::vector<FileBrowserViewController::SheetAction> FileBrowserViewController::actionsForCurrentPresentation() const {
    auto actions = sheetActions();
    // The alert-style menu keeps every action; the older action sheet drops the root-only ones
    // below the root.
    if (!usesAlertControllerForActions() && !isRootLevel())
        std::erase_if(actions, [](const SheetAction& a) { return a.rootLevelOnly; });
    return actions;
}

void FileBrowserViewController::refreshActionButton() {
    // Disabled in editing mode and when this level has no action to offer.
    if (actionButton_) actionButton_->setEnabled(!isEditing() && !actionsForCurrentPresentation().empty());
}

void FileBrowserViewController::showActions() {
    auto actions = actionsForCurrentPresentation();
    if (actions.empty()) return;
    // Menu items hold the level weakly, so an open menu does not keep the level alive, and an item
    // chosen after the level is gone does nothing.
    std::weak_ptr<FileBrowserViewController> weak = sharedAs<FileBrowserViewController>();
    std::vector<ActionMenuItem> items;
    for (auto& action : actions)
        items.push_back({localizedString(action.title), [weak, run = action.run] {
                             if (auto self = weak.lock()) run(*self);
                         }});
    // The menu is anchored to the Actions button, which matters where it shows as a popover.
    const ActionMenuAnchor anchor{.barButtonItem = actionButton_, .rect = std::nullopt};
    auto present = usesAlertControllerForActions() ? presentActionMenu : presentActionSheet;
    present(*this, sharedAs<UIActionSheetDelegate>(), localizedString("Actions"), items, localizedString("Cancel"),
            anchor);
}

void FileBrowserViewController::clickedButtonAtIndex(UIActionSheet& sheet, std::int64_t buttonIndex) {
    // Both the Actions sheet and the per-row Options sheet report here, and the title tells them
    // apart.
    if (sheet.title() != localizedString("Actions")) {
        otherSheetClickedButtonAtIndex(sheet, buttonIndex);
        return;
    }
    std::string title = sheet.buttonTitleAtIndex(buttonIndex);
    // Buttons are matched by localized title, since the sheet reports only an index; a Cancel tap
    // matches no action and is ignored.
    for (auto& action : sheetActions()) {
        if (localizedString(action.title) == title) {
            action.run(*this);
            return;
        }
    }
}

void FileBrowserViewController::runHttpServer() {
    if (auto nav = navigationController())
        nav->pushViewController(std::make_shared<HttpServerViewController>(UITableViewStyle::Plain), true);
}

void FileBrowserViewController::showStorageManager() {
    auto chooser = std::make_shared<CloudViewController>();
    // The chooser is kept in cloudViewController_ as well as pushed.
    cloudViewController_ = chooser;
    if (auto nav = navigationController()) nav->pushViewController(chooser, true);
}

void FileBrowserViewController::onCloudButtonClicked() {
    // Unlike showStorageManager, this pushes a chooser that is not kept.
    if (auto nav = navigationController()) nav->pushViewController(std::make_shared<CloudViewController>(), true);
}

void FileBrowserViewController::showWebDownloader() {
    // On an iPad the web browser lives in the second detail pane, which is swapped in instead of
    // pushed.
    if (UIDevice::currentDevice().isPad()) {
        setDetailView(false);
        return;
    }
    if (auto nav = navigationController()) nav->pushViewController(makeWebBrowser(), true);
}

void FileBrowserViewController::showDownloadManager() {
    auto nav = navigationController();
    if (!nav || !downloadManagerViewController_) return;
    const auto& stack = nav->viewControllers();
    // The one shared download manager is pushed only when it is not already on this stack.
    if (std::find(stack.begin(), stack.end(), downloadManagerViewController_) != stack.end()) return;
    nav->pushViewController(downloadManagerViewController_, true);
}

void FileBrowserViewController::showHelp() {
    if (auto nav = navigationController()) nav->pushViewController(std::make_shared<InstructionViewController>(), true);
}

void FileBrowserViewController::showAlert(const std::string& message) {
    // No delegate, so this alert's buttons go nowhere, unlike the overwrite question's.
    UIAlertView::create(localizedString("Alert"), message, {}, localizedString("OK"))->show();
}

// ---- iPad split view --------------------------------------------------------

void FileBrowserViewController::willHideViewController(UISplitViewController& split, UIViewController&,
                                                       const std::shared_ptr<UIBarButtonItem>& barButtonItem,
                                                       const std::shared_ptr<UIPopoverController>& popover) {
    // Called when the master column hides: the bar button that brings the column back as a popover
    // is titled "Documents" and handed to the detail pane, and both the button and the popover are
    // kept for setDetailView.
    if (barButtonItem) barButtonItem->setTitle(localizedString("Documents"));
    popoverController_ = popover;
    rootPopoverButtonItem_ = barButtonItem;
    if (auto pane = std::dynamic_pointer_cast<SubstitutableDetailViewController>(split.detailViewController()))
        pane->showRootPopoverButtonItem(barButtonItem);
}

void FileBrowserViewController::willShowViewController(UISplitViewController& split, UIViewController&,
                                                       const std::shared_ptr<UIBarButtonItem>&) {
    // The master column shows again, so the detail pane drops the button and the kept popover and
    // button are released.
    if (auto pane = std::dynamic_pointer_cast<SubstitutableDetailViewController>(split.detailViewController()))
        pane->invalidateRootPopoverButtonItem(rootPopoverButtonItem_.lock());
    popoverController_.reset();
    rootPopoverButtonItem_.reset();
}

void FileBrowserViewController::setDetailView(bool firstPane) {
    // Set before the checks, so the choice is recorded even when the pane cannot be shown yet.
    firstDetailViewPicked_ = firstPane;
    auto pane = firstPane ? firstDetailViewController_ : secondDetailViewController_;
    auto split = splitViewController();
    auto nav = navigationController();
    if (!pane || !split || !nav) return;
    split->setViewControllers({nav, pane});
    // Deeper levels are not the split view's delegate: they find the popover
    // and its button on the split view itself.
    auto popover = popoverController_.lock();
    auto button = rootPopoverButtonItem_.lock();
    if (!popover && split->isMasterHidden()) popover = split->masterPopoverController();
    if (!button && split->isMasterHidden()) button = split->masterBarButtonItem();
    // A visible popover is closed so that it does not cover the new pane.
    if (popover && popover->isPopoverVisible()) popover->dismissPopoverAnimated(true);
    if (button) {
        // The new pane gets the button that reopens the document list.
        if (auto substitutable = std::dynamic_pointer_cast<SubstitutableDetailViewController>(pane))
            substitutable->showRootPopoverButtonItem(button);
    }
}

// ---- File operations --------------------------------------------------------

namespace {

// The moving flag lives in the application delegate; without one (a
// browser on its own) nothing is ever marked as cut, so a paste copies.
bool movingFlag() {
    auto delegate = LantrelAppDelegate::sharedAppDelegate();
    return delegate && delegate->movingFile();
}

void setMovingFlag(bool moving) {
    if (auto delegate = LantrelAppDelegate::sharedAppDelegate()) delegate->setMovingFile(moving);
}

// The folder Options sheet has only Rename and Cancel, so a sheet with this many buttons is taken
// for that one.
constexpr std::int64_t kFolderOptionsCount = 2;

}  // namespace

void FileBrowserViewController::clickDetailButton(UIControl& sender) {
    if (!tableView_) return;
    // The button's origin in table coordinates gives the row; x is fixed at 160 so the point lands
    // inside the row wherever the button sits horizontally.
    CGPoint origin = sender.convertPointToView(sender.frame().origin, tableView_.get());
    auto indexPath = tableView_->indexPathForRowAtPoint(CGPointMake(160, origin.y));
    if (!indexPath) return;
    auto entry = entryAtRow(*indexPath);
    if (!entry) {
        // The folder changed behind the table.
        tableView_->reloadData();
        return;
    }
    const std::string& name = *entry;
    bool folder = isDirectory(getAbsolutePath(name));
    std::vector<std::string> titles;
    if (folder) {
        titles = {localizedString("Rename"), localizedString("Cancel")};
    } else {
        // File sheet indices are 0 Email, 1 Copy, 2 Cut, 3 Rename and 4 Cancel, matching the
        // switch in otherSheetClickedButtonAtIndex.
        titles = {localizedString("Email"), localizedString("Copy"), localizedString("Cut"), localizedString("Rename"),
                  localizedString("Cancel")};
    }
    auto sheet = UIActionSheet::create(localizedString("Options"), sharedAs<UIActionSheetDelegate>(), std::nullopt,
                                       std::nullopt, titles);
    // Index 2, Cut, is shown as the destructive button.
    if (!folder) sheet->setDestructiveButtonIndex(2);
    sheet->setActionSheetStyle(UIActionSheetStyle::Default);
    // The row is selected because rename, cut and email read their entry through
    // getSelectedFileName.
    tableView_->selectRowAtIndexPath(indexPath, true, UITableViewScrollPosition::Middle);
    CGRect rowRect = tableView_->convertRectToView(tableView_->rectForRowAtIndexPath(*indexPath), view().get());
    sheet->showFromRect(rowRect, view(), true);
}

void FileBrowserViewController::otherSheetClickedButtonAtIndex(UIActionSheet& sheet, std::int64_t buttonIndex) {
    auto deselect = [this] {
        if (!tableView_) return;
        if (auto selected = tableView_->indexPathForSelectedRow()) tableView_->deselectRowAtIndexPath(*selected, false);
    };
    // On the folder sheet, 0 renames and 1 (Cancel) only clears the selection.
    if (sheet.numberOfButtons() == kFolderOptionsCount) {
        if (buttonIndex == 0) editSelectedFile();
        else deselect();
        return;
    }
    switch (buttonIndex) {
        case 0: displayComposerSheet(); break;
        case 1: copyAction(); break;
        case 2: cut(); break;
        case 3: editSelectedFile(); break;
        // Cancel, or any other index, only clears the selection.
        default: deselect(); break;
    }
}

void FileBrowserViewController::openNameDialog(bool isDir, std::optional<std::string> itemText) {
    auto nav = navigationController();
    if (!nav) return;
    auto dialog = std::make_shared<TextEditViewController>();
    dialog->setIsDir(isDir);
    dialog->setItemText(std::move(itemText));
    // The dialog works on this level's folder, so a new folder or a rename lands here.
    dialog->setCurrentPath(getCurrentAbsolutePath());
    nav->pushViewController(dialog, true);
}

void FileBrowserViewController::editSelectedFile() {
    auto name = getSelectedFileName();
    if (!name) return;
    // Whether the entry is a folder is read now, following links.
    openNameDialog(isDirectory(getAbsolutePath(*name)), *name);
}

// With no item text the dialog makes a new folder.
void FileBrowserViewController::createDirectory() { openNameDialog(true, std::nullopt); }

void FileBrowserViewController::setEditing(bool editing, bool animated) {
    UIViewController::setEditing(editing, animated);
    // The table follows the controller's editing state, and the toolbar is switched off while
    // editing so that no other action runs during a rename or delete.
    if (tableView_) tableView_->setEditing(editing, animated);
    enableToolbar(!editing);
}

void FileBrowserViewController::enableToolbar(bool enable) {
    if (!toolbar_) return;
    // Every item is switched together; on enable, paste and actions are re-checked so they do not
    // come on when the clipboard is empty or no action exists.
    for (auto& item : toolbar_->items()) item->setEnabled(enable);
    if (enable) {
        refreshPasteButton();
        refreshActionButton();
    }
}

void FileBrowserViewController::refreshPasteButton() {
    // Enabled only outside editing and while the clipboard holds an item.
    if (pasteButton_) pasteButton_->setEnabled(!isEditing() && FileClipboard::hasItem());
}

bool FileBrowserViewController::commitEditingStyle(UITableView& table, UITableViewCellEditingStyle style,
                                                   const NSIndexPath& indexPath) {
    // Only deletion is handled, and the answer is true in every case.
    if (style != UITableViewCellEditingStyle::Delete) return true;
    auto entry = entryAtRow(indexPath);
    // A row whose entry is no longer in the folder is not deleted; the table reads the folder
    // again instead.
    if (!entry) {
        table.reloadData();
        return true;
    }
    const std::string name = *entry;
    if (!deleteFile(name)) {
        showAlert(fmt::format("{} {}.", localizedString("Failed to delete file"), name));
        return true;
    }
    didDeleteRow(table, indexPath);
    return true;
}

void FileBrowserViewController::didDeleteRow(UITableView& table, const NSIndexPath& indexPath) {
    // The row can only slide out when the listing lost exactly that one
    // entry; anything else changed as well, and the table reads it afresh.
    auto shown = table.numberOfRowsInSection(indexPath.section);
    // For example, with 5 rows shown and 4 entries now, the row slides out; with 5 shown and 5 or
    // 3 entries, the table reloads.
    if (static_cast<std::int64_t>(getAllDocuments().size()) == shown - 1)
        table.deleteRowsAtIndexPaths({indexPath}, UITableViewRowAnimation::Right);
    else
        table.reloadData();
}

bool FileBrowserViewController::deleteFile(const std::string& name) {
    Path path = getAbsolutePath(name);
    log("deleting path={}", path.string());
    auto type = files::typeOf(path);
    // An entry that is already gone counts as deleted.
    if (!type) return true;
    // A folder goes only when empty (a link to a folder is just the link).
    if (*type == files::FileType::Directory && !isDirectoryEmpty(path)) {
        showAlert(fmt::format("Directory {} is NOT empty. Cannot delete!", name));
        return false;
    }
    // Write access to the folder is only logged; the removal alone decides the answer.
    log("deletable={}", ::access(path.parent_path().c_str(), W_OK) == 0 ? "YES" : "NO");
    // Removes a file, a link or an empty folder, never what a folder holds
    // (should the folder have filled up meanwhile).
    std::error_code ec;
    // Both a false return (nothing removed) and a set error code count as failure.
    if (!fs::remove(path, ec) || ec) {
        log("Failed to delete {}: {}", path.string(), ec.message());
        return false;
    }
    log("Succeeded delete file {}", path.string());
    return true;
}

void FileBrowserViewController::clearFolder(const Path& absolutePath) {
    // Non-folders and empty folders are left alone; typeOf does not follow links, so a link to a
    // folder is never entered.
    if (files::typeOf(absolutePath) != files::FileType::Directory || isDirectoryEmpty(absolutePath)) return;
    auto entries = files::contentsOfDirectory(absolutePath, files::Order::AsStored);
    if (!entries) return;
    for (const auto& entry : *entries) {
        Path path = Path(absolutePath.string() + "/" + entry);
        // Subfolders are emptied first, because remove takes only empty folders.
        if (files::typeOf(path) == files::FileType::Directory) clearFolder(path);
        std::error_code ec;
        if (!fs::remove(path, ec) || ec) log("Error removing item at {}", path.string());
    }
    // Entries that could not be removed are only logged; nothing is reported back.
    if (!isDirectoryEmpty(absolutePath)) log("Failed to clear folder: {}", absolutePath.string());
}

std::optional<std::string> FileBrowserViewController::getSelectedFileName() const {
    // With no table (the view is unloaded) or no selected row, there is no name.
    if (!tableView_) return std::nullopt;
    auto selected = tableView_->indexPathForSelectedRow();
    if (!selected) return std::nullopt;
    return entryAtRow(*selected);
}

std::optional<std::string> FileBrowserViewController::entryAtRow(const NSIndexPath& indexPath) const {
    auto entries = getAllDocuments();
    if (tableView_) {
        // A visible cell's text is trusted only while the listing still holds it, so a row still
        // showing a deleted or renamed entry gives no name.
        if (auto cell = tableView_->cellForRowAtIndexPath(indexPath)) {
            std::string shown = cell->textLabel()->text();
            if (std::find(entries.begin(), entries.end(), shown) == entries.end()) return std::nullopt;
            return shown;
        }
    }
    // A row that is off screen falls back to its index in the current listing.
    if (indexPath.row < 0 || indexPath.row >= static_cast<std::int64_t>(entries.size())) return std::nullopt;
    return entries[static_cast<std::size_t>(indexPath.row)];
}

bool FileBrowserViewController::respondsToEditAction(UIEditAction action) const {
    return action == UIEditAction::Copy || action == UIEditAction::Cut || action == UIEditAction::Paste;
}

bool FileBrowserViewController::canPerformAction(UIEditAction action) {
    // Paste is not offered in the edit menu; the toolbar's Paste button does it.
    if (action == UIEditAction::Paste) return false;
    if (action == UIEditAction::Copy || action == UIEditAction::Cut) return true;
    return UIViewController::canPerformAction(action);
}

void FileBrowserViewController::copy() {
    auto name = getSelectedFileName();
    if (!name) return;
    // A failed put leaves the clipboard and the moving flag as they were.
    if (!FileClipboard::put(getAbsolutePath(*name))) return;
    // Cleared so that a paste copies, even after an earlier cut.
    setMovingFlag(false);
    // The level shows at once that it can paste.
    refreshPasteButton();
}

void FileBrowserViewController::cut() {
    auto name = getSelectedFileName();
    if (!name) return;
    // Marked as cut only once it is on the clipboard: a failed copy must not
    // turn an earlier copied item into one that paste moves away.
    if (!FileClipboard::put(getAbsolutePath(*name))) return;
    setMovingFlag(true);
    refreshPasteButton();
}

void FileBrowserViewController::paste() {
    if (!FileClipboard::hasItem()) return;
    auto source = FileClipboard::source();
    if (!source) return;
    std::string name = files::displayName(*source);
    // The item keeps its name and goes into this level's folder (pasteTarget).
    Path target = pasteTarget(name, movingFlag());
    // Nothing would be overwritten here, so no question is needed and userConfirmed_ reads true.
    userConfirmed_ = true;
    if (!files::exists(target)) {
        // Whether the item is moved or copied follows the flag set by the last copy or cut;
        // replace is false because the target does not exist.
        transferPastedItem(*source, target, movingFlag(), false);
        if (tableView_) tableView_->reloadData();
        FileClipboard::clear();
        // The clipboard is empty now: nothing more to paste here.
        refreshPasteButton();
        return;
    }
    // The target exists, so the paste waits for the overwrite question, keeping source and target
    // in pendingPaste_ and the question weakly in overwriteQuestion_.
    userConfirmed_ = false;
    pendingPaste_ = PendingPaste{*source, target};
    auto question = UIAlertView::create(localizedString("Confirm"),
                                        fmt::format("{} {}?", localizedString("Overwrite"), name),
                                        sharedAs<UIAlertViewDelegate>(), localizedString("No"), {localizedString("Yes")});
    overwriteQuestion_ = question;
    question->show();
}

void FileBrowserViewController::clickedButtonAtIndex(UIAlertView& alert, std::int64_t buttonIndex) {
    // Only the overwrite question is handled here; other alerts are ignored.
    if (&alert != overwriteQuestion_.lock().get()) return;
    overwriteQuestion_.reset();
    // The pending paste is taken out first, so any later callback finds nothing to do.
    auto pending = std::move(pendingPaste_);
    pendingPaste_.reset();
    // Button 0 is No and button 1 is Yes.
    userConfirmed_ = buttonIndex == 1;
    if (!userConfirmed_ || !pending) return;
    // Pasting an item over itself changes nothing.
    if (FileClipboard::isSameEntry(pending->source, pending->target)) return;
    transferPastedItem(pending->source, pending->target, movingFlag(), true);
    if (tableView_) tableView_->reloadData();
    FileClipboard::clear();
    refreshPasteButton();
}

FileBrowserViewController::Path FileBrowserViewController::pasteTarget(const std::string& name, bool) const {
    return getAbsolutePath(name);
}

bool FileBrowserViewController::transferPastedItem(const Path& source, const Path& target, bool moving, bool replace) {
    // Errors are logged, not shown; the result says whether the item arrived.
    auto done = FileClipboard::transfer(source, target, moving, replace);
    if (!done) log("Failed to paste {} to {}: {}", source.string(), target.string(), done.error().localizedDescription());
    return done.has_value();
}

void FileBrowserViewController::displayComposerSheet() {
    // The composer is made before the name is checked, so a missing account shows its alert even
    // when nothing is selected.
    auto composer = MFMailComposeViewController::create();
    if (!composer) {
        showAlert(localizedString("No email account available. Please add at least one email account, then try again"));
        return;
    }
    composer->setMailComposeDelegate(sharedAs<MFMailComposeViewControllerDelegate>());
    auto name = getSelectedFileName();
    if (!name) return;
    Path path = getAbsolutePath(*name);
    log("path={}", path.string());
    // The file is opened here and read only as the message is sent.
    if (auto filled = DocumentMail::fill(*composer, path, *name); !filled) {
        // An empty attachment would go out as if it were the document.
        log("Failed to read {}: {}", path.string(), filled.error().localizedDescription());
        showAlert(fmt::format("{} {}.", localizedString("Failed to read file"), *name));
        return;
    }
    presentViewController(composer, true);
}

void FileBrowserViewController::didFinishWithResult(MFMailComposeViewController& controller, MFMailComposeResult result,
                                                    const std::optional<Error>&) {
    std::string message;
    switch (result) {
        case MFMailComposeResult::Cancelled: message = localizedString("Result: canceled"); break;
        case MFMailComposeResult::Saved: message = localizedString("Result: saved"); break;
        case MFMailComposeResult::Sent:
            message = localizedString("Result: sent to Mail app. Please open Mail app to check if it is sent out.");
            break;
        case MFMailComposeResult::Failed: message = localizedString("Result: failed"); break;
        default: message = localizedString("Result: not sent"); break;
    }
    // The composer is dismissed through itself before the outcome alert shows.
    controller.dismissViewControllerAnimated(true);
    showAlert(message);
}

void FileBrowserViewController::launchMailAppOnDevice() { DocumentMail::launchMailApp(); }

// ---- Paths, sizes, texts ----------------------------------------------------

FileBrowserViewController::Path FileBrowserViewController::getDocumentFolderPath() const {
    return ApplicationHome::documents();
}

FileBrowserViewController::Path FileBrowserViewController::getCurrentAbsolutePath() const {
    Path folder = getDocumentFolderPath();
    // Without a relative path this is the Documents folder itself; "Work/Old" gives
    // "<Documents>/Work/Old".
    if (!relativeFolderPath_) return folder;
    return Path(folder.string() + "/" + *relativeFolderPath_);
}

FileBrowserViewController::Path FileBrowserViewController::getAbsolutePath(const std::string& name) const {
    // The name is joined with a slash as is, so "a/b" would reach into a subfolder.
    return Path(getCurrentAbsolutePath().string() + "/" + name);
}

bool FileBrowserViewController::isDirectory(const Path& absolutePath) {
    return files::isDirectoryFollowingLinks(absolutePath);
}

bool FileBrowserViewController::isDirectoryEmpty(const Path& absolutePath) {
    // Anything that is not a folder (following links), and any folder that cannot be read, counts
    // as empty.
    if (!isDirectory(absolutePath)) return true;
    auto entries = files::contentsOfDirectory(absolutePath, files::Order::AsStored);
    return !entries || entries->empty();
}

std::vector<std::string> FileBrowserViewController::getAllDocuments() const {
    // The listing rules live in localdocuments; every table and file operation of the level reads
    // through here.
    return localdocuments::documentsIn(getCurrentAbsolutePath(), true);
}

std::optional<std::uint64_t> FileBrowserViewController::getFileSize(const std::string& name) const {
    auto attributes = files::attributes(getAbsolutePath(name));
    if (!attributes) return std::nullopt;
    return attributes->size;
}

std::optional<Date> FileBrowserViewController::getLastestModificationDate(const std::string& name) const {
    auto attributes = files::attributes(getAbsolutePath(name));
    if (!attributes) return std::nullopt;
    return attributes->modificationDate;
}

std::string FileBrowserViewController::getFileSizeInMB(std::optional<double> bytes) {
    float size = bytes ? static_cast<float>(*bytes) : 0.0f;
    // Below 1048576 bytes the value is shown in KB: 1048575 bytes give just under 1024 KB, 1048576
    // bytes give 1 MB, and 1572864 bytes give "1.50MB".
    bool kilobytes = size < 1048576.0f;
    float scaled = kilobytes ? size * (1.0f / 1024.0f) : size * (1.0f / 1048576.0f);
    // Four characters, cut: "1.50", "0.48", "117."; five or more whole
    // digits stay whole ("20480MB").
    return localdocuments::fourCharacters(static_cast<double>(scaled)) + (kilobytes ? "KB" : "MB");
}

float FileBrowserViewController::getDirectorySize(const std::string& name) const {
    Path path = getAbsolutePath(name);
    // Anything that is not a folder, following links, counts as 0.
    if (!isDirectory(path)) return 0;
    return localdocuments::sizeBelow(path);
}

std::optional<std::string> FileBrowserViewController::getDirectoryInfo(const std::string& name) const {
    // The folder's size is formatted first and localdocuments decides whether and how it shows; no
    // answer lets the cell fall back to the file size.
    return localdocuments::directoryInfo(getAbsolutePath(name), getFileSizeInMB(getDirectorySize(name)));
}

bool FileBrowserViewController::isPlainName(std::string_view name) {
    // Accepts only a name that is one entry of a folder: not empty, not "." or "..", and with no
    // slash or NUL.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}
