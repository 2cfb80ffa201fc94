/*
 * Shared base of the two document viewers. The subclasses' loadView calls makeContentViews to
 * build a web view with a centred load indicator, and viewDidLoad wires the web view's delegate
 * and makes the print button. Each appearance loads fileURL_, or the help page when there is none.
 * The web view's load callbacks start and stop the indicator, printing sends fileURL_ to the
 * shared print controller, and mail attaches the file behind docURL_ through DocumentMail. The
 * Documents-folder helpers at the end work on names directly in that folder and keep no state of
 * their own.
 */
#include "DocumentViewerController.h"

#include <fmt/format.h>
#include <unistd.h>

#include "DocumentMail.h"
#include "FileBrowserViewController.h"
#include "HelpPage.h"
#include "platform/ApplicationHome.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/net/URLError.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/TargetAction.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIDocumentInteractionController.h"
#include "platform/ui/UIPrintInteractionController.h"

using namespace platform;

namespace {

// An entry with this name is left out of getAllDocuments' listing.
constexpr std::string_view kInboxName = "Inbox";

}  // namespace

DocumentViewerController::DocumentViewerController() = default;
DocumentViewerController::~DocumentViewerController() = default;

// ---- Views ------------------------------------------------------------------

void DocumentViewerController::makeContentViews(UIView& view, CGRect area) {
    // Both views are made for the given area and stretch with it; the indicator stays centred
    // because all four of its margins are flexible.
    webView_ = std::make_shared<UIWebView>(area);
    webView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    actView_ = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::Gray);
    actView_->setCenter({area.midX(), area.midY()});
    actView_->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin |
                                  UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleBottomMargin);
    // The indicator is added after the web view, so it is drawn above it.
    view.addSubview(webView_);
    view.addSubview(actView_);
}

void DocumentViewerController::viewDidLoad() {
    UIViewController::viewDidLoad();
    // The controller is the web view's delegate, which routes load events to the indicator methods
    // below.
    webView_->setDelegate(sharedAs<UIWebViewDelegate>());
    webView_->setScalesPageToFit(true);
    actView_->setHidesWhenStopped(true);
    actView_->setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle::Gray);
    // The print button is made here, once the view exists; DocumentViewController puts it on the
    // right of its bar in its own viewDidLoad, after calling this one.
    actionButtonItem_ = UIBarButtonItem::itemWithSystemItem(
        UIBarButtonSystemItem::Action, targetAction(sharedAs<DocumentViewerController>(), &DocumentViewerController::printImage));
}

void DocumentViewerController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    // With no document yet, such as a pane at start-up, the help page shows instead.
    if (!fileURL_) {
        showHomepage();
        return;
    }
    // The document is loaded on every appearance, so a screen whose view was unloaded and loaded
    // again shows it again.
    loadDocument();
}

void DocumentViewerController::viewDidUnload() {
    UIViewController::viewDidUnload();
    // The document stays: the view loaded again shows it.
    webView_.reset();
    actView_.reset();
}

void DocumentViewerController::loadDocument() {
    // Without a web view (the view is not loaded) only the title is set.
    if (webView_) {
        webView_->setBackgroundColor(UIColor::whiteColor());
        webView_->loadRequest(URLRequest(*fileURL_));
    }
    if (docURL_) setDocumentTitle(docURL_->lastPathComponent());
}

// ---- The document -------------------------------------------------------------

void DocumentViewerController::setFileURL(const URL& fileURL, const URL& docURL) {
    log("fileUrl={}", fileURL.absoluteString());
    log("docUrl={}", docURL.absoluteString());
    fileURL_ = fileURL;
    docURL_ = docURL;
    // Before the view is loaded (a screen about to be pushed) the load waits
    // for viewWillAppear.
    if (webView_) webView_->loadRequest(URLRequest(fileURL));
    // The title is set whether or not the view is loaded, so a screen about to be pushed already
    // carries the document's name.
    setDocumentTitle(docURL.lastPathComponent());
}

void DocumentViewerController::showActivityIndicator() {
    // Calling view() makes the view load if it has not yet, so the indicator exists even on a pane
    // that was never shown.
    view();
    actView_->startAnimating();
}

