// Linking a Dropbox account: the hand-off to the Dropbox application, the
// login screen on the stand-in's page over TLS, the callback checks, and
// the login screen's alerts, navigation and cancel.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "MockServer.h"
#include "TestSupport.h"
#include "dropbox/DBConnectController.h"
#include "dropbox/DBKeychain.h"
#include "dropbox/DBRequest.h"
#include "dropbox/DBSession.h"
#include "platform/ApplicationHome.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/ServiceSettings.h"
#include "platform/UserDefaults.h"
#include "platform/net/ServerTrust.h"
#include "platform/net/URLError.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIWindow.h"

using namespace platform;

namespace {

// The test bundle registers "db-testkey" (a URL scheme may hold letters,
// digits, "+", "-" and "." only).
constexpr const char* kKey = "testkey";
// The secret is never placed in a URL; hand-offs and the login page carry only
// appSecretProof(kSecret) as "s".
constexpr const char* kSecret = "test secret";

// Two URL types are declared, and "db-testkey" sits in the second one. The scheme check must
// therefore search every entry, not just the first.
constexpr const char* kInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.example.signin</string>
<key>CFBundleURLTypes</key><array>
<dict><key>CFBundleURLSchemes</key><array><string>other</string></array></dict>
<dict><key>CFBundleURLName</key><string>dropbox</string><key>CFBundleURLSchemes</key><array><string>db-testkey</string></array></dict>
</array></dict></plist>
)";

// Dereferences the parse result unchecked, so it is used only with URL literals that are known to
// parse.
URL url(std::string_view text) { return *URL::parse(text); }

// The application delegate: hands every URL to the shared session, as the
// application's own delegate does through the Dropbox browser.
class AppDelegate : public UIApplicationDelegate {
public:
    // urls and answers grow together, one pair per URL handed to take.
    std::vector<std::string> urls;
    std::vector<bool> answers;
    std::optional<std::string> source;
    bool implementsOpenURL = false;

    // The older entry point, which always forwards the URL.
    std::optional<bool> handleOpenURL(UIApplication&, const URL& url) override { return take(url); }
    // Returning std::nullopt marks this method as not implemented. Only when a test sets
    // implementsOpenURL does it record the sending application.
    std::optional<bool> openURL(UIApplication&, const URL& url, const std::string& sourceApplication,
                                const Value&) override {
        if (!implementsOpenURL) return std::nullopt;
        source = sourceApplication;
        return take(url);
    }

private:
    // The answer is false when no shared session is set. Otherwise it is whatever the session's
    // handleOpenURL returns, and it is recorded for the tests to check.
    bool take(const URL& url) {
        urls.push_back(url.absoluteString());
        auto session = DBSession::sharedSession();
        answers.push_back(session && session->handleOpenURL(url));
        return answers.back();
    }
};

// Tracks request activity: running must return to 0 once requests finish. A stop with nothing
// running sets stoppedWithoutStart, which TearDown checks.
class Activity : public DBNetworkRequestDelegate {
public:
    int running = 0;
    int started = 0;
    bool stoppedWithoutStart = false;
    void networkRequestStarted() override {
        ++running;
        ++started;
    }
    void networkRequestStopped() override {
        if (running == 0) stoppedWithoutStart = true;
        --running;
    }
};

// Reads one query parameter with the same parser the session uses for callbacks. A URL without a
// query is passed as std::nullopt, and parsing that gives an empty dictionary.
std::string query(const std::string& text, const std::string& name) {
    const Value params = DBSession::parseURLParams(url(text).query() ? std::optional<std::string_view>(*url(text).query())
                                                                      : std::nullopt);
    return params[name].toString();
}

class DBSignInTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    ApplicationHomeScope home{dir.path()};
    // Kept as a member so that tests can read the URLs and answers it received.
    std::shared_ptr<AppDelegate> appDelegate = std::make_shared<AppDelegate>();
    std::shared_ptr<Activity> activity = std::make_shared<Activity>();
    std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<DBSession> session;
    // No test reaches the real web host: pages go nowhere unless a test
    // points the host at its stand-in and loads from the network.
    std::unique_ptr<ServiceSettings::Override> nowhere;

    // The bundle files are written and the bundle path is set before ServiceSettings::reload, so
    // the settings come from the copied Services.plist. The application is reset before its
    // delegate is set.
    void SetUp() override {
        testsupport::writeFile(dir / "bundle/Info.plist", kInfoPlist);
        std::filesystem::copy_file(LANTREL_SOURCE_DIR "/resources/Services.plist", dir / "bundle/Services.plist");
        Bundle::setMainBundlePath(dir / "bundle");
        ServiceSettings::reload();
        UIApplication::resetForTesting();
        UserDefaults::resetStandardUserDefaults();
        UIApplication::sharedApplication().setDelegate(appDelegate);
        // Points the web host at an address no test serves. A test that runs a server replaces it
        // with its own override.
        nowhere = std::make_unique<ServiceSettings::Override>("Dropbox", "WebHost", Value("127.0.0.1:9"));
        // By default, no page loads at all: this loader returns an empty load.
        UIWebView::setNetworkLoader([](const URLRequest&, WebNetworkHandlers) { return std::shared_ptr<WebNetworkLoad>(); });
        DBRequest::setNetworkRequestDelegate(activity);
        // linkFromController presents its screen on root, so root needs a visible key window.
        window = std::make_shared<UIWindow>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        // kKey gives the scheme "db-testkey", which the Info.plist above registers.
        session = DBSession::create(kKey, kSecret, "dropbox");
        DBSession::setSharedSession(session);
    }
    // Undoes SetUp's global settings, so the next test starts clean.
    void TearDown() override {
        UIWebView::setNetworkLoader({});
        ServerTrust::setAdditionalCAFile("");
        DBSession::setSharedSession(nullptr);
        DBRequest::setNetworkRequestDelegate({});
        UIApplication::resetForTesting();
        nowhere.reset();
        UserDefaults::resetStandardUserDefaults();
        Bundle::setMainBundlePath(std::nullopt);
        ServiceSettings::reload();
        // Fails the test if any request reported a stop without a matching start.
        EXPECT_FALSE(activity->stoppedWithoutStart);
    }
    // linkFromController stores the state value under this defaults key. A successful callback
    // clears it, and a wrong state uses it up.
    std::optional<std::string> nonce() const {
        return UserDefaults::standardUserDefaults().stringForKey("dropbox.sync.nonce");
    }
    // Builds the callback a successful authorization sends back: a fixed token, a fixed secret,
    // user id 99 and the given state. Any extra text is appended as it is.
    std::string callback(const std::string& state, const std::string& extra = "") const {
        return fmt::format("db-{}://1/connect?oauth_token=tok9f3a&oauth_token_secret=sec7c1d&uid=99&state={}{}", kKey, state,
                           extra);
    }
    // The login screen is presented inside a navigation controller on root. The result is null if
    // nothing is presented or the top screen is of another type.
    std::shared_ptr<DBConnectController> loginScreen() const {
        auto navigation = std::dynamic_pointer_cast<UINavigationController>(root->presentedViewController());
        if (!navigation) return nullptr;
        return std::dynamic_pointer_cast<DBConnectController>(navigation->viewControllers().back());
    }
    // Runs the main loop until done returns true or the limit passes. It then makes one more pass
    // with runFor(0), so that work already posted is also run.
    static void runUntil(const std::function<bool()>& done) {
        RunLoop::main().runUntil(done, 20);
        RunLoop::main().runFor(0);
    }
};

}  // namespace

