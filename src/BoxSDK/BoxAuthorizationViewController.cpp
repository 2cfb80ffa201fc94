/*
 * Implements the sign-in screen around one rule: shouldStartLoadWithRequest refuses each web view
 * navigation while connectionIsTrusted_ is false and fetches that page itself through a
 * URLConnection whose delegate is a Fetch object. Fetch forwards the connection's events to the
 * fetch* methods only while that connection is still connection_. fetchFinished hands the
 * collected body to the web view with connectionIsTrusted_ set, so that load passes, and
 * webViewDidFinishLoad clears the flag again. Server challenges go through alerts answered in
 * clickedButtonAtIndex, and requests for the redirect URI reach the delegate through routeRedirect
 * from either path. The constructor records the cookie store, and the destructor puts it back.
 */
#include "BoxAuthorizationViewController.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/Bundle.h"
#include "platform/Error.h"
#include "platform/ServiceSettings.h"
#include "platform/Text.h"
#include "platform/net/URLCredential.h"
#include "platform/net/URLError.h"
#include "platform/ui/TargetAction.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UITextField.h"

using namespace platform;

namespace {

// Title for the failure alerts (a refused login and a failed fetch); showAlert localizes it.
constexpr const char* kLoginFailureTitle = "Login Failure";

// The same cookie with the same contents.
bool sameCookieState(const HTTPCookie& a, const HTTPCookie& b) {
    // A cookie counts as unchanged only if its value, expiry and both flags also match, so one
    // whose value changed during sign-in is treated by clearCookies as new and is replaced by the
    // recorded one.
    return a.isSameCookie(b) && a.value() == b.value() && a.expiresDate() == b.expiresDate() &&
           a.isSecure() == b.isSecure() && a.isHTTPOnly() == b.isHTTPOnly();
}

}  // namespace

// The connection keeps its delegate alive until the load ends; this small
// object holds the screen weakly, so a fetch never keeps a closed screen.
class BoxAuthorizationViewController::Fetch : public URLConnectionDelegate {
public:
    explicit Fetch(std::weak_ptr<BoxAuthorizationViewController> screen) : screen_(std::move(screen)) {}

    std::optional<URLRequest> willSendRequest(URLConnection& connection, URLRequest proposal,
                                              const HTTPURLResponse&) override {
        // Answering nullopt once the screen is gone or has moved on refuses the redirect, so a
        // stale connection stops.
        auto screen = current(connection);
        return screen ? screen->fetchWillSendRequest(connection, std::move(proposal)) : std::nullopt;
    }
    bool didReceiveAuthenticationChallenge(URLConnection& connection,
                                           const URLAuthenticationChallenge& challenge) override {
        auto screen = current(connection);
        if (!screen) {
            // With no screen left to ask the user, the challenge is cancelled so the connection is
            // not left waiting for an answer.
            challenge.cancel();
            return true;
        }
        return screen->fetchReceivedChallenge(connection, challenge);
    }
    void didReceiveResponse(URLConnection& connection, const HTTPURLResponse& response) override {
        if (auto screen = current(connection)) screen->fetchReceivedResponse(response);
    }
    void didReceiveData(URLConnection& connection, const Data& data) override {
        if (auto screen = current(connection)) screen->fetchReceivedData(data);
    }
    void didFinishLoading(URLConnection& connection) override {
        if (auto screen = current(connection)) screen->fetchFinished();
    }
    void didFailWithError(URLConnection& connection, const Error& error) override {
        if (auto screen = current(connection)) screen->fetchFailed(error);
    }

private:
    // The screen, while this connection is still its fetch.
    std::shared_ptr<BoxAuthorizationViewController> current(URLConnection& connection) const {
        auto screen = screen_.lock();
        // Comparing addresses drops late events from a cancelled earlier fetch, because
        // connection_ then holds the newer connection or nothing.
        return screen && screen->connection_.get() == &connection ? screen : nullptr;
    }
    std::weak_ptr<BoxAuthorizationViewController> screen_;
};

BoxAuthorizationViewController::BoxAuthorizationViewController(URL authorizationURL, std::string redirectURI)
    : authorizationURL_(std::move(authorizationURL)), redirectURIString_(std::move(redirectURI)) {
    // The snapshot is taken before loadView switches the policy to Always; the destructor restores
    // both.
    auto& cookies = HTTPCookieStorage::shared();
    preexistingCookies_ = cookies.cookies();
    preexistingCookiePolicy_ = cookies.cookieAcceptPolicy();
}

