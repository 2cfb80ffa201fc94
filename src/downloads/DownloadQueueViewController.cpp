/*
 * Shows the downloads not yet done, using the shared list controller with done false. A row's
 * button starts or pauses its download, and the edit menu deletes it. Row text comes from the
 * record's byte counts, its time stamp and the manager's last failure for it, formatted by
 * getFileSizeInMB, progressOf and a shared date formatter. Each fetch keeps the selected record
 * selected, because the edit menu acts on the selected row through getSelectedDownload.
 */
#include "DownloadQueueViewController.h"

#include <fmt/format.h>
#include <limits>

#include "DownloadManagerViewController.h"
#include "ZTDownloadManager.h"
#include "platform/Log.h"
#include "platform/ui/TargetAction.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIMenuController.h"
#include "platform/ui/UITableView.h"

using namespace platform;

namespace {

// What a response without a stated length leaves as the expected size.
constexpr std::uint64_t kUnknownLength = std::numeric_limits<std::uint64_t>::max();

}  // namespace

DownloadQueueViewController::DownloadQueueViewController() : DownloadListViewController(false) { setTitle("Queue"); }

void DownloadQueueViewController::fetch() {
    // The selected row (the one the edit menu is for) stays selected across
    // the refresh, wherever its record moved.
    auto selected = getSelectedDownload();
    // The selection is read before this reload, because after it the selected record may sit at
    // another index path.
    DownloadListViewController::fetch();
    auto controller = fetchedResultsController();
    // With no view there is no table to select in, and the base fetch has already skipped the
    // reload.
    if (!isViewLoaded()) return;
    auto table = tableView();
    if (selected && controller) {
        if (auto indexPath = controller->indexPathForObject(selected))
            table->selectRowAtIndexPath(indexPath, false, UITableViewScrollPosition::None);
    }
}

const DateFormatter& DownloadQueueViewController::dateFormatter() {
    // A function-local static, made on first use and shared by all rows.
    static const DateFormatter formatter = DateFormatter::withStyles(DateFormatter::Style::Short, DateFormatter::Style::Medium);
    return formatter;
}

std::string DownloadQueueViewController::getFileSizeInMB(std::optional<std::uint64_t> bytes) {
    if (!bytes || *bytes == kUnknownLength) return "?";
    // Example: 5,000,000 bytes is about 4.768 MB, formatted "4.768372"; the dot is at index 1, so
    // four characters stay and the text is "4.76MB".
    float megabytes = static_cast<float>(*bytes) * (1.0f / 1048576.0f);
    std::string digits = fmt::format("{:f}", static_cast<double>(megabytes));
    // Four characters, cut: "1.00", "150."; five or more digits all stay.
    std::size_t keep = std::max<std::size_t>(4, digits.find('.'));
    return digits.substr(0, keep) + "MB";
}

float DownloadQueueViewController::progressOf(std::optional<std::uint64_t> received, std::optional<std::uint64_t> expected) {
    // Zero and the unknown-length marker are caught before dividing; the result is clamped to the
    // whole, so 150 of 100 bytes shows 1.
    if (!expected || *expected == 0 || *expected == kUnknownLength) return 0;
    float value = static_cast<float>(received.value_or(0)) / static_cast<float>(*expected);
    return std::clamp(value, 0.0f, 1.0f);
}

void DownloadQueueViewController::viewDidLoad() {
    UITableViewController::viewDidLoad();
    tableView()->setRowHeight(DownloadTableViewCell::kRowHeight);
}

// ---- Table --------------------------------------------------------------------

std::optional<std::string> DownloadQueueViewController::titleForHeaderInSection(UITableView&, std::int64_t section) {
    auto name = sectionName(section);
    if (!name) return std::nullopt;
    // The name of a running section reads as a true boolean.
    return std::string(Value(*name).toBool() ? kActiveTitle : kQueuedTitle);
}

