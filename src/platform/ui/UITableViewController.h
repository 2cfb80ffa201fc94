#pragma once

// A screen whose view is a table; the screen is the table's data source and
// delegate. The first time it appears it loads the table; each time it
// appears it clears the selection (clearsSelectionOnViewWillAppear);
// setEditing passes on to the table.

#include <memory>

#include "UITableView.h"
#include "UIViewController.h"

namespace platform {

class UIRefreshControl;

class UITableViewController : public UIViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    explicit UITableViewController(UITableViewStyle style = UITableViewStyle::Plain);

    std::shared_ptr<UITableView> tableView();
    void setTableView(std::shared_ptr<UITableView> table);
    bool clearsSelectionOnViewWillAppear() const { return clearsSelection_; }
    void setClearsSelectionOnViewWillAppear(bool on) { clearsSelection_ = on; }
    std::shared_ptr<UIRefreshControl> refreshControl() const { return refreshControl_; }
    void setRefreshControl(std::shared_ptr<UIRefreshControl> control);

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void setEditing(bool editing, bool animated) override;

    // No rows until a subclass says otherwise.
    std::int64_t numberOfRowsInSection(UITableView&, std::int64_t) override { return 0; }
    std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView&, const NSIndexPath&) override { return nullptr; }

private:
    UITableViewStyle style_;
    bool clearsSelection_ = true;
    bool loadedOnce_ = false;
    std::shared_ptr<UIRefreshControl> refreshControl_;
};

}  // namespace platform
