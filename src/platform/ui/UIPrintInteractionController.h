#pragma once

// The print panel, on the CUPS print system (CupsPrinting.h).
//
// The shared controller exists only while CUPS answers with at least one
// destination: sharedPrintController() asks it each time and answers
// nullptr when it cannot be reached or has no printer. Presented, the panel
// lists the destinations (the default first, chosen at the start), the
// number of copies, Print and Cancel; the console and tests read and touch
// it.
//
// Print sends the item under the print info's job name. PDF, PNG, JPEG
// (known by their first bytes) and plain text (by the file's extension) go
// to CUPS as they are; an HTML page is first rendered to PDF
// (HTMLPrintRenderer.h), within the renderer's time limit. The panel goes
// away at once; the work runs on a thread of its own (a BackgroundActivity
// while it lasts), and the job is followed until CUPS says it completed,
// stopped, was cancelled or aborted. Only then does the completion handler
// hear the outcome, on the main run loop: completed, or an error in
// UIPrintErrorDomain with CUPS's reason in its description -- no
// destination left (UIPrintingNotAvailableError), nothing to print or an
// unreadable file (UIPrintNoContentError), a format that cannot be printed
// (UIPrintUnknownImageFormatError), a page that could not be rendered (in
// time), a job that CUPS refused or that did not complete
// (UIPrintJobFailedError). Cancel, or a dismissal, ends with neither. The
// jobs under way stop when the application ends (BackgroundThreads::stopAll
// in UIApplication::terminate, or resetForTesting()): a renderer at work is
// ended then, and the job is no longer followed.
//
// Log lines follow each job: accepted (with CUPS's job number), then how it
// ended.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "CupsPrinting.h"
#include "Geometry.h"
#include "UIPrintInfo.h"
#include "platform/Error.h"
#include "platform/URL.h"
#include "platform/Value.h"

namespace platform {

class UIBarButtonItem;
class UIView;

inline constexpr const char* UIPrintErrorDomain = "UIPrintErrorDomain";
inline constexpr std::int64_t UIPrintingNotAvailableError = 1;
inline constexpr std::int64_t UIPrintNoContentError = 2;
inline constexpr std::int64_t UIPrintUnknownImageFormatError = 3;
inline constexpr std::int64_t UIPrintJobFailedError = 4;

class UIPrintInteractionController : public std::enable_shared_from_this<UIPrintInteractionController> {
public:
    using PrintingItem = std::variant<URL, Data>;
    using Completion = std::function<void(UIPrintInteractionController&, bool completed, const std::optional<Error>& error)>;

    enum class PresentationKind { None, Plain, FromBarButtonItem, FromRect };

    // True when CUPS answers with at least one destination.
    static bool isPrintingAvailable();
    // The one print controller, or nullptr when printing is not available.
    // Asks CUPS for its destinations (the panel's list, unless the panel is
    // up).
    static std::shared_ptr<UIPrintInteractionController> sharedPrintController();
    // The shared controller while its panel is up, else nullptr; asks
    // nobody (the console calls it for every screen it prints).
    static std::shared_ptr<UIPrintInteractionController> visiblePrintController();
    // Jobs sent and not yet reported to their completion handler.
    static std::size_t jobsUnderWay();
    // Stops the jobs under way (a page's renderer is ended; their handlers
    // are not called) and forgets the shared controller.
    static void resetForTesting();

    std::shared_ptr<UIPrintInfo> printInfo() const { return printInfo_; }
    void setPrintInfo(std::shared_ptr<UIPrintInfo> info) { printInfo_ = std::move(info); }
    const std::optional<PrintingItem>& printingItem() const { return item_; }
    void setPrintingItem(std::optional<PrintingItem> item) { item_ = std::move(item); }
    bool showsPageRange() const { return showsPageRange_; }
    void setShowsPageRange(bool on) { showsPageRange_ = on; }

    // The panel's choices.
    const std::vector<PrintDestination>& destinations() const { return destinations_; }
    std::optional<PrintDestination> selectedDestination() const;
    // Chooses a destination by its display name; false when there is none.
    bool selectDestination(std::string_view displayName);
    int copies() const { return copies_; }
    // 1 to 999; other numbers are brought into that range.
    void setCopies(int copies);

    // Show the panel. Answer false when it is up already.
    bool presentAnimated(bool animated, Completion completion);
    bool presentFromBarButtonItem(const std::shared_ptr<UIBarButtonItem>& item, bool animated, Completion completion);
    bool presentFromRect(CGRect rect, const std::shared_ptr<UIView>& view, bool animated, Completion completion);
    void dismissAnimated(bool animated);

    bool isVisible() const { return visible_; }
    PresentationKind presentationKind() const { return presentation_; }
    std::shared_ptr<UIBarButtonItem> presentingBarButtonItem() const { return anchorItem_.lock(); }

    // A person taps Print: the panel goes and the job starts (or fails at
    // once, reported on the main run loop). Answers false when the panel
    // is not up.
    bool print();
    // A person taps Cancel.
    bool cancel();
    // A readable line for the item ("file:///.../a.pdf", "1234 bytes").
    static std::string describe(const PrintingItem& item);

    UIPrintInteractionController() = default;

private:
    bool present(PresentationKind kind, Completion completion);
    void close();
    void refreshDestinations(std::vector<PrintDestination> list);

    std::shared_ptr<UIPrintInfo> printInfo_;
    std::optional<PrintingItem> item_;
    bool showsPageRange_ = false;
    bool visible_ = false;
    PresentationKind presentation_ = PresentationKind::None;
    std::weak_ptr<UIBarButtonItem> anchorItem_;
    Completion completion_;
    std::vector<PrintDestination> destinations_;
    std::size_t selected_ = 0;
    int copies_ = 1;
};

}  // namespace platform
