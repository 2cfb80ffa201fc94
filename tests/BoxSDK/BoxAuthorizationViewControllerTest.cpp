// The Box sign-in screen against the stand-in's consent page over TLS: the
// redirect handed to the delegate and the sign-in that follows, the HTTP
// login of a single-sign-on page, untrusted servers, failures, and the
// cookie store left as it was found.

#include <gtest/gtest.h>

#include "BoxSDK/BoxAuthorizationViewController.h"
#include "BoxSDK/NSURLBoxURLHelper.h"
#include "BoxTestSupport.h"
#include "platform/RunLoop.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/net/URLError.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIWindow.h"

using namespace platform;
using boxtest::BoxStandIn;
using boxtest::NotificationRecorder;

namespace {

// The host of the screen: counts the callbacks and, like the Box browser,
// passes the redirect to the session and keeps the web view from loading it.
class Host : public BoxAuthorizationViewControllerDelegate {
public:
    // When set, the host passes each redirect on to start the code grant; the routing test clears
    // it.
    std::shared_ptr<BoxOAuth2Session> session;
    // False makes the redirect method answer nullopt, leaving the decision to the screen.
    bool implementsRedirect = true;
    int started = 0;
    int finished = 0;
    int cancelled = 0;
    std::vector<URL> redirects;

    void authorizationViewControllerDidStartLoading(BoxAuthorizationViewController&) override { ++started; }
    void authorizationViewControllerDidFinishLoading(BoxAuthorizationViewController&) override { ++finished; }
    void authorizationViewControllerDidCancel(BoxAuthorizationViewController&) override { ++cancelled; }
    std::optional<bool> shouldLoadReceivedOAuth2RedirectRequest(BoxAuthorizationViewController&,
                                                                const URLRequest& request) override {
        if (!implementsRedirect) return std::nullopt;
        redirects.push_back(request.url());
        if (session) session->performAuthorizationCodeGrantWithReceivedURL(request.url());
        // False keeps the web view from loading the redirect URL itself.
        return false;
    }
};

class BoxSignIn : public ::testing::Test {
protected:
    void SetUp() override {
        UIApplication::resetForTesting();
        // Every test starts with a reset application and an empty cookie store that accepts all
        // cookies. TearDown puts back the same state, so no test sees another's cookies.
        HTTPCookieStorage::shared().removeAllCookies();
        HTTPCookieStorage::shared().setCookieAcceptPolicy(HTTPCookieAcceptPolicy::Always);
        host->session = box.sdk.OAuth2Session();
    }
    void TearDown() override {
        // The screen is closed before the wipe, so cookies it puts back on closing do not carry
        // into the next test.
        close();
        HTTPCookieStorage::shared().removeAllCookies();
        HTTPCookieStorage::shared().setCookieAcceptPolicy(HTTPCookieAcceptPolicy::Always);
        UIApplication::resetForTesting();
    }

    // The screen on the page, in a navigation controller on screen.
    void open(const URL& page) {
        // The screen gets the session's redirect URI; the routing test shows that it matches
        // redirects by scheme, whatever the host part.
        screen = BoxAuthorizationViewController::create(page, box.sdk.OAuth2Session()->redirectURIString());
        screen->setDelegate(host);
        window = std::make_shared<UIWindow>();
        // Shown inside a navigation controller, whose navigation item holds the cancel button that
        // the cancel test taps.
        window->setRootViewController(UINavigationController::withRootViewController(screen));
        window->makeKeyAndVisible();
    }
    void openSignIn() { open(box.sdk.OAuth2Session()->authorizeURL()); }
    void close() {
        // Taking the screen out of the window is what the cookie test treats as closing it.
        if (window) window->setRootViewController(nullptr);
        window.reset();
        screen.reset();
    }

