#include "ICloudViewController.h"

#include <algorithm>
#include <fmt/ranges.h>
#include <mutex>

#include "WelcomeViewController.h"
#include "iCloudDocument.h"
#include "platform/ApplicationHome.h"
#include "platform/BackgroundActivity.h"
#include "platform/Bundle.h"
#include "platform/DispatchQueue.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/UUID.h"
#include "platform/UserDefaults.h"
#include "platform/icloud/NSFileVersion.h"
#include "platform/icloud/UIDocument.h"
#include "platform/icloud/Ubiquity.h"
#include "platform/ui/TargetAction.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIRefreshControl.h"
#include "platform/ui/UITableViewCell.h"
#include "platform/ui/UIToolbar.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

std::mutex& testManagerMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<iCloud>& testManager() {
    static std::shared_ptr<iCloud> manager;
    return manager;
}

// One comparable form of a folder path.
fs::path normal(const fs::path& path) { return path.lexically_normal(); }

}  // namespace

ICloudViewController::ICloudViewController() = default;

ICloudViewController::~ICloudViewController() {
    if (readyObserver_) NotificationCenter::defaultCenter().removeObserver(readyObserver_);
}

std::shared_ptr<iCloud> ICloudViewController::cloud() {
    {
        std::lock_guard lock(testManagerMutex());
        if (testManager()) return testManager();
    }
    return iCloud::sharedCloud();
}

void ICloudViewController::setCloudForTesting(std::shared_ptr<iCloud> manager) {
    std::lock_guard lock(testManagerMutex());
    testManager() = std::move(manager);
}

// ---- Screen life ------------------------------------------------------------

void ICloudViewController::viewDidLoad() {
    FileBrowserViewController::viewDidLoad();
    if (auto nav = navigationController()) nav->setToolbarHidden(true);
    auto manager = cloud();
    manager->setDelegate(sharedAs<iCloudDelegate>());
    manager->setVerboseLogging(true);
    if (!refreshControl_) {
        refreshControl_ = std::make_shared<UIRefreshControl>();
        refreshControl_->addTarget(targetAction(sharedAs<ICloudViewController>(), &ICloudViewController::refreshCloudList),
                                   UIControlEventValueChanged);
    }
    // A view loaded again (after a memory warning) gets the same control.
    if (auto table = tableView()) table->addSubview(refreshControl_);
    if (!readyObserver_) {
        std::weak_ptr<ICloudViewController> weak = sharedAs<ICloudViewController>();
        readyObserver_ = NotificationCenter::defaultCenter().addObserver(
            std::string(kICloudReadyNotification), nullptr, [weak](const Notification&) {
                if (auto self = weak.lock()) self->refreshCloudListAfterSetup();
            });
    }
}

void ICloudViewController::viewWillAppear(bool animated) {
    // A level shown again after a deeper one went takes the delegate place
    // back, so that its list follows the container again.
    cloud()->setDelegate(sharedAs<iCloudDelegate>());
    if (needsWelcomeScreen()) {
        UIViewController::viewWillAppear(animated);
        presentWelcomeScreen();
        return;
    }
    awaitFirstList();
    cloud()->updateFiles();
    FileBrowserViewController::viewWillAppear(animated);
    if (auto bar = toolbar()) view()->bringSubviewToFront(bar);
}

void ICloudViewController::awaitFirstList() {
    auto manager = cloud();
    if (firstListPending_ || !manager->quickCloudCheck() || manager->query()->isStarted()) return;
    firstListPending_ = std::make_shared<BackgroundActivity>("iCloud set-up");
    std::weak_ptr<ICloudViewController> weak = sharedAs<ICloudViewController>();
    std::weak_ptr<BackgroundActivity> pending = firstListPending_;
    DispatchQueue::main().after(kSetUpWaitSeconds, [weak, pending] {
        auto self = weak.lock();
        if (self && self->firstListPending_ == pending.lock()) self->firstListPending_.reset();
    });
}

bool ICloudViewController::needsWelcomeScreen() {
    if (appIsRunningForFirstTime()) return true;
    if (!cloud()->checkCloudAvailability()) return true;
    return !UserDefaults::standardUserDefaults().boolForKey(kUserCloudPrefKey);
}

bool ICloudViewController::appIsRunningForFirstTime() {
    auto& defaults = UserDefaults::standardUserDefaults();
    if (defaults.boolForKey(kHasLaunchedOnceKey)) return false;
    defaults.setBool(true, kHasLaunchedOnceKey);
    defaults.synchronize();
    return true;
}

