/*
 * Implements the view tree: each view keeps a frame in its superview's coordinates plus a bounds
 * origin, owns its subviews through shared pointers and links back to its superview weakly. A
 * change of frame size autoresizes subviews by their masks and marks the view for layout, and
 * layoutIfNeeded later runs layoutSubviews from the top down. Moving a view between superviews
 * sends willRemoveSubview, the window-change callbacks, didMoveToSuperview and didAddSubview, in
 * that order. Point conversion passes through the topmost ancestor's coordinates, and hitTest
 * tries subviews from the last one to the first.
 */
#include "UIView.h"

#include <algorithm>

#include "MainThreadCheck.h"
#include "UIViewController.h"
#include "UIWindow.h"

namespace platform {

UIView::UIView() = default;

UIView::UIView(CGRect frame) : frame_(frame) {}

UIView::~UIView() = default;

// Only a change of size autoresizes subviews and sets needsLayout; moving the origin alone does
// neither.
void UIView::setFrame(CGRect frame) {
    CGSize old = frame_.size;
    frame_ = frame;
    if (old != frame.size) {
        // frame_ already holds the new size, and resizeSubviews computes the deltas against old.
        resizeSubviews(old);
        needsLayout_ = true;
    }
}

// The bounds origin is always stored. A new size keeps the center fixed: center (100,100) with
// size 40x20 gives a frame origin of (80,90).
void UIView::setBounds(CGRect bounds) {
    boundsOrigin_ = bounds.origin;
    if (bounds.size != frame_.size) {
        CGPoint c = center();
        setFrame({{c.x - bounds.size.width / 2, c.y - bounds.size.height / 2}, bounds.size});
    }
}

// Only the origin moves, so no autoresizing or layout is triggered.
void UIView::setCenter(CGPoint center) {
    frame_.origin = {center.x - frame_.size.width / 2, center.y - frame_.size.height / 2};
}

void UIView::resizeSubviews(CGSize oldSize) {
    // With autoresizing off, subviews keep their frames, but setFrame has still marked this view
    // for layout.
    if (!autoresizesSubviews_) return;
    double dw = frame_.size.width - oldSize.width;
    double dh = frame_.size.height - oldSize.height;
    for (auto& sub : subviews_) {
        unsigned m = sub->autoresizingMask_;
        if (m == UIViewAutoresizingNone) continue;
        CGRect f = sub->frame_;
        // Share the change among the flexible parts, as the platform does.
        auto share = [](double delta, bool a, bool b, bool c, double& pa, double& pb) {
            // The delta is split evenly among the flexible parts of one axis. Only the left (top)
            // margin and width (height) shares are applied; the right (bottom) margin's share
            // moves nothing. For example, dw 30 with the left margin and width flexible gives 15
            // to each; with all three flexible, each share is 10.
            int n = int(a) + int(b) + int(c);
            if (n == 0) return;
            double part = delta / n;
            if (a) pa += part;
            if (b) pb += part;
        };
        double left = 0, width = 0, top = 0, height = 0;
        share(dw, m & UIViewAutoresizingFlexibleLeftMargin, m & UIViewAutoresizingFlexibleWidth,
              m & UIViewAutoresizingFlexibleRightMargin, left, width);
        share(dh, m & UIViewAutoresizingFlexibleTopMargin, m & UIViewAutoresizingFlexibleHeight,
              m & UIViewAutoresizingFlexibleBottomMargin, top, height);
        f.origin.x += left;
        f.origin.y += top;
        // The size is clamped at zero when a shrink would make it negative.
        f.size.width = std::max(0.0, f.size.width + width);
        f.size.height = std::max(0.0, f.size.height + height);
        // The subview's setFrame recurses into its own subviews when its size changed.
        sub->setFrame(f);
    }
}

void UIView::addSubview(const std::shared_ptr<UIView>& view) { insertSubview(view, subviews_.size()); }

// An index past the end appends. Null, or this view itself, is ignored.
void UIView::insertSubview(const std::shared_ptr<UIView>& view, std::size_t index) {
    uiAssertMainThread("UIView::addSubview");
    if (!view || view.get() == this) return;
    auto keep = view;  // the view may leave its old superview's list first
    auto oldWindow = view->window();
    auto oldSuper = view->superview();
    // Reordering within this view sends no notifications. The index drops by one when the view sat
    // before it: in [a,v,b,c], index 3 for v erases to [a,b,c] and inserts at 2, giving [a,b,v,c].
    if (oldSuper.get() == this) {
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        std::size_t oldIndex = static_cast<std::size_t>(it - subviews_.begin());
        subviews_.erase(it);
        if (index > oldIndex) --index;
        subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, subviews_.size())), view);
        return;
    }
    if (oldSuper) {
        oldSuper->willRemoveSubview(view);
        auto& list = oldSuper->subviews_;
        list.erase(std::remove(list.begin(), list.end(), view), list.end());
    }
    // shared_from_this requires this view to be owned by a shared_ptr.
    auto self = std::static_pointer_cast<UIView>(shared_from_this());
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, subviews_.size())), view);
    view->superview_ = self;
    // This is read after the link is set, so it is the window the moved view now belongs to.
    auto newWindow = window();
    // Window callbacks are skipped when the view stays in the same window, or stays outside any
    // window.
    if (oldWindow != newWindow) view->notifyWindowChange(oldWindow, newWindow);
    view->didMoveToSuperview();
    didAddSubview(view);
}