std::shared_ptr<BoxAuthorizationViewController> BoxAuthorizationViewController::create(URL authorizationURL,
                                                                                       std::string redirectURI) {
    // Built with new because the constructor is private; the Cancel button is bound to cancel()
    // through the owning pointer.
    auto screen = std::shared_ptr<BoxAuthorizationViewController>(
        new BoxAuthorizationViewController(std::move(authorizationURL), std::move(redirectURI)));
    screen->navigationItem()->setRightBarButtonItem(
        UIBarButtonItem::itemWithSystemItem(UIBarButtonSystemItem::Cancel,
                                            targetAction(screen, &BoxAuthorizationViewController::cancel)));
    return screen;
}

BoxAuthorizationViewController::~BoxAuthorizationViewController() {
    // The pending fetch and challenge are cancelled and the web view and alert are detached, so
    // neither calls back into a screen that is going away.
    if (connection_) connection_->cancel();
    if (authenticationChallenge_) authenticationChallenge_->cancel();
    if (webView_) webView_->setDelegate({});
    if (alert_) alert_->setDelegate({});
    // Cookies are restored before the accept policy is reset.
    clearCookies();
    HTTPCookieStorage::shared().setCookieAcceptPolicy(preexistingCookiePolicy_);
}

void BoxAuthorizationViewController::loadView() {
    // While the screen lives, every cookie is accepted; the policy recorded at creation returns in
    // the destructor.
    HTTPCookieStorage::shared().setCookieAcceptPolicy(HTTPCookieAcceptPolicy::Always);
    webView_ = std::make_shared<UIWebView>();
    webView_->setScalesPageToFit(true);
    webView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    webView_->setDelegate(sharedAs<BoxAuthorizationViewController>());
    setView(webView_);
}

void BoxAuthorizationViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    // hasLoadedLoginPage_ is set by the first navigation, so reappearing does not reload the
    // authorization page over the user's progress.
    if (!hasLoadedLoginPage_) webView_->loadRequest(URLRequest(authorizationURL_));
}

void BoxAuthorizationViewController::viewWillDisappear(bool animated) {
    UIViewController::viewWillDisappear(animated);
    if (webView_) webView_->stopLoading();
    if (connection_) connection_->cancel();
    // Resetting connection_ makes Fetch::current() ignore any events the cancelled connection
    // still delivers.
    connection_.reset();
}

void BoxAuthorizationViewController::cancel() {
    // The delegate may dismiss and release the screen inside the callback; keep holds it alive
    // until the call returns.
    auto keep = sharedAs<BoxAuthorizationViewController>();
    if (auto d = delegate()) d->authorizationViewControllerDidCancel(*this);
}

void BoxAuthorizationViewController::clearCookies() {
    auto& store = HTTPCookieStorage::shared();
    for (const auto& cookie : store.cookies()) {
        // First pass: delete every cookie that is not identical to a recorded one. For example, a
        // cookie recorded with value A that now holds B is deleted here.
        const bool before = std::any_of(preexistingCookies_.begin(), preexistingCookies_.end(),
                                        [&](const HTTPCookie& old) { return sameCookieState(old, cookie); });
        if (!before) store.deleteCookie(cookie);
    }
    const auto now = store.cookies();
    for (const auto& old : preexistingCookies_) {
        const bool still = std::any_of(now.begin(), now.end(),
                                       [&](const HTTPCookie& cookie) { return sameCookieState(old, cookie); });
        // Second pass: re-add each recorded cookie now missing, including ones the first pass
        // deleted, so the example's cookie returns with value A.
        if (!still) store.setCookie(old);
    }
}

bool BoxAuthorizationViewController::isRedirectRequest(const URLRequest& request) const {
    // An empty redirect URI never matches.
    if (redirectURIString_.empty()) return false;
    auto redirect = URL::parse(redirectURIString_);
    return redirect && !redirect->scheme().empty() &&
           asciiLowercase(request.url().scheme()) == asciiLowercase(redirect->scheme());
}

bool BoxAuthorizationViewController::routeRedirect(const URLRequest& request) {
    if (auto d = delegate()) {
        // With no delegate, or no answer from it, the web view loads the request.
        if (auto answer = d->shouldLoadReceivedOAuth2RedirectRequest(*this, request)) return *answer;
    }
    return true;
}

