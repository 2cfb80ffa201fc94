/*
 * Shows a data source's rows as vertically stacked cells. It caches row counts per section in
 * rows_, maps index paths to cells in cells_, and pools recycled cells by reuse identifier. Counts
 * are read lazily and kept until reloadData or an update. Layout asks the data source for a cell
 * for each row that lacks one, and places it by summing header and row heights. Deletions and
 * insertions queue while a batch is open. They are then checked against the new counts and used to
 * move surviving cells and the selection.
 */
#include "UITableView.h"

#include <algorithm>
#include <fmt/format.h>
#include <set>

#include "MainThreadCheck.h"
#include "UIControl.h"
#include "UIRefreshControl.h"
#include "platform/Error.h"

namespace platform {

// Grouped tables default section headers to 10 points, which is the height untitled grouped
// sections use.
UITableView::UITableView(CGRect frame, UITableViewStyle style) : UIScrollView(frame), style_(style) {
    if (style == UITableViewStyle::Grouped) sectionHeaderHeight_ = 10;
}

// countsLoaded_ is set before the data source is asked, and negative counts become 0. With no data
// source the cache stays empty yet still counts as loaded until reloadData clears the flag.
void UITableView::loadCountsIfNeeded() {
    if (countsLoaded_) return;
    countsLoaded_ = true;
    rows_.clear();
    auto ds = dataSource_.lock();
    if (!ds) return;
    std::int64_t sections = std::max<std::int64_t>(0, ds->numberOfSectionsInTableView(*this));
    for (std::int64_t s = 0; s < sections; ++s) rows_.push_back(std::max<std::int64_t>(0, ds->numberOfRowsInSection(*this, s)));
}

void UITableView::recycle(const std::shared_ptr<UITableViewCell>& cell) {
    if (!cell) return;
    if (cell->superview().get() == this) cell->removeFromSuperview();
    cell->setSelected(false, false);
    // Cells with an empty reuse identifier are not pooled.
    if (!cell->reuseIdentifier().empty()) reusePool_[cell->reuseIdentifier()].push_back(cell);
}

// keep holds a shared reference for the whole call. The selection and any queued updates are
// dropped, counts are re-read now, and cells are requested again at the next layout.
void UITableView::reloadData() {
    uiAssertMainThread("UITableView::reloadData");
    auto keep = shared_from_this();
    auto old = std::move(cells_);
    cells_.clear();
    for (auto& [ip, cell] : old) recycle(cell);
    selected_.reset();
    pendingDeletes_.clear();
    pendingInserts_.clear();
    countsLoaded_ = false;
    loadCountsIfNeeded();
    setNeedsLayout();
}

bool UITableView::hasRow(const NSIndexPath& indexPath) {
    loadCountsIfNeeded();
    // Example with rows_ {3, 0}: (0, 2) is a row, but (1, 0) and (2, 0) are not.
    return indexPath.section >= 0 && indexPath.section < static_cast<std::int64_t>(rows_.size()) && indexPath.row >= 0 &&
           indexPath.row < rows_[static_cast<std::size_t>(indexPath.section)];
}

std::int64_t UITableView::numberOfSections() {
    loadCountsIfNeeded();
    return static_cast<std::int64_t>(rows_.size());
}

std::int64_t UITableView::numberOfRowsInSection(std::int64_t section) {
    loadCountsIfNeeded();
    if (section < 0 || section >= static_cast<std::int64_t>(rows_.size())) return 0;
    return rows_[static_cast<std::size_t>(section)];
}

std::vector<NSIndexPath> UITableView::allIndexPaths() {
    loadCountsIfNeeded();
    std::vector<NSIndexPath> out;
    for (std::size_t s = 0; s < rows_.size(); ++s) {
        for (std::int64_t r = 0; r < rows_[s]; ++r) out.push_back({static_cast<std::int64_t>(s), r});
    }
    return out;
}

// The pool is last in, first out, and prepareForReuse runs before the cell is handed back. nullptr
// means the caller must make a new cell.
std::shared_ptr<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
    auto it = reusePool_.find(identifier);
    if (it == reusePool_.end() || it->second.empty()) return nullptr;
    auto cell = it->second.back();
    it->second.pop_back();
    cell->prepareForReuse();
    return cell;
}

void UITableView::didMoveToWindow() { setNeedsLayout(); }

