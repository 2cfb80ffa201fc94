#pragma once

// An action sheet: a title and buttons, the destructive button first when
// given, then the others, then the cancel button (the indices can be set
// afterwards). Shown in a view, from a bar button item or from a rectangle;
// where it was shown from is kept (presentation()). A person answers it by
// tapping a button; on a pad a touch outside the sheet dismisses it with
// the cancel button's index (tapOutside), since the platform shows no
// cancel button there.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Geometry.h"
#include "UIView.h"

namespace platform {

class UIActionSheet;
class UIBarButtonItem;
class UIToolbar;

class UIActionSheetDelegate {
public:
    virtual ~UIActionSheetDelegate() = default;
    // actionSheet:clickedButtonAtIndex:
    virtual void clickedButtonAtIndex(UIActionSheet&, std::int64_t buttonIndex) {}
    // The system cancels the sheet. Answer true when implemented; the
    // default answers false, and the platform then acts as if the cancel
    // button was tapped.
    virtual bool actionSheetCancel(UIActionSheet&) { return false; }
    virtual void willPresentActionSheet(UIActionSheet&) {}
    virtual void didPresentActionSheet(UIActionSheet&) {}
    virtual void willDismissWithButtonIndex(UIActionSheet&, std::int64_t buttonIndex) {}
    virtual void didDismissWithButtonIndex(UIActionSheet&, std::int64_t buttonIndex) {}
};

enum class UIActionSheetStyle { Automatic = -1, Default = 0, BlackTranslucent = 2, BlackOpaque = 1 };

class UIActionSheet : public UIView {
public:
    enum class PresentationKind { None, InView, FromBarButtonItem, FromRect, FromToolbar, FromTabBar };
    struct Presentation {
        PresentationKind kind = PresentationKind::None;
        std::weak_ptr<UIView> view;
        std::weak_ptr<UIBarButtonItem> barButtonItem;
        CGRect rect{};
        bool animated = false;
    };

    // initWithTitle:delegate:cancelButtonTitle:destructiveButtonTitle:otherButtonTitles:
    static std::shared_ptr<UIActionSheet> create(std::string title, std::weak_ptr<UIActionSheetDelegate> delegate,
                                                 std::optional<std::string> cancelButtonTitle,
                                                 std::optional<std::string> destructiveButtonTitle,
                                                 std::vector<std::string> otherButtonTitles = {});
    UIActionSheet() = default;

    const std::string& title() const { return title_; }
    void setTitle(std::string t) { title_ = std::move(t); }
    std::shared_ptr<UIActionSheetDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<UIActionSheetDelegate> d) { delegate_ = std::move(d); }
    UIActionSheetStyle actionSheetStyle() const { return style_; }
    void setActionSheetStyle(UIActionSheetStyle s) { style_ = s; }

    std::int64_t addButtonWithTitle(std::string title);
    std::int64_t numberOfButtons() const { return static_cast<std::int64_t>(buttons_.size()); }
    std::string buttonTitleAtIndex(std::int64_t index) const;
    std::int64_t cancelButtonIndex() const { return cancelIndex_; }
    void setCancelButtonIndex(std::int64_t i) { cancelIndex_ = i; }
    std::int64_t destructiveButtonIndex() const { return destructiveIndex_; }
    void setDestructiveButtonIndex(std::int64_t i) { destructiveIndex_ = i; }
    std::int64_t firstOtherButtonIndex() const;

    void showInView(const std::shared_ptr<UIView>& view);
    void showFromBarButtonItem(const std::shared_ptr<UIBarButtonItem>& item, bool animated);
    void showFromRect(CGRect rect, const std::shared_ptr<UIView>& view, bool animated);
    void showFromToolbar(const std::shared_ptr<UIToolbar>& toolbar);
    const Presentation& presentation() const { return presentation_; }
    bool isVisible() const { return visible_; }

    void dismissWithClickedButtonIndex(std::int64_t index, bool animated);
    // A person taps the button. Answers false when the sheet is not shown or
    // there is no such button; on a pad the cancel button cannot be tapped
    // (tapOutside stands for it).
    bool tapButtonAtIndex(std::int64_t index);
    // A touch outside the sheet (pad only): clickedButtonAtIndex with the
    // cancel button's index (-1 when there is none), then the dismissal.
    // Answers false on a phone, where the sheet takes no such touch.
    bool tapOutside();
    // True when the cancel button is shown (never on a pad).
    bool showsCancelButton() const;

private:
    void show(Presentation presentation);

    std::string title_;
    std::weak_ptr<UIActionSheetDelegate> delegate_;
    std::vector<std::string> buttons_;
    std::int64_t cancelIndex_ = -1;
    std::int64_t destructiveIndex_ = -1;
    UIActionSheetStyle style_ = UIActionSheetStyle::Default;
    Presentation presentation_;
    bool visible_ = false;
};

}  // namespace platform