std::optional<bool> BoxAuthorizationViewController::shouldStartLoadWithRequest(UIWebView&, const URLRequest& request,
                                                                               UIWebViewNavigationType) {
    auto keep = sharedAs<BoxAuthorizationViewController>();
    const std::string text = request.url().absoluteString();
    if (text == "about:blank") {
        // Only the screen's own page of a failure's description.
        const bool own = showingErrorPage_;
        // The flag is used up, so only the first about:blank after a failure loads and later ones
        // are refused.
        showingErrorPage_ = false;
        return own;
    }
    // The start callback comes before the redirect check, so a redirect request is announced too.
    if (auto d = delegate()) d->authorizationViewControllerDidStartLoading(*this);
    hasLoadedLoginPage_ = true;
    if (isRedirectRequest(request)) return routeRedirect(request);
    // Set after a fetched page is handed over (or a credential given): the web view's own load of
    // that page goes straight through.
    if (connectionIsTrusted_) return true;

    // The screen fetches the page itself, to see the server's challenges.
    if (connection_) connection_->cancel();
    connectionResponse_.reset();
    connectionData_.clear();
    auto fetch = std::make_shared<Fetch>(keep);
    URLRequest bounded = request;  // the page is read into memory
    bounded.setMaximumResponseLength(ServiceSettings::maximumReplyLength());
    // The certificate is checked against the system roots; an untrusted server surfaces in
    // fetchFailed.
    connection_ = URLConnection::create(bounded, fetch, ServerTrust::systemRoots(), false);
    connection_->start();
    // Refusing the web view's navigation; the page appears only when fetchFinished loads it.
    return false;
}

void BoxAuthorizationViewController::webViewDidFinishLoad(UIWebView&) {
    auto keep = sharedAs<BoxAuthorizationViewController>();
    if (auto d = delegate()) d->authorizationViewControllerDidFinishLoading(*this);
    // The next navigation is fetched by the screen again.
    connectionIsTrusted_ = false;
}

void BoxAuthorizationViewController::didFailLoadWithError(UIWebView& webView, const Error& error) {
    auto keep = sharedAs<BoxAuthorizationViewController>();
    // A policy interruption, which refused navigations like the ones handed to the fetch can
    // raise, and cancellations are not shown as failures.
    if (error.domain == WebKitErrorDomain && error.code == WebKitErrorFrameLoadInterruptedByPolicyChange) return;
    if (error.domain == kURLErrorDomain && error.code == kURLErrorCancelled) return;
    if (error.domain == kURLErrorDomain) {
        // Only the main document's failure counts, not a part of the page.
        std::string failing = error.userInfo[kURLErrorKey].toString();
        std::string main;
        if (const auto& shown = webView.request())
            main = (shown->mainDocumentURL() ? *shown->mainDocumentURL() : shown->url()).absoluteString();
        // A part of the page failing is ignored. With no shown request, main stays empty and only
        // an error with an empty failing URL counts.
        if (failing != main) return;
    }
    if (auto d = delegate()) d->authorizationViewControllerDidFinishLoading(*this);
    // Lets the coming about:blank load pass; the description is HTML-escaped so its text cannot
    // become markup.
    showingErrorPage_ = true;
    webView.loadHTMLString("<html><body><p>" + escapedForHTML(error.localizedDescription()) + "</p></body></html>",
                           std::nullopt);
}

std::optional<URLRequest> BoxAuthorizationViewController::fetchWillSendRequest(URLConnection& connection,
                                                                               URLRequest proposal) {
    // Ordinary server redirects are followed as proposed.
    if (!isRedirectRequest(proposal)) return proposal;
    // A page answered with the redirect URI (a consent form, a single-sign-on
    // return): the sign-in ends here as when the web view meets it.
    auto keep = sharedAs<BoxAuthorizationViewController>();
    if (auto d = delegate()) d->authorizationViewControllerDidStartLoading(*this);
    // endFetch runs before the cancel so Fetch drops any events the cancel delivers. Returning
    // nullopt refuses the redirect, and finishLoading pairs the start callback.
    endFetch();
    connection.cancel();
    routeRedirect(proposal);
    finishLoading();
    return std::nullopt;
}

bool BoxAuthorizationViewController::fetchReceivedChallenge(URLConnection&, const URLAuthenticationChallenge& challenge) {
    auto keep = sharedAs<BoxAuthorizationViewController>();
    const auto& space = challenge.protectionSpace();
    // A nonzero failure count means the server already refused a credential: the attempt ends with
    // an alert instead of a second prompt.
    if (challenge.previousFailureCount() >= 1) {
        challenge.cancel();
        endFetch();
        connectionIsTrusted_ = false;
        showAlert(kLoginFailureTitle,
                  localizedString("Unable to log in. Please check your username and password and try again."));
        finishLoading();
        return true;
    }
    // The protocol is compared exactly with "https".
    if (space.protocol() != "https") {
        // A password would cross the network in the clear: no prompt; the
        // server's refusal shows as the page.
        challenge.continueWithoutCredential();
        return true;
    }
    // Only one challenge waits at a time; an older one is cancelled rather than left unanswered.
    if (authenticationChallenge_) authenticationChallenge_->cancel();
    authenticationChallenge_ = challenge;
    showAlert("This page requires you to log in",
              fmt::format(fmt::runtime(localizedString("The server \"{}\" asks for your user name and password.")),
                          space.host()),
              {"Submit"}, BoxAuthorizationLoginAlertTag, UIAlertViewStyle::LoginAndPasswordInput);
    // Field 0 holds the user name and field 1 the password, as clickedButtonAtIndex reads them.
    alert_->textFieldAtIndex(0)->setPlaceholder(localizedString("Username"));
    return true;
}

