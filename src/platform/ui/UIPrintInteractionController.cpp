/*
 * Runs the print panel controller and the background pipeline behind each job. A process-wide
 * PrintPanelState holds the single shared controller, a count of unreported jobs and a generation
 * number. print() closes the panel, packs everything a job needs into a PrintTask and starts
 * runPrintTask on a background thread. There prepareDocument detects the format, writes data out
 * or renders HTML to PDF, then the job is submitted to CUPS and polled. reportPrintTask runs
 * afterwards on the main run loop, decrements the count and calls the completion handler. cancel()
 * closes the panel and calls the handler without running a job.
 */
#include "UIPrintInteractionController.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>

#include "HTMLPrintRenderer.h"
#include "MainThreadCheck.h"
#include "platform/ApplicationHome.h"
#include "platform/BackgroundActivity.h"
#include "platform/BackgroundThreads.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/TypeIdentifiers.h"

namespace platform {
namespace {

// How often a job's state is asked for.
constexpr double kJobPollSeconds = 0.25;

// Process-wide state: underWay counts jobs from print() until reportPrintTask runs, and
// resetForTesting zeroes it.
struct PrintPanelState {
    std::shared_ptr<UIPrintInteractionController> shared;
    std::size_t underWay = 0;
    // Bumped by resetForTesting: reports of jobs started before are dropped.
    std::uint64_t generation = 0;
};

PrintPanelState& panelState() {
    static PrintPanelState s;
    return s;
}

enum class PrintFormat { PDF, PNG, JPEG, Text, HTML };

std::string_view formatMIMEType(PrintFormat f) {
    switch (f) {
        case PrintFormat::PDF: return "application/pdf";
        case PrintFormat::PNG: return "image/png";
        case PrintFormat::JPEG: return "image/jpeg";
        case PrintFormat::Text: return "text/plain";
        case PrintFormat::HTML: return "text/html";
    }
    return "application/octet-stream";
}

std::string lowercase(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char keeps std::tolower defined for bytes above 0x7F, which are
    // negative as char.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// What the first bytes say; then the file's extension (text, HTML); then,
// for data without a name, whether it starts like an HTML page.
std::optional<PrintFormat> printFormat(std::string_view head, const std::optional<std::filesystem::path>& path) {
    // Magic bytes are checked before the extension, so a file named .txt that starts like a PDF is
    // sent as PDF.
    if (head.starts_with("%PDF-")) return PrintFormat::PDF;
    if (head.starts_with("\x89PNG\r\n\x1a\n")) return PrintFormat::PNG;
    if (head.starts_with("\xFF\xD8\xFF")) return PrintFormat::JPEG;
    // For files only the extension decides between HTML and text; anything else is unprintable,
    // and the HTML content test below is not tried.
    if (path) {
        auto type = TypeIdentifiers::mimeTypeForPath(*path);
        if (type == "text/html" || type == "application/xhtml+xml") return PrintFormat::HTML;
        if (type == "text/plain") return PrintFormat::Text;
        return std::nullopt;
    }
    // Leading whitespace is skipped; an all-whitespace head gives npos, which min clamps to size,
    // so start is empty and nothing matches. Example: "  \n<HTML>" becomes "<html>", which is
    // HTML.
    std::string start = lowercase(head.substr(std::min(head.find_first_not_of(" \t\r\n"), head.size())));
    if (start.starts_with("<!doctype html") || start.starts_with("<html")) return PrintFormat::HTML;
    return std::nullopt;
}

Error printError(std::int64_t code, std::string description) {
    return Error::withDescription(UIPrintErrorDomain, code, std::move(description));
}

// One job from the tap on Print to the report.
struct PrintTask {
    // Keeps the controller alive until reportPrintTask passes *controller to the handler.
    std::shared_ptr<UIPrintInteractionController> controller;
    UIPrintInteractionController::Completion completion;
    UIPrintInteractionController::PrintingItem item = Data();
    PrintDestination destination;
    std::string jobName;
    int copies = 1;
    // Copied from the panel state at print() time; reportPrintTask drops the report if
    // resetForTesting has since changed it.
    std::uint64_t generation = 0;
    std::optional<Error> error;
    BackgroundActivity activity{"print job"};
};

// A private folder for what the job makes (data written out, a rendered
// page), under the application's temporary folder.
Expected<std::filesystem::path> makeWorkFolder() {
    std::filesystem::path base = ApplicationHome::isOpen() ? ApplicationHome::temporaryDirectory()
                                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "print-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so on success `pattern` holds the new folder's path.
    if (!::mkdtemp(pattern.data())) return Unexpected(Error::posix(errno, base.string()));
    return std::filesystem::path(pattern);
}

// The file CUPS gets, with its format; the work folder is made when needed.
// An HTML page's rendering ends early when `stopping` becomes true.
Expected<std::pair<std::filesystem::path, PrintFormat>> prepareDocument(const PrintTask& task,
                                                                         std::optional<std::filesystem::path>& work,
                                                                         const std::atomic<bool>& stopping) {
    // The folder is made at most once and only when needed, and `work` belongs to the caller, so
    // runPrintTask can remove it afterwards.
    auto needFolder = [&]() -> Expected<std::filesystem::path> {
        if (!work) {
            auto made = makeWorkFolder();
            if (!made) return Unexpected(made.error());
            work = *made;
        }
        return *work;
    };
    std::filesystem::path file;
    std::optional<std::filesystem::path> named;
    std::string head;
    if (auto url = std::get_if<URL>(&task.item)) {
        auto path = url->filePath();
        if (!path) return Unexpected(printError(UIPrintNoContentError, fmt::format("Only files can be printed: {}", url->absoluteString())));
        std::ifstream in(*path, std::ios::binary);
        // A path that opens but is a directory, even through links, counts as unreadable too.
        if (!in || files::isDirectoryFollowingLinks(*path))
            return Unexpected(printError(UIPrintNoContentError, fmt::format("The item to print cannot be read: {}", url->absoluteString())));
        head.resize(512);
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        // gcount gives the bytes actually read, so a short file yields a shorter head, and an
        // empty file yields an empty head.
        head.resize(static_cast<std::size_t>(in.gcount()));
        if (head.empty()) return Unexpected(printError(UIPrintNoContentError, fmt::format("{} is empty.", path->filename().string())));
        // A file is sent from its own path and is not copied.
        file = *path;
        named = *path;
    } else {
        const Data& data = std::get<Data>(task.item);
        if (data.empty()) return Unexpected(printError(UIPrintNoContentError, "There is nothing to print."));
        head.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(512, data.size())));
    }
    auto format = printFormat(head, named);
    if (!format) {
        return Unexpected(printError(UIPrintUnknownImageFormatError,
                                     fmt::format("{} is neither PDF, PNG, JPEG, plain text nor an HTML page.",
                                                 named ? named->filename().string() : std::string("The data"))));
    }
    // Data has no path of its own, so it is written into the work folder, readable only by the
    // owner; HTML data is named page.html.
    if (!named) {
        auto folder = needFolder();
        if (!folder) return Unexpected(folder.error());
        file = *folder / (*format == PrintFormat::HTML ? "page.html" : "document");
        if (auto written = files::writeAtomically(file, std::get<Data>(task.item), 0600); !written)
            return Unexpected(written.error());
    }
    // Only HTML goes further: it is rendered to page.pdf in the same folder, which CUPS then
    // receives as PDF. `stopping` lets the render end early.
    if (*format != PrintFormat::HTML) return std::pair{file, *format};
    auto folder = needFolder();
    if (!folder) return Unexpected(folder.error());
    auto pdf = *folder / "page.pdf";
    if (auto rendered = HTMLPrintRenderer::render(file, pdf, stopping); !rendered)
        return Unexpected(printError(UIPrintJobFailedError, rendered.error().localizedDescription()));
    return std::pair{pdf, PrintFormat::PDF};
}

// On the job's thread: make the document, send it, follow it.
void runPrintTask(PrintTask& task, const std::atomic<bool>& stopping) {
    // `work` is set only if a folder was made; it is removed at the end whatever the outcome.
    std::optional<std::filesystem::path> work;
    auto document = prepareDocument(task, work, stopping);
    if (!document) {
        task.error = document.error();
    } else {
        auto job = CupsPrinting::submit(task.destination, task.jobName, document->first, formatMIMEType(document->second), task.copies);
        if (!job) {
            task.error = printError(UIPrintJobFailedError, job.error().localizedDescription());
        } else {
            log("Print job \"{}\" accepted by {} as job {}", task.jobName, task.destination.displayName(), *job);
            // Polls every kJobPollSeconds until the job reaches an end state or `stopping` becomes
            // true.
            auto outcome = CupsPrinting::follow(*job, kJobPollSeconds, stopping);
            if (!outcome) {
                task.error = printError(UIPrintJobFailedError, outcome.error().localizedDescription());
            } else if (outcome->state != PrintJobOutcome::State::Completed) {
                task.error = printError(UIPrintJobFailedError,
                                        fmt::format("Job {} on {} {}{}{}", *job, task.destination.displayName(),
                                                    CupsPrinting::stateName(outcome->state), outcome->reason.empty() ? "" : ": ",
                                                    outcome->reason));
            } else {
                log("Print job \"{}\" (job {} on {}) completed", task.jobName, *job, task.destination.displayName());
            }
        }
    }
    if (task.error) log("Print job \"{}\" failed: {}", task.jobName, task.error->localizedDescription());
    if (work) {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing on the job's thread.
        std::filesystem::remove_all(*work, ec);
    }
}

// On the main run loop: the handler hears the outcome.
void reportPrintTask(std::shared_ptr<PrintTask> task) {
    auto& s = panelState();
    // Reports of jobs from before resetForTesting are dropped without touching underWay, which the
    // reset already zeroed.
    if (task->generation != s.generation) return;
    --s.underWay;
    // Success is simply the absence of an error.
    if (task->completion) task->completion(*task->controller, !task->error, task->error);
}

}  // namespace

