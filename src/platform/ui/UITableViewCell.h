#pragma once

// A row of a table: a text label, a detail label (subtitle and value
// styles), an image, an accessory (disclosure indicator, detail button,
// checkmark, or a view of the screen's own, such as a detail button or a
// spinner), an indentation level and the selected and editing states.
// Custom cells add their own subviews to the content view.

#include <memory>
#include <string>

#include "UIView.h"

namespace platform {

class UILabel;
class UIImageView;

enum class UITableViewCellStyle { Default, Value1, Value2, Subtitle };
enum class UITableViewCellAccessoryType { None, DisclosureIndicator, DetailDisclosureButton, Checkmark };
enum class UITableViewCellSelectionStyle { None, Blue, Gray };

class UITableViewCell : public UIView {
public:
    UITableViewCell(UITableViewCellStyle style, std::string reuseIdentifier);

    UITableViewCellStyle style() const { return style_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }

    std::shared_ptr<UIView> contentView() const { return contentView_; }
    std::shared_ptr<UILabel> textLabel() const { return textLabel_; }
    // nullptr for the default style.
    std::shared_ptr<UILabel> detailTextLabel() const { return detailTextLabel_; }
    std::shared_ptr<UIImageView> imageView() const { return imageView_; }

    UITableViewCellAccessoryType accessoryType() const { return accessoryType_; }
    void setAccessoryType(UITableViewCellAccessoryType type) { accessoryType_ = type; }
    // A view of the screen's own in place of the accessory type.
    std::shared_ptr<UIView> accessoryView() const { return accessoryView_; }
    void setAccessoryView(std::shared_ptr<UIView> view);
    UITableViewCellAccessoryType editingAccessoryType() const { return editingAccessoryType_; }
    void setEditingAccessoryType(UITableViewCellAccessoryType type) { editingAccessoryType_ = type; }

    std::int64_t indentationLevel() const { return indentationLevel_; }
    void setIndentationLevel(std::int64_t level) { indentationLevel_ = level; }
    double indentationWidth() const { return indentationWidth_; }
    void setIndentationWidth(double w) { indentationWidth_ = w; }
    UITableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(UITableViewCellSelectionStyle s) { selectionStyle_ = s; }

    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted, bool animated) { highlighted_ = highlighted; }
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated) { editing_ = editing; }
    bool showsReorderControl() const { return showsReorderControl_; }
    void setShowsReorderControl(bool on) { showsReorderControl_ = on; }

    // Called when the table hands the cell out again from its reuse queue.
    virtual void prepareForReuse() {}

    void layoutSubviews() override;

private:
    UITableViewCellStyle style_;
    std::string reuseIdentifier_;
    std::shared_ptr<UIView> contentView_;
    std::shared_ptr<UILabel> textLabel_;
    std::shared_ptr<UILabel> detailTextLabel_;
    std::shared_ptr<UIImageView> imageView_;
    UITableViewCellAccessoryType accessoryType_ = UITableViewCellAccessoryType::None;
    UITableViewCellAccessoryType editingAccessoryType_ = UITableViewCellAccessoryType::None;
    std::shared_ptr<UIView> accessoryView_;
    std::int64_t indentationLevel_ = 0;
    double indentationWidth_ = 10;
    UITableViewCellSelectionStyle selectionStyle_ = UITableViewCellSelectionStyle::Blue;
    bool selected_ = false;
    bool highlighted_ = false;
    bool editing_ = false;
    bool showsReorderControl_ = false;
};

}  // namespace platform
