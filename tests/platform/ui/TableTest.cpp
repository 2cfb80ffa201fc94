// Tables: counts, cells, reuse, selection, editing and deletion, and the
// geometry the screens use to find the row of a touched detail button.

#include <gtest/gtest.h>

#include <algorithm>

#include "UITestSupport.h"
#include "platform/Error.h"
#include "platform/ui/TargetAction.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIRefreshControl.h"
#include "platform/ui/UITableViewController.h"

using namespace platform;
using namespace uitest;

namespace {

// A list of names; swipe or edit to delete; a detail button per row finds
// its row through the geometry, as the file browsers do.
class NamesScreen : public UITableViewController {
public:
    // Rows index straight into this vector, so a row deleted from the table must leave it first or
    // the row count checked after the delete no longer matches.
    std::vector<std::string> names{"alpha", "beta", "gamma"};
    // Records "select", "delete" and "detail" events in order so tests can compare the whole
    // sequence.
    std::vector<std::string> calls;
    // When false, commitEditingStyle asks the table to drop a row the model still holds; the
    // inconsistency test depends on this.
    bool removeFromModel = true;
    // Counts only cells built because the reuse queue was empty, so a reload that reuses every
    // shown cell adds only for new rows.
    int cellsMade = 0;

    std::int64_t numberOfRowsInSection(UITableView&, std::int64_t) override {
        return static_cast<std::int64_t>(names.size());
    }
    // A fresh detail button is made on every call, even for a reused cell, and replaces the old
    // accessory view, so each button's target always points back at this controller.
    std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& table, const NSIndexPath& ip) override {
        auto cell = table.dequeueReusableCellWithIdentifier("Cell");
        if (!cell) {
            ++cellsMade;
            cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Subtitle, "Cell");
        }
        cell->textLabel()->setText(names[static_cast<std::size_t>(ip.row)]);
        cell->detailTextLabel()->setText("row " + std::to_string(ip.row));
        auto button = UIButton::buttonWithType(UIButtonType::DetailDisclosure);
        button->setFrame(CGRectMake(0, 0, 25, 25));
        button->addTarget(targetAction(sharedAs<NamesScreen>(), &NamesScreen::clickDetailButton), UIControlEventTouchUpInside);
        cell->setAccessoryView(button);
        return cell;
    }
    // Rows named here refuse a touch; "gamma>alpha" sends a touch of gamma to alpha.
    std::vector<std::string> refused;
    // Returning nullopt refuses the touch, another path redirects it, and ip accepts it. With
    // refused {"beta","gamma>alpha"}, row 1 gets nullopt and row 2 gets row 0, so didSelect
    // records "select alpha".
    std::optional<NSIndexPath> willSelectRowAtIndexPath(UITableView&, const NSIndexPath& ip) override {
        const std::string& name = names[static_cast<std::size_t>(ip.row)];
        if (std::find(refused.begin(), refused.end(), name) != refused.end()) return std::nullopt;
        // Row 0 is alpha only while alpha still heads the list.
        if (std::find(refused.begin(), refused.end(), name + ">alpha") != refused.end()) return NSIndexPath{0, 0};
        return ip;
    }
    void didSelectRowAtIndexPath(UITableView&, const NSIndexPath& ip) override {
        calls.push_back("select " + names[static_cast<std::size_t>(ip.row)]);
    }
    // Non-delete styles are accepted without change. ReadOnlyScreen does not override this, and
    // for it commitDelete returns false.
    bool commitEditingStyle(UITableView& table, UITableViewCellEditingStyle style, const NSIndexPath& ip) override {
        if (style != UITableViewCellEditingStyle::Delete) return true;
        calls.push_back("delete " + names[static_cast<std::size_t>(ip.row)]);
        // The erase must come before deleteRowsAtIndexPaths, because the table rechecks the row
        // count against the model.
        if (removeFromModel) names.erase(names.begin() + ip.row);
        table.deleteRowsAtIndexPaths({ip}, UITableViewRowAnimation::Right);
        return true;
    }
    // The button's frame origin is converted into table coordinates, and the table is probed at a
    // fixed x of 160 on that y, so only the vertical position picks the row. With 44-point rows,
    // row 2's button lands between y 88 and 132.
    void clickDetailButton(UIControl& sender) {
        auto table = tableView();
        CGPoint origin = sender.convertPointToView(sender.frame().origin, table.get());
        auto ip = table->indexPathForRowAtPoint({160, origin.y});
        calls.push_back(ip ? "detail " + names[static_cast<std::size_t>(ip->row)] : "detail nowhere");
    }
};