// The expected proof is the last 4 bytes of the SHA-1 digest of the UTF-8 secret, read big-endian
// and printed as hex without leading zeros. For example, final bytes 00 0a 1b 2c give "a1b2c". The
// empty secret and a non-ASCII secret are both covered.
TEST_F(DBSignInTest, TheSecretProofMatchesHashlib) {
    for (const char* secret : {"APP_SECRET", "x", "", "s\xC3\xA9"}) {
        const std::string expected = testsupport::runCommand(
            fmt::format("{} -c \"import hashlib,sys; d=hashlib.sha1(sys.argv[1].encode()).digest(); "
                        "print('%x' % int.from_bytes(d[-4:], 'big'), end='')\" '{}'",
                        testsupport::python3(), secret));
        EXPECT_EQ(DBSession::appSecretProof(secret), expected) << secret;
    }
}

TEST_F(DBSignInTest, TheDropboxApplicationLinksThroughTheCallback) {
    auto& application = UIApplication::sharedApplication();
    // With "dbapi-2" openable, the session hands off to the Dropbox application instead of
    // presenting a login screen.
    application.registerOpenableScheme("dbapi-2");
    std::vector<std::string> handedOver;
    // The Dropbox application: answers every hand-off with the callback.
    application.setURLOpener([&](const URL& opened) {
        handedOver.push_back(opened.absoluteString());
        // state is copied into the posted block because the opened URL is gone by the time the
        // block runs.
        RunLoop::main().post([&, state = query(opened.absoluteString(), "state")] {
            application.deliverOpenURL(url(callback(state)), "com.getdropbox.Dropbox");
        });
    });

    session->linkFromController(root);
    ASSERT_EQ(handedOver.size(), 1u);
    const std::string& first = handedOver[0];
    EXPECT_TRUE(first.starts_with("dbapi-2://1/connect?k=testkey&s=")) << first;
    EXPECT_EQ(query(first, "s"), DBSession::appSecretProof(kSecret));
    // The state must be 36 characters long and must equal the stored nonce.
    EXPECT_EQ(query(first, "state").size(), 36u);
    EXPECT_EQ(query(first, "state"), nonce());
    // A first link names no user.
    EXPECT_EQ(first.find("&u="), std::string::npos);
    EXPECT_EQ(root->presentedViewController(), nullptr);  // no login screen

    // The link completes only when the run loop delivers the posted callback.
    runUntil([&] { return session->isLinked(); });
    EXPECT_EQ(session->userIds(), std::vector<std::string>{"99"});
    EXPECT_EQ(session->credentialStoreForUserId(std::string("99"))->accessToken(), "tok9f3a");
    // A successful link clears the nonce, so the same callback cannot link again.
    EXPECT_FALSE(nonce().has_value());
    EXPECT_EQ(DBKeychain::credentials()["kDBDropboxUserCredentials"].size(), 1u);

    // A relink of a known user names it; "unknown" is never named.
    session->linkUserId(std::string("99"), root);
    EXPECT_TRUE(handedOver.back().ends_with("&u=99")) << handedOver.back();
    session->linkUserId(std::string("unknown"), root);
    EXPECT_EQ(handedOver.back().find("&u="), std::string::npos);
    // Waits until both relink callbacks have also reached the delegate (three URLs in all), so no
    // posted work outlives the test.
    runUntil([&] { return appDelegate->urls.size() == 3; });
}

