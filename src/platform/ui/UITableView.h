#pragma once

// A table: sections of rows whose cells come from the data source, with
// header titles, selection, editing (delete), and the row geometry that
// screens use to find the row of a touched button.
//
// The table asks its data source for the counts at reloadData (and the first
// time it needs them) and keeps them; cells are asked for when the table
// lays out in a window, for every row (a headless screen is as tall as its
// content). deleteRowsAtIndexPaths / insertRowsAtIndexPaths check the data
// source's new counts against the change, and raise
// NSInternalInconsistencyException when they disagree, as the platform does.
//
// Delegate and data source methods are named after the distinguishing part
// of their selector (tableView:numberOfRowsInSection: is numberOfRowsInSection).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NSIndexPath.h"
#include "UIScrollView.h"
#include "UITableViewCell.h"

namespace platform {

class UITableView;
class UIRefreshControl;

enum class UITableViewStyle { Plain, Grouped };
enum class UITableViewCellEditingStyle { None, Delete, Insert };
enum class UITableViewRowAnimation { Fade, Right, Left, Top, Bottom, None, Middle, Automatic };
enum class UITableViewScrollPosition { None, Top, Middle, Bottom };

class UITableViewDataSource {
public:
    virtual ~UITableViewDataSource() = default;
    virtual std::int64_t numberOfSectionsInTableView(UITableView&) { return 1; }
    virtual std::int64_t numberOfRowsInSection(UITableView&, std::int64_t section) = 0;
    virtual std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView&, const NSIndexPath&) = 0;
    // Empty: no title (the section has no header).
    virtual std::optional<std::string> titleForHeaderInSection(UITableView&, std::int64_t section) { return std::nullopt; }
    virtual std::optional<std::string> titleForFooterInSection(UITableView&, std::int64_t section) { return std::nullopt; }
    // Empty: not implemented (every row can be edited).
    virtual std::optional<bool> canEditRowAtIndexPath(UITableView&, const NSIndexPath&) { return std::nullopt; }
    // tableView:commitEditingStyle:forRowAtIndexPath:. Answer true when the
    // data source implements it; the default answers false, and a table
    // whose data source lacks it offers no swipe to delete.
    virtual bool commitEditingStyle(UITableView&, UITableViewCellEditingStyle, const NSIndexPath&) { return false; }
};

class UITableViewDelegate {
public:
    virtual ~UITableViewDelegate() = default;
    // tableView:willSelectRowAtIndexPath:: the row to select instead, or
    // none to refuse the touch (the default keeps the row).
    virtual std::optional<NSIndexPath> willSelectRowAtIndexPath(UITableView&, const NSIndexPath& indexPath) {
        return indexPath;
    }
    virtual void didSelectRowAtIndexPath(UITableView&, const NSIndexPath&) {}
    virtual void didDeselectRowAtIndexPath(UITableView&, const NSIndexPath&) {}
    virtual void accessoryButtonTappedForRowWithIndexPath(UITableView&, const NSIndexPath&) {}
    // Empty: not implemented (Delete in editing mode).
    virtual std::optional<UITableViewCellEditingStyle> editingStyleForRowAtIndexPath(UITableView&, const NSIndexPath&) {
        return std::nullopt;
    }
    // Empty: not implemented (the table's rowHeight).
    virtual std::optional<double> heightForRowAtIndexPath(UITableView&, const NSIndexPath&) { return std::nullopt; }
    virtual std::optional<std::string> titleForDeleteConfirmationButtonForRowAtIndexPath(UITableView&, const NSIndexPath&) {
        return std::nullopt;
    }
    virtual void willBeginEditingRowAtIndexPath(UITableView&, const NSIndexPath&) {}
    virtual void didEndEditingRowAtIndexPath(UITableView&, const NSIndexPath&) {}
};

class UITableView : public UIScrollView {
public:
    explicit UITableView(CGRect frame = CGRectMake(0, 0, 320, 460), UITableViewStyle style = UITableViewStyle::Plain);

    UITableViewStyle style() const { return style_; }

