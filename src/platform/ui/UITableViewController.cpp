/*
 * Makes a screen whose view is a table and sets the screen as that table's data source and
 * delegate. The table is loaded the first time the screen appears, and the selection is cleared on
 * each later appearance. A refresh control is attached whenever a table exists for it.
 */
#include "UITableViewController.h"

#include "UIRefreshControl.h"
#include "UIScreen.h"

namespace platform {

UITableViewController::UITableViewController(UITableViewStyle style) : style_(style) {}

void UITableViewController::loadView() {
    // The table starts out filling the screen's application frame.
    auto table = std::make_shared<UITableView>(UIScreen::mainScreen().applicationFrame(), style_);
    table->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    setTableView(table);
}

std::shared_ptr<UITableView> UITableViewController::tableView() {
    return std::dynamic_pointer_cast<UITableView>(view());
}

void UITableViewController::setTableView(std::shared_ptr<UITableView> table) {
    // The table holds only weak references, so it does not keep this screen alive.
    auto self = sharedAs<UITableViewController>();
    table->setDataSource(std::static_pointer_cast<UITableViewDataSource>(self));
    table->setDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
    // The view is set before the refresh control is added, because tableView() reads the view.
    setView(std::move(table));
    if (refreshControl_) tableView()->addSubview(refreshControl_);
}

void UITableViewController::setRefreshControl(std::shared_ptr<UIRefreshControl> control) {
    // The old control is taken off the table before it is replaced.
    if (refreshControl_ && refreshControl_->superview()) refreshControl_->removeFromSuperview();
    refreshControl_ = std::move(control);
    // If the view is not loaded yet, setTableView adds the control later.
    if (refreshControl_ && isViewLoaded()) tableView()->addSubview(refreshControl_);
}

void UITableViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    auto table = tableView();
    // Only the first appearance reloads the data. Later appearances keep the counts the table
    // already has.
    if (!loadedOnce_) {
        loadedOnce_ = true;
        table->reloadData();
    } else if (clearsSelection_) {
        if (auto sel = table->indexPathForSelectedRow()) table->deselectRowAtIndexPath(*sel, animated);
    }
}

void UITableViewController::setEditing(bool editing, bool animated) {
    UIViewController::setEditing(editing, animated);
    tableView()->setEditing(editing, animated);
}

}  // namespace platform
