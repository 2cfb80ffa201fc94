#pragma once

// The queue tab of the download screen: the downloads that are not done,
// in two sections by their running flag ("Active Downloads" first, then
// "Queued Downloads"), each row with a start/pause button, the URL, a
// progress bar, the expected size and the time it was asked for; after the
// time, a download whose last try failed says why ("Failed: Could not
// connect to the server.") until it is started again.
//
// The button starts a waiting or paused download (the shared queue takes a
// record at most once) and pauses a running one. Selecting a row shows the
// edit menu with Delete, which stops the record's download and deletes the
// record. The list is read again (fetch) when the screen appears and at
// every tick of the download screen's timer.
//
// Sizes: "1.00MB", "4.76MB", "150.MB" -- the first four characters of the
// size in megabytes, cut; sizes of five or more digits keep them all
// ("10240MB"); an unknown size (no response yet, or none stated) is "?".
// The progress bar shows received over expected bytes, and stands at 0
// while the expected size is unknown or zero.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Download.h"
#include "DownloadListViewController.h"
#include "DownloadTableViewCell.h"
#include "platform/DateFormatter.h"

namespace platform {
class UIControl;
}

class DownloadQueueViewController : public DownloadListViewController {
public:
    static constexpr std::string_view kActiveTitle = "Active Downloads";
    static constexpr std::string_view kQueuedTitle = "Queued Downloads";
    static constexpr std::string_view kPauseImage = "pauseButton.png";
    static constexpr std::string_view kPlayImage = "playButton.png";

    DownloadQueueViewController();

    // Reads the records again and reloads the table, keeping the selected
    // record's row selected.
    void fetch() override;
    // The cell last made.
    std::shared_ptr<DownloadTableViewCell> downloadTableViewCell() const { return downloadTableViewCell_; }

    // The start/pause button of a row.
    void clickStartPauseButton(platform::UIControl& button);
    // The record of the selected row, or nothing.
    std::shared_ptr<Download> getSelectedDownload();
    // The size text (see above) of a byte count.
    static std::string getFileSizeInMB(std::optional<std::uint64_t> bytes);
    // The progress bar's value: received over expected, 0 when unknown.
    static float progressOf(std::optional<std::uint64_t> received, std::optional<std::uint64_t> expected);
    // The time text of the rows: short date, medium time, the current locale.
    static const platform::DateFormatter& dateFormatter();

    void viewDidLoad() override;

    // Table.
    std::optional<std::string> titleForHeaderInSection(platform::UITableView&, std::int64_t section) override;
    std::shared_ptr<platform::UITableViewCell> cellForRowAtIndexPath(platform::UITableView& table,
                                                                     const platform::NSIndexPath& indexPath) override;
    void didSelectRowAtIndexPath(platform::UITableView& table, const platform::NSIndexPath& indexPath) override;

    // The edit menu: Delete only.
    bool canBecomeFirstResponder() const override { return true; }
    bool canPerformAction(platform::UIEditAction action) override;
    bool respondsToEditAction(platform::UIEditAction action) const override;
    void delete_() override;

private:
    std::shared_ptr<DownloadTableViewCell> downloadTableViewCell_;
};