    std::shared_ptr<UITableViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(std::weak_ptr<UITableViewDataSource> dataSource) { dataSource_ = std::move(dataSource); }
    std::shared_ptr<UITableViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<UITableViewDelegate> delegate) { delegate_ = std::move(delegate); }

    // Data.
    void reloadData();
    std::int64_t numberOfSections();
    std::int64_t numberOfRowsInSection(std::int64_t section);
    // Every row in order (section by section).
    std::vector<NSIndexPath> allIndexPaths();

    // Cells.
    std::shared_ptr<UITableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier);
    // The cell shown for the row, or nullptr (the table is not in a window,
    // or no such row).
    std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(const NSIndexPath& indexPath);
    std::vector<std::shared_ptr<UITableViewCell>> visibleCells();
    std::vector<NSIndexPath> indexPathsForVisibleRows();
    std::optional<NSIndexPath> indexPathForCell(const UITableViewCell* cell) const;
    // The section's header title as the data source gives it.
    std::optional<std::string> headerTitleForSection(std::int64_t section);

    // Geometry (table coordinates).
    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double h) { rowHeight_ = h; }
    double sectionHeaderHeight() const { return sectionHeaderHeight_; }
    void setSectionHeaderHeight(double h) { sectionHeaderHeight_ = h; }
    CGRect rectForRowAtIndexPath(const NSIndexPath& indexPath);
    CGRect rectForSection(std::int64_t section);
    std::optional<NSIndexPath> indexPathForRowAtPoint(CGPoint point);
    std::shared_ptr<UIView> tableHeaderView() const { return tableHeaderView_; }
    void setTableHeaderView(std::shared_ptr<UIView> view);
    void scrollToRowAtIndexPath(const NSIndexPath&, UITableViewScrollPosition, bool animated) {}

    // Selection (no delegate calls, as on the platform; reloadData clears it).
    std::optional<NSIndexPath> indexPathForSelectedRow() const { return selected_; }
    void selectRowAtIndexPath(const std::optional<NSIndexPath>& indexPath, bool animated,
                              UITableViewScrollPosition position);
    void deselectRowAtIndexPath(const NSIndexPath& indexPath, bool animated);
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool on) { allowsSelection_ = on; }
    bool allowsSelectionDuringEditing() const { return allowsSelectionDuringEditing_; }
    void setAllowsSelectionDuringEditing(bool on) { allowsSelectionDuringEditing_ = on; }

    // Editing.
    bool isEditing() const { return editing_; }
    void setEditing(bool editing, bool animated);
    // The editing style of the row: the delegate's answer, else Delete.
    UITableViewCellEditingStyle editingStyleForRow(const NSIndexPath& indexPath);
    bool canEditRow(const NSIndexPath& indexPath);

    // Changes to the rows, checked against the data source's new counts.
    void beginUpdates();
    void endUpdates();
    void deleteRowsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths, UITableViewRowAnimation animation);
    void insertRowsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths, UITableViewRowAnimation animation);
    void reloadRowsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths, UITableViewRowAnimation animation);

    // What a person does.
    // Taps a row: selects it and tells the delegate, when selection is
    // allowed (in editing mode only with allowsSelectionDuringEditing).
    // Answers whether the row was selected.
    bool tapRow(const NSIndexPath& indexPath);
    // Taps the row's accessory button: a control as accessory view gets a
    // tap; a detail disclosure accessory type tells the delegate. Answers
    // false when the row has neither.
    bool tapAccessoryButton(const NSIndexPath& indexPath);
    // Deletes the row the way a person does (the delete button in editing
    // mode, or a swipe): the row must be editable with the Delete style and
    // the data source must implement commitEditingStyle. Answers whether the
    // data source was asked to commit.
    bool commitDelete(const NSIndexPath& indexPath);
    // The table's refresh control, when one was added as a subview.
    std::shared_ptr<UIRefreshControl> refreshControl() const;

    void layoutSubviews() override;
    void didMoveToWindow() override;

private:
    void loadCountsIfNeeded();
    bool hasRow(const NSIndexPath& indexPath);
    void applyPendingUpdates();
    double heightOfRow(const NSIndexPath& indexPath);
    double headerHeight(std::int64_t section);
    void recycle(const std::shared_ptr<UITableViewCell>& cell);

    UITableViewStyle style_;
    std::weak_ptr<UITableViewDataSource> dataSource_;
    std::weak_ptr<UITableViewDelegate> delegate_;
    bool countsLoaded_ = false;
    std::vector<std::int64_t> rows_;
    std::map<NSIndexPath, std::shared_ptr<UITableViewCell>> cells_;
    std::map<std::string, std::vector<std::shared_ptr<UITableViewCell>>> reusePool_;
    std::optional<NSIndexPath> selected_;
    double rowHeight_ = 44;
    double sectionHeaderHeight_ = 22;
    std::shared_ptr<UIView> tableHeaderView_;
    bool allowsSelection_ = true;
    bool allowsSelectionDuringEditing_ = false;
    bool editing_ = false;
    int updateDepth_ = 0;
    std::vector<NSIndexPath> pendingDeletes_;
    std::vector<NSIndexPath> pendingInserts_;
};

}  // namespace platform
