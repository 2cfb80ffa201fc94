#pragma once

// The download screen: owns the download store's stack, turns a URL handed
// over by the web browser into a Download record and a file download on the
// shared queue, shows itself while downloads run, refreshes its two lists
// (queue and history, on two tabs) every second while it is on screen, and
// keeps each finished download in the "Downloads" folder of the Documents
// folder.
//
// The two list screens are view controllers that adopt DownloadListScreen;
// they are set with setDlQueueViewController / setDlHistoryViewController
// before the view loads and are shown as the tabs of tabBarController().
//
// Only http and https URLs are downloaded. A finished file is moved into
// Documents/Downloads under the clean name of its URL; a name already taken
// gets "-1", "-2", ... before its extension ("report-1.pdf"), so no download
// is silently dropped. Its record is marked done only once the file is kept.

#include <filesystem>
#include <memory>
#include <optional>

#include "Download.h"
#include "DownloadStack.h"
#include "platform/Error.h"
#include "platform/Timer.h"
#include "platform/URL.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITabBarController.h"
#include "platform/ui/UIViewController.h"

class DownloadManagerViewController : public platform::UIViewController {
public:
    // The name of the folder of kept downloads, in the Documents folder.
    static constexpr std::string_view kDownloadsFolderName = "Downloads";
    // The refresh period of the lists while the screen is visible, seconds.
    static constexpr double kRefreshInterval = 1.0;

    DownloadManagerViewController();
    ~DownloadManagerViewController() override;
    // The screen the way the browsers make it: with the queue list
    // (DownloadQueueViewController) and the history list
    // (DownloadHistoryViewController) as its two tabs.
    static std::shared_ptr<DownloadManagerViewController> create();

    // The store's stack, made on first use, one per screen.
    std::shared_ptr<platform::NSManagedObjectContext> managedObjectContext() { return stack_.managedObjectContext(); }
    std::shared_ptr<const platform::NSManagedObjectModel> managedObjectModel() { return stack_.managedObjectModel(); }
    std::shared_ptr<platform::NSPersistentStoreCoordinator> persistentStoreCoordinator() {
        return stack_.persistentStoreCoordinator();
    }

    // The list screens (view controllers adopting DownloadListScreen).
    std::shared_ptr<platform::UIViewController> dlQueueViewController() const { return queueScreen_; }
    void setDlQueueViewController(std::shared_ptr<platform::UIViewController> screen);
    std::shared_ptr<platform::UIViewController> dlHistoryViewController() const { return historyScreen_; }
    void setDlHistoryViewController(std::shared_ptr<platform::UIViewController> screen);
    std::shared_ptr<platform::UITabBarController> tabBarController();

    // The navigation controller this screen pushes itself on: the browser's
    // (held weakly; it holds this screen while it shows it). It takes the
    // place of the inherited one.
    std::shared_ptr<platform::UINavigationController> navigationController() const { return navigationController_.lock(); }
    void setNavigationController(const std::shared_ptr<platform::UINavigationController>& controller) {
        navigationController_ = controller;
    }

    // Starts a download of the URL: a new record ("download url=<url>" in
    // the log), saved, the screen pushed unless it is on the stack already, then a
    // file download on the shared queue. A failed save is logged
    // ("DownloadManagerViewController::download error <error>, <user info>")
    // and nothing else happens; a URL that is not http or https is logged and
    // refused.
    void download(const platform::URL& url);
    // Queues the record again, at the top of the queue.
    void startDownload(const std::shared_ptr<Download>& download);
    // Stops the record's download (ZTDownloadManager::stopFileDownload).
    void stopDownload(const std::shared_ptr<Download>& download);
    // Deletes a record, stopping its download first; saves its context.
    static platform::Expected<void> deleteDownload(const std::shared_ptr<Download>& download);
    // Keeps a finished download: moves { "from": temporary file } into
    // Documents/Downloads under { "to": name } (a fresh name when it is
    // taken), making the folder when missing. Answers whether it was kept.
    static bool copyTemporaryFile(const platform::Value& info);
    // Fetches the queue list, then the history list.
    void refreshViews();
    // The Documents folder, or nothing when no application home is open.
    static std::optional<std::filesystem::path> applicationDocumentsDirectory();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void setEditing(bool editing, bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(platform::UIInterfaceOrientation) override { return true; }

private:
    DownloadStack stack_;
    std::shared_ptr<platform::UIViewController> queueScreen_;
    std::shared_ptr<platform::UIViewController> historyScreen_;
    std::shared_ptr<platform::UITabBarController> tabBarController_;
    std::weak_ptr<platform::UINavigationController> navigationController_;
    std::shared_ptr<platform::Timer> refreshTimer_;
};