bool UIPrintInteractionController::isPrintingAvailable() {
    auto list = CupsPrinting::destinations();
    return list && !list->empty();
}

std::shared_ptr<UIPrintInteractionController> UIPrintInteractionController::sharedPrintController() {
    auto& s = panelState();
    // While the panel is up, the same controller is returned without asking CUPS, so its list
    // cannot change under the panel.
    if (s.shared && s.shared->visible_) return s.shared;
    auto list = CupsPrinting::destinations();
    if (!list) log("Printing is not available: {}", list.error().localizedDescription());
    // A CUPS error (logged) or an empty list gives nullptr, but an existing shared controller
    // stays in the state.
    if (!list || list->empty()) return nullptr;
    if (!s.shared) s.shared = std::make_shared<UIPrintInteractionController>();
    s.shared->refreshDestinations(std::move(*list));
    return s.shared;
}

std::shared_ptr<UIPrintInteractionController> UIPrintInteractionController::visiblePrintController() {
    auto& s = panelState();
    return s.shared && s.shared->visible_ ? s.shared : nullptr;
}

std::size_t UIPrintInteractionController::jobsUnderWay() { return panelState().underWay; }

void UIPrintInteractionController::resetForTesting() {
    // Threads are stopped first, which sets their stopping flags; the generation bump then drops
    // any reports they have already posted.
    BackgroundThreads::stopAll();
    auto& s = panelState();
    s.shared.reset();
    s.underWay = 0;
    ++s.generation;
}