std::shared_ptr<UITableViewCell> DownloadQueueViewController::cellForRowAtIndexPath(UITableView& table,
                                                                                   const NSIndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<DownloadTableViewCell>(
        table.dequeueReusableCellWithIdentifier(std::string(DownloadTableViewCell::kReuseIdentifier)));
    // Only a newly made cell gets the button target, so a reused cell is not wired twice.
    if (!cell) {
        cell = std::make_shared<DownloadTableViewCell>();
        downloadTableViewCell_ = cell;
        cell->startPauseButton()->addTarget(
            targetAction(sharedAs<DownloadQueueViewController>(), &DownloadQueueViewController::clickStartPauseButton),
            UIControlEventTouchUpInside);
    }
    auto record = downloadAtIndexPath(indexPath);
    // An index path outside the list returns the cell unfilled.
    if (!record) return cell;
    cell->startPauseButton()->imageView()->setImage(UIImage::imageNamed(record->running() ? kPauseImage : kPlayImage));
    cell->urlLabel()->setText(record->url());
    cell->sizeLabel()->setText(getFileSizeInMB(record->bytesExpected()));
    float progress = progressOf(record->bytesReceived(), record->bytesExpected());
    cell->progressView()->setProgress(progress);
    log("progress={:f}", static_cast<double>(progress));
    auto stamp = record->timeStamp();
    std::string time = stamp ? dateFormatter().string(*stamp) : std::string();
    // A download that failed says why on its row until it is started again.
    if (auto failure = ZTDownloadManager::defaultManager()->failureOf(record))
        time += (time.empty() ? "" : "  ") + std::string("Failed: ") + failure->localizedDescription();
    // Time and failure are joined with two spaces, or the failure stands alone when there is no
    // time stamp.
    cell->timeLabel()->setText(time);
    return cell;
}

void DownloadQueueViewController::clickStartPauseButton(UIControl& button) {
    auto table = tableView();
    auto parent = button.superview();
    if (!parent) return;
    CGPoint origin = parent->convertPointToView(button.frame().origin, table.get());
    // The row is found from the y of the button's origin in table coordinates; the x is fixed.
    auto indexPath = table->indexPathForRowAtPoint({160.0, origin.y});
    if (!indexPath) return;
    auto record = downloadAtIndexPath(*indexPath);
    if (!record) return;
    // A record that is not running is queued with false; a running one is stopped.
    if (!record->running()) {
        ZTDownloadManager::queueFileDownload(record, false,
                                             ZTDownloadManager::HandOver(&DownloadManagerViewController::copyTemporaryFile));
    } else {
        ZTDownloadManager::defaultManager()->stopFileDownload(record);
    }
}

void DownloadQueueViewController::didSelectRowAtIndexPath(UITableView& table, const NSIndexPath& indexPath) {
    // The controller becomes first responder so that the shared menu's Delete reaches
    // canPerformAction and delete_.
    becomeFirstResponder();
    auto& menu = UIMenuController::sharedMenuController();
    menu.setTargetRect(table.rectForRowAtIndexPath(indexPath), tableView());
    menu.setMenuVisible(true, true);
}

// ---- Edit menu ------------------------------------------------------------------

bool DownloadQueueViewController::canPerformAction(UIEditAction action) {
    // Paste is refused and Delete is offered; every other action takes the inherited answer.
    if (action == UIEditAction::Paste) return false;
    if (action == UIEditAction::Delete) return true;
    return UITableViewController::canPerformAction(action);
}

bool DownloadQueueViewController::respondsToEditAction(UIEditAction action) const { return action == UIEditAction::Delete; }

std::shared_ptr<Download> DownloadQueueViewController::getSelectedDownload() {
    if (!isViewLoaded()) return nullptr;
    auto selected = tableView()->indexPathForSelectedRow();
    return selected ? downloadAtIndexPath(*selected) : nullptr;
}

void DownloadQueueViewController::delete_() {
    auto record = getSelectedDownload();
    if (!record) return;
    // Its download stops first, so that no worker writes to a deleted record.
    auto deleted = DownloadManagerViewController::deleteDownload(record);
    if (!deleted) log("Unresolved error {}, {}", deleted.error().description(), deleted.error().userInfo.description());
    // Fetched again even after a failed save, so the list follows the context.
    fetch();
}