void ICloudViewController::presentWelcomeScreen() {
    auto nav = navigationController();
    if (!nav) return;
    // The availability callback and the appearance may both ask for it; one
    // welcome screen is enough.
    auto host = std::static_pointer_cast<UIViewController>(nav);
    while (auto parent = host->parentViewController()) host = parent;
    if (host->presentedViewController()) return;
    nav->presentViewController(std::make_shared<WelcomeViewController>(), true);
}

// ---- The manager's callbacks --------------------------------------------------

void ICloudViewController::iCloudAvailabilityDidChangeToState(bool available, const Value&,
                                                              const std::optional<fs::path>&) {
    if (available) return;
    firstListPending_.reset();
    UIAlertView::create("iCloud Unavailable",
                        "iCloud is no longer available. Make sure that you are signed into a valid iCloud account.", {},
                        "Okay")
        ->show();
    presentWelcomeScreen();
}

void ICloudViewController::iCloudFilesDidChange(const std::vector<NSMetadataItem>& files,
                                                const std::vector<std::string>& fileNames) {
    log("Files: ({})", fmt::join(fileNames, ", "));
    fileNameList_ = fileNames;
    fileObjectList_ = files;
    if (refreshControl_) refreshControl_->endRefreshing();
    if (auto table = tableView()) table->reloadData();
    // A list read before the query ran is not the first one.
    if (cloud()->query()->isStarted()) firstListPending_.reset();
}

void ICloudViewController::refreshCloudList() {
    // The stand-in's query also looks at once, so that a change made here
    // is in the list that comes back.
    Ubiquity::pollNow();
    cloud()->updateFiles();
}

void ICloudViewController::refreshCloudListAfterSetup() {
    // Every level hears it; the one on top of its navigation stack is the
    // one the user sees.
    auto nav = navigationController();
    if (nav && nav->topViewController().get() != this) return;
    cloud()->setDelegate(sharedAs<iCloudDelegate>());
    refreshCloudList();
}

// ---- Moving into iCloud --------------------------------------------------------

void ICloudViewController::moveFileToiCloud(const FileRepresentation& file, bool replace) {
    auto folder = cloud()->ubiquitousDocumentsDirectoryURL();
    if (!folder) {
        log("Couldn't move file to iCloud: {}", file.description());
        return;
    }
    fs::path destination = *folder / file.fileName;
    // The console (and tests) wait for the report before they look.
    auto activity = std::make_shared<BackgroundActivity>("move to iCloud");
    DispatchQueue::global().async([file, destination, replace, activity] {
        Expected<void> moved;
        if (!replace) {
            moved = Ubiquity::setUbiquitous(true, file.url, destination);
        } else {
            // In beside the old file under a hidden name, then in its place:
            // the old file goes only once the new one is in the container.
            fs::path staged = destination.parent_path() /
                              fmt::format(".{}.pasting-{}", file.fileName, UUID::random().string());
            moved = Ubiquity::setUbiquitous(true, file.url, staged);
            if (moved && files::exists(destination)) moved = Ubiquity::removeItem(destination);
            if (moved) moved = Ubiquity::moveItem(staged, destination);
            if (!moved && files::exists(staged))
                log("The file moved into iCloud waits at {}", staged.string());
        }
        if (moved) Ubiquity::pollNow();
        DispatchQueue::main().async([file, destination, moved, activity] {
            if (moved)
                log("moved file to cloud: {}", FileRepresentation{file.fileName, destination}.description());
            else
                log("Couldn't move file to iCloud: {} ({})", file.description(), moved.error().localizedDescription());
        });
    });
}

// ---- Paths and rows ---------------------------------------------------------

ICloudViewController::Path ICloudViewController::getDocumentFolderPath() const {
    if (auto folder = cloud()->ubiquitousDocumentsDirectoryURL()) return *folder;
    if (auto container = Ubiquity::containerPath()) return *container / "Documents";
    // No iCloud folder at all: a folder that does not exist, so that
    // nothing is listed and nothing is touched.
    return ApplicationHome::temporaryDirectory() / "iCloud unavailable";
}

bool ICloudViewController::folderOfThisLevel(const NSMetadataItem& item) const {
    return normal(item.path.parent_path()) == normal(getCurrentAbsolutePath());
}

