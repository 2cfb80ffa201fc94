/*
 * Builds the rows of the history list from Download records and deletes a record on a swipe. The
 * base list is constructed with the flag true and is read again through fetch after each deletion
 * attempt. The row texts come from textOf and detailTextOf, which share one date formatter.
 */
#include "DownloadHistoryViewController.h"

#include <fmt/format.h>
#include <limits>

#include "DownloadManagerViewController.h"
#include "DownloadQueueViewController.h"
#include "platform/Log.h"
#include "platform/URL.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITableViewCell.h"

using namespace platform;

DownloadHistoryViewController::DownloadHistoryViewController() : DownloadListViewController(true) { setTitle("History"); }

const DateFormatter& DownloadHistoryViewController::dateFormatter() {
    // A function-local static, so it is built on the first call and shared by every row
    // afterwards.
    static const DateFormatter formatter = DateFormatter::withStyles(DateFormatter::Style::Short, DateFormatter::Style::Medium);
    return formatter;
}

std::string DownloadHistoryViewController::textOf(const Download& download) {
    auto url = URL::parse(download.url());
    std::optional<std::uint64_t> size = download.bytesExpected();
    // The maximum uint64 value is treated like a missing size. Example: with the expected size
    // unset, done true and bytes received set, the received count is shown. When not done, the
    // missing size is passed on to getFileSizeInMB unchanged.
    if ((!size || *size == std::numeric_limits<std::uint64_t>::max()) && download.done()) size = download.bytesReceived();
    // A URL that does not parse is shown in full instead of by its last path component.
    return fmt::format("{}[{}]", url ? url->lastPathComponent() : download.url(),
                       DownloadQueueViewController::getFileSizeInMB(size));
}

std::string DownloadHistoryViewController::detailTextOf(const Download& download) {
    auto url = URL::parse(download.url());
    auto stamp = download.timeStamp();
    // A missing stamp shows "?", and so does a URL that fails to parse or has an empty host.
    return fmt::format("{} from {}", stamp ? dateFormatter().string(*stamp) : std::string("?"),
                       url && !url->host().empty() ? url->host() : std::string("?"));
}

void DownloadHistoryViewController::setEditing(bool editing, bool animated) {
    // The table's editing state only.
    tableView()->setEditing(editing, animated);
}

std::shared_ptr<UITableViewCell> DownloadHistoryViewController::cellForRowAtIndexPath(UITableView& table,
                                                                                     const NSIndexPath& indexPath) {
    auto cell = table.dequeueReusableCellWithIdentifier(std::string(kCellIdentifier));
    // Cells are reused by identifier; a new cell gets the subtitle style, which provides the
    // detail label used below.
    if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Subtitle, std::string(kCellIdentifier));
    auto record = downloadAtIndexPath(indexPath);
    // A row without a record gets empty texts, so a reused cell keeps no stale text.
    cell->textLabel()->setText(record ? textOf(*record) : std::string());
    cell->detailTextLabel()->setText(record ? detailTextOf(*record) : std::string());
    return cell;
}

bool DownloadHistoryViewController::commitEditingStyle(UITableView&, UITableViewCellEditingStyle style,
                                                       const NSIndexPath& indexPath) {
    // Returns true on every path: a style other than delete, a missing record and a failed delete
    // alike.
    if (style != UITableViewCellEditingStyle::Delete) return true;
    auto record = downloadAtIndexPath(indexPath);
    if (!record) return true;
    auto deleted = DownloadManagerViewController::deleteDownload(record);
    // A failed delete is only logged; the list is fetched again either way.
    if (!deleted) log("Unresolved error {}, {}", deleted.error().description(), deleted.error().userInfo.description());
    fetch();
    return true;
}