void UIPrintInteractionController::refreshDestinations(std::vector<PrintDestination> list) {
    // Keeps the chosen printer across refreshes by name. For example, with "B" chosen and a new
    // list [A, B], selected_ becomes 1; with no match it falls back to 0, the default. If names
    // repeat, the last match wins.
    std::string chosen = destinations_.empty() ? std::string() : destinations_[selected_].displayName();
    destinations_ = std::move(list);
    selected_ = 0;
    for (std::size_t i = 0; i < destinations_.size(); ++i) {
        if (destinations_[i].displayName() == chosen) selected_ = i;
    }
}

std::optional<PrintDestination> UIPrintInteractionController::selectedDestination() const {
    if (destinations_.empty()) return std::nullopt;
    return destinations_[selected_];
}

// The first destination with that name wins.
bool UIPrintInteractionController::selectDestination(std::string_view displayName) {
    for (std::size_t i = 0; i < destinations_.size(); ++i) {
        if (destinations_[i].displayName() == displayName) {
            selected_ = i;
            return true;
        }
    }
    return false;
}

// For example, 0 becomes 1 and 1500 becomes 999.
void UIPrintInteractionController::setCopies(int copies) { copies_ = std::clamp(copies, 1, 999); }

bool UIPrintInteractionController::present(PresentationKind kind, Completion completion) {
    uiAssertMainThread("UIPrintInteractionController::present");
    // A second presentation fails without replacing the pending handler.
    if (visible_) return false;
    visible_ = true;
    presentation_ = kind;
    completion_ = std::move(completion);
    // Copies reset to 1 on each presentation.
    copies_ = 1;
    return true;
}