void DocumentViewerController::hideActivityIndicator() {
    // Guarded because before the view loads, or after it unloads, there is no indicator to stop.
    if (actView_ && actView_->isAnimating()) actView_->stopAnimating();
}

void DocumentViewerController::showHomepage() {
    // The view is forced to load first, so the web view exists when the help page is put into it.
    view();
    HelpPage::show(*webView_, UIColor::whiteColor());
}

// ---- Loads ----------------------------------------------------------------------

void DocumentViewerController::webViewDidStartLoad(UIWebView&) {
    // Repeated start callbacks leave a running indicator as it is; only a finish or a real failure
    // stops it.
    if (actView_ && !actView_->isAnimating()) actView_->startAnimating();
}

void DocumentViewerController::webViewDidFinishLoad(UIWebView&) {
    if (actView_ && actView_->isAnimating()) actView_->stopAnimating();
}

void DocumentViewerController::didFailLoadWithError(UIWebView&, const Error& error) {
    // A load cut short by the next one leaves the indicator to that load; a
    // load that failed has nothing more to wait for.
    if (error.domain == kURLErrorDomain && error.code == kURLErrorCancelled) return;
    if (actView_ && actView_->isAnimating()) actView_->stopAnimating();
}

// ---- Print ------------------------------------------------------------------------

void DocumentViewerController::printImage() {
    // Without a shared print controller only a log line is written and nothing is shown.
    auto controller = UIPrintInteractionController::sharedPrintController();
    if (!controller) {
        log("Couldn't get shared UIPrintInteractionController!");
        return;
    }
    // The help page is no document: there is nothing to print.
    if (!fileURL_) return;
    // A general output job named after the loaded file, so a converted page prints under the page
    // file's name, not the document's.
    auto info = UIPrintInfo::printInfo();
    info->setOutputType(UIPrintInfoOutputType::General);
    info->setJobName(fileURL_->lastPathComponent());
    controller->setPrintInfo(info);
    // The item is cleared first, then set to the file that is loaded.
    controller->setPrintingItem(std::nullopt);
    controller->setPrintingItem(*fileURL_);
    // The completion only logs a failure with its domain and numeric code; success and cancel stay
    // silent.
    auto completion = [](UIPrintInteractionController&, bool, const std::optional<Error>& error) {
        if (error)
            log("FAILED! due to error in domain {} with error code {}", error->domain,
                static_cast<std::uint32_t>(error->code));
    };
    // On an iPad the print panel is anchored to the print button; elsewhere it is presented on its
    // own.
    if (UIDevice::currentDevice().isPad()) controller->presentFromBarButtonItem(actionButtonItem_, true, completion);
    else controller->presentAnimated(true, completion);
}

// ---- Mail -------------------------------------------------------------------------

void DocumentViewerController::displayComposerSheet() {
    // With no document (the help page is showing) there is nothing to mail.
    if (!docURL_) return;
    auto composer = MFMailComposeViewController::create();
    if (!composer) {
        // A composer that cannot be made is taken to mean no mail account, as the alert says.
        showAlert(localizedString("No email account available. Please add at least one email account, then try again"));
        return;
    }
    composer->setMailComposeDelegate(sharedAs<MFMailComposeViewControllerDelegate>());
    // The attachment comes from docURL_, the chosen document, not from the converted page that may
    // be loaded.
    auto path = docURL_->filePath();
    log("path={}", path ? path->string() : std::string("(null)"));
    // The attachment is named with the file's display name, or with the URL's last component when
    // the URL has no file path.
    std::string fileName = path ? files::displayName(*path) : docURL_->lastPathComponent();
    log("fileName={}", fileName);
    // The file is opened here and read only as the message is sent.
    if (!path || !DocumentMail::fill(*composer, *path, fileName)) {
        // An attachment of nothing would go out as if it were the document.
        showAlert(fmt::format("{} {}.", localizedString("Cannot read the document"), fileName));
        return;
    }
    // Presented only after the attachment is in place.
    presentViewController(composer, true);
}

