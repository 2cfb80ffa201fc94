/*
 * A text console that drives a UI application: it prints the key window's screens, popovers, edit
 * menu, print panel and alerts as indented text, and it records each touchable thing as a target
 * while it prints. `build` walks the window into a `Frame`, which holds the text, the targets, the
 * tables, the web views and the back actions. `execute` builds a fresh `Frame` for each command,
 * finds the target the command names in it, runs the target's action, and then `done` settles the
 * main run loop and prints the screen again. `run` reads commands line by line from a stream.
 * `serve` reads them from a descriptor through the main run loop, and in live mode a timer prints
 * the screen again when it changes. A quit descriptor, polled or watched, sets `quitAsked_`, which
 * cuts waits and loops short.
 */
#include "Console.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <fmt/format.h>
#include <istream>
#include <ostream>
#include <sstream>
#include <poll.h>
#include <unistd.h>

#include "MFMailComposeViewController.h"
#include "UIActionSheet.h"
#include "UIActivityIndicatorView.h"
#include "UIAlertController.h"
#include "UIAlertView.h"
#include "UIApplication.h"
#include "UIBarButtonItem.h"
#include "UIButton.h"
#include "UIDevice.h"
#include "UIEvent.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"
#include "UIMenuController.h"
#include "UINavigationBar.h"
#include "UINavigationController.h"
#include "UINavigationItem.h"
#include "UIPopoverController.h"
#include "UIPrintInteractionController.h"
#include "UIProgressView.h"
#include "UIRefreshControl.h"
#include "UISplitViewController.h"
#include "UITabBarController.h"
#include "UITabBarItem.h"
#include "UITableView.h"
#include "UITextField.h"
#include "UIToolbar.h"
#include "UITouch.h"
#include "UIViewController.h"
#include "UIWebView.h"
#include "UIWindow.h"
#include "WebPageLayout.h"
#include "platform/BackgroundActivity.h"
#include "platform/FdSource.h"
#include "platform/RunLoop.h"
#include "platform/Text.h"
#include "platform/Timer.h"
#include "platform/URL.h"

namespace platform {

// Something a command can touch, found while printing the screen.
struct Console::Target {
    // The kind decides which commands can reach a target: rows for `#N`, detail and delete; fields
    // for type; bar items for edit; every kind except fields for a plain tap.
    enum class Kind { Button, Row, Field, Tab, BarItem, AlertButton, MenuCommand, Link };
    Kind kind = Kind::Button;
    // The text that typed names are compared with: a button's or tab's title, a row's cell text or
    // first custom label, a field's placeholder.
    std::string label;
    bool enabled = true;
    // 0 the screens, 1 a popover, 2 the edit menu, 3 what waits for an answer.
    int layer = 0;
    // Answers whether the tap was taken; the `Renderer` builds these through `weakly`, so they
    // answer false once the object is gone.
    std::function<bool()> action;
    // Rows.
    int number = 0;
    // Kept with the index path so that detail and delete can act on the table directly rather than
    // through the tap action.
    std::shared_ptr<UITableView> table;
    NSIndexPath indexPath;
    // Fields.
    std::shared_ptr<UITextField> field;
    // The standard Edit/Done button.
    bool editButton = false;
    // A button inside a row: the row's number.
    int row = 0;
};

// The line the last find found.
struct Console::Found {
    // Weak, so that a remembered find never keeps a closed web view alive.
    std::weak_ptr<UIWebView> web;
    // The address and line count at the time of the find: `build` drops the find when either no
    // longer matches.
    std::string url;
    std::size_t lines = 0;
    // The words searched for; find compares them without regard to ASCII case to decide whether a
    // new find goes on after this line.
    std::string text;
    // From 0, an index into the page's lines.
    std::size_t line = 0;
};

// One printing of the screen and everything a command needs to act on it; `execute` builds a new
// one for each command.
struct Console::Frame {
    std::string text;
    std::vector<Target> targets;
    // How many rows were printed, giving the next row number and the count shown when `#N` finds
    // none.
    int rows = 0;
    // Set when an alert controller, the print panel, an alert view or an action sheet is printed;
    // then only layer 3 targets can be reached.
    bool modal = false;
    // What "back" does: the first back button of the screens (layer 0) and
    // of a popover (layer 1).
    std::function<bool()> back[2];
    // The touch outside a sheet; back runs it while something waits for an answer, and back fails
    // when it is empty.
    std::function<bool()> outside;
    // The last popover printed; a tap on a layer 0 target while it is set closes it instead of
    // tapping.
    std::shared_ptr<UIPopoverController> popover;
    std::vector<std::shared_ptr<UITableView>> tables;
    // The web views shown, in the order printed.
    std::vector<std::shared_ptr<UIWebView>> webViews;
    // Print the whole text of the web views (page all), not a page of it.
    bool allLines = false;
    // The line a find found: marked where it shows.
    const UIWebView* foundIn = nullptr;
    // A 0-based line index, meaningful only together with `foundIn`.
    std::size_t foundLine = 0;
};

namespace {

// A local name for the page size, used by the paging helpers and the `Renderer`.
constexpr std::size_t kPageLines = Console::kPageLines;

// Paging of a web view's text: the console shows kPageLines lines at a
// time, the page the view is scrolled to.
std::size_t pageCount(const WebPage& page) {
    // Ceiling division with a floor of 1: with pages of 20 lines, 45 lines give (45+19)/20 = 3
    // pages, and an empty page still counts as one.
    return std::max<std::size_t>(1, (page.lines().size() + kPageLines - 1) / kPageLines);
}

// The page (from 0) the view is scrolled to.
std::size_t currentPage(const UIWebView& web) {
    const WebPage& page = web.page();
    if (page.lines().empty()) return 0;
    // The layout is built at the view's current width, so the line found at a scroll offset
    // follows the wrapping the view shows.
    const WebPageLayout layout(page, web.frame().size.width);
    // A negative offset, as when pulled past the top, is hit-tested at 0.
    double top = web.scrollView()->contentOffset().y;
    auto hit = layout.hitTest({0, std::max(top, 0.0)});
    // When no line lies at the point, a positive offset means the view is scrolled past the last
    // line and zero means the top.
    std::size_t line = hit.line.value_or(top > 0 ? page.lines().size() - 1 : 0);
    // Clamped, so that an offset beyond the text still names the last page.
    return std::min(line / kPageLines, pageCount(page) - 1);
}

// Scrolls the view so that page `index` (from 0) starts at its top.
void scrollToPage(UIWebView& web, std::size_t index) {
    const WebPageLayout layout(web.page(), web.frame().size.width);
    web.scrollView()->setContentOffset({0, layout.topOfLine(index * kPageLines)});
}

// Two blanks for each level of nesting.
std::string pad(int indent) { return std::string(static_cast<std::size_t>(indent) * 2, ' '); }

// Shown at all: not hidden, not transparent.
bool shown(const UIView& v) { return !v.isHidden() && v.alpha() > 0.01; }


// Black text adds nothing; any other colour is appended in parentheses after the text.
std::string colorNote(const UIColor& color) {
    if (color == UIColor::blackColor()) return {};
    return " (" + color.description() + ")";
}

// The longest wait after a command for work on other threads.
constexpr double kSettleTimeoutSeconds = 60;
// How often a live screen looks whether what it shows changed, and how
// often it prints a change of figures alone.
constexpr double kLiveCheckSeconds = 0.2;
// A change in figures alone is printed at most once in this span; any other change prints at once.
constexpr std::chrono::milliseconds kFiguresInterval{1000};

// The screen with every run of digits as "#": two screens of the same
// shape differ in figures alone (progress, sizes, times).
std::string shapeOf(const std::string& screen) {
    // Example: "copied 12 of 345" becomes "copied # of #", so a run of digits of any length counts
    // as one mark.
    std::string out;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        bool digit = std::isdigit(static_cast<unsigned char>(screen[i]));
        if (!digit) out += screen[i];
        else if (i == 0 || !std::isdigit(static_cast<unsigned char>(screen[i - 1]))) out += '#';
    }
    return out;
}

// The buttons a row's detail command taps.
bool isDetailButton(const UIButton& b) {
    // Detail disclosure and both info buttons count as the row's detail button: printed as "(i)"
    // and never made a row button.
    return b.buttonType() == UIButtonType::DetailDisclosure || b.buttonType() == UIButtonType::InfoLight ||
           b.buttonType() == UIButtonType::InfoDark;
}

// A bar item as printed, for example "[Save (disabled)]"; `tapButton` strips " (disabled)" again
// when it is typed.
std::string barItemText(const UIBarButtonItem& item) {
    return "[" + item.displayTitle() + (item.isEnabled() ? "" : " (disabled)") + "]";
}

}  // namespace