TEST_F(DBSignInTest, CallbacksThatCannotBeVerifiedChangeNothing) {
    // "dbapi-2" is not registered here, so a nonce is stored and a login screen is presented. Its
    // page never loads because of the fixture's empty loader.
    session->linkFromController(root);  // the login screen road; its page is never loaded here
    const std::string state = *nonce();
    struct Case {
        std::string name, url;
        bool answer;
    };
    // The first two cases are refused and leave the nonce unused. An unknown action and a cancel
    // are accepted but link nobody. A wrong state is refused and uses the nonce up, so the correct
    // state after it fails too. These last two cases each log one error.
    const std::vector<Case> cases{
        {"another app key", fmt::format("db-OTHER://1/connect?oauth_token=t&oauth_token_secret=s&uid=1&state={}", state), false},
        {"another host", fmt::format("db-{}://2/connect?oauth_token=t&oauth_token_secret=s&uid=1&state={}", kKey, state), false},
        {"an unknown action", fmt::format("db-{}://1/other", kKey), true},
        {"a cancel", fmt::format("db-{}://1/cancel", kKey), true},
        {"a wrong state", callback("0000"), false},  // uses the nonce up
        {"the right state, too late", callback(state), false},
    };
    LogCapture capture;
    for (const auto& c : cases) EXPECT_EQ(session->handleOpenURL(url(c.url)), c.answer) << c.name;
    EXPECT_FALSE(session->isLinked());
    EXPECT_TRUE(DBKeychain::credentials().isNull());
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"[ERROR] unable to verify link request",
                                                         "[ERROR] unable to verify link request"}));

    // A callback without a user id, or without a token, links nobody.
    for (const char* missing : {"uid", "oauth_token", "oauth_token_secret"}) {
        session->linkFromController(root);
        std::string text = fmt::format("db-{}://1/connect?state={}", kKey, *nonce());
        for (const char* field : {"oauth_token", "oauth_token_secret", "uid"})
            if (std::string(field) != missing) text += fmt::format("&{}=x", field);
        EXPECT_FALSE(session->handleOpenURL(url(text))) << missing;
    }
    EXPECT_FALSE(session->isLinked());

    // The right one links; the same URL again fails and keeps the user.
    session->linkFromController(root);
    const std::string good = callback(*nonce());
    // The complete callback links user "99" and clears the nonce. That is why the identical URL
    // fails right after and leaves the user in place.
    EXPECT_TRUE(session->handleOpenURL(url(good)));
    EXPECT_FALSE(session->handleOpenURL(url(good)));
    EXPECT_EQ(session->userIds(), std::vector<std::string>{"99"});
    // A cancel after linking is accepted and does not unlink.
    EXPECT_TRUE(session->handleOpenURL(url(fmt::format("db-{}://1/cancel", kKey))));
    EXPECT_TRUE(session->isLinked());

    // No log line holds a token or the callback.
    for (const auto& line : capture.lines()) {
        EXPECT_EQ(line.find("tok9f3a"), std::string::npos) << line;
        EXPECT_EQ(line.find("sec7c1d"), std::string::npos) << line;
        EXPECT_EQ(line.find("db-"), std::string::npos) << line;
    }
}

TEST_F(DBSignInTest, AnAppWithoutItsSchemeDoesNotLink) {
    // This session's key makes the scheme "db-NOT_REGISTERED", which the Info.plist lacks.
    auto other = DBSession::create("NOT_REGISTERED", "s", "dropbox");
    UIApplication::sharedApplication().registerOpenableScheme("dbapi-2");
    LogCapture capture;
    other->linkFromController(root);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"[ERROR] DropboxSDK: unable to link; app isn't registered "
                                                        "for correct URL scheme (db-NOT_REGISTERED)"});
    // Even with "dbapi-2" openable, nothing is opened and no nonce is stored, because the scheme
    // check comes first.
    EXPECT_TRUE(UIApplication::sharedApplication().openedURLs().empty());
    EXPECT_FALSE(nonce().has_value());
    // The fixture's session, whose scheme is registered, still passes the check.
    EXPECT_TRUE(session->appConformsToScheme());
}

