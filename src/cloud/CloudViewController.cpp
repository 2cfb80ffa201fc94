/*
 * Builds the service chooser and sends each tap to a browser. The one-section table shows items_,
 * whose order matches the Service values, so a row index doubles as the service. A tap asks
 * makeBrowser(), which prefers a maker installed through setBrowserMaker() over the built-in
 * classes, and pushes the result onto the navigation controller. All choosers share the installed
 * makers, which live for the whole process. A maker that throws gets an alert and a null result
 * only clears the selection; the last Dropbox browser made is kept.
 */
#include "CloudViewController.h"

#include <map>

#include "BoxViewController.h"
#include "DropboxViewController.h"
#include "GoogleDriveViewController.h"
#include "LiveDriveViewController.h"
#include "platform/Bundle.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"

using namespace platform;

namespace {

std::map<CloudViewController::Service, CloudViewController::BrowserMaker>& installedMakers() {
    // A function-local static, built on first use, so a maker installed before any chooser exists
    // is already in place when the first tap comes.
    static std::map<CloudViewController::Service, CloudViewController::BrowserMaker> makers;
    return makers;
}

}  // namespace

CloudViewController::CloudViewController() : items_{"Google Drive", "Sky Drive", "Dropbox", "Box"} {}

std::shared_ptr<UIViewController> CloudViewController::makeBrowser(Service service) {
    auto& makers = installedMakers();
    // An installed, non-empty maker wins; with none installed the switch below builds the
    // service's own browser.
    if (auto it = makers.find(service); it != makers.end() && it->second) return it->second();
    // The service browsers join here as they are built.
    switch (service) {
        case Service::Box: return std::make_shared<BoxViewController>();
        case Service::Dropbox: return std::make_shared<DropboxViewController>();
        case Service::GoogleDrive: return std::make_shared<GoogleDriveViewController>();
        case Service::OneDrive: return std::make_shared<LiveDriveViewController>();
        // Only a Service value outside the four enumerators reaches here, and it gets no browser.
        default: return nullptr;
    }
}

void CloudViewController::setBrowserMaker(Service service, BrowserMaker maker) {
    // An empty maker removes the entry, so the next makeBrowser() falls back to the switch.
    if (maker) installedMakers()[service] = std::move(maker);
    else installedMakers().erase(service);
}

void CloudViewController::loadView() {
    // The screen's interface: one table filling the view.
    auto view = std::make_shared<UIView>(UIScreen::mainScreen().applicationFrame());
    // Both view and table stretch with their parent, which keeps the table filling the screen
    // through the rotations the chooser allows.
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    cloudTableView_ = std::make_shared<UITableView>(view->bounds(), UITableViewStyle::Plain);
    cloudTableView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    view->addSubview(cloudTableView_);
    setView(view);
}

void CloudViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    // The table gets its data source and delegate here rather than in loadView(), once the view
    // and its table exist.
    cloudTableView_->setDataSource(sharedAs<UITableViewDataSource>());
    cloudTableView_->setDelegate(sharedAs<UITableViewDelegate>());
    setTitle(localizedString("Storage Service"));
}

std::int64_t CloudViewController::numberOfRowsInSection(UITableView&, std::int64_t) {
    return static_cast<std::int64_t>(items_.size());
}

std::shared_ptr<UITableViewCell> CloudViewController::cellForRowAtIndexPath(UITableView& table, const NSIndexPath& indexPath) {
    static const std::string kCellIdentifier = "cloudCell";
    auto cell = table.dequeueReusableCellWithIdentifier(kCellIdentifier);
    if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, kCellIdentifier);
    cell->setAccessoryType(UITableViewCellAccessoryType::DisclosureIndicator);
    // A row outside items_ gets no text set.
    if (indexPath.row >= 0 && indexPath.row < static_cast<std::int64_t>(items_.size()))
        cell->textLabel()->setText(items_[static_cast<std::size_t>(indexPath.row)]);
    return cell;
}

void CloudViewController::didSelectRowAtIndexPath(UITableView& table, const NSIndexPath& indexPath) {
    if (indexPath.row < 0 || indexPath.row >= static_cast<std::int64_t>(items_.size())) return;
    // The cast depends on items_ and Service sharing one order: row 2, "Dropbox", becomes
    // Service::Dropbox, whose value is 2.
    auto service = static_cast<Service>(indexPath.row);
    std::shared_ptr<UIViewController> browser;
    try {
        browser = makeBrowser(service);
    } catch (const Exception& refused) {
        // A browser that cannot start (a registration value still the
        // shipped placeholder) says why instead of ending the program.
        log("{}", refused.what());
        // what() goes to the log, and reason() is the text the user sees in the alert.
        table.deselectRowAtIndexPath(indexPath, true);
        UIAlertView::create(localizedString("Alert"), refused.reason(), {}, localizedString("OK"))->show();
        return;
    }
    // No browser is made for this service, so the chooser only clears the highlighted row.
    if (!browser) {
        table.deselectRowAtIndexPath(indexPath, true);
        return;
    }
    // Each tap on the Dropbox row replaces the kept browser, so dropboxViewController() always
    // holds the newest one.
    if (service == Service::Dropbox) dropboxViewController_ = browser;
    // Without a navigation controller nothing is pushed, and the row stays selected.
    if (auto nav = navigationController()) nav->pushViewController(browser, true);
}
