/*
 * The login screen's controller: `create` builds it around one request, and `viewDidLoad` adds a
 * centred spinner and a hidden web view, makes itself the view's delegate and starts the load.
 * Each navigation is sorted by `shouldStartLoadWithRequest`. The session's callback goes to the
 * application delegate and closes the screen. An `itms-apps` link leaves the app. A page with the
 * same path loads here, and any other page gets a pushed controller of its own. Load callbacks
 * show the page, report network activity in started/stopped pairs through `activityStarted_`, and
 * turn failures into an alert whose buttons retry, go back or cancel.
 */
#include "DBConnectController.h"

#include <cmath>

#include "DBLog.h"
#include "DBRequest.h"
#include "DBSession.h"
#include "platform/Bundle.h"
#include "platform/ServiceSettings.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/net/URLError.h"

using namespace platform;

// Splits the decoded path into a leading "/" entry and its non-empty segments, so doubled or
// trailing slashes drop out: "/1//connect/" gives "/", "1", "connect", and an empty path gives an
// empty vector.
std::vector<std::string> dbPathComponents(const URL& url) {
    std::vector<std::string> components;
    const std::string path = url.decodedPath();
    if (path.empty()) return components;
    std::size_t i = 0;
    if (path[0] == '/') {
        components.emplace_back("/");
        i = 1;
    }
    while (i < path.size()) {
        const std::size_t slash = path.find('/', i);
        // With no further slash the segment runs to the end; otherwise it stops before the slash.
        // For "/a/b" with i = 1, slash is 2 and the segment is "a".
        const std::string segment = path.substr(i, slash == std::string::npos ? std::string::npos : slash - i);
        if (!segment.empty()) components.push_back(segment);
        if (slash == std::string::npos) break;
        i = slash + 1;
    }
    return components;
}

// Members initialise in declaration order, and `url_` is declared before `request_`, so
// `request.url()` is read before `request` is moved from.
DBConnectController::DBConnectController(URLRequest request, const std::shared_ptr<UIViewController>& rootController,
                                         std::shared_ptr<DBSession> session, bool withCancelButton)
    : rootController_(rootController), session_(std::move(session)), url_(request.url()), request_(std::move(request)) {
    setTitle("Dropbox");
    // Only screens created with a cancel button offer one; pushed screens pass false and are left
    // by popping instead.
    if (withCancelButton) {
        navigationItem()->setRightBarButtonItem(
            UIBarButtonItem::itemWithSystemItem(UIBarButtonSystemItem::Cancel, [this](UIBarButtonItem&) { cancel(); }));
    }
}

// Detaching both delegates keeps the web view and any open alert from calling back into a
// controller that is being destroyed.
DBConnectController::~DBConnectController() {
    if (webView_) {
        webView_->stopLoading();
        webView_->setDelegate({});
    }
    if (alertView_) alertView_->setDelegate({});
}

std::shared_ptr<DBConnectController> DBConnectController::create(const URL& url,
                                                                 const std::shared_ptr<UIViewController>& rootController,
                                                                 std::shared_ptr<DBSession> session) {
    // No session given means the shared session, so every screen built here has one.
    return create(requestForUrl(url), rootController, session ? std::move(session) : DBSession::sharedSession());
}

std::shared_ptr<DBConnectController> DBConnectController::create(const URLRequest& request,
                                                                 const std::shared_ptr<UIViewController>& rootController,
                                                                 std::shared_ptr<DBSession> session,
                                                                 bool withCancelButton) {
    // The constructor is private, so `make_shared` cannot reach it; the controller must be owned
    // by a `shared_ptr` because several methods call `shared_from_this`.
    return std::shared_ptr<DBConnectController>(
        new DBConnectController(request, rootController, std::move(session), withCancelButton));
}

URLRequest DBConnectController::requestForUrl(const URL& url) {
    // Cached data is used when present, otherwise the page is fetched, with a 20-second timeout.
    return URLRequest(url, URLRequestCachePolicy::ReturnCacheDataElseLoad, 20);
}