// Every row gets a cell, not only the rows inside the bounds. Cells whose paths no longer exist
// are recycled first. With no data source, creation stops at the first row lacking a cell, though
// earlier rows are still placed.
void UITableView::layoutSubviews() {
    if (!window()) return;
    auto keep = shared_from_this();
    loadCountsIfNeeded();
    auto ds = dataSource_.lock();
    auto paths = allIndexPaths();
    std::set<NSIndexPath> live(paths.begin(), paths.end());
    for (auto it = cells_.begin(); it != cells_.end();) {
        if (!live.contains(it->first)) {
            recycle(it->second);
            it = cells_.erase(it);
        } else {
            ++it;
        }
    }
    double width = bounds().size.width;
    for (const auto& ip : paths) {
        auto& slot = cells_[ip];
        if (!slot) {
            if (!ds) break;
            auto cell = ds->cellForRowAtIndexPath(*this, ip);
            if (!cell) {
                // The empty slot inserted by operator[] is erased before throwing, so cells_ never
                // keeps a null cell.
                cells_.erase(ip);
                throw Exception("NSInternalInconsistencyException",
                                "UITableView dataSource must return a cell from tableView:cellForRowAtIndexPath:");
            }
            cells_[ip] = cell;
        }
        auto& cell = cells_[ip];
        if (cell->superview().get() != this) addSubview(cell);
        CGRect r = rectForRowAtIndexPath(ip);
        // Cells always span the table's width, and editing and selection state are pushed to them
        // on every pass.
        r.size.width = width;
        cell->setFrame(r);
        cell->setEditing(editing_, false);
        cell->setSelected(selected_ && *selected_ == ip, false);
        cell->setNeedsLayout();
    }
    // The refresh control stays above the first row.
    if (auto rc = refreshControl()) bringSubviewToFront(rc);
}

