// The sign-in flow and the sign-in screen against the Google stand-in: the
// page request, the answers a page may give (and those it must not be able
// to give), the code exchange with PKCE, the e-mail fetch, the keychain item,
// the reachability watch, and the screen in a window driven like a person.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "OAuthTestSupport.h"
#include "google/GTMOAuth2Keychain.h"
#include "google/GTMOAuth2SignIn.h"
#include "google/GTMOAuth2ViewControllerTouch.h"
#include "platform/Clock.h"
#include "platform/NetworkReachability.h"
#include "platform/PercentEncoding.h"
#include "platform/security/Keychain.h"
#include "platform/ui/Console.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIWindow.h"

using fetchtest::runUntil;
using oauthtest::GoogleStandInTest;
using oauthtest::Heard;
using platform::Error;
using platform::URL;
using platform::URLRequest;
using platform::Value;

namespace {

// Keychain item name shared by the screen tests and the sign-in class test. Each fixture gives its
// test a fresh application home, and the keychain store lives there, so reusing the name carries
// no item from one test to the next.
constexpr const char* kItemName = "Zentak Quarlo";

// What a sign-in told its delegate.
struct FlowLog {
    // Every call of the web-request selector appends here: a request is a page to show, nullopt is
    // an order to close it. After startSigningIn, index 0 is therefore the consent page, and a
    // later nullopt records the close.
    std::vector<std::optional<URLRequest>> shown;  // none: close
    // Counts calls of the finished selector, so tests can check the delegate is told exactly once.
    int finished = 0;
    // The error of the latest finish; each finish overwrites it, and nullopt means success.
    std::optional<Error> error;
    // Only fills the delegate argument of create; no test reads the int it points to.
    std::shared_ptr<int> delegate = std::make_shared<int>(0);

    // The lambda captures this, so the log must outlive any use of the selector; each test keeps
    // the log on its stack beside the sign-in.
    GTMOAuth2SignIn::WebRequestSelector show() {
        return [this](GTMOAuth2SignIn&, const std::optional<URLRequest>& r) { shown.push_back(r); };
    }
    // The authentication argument is ignored; tests read the result through
    // signIn->authentication() instead.
    GTMOAuth2SignIn::FinishedSelector done() {
        return [this](GTMOAuth2SignIn&, const std::shared_ptr<GTMOAuth2Authentication>&, const std::optional<Error>& e) {
            ++finished;
            error = e;
        };
    }
};

// Decodes a URL's query with the same form-response parser the authentication uses, so the test
// sees the parameters as the library would read them. A URL without a query is parsed as the empty
// string.
std::map<std::string, std::string> queryOf(const URL& url) {
    std::map<std::string, std::string> out;
    auto parsed = GTMOAuth2Authentication::dictionaryWithResponseString(url.query().value_or(""));
    for (const auto& [k, v] : parsed->asDictionary()) out[k] = v.asString();
    return out;
}


}  // namespace

class GTMOAuth2SignInTest : public GoogleStandInTest {
protected:
    std::shared_ptr<GTMOAuth2SignIn> startFlow(FlowLog& log, const std::string& scope) {
        auto auth = GTMOAuth2SignIn::standardGoogleAuthenticationForScope(scope, setting("ClientID"),
                                                                          setting("ClientSecret"));
        auto signIn = GTMOAuth2SignIn::create(auth, GTMOAuth2SignIn::googleAuthorizationURL(), log.delegate,
                                              log.show(), log.done());
        EXPECT_TRUE(signIn->startSigningIn());
        return signIn;
    }
    // The consent page's "Allow" as a browser would follow it: the answer
    // page's title.
    std::string allow(const URLRequest& page) {
        std::string consent = fetch(page.url().absoluteString());
        // The Allow link is taken to be the first href attribute on the consent page; 6 is the
        // length of href=" and the value runs to the next double quote.
        std::size_t at = consent.find("href=\"");
        std::string href = consent.substr(at + 6, consent.find('"', at + 6) - at - 6);
        std::string approval = fetch(accountsURL(href));
        std::size_t t = approval.find("<title>");
        // 7 is the length of "<title>"; the title text runs up to the closing tag.
        std::string title = approval.substr(t + 7, approval.find("</title>") - t - 7);
        std::size_t amp;
        while ((amp = title.find("&amp;")) != std::string::npos) title.replace(amp, 5, "&");
        return title;
    }
    std::string fetch(const std::string& url) {
        fetchtest::Reports reports;
        auto fetcher = GTMHTTPFetcher::fetcherWithURLString(url);
        fetcher->beginFetchWithCompletionHandler(reports.block());
        // Spins the run loop until the fetch reports. If it never does, a failure is recorded and
        // whatever data arrived is returned.
        EXPECT_TRUE(runUntil([&] { return reports.done(); }));
        return fetchtest::text(reports.data);
    }
    // The authorization URL; its host is the only one whose page titles titleChanged accepts as
    // answers.
    URL pageURL() { return GTMOAuth2SignIn::googleAuthorizationURL(); }
};