void BoxAuthorizationViewController::fetchReceivedResponse(const HTTPURLResponse& response) {
    connectionResponse_ = response;
    // A new response restarts the body, so only the last response's bytes are kept.
    connectionData_.clear();
}

void BoxAuthorizationViewController::fetchReceivedData(const Data& data) {
    connectionData_.insert(connectionData_.end(), data.begin(), data.end());
}

void BoxAuthorizationViewController::fetchFinished() {
    auto keep = sharedAs<BoxAuthorizationViewController>();
    // Response and body are moved out before endFetch clears them.
    auto response = std::move(connectionResponse_);
    Data data = std::move(connectionData_);
    endFetch();
    // Without a response or a web view nothing is shown, and the flag stays unset.
    if (!response || !webView_) return;
    connectionIsTrusted_ = true;
    // Defaults are text/html and no encoding; the response URL becomes the base, so relative links
    // resolve against the fetched page.
    webView_->loadData(data, response->mimeType().value_or("text/html"), response->textEncodingName().value_or(""),
                       response->url());
}

void BoxAuthorizationViewController::fetchFailed(const Error& error) {
    auto keep = sharedAs<BoxAuthorizationViewController>();
    endFetch();
    // A cancelled authentication ends quietly, with no alert.
    if (error.domain == kURLErrorDomain && error.code == kURLErrorUserCancelledAuthentication) return;
    connectionIsTrusted_ = false;
    if (error.domain == kURLErrorDomain && error.code == kURLErrorServerCertificateUntrusted) {
        showAlert(kLoginFailureTitle,
                  localizedString("Could not complete login because the SSO server is untrusted. Please contact your "
                                  "administrator for more information."));
    } else {
        showAlert(kLoginFailureTitle, error.localizedDescription());
    }
    finishLoading();
}

// Only forgets the fetch; callers cancel the connection themselves when needed.
void BoxAuthorizationViewController::endFetch() {
    connection_.reset();
    connectionResponse_.reset();
    connectionData_.clear();
}

void BoxAuthorizationViewController::finishLoading() {
    if (auto d = delegate()) d->authorizationViewControllerDidFinishLoading(*this);
}

// The title and buttons are English texts; the message comes localized.
void BoxAuthorizationViewController::showAlert(const std::string& title, const std::string& message,
                                               std::vector<std::string> others, std::int64_t tag,
                                               UIAlertViewStyle style) {
    for (auto& other : others) other = localizedString(other);
    // With extra buttons the screen listens for the answer; a plain notice gets no delegate and a
    // single OK button.
    const bool asks = !others.empty();
    auto alert = UIAlertView::create(localizedString(title), message,
                                     asks ? std::weak_ptr<UIAlertViewDelegate>(sharedAs<BoxAuthorizationViewController>())
                                          : std::weak_ptr<UIAlertViewDelegate>(),
                                     localizedString(asks ? "Cancel" : "OK"), std::move(others));
    alert->setTag(tag);
    alert->setAlertViewStyle(style);
    // The replaced alert is detached so its buttons cannot answer a newer challenge.
    if (alert_ && alert_ != alert) alert_->setDelegate({});
    alert_ = alert;
    alert->show();
}

void BoxAuthorizationViewController::clickedButtonAtIndex(UIAlertView& alertView, std::int64_t buttonIndex) {
    auto keep = sharedAs<BoxAuthorizationViewController>();
    // The pending challenge is taken out first, so any tap consumes it and it is answered at most
    // once.
    auto challenge = std::move(authenticationChallenge_);
    authenticationChallenge_.reset();
    if (alertView.tag() != BoxAuthorizationLoginAlertTag || !challenge) return;
    if (buttonIndex == alertView.cancelButtonIndex()) {
        // Declined: the server's refusal shows as the page.
        challenge->continueWithoutCredential();
        return;
    }
    connectionIsTrusted_ = true;
    // Persistence None keeps the typed credential from being stored.
    challenge->useCredential(URLCredential(alertView.textFieldAtIndex(0)->text(), alertView.textFieldAtIndex(1)->text(),
                                           URLCredentialPersistence::None));
}
