/*
 * Hosts an OAuth 2 sign-in on a screen with a web view: setUp makes a GTMOAuth2SignIn through the
 * process-wide sign-in class and becomes its unowned delegate, the web view's delegate events are
 * passed on to that sign-in, and its two selectors come back here to show or close pages and to
 * finish. On a finish without error the keychain item is saved or removed, then the delegate's
 * selector and the completion handler run at most once. The static keychain helpers work without a
 * screen. The flow starts on the first viewWillAppear; a disappearance not caused by popView tells
 * the sign-in that the window was closed.
 */
#include "GTMOAuth2ViewControllerTouch.h"

#include <fmt/format.h>

#include <mutex>

#include "GTMOAuth2Keychain.h"
#include "platform/Clock.h"
#include "platform/DateFormatter.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/ServiceSettings.h"
#include "platform/Text.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/net/URLError.h"
#include "platform/security/SecItem.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"

using namespace platform;

namespace {

// Guards the sign-in class slot, since signInClass and setSignInClass may be called from any
// thread.
std::mutex& signInClassMutex() {
    static std::mutex mutex;
    return mutex;
}

// A function-local static, so the slot holds the standard class from its first use whatever the
// order of static initialization.
std::shared_ptr<const GTMOAuth2SignInClass>& signInClassSlot() {
    static std::shared_ptr<const GTMOAuth2SignInClass> slot = GTMOAuth2SignInClass::standard();
    return slot;
}

// Shown instead of the sign-in page when the clock is not after kEarliestPlausibleClock;
// signInDisplayRequest fills {} with the current time in UTC.
constexpr const char* kClockPage =
    "<html><body><div align=center><font size='7'>&#x231A; ?<br><i>System Clock Incorrect</i><br>{}"
    "</font></div></body></html>";

}  // namespace

// ---- the sign-in class

std::shared_ptr<const GTMOAuth2SignInClass> GTMOAuth2ViewControllerTouch::signInClass() {
    // Returns a copy of the pointer taken under the lock, so a caller keeps a whole class even if
    // another thread replaces it right after.
    std::lock_guard lock(signInClassMutex());
    return signInClassSlot();
}

void GTMOAuth2ViewControllerTouch::setSignInClass(std::shared_ptr<const GTMOAuth2SignInClass> signInClass) {
    std::lock_guard lock(signInClassMutex());
    // A null argument restores the standard class, so the slot never holds null and signInClass()
    // can always be dereferenced.
    signInClassSlot() = signInClass ? std::move(signInClass) : GTMOAuth2SignInClass::standard();
}

// ---- construction

void GTMOAuth2ViewControllerTouch::setUp(Auth auth, const URL& authorizationURL, const std::string& keychainItemName,
                                         Delegate delegate, FinishedSelector finishedSelector,
                                         CompletionHandler handler) {
    delegate_ = std::move(delegate);
    finishedSelector_ = std::move(finishedSelector);
    completionBlock_ = std::move(handler);
    keychainItemName_ = keychainItemName;
    // self() needs the screen to be owned by a shared_ptr already, which is why each factory makes
    // the shared_ptr before calling setUp.
    std::weak_ptr<GTMOAuth2ViewControllerTouch> weak = self();
    // The screen owns its sign-in; the sign-in's delegate is the screen
    // without owning it (its selectors reach the screen weakly), so a screen
    // that is never shown or finished is not kept alive by its own flow.
    std::shared_ptr<void> unowned(std::shared_ptr<void>(), static_cast<void*>(this));
    // Made through the current class, so a replacement class can supply a subclass of
    // GTMOAuth2SignIn for this screen.
    signIn_ = signInClass()->signInWithAuthentication(
        std::move(auth), authorizationURL, unowned,
        [weak](GTMOAuth2SignIn&, const std::optional<URLRequest>& request) {
            if (auto screen = weak.lock()) screen->signInDisplayRequest(request);
        },
        [weak](GTMOAuth2SignIn&, const Auth& a, const MaybeError& error) {
            if (auto screen = weak.lock()) screen->signInFinished(a, error);
        });
    std::string domain = asciiLowercase(ServiceSettings::string("Google", "WebDomain"));
    std::string host = asciiLowercase(authorizationURL.host());
    if (!domain.empty() && host.ends_with("." + domain))
        browserCookiesURL_ = URL::parse(fmt::format("https://{}/", authorizationURL.host()));
}