// `passTime_` runs the main run loop for the given seconds, or until `quitAsked_` turns true,
// whichever comes first.
Console::Console()
    // A quit asked meanwhile cuts the time short.
    : passTime_([this](double seconds) { RunLoop::main().runUntil([this] { return quitAsked_; }, seconds); }),
      // Work that is ready may post more (a page load takes a few steps).
      settle_([this] {
          // Twenty zero-length turns of the main run loop let work that posts further work run
          // through its steps before the screen is read.
          for (int i = 0; i < 20; ++i) RunLoop::main().runFor(0);
          // Work on other threads that reports back here (a conversion)
          // ends first, so that the screen shows its outcome; a live
          // screen prints the outcome when it comes instead.
          // A quit asked meanwhile cuts the wait short.
          if (!live_ && BackgroundActivity::count() > 0 && !quitAsked_)
              BackgroundActivity::runMainRunLoopUntilIdle(kSettleTimeoutSeconds, [this] { return quitAsked_; });
      }) {}
Console::~Console() = default;

// The list printed by help; `helpNote_` is appended to it in `execute`.
std::string Console::helpText() {
    return "commands:\n"
           "  show               print the screen again (the application comes forward: new files show)\n"
           "  tap TEXT           tap the row, button, tab or link with that text; tap #N taps row N\n"
           "  tap [TEXT]         tap the button printed as [TEXT] (never a row of that name)\n"
           "  tap ROW [TEXT]     tap the button [TEXT] inside a row (ROW: its text or #N)\n"
           "  detail TEXT|#N     the row's detail button (its Options)\n"
           "  delete TEXT|#N     delete the row\n"
           "  type TEXT          type into the text field and press Return\n"
           "  back | edit | pull the back button, the Edit button, pull the list to refresh it\n"
           "  next | previous    the next or previous page of the text shown\n"
           "  page N | page all  page N of the text shown, or all of it\n"
           "  find TEXT          the page holding TEXT (again: the next place)\n"
           "  hold X Y           hold a finger at window point X Y (a link's point is printed [text @ X,Y])\n"
           "  wait SECONDS       let the application run\n"
           "  rotate             turn the device\n"
           "  open URL|FILE      hand a file or an address over to the application\n"
           "  help | quit\n";
}

namespace {

// Prints into one frame: each method appends lines to the frame's text and records targets in
// printed order. Matching later takes the first fitting target within a layer, so the printing
// order decides which of two equal names wins.
struct Renderer {
    Console::Frame* frame;
    using T = Console::Target;

    // Every printed line goes through here: names, titles and page text come
    // from outside (listings, uploads, web pages), so every control
    // character is shown escaped and no text can drive the terminal or
    // begin a line of its own.
    void line(int indent, const std::string& s) { frame->text += pad(indent) + escapedForTerminal(s) + "\n"; }

    // Records something a command can touch; answers it so that the caller
    // can fill in what its kind needs.
    T& target(T::Kind kind, std::string label, int layer, bool enabled, std::function<bool()> action) {
        // The returned reference stays valid only until the next target is added, since
        // `emplace_back` may move the vector's elements; callers fill in their fields at once.
        T& t = frame->targets.emplace_back();
        t.kind = kind;
        t.label = std::move(label);
        t.layer = layer;
        t.enabled = enabled;
        t.action = std::move(action);
        return t;
    }

    // An action on an object that does nothing (and answers false) once the
    // object is gone.
    template <typename O, typename F>
    static std::function<bool()> weakly(const std::shared_ptr<O>& object, F f) {
        // Holding a `weak_ptr`, the action keeps nothing alive; a gone object yields false, which
        // commands report as "did not respond".
        return [weak = std::weak_ptr<O>(object), f] {
            auto strong = weak.lock();
            return strong && f(*strong);
        };
    }

    // Spacers and empty captions print nothing, a custom view prints as that view would, and the
    // whole line is left out when no item printed.
    void addBarItems(int indent, const std::string& name, const std::vector<std::shared_ptr<UIBarButtonItem>>& items,
                     int layer) {
        std::string out;
        for (auto& item : items) {
            if (!item || item->isSpace()) continue;
            // A view in the bar shows as that view would.
            if (auto custom = item->customView()) {
                std::string text;
                if (!shown(*custom)) continue;
                // A custom spinner prints "(*)" only while it animates; a custom view of any other
                // type prints nothing and is no target.
                if (auto spinner = std::dynamic_pointer_cast<UIActivityIndicatorView>(custom)) text = spinner->isAnimating() ? "(*)" : "";
                else if (auto label = std::dynamic_pointer_cast<UILabel>(custom)) text = label->text();
                else if (auto button = std::dynamic_pointer_cast<UIButton>(custom)) {
                    text = "[" + button->displayTitle() + (button->isEnabled() ? "" : " (disabled)") + "]";
                    // Custom buttons become `Button` targets rather than `BarItem`s, so the edit
                    // command never picks one.
                    target(T::Kind::Button, button->displayTitle(), layer, button->isEnabled(),
                           weakly(button, [](UIButton& b) { return b.tap(); }));
                }
                if (!text.empty()) out += (out.empty() ? "" : " ") + text;
                continue;
            }
            // An item with nothing to read (a caption without text) shows nothing.
            if (item->displayTitle().empty()) continue;
            // Items are separated by one blank, for example "right: [Edit] [Add]".
            if (!out.empty()) out += " ";
            out += barItemText(*item);
            // The flag lets edit find the standard Edit/Done item whatever its title reads.
            target(T::Kind::BarItem, item->displayTitle(), layer, item->isEnabled(),
                   weakly(item, [](UIBarButtonItem& i) { return i.tap(); }))
                .editButton = item->isEditButton();
        }
        if (!out.empty()) line(indent, name + ": " + out);
    }

    // Containers are handled by their own printers; a plain controller prints its title only
    // outside a navigation controller, because the navigation bar prints the item's title itself.
    void controller(const std::shared_ptr<UIViewController>& vc, int indent, int layer) {
        if (!vc) return;
        if (auto nav = std::dynamic_pointer_cast<UINavigationController>(vc)) return navigation(nav, indent, layer);
        if (auto split = std::dynamic_pointer_cast<UISplitViewController>(vc)) return splitView(split, indent, layer);
        if (auto tabs = std::dynamic_pointer_cast<UITabBarController>(vc)) return tabBar(tabs, indent, layer);
        if (!vc->title().empty() && !vc->navigationController()) line(indent, "== " + vc->title() + " ==");
        // A view that has not loaded is neither printed nor loaded by printing.
        if (vc->isViewLoaded()) contents(vc->view(), indent, layer, vc.get());
    }

    void navigation(const std::shared_ptr<UINavigationController>& nav, int indent, int layer) {
        auto top = nav->topViewController();
        if (!nav->isNavigationBarHidden()) {
            auto item = top ? top->navigationItem() : nullptr;
            std::string title = item ? item->title() : std::string();
            // Shows the top item's title, or "(untitled)" when there is none, even when the screen
            // has nothing else to show.
            line(indent, "== " + (title.empty() ? std::string("(untitled)") : title) + " ==");
            if (nav->showsBackButton()) {
                line(indent, "back: < " + nav->backButtonTitle());
                // Layer 1 fills the popover's slot and every other layer fills the screens' slot;
                // only the first back button printed in each slot is kept.
                auto& back = frame->back[layer == 1 ? 1 : 0];
                if (!back) back = weakly(nav, [](UINavigationController& n) { return n.tapBackButton(); });
            }
            if (item) {
                addBarItems(indent, "left", item->leftBarButtonItems(), layer);
                addBarItems(indent, "right", item->rightBarButtonItems(), layer);
            }
        }
        // A container on top prints through `controller`; a plain top controller prints its view
        // alone, as its title is already on the bar line.
        if (top && (std::dynamic_pointer_cast<UITabBarController>(top) || std::dynamic_pointer_cast<UISplitViewController>(top) ||
                    std::dynamic_pointer_cast<UINavigationController>(top))) {
            controller(top, indent, layer);
        } else if (top && top->isViewLoaded()) {
            contents(top->view(), indent, layer, top.get());
        }
        // The toolbar comes after the content, taking its items from the top controller.
        if (!nav->isToolbarHidden() && top) addBarItems(indent, "toolbar", top->toolbarItems(), layer);
    }

    // A hidden master prints only its heading, so none of its rows or buttons become targets.
    void splitView(const std::shared_ptr<UISplitViewController>& split, int indent, int layer) {
        auto master = split->masterViewController();
        auto detail = split->detailViewController();
        if (split->isMasterHidden()) {
            line(indent, "=== master (hidden) ===");
        } else {
            line(indent, "=== master ===");
            controller(master, indent + 1, layer);
        }
        line(indent, "=== detail ===");
        controller(detail, indent + 1, layer);
    }