TEST_F(DBSignInTest, TheLoginPageLinksOverTLS) {
    // A TLS MockServer that runs the "dropbox.py" module.
    mocks::MockServer server({.tls = true, .modules = {"dropbox.py"}});
    // The empty loader makes pages go through the URL-loading layer, reaching the server.
    UIWebView::setNetworkLoader({});  // pages from the stand-in, over the URL-loading layer
    // Trusts the test CA, so the server's certificate is accepted.
    ServerTrust::setAdditionalCAFile(mocks::TestCertificates::get().caFile);
    ServiceSettings::Override settings("Dropbox", "WebHost", Value(fmt::format("127.0.0.1:{}", server.port())));
    // Registers the app key and secret with the server, so it can check the proof in the login
    // URL.
    server.command({{"cmd", "add_app"}, {"key", kKey}, {"secret", kSecret}});
    // The callback now arrives through openURL, which also records the sending application.
    appDelegate->implementsOpenURL = true;

    session->linkFromController(root);
    auto screen = loginScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->title(), "Dropbox");
    const std::string& page = screen->url().absoluteString();
    EXPECT_TRUE(page.starts_with(fmt::format("https://127.0.0.1:{}/1/connect_login?k=testkey&s=", server.port())));
    // The login URL carries the stored nonce as state, followed by easl=1.
    EXPECT_NE(page.find(fmt::format("&state={}&easl=1", *nonce())), std::string::npos) << page;
    EXPECT_EQ(screen->request().timeoutInterval(), 20);
    EXPECT_EQ(screen->request().cachePolicy(), URLRequestCachePolicy::ReturnCacheDataElseLoad);
    // The first screen has a right bar button, which is the cancel button tested below.
    ASSERT_NE(screen->navigationItem()->rightBarButtonItem(), nullptr);

    runUntil([&] { return screen->hasLoaded(); });
    ASSERT_TRUE(screen->hasLoaded());
    EXPECT_FALSE(screen->webView()->isHidden());
    EXPECT_EQ(screen->webView()->evaluatedScripts().size(), 2u);
    // Once the page has loaded, no request may still be running, and at least one must have
    // started.
    EXPECT_EQ(activity->running, 0);
    EXPECT_GE(activity->started, 1);
    const auto& links = screen->webView()->page().links();
    // The page needs at least three links. The test uses link 0 as "Allow", link 1 as a link to
    // the same page and link 2 as a link to another page.
    ASSERT_GE(links.size(), 3u);

    // A link to the same page loads in place; one to another page opens a
    // screen titled by its embed_title.
    auto navigation = screen->navigationController();
    ASSERT_TRUE(screen->webView()->tapLink(1));
    runUntil([&] { return !screen->webView()->isLoading(); });
    // Loading the same page in place pushes no new screen.
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    ASSERT_TRUE(screen->webView()->tapLink(2));
    runUntil([&] { return navigation->viewControllers().size() == 2; });
    auto help = std::dynamic_pointer_cast<DBConnectController>(navigation->viewControllers().back());
    ASSERT_NE(help, nullptr);
    // The new screen takes its title from the page's embed_title and has no cancel button.
    EXPECT_EQ(help->title(), "Help");
    EXPECT_EQ(help->navigationItem()->rightBarButtonItem(), nullptr);
    runUntil([&] { return help->hasLoaded(); });
    navigation->popViewControllerAnimated(false);

    // "Allow": the callback reaches the application delegate, the user is linked.
    ASSERT_TRUE(screen->webView()->tapLink(0));
    runUntil([&] { return session->isLinked(); });
    EXPECT_EQ(session->userIds(), std::vector<std::string>{"12345"});
    // Exactly one callback arrived, it was accepted, and the login screen was dismissed.
    EXPECT_EQ(appDelegate->answers, std::vector<bool>{true});
    EXPECT_EQ(appDelegate->source, "com.getdropbox.Dropbox");
    EXPECT_EQ(root->presentedViewController(), nullptr);
    // The server lists the tokens it issued. The stored token must be one of them, with the
    // matching secret.
    const auto tokens = server.command({{"cmd", "tokens"}})["tokens"];
    const auto store = session->credentialStoreForUserId(std::string("12345"));
    ASSERT_TRUE(tokens.contains(*store->accessToken()));
    EXPECT_EQ(tokens[*store->accessToken()]["secret"], *store->accessTokenSecret());
    // Waits for late requests to stop before TearDown checks the activity counts.
    runUntil([&] { return activity->running == 0; });
}