void DBConnectController::viewDidLoad() {
    auto root = view();
    root->setBackgroundColor(UIColor::colorWithRed(241.0 / 255, 249.0 / 255, 1.0, 1.0));

    auto indicator = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::Gray);
    indicator->startAnimating();
    const CGRect bounds = root->bounds();
    const CGRect frame = indicator->frame();
    // Centres the spinner, rounded down to whole points, and lifts it 20 points: bounds 320×460
    // with a 20×20 spinner give origin (150, 200).
    indicator->setFrame(CGRectMake(std::floor((bounds.size.width - frame.size.width) / 2),
                                   std::floor((bounds.size.height - frame.size.height) / 2) - 20, frame.size.width,
                                   frame.size.height));
    indicator->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin |
                                   UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleBottomMargin);
    root->addSubview(indicator);

    // The web view stays hidden until `webViewDidFinishLoad`, so the spinner shows through the
    // first load.
    webView_ = std::make_shared<UIWebView>(bounds);
    webView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    webView_->setScalesPageToFit(true);
    webView_->setDataDetectorTypes(0);
    webView_->setHidden(true);
    webView_->setDelegate(std::dynamic_pointer_cast<DBConnectController>(shared_from_this()));
    root->addSubview(webView_);
    // The first request passes `shouldStartLoadWithRequest` because its path equals `url_`'s.
    loadRequest();
}

// After unloading, `loadRequest` does nothing until `viewDidLoad` builds a new web view.
void DBConnectController::viewDidUnload() {
    if (!webView_) return;
    webView_->stopLoading();
    webView_->setDelegate({});
    webView_.reset();
}

void DBConnectController::loadRequest() {
    if (webView_) webView_->loadRequest(request_);
}

bool DBConnectController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) {
    if (UIDevice::currentDevice().isPad()) return true;
    // The root controller is held weakly; once it is gone, the base class's default decides.
    auto root = rootController_.lock();
    return root ? root->shouldAutorotateToInterfaceOrientation(orientation)
                : UIViewController::shouldAutorotateToInterfaceOrientation(orientation);
}

std::optional<bool> DBConnectController::shouldStartLoadWithRequest(UIWebView&, const URLRequest& request,
                                                                    UIWebViewNavigationType) {
    const URL& target = request.url();
    // The order of checks matters: the callback scheme first, then `itms-apps`, then the same-path
    // test; without a session, callbacks fall through and are treated as ordinary pages.
    if (session_ && target.scheme() == session_->appScheme()) {
        // The link's end: the application takes the callback as it would
        // take it from another application.
        if (openUrl(target) && !session_->isLinked()) {
            DBLogEmitError(
                "DropboxSDK: credentials not saved. Make sure you call -[DBSession handleOpenUrl:] in your app "
                "delegate's application:openURL:sourceApplication:annotation: method");
        }
        // A plain dismiss, unlike `cancel`, sends no cancel callback after a completed link.
        dismiss();
        return false;
    }
    if (target.scheme() == "itms-apps") {
        UIApplication::sharedApplication().openURL(target);
        // Leaving for the App Store also sends the cancel callback through `cancelAnimated`.
        cancelAnimated(false);
        return false;
    }
    // The query takes no part: "/1/connect?x=1" against "/1/connect" gives "/", "1", "connect" for
    // both and loads in place.
    if (dbPathComponents(target) == dbPathComponents(url_)) return true;

    // Another page of the site: a screen of its own on top of this one.
    auto next = create(request, rootController_.lock(), session_, false);
    const Value params = DBSession::parseURLParams(target.query() ? std::optional<std::string_view>(*target.query())
                                                                  : std::nullopt);
    const Value* embedTitle = params.get("embed_title");
    // A string `embed_title` in the query names the new screen; otherwise it keeps this screen's
    // title.
    next->setTitle(embedTitle != nullptr && embedTitle->isString() ? embedTitle->asString() : title());
    // Without a navigation controller nothing is pushed, and the navigation is still refused.
    if (auto navigation = navigationController()) navigation->pushViewController(next, true);
    return false;
}

void DBConnectController::webViewDidStartLoad(UIWebView&) {
    activityStarted_ = true;
    if (auto activity = DBRequest::networkRequestDelegate()) activity->networkRequestStarted();
}

void DBConnectController::stopActivity() {
    // Both finish and failure call this, so a second stop after one start reports nothing.
    if (!activityStarted_) return;  // never "stopped" without a "started"
    activityStarted_ = false;
    if (auto activity = DBRequest::networkRequestDelegate()) activity->networkRequestStopped();
}

void DBConnectController::webViewDidFinishLoad(UIWebView& webView) {
    // Turns off the long-press callout and text selection on the loaded page.
    webView.stringByEvaluatingJavaScriptFromString("document.documentElement.style.webkitTouchCallout = \"none\";");
    webView.stringByEvaluatingJavaScriptFromString("document.documentElement.style.webkitUserSelect = \"none\";");
    webView.setFrame(view()->bounds());
    webView.setHidden(false);
    // From here on, failures show an "OK" alert instead of "Cancel"/"Retry".
    hasLoaded_ = true;
    stopActivity();
}