// Two rows with a new Default cell each time, no reuse and no commit override, for the test where
// nothing may be deleted.
class ReadOnlyScreen : public UITableViewController {
public:
    std::int64_t numberOfRowsInSection(UITableView&, std::int64_t) override { return 2; }
    std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView&, const NSIndexPath&) override {
        return std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, "Cell");
    }
};

// Members initialise in declaration order: screen before nav, nav before window, and the table is
// read after show, because cells load only once the table has a window.
class Tables : public UIFixture {
protected:
    std::shared_ptr<NamesScreen> screen = std::make_shared<NamesScreen>();
    std::shared_ptr<UINavigationController> nav = UINavigationController::withRootViewController(screen);
    std::shared_ptr<UIWindow> window = show(nav);
    std::shared_ptr<UITableView> table = screen->tableView();

    std::vector<std::string> shownNames() {
        std::vector<std::string> out;
        // Reads each visible row's cell text in the order of the visible index paths.
        for (auto& ip : table->indexPathsForVisibleRows()) out.push_back(table->cellForRowAtIndexPath(ip)->textLabel()->text());
        return out;
    }
};

using Names = std::vector<std::string>;

TEST_F(Tables, LoadsEveryRowWhenOnScreen) {
    EXPECT_EQ(table->numberOfRowsInSection(0), 3);
    EXPECT_EQ(shownNames(), (Names{"alpha", "beta", "gamma"}));
    // Row 2 starts at 2 × 44 = 88 and spans the table's full width.
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 2}), CGRectMake(0, 88, table->bounds().size.width, 44));
}

TEST_F(Tables, ReloadReusesCellsAndClearsTheSelection) {
    // Forces the three cells to load before the reload.
    table->visibleCells();
    EXPECT_EQ(screen->cellsMade, 3);
    table->selectRowAtIndexPath(NSIndexPath{0, 1}, false, UITableViewScrollPosition::Middle);
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 1})->isSelected());
    screen->names.push_back("delta");
    table->reloadData();
    EXPECT_FALSE(table->indexPathForSelectedRow());
    EXPECT_EQ(shownNames(), (Names{"alpha", "beta", "gamma", "delta"}));
    // After the reload, alpha, beta and gamma reuse queued cells and only delta needs a new one,
    // so the count goes from 3 to 4.
    EXPECT_EQ(screen->cellsMade, 4) << "three cells came back from the reuse queue";
}

TEST_F(Tables, ATapSelectsAndTellsTheDelegate) {
    EXPECT_TRUE(table->tapRow({0, 2}));
    EXPECT_EQ(screen->calls, (Names{"select gamma"}));
    EXPECT_EQ(table->indexPathForSelectedRow(), (NSIndexPath{0, 2}));
    // A row past the end can't be tapped.
    EXPECT_FALSE(table->tapRow({0, 7})) << "no such row";
}

TEST_F(Tables, TheDelegateMayRefuseOrRedirectATouch) {
    screen->refused = {"beta", "gamma>alpha"};
    EXPECT_FALSE(table->tapRow({0, 1}));
    EXPECT_FALSE(table->indexPathForSelectedRow());
    EXPECT_TRUE(table->tapRow({0, 2}));
    EXPECT_EQ(screen->calls, (Names{"select alpha"}));
    EXPECT_EQ(table->indexPathForSelectedRow(), (NSIndexPath{0, 0}));
}

TEST_F(Tables, EditingRefusesTapsUnlessAllowed) {
    screen->setEditing(true, true);
    EXPECT_TRUE(table->isEditing());
    // While editing, taps are refused until allowsSelectionDuringEditing is set.
    EXPECT_FALSE(table->tapRow({0, 0}));
    table->setAllowsSelectionDuringEditing(true);
    EXPECT_TRUE(table->tapRow({0, 0}));
}

