#pragma once

// The storage-service chooser: a table of the four services ("Google
// Drive", "Sky Drive", "Dropbox", "Box") titled "Storage Service". A tap on
// a row pushes a new browser of that service; the Dropbox browser it made
// last is kept in dropboxViewController(), where the Dropbox sign-in return
// finds it.
//
// A service whose browser is not built yet has its row but no browser: a
// tap on it only clears the selection. Browsers join in makeBrowser();
// tests (and a service that wants to make its browser elsewhere) install a
// maker with setBrowserMaker(). A browser that refuses to be made (it
// raises, as OneDrive's does while its client id is the placeholder) shows
// the reason in an alert; the chooser stays.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UITableView.h"
#include "platform/ui/UIViewController.h"

class CloudViewController : public platform::UIViewController,
                            public platform::UITableViewDataSource,
                            public platform::UITableViewDelegate {
public:
    // The rows, in order.
    enum class Service { GoogleDrive = 0, OneDrive = 1, Dropbox = 2, Box = 3 };
    using BrowserMaker = std::function<std::shared_ptr<platform::UIViewController>()>;

    // The plain initialisation: the row titles are set, no view yet.
    CloudViewController();

    // The row texts, shown as they are.
    const std::vector<std::string>& items() const { return items_; }
    std::shared_ptr<platform::UITableView> cloudTableView() const { return cloudTableView_; }
    // The Dropbox browser this chooser made last (nothing before the first
    // tap on "Dropbox").
    std::shared_ptr<platform::UIViewController> dropboxViewController() const { return dropboxViewController_; }
    void setDropboxViewController(std::shared_ptr<platform::UIViewController> browser) {
        dropboxViewController_ = std::move(browser);
    }

    // A new browser of the service, or nothing while it is not built.
    static std::shared_ptr<platform::UIViewController> makeBrowser(Service service);
    // Replaces how the service's browser is made (an empty function: back
    // to the built-in one).
    static void setBrowserMaker(Service service, BrowserMaker maker);

    void loadView() override;
    void viewDidLoad() override;

    std::int64_t numberOfSectionsInTableView(platform::UITableView&) override { return 1; }
    std::int64_t numberOfRowsInSection(platform::UITableView&, std::int64_t section) override;
    std::shared_ptr<platform::UITableViewCell> cellForRowAtIndexPath(platform::UITableView& table,
                                                                     const platform::NSIndexPath& indexPath) override;
    void didSelectRowAtIndexPath(platform::UITableView& table, const platform::NSIndexPath& indexPath) override;

    bool shouldAutorotateToInterfaceOrientation(platform::UIInterfaceOrientation) override { return true; }
    bool shouldAutorotate() override { return true; }
    unsigned supportedInterfaceOrientations() override { return platform::UIInterfaceOrientationMaskAll; }
    platform::UIInterfaceOrientation preferredInterfaceOrientationForPresentation() override {
        return platform::UIInterfaceOrientation::Portrait;
    }

private:
    std::vector<std::string> items_;
    std::shared_ptr<platform::UITableView> cloudTableView_;
    std::shared_ptr<platform::UIViewController> dropboxViewController_;
};
