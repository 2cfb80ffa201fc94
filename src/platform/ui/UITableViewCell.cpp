/*
 * Builds the subviews of a table row and arranges them at layout. The constructor creates the
 * content view, the text label, the image view and, for every style but Default, the detail label,
 * but adds none of them to the cell. layoutSubviews inserts each one only if it is not already in
 * place, then sizes them. It first keeps room at the right for the accessory and then lays the
 * labels out across the rest of the width.
 */
#include "UITableViewCell.h"

#include "UIColor.h"
#include "UIImageView.h"
#include "UILabel.h"

namespace platform {

UITableViewCell::UITableViewCell(UITableViewCellStyle style, std::string reuseIdentifier)
    : UIView(CGRectMake(0, 0, 320, 44)), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
    contentView_ = std::make_shared<UIView>(CGRectMake(0, 0, 320, 44));
    contentView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    textLabel_ = std::make_shared<UILabel>();
    // The Subtitle style uses an 18-point title so that both lines fit in the 44-point row.
    textLabel_->setFont(UIFont::boldSystemFontOfSize(style == UITableViewCellStyle::Subtitle ? 18 : 20));
    imageView_ = std::make_shared<UIImageView>();
    // A Default cell keeps detailTextLabel_ null, so layout must test it before using it.
    if (style != UITableViewCellStyle::Default) {
        detailTextLabel_ = std::make_shared<UILabel>();
        detailTextLabel_->setFont(UIFont::systemFontOfSize(14));
        detailTextLabel_->setTextColor(style == UITableViewCellStyle::Subtitle ? UIColor::grayColor()
                                                                               : UIColor::colorWithRed(0.22, 0.33, 0.53, 1));
    }
}

void UITableViewCell::setAccessoryView(std::shared_ptr<UIView> view) {
    // Setting the same view again does nothing, so it is not removed and added back.
    if (accessoryView_ == view) return;
    // The old view is removed only while this cell is still its parent, so a view already moved to
    // another parent stays there.
    if (accessoryView_ && accessoryView_->superview().get() == this) accessoryView_->removeFromSuperview();
    accessoryView_ = std::move(view);
    setNeedsLayout();
    // The subviews are arranged at the next layout; the accessory view is
    // part of the tree at once so that touches and conversions reach it.
    if (accessoryView_) {
        // The content view goes in first, so the accessory added after it sits above it.
        if (!contentView_->superview()) addSubview(contentView_);
        addSubview(accessoryView_);
    }
}

void UITableViewCell::setSelected(bool selected, bool) { selected_ = selected; }

void UITableViewCell::layoutSubviews() {
    // Index 0 keeps the content view behind the accessory and any other subviews of the cell.
    if (contentView_->superview().get() != this) insertSubview(contentView_, 0);
    for (auto& label : {textLabel_, detailTextLabel_}) {
        if (label && label->superview().get() != contentView_.get()) contentView_->addSubview(label);
    }
    if (imageView_->superview().get() != contentView_.get()) contentView_->addSubview(imageView_);
    CGRect b = bounds();
    double accessoryWidth = 0;
    if (accessoryView_) {
        if (accessoryView_->superview().get() != this) addSubview(accessoryView_);
        CGRect f = accessoryView_->frame();
        f.origin.x = b.size.width - f.size.width - 10;
        f.origin.y = (b.size.height - f.size.height) / 2;
        accessoryView_->setFrame(f);
        // Example: a 320×44 cell with a 30×20 accessory puts it at x=280, y=12 and keeps 50
        // points, which leaves a content view 270 wide.
        accessoryWidth = f.size.width + 20;
    } else if (accessoryType_ != UITableViewCellAccessoryType::None) {
        // An accessory type with no view of its own keeps a fixed 30 points.
        accessoryWidth = 30;
    }
    contentView_->setFrame(CGRectMake(0, 0, std::max(0.0, b.size.width - accessoryWidth), b.size.height));
    // Text starts 10 points in, plus one indentation width per level.
    double x = 10 + indentationLevel_ * indentationWidth_;
    if (imageView_->image()) {
        imageView_->setFrame(CGRectMake(x, 0, 40, b.size.height));
        x += 50;
    }
    // Continuing the example: x=10, so w = 270−10−10 = 250.
    double w = std::max(0.0, contentView_->frame().size.width - x - 10);
    if (style_ == UITableViewCellStyle::Subtitle && detailTextLabel_) {
        textLabel_->setFrame(CGRectMake(x, 2, w, 22));
        detailTextLabel_->setFrame(CGRectMake(x, 24, w, 18));
    } else {
        textLabel_->setFrame(CGRectMake(x, 0, w, b.size.height));
        // A Value style puts the detail in the right half, so with w=250 it starts at x=135 and is
        // 125 wide.
        if (detailTextLabel_) detailTextLabel_->setFrame(CGRectMake(x + w / 2, 0, w / 2, b.size.height));
    }
}

}  // namespace platform