TEST_F(GTMOAuth2SignInTest, EndpointsAndPageRequest) {
    EXPECT_EQ(GTMOAuth2SignIn::googleTokenURL().absoluteString(), accountsURL("/o/oauth2/token"));
    EXPECT_EQ(GTMOAuth2SignIn::googleRevocationURL().absoluteString(), accountsURL("/o/oauth2/revoke"));
    EXPECT_EQ(GTMOAuth2SignIn::googleUserInfoURL().absoluteString(), apisURL("/oauth2/v1/userinfo"));
    EXPECT_EQ(GTMOAuth2SignIn::googleUserInfoEmailScope(), scopeURL("userinfo.email"));

    FlowLog log;
    auto signIn = startFlow(log, scopeURL("drive.file"));
    EXPECT_TRUE(signIn->shouldFetchGoogleUserEmail());  // the accounts host lies in the web domain
    ASSERT_EQ(log.shown.size(), 1u);
    ASSERT_TRUE(log.shown[0]);
    const URL& url = log.shown[0]->url();
    EXPECT_EQ(url.host(), pageURL().host());
    EXPECT_EQ(url.path(), "/o/oauth2/auth");
    auto q = queryOf(url);
    EXPECT_EQ(q["response_type"], "code");
    EXPECT_EQ(q["client_id"], setting("ClientID"));
    EXPECT_EQ(q["redirect_uri"], "urn:ietf:wg:oauth:2.0:oob");
    // The user-info e-mail scope is appended after the requested scope, joined by a single space.
    EXPECT_EQ(q["scope"], scopeURL("drive.file") + " " + scopeURL("userinfo.email"));
    EXPECT_EQ(q["state"], signIn->requestState());
    // The state must be long enough that it cannot be guessed, and the page request carries
    // exactly the value the sign-in keeps.
    EXPECT_GE(q["state"].size(), 32u);
    EXPECT_EQ(q["code_challenge_method"], "S256");
    // With S256, the challenge is the unpadded base64url SHA-256 of the verifier, which is always
    // 43 characters.
    EXPECT_EQ(q["code_challenge"].size(), 43u);
    // Two flows never share a state.
    FlowLog other;
    EXPECT_NE(startFlow(other, scopeURL("drive.file"))->requestState(), signIn->requestState());

    // An authorization URL with a query of its own keeps it.
    auto withQuery = GTMOAuth2SignIn::mutableURLRequestWithURL(*URL::parse("https://h.localhost:8/p?hl=en"), "a=1");
    EXPECT_EQ(withQuery.url().absoluteString(), "https://h.localhost:8/p?hl=en&a=1");
    EXPECT_EQ(GTMOAuth2SignIn::mutableURLRequestWithURL(*URL::parse("https://h.localhost/p"), "").url().absoluteString(),
              "https://h.localhost/p");
    // The native redirect is never a redirect.
    EXPECT_FALSE(signIn->requestRedirectedToRequest(URLRequest(*URL::parse("urn:ietf:wg:oauth:2.0:oob?code=x"))));
}

TEST_F(GTMOAuth2SignInTest, TheAllowedPageGivesTokensAndTheEmail) {
    FlowLog log;
    auto signIn = startFlow(log, scopeURL("drive.file"));
    // Counts kGTMOAuth2UserSignedIn notifications posted with this sign-in as their object.
    Heard signedIn(kGTMOAuth2UserSignedIn, signIn.get());
    std::string title = allow(*log.shown[0]);
    // rfind with position 0 is a prefix test: the answer page's title must start with "Success
    // state=".
    ASSERT_EQ(title.rfind("Success state=", 0), 0u) << title;

    // True means the title was taken as the answer. It also closes the page, which shows up as the
    // nullopt pushed into log.shown.
    EXPECT_TRUE(signIn->titleChanged(title, pageURL()));
    EXPECT_EQ(signedIn.count, 1);
    ASSERT_EQ(log.shown.size(), 2u);
    EXPECT_FALSE(log.shown[1]);  // the page closes
    // A second answer is taken as handled and starts nothing.
    EXPECT_TRUE(signIn->titleChanged(title, pageURL()));
    // Waits for both the code exchange and the e-mail fetch; the finished selector fires only
    // after both.
    ASSERT_TRUE(runUntil([&] { return log.finished > 0; }));
    EXPECT_FALSE(log.error) << log.error->description();
    EXPECT_EQ(log.finished, 1);
    auto auth = signIn->authentication();
    EXPECT_EQ(auth->userEmail(), "zentak.tester@example.com");
    // The verified flag is kept as the string "1", not as a bool.
    EXPECT_EQ(auth->userEmailIsVerified(), "1");
    EXPECT_TRUE(auth->refreshToken());
    EXPECT_TRUE(auth->accessToken());
    EXPECT_TRUE(auth->expirationDate());
    EXPECT_FALSE(auth->code());  // used once
    // The PKCE verifier is removed from the extra token parameters once the exchange has used it.
    EXPECT_FALSE(auth->additionalTokenRequestParameters().contains("code_verifier"));
    auto requests = tokenRequests();
    ASSERT_EQ(requests.size(), 1u);  // the second title sent nothing
    EXPECT_EQ(requests[0]["grant_type"], "authorization_code");
    EXPECT_EQ(requests[0]["status"], 200);
    // Lets real time pass so that a late second finish would show in the count.
    fetchtest::runRealFor(0.2);
    EXPECT_EQ(log.finished, 1);
}