    void tabBar(const std::shared_ptr<UITabBarController>& tabs, int indent, int layer) {
        // The selected screen prints above the tab line, as the bar sits below the content.
        controller(tabs->selectedViewController(), indent, layer);
        std::string out;
        const auto& list = tabs->viewControllers();
        for (std::size_t i = 0; i < list.size(); ++i) {
            // A tab without a title of its own takes its controller's title.
            std::string title = list[i]->tabBarItem()->title();
            if (title.empty()) title = list[i]->title();
            bool selected = i == tabs->selectedIndex();
            if (!out.empty()) out += " ";
            // The selected tab is printed as "[Title*]"; `tapButton` accepts that form with the
            // star as well.
            out += selected ? "[" + title + "*]" : "[" + title + "]";
            target(T::Kind::Tab, title, layer, true, weakly(tabs, [i](UITabBarController& tb) { return tb.tapTab(i); }));
        }
        line(indent, "tabs: " + out);
    }

    // The views of a screen, in tree order. A view that is another
    // screen's root view prints that screen.
    void contents(const std::shared_ptr<UIView>& view, int indent, int layer, const UIViewController* owner) {
        // A hidden or nearly transparent view is left out together with everything inside it.
        if (!view || !shown(*view)) return;
        // A view that is another controller's root prints through `controller`, which adds its
        // title or container parts.
        if (auto vc = view->owningViewController(); vc && vc.get() != owner) return controller(vc, indent, layer);
        // A table prints its rows itself; its subviews are never walked.
        if (auto table = std::dynamic_pointer_cast<UITableView>(view)) return tableRows(table, indent, layer);
        // A leaf view ends the walk down its subtree.
        if (viewLine(view, indent, layer)) return;
        for (auto& sub : view->subviews()) contents(sub, indent, layer, owner);
    }

    // " @ X,Y": the window point where a place of the page shows (to hold
    // a finger there), or nothing when it is out of sight.
    static std::string windowPointOf(const UIWebView& web, std::optional<CGPoint> pagePoint) {
        // An element without a point on the page prints nothing.
        if (!pagePoint) return "";
        CGPoint offset = web.scrollView()->contentOffset();
        // Page coordinates minus the scroll offset give view coordinates; a point outside the
        // view's bounds is out of sight and prints nothing.
        CGPoint inView{pagePoint->x - offset.x, pagePoint->y - offset.y};
        if (!web.bounds().contains(inView)) return "";
        // Converted into window coordinates and rounded, giving the numbers that "hold X Y"
        // expects.
        CGPoint at = web.convertPointToView(inView, nullptr);
        return fmt::format(" @ {},{}", std::lround(at.x), std::lround(at.y));
    }

    // A web view: where it is, the page's title, its text, its links and
    // its pictures (each with the window point where it shows).
    void webView(const std::shared_ptr<UIWebView>& web, int indent, int layer) {
        const auto& request = web->request();
        std::string where = request ? request->url().absoluteString() : std::string("(empty)");
        line(indent, "web: " + where + (web->isLoading() ? " (loading)" : ""));
        // Recorded in printed order: `page` takes the last one with text, such as the detail pane
        // of a split view.
        frame->webViews.push_back(web);
        const WebPage& page = web->page();
        if (!page.title().empty()) line(indent + 1, "title: " + page.title());
        const auto& lines = page.lines();
        std::size_t pages = pageCount(page);
        // With `allLines` every line prints from the first; otherwise only the page the view is
        // scrolled to.
        std::size_t shown = frame->allLines ? 0 : currentPage(*web);
        std::size_t first = frame->allLines ? 0 : shown * kPageLines;
        std::size_t end = frame->allLines ? lines.size() : std::min(lines.size(), first + kPageLines);
        for (std::size_t i = first; i < end; ++i) {
            // The found line is marked "|>" instead of "| ", and only in the web view the find was
            // made in.
            bool found = frame->foundIn == web.get() && frame->foundLine == i;
            line(indent + 1, (found ? "|> " : "| ") + lines[i]);
        }
        if (frame->allLines && pages > 1) {
            line(indent + 1, fmt::format("page: all {} lines", lines.size()));
        } else if (pages > 1) {
            line(indent + 1, fmt::format("page: {} of {} (lines {}-{} of {}) -- next, previous, page N, page all, find TEXT",
                                         shown + 1, pages, first + 1, end, lines.size()));
        }
        std::string links;
        const WebPageLayout layout(page, web->frame().size.width);
        for (std::size_t i = 0; i < page.links().size(); ++i) {
            const std::string& text = page.links()[i].text;
            // Every link becomes a target, even when out of sight; only the window point is left
            // out for those.
            links += (links.empty() ? "" : " ") + std::string("[") + text + windowPointOf(*web, layout.pointOfLink(i)) + "]";
            target(T::Kind::Link, text, layer, true, weakly(web, [i](UIWebView& w) { return w.tapLink(i); }));
        }
        if (!links.empty()) line(indent + 1, "links: " + links);
        std::string pictures;
        for (std::size_t i = 0; i < page.pictures().size(); ++i) {
            const auto& picture = page.pictures()[i];
            // Pictures without a span are left out.
            if (!picture.span) continue;
            pictures += (pictures.empty() ? "" : " ") + std::string("[") + picture.alt +
                        windowPointOf(*web, layout.pointOfPicture(i)) + "]";
        }
        if (!pictures.empty()) line(indent + 1, "pictures: " + pictures);
    }

    // One line for a leaf view; answers false for views that only hold others.
    bool viewLine(const std::shared_ptr<UIView>& view, int indent, int layer) {
        if (auto web = std::dynamic_pointer_cast<UIWebView>(view)) {
            webView(web, indent, layer);
            return true;
        }
        if (auto field = std::dynamic_pointer_cast<UITextField>(view)) {
            textField(field, indent, layer, "field");
            return true;
        }
        if (auto button = std::dynamic_pointer_cast<UIButton>(view)) {
            // An untitled button prints as "[?]" and can be tapped as "?".
            std::string title = button->displayTitle();
            if (title.empty()) title = "?";
            // A button counts as disabled when it is not enabled or takes no user interaction.
            bool enabled = button->isEnabled() && button->isUserInteractionEnabled();
            line(indent, "button: [" + title + (enabled ? "" : " (disabled)") + "]");
            target(T::Kind::Button, title, layer, enabled, weakly(button, [](UIButton& b) { return b.tap(); }));
            return true;
        }
        // A refresh control prints nothing but ends the walk; pull reaches it through its table.
        if (std::dynamic_pointer_cast<UIRefreshControl>(view)) return true;
        if (auto label = std::dynamic_pointer_cast<UILabel>(view)) {
            if (!label->text().empty()) {
                std::string text = label->text();
                // Several lines of a label keep their breaks.
                std::istringstream in(text);
                std::string part;
                bool first = true;
                // The first line gets "label: " and the colour note; later lines are indented
                // seven blanks to line up under it.
                while (std::getline(in, part)) {
                    line(indent, std::string(first ? "label: " : "       ") + part + (first ? colorNote(label->textColor()) : ""));
                    first = false;
                }
            }
            return true;
        }
        if (auto progress = std::dynamic_pointer_cast<UIProgressView>(view)) {
            // Progress from 0 to 1 as a rounded percentage: 0.456 prints "46%".
            line(indent, fmt::format("progress: {}%", static_cast<int>(std::lround(progress->progress() * 100))));
            return true;
        }
        if (auto spinner = std::dynamic_pointer_cast<UIActivityIndicatorView>(view)) {
            if (spinner->isAnimating()) line(indent, "spinner: (*)");
            return true;
        }
        if (auto image = std::dynamic_pointer_cast<UIImageView>(view)) {
            if (image->image()) line(indent, "image: " + image->image()->name());
            return true;
        }
        if (auto toolbar = std::dynamic_pointer_cast<UIToolbar>(view)) {
            addBarItems(indent, "toolbar", toolbar->items(), layer);
            return true;
        }
        if (auto bar = std::dynamic_pointer_cast<UINavigationBar>(view)) {
            if (auto item = bar->topItem()) {
                line(indent, "bar: " + (item->title().empty() ? std::string("(untitled)") : item->title()));
                addBarItems(indent, "left", item->leftBarButtonItems(), layer);
                addBarItems(indent, "right", item->rightBarButtonItems(), layer);
            }
            return true;
        }
        return false;
    }

    void textField(const std::shared_ptr<UITextField>& field, int indent, int layer, const std::string& name) {
        // Secure entry shows one star for each byte of the text.
        std::string shownText = field->isSecureTextEntry() ? std::string(field->text().size(), '*') : field->text();
        std::string s = name + ": \"" + shownText + "\"";
        if (field->text().empty() && !field->placeholder().empty()) s += " (" + field->placeholder() + ")";
        if (field->isFirstResponder()) s += " (focused)";
        if (!field->isEnabled()) s += " (disabled)";
        line(indent, s);
        // The label is the placeholder, and the field is kept so that type can compare it with the
        // first responder.
        target(T::Kind::Field, field->placeholder(), layer, field->isEnabled(),
               weakly(field, [](UITextField& f) { return f.tap(); }))
            .field = field;
    }

