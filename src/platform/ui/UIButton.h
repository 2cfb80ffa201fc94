#pragma once

// A button: a title or image per state, or one of the system buttons (the
// detail disclosure button of table rows among them).

#include <map>
#include <memory>
#include <string>

#include "UIControl.h"

namespace platform {

class UIImage;
class UIImageView;
class UILabel;

enum class UIButtonType { Custom, RoundedRect, DetailDisclosure, InfoLight, InfoDark, ContactAdd };

class UIButton : public UIControl {
public:
    static std::shared_ptr<UIButton> buttonWithType(UIButtonType type);

    explicit UIButton(UIButtonType type = UIButtonType::Custom);

    UIButtonType buttonType() const { return type_; }

    void setTitle(std::string title, UIControlState state = UIControlState::Normal);
    // The title for the state (falling back to the normal one), "" when none.
    std::string titleForState(UIControlState state) const;
    std::string currentTitle() const;
    void setImage(std::shared_ptr<UIImage> image, UIControlState state = UIControlState::Normal);
    std::shared_ptr<UIImage> imageForState(UIControlState state) const;
    std::shared_ptr<UIImage> currentImage() const;

    // The label and image view the button shows (made on first use).
    std::shared_ptr<UILabel> titleLabel();
    std::shared_ptr<UIImageView> imageView();

    // What a person reads on it: the title, the system button's name
    // ("Detail", "Info", "Add"), or the image's name.
    std::string displayTitle() const;

private:
    UIControlState currentState() const;

    UIButtonType type_;
    std::map<UIControlState, std::string> titles_;
    std::map<UIControlState, std::shared_ptr<UIImage>> images_;
    std::shared_ptr<UILabel> titleLabel_;
    std::shared_ptr<UIImageView> imageView_;
};

}  // namespace platform