TEST_F(Tables, DeleteRemovesTheRowAndKeepsTheOthersCells) {
    auto gammaCell = table->cellForRowAtIndexPath({0, 2});
    EXPECT_TRUE(table->commitDelete({0, 1}));
    EXPECT_EQ(screen->calls, (Names{"delete beta"}));
    EXPECT_EQ(table->numberOfRowsInSection(0), 2);
    // Deleting row 1 moves gamma from row 2 to row 1 with the same cell object.
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 1}), gammaCell) << "the cell moved up with its row";
    EXPECT_EQ(shownNames(), (Names{"alpha", "gamma"}));
}

TEST_F(Tables, DeletingARowTheModelStillHoldsRaises) {
    // Cells are loaded first. With removeFromModel false, the model still reports three rows after
    // one is deleted, and the table raises.
    table->visibleCells();
    screen->removeFromModel = false;
    try {
        table->commitDelete({0, 0});
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), "NSInternalInconsistencyException");
        EXPECT_NE(std::string(e.reason()).find("invalid number of rows in section 0"), std::string::npos) << e.reason();
    }
}

TEST_F(Tables, NoCommitMeansNoDelete) {
    auto other = std::make_shared<ReadOnlyScreen>();
    // Pushing puts the read-only table on screen so its rows exist.
    nav->pushViewController(other, false);
    EXPECT_FALSE(other->tableView()->commitDelete({0, 0}));
}

TEST_F(Tables, DetailButtonFindsItsRowThroughTheGeometry) {
    // Each tap goes through clickDetailButton, which must find the row from geometry alone.
    for (int row = 0; row < 3; ++row) EXPECT_TRUE(table->tapAccessoryButton({0, row}));
    EXPECT_EQ(screen->calls, (Names{"detail alpha", "detail beta", "detail gamma"}));
}

TEST_F(Tables, RowAtPointKeepsToTheTable) {
    // y 50 falls in row 1 (44 to 88). y 500 is below the last row and x -1 is left of the table,
    // so both give nothing.
    EXPECT_EQ(table->indexPathForRowAtPoint({160, 50}), (NSIndexPath{0, 1}));
    EXPECT_FALSE(table->indexPathForRowAtPoint({160, 500}));
    EXPECT_FALSE(table->indexPathForRowAtPoint({-1, 10}));
}

TEST_F(Tables, CellsNeedAWindow) {
    // Never shown, so rows can be counted but no cell is made.
    auto loose = std::make_shared<NamesScreen>();
    auto t = loose->tableView();
    t->reloadData();
    EXPECT_EQ(t->numberOfRowsInSection(0), 3);
    EXPECT_EQ(t->cellForRowAtIndexPath({0, 0}), nullptr);
}

TEST_F(Tables, AMissingCellRaises) {
    // Supplies a row count but no cellForRowAtIndexPath override, so loading the visible cells
    // throws.
    class Broken : public UITableViewController {
    public:
        std::int64_t numberOfRowsInSection(UITableView&, std::int64_t) override { return 1; }
    };
    auto broken = std::make_shared<Broken>();
    nav->pushViewController(broken, false);
    EXPECT_THROW(broken->tableView()->visibleCells(), Exception);
}

TEST_F(Tables, PullToRefreshStartsOnceUntilEnded) {
    auto control = std::make_shared<UIRefreshControl>();
    int pulls = 0;
    control->addTarget([&](UIControl&) { ++pulls; }, UIControlEventValueChanged);
    // Adding the control as a subview is what makes it the table's refreshControl.
    table->addSubview(control);
    EXPECT_EQ(table->refreshControl(), control);
    // pull fires ValueChanged and returns true only when the control isn't already refreshing;
    // endRefreshing allows the next pull, giving two pulls in all.
    EXPECT_TRUE(control->pull());
    EXPECT_FALSE(control->pull()) << "already refreshing";
    control->endRefreshing();
    EXPECT_TRUE(control->pull());
    EXPECT_EQ(pulls, 2);
}

}  // namespace