    static std::string accessoryText(UITableViewCell& cell) {
        if (auto v = cell.accessoryView()) {
            // A hidden accessory view prints nothing.
            if (!shown(*v)) return {};
            if (auto b = std::dynamic_pointer_cast<UIButton>(v)) {
                if (isDetailButton(*b)) return " (i)";
                return " [" + b->displayTitle() + "]";
            }
            if (auto s = std::dynamic_pointer_cast<UIActivityIndicatorView>(v)) return s->isAnimating() ? " (*)" : "";
            // A spinner is often set in a view of the accessory's size.
            for (auto& sub : v->subviews()) {
                auto s = std::dynamic_pointer_cast<UIActivityIndicatorView>(sub);
                if (s && shown(*s) && s->isAnimating()) return " (*)";
            }
            // Any other accessory view prints as "(view)".
            return " (view)";
        }
        switch (cell.accessoryType()) {
            case UITableViewCellAccessoryType::DisclosureIndicator: return " >";
            case UITableViewCellAccessoryType::DetailDisclosureButton: return " (i) >";
            case UITableViewCellAccessoryType::Checkmark: return " (v)";
            case UITableViewCellAccessoryType::None: break;
        }
        return {};
    }

    // A button inside row `row`, tapped as "tap ROW [TITLE]".
    void rowButton(const std::shared_ptr<UIButton>& button, int row, int layer) {
        // The row number marks a row button: a plain "tap TEXT" skips targets with `row` above 0,
        // and "tap ROW [TEXT]" needs it.
        bool enabled = button->isEnabled() && button->isUserInteractionEnabled();
        target(T::Kind::Button, button->displayTitle(), layer, enabled, weakly(button, [](UIButton& b) { return b.tap(); }))
            .row = row;
    }

    // The texts of a custom cell's own subviews; its buttons can be tapped.
    // The first label's text is the row's name when the cell has no text of
    // its own.
    void customParts(const std::shared_ptr<UIView>& view, std::vector<std::string>& parts, std::string& name,
                     const UITableViewCell& cell, int row, int layer) {
        for (auto& sub : view->subviews()) {
            // The cell's standard label, detail label and image were printed already, so they are
            // skipped here.
            if (!shown(*sub) || sub == cell.textLabel() || sub == cell.detailTextLabel() || sub == cell.imageView()) continue;
            if (auto l = std::dynamic_pointer_cast<UILabel>(sub)) {
                if (l->text().empty()) continue;
                parts.push_back(l->text());
                // The first label with text becomes the name, used when the cell's own label is
                // empty.
                if (name.empty()) name = l->text();
            } else if (auto b = std::dynamic_pointer_cast<UIButton>(sub)) {
                parts.push_back("[" + b->displayTitle() + "]");
                rowButton(b, row, layer);
            } else if (auto p = std::dynamic_pointer_cast<UIProgressView>(sub)) {
                parts.push_back(fmt::format("{}%", static_cast<int>(std::lround(p->progress() * 100))));
            } else if (auto s = std::dynamic_pointer_cast<UIActivityIndicatorView>(sub)) {
                if (s->isAnimating()) parts.push_back("(*)");
            } else if (auto i = std::dynamic_pointer_cast<UIImageView>(sub)) {
                if (i->image()) parts.push_back("{" + i->image()->name() + "}");
            } else {
                // Any other view is a container, so its subviews are searched as well.
                customParts(sub, parts, name, cell, row, layer);
            }
        }
    }

    void tableRows(const std::shared_ptr<UITableView>& table, int indent, int layer) {
        // Recorded so that pull can find a refresh control among the tables printed.
        frame->tables.push_back(table);
        if (auto rc = table->refreshControl(); rc && rc->isRefreshing()) line(indent, "(refreshing)");
        auto sections = table->numberOfSections();
        auto selected = table->indexPathForSelectedRow();
        bool any = false;
        for (std::int64_t s = 0; s < sections; ++s) {
            if (auto title = table->headerTitleForSection(s)) line(indent, "-- " + *title + " --");
            // The row count is asked again for each row of the section.
            for (std::int64_t r = 0; r < table->numberOfRowsInSection(s); ++r) {
                any = true;
                NSIndexPath ip{s, r};
                auto cell = table->cellForRowAtIndexPath(ip);
                // Row numbers go on across tables and sections: a second table starting after five
                // rows begins at #6.
                int number = ++frame->rows;
                // "*" marks the selected row; a blank keeps the other rows in the same column.
                std::string s1 = (selected && *selected == ip) ? "*" : " ";
                // "(-) " appears only while the table edits and the row can be deleted.
                if (table->isEditing() && table->canEditRow(ip) &&
                    table->editingStyleForRow(ip) == UITableViewCellEditingStyle::Delete)
                    s1 += "(-) ";
                s1 += fmt::format("#{} ", number);
                std::string label;
                if (cell) {
                    if (cell->imageView()->image()) s1 += "{" + cell->imageView()->image()->name() + "} ";
                    label = cell->textLabel()->text();
                    std::vector<std::string> parts;
                    // Example: "#3 Inbox | 12 | [Sync] >" is the text label, the detail text, a
                    // custom button and the accessory.
                    if (!label.empty()) parts.push_back(label + colorNote(cell->textLabel()->textColor()));
                    if (auto d = cell->detailTextLabel(); d && !d->text().empty()) parts.push_back(d->text());
                    std::string name;
                    customParts(cell->contentView(), parts, name, *cell, number, layer);
                    // Without a text label, the row is named after the first custom label, or else
                    // after its first printed part, which may be a detail text, a button such as
                    // "[Sync]" or a percentage.
                    if (label.empty()) label = name.empty() && !parts.empty() ? parts.front() : name;
                    std::string joined;
                    for (auto& p : parts) joined += (joined.empty() ? "" : " | ") + p;
                    s1 += joined.empty() ? "(empty)" : joined;
                    s1 += accessoryText(*cell);
                    // An accessory button that is not the detail button is one of the row's buttons.
                    if (auto b = std::dynamic_pointer_cast<UIButton>(cell->accessoryView()); b && shown(*b) && !isDetailButton(*b))
                        rowButton(b, number, layer);
                } else {
                    // Without a cell the row still becomes a target, though with an empty label it
                    // can be reached only as #N.
                    s1 += "(not shown)";
                }
                line(indent, s1);
                // Row targets are always enabled; whether the row can be selected shows only when
                // the tap answers false.
                T& t = target(T::Kind::Row, label, layer, true, weakly(table, [ip](UITableView& tv) { return tv.tapRow(ip); }));
                t.number = number;
                t.table = table;
                t.indexPath = ip;
            }
        }
        if (!any) line(indent, "(no rows)");
    }

    void alertButton(const std::string& title, bool enabled, std::function<bool()> action) {
        // Everything that waits for an answer goes on layer 3, the only layer reachable while the
        // frame is modal.
        target(T::Kind::AlertButton, title, 3, enabled, std::move(action));
    }

    void alertView(const std::shared_ptr<UIAlertView>& alert) {
        line(0, alert->title().empty() ? std::string("+-- alert") : "+-- alert: " + alert->title());
        if (!alert->message().empty()) line(0, "|   " + alert->message());
        if (auto acc = alert->accessoryView(); acc && shown(*acc)) {
            if (auto s = std::dynamic_pointer_cast<UIActivityIndicatorView>(acc); s && s->isAnimating()) line(0, "|   (*)");
        }
        for (auto& sub : alert->subviews()) {
            if (auto s = std::dynamic_pointer_cast<UIActivityIndicatorView>(sub); s && s->isAnimating()) line(0, "|   (*)");
        }
        for (std::size_t i = 0; i < alert->numberOfTextFields(); ++i) {
            auto f = alert->textFieldAtIndex(i);
            // The bar prefix goes straight into the text, so the field's line that `textField`
            // adds at indent 0 follows it on the same line.
            frame->text += "|   ";
            textField(f, 0, 3, "field");
        }
        std::string buttons;
        for (std::int64_t i = 0; i < alert->numberOfButtons(); ++i) {
            bool enabled = alert->isButtonEnabled(i);
            buttons += (buttons.empty() ? "" : " ") + std::string("[") + alert->buttonTitleAtIndex(i) +
                       (enabled ? "" : " (disabled)") + "]";
            // Each button taps by its index, so two buttons with the same title stay distinct,
            // though typed names reach the first.
            alertButton(alert->buttonTitleAtIndex(i), enabled,
                        weakly(alert, [i](UIAlertView& a) { return a.tapButtonAtIndex(i); }));
        }
        if (!buttons.empty()) line(0, "|   " + buttons);
        line(0, "+--");
    }