std::shared_ptr<UITableViewCell> UITableView::cellForRowAtIndexPath(const NSIndexPath& indexPath) {
    // layoutIfNeeded creates the cells first. Outside a window none exist, so this answers
    // nullptr.
    layoutIfNeeded();
    auto it = cells_.find(indexPath);
    return it == cells_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<UITableViewCell>> UITableView::visibleCells() {
    layoutIfNeeded();
    std::vector<std::shared_ptr<UITableViewCell>> out;
    for (auto& [ip, cell] : cells_) out.push_back(cell);
    return out;
}

std::vector<NSIndexPath> UITableView::indexPathsForVisibleRows() {
    layoutIfNeeded();
    std::vector<NSIndexPath> out;
    for (auto& [ip, cell] : cells_) out.push_back(ip);
    return out;
}

// Unlike the other lookups, this one does not lay out, so it sees only cells that already exist.
std::optional<NSIndexPath> UITableView::indexPathForCell(const UITableViewCell* cell) const {
    for (auto& [ip, c] : cells_) {
        if (c.get() == cell) return ip;
    }
    return std::nullopt;
}

std::optional<std::string> UITableView::headerTitleForSection(std::int64_t section) {
    auto ds = dataSource_.lock();
    if (!ds) return std::nullopt;
    return ds->titleForHeaderInSection(*this, section);
}

double UITableView::heightOfRow(const NSIndexPath& indexPath) {
    if (auto d = delegate_.lock()) {
        if (auto h = d->heightForRowAtIndexPath(*this, indexPath)) return *h;
    }
    return rowHeight_;
}

double UITableView::headerHeight(std::int64_t section) {
    bool titled = headerTitleForSection(section).has_value();
    // Grouped style uses 46 points with a title and sectionHeaderHeight_ without one. Plain style
    // uses sectionHeaderHeight_ with a title and 0 without one. The title is requested from the
    // data source on every call.
    if (style_ == UITableViewStyle::Grouped) return titled ? 46 : sectionHeaderHeight_;
    return titled ? sectionHeaderHeight_ : 0;
}

// Example with a 44-point header view, plain style, no titles and 44-point rows: section 0 with 2
// rows sits at y 44 with height 88, and section 1 starts at y 132. A section past the end gives a
// zero-height rect below the last section.
CGRect UITableView::rectForSection(std::int64_t section) {
    loadCountsIfNeeded();
    double y = tableHeaderView_ ? tableHeaderView_->frame().size.height : 0;
    for (std::int64_t s = 0; s < static_cast<std::int64_t>(rows_.size()); ++s) {
        double h = headerHeight(s);
        for (std::int64_t r = 0; r < rows_[static_cast<std::size_t>(s)]; ++r) h += heightOfRow({s, r});
        if (s == section) return CGRectMake(0, y, bounds().size.width, h);
        y += h;
    }
    return CGRectMake(0, y, bounds().size.width, 0);
}

CGRect UITableView::rectForRowAtIndexPath(const NSIndexPath& indexPath) {
    loadCountsIfNeeded();
    // A path outside the counts answers CGRectZero.
    if (!hasRow(indexPath)) return CGRectZero;
    CGRect sectionRect = rectForSection(indexPath.section);
    double y = sectionRect.origin.y + headerHeight(indexPath.section);
    for (std::int64_t r = 0; r < indexPath.row; ++r) y += heightOfRow({indexPath.section, r});
    return CGRectMake(0, y, bounds().size.width, heightOfRow(indexPath));
}

// Points use the same coordinates as the rects above. Example with that layout: y 100 falls in row
// (0, 1), which spans 88 to 132. Points in a section header or the table header, or outside the
// width, answer nullopt.
std::optional<NSIndexPath> UITableView::indexPathForRowAtPoint(CGPoint point) {
    loadCountsIfNeeded();
    if (point.x < 0 || point.x >= bounds().size.width) return std::nullopt;
    double y = tableHeaderView_ ? tableHeaderView_->frame().size.height : 0;
    for (std::int64_t s = 0; s < static_cast<std::int64_t>(rows_.size()); ++s) {
        y += headerHeight(s);
        for (std::int64_t r = 0; r < rows_[static_cast<std::size_t>(s)]; ++r) {
            double h = heightOfRow({s, r});
            if (point.y >= y && point.y < y + h) return NSIndexPath{s, r};
            y += h;
        }
    }
    return std::nullopt;
}

// The old header is removed only if it is still a subview of this table. The new header keeps its
// height but takes the table's width, and every row shifts down by that height.
void UITableView::setTableHeaderView(std::shared_ptr<UIView> view) {
    if (tableHeaderView_ && tableHeaderView_->superview().get() == this) tableHeaderView_->removeFromSuperview();
    tableHeaderView_ = std::move(view);
    if (tableHeaderView_) {
        CGRect f = tableHeaderView_->frame();
        tableHeaderView_->setFrame(CGRectMake(0, 0, bounds().size.width, f.size.height));
        addSubview(tableHeaderView_);
    }
    setNeedsLayout();
}

// The animation flag and scroll position are not used. The previous selection is cleared even when
// the new path is empty or not a row. A selected row whose cell does not exist yet picks up its
// state at layout.
void UITableView::selectRowAtIndexPath(const std::optional<NSIndexPath>& indexPath, bool, UITableViewScrollPosition) {
    uiAssertMainThread("UITableView::selectRowAtIndexPath");
    if (selected_) {
        if (auto it = cells_.find(*selected_); it != cells_.end()) it->second->setSelected(false, false);
    }
    selected_.reset();
    if (!indexPath) return;
    loadCountsIfNeeded();
    if (!hasRow(*indexPath)) return;
    selected_ = indexPath;
    if (auto it = cells_.find(*indexPath); it != cells_.end()) it->second->setSelected(true, false);
}

void UITableView::deselectRowAtIndexPath(const NSIndexPath& indexPath, bool) {
    uiAssertMainThread("UITableView::deselectRowAtIndexPath");
    if (selected_ && *selected_ == indexPath) {
        selected_.reset();
        if (auto it = cells_.find(indexPath); it != cells_.end()) it->second->setSelected(false, false);
    }
}

void UITableView::setEditing(bool editing, bool) {
    uiAssertMainThread("UITableView::setEditing");
    editing_ = editing;
    // Cells created later get editing_ from layoutSubviews.
    for (auto& [ip, cell] : cells_) cell->setEditing(editing, false);
}

UITableViewCellEditingStyle UITableView::editingStyleForRow(const NSIndexPath& indexPath) {
    if (auto d = delegate_.lock()) {
        if (auto s = d->editingStyleForRowAtIndexPath(*this, indexPath)) return *s;
    }
    return UITableViewCellEditingStyle::Delete;
}

// An empty answer from the data source allows editing.
bool UITableView::canEditRow(const NSIndexPath& indexPath) {
    auto ds = dataSource_.lock();
    if (!ds) return false;
    return ds->canEditRowAtIndexPath(*this, indexPath).value_or(true);
}

void UITableView::beginUpdates() { ++updateDepth_; }

// Batches nest. An endUpdates with no open batch is ignored, and queued changes apply when the
// outermost batch closes.
void UITableView::endUpdates() {
    if (updateDepth_ > 0 && --updateDepth_ == 0) applyPendingUpdates();
}

void UITableView::deleteRowsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths, UITableViewRowAnimation) {
    uiAssertMainThread("UITableView::deleteRowsAtIndexPaths");
    // Outside a batch, the change applies at once.
    pendingDeletes_.insert(pendingDeletes_.end(), indexPaths.begin(), indexPaths.end());
    if (updateDepth_ == 0) applyPendingUpdates();
}

