#pragma once

// The print panel. The shared controller exists only where printing is
// available (a setting; sharedPrintController() answers nullptr otherwise).
// Presenting it shows the panel (recorded, for the console and tests); a
// person prints or cancels, and the completion handler hears the outcome.
// A print job is recorded (printedJobs()): job name, output type and the
// item. A file URL that cannot be read ends the job with the error
// UIPrintErrorDomain / UIPrintNoContentError.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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

    struct PrintJob {
        std::string jobName;
        UIPrintInfoOutputType outputType = UIPrintInfoOutputType::General;
        PrintingItem item = Data();
    };
    enum class PresentationKind { None, Plain, FromBarButtonItem, FromRect };

    static bool isPrintingAvailable();
    static void setPrintingAvailable(bool available);
    // The one print controller, or nullptr when printing is not available.
    static std::shared_ptr<UIPrintInteractionController> sharedPrintController();
    // The jobs printed so far (oldest first).
    static const std::vector<PrintJob>& printedJobs();
    static void resetForTesting();

    std::shared_ptr<UIPrintInfo> printInfo() const { return printInfo_; }
    void setPrintInfo(std::shared_ptr<UIPrintInfo> info) { printInfo_ = std::move(info); }
    const std::optional<PrintingItem>& printingItem() const { return item_; }
    void setPrintingItem(std::optional<PrintingItem> item) { item_ = std::move(item); }
    bool showsPageRange() const { return showsPageRange_; }
    void setShowsPageRange(bool on) { showsPageRange_ = on; }

    // Show the panel. Answer false when it is up already.
    bool presentAnimated(bool animated, Completion completion);
    bool presentFromBarButtonItem(const std::shared_ptr<UIBarButtonItem>& item, bool animated, Completion completion);
    bool presentFromRect(CGRect rect, const std::shared_ptr<UIView>& view, bool animated, Completion completion);
    void dismissAnimated(bool animated);

    bool isVisible() const { return visible_; }
    PresentationKind presentationKind() const { return presentation_; }
    std::shared_ptr<UIBarButtonItem> presentingBarButtonItem() const { return anchorItem_.lock(); }

    // A person taps Print: the job is checked, recorded, and the panel goes.
    // Answers false when the panel is not up.
    bool print();
    // A person taps Cancel.
    bool cancel();
    // A readable line for the item ("file:///.../a.pdf", "1234 bytes").
    static std::string describe(const PrintingItem& item);

    UIPrintInteractionController() = default;

private:
    bool present(PresentationKind kind, Completion completion);
    void finish(bool completed, const std::optional<Error>& error);

    std::shared_ptr<UIPrintInfo> printInfo_;
    std::optional<PrintingItem> item_;
    bool showsPageRange_ = false;
    bool visible_ = false;
    PresentationKind presentation_ = PresentationKind::None;
    std::weak_ptr<UIBarButtonItem> anchorItem_;
    Completion completion_;
};

}  // namespace platform