void UIView::removeFromSuperview() {
    uiAssertMainThread("UIView::removeFromSuperview");
    auto parent = superview();
    if (!parent) return;
    // self keeps this view alive after the parent's list drops its reference.
    auto self = std::static_pointer_cast<UIView>(shared_from_this());
    // This is read before unlinking, because afterwards window() finds no superview.
    auto oldWindow = window();
    parent->willRemoveSubview(self);
    auto& list = parent->subviews_;
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    superview_.reset();
    if (oldWindow) notifyWindowChange(oldWindow, nullptr);
    didMoveToSuperview();
}

// Each view in the moved subtree gets willMoveToWindow before its descendants do and
// didMoveToWindow after them. The list is copied so that a callback which changes the subviews
// does not disturb the walk.
void UIView::notifyWindowChange(const std::shared_ptr<UIWindow>& oldWindow, const std::shared_ptr<UIWindow>& newWindow) {
    (void)oldWindow;
    willMoveToWindow(newWindow);
    auto children = subviews_;
    for (auto& child : children) child->notifyWindowChange(oldWindow, newWindow);
    didMoveToWindow();
}

// The end of the list is the front, since hitTest tries subviews from the end. A view that is not
// a subview is ignored.
void UIView::bringSubviewToFront(const std::shared_ptr<UIView>& view) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    if (it == subviews_.end()) return;
    subviews_.erase(it);
    subviews_.push_back(view);
}

void UIView::sendSubviewToBack(const std::shared_ptr<UIView>& view) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    if (it == subviews_.end()) return;
    subviews_.erase(it);
    subviews_.insert(subviews_.begin(), view);
}

// The walk starts at this view, so a view counts as its own descendant.
bool UIView::isDescendantOfView(const UIView* view) const {
    for (const UIView* v = this; v; v = v->superview().get()) {
        if (v == view) return true;
    }
    return false;
}

// The base version climbs to the topmost ancestor and returns nullptr unless some ancestor
// overrides window().
std::shared_ptr<UIWindow> UIView::window() const {
    auto parent = superview();
    return parent ? parent->window() : nullptr;
}

// This view is checked before its subviews, depth first in list order; tag 0 matches any view
// still at the default tag.
std::shared_ptr<UIView> UIView::viewWithTag(std::int64_t tag) {
    if (tag_ == tag) return std::static_pointer_cast<UIView>(shared_from_this());
    for (auto& sub : subviews_) {
        if (auto found = sub->viewWithTag(tag)) return found;
    }
    return nullptr;
}