void UITableView::insertRowsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths, UITableViewRowAnimation) {
    uiAssertMainThread("UITableView::insertRowsAtIndexPaths");
    pendingInserts_.insert(pendingInserts_.end(), indexPaths.begin(), indexPaths.end());
    if (updateDepth_ == 0) applyPendingUpdates();
}

// Duplicate paths count once because of the sets. Each deleted path must be a row under the old
// counts, and the section count must not change. Each section's new count must equal the old count
// minus deletions plus insertions. Example: a section has 5 rows, deletes {1, 3} and inserts {0},
// so the data source must report 4.
void UITableView::applyPendingUpdates() {
    auto keep = shared_from_this();
    auto deletes = std::move(pendingDeletes_);
    auto inserts = std::move(pendingInserts_);
    pendingDeletes_.clear();
    pendingInserts_.clear();
    if (!countsLoaded_) {
        // Nothing was shown yet: the table simply reads the new counts.
        loadCountsIfNeeded();
        setNeedsLayout();
        return;
    }
    auto ds = dataSource_.lock();
    std::set<NSIndexPath> deleted(deletes.begin(), deletes.end());
    std::set<NSIndexPath> inserted(inserts.begin(), inserts.end());
    for (const auto& ip : deleted) {
        if (!hasRow(ip))
            throw Exception("NSInternalInconsistencyException",
                            fmt::format("attempt to delete row {} from section {} which only contains {} rows before the update",
                                        ip.row, ip.section, numberOfRowsInSection(ip.section)));
    }
    std::int64_t sections = ds ? std::max<std::int64_t>(0, ds->numberOfSectionsInTableView(*this)) : 0;
    if (sections != static_cast<std::int64_t>(rows_.size()))
        throw Exception("NSInternalInconsistencyException",
                        fmt::format("Invalid update: invalid number of sections. The number of sections after the update "
                                    "({}) must be equal to the number of sections before the update ({})",
                                    sections, rows_.size()));
    std::vector<std::int64_t> after;
    for (std::int64_t s = 0; s < sections; ++s) {
        std::int64_t before = rows_[static_cast<std::size_t>(s)];
        std::int64_t del = std::count_if(deleted.begin(), deleted.end(), [&](auto& ip) { return ip.section == s; });
        std::int64_t ins = std::count_if(inserted.begin(), inserted.end(), [&](auto& ip) { return ip.section == s; });
        std::int64_t now = std::max<std::int64_t>(0, ds->numberOfRowsInSection(*this, s));
        if (now != before - del + ins)
            throw Exception("NSInternalInconsistencyException",
                            fmt::format("Invalid update: invalid number of rows in section {}. The number of rows contained "
                                        "in an existing section after the update ({}) must be equal to the number of rows "
                                        "contained in that section before the update ({}), plus or minus the number of rows "
                                        "inserted or deleted from that section ({} inserted, {} deleted).",
                                        s, now, before, ins, del));
        after.push_back(now);
    }
    // Surviving cells move to their new rows; deleted ones are recycled.
    std::map<NSIndexPath, std::shared_ptr<UITableViewCell>> moved;
    std::optional<NSIndexPath> selection;
    // Continuing the example: the survivors are old rows 0, 2 and 4. New row 0 is the insertion
    // and has no cell until layout, while rows 1, 2 and 3 take the cells of old rows 0, 2 and 4. A
    // selection on old row 2 moves to row 2, and a selection on a deleted row is dropped.
    for (std::int64_t s = 0; s < sections; ++s) {
        std::vector<std::int64_t> survivors;
        for (std::int64_t r = 0; r < rows_[static_cast<std::size_t>(s)]; ++r) {
            if (!deleted.contains({s, r})) survivors.push_back(r);
        }
        std::size_t next = 0;
        for (std::int64_t r = 0; r < after[static_cast<std::size_t>(s)]; ++r) {
            if (inserted.contains({s, r}) || next >= survivors.size()) continue;
            NSIndexPath from{s, survivors[next++]};
            if (auto it = cells_.find(from); it != cells_.end()) {
                moved[{s, r}] = it->second;
                cells_.erase(it);
            }
            if (selected_ && *selected_ == from) selection = NSIndexPath{s, r};
        }
    }
    // Whatever remains in cells_ belongs to deleted rows and is recycled.
    for (auto& [ip, cell] : cells_) recycle(cell);
    cells_ = std::move(moved);
    selected_ = selection;
    rows_ = std::move(after);
    setNeedsLayout();
}