    const WebPage& page() { return screen->webView()->page(); }
    // Answers the position of the first link whose text matches exactly; tapLink hands that
    // position to the web view.
    std::optional<std::size_t> linkIndex(std::string_view text) {
        const auto& links = page().links();
        for (std::size_t i = 0; i < links.size(); ++i)
            if (links[i].text == text) return i;
        return std::nullopt;
    }
    // Spins the main run loop for at most 60 seconds, so page loads and callbacks can go on while
    // the test waits.
    bool waitFor(const std::function<bool()>& condition) { return RunLoop::main().runUntil(condition, 60); }
    bool waitForLink(std::string_view text) { return waitFor([&] { return linkIndex(text).has_value(); }); }
    bool tapLink(std::string_view text) {
        auto index = linkIndex(text);
        return index && screen->webView()->tapLink(*index);
    }
    // Matches the visible alert by title, because the same screen shows both the login prompt and
    // the failure alerts.
    bool waitForAlert(std::string_view title) {
        return waitFor([&] { return screen->alertView() && screen->alertView()->isVisible() &&
                                    screen->alertView()->title() == title; });
    }
    std::optional<std::string> cookieValue(std::string_view name) {
        for (auto& cookie : HTTPCookieStorage::shared().cookies())
            if (cookie.name() == name) return cookie.value();
        return std::nullopt;
    }
    // The server's record of single-sign-on login attempts, each with the user sent (null when
    // none) and the status it answered.
    nlohmann::json ssoLogins() { return box.server.command({{"cmd", "sso_logins"}})["logins"]; }