    void actionSheet(const std::shared_ptr<UIActionSheet>& sheet) {
        line(0, sheet->title().empty() ? std::string("+-- sheet") : "+-- sheet: " + sheet->title());
        std::string buttons;
        auto outside = weakly(sheet, [](UIActionSheet& s) { return s.tapOutside(); });
        for (std::int64_t i = 0; i < sheet->numberOfButtons(); ++i) {
            std::string title = sheet->buttonTitleAtIndex(i);
            std::string note;
            auto action = weakly(sheet, [i](UIActionSheet& s) { return s.tapButtonAtIndex(i); });
            if (i == sheet->destructiveButtonIndex()) note = " (destructive)";
            // When the cancel button is not shown, its entry is printed as "(outside)" and runs
            // the touch outside instead.
            if (i == sheet->cancelButtonIndex() && !sheet->showsCancelButton()) {
                // A pad shows no cancel button: a touch outside stands for it.
                note = " (outside)";
                action = outside;
            }
            buttons += (buttons.empty() ? "" : " ") + std::string("[") + title + note + "]";
            alertButton(title, true, action);
        }
        if (!buttons.empty()) line(0, "|   " + buttons);
        line(0, "+--");
        // Back on a sheet runs this touch outside.
        frame->outside = outside;
    }

    void alertController(const std::shared_ptr<UIAlertController>& ac) {
        bool sheet = ac->preferredStyle() == UIAlertControllerStyle::ActionSheet;
        // A missing title prints as an empty one.
        std::string title = ac->alertTitle().value_or("");
        line(0, std::string(sheet ? "+-- sheet" : "+-- alert") + (title.empty() ? "" : ": " + title));
        if (ac->message() && !ac->message()->empty()) line(0, "|   " + *ac->message());
        for (auto& f : ac->textFields()) {
            frame->text += "|   ";
            textField(f, 0, 3, "field");
        }
        std::string buttons;
        auto outside = weakly(ac, [](UIAlertController& c) { return c.tapOutside(); });
        for (auto& action : ac->actions()) {
            std::string note;
            auto run = weakly(ac, [action](UIAlertController& c) { return c.tapAction(action); });
            if (action->style() == UIAlertActionStyle::Destructive) note = " (destructive)";
            // An action the controller does not show is printed as "(outside)" and runs the touch
            // outside.
            if (!ac->showsAction(*action)) {
                note = " (outside)";
                run = outside;
            }
            if (!action->isEnabled()) note += " (disabled)";
            buttons += (buttons.empty() ? "" : " ") + std::string("[") + action->title() + note + "]";
            alertButton(action->title(), action->isEnabled(), run);
        }
        if (!buttons.empty()) line(0, "|   " + buttons);
        line(0, "+--");
        // Only the action-sheet style lets back answer, so back on an alert-style controller fails
        // with the waiting message.
        if (sheet) frame->outside = outside;
    }

    // The print panel's destinations, copies and its Cancel and Print buttons all become layer 3
    // targets.
    void printPanel(const std::shared_ptr<UIPrintInteractionController>& printer) {
        auto info = printer->printInfo();
        line(0, "+-- print: " + (info ? info->jobName() : std::string()));
        if (printer->printingItem()) line(0, "|   item: " + UIPrintInteractionController::describe(*printer->printingItem()));
        // The destinations, the chosen one marked; a tap on one chooses it.
        std::string printers;
        auto chosen = printer->selectedDestination();
        for (const auto& d : printer->destinations()) {
            std::string name = d.displayName();
            // Destinations are matched by display name, so two with the same name are both marked
            // as chosen.
            bool isChosen = chosen && chosen->displayName() == name;
            printers += (printers.empty() ? "" : " ") + std::string("[") + name + "]" + (isChosen ? " (chosen)" : "");
            alertButton(name, true, weakly(printer, [name](UIPrintInteractionController& p) { return p.selectDestination(name); }));
        }
        line(0, "|   printer: " + printers);
        line(0, fmt::format("|   copies: {} [-] [+]", printer->copies()));
        line(0, "|   [Cancel] [Print]");
        line(0, "+--");
        // Minus is disabled at one copy, so the console cannot take the count below one.
        alertButton("-", printer->copies() > 1, weakly(printer, [](UIPrintInteractionController& p) {
                        p.setCopies(p.copies() - 1);
                        return true;
                    }));
        alertButton("+", true, weakly(printer, [](UIPrintInteractionController& p) {
                        p.setCopies(p.copies() + 1);
                        return true;
                    }));
        alertButton("Cancel", true, weakly(printer, [](UIPrintInteractionController& p) { return p.cancel(); }));
        alertButton("Print", true, weakly(printer, [](UIPrintInteractionController& p) { return p.print(); }));
    }

    // The edit menu's commands are layer 2 targets; each action asks the shared menu controller at
    // tap time rather than holding it.
    void menu() {
        auto& menu = UIMenuController::sharedMenuController();
        if (!menu.isMenuVisible()) return;
        std::string out;
        for (auto a : menu.visibleCommands()) {
            out += (out.empty() ? "" : " ") + std::string("[") + UIMenuController::commandTitle(a) + "]";
            target(T::Kind::MenuCommand, UIMenuController::commandTitle(a), 2, true,
                   [a] { return UIMenuController::sharedMenuController().tapCommand(a); });
        }
        if (!out.empty()) line(0, "menu: " + out);
    }
};

}  // namespace

namespace {

// The request's address, or empty when the view has no request.
std::string pageURL(const UIWebView& web) { return web.request() ? web.request()->url().absoluteString() : std::string(); }

}  // namespace

// Fills `frame` from the key window; the frame must be fresh, since every part appends to its text
// and targets.
void Console::build(Frame& frame) {
    if (found_) {
        auto web = found_->web.lock();
        // A find's line means nothing once the view shows another page.
        if (!web || pageURL(*web) != found_->url || web->page().lines().size() != found_->lines) {
            found_.reset();
        } else {
            frame.foundIn = web.get();
            frame.foundLine = found_->line;
        }
    }
    Renderer r{&frame};
    auto& app = UIApplication::sharedApplication();
    auto window = app.keyWindow();
    if (!window) {
        // Without a key window the frame has no targets, so every command that needs one fails.
        frame.text = "(no window)\n";
        return;
    }
    // Pending layout runs first, as the web view widths and window points printed below depend on
    // it.
    window->layoutIfNeeded();
    if (app.isNetworkActivityIndicatorVisible()) r.line(0, "(network activity)");
    // The screens a person sees: from the last presented screen that covers
    // the ones below it (or the root) upwards.
    std::vector<std::shared_ptr<UIViewController>> layers;
    if (auto root = window->rootViewController()) layers.push_back(root);
    for (auto& p : window->presentedControllers()) {
        // A presentation that covers its presenter clears what lies below: root, A covering, B not
        // covering prints A and then B.
        if (p->coversPresentingController()) layers.clear();
        layers.push_back(p);
    }
    bool first = true;
    for (auto& c : layers) {
        // An alert controller makes the frame modal and prints without the "presented" heading.
        if (auto ac = std::dynamic_pointer_cast<UIAlertController>(c)) {
            r.alertController(ac);
            frame.modal = true;
            continue;
        }
        if (!first) r.line(0, "=== presented ===");
        first = false;
        r.controller(c, 0, 0);
    }
    for (auto& p : app.shownPopovers()) {
        r.line(0, "=== popover ===");
        // Popovers print at indent 1 and layer 1; when several show, `frame.popover` ends as the
        // last one.
        r.controller(p->contentViewController(), 1, 1);
        frame.popover = p;
    }
    r.menu();
    if (auto printer = UIPrintInteractionController::visiblePrintController()) {
        r.printPanel(printer);
        frame.modal = true;
    }
    const auto& alerts = app.shownAlerts();
    if (!alerts.empty()) {
        // Only the first alert prints; the rest are counted below it.
        if (auto a = std::dynamic_pointer_cast<UIAlertView>(alerts.front())) r.alertView(a);
        else if (auto s = std::dynamic_pointer_cast<UIActionSheet>(alerts.front())) r.actionSheet(s);
        if (alerts.size() > 1) r.line(0, fmt::format("({} more waiting)", alerts.size() - 1));
        frame.modal = true;
    }
}

std::string Console::render() {
    Frame frame;
    build(frame);
    return frame.text;
}

// The message is escaped like screen text; the result carries `ok` false and no screen.
Console::Result Console::fail(std::string message) {
    return {"error: " + escapedForTerminal(message) + "\n", false, false};
}

void Console::settle() {
    if (settle_) settle_();
}

// Waits for the application to settle, then answers with the screen; the fourth field tells
// `serve` that the output is a full screen.
Console::Result Console::done() {
    settle();
    return {render(), true, false, true};
}

namespace {

// Strips blanks and line ends, then one pair of surrounding quotes: "\"Save As\"" gives Save As,
// and a lone quote is kept.
std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    std::string out(s.substr(b, e - b + 1));
    if (out.size() >= 2 && out.front() == '"' && out.back() == '"') out = out.substr(1, out.size() - 2);
    return out;
}