// Counts stay unchanged; layout asks the data source again for each dropped row.
void UITableView::reloadRowsAtIndexPaths(const std::vector<NSIndexPath>& indexPaths, UITableViewRowAnimation) {
    uiAssertMainThread("UITableView::reloadRowsAtIndexPaths");
    for (const auto& ip : indexPaths) {
        if (auto it = cells_.find(ip); it != cells_.end()) {
            recycle(it->second);
            cells_.erase(it);
        }
    }
    setNeedsLayout();
}

// willSelectRowAtIndexPath may redirect the tap, or cancel it with an empty answer, and a
// redirected path must be a row. didDeselect is sent only when a different row was selected.
// didSelect is sent even when the target was already selected.
bool UITableView::tapRow(const NSIndexPath& indexPath) {
    uiAssertMainThread("UITableView::tapRow");
    auto keep = shared_from_this();
    loadCountsIfNeeded();
    if (!hasRow(indexPath)) return false;
    if (!allowsSelection_ || (editing_ && !allowsSelectionDuringEditing_)) return false;
    auto d = delegate_.lock();
    const std::optional<NSIndexPath> target = d ? d->willSelectRowAtIndexPath(*this, indexPath) : indexPath;
    if (!target || !hasRow(*target)) return false;
    if (selected_ && *selected_ != *target) {
        auto previous = *selected_;
        deselectRowAtIndexPath(previous, false);
        if (d) d->didDeselectRowAtIndexPath(*this, previous);
    }
    selectRowAtIndexPath(*target, false, UITableViewScrollPosition::None);
    if (d) d->didSelectRowAtIndexPath(*this, *target);
    return true;
}

bool UITableView::tapAccessoryButton(const NSIndexPath& indexPath) {
    uiAssertMainThread("UITableView::tapAccessoryButton");
    auto keep = shared_from_this();
    auto cell = cellForRowAtIndexPath(indexPath);
    if (!cell) return false;
    // A UIControl accessory view answers its own tap result, and any other custom view answers
    // false. Only the detail disclosure button type notifies the delegate, and that case answers
    // true even when there is no delegate.
    if (auto control = std::dynamic_pointer_cast<UIControl>(cell->accessoryView())) return control->tap();
    if (cell->accessoryView()) return false;
    if (cell->accessoryType() != UITableViewCellAccessoryType::DetailDisclosureButton) return false;
    if (auto d = delegate_.lock()) d->accessoryButtonTappedForRowWithIndexPath(*this, indexPath);
    return true;
}

// The row must exist, be editable and use the Delete style. The data source's commit answer is
// returned.
bool UITableView::commitDelete(const NSIndexPath& indexPath) {
    uiAssertMainThread("UITableView::commitDelete");
    auto keep = shared_from_this();
    loadCountsIfNeeded();
    if (!hasRow(indexPath)) return false;
    auto ds = dataSource_.lock();
    if (!ds || !canEditRow(indexPath)) return false;
    if (editingStyleForRow(indexPath) != UITableViewCellEditingStyle::Delete) return false;
    return ds->commitEditingStyle(*this, UITableViewCellEditingStyle::Delete, indexPath);
}

// Answers the first UIRefreshControl in subview order, or nullptr.
std::shared_ptr<UIRefreshControl> UITableView::refreshControl() const {
    for (auto& v : subviews()) {
        if (auto rc = std::dynamic_pointer_cast<UIRefreshControl>(v)) return rc;
    }
    return nullptr;
}

}  // namespace platform