void DocumentViewerController::didFinishWithResult(MFMailComposeViewController&, MFMailComposeResult result,
                                                   const std::optional<Error>&) {
    std::string message;
    switch (result) {
        case MFMailComposeResult::Cancelled: message = localizedString("Result: canceled"); break;
        case MFMailComposeResult::Saved: message = localizedString("Result: saved"); break;
        case MFMailComposeResult::Sent: message = localizedString("Result: sent"); break;
        case MFMailComposeResult::Failed: message = localizedString("Result: failed"); break;
        default: message = localizedString("Result: not sent"); break;
    }
    // The composer is dismissed before the alert, so the alert shows over the viewer.
    dismissViewControllerAnimated(true);
    showAlert(message);
}

void DocumentViewerController::launchMailAppOnDevice() { DocumentMail::launchMailApp(); }

void DocumentViewerController::showAlert(const std::string& message) {
    UIAlertView::create(localizedString("Alert"), message, sharedAs<UIAlertViewDelegate>(), localizedString("OK"))->show();
}

// ---- Files ------------------------------------------------------------------------

DocumentViewerController::Path DocumentViewerController::getDocumentFolderPath() const {
    // The Documents folder of the application home; every helper below builds on it.
    return ApplicationHome::documents();
}

DocumentViewerController::Path DocumentViewerController::getAbsolutePath(const std::string& name) const {
    // "report.txt" gives "<Documents>/report.txt"; the name is joined as is, with no check.
    return Path(getDocumentFolderPath().string() + "/" + name);
}

std::vector<std::string> DocumentViewerController::getAllDocuments() const {
    // Entries come in stored order, not sorted; an unreadable folder gives an empty list.
    auto entries = files::contentsOfDirectory(getDocumentFolderPath(), files::Order::AsStored);
    if (!entries) return {};
    // Every entry named exactly "Inbox" is removed; other names stay.
    std::erase(*entries, std::string(kInboxName));
    return std::move(*entries);
}

std::optional<std::uint64_t> DocumentViewerController::getFileSize(const std::string& name) const {
    auto attributes = files::attributes(getAbsolutePath(name));
    if (!attributes) return std::nullopt;
    return attributes->size;
}

std::optional<Date> DocumentViewerController::getLastestModificationDate(const std::string& name) const {
    auto attributes = files::attributes(getAbsolutePath(name));
    if (!attributes) return std::nullopt;
    return attributes->modificationDate;
}

std::string DocumentViewerController::getFileSizeInMB(std::optional<double> bytes) {
    // A missing size counts as 0 bytes, and the value is scaled in float.
    float size = bytes ? static_cast<float>(*bytes) : 0.0f;
    // For example 1572864 bytes give 1.5, which the next line formats with six decimals as
    // "1.500000".
    float megabytes = size * (1.0f / 1048576.0f);
    std::string digits = fmt::format("{:f}", static_cast<double>(megabytes));
    // Four characters, cut; sizes of five or more digits keep all of them
    // ("20480MB"), so that no size reads ten times too small.
    std::size_t keep = std::max<std::size_t>(4, digits.find('.'));
    // The dot of "1.500000" sits at index 1, so four characters are kept, giving "1.50MB";
    // "20480.000000" has its dot at 5, so five are kept, giving "20480MB".
    return digits.substr(0, keep) + "MB";
}

bool DocumentViewerController::deleteFile(const std::string& name) const {
    Path path = getAbsolutePath(name);
    log("deleting path={}", path.string());
    // Names that are not single entries (empty, ".", "..", or holding a slash) are refused before
    // anything is removed.
    if (!FileBrowserViewController::isPlainName(name)) return false;
    // An entry that is already gone counts as deleted.
    if (!files::exists(path)) return true;
    // Write access to the folder is checked only for the log; the removal alone decides the
    // answer.
    bool deletable = ::access(path.parent_path().c_str(), W_OK) == 0;
    log("deletable={}", deletable ? "YES" : "NO");
    // A failed removal gives false; the error itself is not passed on.
    if (!files::remove(path)) return false;
    log("Succeeded delete file {}", path.string());
    return true;
}