std::string lower(std::string s) {
    // Only ASCII letters change: bytes are passed as unsigned char, and bytes of other characters
    // keep their case.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// A typed line without what a terminal sends for keys that are no text:
// control characters (Ctrl-L, Ctrl-C, ...) are left out, a tab counts as a
// blank, and an escape sequence (an arrow key, a function key) goes whole.
std::string withoutControlCharacters(std::string_view line) {
    // After each escape branch, `i` rests on the sequence's last byte, which the loop's `++i` then
    // skips: ESC [ A (an arrow key) drops all three bytes. DEL is dropped as well, while bytes
    // from 0x80 up are kept.
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        auto c = static_cast<unsigned char>(line[i]);
        if (c == 0x1B) {
            // ESC [ parameters final, ESC O x, or ESC x.
            if (i + 1 < line.size() && line[i + 1] == '[') {
                i += 2;
                while (i < line.size() && !(line[i] >= 0x40 && line[i] <= 0x7E)) ++i;
            } else if (i + 1 < line.size() && line[i + 1] == 'O') {
                i += 2;
            } else {
                ++i;
            }
        } else if (c == '\t') {
            out += ' ';
        } else if (c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
        }
    }
    return out;
}

constexpr std::string_view kAlertWaits = "the alert waits for an answer: tap one of its buttons";

// Whether a touchable's text is the text typed: as it is, or as the
// screen prints it (control characters escaped); on the second pass ASCII
// case aside.
bool sameText(const std::string& label, const std::string& typed, int pass) {
    // Pass 0 compares exactly; pass 1 ignores ASCII case. Both passes also accept the escaped form
    // the screen shows.
    if (pass == 0) return label == typed || escapedForTerminal(label) == typed;
    return lower(label) == lower(typed) || lower(escapedForTerminal(label)) == lower(typed);
}

bool parseNumber(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    // The whole string must parse and the value must be finite, so "3x", "inf" and "nan" are
    // refused.
    return end && *end == '\0' && std::isfinite(out);
}

}  // namespace

Console::Result Console::execute(std::string_view lineText) {
    // Control characters go before trimming, so a stray escape sequence cannot leave blanks or
    // quotes around the command.
    std::string line = trim(withoutControlCharacters(lineText));
    // An empty line succeeds with no output and no screen.
    if (line.empty()) return {"", true, false};
    auto space = line.find(' ');
    std::string command = lower(line.substr(0, space));
    // The command is compared in lower case; the argument is trimmed and loses one pair of
    // surrounding quotes.
    std::string arg = space == std::string::npos ? std::string() : trim(line.substr(space + 1));

    // Quit and exit answer with `quit` set and no output.
    if (command == "quit" || command == "exit") return {"", true, true};
    if (command == "help") return {helpText() + helpNote_, true, false};
    if (command == "show") {
        if (!arg.empty()) return fail("show takes no argument");
        // The person brings the application forward: it left the screen
        // while they did something else (put files into its folder, say)
        // and becomes active again.
        auto& app = UIApplication::sharedApplication();
        // The background and active pass runs only when the application is active.
        if (app.applicationState() == UIApplicationState::Active) {
            app.enterBackground();
            app.becomeActive();
        }
        return done();
    }

    Frame frame;
    // Each command works on a frame built now, so it acts on what the screen shows at this moment.
    build(frame);

    // Which targets a command may reach: what waits for an answer hides all
    // else.
    auto reachable = [&](const Target& t) { return !frame.modal || t.layer == 3; };

    auto findRow = [&](const std::string& what, std::string& error) -> const Target* {
        if (!what.empty() && what[0] == '#') {
            double n = 0;
            // Only a whole number from 1 up is accepted: "#2.5", "#0" and "#x" are refused.
            if (!parseNumber(what.substr(1), n) || n < 1 || n != std::floor(n)) {
                error = "\"" + what + "\" is no row number";
                return nullptr;
            }
            for (auto& t : frame.targets) {
                if (t.kind == Target::Kind::Row && t.number == static_cast<int>(n) && reachable(t)) return &t;
            }
            // While modal, a failed lookup names the waiting alert rather than the row count.
            error = frame.modal ? std::string(kAlertWaits)
                                : fmt::format("there is no row #{} ({} shown)", static_cast<int>(n), frame.rows);
            return nullptr;
        }
        // The exact pass runs over all rows before the case-insensitive pass, so an exact name
        // wins even when another row comes first.
        for (int pass = 0; pass < 2; ++pass) {
            for (auto& t : frame.targets) {
                if (t.kind != Target::Kind::Row || !reachable(t)) continue;
                if (sameText(t.label, what, pass)) return &t;
            }
        }
        error = frame.modal ? std::string(kAlertWaits) : "no row \"" + what + "\"";
        return nullptr;
    };

    if (command == "tap") {
        if (arg.empty()) return fail("tap what? (tap TEXT or tap #N)");
        // "[NAME]" or "ROW [NAME]": a button as the screen prints it.
        if (auto open = arg.rfind('['); arg.back() == ']' && open != std::string::npos && (open == 0 || arg[open - 1] == ' ')) {
            bool answered = false;
            Result r = tapButton(frame, trim(arg.substr(0, open)), arg.substr(open + 1, arg.size() - open - 2), answered);
            // When `tapButton` did not answer, the whole argument is matched as plain text below.
            if (answered) return r;
        }
        if (arg[0] == '#') {
            std::string error;
            const Target* row = findRow(arg, error);
            if (!row) return fail(error);
            // A row tap that answers false reports that the row cannot be selected now.
            if (!row->action()) return fail("row " + arg + " cannot be selected now");
            return done();
        }
        const Target* found = nullptr;
        for (int pass = 0; pass < 2 && !found; ++pass) {
            // Nearest layer first: the alert, the menu, the popover, the screens.
            for (int layer = 3; layer >= 0 && !found; --layer) {
                for (auto& t : frame.targets) {
                    // Fields and row buttons are skipped: a field is reached by type, and a row
                    // button only as "ROW [TEXT]".
                    if (t.layer != layer || !reachable(t) || t.kind == Target::Kind::Field || t.row > 0) continue;
                    if (sameText(t.label, arg, pass)) {
                        found = &t;
                        break;
                    }
                }
            }
        }
        if (!found) return fail(frame.modal ? std::string(kAlertWaits) : "nothing called \"" + arg + "\" to tap");
        // Passing the typed text means errors quote the name as typed.
        return tapTarget(frame, *found, arg);
    }

    if (command == "next" || command == "previous" || command == "prev" || command == "page" || command == "find")
        return page(frame, command, arg);

    if (command == "detail" || command == "delete") {
        if (arg.empty()) return fail(command + " which row? (" + command + " TEXT or " + command + " #N)");
        std::string error;
        const Target* row = findRow(arg, error);
        if (!row) return fail(error);
        if (command == "detail") {
            // Detail and delete act on the table directly; their results decide between success
            // and a failure message.
            if (!row->table->tapAccessoryButton(row->indexPath)) return fail("row \"" + row->label + "\" has no detail button");
        } else {
            if (!row->table->commitDelete(row->indexPath)) return fail("row \"" + row->label + "\" cannot be deleted");
        }
        return done();
    }

    if (command == "type") {
        std::shared_ptr<UITextField> field;
        auto responder = UIApplication::sharedApplication().firstResponder();
        for (auto& t : frame.targets) {
            // The focused field wins; when several are reachable, the last one matching is kept.
            if (t.kind == Target::Kind::Field && reachable(t) && t.field == responder) field = t.field;
        }
        if (!field) {
            for (auto& t : frame.targets) {
                // Otherwise the first enabled field reachable in printed order is used.
                if (t.kind == Target::Kind::Field && reachable(t) && t.enabled) {
                    field = t.field;
                    break;
                }
            }
        }
        if (!field) return fail("there is no text field to type into");
        // A field that refuses focus takes no text.
        if (!field->isFirstResponder() && !field->becomeFirstResponder()) return fail("the text field takes no typing now");
        field->typeText(arg);
        // The text is typed whole and followed by Return, so one command fills a field and submits
        // it.
        field->pressReturn();
        return done();
    }

    if (command == "back") {
        if (!arg.empty()) return fail("back takes no argument");
        // While modal, back only works as a touch outside a sheet; otherwise it fails.
        if (frame.modal) {
            if (frame.outside && frame.outside()) return done();
            return fail(std::string(kAlertWaits));
        }
        if (frame.popover) {
            // The popover's own back button, else a touch outside it.
            if (!(frame.back[1] && frame.back[1]())) frame.popover->tapOutside();
            return done();
        }
        if (frame.back[0] && frame.back[0]()) return done();
        return fail("there is no back button");
    }

    if (command == "edit") {
        if (!arg.empty()) return fail("edit takes no argument");
        const Target* found = nullptr;
        for (auto& t : frame.targets) {
            // The flagged standard item is preferred; failing that, a reachable bar item titled
            // exactly "Edit" or "Done" is used.
            if (t.kind == Target::Kind::BarItem && t.editButton && reachable(t)) {
                found = &t;
                break;
            }
        }
        if (!found) {
            for (auto& t : frame.targets) {
                if (t.kind == Target::Kind::BarItem && reachable(t) && (t.label == "Edit" || t.label == "Done")) {
                    found = &t;
                    break;
                }
            }
        }
        if (!found) return fail("this screen has no Edit button");
        if (!found->enabled) return fail("the Edit button is disabled");
        // The action's answer is ignored, so edit succeeds once an enabled button is found.
        found->action();
        return done();
    }

    if (command == "pull") {
        if (!arg.empty()) return fail("pull takes no argument");
        if (frame.modal) return fail(std::string(kAlertWaits));
        // Only the first printed table that has a refresh control is pulled.
        for (auto& table : frame.tables) {
            if (auto rc = table->refreshControl()) {
                if (!rc->pull()) return fail("the table is refreshing already");
                return done();
            }
        }
        return fail("no table here can be pulled to refresh");
    }

    if (command == "wait") {
        double seconds = 0;
        // Accepts 0 to 3600 seconds; `passTime_` returns early when a quit is asked.
        if (!parseNumber(arg, seconds) || seconds < 0 || seconds > 3600) return fail("wait takes a number of seconds (0 to 3600)");
        if (passTime_) passTime_(seconds);
        return done();
    }

    if (command == "hold") {
        std::istringstream in(arg);
        std::string xs, ys, rest;
        in >> xs >> ys >> rest;
        double x = 0, y = 0;
        // More than two tokens leave `rest` filled, and the command is refused.
        if (!parseNumber(xs, x) || !parseNumber(ys, y) || !rest.empty()) return fail("hold takes two numbers: hold X Y");
        auto window = UIApplication::sharedApplication().keyWindow();
        if (!window) return fail("there is no window");
        if (!window->bounds().contains({x, y})) return fail(fmt::format("{} {} lies outside the window", xs, ys));
        // The same touch is sent twice, first beginning and then ending one second later, so a
        // long press can be noticed.
        auto touch = std::make_shared<UITouch>(UITouchPhase::Began, CGPoint{x, y}, window);
        UIApplication::sharedApplication().sendEvent(UIEvent({touch}));
        if (passTime_) passTime_(1.0);
        touch->setPhase(UITouchPhase::Ended);
        UIApplication::sharedApplication().sendEvent(UIEvent({touch}));
        return done();
    }

    if (command == "rotate") {
        auto& app = UIApplication::sharedApplication();
        std::string want = lower(arg);
        UIInterfaceOrientation to;
        if (want.empty()) {
            // With no argument the device turns: landscape goes to portrait and portrait to
            // landscape left.
            to = UIInterfaceOrientationIsLandscape(app.statusBarOrientation()) ? UIInterfaceOrientation::Portrait
                                                                               : UIInterfaceOrientation::LandscapeLeft;
        } else if (want == "portrait") {
            to = UIInterfaceOrientation::Portrait;
        } else if (want == "landscape") {
            to = UIInterfaceOrientation::LandscapeLeft;
        } else {
            return fail("rotate takes portrait, landscape or nothing");
        }
        // The device turned right is paired with the interface's landscape left, the way the two
        // orientations correspond in UIKit.
        UIDevice::currentDevice().setOrientation(to == UIInterfaceOrientation::Portrait ? UIDeviceOrientation::Portrait
                                                                                         : UIDeviceOrientation::LandscapeRight);
        app.setStatusBarOrientation(to);
        return done();
    }

    if (command == "open") {
        if (arg.empty()) return fail("open what? (open URL or open FILE)");
        std::optional<URL> url;
        std::error_code ec;
        // An argument starting with "/" is always a file; any other that parses as a URL is taken
        // as one, and only then is an existing relative path tried.
        if (arg[0] == '/') url = URL::fileURL(arg);
        else if (!(url = URL::parse(arg)) && std::filesystem::exists(arg, ec))
            url = URL::fileURL(std::filesystem::absolute(arg, ec));
        if (!url) return fail("\"" + arg + "\" is no URL and no file");
        // Another application hands the URL over: this one leaves the screen,
        // comes back, is handed the URL and becomes active again.
        auto& app = UIApplication::sharedApplication();
        // The order of the application's states when another application hands over a URL:
        // background, foreground, the delivery, then active.
        app.enterBackground();
        app.enterForeground();
        bool taken = app.deliverOpenURL(*url);
        app.becomeActive();
        Result r = done();
        // A URL that is not taken is reported above the screen, and the result still counts as
        // success.
        if (!taken) r.output = "(the application did not take " + url->absoluteString() + ")\n" + r.output;
        return r;
    }

    return fail("unknown command \"" + command + "\" (help lists the commands)");
}