std::shared_ptr<GTMOAuth2ViewControllerTouch> GTMOAuth2ViewControllerTouch::self() {
    // shared_from_this yields the base type; the cast is valid because every screen is made as a
    // GTMOAuth2ViewControllerTouch.
    return std::static_pointer_cast<GTMOAuth2ViewControllerTouch>(shared_from_this());
}

std::shared_ptr<GTMOAuth2ViewControllerTouch> GTMOAuth2ViewControllerTouch::controllerWithAuthentication(
    Auth auth, const URL& authorizationURL, const std::string& keychainItemName, Delegate delegate,
    FinishedSelector finishedSelector) {
    auto screen = std::shared_ptr<GTMOAuth2ViewControllerTouch>(new GTMOAuth2ViewControllerTouch());
    screen->setUp(std::move(auth), authorizationURL, keychainItemName, std::move(delegate),
                  std::move(finishedSelector), nullptr);
    return screen;
}

std::shared_ptr<GTMOAuth2ViewControllerTouch> GTMOAuth2ViewControllerTouch::controllerWithAuthentication(
    Auth auth, const URL& authorizationURL, const std::string& keychainItemName, CompletionHandler handler) {
    auto screen = std::shared_ptr<GTMOAuth2ViewControllerTouch>(new GTMOAuth2ViewControllerTouch());
    // No delegate and no selector here, so signInFinished calls only the handler.
    screen->setUp(std::move(auth), authorizationURL, keychainItemName, nullptr, nullptr, std::move(handler));
    return screen;
}

std::shared_ptr<GTMOAuth2ViewControllerTouch> GTMOAuth2ViewControllerTouch::controllerWithScope(
    const std::string& scope, const std::string& clientID, const std::string& clientSecret,
    const std::string& keychainItemName, Delegate delegate, FinishedSelector finishedSelector) {
    // One snapshot of the class supplies both the authentication and the authorization URL, so
    // they match even if the class is replaced meanwhile.
    auto cls = signInClass();
    return controllerWithAuthentication(cls->standardGoogleAuthenticationForScope(scope, clientID, clientSecret),
                                        cls->googleAuthorizationURL(), keychainItemName, std::move(delegate),
                                        std::move(finishedSelector));
}

std::shared_ptr<GTMOAuth2ViewControllerTouch> GTMOAuth2ViewControllerTouch::controllerWithScope(
    const std::string& scope, const std::string& clientID, const std::string& clientSecret,
    const std::string& keychainItemName, CompletionHandler handler) {
    auto cls = signInClass();
    return controllerWithAuthentication(cls->standardGoogleAuthenticationForScope(scope, clientID, clientSecret),
                                        cls->googleAuthorizationURL(), keychainItemName, std::move(handler));
}

// Stops any load and clears the web view's delegate, so a web view that outlives the screen no
// longer reports to it.
GTMOAuth2ViewControllerTouch::~GTMOAuth2ViewControllerTouch() {
    if (webView_) {
        webView_->stopLoading();
        webView_->setDelegate({});
    }
}

// ---- the keychain

GTMOAuth2ViewControllerTouch::Auth GTMOAuth2ViewControllerTouch::authForGoogleFromKeychainForName(
    const std::string& keychainItemName, const std::string& clientID, const std::string& clientSecret) {
    // The authentication is returned whether or not an item was found; only its keys show what the
    // keychain held.
    auto cls = signInClass();
    auto auth = GTMOAuth2Authentication::authenticationWithServiceProvider(
        "Google", cls->googleTokenURL(), cls->nativeClientRedirectURI(), clientID, clientSecret);
    authorizeFromKeychainForName(keychainItemName, auth);
    return auth;
}