TEST_F(GTMOAuth2SignInTest, AnswersThatAreNoAnswer) {
    FlowLog log;
    auto signIn = startFlow(log, scopeURL("drive.file"));
    std::string state = signIn->requestState();
    // None of these is an answer: a bare "Success", the consent page's own title, a state with an
    // empty code, and a state with a scope but no code. Each must return false and send nothing.
    for (const std::string& title : {std::string("Success"), std::string("Request for Permission"),
                                     "Success state=" + state + "&code=", "Success state=" + state + "&scope=x"}) {
        EXPECT_FALSE(signIn->titleChanged(title, pageURL())) << title;
    }
    // Any page can title itself so: only the authorization host's count.
    EXPECT_FALSE(signIn->titleChanged("Success state=" + state + "&code=abc", URL::parse("https://evil.localhost/x")));
    // Without a URL, the title's origin cannot be checked, so it is refused like a foreign host.
    EXPECT_FALSE(signIn->titleChanged("Success state=" + state + "&code=abc", std::nullopt));
    // A refused title leaves the flow untouched: no callback handled, no finish, no code, no token
    // request.
    EXPECT_FALSE(signIn->hasHandledCallback());
    EXPECT_EQ(log.finished, 0);
    EXPECT_FALSE(signIn->authentication()->code());
    EXPECT_EQ(tokenRequests().size(), 0u);
}

TEST_F(GTMOAuth2SignInTest, RefusedAnswers) {
    struct Case {
        const char* name;
        std::string answer;  // after "Title " ; {S} is the flow's state
        std::int64_t code;
        std::string errorText;
        bool fetches;
    } cases[] = {
        {"error only", "error=access_denied&state={S}", kGTMOAuth2ErrorAuthorizationFailed, "access_denied", false},
        {"another state", "code=abc&state=forged", kGTMOAuth2ErrorAuthorizationFailed, "state_mismatch", false},
        {"no state", "code=abc", kGTMOAuth2ErrorAuthorizationFailed, "state_mismatch", false},
        {"unknown code", "code=abc&state={S}", 400, "", true},
    };
    for (const auto& c : cases) {
        FlowLog log;
        auto signIn = startFlow(log, scopeURL("drive.file"));
        std::string answer = c.answer;
        // Only the first {S} is replaced; no case holds more than one.
        if (auto at = answer.find("{S}"); at != std::string::npos) answer.replace(at, 3, signIn->requestState());
        std::size_t before = tokenRequests().size();
        // The title prefix need not be "Success". A title carrying an error or a code is consumed
        // (returns true) even when the flow then fails on it.
        EXPECT_TRUE(signIn->titleChanged("Denied " + answer, pageURL())) << c.name;
        ASSERT_TRUE(runUntil([&] { return log.finished > 0; })) << c.name;
        ASSERT_TRUE(log.error) << c.name;
        EXPECT_EQ(log.error->code, c.code) << c.name;
        if (!c.errorText.empty()) {
            EXPECT_EQ(log.error->userInfo["error"].toString(), c.errorText) << c.name;
        }
        EXPECT_EQ(tokenRequests().size(), before + (c.fetches ? 1 : 0)) << c.name;
        // A refused answer leaves the authentication unable to authorize.
        EXPECT_FALSE(signIn->authentication()->canAuthorize()) << c.name;
    }
}

