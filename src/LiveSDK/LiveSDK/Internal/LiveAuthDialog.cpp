/*
 * Runs the sign-in web view and turns its events into calls on a weakly held delegate. viewDidLoad
 * builds the web view and the back button and only then starts loading the start URL. Each
 * navigation is checked with isEndUrl and reported on a match, load failures other than the two
 * ignored kinds are reported, and the back button reports a cancel. The dialog never dismisses
 * itself; it only reports.
 */
#include "LiveAuthDialog.h"

#include "LiveAuthHelper.h"
#include "platform/Text.h"
#include "platform/net/URLError.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIView.h"

using namespace platform;

LiveAuthDialog::LiveAuthDialog(URL startUrl, std::string endUrl, std::weak_ptr<LiveAuthDialogDelegate> delegate)
    : startUrl_(std::move(startUrl)), endUrl_(std::move(endUrl)), delegate_(std::move(delegate)) {}

LiveAuthDialog::~LiveAuthDialog() {
    // The web view's delegate is cleared before stopping, so no callback from the stopped load
    // reaches a dialog that is being destroyed.
    if (webView_) {
        webView_->setDelegate({});
        webView_->stopLoading();
    }
}

bool LiveAuthDialog::isEndUrl(const URL& url) const {
    // Parsed on each call; an end URL that does not parse never matches.
    auto end = URL::parse(endUrl_);
    if (!end) return false;
    auto defaultPort = [](const URL& u) { return u.port().value_or(u.scheme() == "https" ? 443 : 80); };
    return url.scheme() == end->scheme() && equalsIgnoringASCIICase(url.host(), end->host()) &&
           defaultPort(url) == defaultPort(*end) && url.path() == end->path();
}

void LiveAuthDialog::viewDidLoad() {
    UIViewController::viewDidLoad();
    auto root = view();
    root->setAutoresizesSubviews(true);
    webView_ = std::make_shared<UIWebView>(root->bounds());
    webView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // shared_from_this needs the dialog to be owned by a shared_ptr before its view loads.
    webView_->setDelegate(std::dynamic_pointer_cast<LiveAuthDialog>(shared_from_this()));
    root->addSubview(webView_);

    backButton_ = UIButton::buttonWithType(UIButtonType::Custom);
    backButton_->setImage(LiveAuthHelper::getBackButtonImage());
    backButton_->setFrame(CGRectMake(0, 0, 24, 24));  // the image's own size
    // The action holds the dialog weakly: the dialog owns the button, so a strong capture would
    // keep both alive; after the dialog is gone a tap does nothing.
    std::weak_ptr<LiveAuthDialog> weak = std::dynamic_pointer_cast<LiveAuthDialog>(shared_from_this());
    backButton_->addTarget(
        [weak](UIControl&) {
            if (auto self = weak.lock()) self->dismissView();
        },
        UIControlEventTouchUpInside);
    navigationItem()->setLeftBarButtonItem(UIBarButtonItem::itemWithCustomView(backButton_));

    // The load starts last, once the web view's delegate and the button are in place.
    webView_->loadRequest(URLRequest(startUrl_));
}

void LiveAuthDialog::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    canDismiss_ = true;
}

void LiveAuthDialog::viewDidDisappear(bool animated) {
    UIViewController::viewDidDisappear(animated);
    if (auto delegate = delegate_.lock()) delegate->authDialogDisappeared();
}

bool LiveAuthDialog::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) {
    // A phone allows every orientation but upside-down portrait; an iPad allows all.
    return LiveAuthHelper::isiPad() || orientation != UIInterfaceOrientation::PortraitUpsideDown;
}

void LiveAuthDialog::dismissView() {
    // Only reports the cancel; closing the dialog is left to the delegate.
    if (auto delegate = delegate_.lock()) delegate->authDialogCanceled();
}

std::optional<bool> LiveAuthDialog::shouldStartLoadWithRequest(UIWebView&, const URLRequest& request,
                                                               UIWebViewNavigationType) {
    // Every navigation that matches reports again, and the load is always allowed to go on.
    if (isEndUrl(request.url()))
        if (auto delegate = delegate_.lock()) delegate->authDialogCompletedWithResponse(request.url());
    return true;
}

void LiveAuthDialog::didFailLoadWithError(UIWebView&, const Error& error) {
    if (error.domain == kURLErrorDomain && error.code == -999) return;
    if (error.domain == WebKitErrorDomain && error.code == WebKitErrorFrameLoadInterruptedByPolicyChange) return;
    // Any other failure reaches the delegate if it still exists.
    if (auto delegate = delegate_.lock()) delegate->authDialogFailedWithError(error);
}
