#pragma once

// The history tab of the download screen: the finished downloads, each row
// with the kept name and size, "name[size]", and the time and host,
// "<time> from <host>". A swipe (or the Delete button in editing mode)
// deletes the record; the kept file in Downloads stays. The list is read
// again when the screen appears and at every tick of the download screen's
// timer.
//
// The size is the expected size as the queue shows it ("?" when the
// response stated none); for a finished download whose response stated no
// length, the bytes received are its size.

#include <memory>

#include "Download.h"
#include "DownloadListViewController.h"
#include "platform/DateFormatter.h"

class DownloadHistoryViewController : public DownloadListViewController {
public:
    static constexpr std::string_view kCellIdentifier = "Cell";

    DownloadHistoryViewController();

    // The texts of a record's row.
    static std::string textOf(const Download& download);
    static std::string detailTextOf(const Download& download);
    static const platform::DateFormatter& dateFormatter();

    void setEditing(bool editing, bool animated) override;

    std::shared_ptr<platform::UITableViewCell> cellForRowAtIndexPath(platform::UITableView& table,
                                                                     const platform::NSIndexPath& indexPath) override;
    bool commitEditingStyle(platform::UITableView& table, platform::UITableViewCellEditingStyle style,
                            const platform::NSIndexPath& indexPath) override;
};