TEST_F(GTMOAuth2SignInTest, AnAnswerCannotPlantATokenAndTheCodeWantsItsVerifier) {
    FlowLog log;
    auto signIn = startFlow(log, scopeURL("drive.file"));
    std::string title = allow(*log.shown[0]);
    // The real code, with a token of someone else's beside it; and the
    // verifier swapped, as a second client that caught the code would have it.
    EXPECT_TRUE(signIn->titleChanged(title + "&refresh_token=planted&access_token=planted", pageURL()));
    ASSERT_TRUE(runUntil([&] { return log.finished > 0; }));
    EXPECT_FALSE(log.error);
    EXPECT_NE(signIn->authentication()->refreshToken(), "planted");
    EXPECT_NE(signIn->authentication()->accessToken(), "planted");

    FlowLog stolen;
    auto victim = startFlow(stolen, scopeURL("drive.file"));
    std::string victimTitle = allow(*stolen.shown[0]);
    // The answer is the title's last space-separated word, e.g. "state=S&code=C" out of "Success
    // state=S&code=C".
    auto code = GTMOAuth2Authentication::dictionaryWithResponseString(victimTitle.substr(victimTitle.rfind(' ') + 1));
    auto thief = clientAuth();
    thief->setCode((*code)["code"].asString());
    thief->setAdditionalTokenRequestParameters(Value::dictionary({{"code_verifier", std::string(50, 'x')}}));
    std::optional<Error> heard;
    bool done = false;
    // The thief authentication is its own delegate; the handler records only the error.
    thief->beginTokenFetchWithDelegate(thief, [&](auto&, auto&, const std::optional<Error>& e) {
        heard = e;
        done = true;
    });
    ASSERT_TRUE(runUntil([&] { return done; }));
    ASSERT_TRUE(heard);
    // The error's userInfo carries the token endpoint's JSON body under "json".
    EXPECT_EQ(heard->userInfo["json"]["error"].asString(), "invalid_grant");
    // Ends the victim flow, which never got its answer, so nothing of it is left running.
    victim->cancelSigningIn();
}

TEST_F(GTMOAuth2SignInTest, ClosingTheWindowEndsOnceAndCancelEndsSilently) {
    FlowLog log;
    auto signIn = startFlow(log, scopeURL("drive.file"));
    signIn->windowWasClosed();
    // A second close finds the flow already ended and reports nothing.
    signIn->windowWasClosed();
    EXPECT_EQ(log.finished, 1);
    ASSERT_TRUE(log.error);
    EXPECT_EQ(log.error->domain, kGTMOAuth2ErrorDomain);
    EXPECT_EQ(log.error->code, kGTMOAuth2ErrorWindowClosed);

    FlowLog cancelled;
    auto other = startFlow(cancelled, scopeURL("drive.file"));
    // Cancelling closes the page (the nullopt in shown[1]) but never calls the finished selector,
    // and a later window close stays silent too.
    other->cancelSigningIn();
    EXPECT_EQ(cancelled.finished, 0);
    ASSERT_EQ(cancelled.shown.size(), 2u);
    EXPECT_FALSE(cancelled.shown[1]);
    other->windowWasClosed();
    EXPECT_EQ(cancelled.finished, 0);
}

TEST_F(GTMOAuth2SignInTest, PageLoadFailures) {
    FlowLog log;
    auto signIn = startFlow(log, scopeURL("drive.file"));
    // The failing URL lies on another host, so it is not the sign-in's page: the call returns
    // false and the flow goes on.
    Error elsewhere = platform::makeURLError(-1004, "https://elsewhere.localhost/o/oauth2/auth");
    EXPECT_FALSE(signIn->loadFailedWithError(elsewhere));
    EXPECT_EQ(log.finished, 0);
    // A failure of the shown page itself ends the flow, and its error code passes to the delegate
    // unchanged.
    Error page = platform::makeURLError(-1004, log.shown[0]->url().absoluteString());
    EXPECT_TRUE(signIn->loadFailedWithError(page));
    EXPECT_EQ(log.finished, 1);
    EXPECT_EQ(log.error->code, -1004);
}

TEST_F(GTMOAuth2SignInTest, NetworkLossIsToldAfterTheTimeoutOnly) {
    // Under the manual clock, time moves only through Clock::advance, so the loss timeout is
    // crossed exactly where the test says.
    platform::ManualTimeScope clock;
    const std::string host = pageURL().host();
    FlowLog log;
    auto signIn = startFlow(log, scopeURL("drive.file"));
    Heard lost(kGTMOAuthNetworkLost, signIn.get());
    Heard found(kGTMOAuthNetworkFound, signIn.get());
    // Runs whatever is due on the run loop without waiting, so reachability callbacks and timers
    // due at the current manual time fire.
    auto settle = [] { platform::RunLoop::current().runFor(0); };

    // Away for less than the timeout: nothing.
    platform::NetworkReachability::setStateForTesting(host, 0);
    settle();
    // 29 seconds away, then back, then 10 more: 39 seconds pass in all, but the network returned
    // first, so no loss is told. Together with the 31 below, this places the timeout between 29
    // and 31 seconds.
    platform::Clock::advance(29);
    settle();
    platform::NetworkReachability::setStateForTesting(host, platform::NetworkReachability::kReachable);
    settle();
    platform::Clock::advance(10);
    settle();
    EXPECT_EQ(lost.count, 0);
    EXPECT_EQ(found.count, 0);

    // Longer: one loss, then one return.
    platform::NetworkReachability::setStateForTesting(host, platform::NetworkReachability::kReachable |
                                                                platform::NetworkReachability::kConnectionRequired);
    settle();
    platform::Clock::advance(31);
    settle();
    // After the loss has been told once, staying away for a further 60 seconds tells nothing more.
    platform::Clock::advance(60);
    settle();
    EXPECT_EQ(lost.count, 1);
    EXPECT_EQ(found.count, 0);
    platform::NetworkReachability::setStateForTesting(host, platform::NetworkReachability::kReachable);
    settle();
    // Found is posted only after a loss was told; the earlier short outage gave no found.
    EXPECT_EQ(found.count, 1);
    // Clears the test state for the host so later tests see real reachability.
    platform::NetworkReachability::setStateForTesting(host, std::nullopt);
    signIn->cancelSigningIn();
}