Console::Result Console::tapTarget(const Frame& frame, const Target& target, const std::string& what) {
    // Disabled targets fail without touching anything.
    if (!target.enabled) return fail("\"" + what + "\" is disabled");
    // A touch outside a popover only closes it.
    if (frame.popover && target.layer == 0) {
        frame.popover->tapOutside();
        return done();
    }
    if (!target.action()) return fail("\"" + what + "\" did not respond");
    return done();
}

Console::Result Console::tapButton(const Frame& frame, const std::string& rowText, const std::string& printed, bool& answered) {
    // `answered` turns false only when the bracketed form names no row or no button, which lets
    // `execute` try the text as a plain name.
    answered = true;
    // The name as printed, with what the screen adds to it: "(disabled)",
    // and "*" on the selected tab.
    std::string name = printed;
    // " (disabled)" is 11 characters: "[Save (disabled)]" is looked up as "Save".
    if (name.ends_with(" (disabled)")) name.resize(name.size() - 11);
    auto reachable = [&](const Target& t) { return !frame.modal || t.layer == 3; };
    auto named = [&](const Target& t, int pass) {
        // A tab also matches with the star added, so the selected tab can be typed as printed,
        // "[Inbox*]".
        return sameText(t.label, name, pass) || (t.kind == Target::Kind::Tab && sameText(t.label + "*", name, pass));
    };
    auto isButton = [](const Target& t) {
        return t.kind == Target::Kind::Button || t.kind == Target::Kind::BarItem || t.kind == Target::Kind::Tab ||
               t.kind == Target::Kind::AlertButton || t.kind == Target::Kind::MenuCommand;
    };
    std::string what = "[" + name + "]";

    if (!rowText.empty()) {
        // The button inside a row: the row by its text or number.
        const Target* row = nullptr;
        std::optional<int> number;
        if (rowText[0] == '#') {
            double n = 0;
            // A malformed row number fails at once rather than passing the text on as plain.
            if (!parseNumber(rowText.substr(1), n) || n < 1 || n != std::floor(n)) return fail("\"" + rowText + "\" is no row number");
            number = static_cast<int>(n);
        }
        for (int pass = 0; pass < 2 && !row; ++pass) {
            for (auto& t : frame.targets) {
                if (t.kind != Target::Kind::Row || !reachable(t)) continue;
                // By number when "#N" was typed, else by text, exact before case-insensitive.
                if (number ? t.number == *number : sameText(t.label, rowText, pass)) {
                    row = &t;
                    break;
                }
            }
        }
        if (!row) {
            // Perhaps a row or button whose own text ends in brackets.
            answered = false;
            return {};
        }
        for (int pass = 0; pass < 2; ++pass) {
            for (auto& t : frame.targets) {
                // A row button belongs to its row by number, so the button of row #3 is never
                // found through row #4.
                if (t.row == row->number && named(t, pass)) return tapTarget(frame, t, rowText + " " + what);
            }
        }
        return fail("row \"" + row->label + "\" has no button " + what);
    }

    // A bar button first, then the other buttons nearest the person (what
    // waits for an answer, the menu, the popover, the screens).
    for (int pass = 0; pass < 2; ++pass) {
        // Bar items of every layer are tried before any other button, so "[Edit]" reaches the bar
        // before an alert button of that name on a lower layer.
        for (int layer = 3; layer >= 0; --layer) {
            for (auto& t : frame.targets) {
                if (t.layer == layer && t.kind == Target::Kind::BarItem && reachable(t) && named(t, pass))
                    return tapTarget(frame, t, what);
            }
        }
        for (int layer = 3; layer >= 0; --layer) {
            for (auto& t : frame.targets) {
                // Row buttons are excluded here; they are tried after both passes, below.
                if (t.layer == layer && t.row == 0 && isButton(t) && reachable(t) && named(t, pass)) return tapTarget(frame, t, what);
            }
        }
    }
    // A button of a row, when only one row has it.
    std::vector<const Target*> inRows;
    for (auto& t : frame.targets) {
        // Pass 1 alone suffices here, since the case-insensitive comparison matches exact names as
        // well.
        if (t.row > 0 && reachable(t) && named(t, 1)) inRows.push_back(&t);
    }
    if (inRows.size() == 1) return tapTarget(frame, *inRows.front(), what);
    // The same button in several rows fails and names its count, asking for the row.
    if (inRows.size() > 1) return fail(fmt::format("{} rows have {}: tap ROW {} or tap #N {}", inRows.size(), what, what, what));
    answered = false;
    return {};
}

