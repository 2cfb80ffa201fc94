/*
 * Places the download row's five subviews at fixed points in a 320-point-wide row of kRowHeight
 * points. The cell sets no text, image or progress itself; whoever fills the row does that through
 * the header's accessors.
 */
#include "DownloadTableViewCell.h"

using namespace platform;

DownloadTableViewCell::DownloadTableViewCell()
    : UITableViewCell(UITableViewCellStyle::Default, std::string(kReuseIdentifier)),
      urlLabel_(std::make_shared<UILabel>(CGRectMake(44, 4, 266, 20))),
      startPauseButton_(UIButton::buttonWithType(UIButtonType::Custom)),
      progressView_(std::make_shared<UIProgressView>(UIProgressViewStyle::Default)),
      sizeLabel_(std::make_shared<UILabel>(CGRectMake(200, 24, 110, 16))),
      timeLabel_(std::make_shared<UILabel>(CGRectMake(44, 40, 266, 16))) {
    setFrame(CGRectMake(0, 0, 320, kRowHeight));
    // The 30-point button sits in the left 44 points, where the labels and the bar start, and is
    // centred in the 60-point row (15 + 30 + 15). The bar ends at x 194, and the size label starts
    // at x 200 on the same band.
    startPauseButton_->setFrame(CGRectMake(5, 15, 30, 30));
    progressView_->setFrame(CGRectMake(44, 28, 150, 9));
    auto content = contentView();
    // In reading order: the button, the URL, the bar, the size, the time.
    content->addSubview(startPauseButton_);
    content->addSubview(urlLabel_);
    content->addSubview(progressView_);
    content->addSubview(sizeLabel_);
    content->addSubview(timeLabel_);
}
