/*
 * Turns a web URL into a saved Download record and a queued file download, hosts the queue and
 * history list screens as tabs, and refreshes them every kRefreshInterval while the screen is
 * visible. The lists get the store's context in viewDidLoad and are reached through
 * DownloadListScreen, so a screen that does not adopt it is shown but never given a context or
 * fetched. The refresh timer exists only between viewWillAppear and viewWillDisappear. Finished
 * files come back through copyTemporaryFile, which moves them into Documents/Downloads under a
 * name not yet taken.
 */
#include "DownloadManagerViewController.h"

#include <algorithm>
#include <cerrno>

#include "DownloadHistoryViewController.h"
#include "DownloadListScreen.h"
#include "DownloadQueueViewController.h"
#include "ZTDownloadManager.h"
#include "platform/ApplicationHome.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIView.h"

using namespace platform;

namespace {

// Null for an empty slot or for a screen that does not adopt DownloadListScreen, and the loops
// below skip both.
DownloadListScreen* listScreen(const std::shared_ptr<UIViewController>& screen) {
    return dynamic_cast<DownloadListScreen*>(screen.get());
}

bool isWebURL(const URL& url) {
    return equalsIgnoringASCIICase(url.scheme(), "http") || equalsIgnoringASCIICase(url.scheme(), "https");
}

// "name-<n>.ext" for the n-th other name of "name.ext", within the
// longest file name.
std::string numberedName(const std::string& name, int n) {
    // The extension starts at the last dot; a dot at position 0 (".profile") belongs to the stem,
    // giving ".profile-1".
    auto dot = name.rfind('.');
    bool hasExtension = dot != std::string::npos && dot != 0;
    std::string stem = hasExtension ? name.substr(0, dot) : name;
    std::string tail = fmt::format("-{}{}", n, hasExtension ? name.substr(dot) : "");
    constexpr std::size_t kNameMax = 255;
    if (stem.size() + tail.size() > kNameMax) {
        // Example: a 300-byte stem with the tail "-7.pdf" (6 bytes) keeps 249 bytes, and the loop
        // then steps back over UTF-8 continuation bytes (10xxxxxx) so that no character is cut in
        // half; keep is below the stem's size here, so stem[keep] is in range.
        std::size_t keep = tail.size() < kNameMax ? kNameMax - tail.size() : 0;
        while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
        stem.resize(keep);
    }
    return stem + tail;
}

}  // namespace

DownloadManagerViewController::DownloadManagerViewController() = default;

std::shared_ptr<DownloadManagerViewController> DownloadManagerViewController::create() {
    auto screen = std::make_shared<DownloadManagerViewController>();
    screen->setDlQueueViewController(std::make_shared<DownloadQueueViewController>());
    screen->setDlHistoryViewController(std::make_shared<DownloadHistoryViewController>());
    return screen;
}

DownloadManagerViewController::~DownloadManagerViewController() {
    if (refreshTimer_) refreshTimer_->invalidate();
}

void DownloadManagerViewController::setDlQueueViewController(std::shared_ptr<UIViewController> screen) {
    queueScreen_ = std::move(screen);
}

void DownloadManagerViewController::setDlHistoryViewController(std::shared_ptr<UIViewController> screen) {
    historyScreen_ = std::move(screen);
}

std::shared_ptr<UITabBarController> DownloadManagerViewController::tabBarController() {
    // Built once from the screens set at that time; screens set later are not added as tabs.
    if (!tabBarController_) {
        tabBarController_ = std::make_shared<UITabBarController>();
        std::vector<std::shared_ptr<UIViewController>> tabs;
        for (const auto& screen : {queueScreen_, historyScreen_})
            if (screen) tabs.push_back(screen);
        tabBarController_->setViewControllers(tabs);
    }
    return tabBarController_;
}

std::optional<std::filesystem::path> DownloadManagerViewController::applicationDocumentsDirectory() {
    if (!ApplicationHome::isOpen()) return std::nullopt;
    return ApplicationHome::documents();
}

void DownloadManagerViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    navigationItem()->setRightBarButtonItem(editButtonItem());
    setTitle("Downloads");
    auto context = managedObjectContext();
    if (!context) log("CoreData Error: No managed object context available");
    // Both lists get the context even when it is null, so neither keeps an earlier one.
    for (const auto& screen : {queueScreen_, historyScreen_})
        if (auto list = listScreen(screen)) list->setManagedObjectContext(context);
}

void DownloadManagerViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    auto tabs = tabBarController();
    CGRect bounds = view()->bounds();
    tabs->view()->setBounds(bounds);
    tabs->view()->setCenter({bounds.size.width / 2, bounds.size.height / 2});
    view()->addSubview(tabs->view());
    // The list screens fetch in their own viewWillAppear, so both are current before the first
    // tick.
    for (const auto& screen : {queueScreen_, historyScreen_})
        if (screen) screen->viewWillAppear(animated);
    // The old timer is invalidated first so that only one repeating timer runs; the closure holds
    // the screen weakly, so the timer never keeps it alive and a tick after it is gone does
    // nothing.
    if (refreshTimer_) refreshTimer_->invalidate();
    std::weak_ptr<DownloadManagerViewController> weak = sharedAs<DownloadManagerViewController>();
    refreshTimer_ = Timer::schedule(kRefreshInterval, true, [weak](Timer&) {
        if (auto self = weak.lock()) self->refreshViews();
    });
}

void DownloadManagerViewController::viewWillDisappear(bool animated) {
    UIViewController::viewWillDisappear(animated);
    if (refreshTimer_) refreshTimer_->invalidate();
    refreshTimer_.reset();
}

void DownloadManagerViewController::setEditing(bool editing, bool animated) {
    UIViewController::setEditing(editing, animated);
    if (historyScreen_) historyScreen_->setEditing(editing, animated);
}

void DownloadManagerViewController::refreshViews() {
    for (const auto& screen : {queueScreen_, historyScreen_})
        if (auto list = listScreen(screen)) list->fetch();
}

void DownloadManagerViewController::download(const URL& url) {
    auto context = managedObjectContext();
    if (!context) {
        log("CoreData Error: No managed object context available");
        return;
    }
    if (!isWebURL(url)) {
        log("DownloadManagerViewController::download refused {}: only http and https are downloaded",
            url.absoluteString());
        return;
    }
    // The record is saved before the file download is queued, so the worker is handed a stored
    // record.
    auto record = Download::insertNewDownload(*context, url.absoluteString());
    log("download url={}", url.absoluteString());
    auto saved = context->save();
    if (!saved) {
        log("DownloadManagerViewController::download error {}, {}", saved.error().description(),
            saved.error().userInfo.description());
        // The record was never stored; it must not linger and be saved later.
        context->deleteObject(record);
        return;
    }
    // Shown unless it is on the stack already (on top, or under a screen
    // pushed over it, which stays).
    if (auto navigation = navigationController()) {
        const auto& stack = navigation->viewControllers();
        // Compared by address, so the screen is pushed at most once even when other screens sit
        // above it.
        bool onStack = std::any_of(stack.begin(), stack.end(), [this](const auto& c) { return c.get() == this; });
        if (!onStack) navigation->pushViewController(sharedAs<UIViewController>(), true);
    }
    // Queued with false, where startDownload passes true to put the record at the top; the
    // finished file is handed to copyTemporaryFile.
    ZTDownloadManager::queueFileDownload(record, false, ZTDownloadManager::HandOver(&copyTemporaryFile));
}

void DownloadManagerViewController::startDownload(const std::shared_ptr<Download>& download) {
    ZTDownloadManager::queueFileDownload(download, true, ZTDownloadManager::HandOver(&copyTemporaryFile));
}

void DownloadManagerViewController::stopDownload(const std::shared_ptr<Download>& download) {
    ZTDownloadManager::defaultManager()->stopFileDownload(download);
}

Expected<void> DownloadManagerViewController::deleteDownload(const std::shared_ptr<Download>& download) {
    if (!download) return {};
    ZTDownloadManager::defaultManager()->stopFileDownload(download);
    auto context = download->managedObjectContext();
    // A record without a context has its download stopped but is not deleted, and this still
    // reports success, as a null record does.
    if (!context) return {};
    context->deleteObject(download);
    return context->save();
}

bool DownloadManagerViewController::copyTemporaryFile(const Value& info) {
    auto documents = applicationDocumentsDirectory();
    // Without a Documents folder or a string "from" path, nothing is moved.
    if (!documents || !info["from"].isString()) return false;
    std::filesystem::path folder = *documents / kDownloadsFolderName;
    // The creation result is ignored, so any failure surfaces as a failed move below.
    if (!files::exists(folder)) (void)files::createDirectory(folder, true);
    std::string name = ZTDownloadManager::cleanFileName(info["to"].toString());
    if (name.empty()) name = "download";
    std::filesystem::path from = info["from"].asString();
    constexpr int kMostNames = 10000;
    // n 0 tries the clean name itself, then "name-1.ext" up to "name-9999.ext"; a taken name
    // (EEXIST) moves on to the next number, and any other error ends the attempt with false.
    for (int n = 0; n < kMostNames; ++n) {
        auto moved = files::move(from, folder / (n == 0 ? name : numberedName(name, n)));
        if (moved) return true;
        if (moved.error().code != EEXIST) {
            log("DownloadManagerViewController::copyTemporaryFile error {}", moved.error().description());
            return false;
        }
    }
    // All 10000 candidate names were taken.
    log("DownloadManagerViewController::copyTemporaryFile error: no free name for {}", name);
    return false;
}
