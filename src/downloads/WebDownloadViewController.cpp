/*
 * Runs the web download screen. loadView builds the URL field, web view and toolbar, and
 * viewDidLoad wires the delegates, the page-script evaluator and the tap-and-hold observer. A hold
 * posted by the window becomes a page point, and openContextualMenuAt asks the page script what
 * lies there and keeps the address in contextURL_. The chosen sheet button then either opens that
 * address here or hands it to downloads_.
 */
#include "WebDownloadViewController.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <fmt/format.h>
#include <fstream>
#include <sstream>

#include "DownloadManagerViewController.h"
#include "MyWindow.h"
#include "PageScriptEvaluator.h"
#include "WebViewAdditions.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/PercentEncoding.h"
#include "platform/Text.h"
#include "platform/net/URLError.h"
#include "platform/ui/TargetAction.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIToolbar.h"

using namespace platform;

namespace {

constexpr double kFieldHeight = 31;
constexpr double kMargin = 5;
constexpr double kToolbarHeight = 44;

// A page coordinate cut towards zero, within the range of int.
int cutToInt(double value) {
    // The value is cut towards zero, and anything beyond the int range is pinned: -3.7 gives -3
    // and 1e12 gives INT_MAX.
    if (!std::isfinite(value)) return 0;
    return static_cast<int>(std::clamp(std::trunc(value), static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

std::string upperCased(std::string text) {
    // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

}  // namespace

WebDownloadViewController::WebDownloadViewController() = default;

WebDownloadViewController::~WebDownloadViewController() {
    if (observer_) NotificationCenter::defaultCenter().removeObserver(observer_);
}

void WebDownloadViewController::loadView() {
    // The URL field over the web view, the toolbar under it.
    auto view = std::make_shared<UIView>(UIScreen::mainScreen().applicationFrame());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    CGRect bounds = view->bounds();
    double w = bounds.size.width;
    double h = bounds.size.height;
    urlTextField_ = std::make_shared<UITextField>(CGRectMake(kMargin, kMargin, w - 2 * kMargin, kFieldHeight));
    urlTextField_->setBorderStyle(UITextBorderStyle::RoundedRect);
    urlTextField_->setPlaceholder("URL");
    urlTextField_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    double top = kFieldHeight + 2 * kMargin;
    // The web view takes the height between the field (31 + 2 × 5 = 41 points) and the 44-point
    // toolbar, never less than zero; a 460-point frame gives 460 - 41 - 44 = 375.
    webView_ = std::make_shared<UIWebView>(CGRectMake(0, top, w, std::max(0.0, h - top - kToolbarHeight)));
    webView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    toolbar_ = std::make_shared<UIToolbar>(CGRectMake(0, h - kToolbarHeight, w, kToolbarHeight));
    toolbar_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin);
    auto self = sharedAs<WebDownloadViewController>();
    backButton_ = UIBarButtonItem::itemWithTitle("Back", UIBarButtonItemStyle::Bordered,
                                                 targetAction(self, &WebDownloadViewController::backAction));
    forwardButton_ = UIBarButtonItem::itemWithTitle("Forward", UIBarButtonItemStyle::Bordered,
                                                    targetAction(self, &WebDownloadViewController::forwardAction));
    actionButton_ = UIBarButtonItem::itemWithSystemItem(UIBarButtonSystemItem::Action,
                                                        targetAction(self, &WebDownloadViewController::actionAction));
    bookmarkButton_ = UIBarButtonItem::itemWithSystemItem(UIBarButtonSystemItem::Bookmarks,
                                                          targetAction(self, &WebDownloadViewController::bookmarkAction));
    organizerButton_ = UIBarButtonItem::itemWithSystemItem(UIBarButtonSystemItem::Organize,
                                                           targetAction(self, &WebDownloadViewController::organizerAction));
    // Back and Forward start disabled and are refreshed only when a load finishes.
    backButton_->setEnabled(false);
    forwardButton_->setEnabled(false);
    auto space = [] { return UIBarButtonItem::itemWithSystemItem(UIBarButtonSystemItem::FlexibleSpace); };
    toolbar_->setItems({backButton_, forwardButton_, space(), actionButton_, space(), bookmarkButton_, space(), organizerButton_});
    view->addSubview(urlTextField_);
    view->addSubview(webView_);
    view->addSubview(toolbar_);
    setView(view);
}

void WebDownloadViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    auto self = sharedAs<WebDownloadViewController>();
    webView_->setDelegate(std::static_pointer_cast<UIWebViewDelegate>(self));
    webView_->setScriptEvaluator(PageScriptEvaluator::evaluator());
    urlTextField_->setDelegate(std::static_pointer_cast<UITextFieldDelegate>(self));
    setTitle("Web Download");
    // The guard keeps a single observer if the view loads again; the observer holds the controller
    // weakly and is removed in the destructor.
    if (!observer_) {
        std::weak_ptr<WebDownloadViewController> weak = self;
        observer_ = NotificationCenter::defaultCenter().addObserver(
            std::string(MyWindow::kTapAndHoldNotification), nullptr, [weak](const Notification& notification) {
                if (auto browser = weak.lock()) browser->contextualMenuAction(notification);
            });
    }
}

void WebDownloadViewController::backAction() {
    if (webView_) webView_->goBack();
}

void WebDownloadViewController::forwardAction() {
    if (webView_) webView_->goForward();
}

void WebDownloadViewController::openURL(const URL& url) {
    // Asking for view() loads it, so webView_ exists even before the screen is shown.
    view();
    webView_->loadRequest(URLRequest(url));
}

// ---- URL field --------------------------------------------------------------

std::optional<bool> WebDownloadViewController::textFieldShouldReturn(UITextField& field) {
    // Text that urlForText_ cannot turn into an address, or a missing converter, still dismisses
    // the keyboard but loads nothing.
    std::optional<URL> url = urlForText_ ? urlForText_(field.text()) : std::nullopt;
    field.resignFirstResponder();
    if (url) webView_->loadRequest(URLRequest(*url));
    return true;
}

// ---- Loading ------------------------------------------------------------------

std::optional<bool> WebDownloadViewController::shouldStartLoadWithRequest(UIWebView& webView, const URLRequest& request,
                                                                          UIWebViewNavigationType) {
    const URL& url = request.url();
    // A "newtab:" request never loads here. Its percent-decoded remainder, resolved against the
    // current page's URL, goes to openNewTabWithURL, and an address that fails to decode or parse
    // is dropped.
    if (equalsIgnoringASCIICase(url.scheme(), "newtab")) {
        // A page that wanted a new window: the escaped address after "newtab:".
        auto address = percentDecode(url.resourceSpecifier());
        std::optional<URL> target;
        if (address) {
            auto base = WebViewAdditions::url(webView);
            target = base ? URL::parse(*address, *base) : URL::parse(*address);
        }
        if (target) openNewTabWithURL(*target);
        return false;
    }
    if (urlTextField_) urlTextField_->setText(url.absoluteString());
    return true;
}

void WebDownloadViewController::webViewDidStartLoad(UIWebView&) {
    UIApplication::sharedApplication().setNetworkActivityIndicatorVisible(true);
}

void WebDownloadViewController::webViewDidFinishLoad(UIWebView& webView) {
    UIApplication::sharedApplication().setNetworkActivityIndicatorVisible(false);
    // The buttons follow the history only here, once a load has finished.
    backButton_->setEnabled(webView.canGoBack());
    forwardButton_->setEnabled(webView.canGoForward());
    // The page script has to be evaluated before MyAppModifyLinkTargets and MyAppModifyWindowOpen,
    // which it defines.
    webView.stringByEvaluatingJavaScriptFromString("document.body.style.webkitTouchCallout='none';");
    if (auto script = pageScript()) webView.stringByEvaluatingJavaScriptFromString(*script);
    webView.stringByEvaluatingJavaScriptFromString("MyAppModifyLinkTargets()");
    webView.stringByEvaluatingJavaScriptFromString("MyAppModifyWindowOpen()");
}

std::string WebDownloadViewController::errorPage(std::string_view description) {
    // The description is HTML-escaped, so an error text containing '<' or '&' shows as plain text.
    return fmt::format("<html><center><font size=+5 color='red'>An error occurred:<br>{}</font></center></html>",
                       escapedForHTML(description));
}

void WebDownloadViewController::didFailLoadWithError(UIWebView& webView, const Error& error) {
    UIApplication::sharedApplication().setNetworkActivityIndicatorVisible(false);
    // A load cut short by a newer one: the newer load goes on.
    if (error.domain == kURLErrorDomain && error.code == kURLErrorCancelled) return;
    webView.loadHTMLString(errorPage(error.localizedDescription()), std::nullopt);
}

// ---- Tap and hold ---------------------------------------------------------------

std::optional<std::string> WebDownloadViewController::pageScript() const {
    // The script is read from the bundle on every call, once per finished load and once per hold;
    // a missing resource and a failed open give the same log line.
    auto path = Bundle::main().pathForResource(kPageScriptName, kPageScriptType);
    std::ifstream in;
    if (path) in.open(*path, std::ios::binary);
    if (!in) {
        log("WebDownloadViewController: the page script {}.{} is missing from the bundle", kPageScriptName, kPageScriptType);
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WebDownloadViewController::contextualMenuAction(const Notification& notification) {
    // Only the browser a person sees answers the hold.
    if (!isViewLoaded() || !view()->window() || !webView_) return;
    float x = static_cast<float>(notification.userInfo["x"].toReal());
    float y = static_cast<float>(notification.userInfo["y"].toReal());
    // With nullptr the point is taken in window coordinates, which is how MyWindow recorded it
    // with locationInView(nullptr).
    CGPoint point = webView_->convertPointFromView({x, y}, nullptr);
    double width = webView_->frame().size.width;
    // A zero or NaN width gives no usable factor, so the hold is ignored.
    if (!(width > 0)) return;
    // Page pixels per view point; the same factor serves both axes.
    double factor = WebViewAdditions::windowSize(*webView_).width / width;
    CGPoint offset = WebViewAdditions::scrollOffset(*webView_);
    openContextualMenuAt({offset.x + point.x * factor, offset.y + point.y * factor});
}

void WebDownloadViewController::openContextualMenuAt(CGPoint pagePoint) {
    view();
    auto script = pageScript();
    // Without the page script there is nothing to ask, so no sheet appears.
    if (!script) return;
    webView_->stringByEvaluatingJavaScriptFromString(*script);
    // The coordinates are cut to int for the call text: 306.25 becomes 306 and -0.5 becomes 0.
    int x = cutToInt(pagePoint.x);
    int y = cutToInt(pagePoint.y);
    std::string tags = webView_->stringByEvaluatingJavaScriptFromString(fmt::format("MyAppGetHTMLElementsAtPoint({},{});", x, y));
    // The address is kept before the sheet appears because clickedButtonAtIndex reads it later;
    // the next hold overwrites it.
    contextURL_ = webView_->stringByEvaluatingJavaScriptFromString(fmt::format("MyAppGetHrefOfLinkAtPoint({},{});", x, y));
    // Uppercasing lets the ",A," and ",IMG," tests match tag names in any case.
    tags = upperCased(tags);
    std::vector<std::string> buttons;
    // A link wins over a picture: ",IMG,A,BODY,HTML," offers open and download, a picture alone
    // offers save, and any other answer shows no sheet.
    if (tags.find(",A,") != std::string::npos) buttons = {std::string(kOpenLink), std::string(kDownloadLink)};
    else if (tags.find(",IMG,") != std::string::npos) buttons = {std::string(kSavePicture)};
    else return;
    auto sheet = UIActionSheet::create(std::string(kContextMenuTitle), sharedAs<UIActionSheetDelegate>(), "Cancel",
                                       std::nullopt, buttons);
    if (UIDevice::currentDevice().isPad()) {
        // Anchored at the held place in the web view (the page point less
        // the scrolling, at the view's scale).
        double width = webView_->frame().size.width;
        // This reverses contextualMenuAction's mapping: page (306.25, 353.125) with offset (0,
        // 200) and factor 3.0625 goes back to (100, 50). A zero width falls back to the page point
        // unchanged.
        double factor = width > 0 ? WebViewAdditions::windowSize(*webView_).width / width : 0;
        CGPoint offset = WebViewAdditions::scrollOffset(*webView_);
        CGPoint at = factor > 0 ? CGPoint{(pagePoint.x - offset.x) / factor, (pagePoint.y - offset.y) / factor} : pagePoint;
        sheet->showFromRect(CGRectMake(at.x, at.y, kAnchorWidth, kAnchorHeight), webView_, true);
    } else {
        sheet->showInView(webView_);
    }
}

void WebDownloadViewController::clickedButtonAtIndex(UIActionSheet& sheet, std::int64_t buttonIndex) {
    std::string title = sheet.buttonTitleAtIndex(buttonIndex);
    // Cancel and any other title end here, so only the three menu choices use contextURL_.
    if (title != kOpenLink && title != kDownloadLink && title != kSavePicture) return;
    // An empty or unparsable address, for example from a hold where no href was found, does
    // nothing.
    auto url = URL::parse(contextURL_);
    if (!url) return;
    if (title == kOpenLink) {
        openURL(*url);
        return;
    }
    // Download and Save Picture both hand the address to downloads_, and nothing happens when no
    // download manager is set.
    if (downloads_) downloads_->download(*url);
}