Console::Result Console::page(const Frame& frame, const std::string& command, const std::string& arg) {
    // The text shown last on the screen (the detail pane's, on a pad).
    std::shared_ptr<UIWebView> web;
    // The last web view in printed order with any text is taken: on a split view, the detail
    // pane's.
    for (auto& w : frame.webViews) {
        if (!w->page().lines().empty()) web = w;
    }
    if (!web) return fail("there is no text shown to page through");
    const WebPage& text = web->page();
    std::size_t pages = pageCount(text);
    std::size_t at = currentPage(*web);

    if (command == "next" || command == "previous" || command == "prev") {
        if (!arg.empty()) return fail(command + " takes no argument");
        bool forward = command == "next";
        // Next on the last page or previous on the first fails and names the page shown.
        if (forward ? at + 1 >= pages : at == 0)
            return fail(fmt::format("there is no {} page (page {} of {})", forward ? "next" : "previous", at + 1, pages));
        scrollToPage(*web, forward ? at + 1 : at - 1);
        return done();
    }
    if (command == "page") {
        // Page all scrolls nothing: it settles and prints a separate frame holding every line.
        if (lower(arg) == "all") {
            settle();
            Frame all;
            all.allLines = true;
            build(all);
            return {all.text, true, false, true};
        }
        double n = 0;
        if (!parseNumber(arg, n) || n != std::floor(n)) return fail("page takes a page number or all");
        // Pages are counted from 1 here and scrolled from 0: "page 3" scrolls to index 2.
        if (n < 1 || n > static_cast<double>(pages)) return fail(fmt::format("there is no page {} (1 to {})", arg, pages));
        scrollToPage(*web, static_cast<std::size_t>(n) - 1);
        return done();
    }

    // find TEXT: the next line holding the text, after the line found last
    // (the same text again) or from the top of the page shown.
    if (arg.empty()) return fail("find what? (find TEXT)");
    const auto& lines = text.lines();
    std::string wanted = lower(arg);
    // A new find starts at the top of the page shown; the same text in the same view goes on after
    // the line found last.
    std::size_t start = at * kPageLines;
    if (found_ && found_->web.lock() == web && lower(found_->text) == wanted) start = found_->line + 1;
    std::optional<std::size_t> hit;
    bool wrapped = false;
    for (std::size_t k = 0; k < lines.size() && !hit; ++k) {
        std::size_t i = (start + k) % lines.size();
        if (lower(lines[i]).find(wanted) != std::string::npos) {
            hit = i;
            wrapped = start + k >= lines.size();
        }
    }
    if (!hit) return fail("\"" + arg + "\" is not in the text shown");
    // The address and line count are recorded so that `build` drops the mark once the page
    // changes.
    found_ = std::make_unique<Found>(Found{web, pageURL(*web), lines.size(), arg, *hit});
    scrollToPage(*web, *hit / kPageLines);
    Result r = done();
    // The line is printed counting from 1, with the page found, above the screen.
    r.output = fmt::format("found \"{}\" in line {}{} (page {} of {})\n", escapedForTerminal(arg), *hit + 1, wrapped ? ", from the top again" : "",
                           *hit / kPageLines + 1, pages) +
               r.output;
    return r;
}

bool Console::quitAsked() {
    // A zero timeout makes the poll return at once; once true, `quitAsked_` stays true, and the
    // descriptor is not polled again.
    if (!quitAsked_ && quitFd_ >= 0) {
        pollfd p{quitFd_, POLLIN, 0};
        quitAsked_ = ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
    }
    return quitAsked_;
}

std::shared_ptr<FdSource> Console::watchQuit(std::function<void()> ended) {
    if (quitFd_ < 0) return nullptr;
    // The callback reaches its own source through this shared weak pointer, filled in once the
    // source exists, so the source does not own itself.
    auto self = std::make_shared<std::weak_ptr<FdSource>>();
    auto source = FdSource::create(
        quitFd_,
        [this, self, ended = std::move(ended)] {
            // Nothing is read: the descriptor stays readable for good.
            if (auto s = self->lock()) s->setReadInterest(false);
            // A command under way that runs the main run loop (wait, the
            // settling) sees it and returns.
            quitAsked_ = true;
            // `ended` runs on the main run loop, after `quitAsked_` is set.
            if (ended) ended();
        },
        nullptr, RunLoop::main());
    *self = source;
    source->setReadInterest(true);
    return source;
}

int Console::run(std::istream& in, std::ostream& out, bool echo, bool prompt) {
    // Watching the quit descriptor on the run loop lets waits and settling see a quit while a
    // command runs.
    auto quitSource = watchQuit({});
    if (settle_) settle_();
    out << render() << std::flush;
    int status = 0;
    std::string line;
    // The comma expression prints the prompt before each read and then passes as true.
    while (!quitAsked() && (prompt ? (out << "> " << std::flush, true) : true) && std::getline(in, line)) {
        // The quit may have come while the line was read.
        if (quitAsked()) break;
        // Blank lines are skipped without an echo or a prompt of their own.
        if (trim(line).empty()) continue;
        if (echo) out << "> " << trim(line) << "\n";
        Result r = execute(line);
        out << r.output << std::flush;
        // Any failed command makes the exit status 1, and later successes do not reset it.
        if (!r.ok) status = 1;
        if (r.quit) break;
    }
    if (quitSource) quitSource->invalidate();
    return status;
}

int Console::serve(int fd, std::ostream& out) {
    // The first screen is printed only after the application has settled.
    settle();
    // The screen as last printed, for the live screen to compare with.
    std::string shown = render();
    out << shown << "> " << std::flush;
    auto printedAt = std::chrono::steady_clock::now();
    int status = 0;
    std::string pending;
    bool finished = false;
    bool executing = false;
    std::shared_ptr<FdSource> source;
    std::shared_ptr<Timer> redraw;
    std::shared_ptr<FdSource> quitSource;
    // Safe to call more than once: a second call does nothing. It stops every source and the
    // timer, then stops the run loop that `serve` spins.
    auto finish = [&] {
        if (finished) return;
        finished = true;
        if (source) source->invalidate();
        if (redraw) redraw->invalidate();
        if (quitSource) quitSource->invalidate();
        RunLoop::main().stop();
    };
    // Asked while a command runs, the quit comes once it has returned.
    quitSource = watchQuit([&] {
        // While a command runs, the quit is left to the input handler, which checks `quitAsked_`
        // after the command returns.
        if (executing || finished) return;
        out << "\n" << std::flush;
        finish();
    });
    if (live_) {
        redraw = Timer::schedule(
            kLiveCheckSeconds, true,
            [&](Timer&) {
                // Not while a command runs the loop to settle: it prints
                // the screen itself.
                if (executing || finished) return;
                std::string now = render();
                if (now == shown) return;
                auto at = std::chrono::steady_clock::now();
                // A change in figures alone, such as "progress: 41%" becoming "42%", prints at
                // most once per interval.
                if (shapeOf(now) == shapeOf(shown) && at - printedAt < kFiguresInterval) return;
                shown = std::move(now);
                printedAt = at;
                out << "\n" << shown << "> " << std::flush;
            },
            RunLoop::main());
    }
    source = FdSource::create(
        fd,
        [&] {
            char buffer[4096];
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                // An interrupted read is retried on the next readiness; end of input or any other
                // error ends the session.
                if (n < 0 && errno == EINTR) return;
                out << "\n" << std::flush;
                finish();
                return;
            }
            // `pending` holds a partial line from one read to the next; only complete lines run.
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t newline;
            // Stops at a quit or at the end of input, leaving later lines unread.
            while (!finished && !quitAsked_ && (newline = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, newline);
                pending.erase(0, newline + 1);
                if (trim(line).empty()) {
                    out << "> " << std::flush;
                    continue;
                }
                // `executing` keeps the timer and the quit watch from acting while a command runs.
                executing = true;
                Result r = execute(line);
                executing = false;
                out << r.output << std::flush;
                // A printed screen becomes the live screen's comparison, so the timer does not
                // print it a second time.
                if (r.screen) {
                    shown = render();
                    printedAt = std::chrono::steady_clock::now();
                }
                if (!r.ok) status = 1;
                // A quit asked during the command ends the session right after its output.
                if (r.quit || quitAsked_) {
                    finish();
                    return;
                }
                out << "> " << std::flush;
            }
        },
        nullptr, RunLoop::main());
    // The run loop is spun until `finish` sets `finished`; each `stop` only ends one pass of the
    // loop.
    source->setReadInterest(true);
    while (!finished) RunLoop::main().run();
    return status;
}

}  // namespace platform