void DBConnectController::didFailLoadWithError(UIWebView&, const Error& error) {
    // Activity stops before the silent cases return, so ignored errors still end the reported
    // activity.
    stopActivity();
    // These two errors arise from navigations refused above or loads stopped on purpose, and
    // produce no log or alert.
    if (error.domain == WebKitErrorDomain && error.code == WebKitErrorFrameLoadInterruptedByPolicyChange) return;
    if (error.domain == kURLErrorDomain && error.code == kURLErrorCancelled) return;
    // Domain and code only: the error's user info holds the page's URL.
    DBLogEmitWarning("DropboxSDK: error loading DBConnectController - Error Domain={} Code={}", error.domain,
                     error.code);

    std::string title, message;
    if (error.domain == kURLErrorDomain && error.code == kURLErrorNotConnectedToInternet) {
        title = "No internet connection";
        message = "Try again once you have an internet connection.";
    } else if (error.domain == kURLErrorDomain &&
               (error.code == kURLErrorTimedOut || error.code == kURLErrorCannotConnectToHost)) {
        title = "Internet connection lost";
        message = "Please try again.";
    } else {
        title = "Unknown Error Occurred";
        message = "There was an error loading Dropbox. Please try again.";
    }
    std::shared_ptr<UIAlertView> alert;
    // After a page has loaded, the alert has no delegate and "OK" only closes it. Before that,
    // this controller receives the Cancel or Retry choice in `clickedButtonAtIndex`.
    if (hasLoaded_) {
        alert = UIAlertView::create(localizedString(title), localizedString(message), {}, localizedString("OK"));
    } else {
        alert = UIAlertView::create(localizedString(title), localizedString(message),
                                    std::dynamic_pointer_cast<DBConnectController>(shared_from_this()),
                                    localizedString("Cancel"), {localizedString("Retry")});
    }
    setAlertView(alert);
    alert->show();
}

void DBConnectController::setAlertView(std::shared_ptr<UIAlertView> alert) {
    // A replaced alert is detached so its buttons no longer reach this controller; passing the
    // same alert again keeps its delegate.
    if (alertView_ && alertView_ != alert) alertView_->setDelegate({});
    alertView_ = std::move(alert);
}

void DBConnectController::clickedButtonAtIndex(UIAlertView& alertView, std::int64_t buttonIndex) {
    // Popping or cancelling can release the last owner while this method runs; the held pointer
    // keeps members valid until `setAlertView` at the end.
    auto keepAlive = shared_from_this();
    if (buttonIndex == alertView.cancelButtonIndex()) {
        auto navigation = navigationController();
        // A pushed screen (two or more on the stack) pops back to the page before it; the root
        // screen cancels the whole login.
        if (navigation && navigation->viewControllers().size() >= 2) {
            navigation->popViewControllerAnimated(true);
        } else {
            cancel();
        }
    } else {
        // Any button other than cancel is Retry and reloads the same request.
        loadRequest();
    }
    setAlertView(nullptr);
}

// Tries the four-argument `openURL`, with the source identifier read from the service settings and
// an empty annotation, then `handleOpenURL`, and logs only when neither accepts the URL.
bool DBConnectController::openUrl(const URL& url) {
    auto& application = UIApplication::sharedApplication();
    auto delegate = application.delegate();
    const std::string source = ServiceSettings::string("Dropbox", "AppBundleIdentifier");
    if (delegate && delegate->openURL(application, url, source, Value())) return true;
    if (delegate && delegate->handleOpenURL(application, url)) return true;
    DBLogEmitError("DropboxSDK: app delegate does not implement application:openURL:sourceApplication:annotation:");
    return false;
}

void DBConnectController::cancelAnimated(bool animated) {
    // Dismissal may drop the controller's owners before the cancel callback below is sent.
    auto keepAlive = shared_from_this();
    dismissAnimated(animated);
    if (!session_) return;
    // The cancel callback is "<app scheme>://1/cancel"; if it fails to parse, nothing is sent.
    if (auto cancelURL = URL::parse(session_->appScheme() + "://1/cancel")) openUrl(*cancelURL);
}

void DBConnectController::dismissAnimated(bool animated) {
    // Stops a load in progress before the screen closes.
    if (webView_ && webView_->isLoading()) webView_->stopLoading();
    if (auto navigation = navigationController()) navigation->dismissViewControllerAnimated(animated);
}