TEST_F(GTMOAuth2SignInTest, RevocationReachesTheServiceAndResets) {
    auto tokens = issueTokens(scopeURL("drive.file"));
    auto auth = clientAuth();
    auth->setRefreshToken(tokens["refresh_token"].get<std::string>());
    auth->setUserEmail("zentak.tester@example.com");
    GTMOAuth2SignIn::revokeTokenForGoogleAuthentication(auth);
    EXPECT_FALSE(auth->canAuthorize());
    EXPECT_FALSE(auth->userEmail());
    ASSERT_TRUE(runUntil([&] { return server_.command({{"cmd", "google_oauth_state"}})["revoked"] == 1; }));
}

// ---- the screen

class GTMOAuth2ScreenTest : public GTMOAuth2SignInTest {
protected:
    // The window and its root controller exist before each test; present puts the screen above the
    // root.
    void SetUp() override {
        window = std::make_shared<platform::UIWindow>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // Dismisses a screen a failed test left up, before the window goes away.
        if (root->presentedViewController()) root->dismissViewControllerAnimated(false);
        window.reset();
    }
    std::shared_ptr<GTMOAuth2ViewControllerTouch> present(int& calls, std::optional<Error>& error,
                                                          std::shared_ptr<GTMOAuth2Authentication>& result) {
        // The fixed item name makes a finished sign-in save into that keychain item. The callback
        // captures the test's locals by reference, so they must outlive the screen.
        auto screen = GTMOAuth2ViewControllerTouch::controllerWithScope(
            scopeURL("drive.file"), setting("ClientID"), setting("ClientSecret"), kItemName, root,
            [&](GTMOAuth2ViewControllerTouch&, const std::shared_ptr<GTMOAuth2Authentication>& a,
                const std::optional<Error>& e) {
                ++calls;
                error = e;
                result = a;
            });
        root->presentViewController(screen, false);
        return screen;
    }
    std::string keychainText() {
        // Reads the item saved under the name with account "OAuth"; the empty string means there
        // is no item.
        return GTMOAuth2Keychain::defaultKeychain()->passwordForService(kItemName, "OAuth").value_or("");
    }

    std::shared_ptr<platform::UIViewController> root = std::make_shared<platform::UIViewController>();
    std::shared_ptr<platform::UIWindow> window;
};

