#pragma once

// A row of the download queue: the start/pause button at the left, then the
// URL, a progress bar, the expected size and the time the download was
// asked for. Reuse identifier "DownloadCell".

#include <memory>
#include <string_view>

#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIProgressView.h"
#include "platform/ui/UITableViewCell.h"

class DownloadTableViewCell : public platform::UITableViewCell {
public:
    static constexpr std::string_view kReuseIdentifier = "DownloadCell";
    static constexpr double kRowHeight = 60;

    DownloadTableViewCell();

    std::shared_ptr<platform::UILabel> urlLabel() const { return urlLabel_; }
    std::shared_ptr<platform::UIButton> startPauseButton() const { return startPauseButton_; }
    std::shared_ptr<platform::UIProgressView> progressView() const { return progressView_; }
    std::shared_ptr<platform::UILabel> sizeLabel() const { return sizeLabel_; }
    std::shared_ptr<platform::UILabel> timeLabel() const { return timeLabel_; }

private:
    std::shared_ptr<platform::UILabel> urlLabel_;
    std::shared_ptr<platform::UIButton> startPauseButton_;
    std::shared_ptr<platform::UIProgressView> progressView_;
    std::shared_ptr<platform::UILabel> sizeLabel_;
    std::shared_ptr<platform::UILabel> timeLabel_;
};
