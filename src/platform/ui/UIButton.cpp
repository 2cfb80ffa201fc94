/*
 * Builds a button, keeps a title and an image for each control state, and derives what it
 * currently shows from its state. The state is read in priority order: disabled, highlighted,
 * selected, normal. Lookups for a state fall back to the Normal entry. The title label and image
 * view are created on first access, and the setters push values into them.
 */
#include "UIButton.h"

#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"

namespace platform {

std::shared_ptr<UIButton> UIButton::buttonWithType(UIButtonType type) {
    auto b = std::make_shared<UIButton>(type);
    // These four small system types get a 22×22 frame; other types keep the default frame.
    if (type == UIButtonType::DetailDisclosure || type == UIButtonType::InfoLight || type == UIButtonType::InfoDark ||
        type == UIButtonType::ContactAdd) {
        b->setFrame(CGRectMake(0, 0, 22, 22));
    }
    return b;
}

UIButton::UIButton(UIButtonType type) : type_(type) {}

UIControlState UIButton::currentState() const {
    if (!isEnabled()) return UIControlState::Disabled;
    if (isHighlighted()) return UIControlState::Highlighted;
    if (isSelected()) return UIControlState::Selected;
    return UIControlState::Normal;
}

void UIButton::setTitle(std::string title, UIControlState state) {
    titles_[state] = title;
    // The label follows this title when it belongs to the current state, or when it is the Normal
    // title and the current state has none of its own, e.g. highlighted with only a Normal title
    // set.
    if (state == currentState() || (state == UIControlState::Normal && !titles_.contains(currentState())))
        titleLabel()->setText(std::move(title));
}

std::string UIButton::titleForState(UIControlState state) const {
    // A state with its own title wins even when that title is empty; otherwise Normal is used,
    // then "".
    if (auto it = titles_.find(state); it != titles_.end()) return it->second;
    if (auto it = titles_.find(UIControlState::Normal); it != titles_.end()) return it->second;
    return {};
}

std::string UIButton::currentTitle() const { return titleForState(currentState()); }

void UIButton::setImage(std::shared_ptr<UIImage> image, UIControlState state) {
    images_[state] = image;
    // Only the Normal image reaches the image view, whatever the current state.
    if (state == UIControlState::Normal) imageView()->setImage(std::move(image));
}

std::shared_ptr<UIImage> UIButton::imageForState(UIControlState state) const {
    // Unlike titles, a state mapped to a null image falls back to the Normal image.
    if (auto it = images_.find(state); it != images_.end() && it->second) return it->second;
    if (auto it = images_.find(UIControlState::Normal); it != images_.end()) return it->second;
    return nullptr;
}

std::shared_ptr<UIImage> UIButton::currentImage() const { return imageForState(currentState()); }

std::shared_ptr<UILabel> UIButton::titleLabel() {
    if (!titleLabel_) titleLabel_ = std::make_shared<UILabel>();
    return titleLabel_;
}

std::shared_ptr<UIImageView> UIButton::imageView() {
    if (!imageView_) imageView_ = std::make_shared<UIImageView>();
    return imageView_;
}

std::string UIButton::displayTitle() const {
    std::string t = currentTitle();
    if (!t.empty()) return t;
    // With no title, small system types show a fixed word before any image is considered.
    switch (type_) {
        case UIButtonType::DetailDisclosure: return "Detail";
        case UIButtonType::InfoLight:
        case UIButtonType::InfoDark: return "Info";
        case UIButtonType::ContactAdd: return "Add";
        default: break;
    }
    // An image set straight on the image view counts too.
    if (auto img = currentImage()) return img->name();
    if (imageView_ && imageView_->image()) return imageView_->image()->name();
    return {};
}

}  // namespace platform