bool UIPrintInteractionController::presentAnimated(bool, Completion completion) {
    // Only a bar-button presentation keeps an anchor, and only weakly.
    anchorItem_.reset();
    return present(PresentationKind::Plain, std::move(completion));
}

bool UIPrintInteractionController::presentFromBarButtonItem(const std::shared_ptr<UIBarButtonItem>& item, bool,
                                                            Completion completion) {
    anchorItem_ = item;
    return present(PresentationKind::FromBarButtonItem, std::move(completion));
}

// The rect and the view are ignored; only the kind is recorded.
bool UIPrintInteractionController::presentFromRect(CGRect, const std::shared_ptr<UIView>&, bool, Completion completion) {
    anchorItem_.reset();
    return present(PresentationKind::FromRect, std::move(completion));
}

void UIPrintInteractionController::close() {
    visible_ = false;
    presentation_ = PresentationKind::None;
}

void UIPrintInteractionController::dismissAnimated(bool) {
    if (!visible_) return;
    // A dismissal goes through cancel, so the handler hears completed false with no error.
    cancel();
}

std::string UIPrintInteractionController::describe(const PrintingItem& item) {
    if (auto url = std::get_if<URL>(&item)) return url->absoluteString();
    return fmt::format("{} bytes", std::get<Data>(item).size());
}

bool UIPrintInteractionController::print() {
    uiAssertMainThread("UIPrintInteractionController::print");
    if (!visible_) return false;
    // `keep` holds the controller alive; the panel closes before any job work starts.
    auto keep = shared_from_this();
    close();
    auto task = std::make_shared<PrintTask>();
    task->controller = keep;
    // The handler moves into the task and is cleared here, so a later cancel cannot call it again.
    task->completion = std::move(completion_);
    completion_ = nullptr;
    task->jobName = printInfo_ ? printInfo_->jobName() : std::string();
    task->copies = copies_;
    auto& s = panelState();
    task->generation = s.generation;
    ++s.underWay;
    auto destination = selectedDestination();
    // The destination is checked first, so when both are missing the error is
    // UIPrintingNotAvailableError. A failed job still counts in underWay and is reported through
    // the run loop, so the handler never runs inside print().
    if (!item_ || !destination) {
        task->error = !destination ? printError(UIPrintingNotAvailableError, "No printer is available.")
                                   : printError(UIPrintNoContentError, "There is nothing to print.");
        log("Print job \"{}\" failed: {}", task->jobName, task->error->localizedDescription());
        RunLoop::main().post([task] { reportPrintTask(task); });
        return true;
    }
    task->item = *item_;
    task->destination = *destination;
    // An empty job name becomes the item's description, for example "1234 bytes".
    if (task->jobName.empty()) task->jobName = describe(task->item);
    // The job's thread is stopped and joined when the application ends
    // (or by resetForTesting): a renderer at work is ended, CUPS is no
    // longer followed.
    auto stopping = std::make_shared<std::atomic<bool>>(false);
    // The second callback is what stopping a thread runs: it sets the flag that rendering and
    // polling watch.
    BackgroundThreads::start(
        [task, stopping]() mutable {
            runPrintTask(*task, *stopping);
            // The report takes the only reference to the main thread.
            RunLoop::main().post([task = std::move(task)]() mutable { reportPrintTask(std::move(task)); });
        },
        [stopping] { stopping->store(true); });
    return true;
}

bool UIPrintInteractionController::cancel() {
    uiAssertMainThread("UIPrintInteractionController::cancel");
    if (!visible_) return false;
    auto keep = shared_from_this();
    close();
    // The handler is taken out and cleared before it runs; it hears completed false and no error.
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) completion(*this, false, std::nullopt);
    return true;
}

}  // namespace platform