    // The true argument sets this instance apart from `plain` in the plain-HTTP test, whose page
    // never gets a password prompt.
    BoxStandIn box{true};
    std::shared_ptr<Host> host = std::make_shared<Host>();
    std::shared_ptr<BoxAuthorizationViewController> screen;
    std::shared_ptr<UIWindow> window;
};

TEST_F(BoxSignIn, GrantingAccessHandsTheRedirectToTheDelegateAndSignsIn) {
    NotificationRecorder notes(box.sdk.OAuth2Session().get());
    openSignIn();
    ASSERT_TRUE(waitForLink("Grant access"));
    EXPECT_GE(host->started, 1);
    EXPECT_GE(host->finished, 1);
    EXPECT_TRUE(screen->hasLoadedLoginPage());
    EXPECT_FALSE(screen->connectionIsTrusted()) << "the next navigation is fetched by the screen again";
    EXPECT_EQ(screen->webView()->request()->url().path(), "/oauth2/authorize")
        << "the fetched page shows with its own address as base";

    ASSERT_TRUE(tapLink("Grant access"));
    // Tapping the link leads to a redirect in the session's own scheme, which the host records and
    // passes on to the session.
    ASSERT_TRUE(waitFor([&] { return !host->redirects.empty(); }));
    const URL& redirect = host->redirects[0];
    EXPECT_EQ(redirect.scheme(), "boxsdk-" + box.sdk.OAuth2Session()->clientID());
    EXPECT_TRUE(box_queryDictionary(redirect)["code"].isString());
    // The session exchanges the code and then posts the authenticated notification.
    ASSERT_TRUE(notes.waitFor(BoxOAuth2SessionDidBecomeAuthenticatedNotification));
    EXPECT_TRUE(box.sdk.OAuth2Session()->isAuthorized());
    EXPECT_TRUE(linkIndex("Grant access")) << "the consent page stays until the host closes the screen";
    EXPECT_EQ(host->redirects.size(), 1u);
}

TEST_F(BoxSignIn, DenyingPostsTheAuthenticationErrorWithItsText) {
    NotificationRecorder notes(box.sdk.OAuth2Session().get());
    openSignIn();
    ASSERT_TRUE(waitForLink("Deny"));
    ASSERT_TRUE(tapLink("Deny"));
    ASSERT_TRUE(waitFor([&] { return !host->redirects.empty(); }));
    // The server's refusal comes back in the error query item instead of a code.
    EXPECT_EQ(box_queryDictionary(host->redirects[0])["error"], Value("access_denied"));
    ASSERT_TRUE(notes.waitFor(BoxOAuth2SessionDidReceiveAuthenticationErrorNotification));
    EXPECT_EQ(notes.named(BoxOAuth2SessionDidReceiveAuthenticationErrorNotification)[0].userInfo[BoxOAuth2AuthenticationErrorKey],
              Value("access_denied"));
    EXPECT_FALSE(box.sdk.OAuth2Session()->isAuthorized());
    // A refusal leads to no token request.
    EXPECT_TRUE(box.requestsTo("/oauth2/token").empty());
}

TEST_F(BoxSignIn, EachLoadIsDecidedByItsAddress) {
    openSignIn();
    ASSERT_TRUE(waitForLink("Grant access"));
    auto& web = *screen->webView();
    const std::string scheme = "boxsdk-" + box.sdk.OAuth2Session()->clientID();
    // Routing by address. about:blank loads with no fetch and no start callback. The session's
    // scheme goes to the delegate whatever the host, and the delegate's false is returned. With no
    // delegate answer the screen allows the load. Another scheme and an ordinary server page are
    // fetched by the screen through connection(), and the load itself is refused.
    struct Case {
        std::string url;
        bool implementsRedirect;
        bool answer;
        bool reachesDelegate;
        bool fetches;
    } cases[] = {
        {"about:blank", true, false, false, false},
        {scheme + "://boxsdkoauth2redirect?code=c&state=s", true, false, true, false},
        {scheme + "://another-host/whatever", true, false, true, false},
        {scheme + "://boxsdkoauth2redirect?code=c&state=s", false, true, false, false},
        {"boxsdk-someoneelse://boxsdkoauth2redirect?code=c", true, false, false, true},
        {box.server.url("/oauth2/authorize"), true, false, false, true},
    };
    // With no session the host only records redirects, so no grant starts between cases.
    host->session = nullptr;  // routing only
    for (const auto& c : cases) {
        host->implementsRedirect = c.implementsRedirect;
        host->redirects.clear();
        const int startedBefore = host->started;
        const bool answer = screen->shouldStartLoadWithRequest(web, URLRequest(*URL::parse(c.url)),
                                                               UIWebViewNavigationType::LinkClicked)
                                .value_or(true);
        EXPECT_EQ(answer, c.answer) << c.url;
        EXPECT_EQ(host->redirects.size(), c.reachesDelegate ? 1u : 0u) << c.url;
        EXPECT_EQ(screen->connection() != nullptr, c.fetches) << c.url;
        // Every address except about:blank calls the start callback.
        EXPECT_EQ(host->started, startedBefore + (c.url == "about:blank" ? 0 : 1)) << c.url;
        // Cancelling the fetch and then the disappear step reset the screen, so connection()
        // reflects only the next case.
        if (screen->connection()) screen->connection()->cancel();
        screen->viewWillDisappear(false);  // forgets the fetch
    }
}

TEST_F(BoxSignIn, TheRightPasswordAtTheLoginPromptShowsTheSingleSignOnPage) {
    openSignIn();
    ASSERT_TRUE(waitForLink("Use single sign-on"));
    ASSERT_TRUE(tapLink("Use single sign-on"));
    // The single-sign-on page answers with a login challenge, which the screen turns into this
    // prompt naming the host.
    ASSERT_TRUE(waitForAlert("This page requires you to log in"));
    auto alert = screen->alertView();
    EXPECT_EQ(alert->tag(), BoxAuthorizationLoginAlertTag);
    EXPECT_EQ(alert->alertViewStyle(), UIAlertViewStyle::LoginAndPasswordInput);
    EXPECT_EQ(alert->textFieldAtIndex(0)->placeholder(), "Username");
    EXPECT_NE(alert->message().find("127.0.0.1"), std::string::npos) << "the prompt names the asking host";
    EXPECT_EQ(alert->buttonTitleAtIndex(alert->cancelButtonIndex()), "Cancel");
    EXPECT_EQ(alert->buttonTitleAtIndex(alert->firstOtherButtonIndex()), "Submit");

    alert->textFieldAtIndex(0)->setText("employee");
    alert->textFieldAtIndex(1)->setText("correct horse");
    // Submit answers the challenge with the texts of the two fields.
    ASSERT_TRUE(alert->tapButtonAtIndex(alert->firstOtherButtonIndex()));
    ASSERT_TRUE(waitFor([&] { return screen->webView()->request() &&
                                     screen->webView()->request()->url().path() == "/sso/login" &&
                                     linkIndex("Grant access"); }));
    // The first request, sent with no user, was refused with 401; the retry with the user got 200.
    EXPECT_EQ(ssoLogins(), nlohmann::json::parse(R"([{"user": null, "status": 401},
                                                    {"user": "employee", "status": 200}])"));

    // The credential answered that challenge only: nothing kept it.
    auto again = URLConnection::sendSynchronousRequest(URLRequest(*URL::parse(box.server.url("/sso/login"))));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->response.statusCode(), 401);
}