bool GTMOAuth2ViewControllerTouch::authorizeFromKeychainForName(const std::string& keychainItemName, const Auth& auth) {
    // The access token is dropped first, so after a miss the authentication holds none, and after
    // a hit only what the stored response string sets.
    auth->setAccessToken(std::nullopt);
    auto stored = GTMOAuth2Keychain::defaultKeychain()->passwordForService(keychainItemName, kGTMOAuth2KeychainAccountName);
    if (!stored) return false;
    auth->setKeysForResponseString(*stored);
    return true;
}

bool GTMOAuth2ViewControllerTouch::removeAuthFromKeychainForName(const std::string& keychainItemName) {
    return GTMOAuth2Keychain::defaultKeychain()->removePasswordForService(keychainItemName, kGTMOAuth2KeychainAccountName);
}

bool GTMOAuth2ViewControllerTouch::saveParamsToKeychainForName(const std::string& keychainItemName, const Auth& auth) {
    return saveParamsToKeychainForName(keychainItemName, std::nullopt, auth);
}

bool GTMOAuth2ViewControllerTouch::saveParamsToKeychainForName(const std::string& keychainItemName,
                                                               std::optional<std::string_view> accessibility,
                                                               const Auth& auth) {
    // An authentication that cannot authorize leaves no item behind; one
    // that can replaces the item in one write (never a delete, then an add
    // that may fail).
    if (!auth->canAuthorize()) {
        removeAuthFromKeychainForName(keychainItemName);
        return false;
    }
    // Without an explicit choice the item is readable after the first unlock and only on this
    // device.
    std::string_view access = accessibility ? *accessibility : kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly;
    return GTMOAuth2Keychain::defaultKeychain()->setPassword(auth->persistenceResponseString(), keychainItemName,
                                                             access, kGTMOAuth2KeychainAccountName);
}

// Goes through the current sign-in class, so a replacement class decides how revocation is done.
void GTMOAuth2ViewControllerTouch::revokeTokenForGoogleAuthentication(const Auth& auth) {
    signInClass()->revokeTokenForGoogleAuthentication(auth);
}

// ---- properties

void GTMOAuth2ViewControllerTouch::setProperty(const std::string& key, std::any value) {
    // An empty any removes the key, so propertyForKey then answers an empty any, just as for a key
    // never set.
    if (!value.has_value())
        properties_.erase(key);
    else
        properties_[key] = std::move(value);
}

std::any GTMOAuth2ViewControllerTouch::propertyForKey(const std::string& key) const {
    auto it = properties_.find(key);
    return it == properties_.end() ? std::any() : it->second;
}

// ---- the view

std::shared_ptr<UIWebView> GTMOAuth2ViewControllerTouch::webView() {
    // view() is called first so that the subviews built in loadView exist before they are
    // returned.
    view();
    return webView_;
}
std::shared_ptr<UIButton> GTMOAuth2ViewControllerTouch::backButton() {
    view();
    return backButton_;
}
std::shared_ptr<UIButton> GTMOAuth2ViewControllerTouch::forwardButton() {
    view();
    return forwardButton_;
}
std::shared_ptr<UIView> GTMOAuth2ViewControllerTouch::navButtonsView() {
    view();
    return navButtonsView_;
}
std::shared_ptr<UIBarButtonItem> GTMOAuth2ViewControllerTouch::rightBarButtonItem() {
    view();
    return rightBarButtonItem_;
}

