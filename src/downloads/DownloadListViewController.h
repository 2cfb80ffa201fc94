#pragma once

// What the download screen's two lists share: a table of the Download
// records of one state (done or not) read through a fetched-results
// controller, in sections by their running flag (running records first,
// each section in the order the records were made). fetch() reads the
// records again and reloads the table; it runs when the list appears and at
// every tick of the download screen's timer.

#include <cstdint>
#include <memory>

#include "Download.h"
#include "DownloadListScreen.h"
#include "platform/store/NSFetchedResultsController.h"
#include "platform/ui/UITableViewController.h"

class DownloadListViewController : public platform::UITableViewController, public DownloadListScreen {
public:
    // done: the records the list shows.
    explicit DownloadListViewController(bool done) : done_(done) {}

    std::shared_ptr<platform::NSManagedObjectContext> managedObjectContext() const { return context_; }
    void setManagedObjectContext(std::shared_ptr<platform::NSManagedObjectContext> context) override;
    // Made on first use; nothing without a context.
    std::shared_ptr<platform::NSFetchedResultsController> fetchedResultsController();
    // Performs the fetch (an error is ignored) and reloads the table.
    void fetch() override;
    // The record at a row; nothing outside the list.
    std::shared_ptr<Download> downloadAtIndexPath(const platform::NSIndexPath& indexPath);

    void viewWillAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(platform::UIInterfaceOrientation) override { return true; }

    std::int64_t numberOfSectionsInTableView(platform::UITableView&) override;
    std::int64_t numberOfRowsInSection(platform::UITableView&, std::int64_t section) override;

protected:
    // The section's name: "1" for running records, "0" (or "") for the others.
    std::optional<std::string> sectionName(std::int64_t section);

private:
    bool done_;
    std::shared_ptr<platform::NSManagedObjectContext> context_;
    std::shared_ptr<platform::NSFetchedResultsController> controller_;
};