TEST_F(BoxSignIn, AWrongPasswordEndsInTheLoginFailureAlert) {
    openSignIn();
    ASSERT_TRUE(waitForLink("Use single sign-on"));
    ASSERT_TRUE(tapLink("Use single sign-on"));
    ASSERT_TRUE(waitForAlert("This page requires you to log in"));
    auto prompt = screen->alertView();
    prompt->textFieldAtIndex(0)->setText("employee");
    prompt->textFieldAtIndex(1)->setText("wrong");
    ASSERT_TRUE(prompt->tapButtonAtIndex(prompt->firstOtherButtonIndex()));
    // The server refuses the wrong password, and the screen shows this alert instead of prompting
    // again.
    ASSERT_TRUE(waitForAlert("Login Failure"));
    EXPECT_EQ(screen->alertView()->message(),
              "Unable to log in. Please check your username and password and try again.");
    EXPECT_EQ(screen->alertView()->numberOfButtons(), 1);
    EXPECT_EQ(screen->alertView()->buttonTitleAtIndex(0), "OK");
    // The fetch is dropped, and the trusted flag stays off.
    EXPECT_FALSE(screen->connection());
    EXPECT_FALSE(screen->connectionIsTrusted());
    EXPECT_EQ(ssoLogins().size(), 2u) << "the second refusal is not answered again";
    EXPECT_TRUE(linkIndex("Use single sign-on")) << "the page stays as it was";
}

TEST_F(BoxSignIn, DecliningThePromptShowsTheServersRefusal) {
    openSignIn();
    ASSERT_TRUE(waitForLink("Use single sign-on"));
    ASSERT_TRUE(tapLink("Use single sign-on"));
    ASSERT_TRUE(waitForAlert("This page requires you to log in"));
    auto prompt = screen->alertView();
    // Cancel lets the 401 answer itself load, so its text shows in the page.
    ASSERT_TRUE(prompt->tapButtonAtIndex(prompt->cancelButtonIndex()));
    ASSERT_TRUE(waitFor([&] { return page().text().find("401 Authorization Required") != std::string::npos; }));
}

TEST_F(BoxSignIn, AnUntrustedServerGetsTheSingleSignOnAlertAndNoWayToContinue) {
    // A TLS server whose certificate comes from another authority.
    mocks::MockServer untrusted({.tls = true, .certificate = mocks::MockServer::Certificate::OtherCA});
    untrusted.route("GET", "/sso", {.headers = {{"Content-Type", "text/html"}}, .body = "<a href=\"/x\">Sign in</a>"});
    openSignIn();
    ASSERT_TRUE(waitForLink("Grant access"));
    screen->webView()->loadRequest(URLRequest(*URL::parse(untrusted.url("/sso"))));
    ASSERT_TRUE(waitForAlert("Login Failure"));
    auto alert = screen->alertView();
    EXPECT_EQ(alert->message(),
              "Could not complete login because the SSO server is untrusted. Please contact your administrator for "
              "more information.");
    ASSERT_EQ(alert->numberOfButtons(), 1) << "no Continue: nobody can accept an untrusted certificate";
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "OK");
    EXPECT_TRUE(untrusted.requests().empty()) << "nothing crossed the untrusted connection";
    EXPECT_TRUE(linkIndex("Grant access")) << "the page stays";
}

TEST_F(BoxSignIn, APlainHttpServerNeverGetsAPasswordPrompt) {
    BoxStandIn plain;
    HTTPCookieStorage::shared().removeAllCookies();
    // The page is opened directly instead of through the sign-in URL.
    open(*URL::parse(plain.server.url("/sso/login")));
    ASSERT_TRUE(waitFor([&] { return page().text().find("401 Authorization Required") != std::string::npos; }));
    // The 401 shows only as page text, and no alert was ever made.
    EXPECT_FALSE(screen->alertView());
}