TEST_F(GTMOAuth2ScreenTest, APersonAllowsAndTheTokensAreKept) {
    int calls = 0;
    std::optional<Error> error;
    std::shared_ptr<GTMOAuth2Authentication> auth;
    auto screen = present(calls, error, auth);
    ASSERT_TRUE(runUntil([&] { return screen->webView()->page().title() == "Request for Permission"; }));

    platform::Console console;
    // The console renders the key window as text and runs commands such as "tap Allow" as a person
    // would.
    auto shown = console.render();
    EXPECT_NE(shown.find("Allow"), std::string::npos) << shown;
    auto tapped = console.execute("tap Allow");
    EXPECT_TRUE(tapped.ok) << tapped.output;
    ASSERT_TRUE(runUntil([&] { return calls > 0; }));
    EXPECT_EQ(calls, 1);
    ASSERT_FALSE(error) << error->description();
    EXPECT_EQ(auth->userEmail(), "zentak.tester@example.com");

    // The item holds the stored form: the refresh token, never the access token.
    std::string stored = keychainText();
    EXPECT_EQ(stored, auth->persistenceResponseString());
    EXPECT_NE(stored.find("refresh_token="), std::string::npos);
    EXPECT_EQ(stored.find("access_token"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(platform::Keychain::storePath().c_str(), &st), 0);
    // The keychain store file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    // The store lies under the Library directory of the test's private home.
    EXPECT_EQ(platform::Keychain::storePath().string().rfind((home_.path() / "Library").string(), 0), 0u);

    // The presenter dismisses the screen: no second report.
    root->dismissViewControllerAnimated(false);
    fetchtest::runRealFor(0.2);
    EXPECT_EQ(calls, 1);

    // A later start restores it without an access token; the first request refreshes.
    auto restored = GTMOAuth2ViewControllerTouch::authForGoogleFromKeychainForName(kItemName, setting("ClientID"),
                                                                                   setting("ClientSecret"));
    EXPECT_TRUE(restored->canAuthorize());
    EXPECT_FALSE(restored->accessToken());
    EXPECT_EQ(restored->userEmail(), "zentak.tester@example.com");
    EXPECT_EQ(restored->scope(), auth->scope());
    fetchtest::Reports reports;
    auto fetcher = GTMHTTPFetcher::fetcherWithURLString(apisURL("/oauth2/v1/userinfo"));
    fetcher->setAuthorizer(restored);
    fetcher->beginFetchWithCompletionHandler(reports.block());
    ASSERT_TRUE(runUntil([&] { return reports.done(); }));
    EXPECT_FALSE(reports.error);
    auto requests = tokenRequests();
    // The first token request was the sign-in's code exchange. The restored authentication had no
    // access token, so the user-info fetch first refreshed.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["grant_type"], "refresh_token");

    // Signing out removes the item; a restore then cannot authorize.
    EXPECT_TRUE(GTMOAuth2ViewControllerTouch::removeAuthFromKeychainForName(kItemName));
    // Once the item is gone, a restore has no refresh token to authorize with, whatever client is
    // given.
    EXPECT_FALSE(GTMOAuth2ViewControllerTouch::authForGoogleFromKeychainForName(kItemName, "c", "s")->canAuthorize());
    // Removal reports false when there is no item left to remove.
    EXPECT_FALSE(GTMOAuth2ViewControllerTouch::removeAuthFromKeychainForName(kItemName));
}

TEST_F(GTMOAuth2ScreenTest, ClosingTheScreenReportsOnceAndKeepsTheItem) {
    auto keep = clientAuth();
    keep->setRefreshToken("1/kept");
    // Stores an item beforehand so the test can check that closing the screen leaves it alone.
    ASSERT_TRUE(GTMOAuth2ViewControllerTouch::saveParamsToKeychainForName(kItemName, keep));
    int calls = 0;
    std::optional<Error> error;
    std::shared_ptr<GTMOAuth2Authentication> auth;
    auto screen = present(calls, error, auth);
    Heard cancelled(kGTMOAuth2WebViewStoppedLoading, screen.get());
    ASSERT_TRUE(runUntil([&] { return screen->webView()->page().title() == "Request for Permission"; }));
    // Dismissing while the consent page is up counts as the window being closed.
    root->dismissViewControllerAnimated(false);
    fetchtest::runRealFor(0.2);
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, kGTMOAuth2ErrorWindowClosed);
    EXPECT_EQ(keychainText(), keep->persistenceResponseString());
}

TEST_F(GTMOAuth2ScreenTest, AClockIn2010ShowsTheClockPageAndSendsNothing) {
    platform::ManualTimeScope clock(1262304000.0 + 86400 * 120);  // May 2010
    int calls = 0;
    std::optional<Error> error;
    std::shared_ptr<GTMOAuth2Authentication> auth;
    auto screen = present(calls, error, auth);
    // Turns the run loop twice without waiting, letting the screen's queued work check the clock
    // and show its page.
    platform::RunLoop::current().runFor(0);
    platform::RunLoop::current().runFor(0);
    std::string text = screen->webView()->page().text();
    EXPECT_NE(text.find("System Clock Incorrect"), std::string::npos) << text;
    // The page shows the date the clock gave.
    EXPECT_NE(text.find("2010-05-01"), std::string::npos) << text;
    EXPECT_FALSE(screen->request());
    EXPECT_EQ(calls, 0);
    // Neither cancelling nor dismissing reports anything once the clock page is shown.
    screen->cancelSigningIn();
    root->dismissViewControllerAnimated(false);
    EXPECT_EQ(calls, 0);
}