void GTMOAuth2ViewControllerTouch::loadView() {
    // The layout of the page and of the history buttons, built here.
    UIViewController::loadView();
    auto root = view();
    webView_ = std::make_shared<UIWebView>(root->bounds());
    webView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    webView_->setScalesPageToFit(true);
    // The screen receives the web view's events; the destructor clears this again.
    webView_->setDelegate(self());
    root->addSubview(webView_);

    navButtonsView_ = std::make_shared<UIView>(CGRectMake(0, 0, 60, 30));
    // The buttons hold the web view weakly, so their actions keep nothing alive and do nothing
    // once it is gone.
    std::weak_ptr<UIWebView> web = webView_;
    backButton_ = UIButton::buttonWithType(UIButtonType::Custom);
    backButton_->setFrame(CGRectMake(0, 0, 30, 30));
    backButton_->setTitle("◀");
    backButton_->addTarget(
        [web](UIControl&) {
            if (auto w = web.lock()) w->goBack();
        },
        UIControlEventTouchUpInside);
    forwardButton_ = UIButton::buttonWithType(UIButtonType::Custom);
    forwardButton_->setFrame(CGRectMake(30, 0, 30, 30));
    forwardButton_->setTitle("▶");
    forwardButton_->addTarget(
        [web](UIControl&) {
            if (auto w = web.lock()) w->goForward();
        },
        UIControlEventTouchUpInside);
    navButtonsView_->addSubview(backButton_);
    navButtonsView_->addSubview(forwardButton_);
    rightBarButtonItem_ = UIBarButtonItem::itemWithCustomView(navButtonsView_);
}

void GTMOAuth2ViewControllerTouch::viewDidLoad() {
    UIViewController::viewDidLoad();
    // updateUI gives the history buttons their first enabled state from the web view's history.
    rightBarButtonItem_->setCustomView(navButtonsView_);
    navigationItem()->setRightBarButtonItem(rightBarButtonItem_);
    updateUI();
}

void GTMOAuth2ViewControllerTouch::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    // viewWillAppear can run again when the screen reappears; the flow is started only on the
    // first appearance.
    if (isViewShown_) return;
    isViewShown_ = true;
    // A translucent bar overlaps the content, so the web view moves below it: with bounds height
    // 480 and bar height 44 the web view starts 44 lower and is 436 high.
    if (auto nav = navigationController(); nav && nav->navigationBar()->isTranslucent()) {
        CGRect bounds = view()->bounds();
        double barHeight = nav->navigationBar()->frame().size.height;
        webView()->setFrame(CGRectMake(bounds.origin.x, bounds.origin.y + barHeight, bounds.size.width,
                                       bounds.size.height - barHeight));
    }
    // When the flow cannot start, the screen pops itself half a second later on the run loop; the
    // weak pointer skips this if the screen has been released by then.
    if (!signIn_->startSigningIn()) {
        std::weak_ptr<GTMOAuth2ViewControllerTouch> weak = self();
        RunLoop::current().performAfter(0.5, this, "popView", [weak] {
            if (auto screen = weak.lock()) screen->popView();
        });
    }
}

void GTMOAuth2ViewControllerTouch::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    didViewAppear_ = true;
}

void GTMOAuth2ViewControllerTouch::viewWillDisappear(bool animated) {
    UIViewController::viewWillDisappear(animated);
    // Holds the screen so it survives the calls below even if they drop its last outside owner.
    auto keep = self();
    pageLoading_.reset();
    // didDismissSelf_ is set only by popView, so here the screen went away some other way:
    // observers hear a cancelled stop and the sign-in learns the window closed.
    if (!didDismissSelf_) {
        // The person closed the screen before the end.
        if (webView_) notifyWithName(kGTMOAuth2WebViewStoppedLoading, *webView_, kGTMOAuth2WebViewCancelled);
        signIn_->windowWasClosed();
        popViewBlock_ = nullptr;
    }
    // Runs on every disappearance, whether the flow finished or not.
    clearBrowserCookies();
}

bool GTMOAuth2ViewControllerTouch::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) {
    // Guards against recursion: if the navigation controller asks this screen again while
    // answering, the inner call returns true instead of looping.
    if (isInsideShouldAutorotate_) return true;
    isInsideShouldAutorotate_ = true;
    bool answer;
    if (auto nav = navigationController())
        answer = nav->shouldAutorotateToInterfaceOrientation(orientation);
    else
        answer = UIViewController::shouldAutorotateToInterfaceOrientation(orientation);
    isInsideShouldAutorotate_ = false;
    return answer;
}

