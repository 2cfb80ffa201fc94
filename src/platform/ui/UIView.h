#pragma once

// A rectangle on screen with subviews. Nothing is drawn: a view keeps its
// geometry, its place in the view tree and the flags that decide whether it
// is seen and can be touched, so that tests and the console can read the
// screen and touch it.
//
// Coordinates: a view's frame is in its superview's coordinates; its bounds
// are its own. Converting to or from "no view" (nullptr) means the window's
// coordinates (for a view outside any window: those of its topmost ancestor).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Geometry.h"
#include "UIColor.h"
#include "UIResponder.h"

namespace platform {

class UIWindow;
class UIViewController;

// Animation options of view and controller transitions (kept, never drawn).
inline constexpr unsigned UIViewAnimationOptionCurveEaseInOut = 0;
inline constexpr unsigned UIViewAnimationOptionTransitionCrossDissolve = 5u << 20;

inline constexpr unsigned UIViewAutoresizingNone = 0;
inline constexpr unsigned UIViewAutoresizingFlexibleLeftMargin = 1u << 0;
inline constexpr unsigned UIViewAutoresizingFlexibleWidth = 1u << 1;
inline constexpr unsigned UIViewAutoresizingFlexibleRightMargin = 1u << 2;
inline constexpr unsigned UIViewAutoresizingFlexibleTopMargin = 1u << 3;
inline constexpr unsigned UIViewAutoresizingFlexibleHeight = 1u << 4;
inline constexpr unsigned UIViewAutoresizingFlexibleBottomMargin = 1u << 5;

class UIView : public UIResponder {
public:
    UIView();
    explicit UIView(CGRect frame);
    ~UIView() override;

    // Geometry.
    CGRect frame() const { return frame_; }
    virtual void setFrame(CGRect frame);
    CGRect bounds() const { return {boundsOrigin_, frame_.size}; }
    void setBounds(CGRect bounds);
    CGPoint center() const { return {frame_.midX(), frame_.midY()}; }
    void setCenter(CGPoint center);

    // The tree.
    std::shared_ptr<UIView> superview() const { return superview_.lock(); }
    const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
    // Adds the view on top of the others; a view that has another superview
    // leaves it first.
    void addSubview(const std::shared_ptr<UIView>& view);
    void insertSubview(const std::shared_ptr<UIView>& view, std::size_t index);
    void removeFromSuperview();
    void bringSubviewToFront(const std::shared_ptr<UIView>& view);
    void sendSubviewToBack(const std::shared_ptr<UIView>& view);
    bool isDescendantOfView(const UIView* view) const;
    // The window the view is in, or nullptr.
    virtual std::shared_ptr<UIWindow> window() const;
    // This view or the first descendant (depth first) with the tag.
    std::shared_ptr<UIView> viewWithTag(std::int64_t tag);

    // Conversion between coordinate systems (nullptr: window coordinates).
    CGPoint convertPointToView(CGPoint point, const UIView* view) const;
    CGPoint convertPointFromView(CGPoint point, const UIView* view) const;
    CGRect convertRectToView(CGRect rect, const UIView* view) const;
    CGRect convertRectFromView(CGRect rect, const UIView* view) const;

    // Appearance and touch flags.
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    double alpha() const { return alpha_; }
    void setAlpha(double alpha) { alpha_ = alpha; }
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    const std::optional<UIColor>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<UIColor> color) { backgroundColor_ = std::move(color); }
    std::int64_t tag() const { return tag_; }
    void setTag(std::int64_t tag) { tag_ = tag; }
    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool on) { autoresizesSubviews_ = on; }
    bool clipsToBounds() const { return clipsToBounds_; }
    void setClipsToBounds(bool on) { clipsToBounds_ = on; }
    // True when the view and all its ancestors are shown (not hidden, alpha
    // above 0.01).
    bool isVisibleInTree() const;

    // Layout: layoutSubviews runs from layoutIfNeeded after setNeedsLayout
    // (and after a change of size).
    void setNeedsLayout() { needsLayout_ = true; }
    bool needsLayout() const { return needsLayout_; }
    // Lays out this view and then its subviews, where needed.
    void layoutIfNeeded();
    virtual void layoutSubviews() {}

    // Touch targeting: the deepest visible, touchable view under the point
    // (in this view's coordinates), or nullptr.
    virtual std::shared_ptr<UIView> hitTest(CGPoint point, const UIEvent* event);
    virtual bool pointInside(CGPoint point, const UIEvent* event) const;

    // Tree notifications for subclasses.
    virtual void willMoveToWindow(const std::shared_ptr<UIWindow>&) {}
    virtual void didMoveToWindow() {}
    virtual void didMoveToSuperview() {}
    virtual void didAddSubview(const std::shared_ptr<UIView>&) {}
    virtual void willRemoveSubview(const std::shared_ptr<UIView>&) {}

    // The view controller whose root view this is (set by the controller).
    std::shared_ptr<UIViewController> owningViewController() const;
    void setOwningViewController(const std::shared_ptr<UIResponder>& controller) { owningController_ = controller; }

    std::shared_ptr<UIResponder> nextResponder() const override;

private:
    void resizeSubviews(CGSize oldSize);
    void notifyWindowChange(const std::shared_ptr<UIWindow>& oldWindow, const std::shared_ptr<UIWindow>& newWindow);
    CGPoint toRoot(CGPoint point) const;
    CGPoint fromRoot(CGPoint point) const;

    CGRect frame_{};
    CGPoint boundsOrigin_{};
    std::weak_ptr<UIView> superview_;
    std::vector<std::shared_ptr<UIView>> subviews_;
    std::weak_ptr<UIResponder> owningController_;
    bool hidden_ = false;
    double alpha_ = 1;
    bool userInteractionEnabled_ = true;
    bool opaque_ = true;
    std::optional<UIColor> backgroundColor_;
    std::int64_t tag_ = 0;
    unsigned autoresizingMask_ = UIViewAutoresizingNone;
    bool autoresizesSubviews_ = true;
    bool clipsToBounds_ = false;
    bool needsLayout_ = true;
};

}  // namespace platform