TEST_F(BoxSignIn, AFailedFetchShowsItsDescription) {
    int port = 0;
    {
        // The server is destroyed at the end of this block, so connecting to its port afterwards
        // fails.
        mocks::MockServer gone;
        port = gone.port();
    }
    openSignIn();
    ASSERT_TRUE(waitForLink("Grant access"));
    const int finishedBefore = host->finished;
    screen->webView()->loadRequest(URLRequest(*URL::parse("http://127.0.0.1:" + std::to_string(port) + "/")));
    ASSERT_TRUE(waitForAlert("Login Failure"));
    EXPECT_EQ(screen->alertView()->message(), urlErrorDescription(kURLErrorCannotConnectToHost));
    // A failed fetch still counts as one finished load for the delegate.
    EXPECT_EQ(host->finished, finishedBefore + 1);
}

TEST_F(BoxSignIn, OnlyTheMainDocumentsFailureShowsInThePage) {
    openSignIn();
    ASSERT_TRUE(waitForLink("Grant access"));
    auto& web = *screen->webView();
    const std::string main = web.request()->url().absoluteString();
    // Each case calls didFailLoadWithError directly. A WebKitErrorDomain 102 error, a cancellation
    // and a timeout of a subresource are ignored. Only a failure on the main document's URL calls
    // the finish callback and writes the error's description into the page.
    struct Case {
        const char* what;
        Error error;
        bool shows;
    } cases[] = {
        {"interrupted frame", Error::withDescription(WebKitErrorDomain, 102, "Frame load interrupted"), false},
        {"cancelled", makeURLError(kURLErrorCancelled, main), false},
        {"a picture of the page", makeURLError(kURLErrorTimedOut, box.server.url("/logo.png")), false},
        {"the page", makeURLError(kURLErrorTimedOut, main), true},
    };
    for (const auto& c : cases) {
        const int finishedBefore = host->finished;
        screen->didFailLoadWithError(web, c.error);
        EXPECT_EQ(host->finished, finishedBefore + (c.shows ? 1 : 0)) << c.what;
        if (!c.shows) continue;
        ASSERT_TRUE(waitFor([&] { return page().text().find(c.error.localizedDescription()) != std::string::npos; }))
            << c.what;
    }
}

TEST_F(BoxSignIn, CancelTellsTheDelegate) {
    openSignIn();
    // The cancel control is the navigation item's right button; tapping it reaches the delegate's
    // cancel callback once.
    auto cancel = screen->navigationItem()->rightBarButtonItem();
    ASSERT_TRUE(cancel);
    ASSERT_TRUE(cancel->tap());
    EXPECT_EQ(host->cancelled, 1);
}

TEST_F(BoxSignIn, TheCookieStoreIsLeftAsItWasFound) {
    auto& store = HTTPCookieStorage::shared();
    const URL site = *URL::parse(box.server.baseURL() + "/");
    // Before opening, the store gets a plain cookie, a secure box_visitor cookie that the sign-in
    // page will replace, and a Never policy; closing must bring all three back.
    store.setCookiesFromResponse(HTTPHeaderFields{{"Set-Cookie", "kept=1; Path=/"}}, site);
    store.setCookiesFromResponse(HTTPHeaderFields{{"Set-Cookie", "box_visitor=before; Path=/; Secure"}}, site);
    store.setCookieAcceptPolicy(HTTPCookieAcceptPolicy::Never);

    openSignIn();
    ASSERT_TRUE(waitForLink("Grant access"));
    EXPECT_EQ(store.cookieAcceptPolicy(), HTTPCookieAcceptPolicy::Always) << "the sign-in pages may set cookies";
    ASSERT_TRUE(cookieValue("box_visitor"));
    EXPECT_NE(*cookieValue("box_visitor"), "before") << "the page replaced it";
    // A cookie added while the screen is open, which closing must remove together with the page's
    // replacement.
    store.setCookiesFromResponse(HTTPHeaderFields{{"Set-Cookie", "session=new; Path=/"}}, site);

    // Closing restores both the cookies and the Never policy.
    close();
    EXPECT_EQ(cookieValue("kept"), "1");
    EXPECT_EQ(cookieValue("box_visitor"), "before");
    EXPECT_FALSE(cookieValue("session")) << "set during sign-in";
    EXPECT_EQ(store.cookieAcceptPolicy(), HTTPCookieAcceptPolicy::Never);
}

}  // namespace