void GTMOAuth2ViewControllerTouch::updateUI() {
    if (!webView_) return;
    backButton_->setEnabled(webView_->canGoBack());
    forwardButton_->setEnabled(webView_->canGoForward());
}

void GTMOAuth2ViewControllerTouch::popView() {
    auto nav = navigationController();
    // Does nothing unless a popViewBlock is set or this screen is the navigation controller's top
    // screen, and nothing once the view is hidden, so a second call is a no-op.
    if (!popViewBlock_ && (!nav || nav->topViewController().get() != this)) return;
    if (view()->isHidden()) return;
    didDismissSelf_ = true;
    if (popViewBlock_) {
        // The block is moved out and cleared before it runs, so a popView reached from inside it
        // cannot run it twice.
        PopViewBlock block = std::move(popViewBlock_);
        popViewBlock_ = nullptr;
        block();
    } else {
        nav->popViewControllerAnimated(true);
    }
    view()->setHidden(true);
}

void GTMOAuth2ViewControllerTouch::clearBrowserCookies() {
    if (!browserCookiesURL_) return;
    HTTPCookieStorage& storage = HTTPCookieStorage::shared();
    // Deletes every cookie stored for the provider page's URL, so the next sign-in does not reuse
    // its session.
    for (const auto& cookie : storage.cookiesForURL(*browserCookiesURL_)) storage.deleteCookie(cookie);
}

// ---- what the sign-in calls

void GTMOAuth2ViewControllerTouch::signInDisplayRequest(const std::optional<URLRequest>& request) {
    // No request means the sign-in wants the page closed.
    if (!request) {
        popView();
        return;
    }
    auto web = webView();
    if (Clock::now() <= kEarliestPlausibleClock) {
        // The provider would refuse a sign-in from this clock: tell the person.
        DateFormatter formatter("yyyy-MM-dd HH:mm:ss Z", TimeZone::utc());
        web->loadHTMLString(fmt::format(kClockPage, formatter.string(Date::now())), std::nullopt);
        return;
    }
    // Remembered so that webViewDidFinishLoad can load it after the initial HTML page has shown.
    request_ = *request;
    if (!initialHTMLString_.empty())
        web->loadHTMLString(initialHTMLString_, std::nullopt);
    else
        web->loadRequest(*request);
}

void GTMOAuth2ViewControllerTouch::signInFinished(const Auth& auth, const MaybeError& error) {
    // Runs once; cancelSigningIn also sets this flag, so a finish arriving after a cancel is
    // ignored.
    if (hasCalledFinished_) return;
    hasCalledFinished_ = true;
    auto keep = self();
    // The keychain is touched only on success: an authentication that can authorize is saved, any
    // other removes the item.
    if (!error && shouldUseKeychain()) {
        if (auth->canAuthorize())
            saveParamsToKeychainForName(keychainItemName_, keychainItemAccessibility_
                                                               ? std::optional<std::string_view>(*keychainItemAccessibility_)
                                                               : std::nullopt,
                                        auth);
        else
            removeAuthFromKeychainForName(keychainItemName_);
    }
    // The callbacks are moved out and cleared before any runs, so none can run twice and a
    // callback that reenters finds none left; the selector runs only while a delegate is set.
    Delegate delegate = std::move(delegate_);
    FinishedSelector selector = std::move(finishedSelector_);
    CompletionHandler block = std::move(completionBlock_);
    delegate_.reset();
    finishedSelector_ = nullptr;
    completionBlock_ = nullptr;
    if (delegate && selector) selector(*this, auth, error);
    if (block) block(*this, auth, error);
}

void GTMOAuth2ViewControllerTouch::cancelSigningIn() {
    auto keep = self();
    // Callbacks are cleared before the sign-in is cancelled, so any finish it reports reaches
    // nobody; hasDoneFinalRedirect_ then lets every later load through without asking the sign-in.
    hasCalledFinished_ = true;
    delegate_.reset();
    finishedSelector_ = nullptr;
    completionBlock_ = nullptr;
    signIn_->cancelSigningIn();
    hasDoneFinalRedirect_ = true;
}

