/*
 * Shows the Download records whose done flag matches done_ through a fetched-results controller
 * that is built lazily from the current context. The controller is rebuilt only after the context
 * changes, so fetch() and the table callbacks all read the same sections. Index paths and section
 * numbers from the table are range-checked against those sections before use, and every lookup
 * yields nothing instead of failing when no context has been set.
 */
#include "DownloadListViewController.h"

#include "platform/ui/UITableView.h"

using namespace platform;

void DownloadListViewController::setManagedObjectContext(std::shared_ptr<NSManagedObjectContext> context) {
    // A different context drops the controller so that the next use builds one on it; setting the
    // same context again keeps the controller and its fetched sections.
    if (context != context_) controller_.reset();
    context_ = std::move(context);
}

std::shared_ptr<NSFetchedResultsController> DownloadListViewController::fetchedResultsController() {
    if (!controller_ && context_) {
        Download::registerClasses();
        auto request = NSFetchRequest::fetchRequestWithEntityName(std::string(Download::kEntityName));
        request.predicate = NSPredicate::equals("done", Value(done_));
        // Running records first, so that the sections stand in a fixed order.
        request.sortDescriptors = {NSSortDescriptor::sortDescriptorWithKey("running", false),
                                   NSSortDescriptor::sortDescriptorWithKey("method", false)};
        // The running key path names the sections, matching the first sort key.
        controller_ = NSFetchedResultsController::create(request, context_, "running");
    }
    return controller_;
}

void DownloadListViewController::fetch() {
    if (auto controller = fetchedResultsController()) (void)controller->performFetch();
    // The table is reloaded only once the view exists, so a timer tick before the list is shown
    // does not touch its table.
    if (isViewLoaded()) tableView()->reloadData();
}

void DownloadListViewController::viewWillAppear(bool animated) {
    UITableViewController::viewWillAppear(animated);
    fetch();
}

std::shared_ptr<Download> DownloadListViewController::downloadAtIndexPath(const NSIndexPath& indexPath) {
    auto controller = fetchedResultsController();
    if (!controller || indexPath.section < 0 || indexPath.row < 0) return nullptr;
    const auto& sections = controller->sections();
    auto section = static_cast<std::size_t>(indexPath.section);
    if (section >= sections.size() || static_cast<std::size_t>(indexPath.row) >= sections[section].numberOfObjects())
        return nullptr;
    return Download::cast(sections[section].objects[static_cast<std::size_t>(indexPath.row)]);
}

std::int64_t DownloadListViewController::numberOfSectionsInTableView(UITableView&) {
    auto controller = fetchedResultsController();
    return controller ? static_cast<std::int64_t>(controller->sections().size()) : 0;
}

std::int64_t DownloadListViewController::numberOfRowsInSection(UITableView&, std::int64_t section) {
    auto name = sectionName(section);
    if (!name) return 0;
    // sectionName has already made controller_ and checked the index, so this direct access is in
    // range.
    return static_cast<std::int64_t>(controller_->sections()[static_cast<std::size_t>(section)].numberOfObjects());
}

std::optional<std::string> DownloadListViewController::sectionName(std::int64_t section) {
    auto controller = fetchedResultsController();
    if (!controller || section < 0 || static_cast<std::size_t>(section) >= controller->sections().size()) return std::nullopt;
    return controller->sections()[static_cast<std::size_t>(section)].name;
}