TEST_F(DBSignInTest, TheLoginPageRefusesAWrongSecret) {
    mocks::MockServer server({.tls = true, .modules = {"dropbox.py"}});
    UIWebView::setNetworkLoader({});  // pages from the stand-in, over the URL-loading layer
    ServerTrust::setAdditionalCAFile(mocks::TestCertificates::get().caFile);
    ServiceSettings::Override settings("Dropbox", "WebHost", Value(fmt::format("127.0.0.1:{}", server.port())));
    server.command({{"cmd", "add_app"}, {"key", kKey}, {"secret", kSecret}});
    // The proof is computed from the wrong secret, so it does not match what the server was given.
    auto wrong = DBSession::create(kKey, "not the secret", "dropbox");
    wrong->linkFromController(root);
    auto screen = loginScreen();
    ASSERT_NE(screen, nullptr);
    runUntil([&] { return screen->hasLoaded(); });
    // The page still loads, but it has no links, so "Allow" cannot be tapped.
    EXPECT_TRUE(screen->webView()->page().links().empty());
}

TEST_F(DBSignInTest, CancelClosesTheScreenAndSendsTheCancelCallback) {
    // User "1" is already linked, to show that cancel keeps the existing link.
    session->updateAccessToken("t", "s", "1");
    session->linkFromController(root);
    auto screen = loginScreen();
    ASSERT_NE(screen, nullptr);
    auto cancel = screen->navigationItem()->rightBarButtonItem();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->systemItem(), UIBarButtonSystemItem::Cancel);
    // Cancel dismisses the screen and sends the cancel callback, which the delegate passes to the
    // session.
    cancel->tap();
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(appDelegate->urls, std::vector<std::string>{"db-testkey://1/cancel"});
    EXPECT_EQ(appDelegate->answers, std::vector<bool>{true});
    EXPECT_TRUE(session->isLinked());
}