TEST_F(GTMOAuth2ScreenTest, KeychainItemsAndTheirEdges) {
    auto keychain = GTMOAuth2Keychain::defaultKeychain();
    Error error;
    // An empty service name is refused before the store is touched, with this code in the keychain
    // error domain.
    EXPECT_FALSE(keychain->passwordForService("", "OAuth", &error));
    EXPECT_EQ(error.domain, kGTMOAuth2KeychainErrorDomain);
    EXPECT_EQ(error.code, -1301);
    // An empty account is refused the same way.
    EXPECT_FALSE(keychain->setPassword("x", "name", std::nullopt, "", &error));
    EXPECT_EQ(error.code, -1301);
    EXPECT_FALSE(keychain->passwordForService("nothing here", "OAuth", &error));
    EXPECT_EQ(error.code, platform::errSecItemNotFound);

    EXPECT_TRUE(keychain->setPassword("one", "name", std::nullopt, "OAuth"));
    EXPECT_TRUE(keychain->setPassword("two", "name", std::nullopt, "OAuth"));  // replaced in place
    EXPECT_EQ(keychain->passwordForService("name", "OAuth"), "two");
    // The item's attributes as the sign-in writes them.
    Value query = GTMOAuth2Keychain::keychainQueryForService("name", "OAuth");
    // Asks the store to return the item's attributes rather than its data.
    query.set(platform::kSecReturnAttributes, true);
    Value attributes;
    ASSERT_EQ(platform::SecItemCopyMatching(query, &attributes), platform::errSecSuccess);
    EXPECT_EQ(attributes[platform::kSecAttrService].asString(), "name");
    EXPECT_EQ(attributes[platform::kSecAttrAccount].asString(), "OAuth");
    // The generic attribute holds the account name, as the sign-in writes it.
    EXPECT_EQ(attributes[platform::kSecAttrGeneric].asString(), "OAuth");
    // The key is a fixed prefix followed by service and account run together, with no separator.
    EXPECT_EQ(GTMOAuth2Keychain::keyForService("name", "OAuth"), "com.google.GTMOAuth.nameOAuth");

    // A failed write keeps the old item.
    platform::Keychain::setUnavailable(true);
    // The store's refusal leaves the old item in place, as the read below confirms.
    EXPECT_FALSE(keychain->setPassword("three", "name", std::nullopt, "OAuth"));
    platform::Keychain::setUnavailable(false);
    EXPECT_EQ(keychain->passwordForService("name", "OAuth"), "two");

    // An empty password removes the item.
    EXPECT_FALSE(keychain->setPassword("", "name", std::nullopt, "OAuth", &error));
    EXPECT_EQ(error.code, -1301);
    EXPECT_FALSE(keychain->passwordForService("name", "OAuth"));

    // Only an authentication that can authorize is saved; an access token
    // alone is kept and restored.
    auto none = GTMOAuth2Authentication::create();
    // An authentication with no token cannot authorize and is not saved.
    EXPECT_FALSE(GTMOAuth2ViewControllerTouch::saveParamsToKeychainForName(kItemName, none));
    auto accessOnly = GTMOAuth2Authentication::create();
    accessOnly->setAccessToken("only");
    EXPECT_TRUE(GTMOAuth2ViewControllerTouch::saveParamsToKeychainForName(kItemName, accessOnly));
    // Client ID and secret come from the arguments, and the redirect URI is the native one.
    auto restored = GTMOAuth2ViewControllerTouch::authForGoogleFromKeychainForName(kItemName, "c", "s");
    EXPECT_EQ(restored->accessToken(), "only");
    EXPECT_EQ(restored->clientID(), "c");
    EXPECT_EQ(restored->redirectURI(), "urn:ietf:wg:oauth:2.0:oob");

    // An empty item name: nothing is read or written.
    int calls = 0;
    auto screen = GTMOAuth2ViewControllerTouch::controllerWithAuthentication(
        accessOnly, GTMOAuth2SignIn::googleAuthorizationURL(), "",
        [&](GTMOAuth2ViewControllerTouch&, const auto&, const auto&) { ++calls; });
    // With an empty item name, the screen reads and writes no keychain item.
    EXPECT_FALSE(screen->shouldUseKeychain());
    screen->signInFinished(accessOnly, std::nullopt);
    EXPECT_EQ(calls, 1);
    // The screen reports to its caller once; a second finish is dropped.
    screen->signInFinished(accessOnly, std::nullopt);
    EXPECT_EQ(calls, 1);
}

// ---- the sign-in class

namespace {

// A sign-in of the test's own class: it records what the screen asks of it
// and finishes when the test says so.
class RecordingSignIn : public GTMOAuth2SignIn {
public:
    // The base receives a copy of finished before finished_ is moved from it. Base classes are
    // built before members, so both hold a usable selector.
    RecordingSignIn(std::shared_ptr<GTMOAuth2Authentication> auth, URL url, Delegate delegate,
                    WebRequestSelector show, FinishedSelector finished)
        : GTMOAuth2SignIn(std::move(auth), std::move(url), std::move(delegate), std::move(show), finished),
          finished_(std::move(finished)) {}
    // Counts starts and loads no page; the test finishes the flow itself through finish.
    bool startSigningIn() override {
        ++started;
        return true;
    }
    // Only counts the close; unlike the standard sign-in, it reports nothing.
    void windowWasClosed() override { ++closed; }
    // Calls the finished selector the screen gave, with the authentication and no error, as a
    // successful sign-in would.
    void finish() { finished_(*this, authentication(), std::nullopt); }

    int started = 0;
    int closed = 0;

private:
    FinishedSelector finished_;
};

// A sign-in class the screen can be set to use. It builds RecordingSignIns, records each one, and
// names its own endpoints.
class RecordingSignInClass : public GTMOAuth2SignInClass {
public:
    static constexpr const char* kAuthorization = "https://accounts.signin-class.localhost/o/consent";
    static constexpr const char* kToken = "https://accounts.signin-class.localhost/o/token";

