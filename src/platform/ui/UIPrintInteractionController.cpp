#include "UIPrintInteractionController.h"

#include <fmt/format.h>
#include <fstream>

#include "MainThreadCheck.h"
#include "platform/Log.h"

namespace platform {
namespace {

struct PrintState {
    bool available = true;
    std::shared_ptr<UIPrintInteractionController> shared;
    std::vector<UIPrintInteractionController::PrintJob> jobs;
};

PrintState& state() {
    static PrintState s;
    return s;
}

}  // namespace

bool UIPrintInteractionController::isPrintingAvailable() { return state().available; }

void UIPrintInteractionController::setPrintingAvailable(bool available) { state().available = available; }

std::shared_ptr<UIPrintInteractionController> UIPrintInteractionController::sharedPrintController() {
    auto& s = state();
    if (!s.available) return nullptr;
    if (!s.shared) s.shared = std::make_shared<UIPrintInteractionController>();
    return s.shared;
}

const std::vector<UIPrintInteractionController::PrintJob>& UIPrintInteractionController::printedJobs() {
    return state().jobs;
}

void UIPrintInteractionController::resetForTesting() { state() = PrintState(); }

bool UIPrintInteractionController::present(PresentationKind kind, Completion completion) {
    uiAssertMainThread("UIPrintInteractionController::present");
    if (visible_) return false;
    visible_ = true;
    presentation_ = kind;
    completion_ = std::move(completion);
    return true;
}

bool UIPrintInteractionController::presentAnimated(bool, Completion completion) {
    anchorItem_.reset();
    return present(PresentationKind::Plain, std::move(completion));
}

bool UIPrintInteractionController::presentFromBarButtonItem(const std::shared_ptr<UIBarButtonItem>& item, bool,
                                                            Completion completion) {
    anchorItem_ = item;
    return present(PresentationKind::FromBarButtonItem, std::move(completion));
}

bool UIPrintInteractionController::presentFromRect(CGRect, const std::shared_ptr<UIView>&, bool, Completion completion) {
    anchorItem_.reset();
    return present(PresentationKind::FromRect, std::move(completion));
}

void UIPrintInteractionController::dismissAnimated(bool) {
    if (!visible_) return;
    finish(false, std::nullopt);
}

void UIPrintInteractionController::finish(bool completed, const std::optional<Error>& error) {
    auto keep = shared_from_this();
    visible_ = false;
    presentation_ = PresentationKind::None;
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) completion(*this, completed, error);
}

std::string UIPrintInteractionController::describe(const PrintingItem& item) {
    if (auto url = std::get_if<URL>(&item)) return url->absoluteString();
    return fmt::format("{} bytes", std::get<Data>(item).size());
}

bool UIPrintInteractionController::print() {
    uiAssertMainThread("UIPrintInteractionController::print");
    if (!visible_) return false;
    std::optional<Error> error;
    if (!item_) {
        error = Error::withDescription(UIPrintErrorDomain, UIPrintNoContentError, "There is nothing to print.");
    } else if (auto url = std::get_if<URL>(&*item_)) {
        auto path = url->filePath();
        std::ifstream in;
        if (path) in.open(*path, std::ios::binary);
        if (!path || !in) {
            error = Error::withDescription(UIPrintErrorDomain, UIPrintNoContentError,
                                           fmt::format("The item to print cannot be read: {}", url->absoluteString()));
        }
    } else if (std::get<Data>(*item_).empty()) {
        error = Error::withDescription(UIPrintErrorDomain, UIPrintNoContentError, "There is nothing to print.");
    }
    if (!error) {
        PrintJob job{printInfo_ ? printInfo_->jobName() : std::string(),
                     printInfo_ ? printInfo_->outputType() : UIPrintInfoOutputType::General, *item_};
        state().jobs.push_back(job);
        log("Printed job \"{}\": {}", job.jobName, describe(job.item));
    }
    finish(!error, error);
    return true;
}

bool UIPrintInteractionController::cancel() {
    uiAssertMainThread("UIPrintInteractionController::cancel");
    if (!visible_) return false;
    finish(false, std::nullopt);
    return true;
}

}  // namespace platform