// Adds each view's frame origin minus its bounds origin while climbing. For example, a view at
// frame origin (10,20) inside a root with bounds origin (0,5) turns (1,1) into (11,21), then into
// (16,11) after the root step... corrected: into (11,16).
CGPoint UIView::toRoot(CGPoint p) const {
    const UIView* v = this;
    while (auto parent = v->superview()) {
        p.x += v->frame_.origin.x - v->boundsOrigin_.x;
        p.y += v->frame_.origin.y - v->boundsOrigin_.y;
        v = parent.get();
    }
    // The topmost view's own bounds are the reference.
    p.x -= v->boundsOrigin_.x;
    p.y -= v->boundsOrigin_.y;
    return p;
}

// Inverse of toRoot: the root's bounds origin is added back, then each view's offset is
// subtracted, going down from the root's child to this view.
CGPoint UIView::fromRoot(CGPoint p) const {
    std::vector<const UIView*> chain;
    for (const UIView* v = this; v; v = v->superview().get()) chain.push_back(v);
    const UIView* root = chain.back();
    p.x += root->boundsOrigin_.x;
    p.y += root->boundsOrigin_.y;
    // rbegin() + 1 skips the root, whose offset was handled above.
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
        p.x -= (*it)->frame_.origin.x - (*it)->boundsOrigin_.x;
        p.y -= (*it)->frame_.origin.y - (*it)->boundsOrigin_.y;
    }
    return p;
}

// Both directions pass through the topmost ancestor's coordinates, and nullptr stands for those
// coordinates.
CGPoint UIView::convertPointToView(CGPoint point, const UIView* view) const {
    CGPoint root = toRoot(point);
    return view ? view->fromRoot(root) : root;
}

CGPoint UIView::convertPointFromView(CGPoint point, const UIView* view) const {
    CGPoint root = view ? view->toRoot(point) : point;
    return fromRoot(root);
}

// Only the origin is converted; the size is carried over unchanged.
CGRect UIView::convertRectToView(CGRect rect, const UIView* view) const {
    return {convertPointToView(rect.origin, view), rect.size};
}

CGRect UIView::convertRectFromView(CGRect rect, const UIView* view) const {
    return {convertPointFromView(rect.origin, view), rect.size};
}

// The alpha threshold is the same one hitTest uses.
bool UIView::isVisibleInTree() const {
    for (const UIView* v = this; v; v = v->superview().get()) {
        if (v->hidden_ || v->alpha_ <= 0.01) return false;
    }
    return true;
}

// The flag is cleared before layoutSubviews, so a layout that calls setNeedsLayout on this view is
// kept for a later pass.
void UIView::layoutIfNeeded() {
    if (needsLayout_) {
        needsLayout_ = false;
        layoutSubviews();
    }
    // The list is copied because a layout may add or remove subviews.
    auto children = subviews_;
    for (auto& child : children) child->layoutIfNeeded();
}

bool UIView::pointInside(CGPoint point, const UIEvent*) const { return bounds().contains(point); }

// point is in this view's bounds coordinates. Each subview receives it shifted by the subview's
// frame origin and bounds origin: (50,50) with a subview at (40,40) becomes (10,10). A point
// outside this view never reaches its subviews, even ones that extend past its edges.
std::shared_ptr<UIView> UIView::hitTest(CGPoint point, const UIEvent* event) {
    if (hidden_ || !userInteractionEnabled_ || alpha_ <= 0.01) return nullptr;
    if (!pointInside(point, event)) return nullptr;
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        const auto& sub = *it;
        CGPoint inner{point.x - sub->frame_.origin.x + sub->boundsOrigin_.x,
                      point.y - sub->frame_.origin.y + sub->boundsOrigin_.y};
        if (auto hit = sub->hitTest(inner, event)) return hit;
    }
    // No subview claimed the point, so this view is the target.
    return std::static_pointer_cast<UIView>(shared_from_this());
}

std::shared_ptr<UIViewController> UIView::owningViewController() const {
    // The controller is stored as a UIResponder, so the cast yields nullptr for any other
    // responder type.
    return std::dynamic_pointer_cast<UIViewController>(owningController_.lock());
}

// A controller's root view answers with its controller first, and otherwise with its superview.
std::shared_ptr<UIResponder> UIView::nextResponder() const {
    if (auto controller = owningController_.lock()) return controller;
    return superview();
}

}  // namespace platform