    std::shared_ptr<GTMOAuth2SignIn> signInWithAuthentication(std::shared_ptr<GTMOAuth2Authentication> auth, URL url,
                                                              Delegate delegate, WebRequestSelector show,
                                                              FinishedSelector finished) const override {
        auto signIn = std::make_shared<RecordingSignIn>(std::move(auth), std::move(url), std::move(delegate),
                                                        std::move(show), std::move(finished));
        made.push_back(signIn);
        return signIn;
    }
    URL googleAuthorizationURL() const override { return *URL::parse(kAuthorization); }
    URL googleTokenURL() const override { return *URL::parse(kToken); }

    // Mutable because signInWithAuthentication is const.
    mutable std::vector<std::shared_ptr<RecordingSignIn>> made;
};

class GTMOAuth2SignInClassTest : public ::testing::Test {
protected:
    void SetUp() override {
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // The sign-in class is global to the screen class, so it is reset to the standard one
        // before the next test runs.
        GTMOAuth2ViewControllerTouch::setSignInClass(nullptr);
        if (root->presentedViewController()) root->dismissViewControllerAnimated(false);
    }

    testsupport::TempDir home_;
    platform::ApplicationHomeScope homeScope_{home_.path()};
    std::shared_ptr<platform::UIViewController> root = std::make_shared<platform::UIViewController>();
    std::shared_ptr<platform::UIWindow> window = std::make_shared<platform::UIWindow>();
};

}  // namespace

TEST_F(GTMOAuth2SignInClassTest, TheScreenSignsInThroughTheClassATestSet) {
    // With no class set, the screen uses the standard class.
    EXPECT_EQ(GTMOAuth2ViewControllerTouch::signInClass(), GTMOAuth2SignInClass::standard());
    auto recording = std::make_shared<RecordingSignInClass>();
    GTMOAuth2ViewControllerTouch::setSignInClass(recording);
    EXPECT_EQ(GTMOAuth2ViewControllerTouch::signInClass(), recording);

    int calls = 0;
    std::shared_ptr<GTMOAuth2Authentication> reported;
    auto screen = GTMOAuth2ViewControllerTouch::controllerWithScope(
        "https://www.example.com/auth/drive.file", "client", "secret", kItemName,
        [&](GTMOAuth2ViewControllerTouch&, const std::shared_ptr<GTMOAuth2Authentication>& auth,
            const std::optional<Error>& error) {
            ++calls;
            reported = auth;
            EXPECT_FALSE(error);
        });
    // The screen's sign-in is the class's, on the class's endpoints.
    ASSERT_EQ(recording->made.size(), 1u);
    auto signIn = recording->made.front();
    EXPECT_EQ(screen->signIn(), signIn);
    EXPECT_EQ(signIn->authorizationURL().absoluteString(), RecordingSignInClass::kAuthorization);
    // The screen's authentication takes its token URL from the class as well.
    EXPECT_EQ(screen->authentication()->tokenURL()->absoluteString(), RecordingSignInClass::kToken);
    EXPECT_EQ(screen->authentication()->scope(), "https://www.example.com/auth/drive.file");

    // Shown, the screen starts that sign-in; its end reaches the screen's
    // caller, and the keychain item is written from it.
    root->presentViewController(screen, false);
    // Presenting the screen starts its sign-in.
    EXPECT_EQ(signIn->started, 1);
    // Only an authentication that can authorize is saved, so the test gives it a refresh token
    // before finishing.
    screen->authentication()->setRefreshToken("1/from-the-class");
    signIn->finish();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(reported, screen->authentication());
    auto restored = GTMOAuth2ViewControllerTouch::authForGoogleFromKeychainForName(kItemName, "client", "secret");
    EXPECT_EQ(restored->refreshToken(), "1/from-the-class");
    // The restored item keeps the class's token URL.
    EXPECT_EQ(restored->tokenURL()->absoluteString(), RecordingSignInClass::kToken);
    // Closing the screen tells that sign-in (which had finished: no second report).
    root->dismissViewControllerAnimated(false);
    // Dismissing calls windowWasClosed, which here reports nothing, so the caller still heard just
    // once.
    EXPECT_EQ(signIn->closed, 1);
    EXPECT_EQ(calls, 1);

    // Back to the standard class: a new screen signs in through GTMOAuth2SignIn.
    GTMOAuth2ViewControllerTouch::setSignInClass(nullptr);
    EXPECT_EQ(GTMOAuth2ViewControllerTouch::signInClass(), GTMOAuth2SignInClass::standard());
    auto standard = GTMOAuth2ViewControllerTouch::controllerWithScope("scope", "client", "secret", kItemName,
                                                                      [](auto&, const auto&, const auto&) {});
    // The recording class made no further sign-in once it was unset.
    EXPECT_EQ(recording->made.size(), 1u);
    EXPECT_FALSE(std::dynamic_pointer_cast<RecordingSignIn>(standard->signIn()));
    EXPECT_EQ(standard->signIn()->authorizationURL().absoluteString(),
              GTMOAuth2SignIn::googleAuthorizationURL().absoluteString());
}