std::vector<std::string> ICloudViewController::getAllDocuments() const {
    std::vector<std::string> folders;
    std::vector<std::string> others;
    for (std::size_t i = 0; i < fileNameList_.size() && i < fileObjectList_.size(); ++i) {
        const auto& item = fileObjectList_[i];
        const auto& name = fileNameList_[i];
        if (!isPlainName(name) || !folderOfThisLevel(item)) continue;
        // Gone from the disk since the list came (deleted or moved here).
        if (!files::exists(getAbsolutePath(name))) continue;
        if (isDirectory(getAbsolutePath(name))) folders.push_back(name);
        else others.push_back(name);
    }
    folders.insert(folders.end(), others.begin(), others.end());
    return folders;
}

std::optional<std::uint64_t> ICloudViewController::getFileSize(const std::string& name) const {
    // The manager knows the files of the root folder by name.
    if (isRootLevel()) return cloud()->fileSize(name);
    return FileBrowserViewController::getFileSize(name);
}

std::optional<Date> ICloudViewController::getLastestModificationDate(const std::string& name) const {
    if (isRootLevel()) return cloud()->fileModifiedDate(name);
    return FileBrowserViewController::getLastestModificationDate(name);
}

std::optional<unsigned> ICloudViewController::documentStateOfEntry(const std::string& name) const {
    std::optional<unsigned> state;
    Path path = getAbsolutePath(name);
    if (isRootLevel()) {
        cloud()->documentStateForFile(name, [&](std::optional<unsigned> s, const std::string&, iCloud::MaybeError error) {
            if (!error) state = s;
        });
    } else if (files::exists(path)) {
        // Deeper files are not known to the manager by name: the same
        // question, asked of a document at the path.
        state = iCloudDocument(path).documentState();
    }
    if (!state) return std::nullopt;
    // A document that is open nowhere says only that it is closed; the
    // file's versions tell whether it is in conflict.
    if (!NSFileVersion::unresolvedConflictVersionsOfItemAtURL(path).empty()) *state |= UIDocument::kInConflict;
    return state;
}

std::string ICloudViewController::imageNameForState(std::optional<unsigned> state, bool* blocked) {
    if (blocked) *blocked = false;
    if (!state) return "File.png";
    const struct {
        unsigned bit;
        const char* image;
    } blocking[] = {
        {UIDocument::kInConflict, "FileInConflict.png"},
        {UIDocument::kSavingError, "FileSavingError.png"},
        {UIDocument::kEditingDisabled, "FileEditingDisabled.png"},
    };
    for (const auto& b : blocking) {
        if (*state & b.bit) {
            if (blocked) *blocked = true;
            return b.image;
        }
    }
    if (*state & UIDocument::kClosed) return "FileClosed.png";
    return "File.png";
}

void ICloudViewController::styleRow(UITableViewCell& cell, const std::string& name, bool folder) {
    cell.textLabel()->setTextColor(UIColor::blackColor());
    cell.detailTextLabel()->setTextColor(UIColor::blackColor());
    cell.detailTextLabel()->setMinimumScaleFactor(0.3);
    cell.detailTextLabel()->setAdjustsFontSizeToFitWidth(true);
    if (folder) return;
    bool blocked = false;
    cell.imageView()->setImage(UIImage::imageNamed(imageNameForState(documentStateOfEntry(name), &blocked)));
    if (!blocked) return;
    // Nothing is done to such a file from its row until its state clears.
    cell.setAccessoryView(nullptr);
    cell.setAccessoryType(UITableViewCellAccessoryType::None);
    cell.textLabel()->setTextColor(UIColor::lightGrayColor());
    cell.detailTextLabel()->setTextColor(UIColor::lightGrayColor());
}

std::string ICloudViewController::rootTitle() const { return localizedString("iCloud Drive"); }

std::shared_ptr<FileBrowserViewController> ICloudViewController::makeFolderLevel() const {
    return std::make_shared<ICloudViewController>();
}

// ---- Paste and delete -------------------------------------------------------

ICloudViewController::Path ICloudViewController::pasteTarget(const std::string& name, bool moving) const {
    // A cut item enters iCloud at the root of its Documents folder.
    if (moving) return getDocumentFolderPath() / name;
    return getAbsolutePath(name);
}

bool ICloudViewController::transferPastedItem(const Path& source, const Path& target, bool moving, bool replace) {
    if (!moving) return FileBrowserViewController::transferPastedItem(source, target, moving, replace);
    moveFileToiCloud(FileRepresentation{target.filename().string(), source}, replace);
    return true;
}

void ICloudViewController::didDeleteRow(UITableView& table, const NSIndexPath&) {
    table.reloadData();
    refreshCloudList();
}