// ---- the web view's events

void GTMOAuth2ViewControllerTouch::notifyWithName(const char* name, UIWebView& webView,
                                                  std::optional<std::string_view> kind) {
    // Only a change between started and stopped is posted: a second start without a stop in
    // between posts nothing; the web view is identified in the userInfo by its address as an
    // integer.
    bool isStarting = std::string_view(name) == kGTMOAuth2WebViewStartedLoading;
    if (hasNotifiedWebViewStartedLoading_ == isStarting) return;  // no change
    hasNotifiedWebViewStartedLoading_ = isStarting;
    Value userInfo = Value::dictionary(
        {{std::string(kGTMOAuth2WebViewKey), Value(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&webView)))}});
    if (kind) userInfo.set(kGTMOAuth2WebViewStopKindKey, Value(*kind));
    NotificationCenter::defaultCenter().post(name, this, std::move(userInfo));
}

std::optional<bool> GTMOAuth2ViewControllerTouch::shouldStartLoadWithRequest(UIWebView&, const URLRequest& request,
                                                                            UIWebViewNavigationType) {
    // After the final redirect each load is allowed without asking the sign-in again.
    if (hasDoneFinalRedirect_) return true;
    auto keep = self();
    // When the sign-in took the request, false is returned so the web view does not load it.
    hasDoneFinalRedirect_ = signIn_->requestRedirectedToRequest(request);
    return !hasDoneFinalRedirect_;
}

void GTMOAuth2ViewControllerTouch::webViewDidStartLoad(UIWebView& webView) {
    // One background activity per load; assigning a new one ends any activity of a load still
    // marked as running.
    pageLoading_ = std::make_unique<platform::BackgroundActivity>("Google sign-in page");
    notifyWithName(kGTMOAuth2WebViewStartedLoading, webView, std::nullopt);
    updateUI();
}

void GTMOAuth2ViewControllerTouch::webViewDidFinishLoad(UIWebView& webView) {
    auto keep = self();
    auto loading = std::move(pageLoading_);  // ends after what the page's answer starts
    notifyWithName(kGTMOAuth2WebViewStoppedLoading, webView, kGTMOAuth2WebViewFinished);
    // The title is read from the page script; an empty title is skipped, and the page URL goes
    // along so the sign-in can check the host showing it.
    std::string title = webView.stringByEvaluatingJavaScriptFromString("document.title");
    if (!title.empty()) {
        std::optional<URL> page = webView.request() ? std::optional<URL>(webView.request()->url()) : std::nullopt;
        signIn_->titleChanged(title, page);
    }
    // The initial HTML is shown first, then the real request is loaded once; clearing the string
    // makes the next finish take the normal path.
    if (request_ && !initialHTMLString_.empty()) {
        initialHTMLString_.clear();
        webView.loadRequest(*request_);
        return;
    }
    signIn_->cookiesChanged();
    updateUI();
}

void GTMOAuth2ViewControllerTouch::didFailLoadWithError(UIWebView& webView, const Error& error) {
    auto keep = self();
    auto loading = std::move(pageLoading_);
    notifyWithName(kGTMOAuth2WebViewStoppedLoading, webView, kGTMOAuth2WebViewFailed);
    // Before the screen has appeared, the failure reaches the sign-in half a second later, and
    // only if the sign-in still exists; this path reports cancelled loads too.
    if (!didViewAppear_) {
        std::weak_ptr<GTMOAuth2SignIn> signIn = signIn_;
        RunLoop::current().performAfter(0.5, this, "loadFailed", [signIn, error] {
            if (auto s = signIn.lock()) s->loadFailedWithError(error);
        });
        return;
    }
    // After the screen has appeared, a cancelled load is not reported to the sign-in.
    if (error.domain == kURLErrorDomain && error.code == kURLErrorCancelled) return;
    signIn_->loadFailedWithError(error);
}