TEST_F(DBSignInTest, LoadFailuresShowTheirAlerts) {
    struct Case {
        std::int64_t code;
        const char* title;
        const char* message;
    };
    // Maps each load error code to the alert title and message it must produce. The last two codes
    // share one alert.
    const std::vector<Case> cases{
        {kURLErrorNotConnectedToInternet, "No internet connection", "Try again once you have an internet connection."},
        {kURLErrorTimedOut, "Internet connection lost", "Please try again."},
        {kURLErrorCannotConnectToHost, "Internet connection lost", "Please try again."},
        {kURLErrorSecureConnectionFailed, "Unknown Error Occurred", "There was an error loading Dropbox. Please try again."},
    };
    // Zero means the next load succeeds; any other value is the error the next load fails with.
    std::int64_t failWith = 0;
    int loads = 0;
    // Pages come from this loader (the application's reset restores the
    // network one, so it goes in again after each reset).
    ServiceSettings::Override settings("Dropbox", "WebHost", Value("127.0.0.1:9"));
    // Each load result is posted, so it arrives later on the run loop. The loader returns null
    // instead of a load object.
    auto loader = [&](const URLRequest& request, WebNetworkHandlers handlers) -> std::shared_ptr<WebNetworkLoad> {
        ++loads;
        RunLoop::main().post([&, request, handlers] {
            if (failWith != 0) {
                handlers.failed(makeURLError(failWith, request.url().absoluteString()));
            } else {
                handlers.finished(HTTPURLResponse(request.url(), 200, {}), toData("<html><body>login</body></html>"));
            }
        });
        return nullptr;
    };
    // Each round needs a fresh application and root, because the previous screen may still be
    // presented and the reset drops the loader.
    auto freshWindow = [&] {
        UIApplication::resetForTesting();
        UIApplication::sharedApplication().setDelegate(appDelegate);
        UIWebView::setNetworkLoader(loader);
        window = std::make_shared<UIWindow>();
        root = std::make_shared<UIViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        freshWindow();
        failWith = c.code;
        LogCapture capture;
        session->linkFromController(root);
        auto screen = loginScreen();
        ASSERT_NE(screen, nullptr);
        // The alert appears only after the posted failure has run.
        runUntil([&] { return screen->alertView() != nullptr; });
        auto alert = screen->alertView();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->title(), c.title);
        EXPECT_EQ(alert->message(), c.message);
        // A failure before any page has loaded offers Cancel and Retry.
        ASSERT_EQ(alert->numberOfButtons(), 2);
        EXPECT_EQ(alert->buttonTitleAtIndex(alert->cancelButtonIndex()), "Cancel");
        EXPECT_EQ(alert->buttonTitleAtIndex(alert->firstOtherButtonIndex()), "Retry");
        // The failure is logged exactly once, with its error domain and code.
        ASSERT_EQ(capture.lines().size(), 1u);
        EXPECT_EQ(capture.lines()[0],
                  fmt::format("[WARNING] DropboxSDK: error loading DBConnectController - Error Domain=NSURLErrorDomain "
                              "Code={}",
                              c.code));

        // Retry loads the page again; it arrives now.
        failWith = 0;
        const int before = loads;
        // Retry dismisses the alert and triggers exactly one new load, which succeeds now that
        // failWith is 0.
        ASSERT_TRUE(alert->tapButtonAtIndex(alert->firstOtherButtonIndex()));
        EXPECT_EQ(screen->alertView(), nullptr);
        runUntil([&] { return screen->hasLoaded(); });
        EXPECT_EQ(loads, before + 1);

        // After a page has loaded the same failure offers only "OK".
        failWith = c.code;
        // After a successful load, a failed reload offers only "OK".
        screen->loadRequest();
        runUntil([&] { return screen->alertView() != nullptr; });
        ASSERT_NE(screen->alertView(), nullptr);
        EXPECT_EQ(screen->alertView()->numberOfButtons(), 1);
        EXPECT_EQ(screen->alertView()->buttonTitleAtIndex(0), "OK");
        // A failed load must still report its stop, so nothing is left running.
        EXPECT_EQ(activity->running, 0);
    }

    // Cancel on the first alert closes the screen (the cancel callback goes out).
    freshWindow();
    failWith = kURLErrorNotConnectedToInternet;
    appDelegate->urls.clear();
    LogCapture quiet;
    session->linkFromController(root);
    auto screen = loginScreen();
    ASSERT_NE(screen, nullptr);
    runUntil([&] { return screen->alertView() != nullptr; });
    ASSERT_NE(screen->alertView(), nullptr);
    ASSERT_TRUE(screen->alertView()->tapButtonAtIndex(screen->alertView()->cancelButtonIndex()));
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(appDelegate->urls, std::vector<std::string>{"db-testkey://1/cancel"});
}

TEST_F(DBSignInTest, ParsesCallbackParameters) {
    // With no query the result is an empty dictionary.
    EXPECT_EQ(DBSession::parseURLParams(std::nullopt), Value::dictionary());
    // A repeated name keeps its last value; "%20" is decoded to a space; "c=1=2" keeps only "1";
    // "flag", which has no "=", and "bad", which has an invalid escape, are dropped.
    EXPECT_EQ(DBSession::parseURLParams("a=1&b=x%20y&a=2&c=1=2&flag&bad=%ZZ"),
              Value::dictionary({{"a", "2"}, {"b", "x y"}, {"c", "1"}}));
    // The path starts with a "/" component. For a "db-" URL the "1" is the host, so only "connect"
    // follows the "/"; for the https URL the "1" is part of the path. A trailing slash adds no
    // empty component.
    EXPECT_EQ(dbPathComponents(url("db-k://1/connect?x=1")), (std::vector<std::string>{"/", "connect"}));
    EXPECT_EQ(dbPathComponents(url("https://h/1/connect_login/")), (std::vector<std::string>{"/", "1", "connect_login"}));
}
