// Signing in through the dialog against the stand-in's OAuth 2 endpoints
// (oauthlib, public client), the facade's argument checks, and sign-out.

#include "LiveTestSupport.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "LiveSDK/LiveSDK/Internal/LiveAuthDialog.h"
#include "LiveSDK/LiveSDK/Internal/LiveAuthRequest.h"
#include "LiveSDK/LiveSDK/Internal/LiveConnectClientCore.h"
#include "LiveSDK/LiveSDK/Internal/UrlHelper.h"
#include "platform/Clock.h"
#include "platform/net/HTTPCookie.h"
#include "platform/net/HTTPCookieStorage.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"

using namespace platform;
using namespace livetest;

namespace {

// The authorize request below must carry these four scopes joined by spaces in this order.
const std::vector<std::string> kSignInScopes = {"wl.signin", "wl.skydrive", "wl.skydrive_update", "wl.offline_access"};

class LiveSignInTest : public LiveTest {
protected:
    // The dialog the sign-in presented, once its page has loaded.
    std::shared_ptr<LiveAuthDialog> dialog() {
        // The sign-in dialog is presented inside a navigation controller; null is returned when
        // nothing is presented or the top screen is not the dialog.
        auto navigation = std::dynamic_pointer_cast<UINavigationController>(root->presentedViewController());
        if (!navigation) return nullptr;
        auto screen = std::dynamic_pointer_cast<LiveAuthDialog>(navigation->topViewController());
        if (!screen) return nullptr;
        // Waits for the page to finish loading and show links, since the tests tap links by index.
        spin([&] { return !screen->webView()->isLoading() && !screen->webView()->page().links().empty(); });
        return screen;
    }
    // Starts a client and waits for its first authCompleted.
    std::unique_ptr<LiveConnectClient> startClient() {
        // With no stored token the first authCompleted is the Unknown report 0.1 s after start;
        // clearing it leaves the recorder empty for login's reply.
        auto client = std::make_unique<LiveConnectClient>(clientId, kSignInScopes, auth);
        EXPECT_TRUE(spin([&] { return auth->calls() > 0; }));
        auth->completed.clear();
        return client;
    }
};

// login presents the dialog and sends one authorize request; tapping Allow exchanges the code,
// reports Connected, dismisses the dialog and stores the refresh token in the keychain alone.
TEST_F(LiveSignInTest, TheGrantLinkGivesASessionAndAStoredToken) {
    auto client = startClient();
    client->login(root, auth, Value("login"));
    auto screen = dialog();
    ASSERT_NE(screen, nullptr);
    // A pending UI request exists only while the dialog is shown; it is cleared after the grant.
    EXPECT_TRUE(client->liveClientCore()->hasPendingUIRequest());
    ASSERT_NE(screen->navigationItem()->leftBarButtonItem(), nullptr);

    // The authorize request as the service expects it.
    auto authorize = requestsTo("/oauth20_authorize.srf");
    ASSERT_EQ(authorize.size(), 1u);
    const Value query = UrlHelper::decodeUrlParameters(authorize[0].query.value_or(""));
    EXPECT_EQ(query["client_id"].toString(), clientId);
    EXPECT_EQ(query["response_type"].toString(), "code");
    EXPECT_EQ(query["redirect_uri"].toString(), base() + "/oauth20_desktop.srf");
    EXPECT_EQ(query["display"].toString(), "ios_phone");
    EXPECT_EQ(query["scope"].toString(), "wl.signin wl.skydrive wl.skydrive_update wl.offline_access");

    // Link 0 is Allow; the refusal test taps link 1 to deny.
    ASSERT_EQ(screen->webView()->page().links()[0].text, "Allow");
    ASSERT_TRUE(screen->webView()->tapLink(0));
    ASSERT_TRUE(spin([&] { return auth->calls() > 0; }));
    ASSERT_EQ(auth->completed.size(), 1u);
    const auto& done = auth->completed[0];
    EXPECT_EQ(done.status, LiveConnectSessionStatus::Connected);
    EXPECT_EQ(done.userState, Value("login"));
    ASSERT_NE(done.session, nullptr);
    EXPECT_EQ(done.session, client->session());
    EXPECT_EQ(done.session->scopes(), kSignInScopes);
    EXPECT_FALSE(done.session->authenticationToken().empty());
    // Real time is used here, so the expiry is checked against one hour from now with 60 s of
    // slack.
    EXPECT_NEAR(done.session->expires().secondsSince1970 - Date::now().secondsSince1970, 3600, 60);
    // Tokens hold "+", "/" and "=": they came through the form bodies intact.
    EXPECT_NE(done.session->accessToken().find("+/="), std::string::npos);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_FALSE(client->liveClientCore()->hasPendingUIRequest());

    auto tokens = tokenRequests();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0]["grant_type"], "authorization_code");
    EXPECT_EQ(tokens[0]["status"], 200);
    // The code is exchanged as a public client: no client_secret is sent.
    EXPECT_FALSE(tokens[0]["fields"].contains("client_secret"));
    EXPECT_EQ(requestsTo("/oauth20_token.srf")[0].header("Content-Type"),
              "application/x-www-form-urlencoded;charset=UTF-8");

    // The refresh token is kept in the keychain; the file names the client only.
    EXPECT_EQ(keychainToken(clientId), done.session->refreshToken());
    EXPECT_EQ(storedFile(), Value::dictionary({{"client_id", clientId}}));
    struct stat st {};
    ASSERT_EQ(::stat((ApplicationHome::library() / "LiveService_auth.plist").c_str(), &st), 0);
    // Mode 0600 leaves the file readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = testsupport::readFile(ApplicationHome::library() / "LiveService_auth.plist");
    EXPECT_NE(text.find("<?xml"), std::string::npos);
    // The refresh token's text appears nowhere in the written XML file.
    EXPECT_EQ(text.find(done.session->refreshToken()), std::string::npos);

    // Scopes the session holds need no dialog: authCompleted 0.1 s later.
    client->login(root, {"WL.SIGNIN", " "}, auth, Value("again"));
    EXPECT_EQ(root->presentedViewController(), nullptr);
    ASSERT_TRUE(spin([&] { return auth->completed.size() == 2; }));
    EXPECT_EQ(auth->completed[1].userState, Value("again"));
    // One more scope shows the dialog.
    client->login(root, {"wl.emails"}, auth);
    EXPECT_NE(dialog(), nullptr);
    // A second login while that dialog is pending throws LiveException.
    EXPECT_THROW(client->login(root, auth), LiveException);
}

// Each case ends the dialog in a failure; the error's code, error and description must match, the
// dialog must be dismissed, no session formed and no authCompleted sent.
TEST_F(LiveSignInTest, RefusalsAndFailuresReachAuthFailed) {
    struct Case {
        std::string name;
        // Run against the presented dialog to make it fail.
        std::function<void(LiveAuthDialog&)> act;
        std::int64_t code;
        std::string error;
        std::string description;
    };
    const std::vector<Case> cases = {
        {"deny", [](LiveAuthDialog& d) { ASSERT_TRUE(d.webView()->tapLink(1)); }, 1, "access_denied",
         "The user has denied access to the scope requested by the client application."},
        {"back button", [](LiveAuthDialog& d) { d.backButton()->tap(); }, 2, "request_canceled",
         "The user has canceled the authorization request."},
        {"empty token reply",
         [this](LiveAuthDialog& d) {
             // Scripted before Allow is tapped, so the code exchange gets this reply.
             server.command({{"cmd", "script_token"}, {"status", 200}, {"body", "{}"}});
             ASSERT_TRUE(d.webView()->tapLink(0));
         },
         1, "", ""},
        {"token reply not JSON",
         [this](LiveAuthDialog& d) {
             server.command({{"cmd", "script_token"}, {"status", 200}, {"body", "<html>"}});
             ASSERT_TRUE(d.webView()->tapLink(0));
         },
         3, "response_parse_failure", "Unable to read response: <html>"},
        {"token status 400",
         [this](LiveAuthDialog& d) {
             server.command({{"cmd", "script_token"}, {"status", 400}, {"body", R"({"error": "invalid_grant"})"}});
             ASSERT_TRUE(d.webView()->tapLink(0));
         },
         1, "request_failed", "HTTP error 400"},
    };
    // One client serves every case; only failed is cleared between rounds.
    auto client = startClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auth->failed.clear();
        client->login(root, auth, Value(c.name));
        auto screen = dialog();
        ASSERT_NE(screen, nullptr);
        c.act(*screen);
        ASSERT_TRUE(spin([&] { return auth->calls() > 0; }));
        ASSERT_EQ(auth->failed.size(), 1u);
        const auto& [error, userState] = auth->failed[0];
        EXPECT_EQ(userState, Value(c.name));
        EXPECT_EQ(error.domain, "LiveServicesErrorDomain");
        EXPECT_EQ(error.code, c.code);
        if (c.error.empty()) {
            EXPECT_EQ(error.userInfo, Value::dictionary());
        } else {
            EXPECT_EQ(error.userInfo["error"].toString(), c.error);
            EXPECT_EQ(error.userInfo["error_description"].toString(), c.description);
        }
        EXPECT_EQ(root->presentedViewController(), nullptr);
        EXPECT_EQ(client->session(), nullptr);
        EXPECT_TRUE(auth->completed.empty());
    }
    // No failure left a token in the keychain.
    EXPECT_FALSE(keychainToken(clientId));
}

// isEndUrl accepts the redirect URI with any query or fragment, and with the host in another
// letter case.
TEST_F(LiveSignInTest, TheEndOfTheDialogIsTheRedirectURIItself) {
    LiveAuthDialog screen(*URL::parse("https://a.example/start"), "https://login.example:444/oauth20_desktop.srf", {});
    EXPECT_TRUE(screen.isEndUrl(*URL::parse("https://login.example:444/oauth20_desktop.srf?code=1")));
    EXPECT_TRUE(screen.isEndUrl(*URL::parse("https://LOGIN.example:444/oauth20_desktop.srf#x")));
    // Rejected in turn: a host built on the path, a longer path, a missing port, the http scheme
    // and a different host.
    for (const char* other : {"https://login.example:444/oauth20_desktop.srf.evil.example/?code=1",
                              "https://login.example:444/oauth20_desktop.srfx?code=1",
                              "https://login.example/oauth20_desktop.srf?code=1",
                              "http://login.example:444/oauth20_desktop.srf?code=1",
                              "https://login.example.evil:444/oauth20_desktop.srf?code=1"})
        EXPECT_FALSE(screen.isEndUrl(*URL::parse(other))) << other;
}

TEST_F(LiveSignInTest, ArgumentChecksRaiseBeforeAnythingIsSent) {
    // Any Exception is caught and its name and reason compared; a call that returns records a
    // failure naming the expected reason.
    auto expectThrow = [](const std::function<void()>& call, const std::string& name, const std::string& reason) {
        try {
            call();
            ADD_FAILURE() << "no exception for " << reason;
        } catch (const Exception& e) {
            EXPECT_EQ(e.name(), name);
            EXPECT_EQ(e.reason(), reason);
        }
    };
    const std::string missing = "The parameter '{}' must be specified when calling '{}'.";
    auto m = [&](std::string_view parameter, std::string_view method) {
        return fmt::format(fmt::runtime(missing), parameter, method);
    };
    // A client id made only of whitespace counts as missing.
    expectThrow([&] { LiveConnectClient(" \t"); }, "NSInvalidArgumentException",
                m("clientId", "initWithClientId:redirectUri:scopes:delegate:userState"));
    // A default-constructed client is not initialized, so every call on it throws LiveException.
    LiveConnectClient bare;
    expectThrow([&] { bare.getWithPath("me"); }, "LiveException",
                "The LiveConnectClient instance must be initialized before being used.");

    // An empty scope list is accepted at construction; only login checks scopes.
    LiveConnectClient client(clientId, std::vector<std::string>{}, auth);
    expectThrow([&] { client.login(nullptr, {"wl.signin"}); }, "NSInvalidArgumentException",
                m("currentViewController", "login:scopes:delegate:userState:"));
    expectThrow([&] { client.login(root, {" ", ""}); }, "NSInvalidArgumentException",
                m("scopes", "login:scopes:delegate:userState:"));
    expectThrow([&] { client.getWithPath(" "); }, "NSInvalidArgumentException",
                m("path", "getWithPath:delegate:userState:"));
    // Absolute URLs are rejected as non-relative, including one with a leading space and one with
    // an upper-case scheme.
    expectThrow([&] { client.getWithPath(" https://x.example/me"); }, "NSInvalidArgumentException",
                "The 'path' parameter must be a relative path when calling 'getWithPath:delegate:userState:'.");
    expectThrow([&] { client.deleteWithPath("HTTP://x"); }, "NSInvalidArgumentException",
                "The 'path' parameter must be a relative path when calling 'deleteWithPath:delegate:userState:'.");
    expectThrow([&] { client.putWithPath("me", std::nullopt); }, "NSInvalidArgumentException",
                m("jsonBody", "putWithPath:jsonBody:delegate:userState:"));
    // An empty dictionary counts as a missing body.
    expectThrow([&] { client.postWithPath("me", Dictionary{}); }, "NSInvalidArgumentException",
                m("dictBody", "postWithPath:dictBody:delegate:userState:"));
    expectThrow([&] { client.moveFromPath("file.1", " "); }, "NSInvalidArgumentException",
                m("destination", "moveFromPath:toDestination:delegate:userState:"));
    expectThrow([&] { client.copyFromPath("file.1", ""); }, "NSInvalidArgumentException",
                m("destination", "copyFromPath:toDestination:delegate:userState:"));
    expectThrow([&] { client.uploadToPath("me/skydrive", " ", Data{1}); }, "NSInvalidArgumentException",
                m("fileName", "uploadToPath:fileName:data:overwrite:delegate:userState:"));
    expectThrow([&] { client.uploadToPath("me/skydrive", "a", std::optional<Data>()); }, "NSInvalidArgumentException",
                m("data", "uploadToPath:fileName:data:overwrite:delegate:userState:"));
    expectThrow([&] { client.uploadToPath("me/skydrive", "a", std::shared_ptr<InputStream>()); },
                "NSInvalidArgumentException",
                m("inputStream", "uploadToPath:fileName:inputStream:overwrite:delegate:userState:"));
    // The loop runs briefly so that any request started by mistake would reach the server before
    // the checks.
    settle(0.3);
    EXPECT_TRUE(requestsTo("/v5.0/").empty());
    EXPECT_TRUE(requestsTo("/oauth20").empty());
}

// logout clears the session, the keychain item, the file down to client_id, and the login host's
// cookies at once; the delegate hears only after 0.1 s.
TEST_F(LiveSignInTest, SignOutForgetsTheSessionTheTokenAndTheCookies) {
    ManualTimeScope manual(Clock::now());
    auto client = signedInClient();
    const std::string loginHost = server.settings()["Live"]["LoginHost"].get<std::string>();
    // A cookie on the login host, so the test can check that logout removes it.
    auto cookie = HTTPCookie::parse("MSPAuth=x; Path=/", *URL::parse("https://" + loginHost + "/oauth20_authorize.srf"));
    ASSERT_TRUE(cookie);
    HTTPCookieStorage::shared().setCookie(*cookie);
    ASSERT_FALSE(HTTPCookieStorage::shared().cookiesForURL(*URL::parse("https://" + loginHost)).empty());

    client->logout(auth, Value("logout"));
    EXPECT_EQ(client->session(), nullptr);
    EXPECT_EQ(client->liveClientCore()->status(), LiveConnectSessionStatus::Unknown);
    EXPECT_EQ(storedFile(), Value::dictionary({{"client_id", clientId}}));
    EXPECT_FALSE(keychainToken(clientId));
    EXPECT_TRUE(HTTPCookieStorage::shared().cookiesForURL(*URL::parse("https://" + loginHost)).empty());
    // Told 0.1 s later, not before.
    Clock::advance(0.09);
    settle(0.1);
    EXPECT_TRUE(auth->completed.empty());
    Clock::advance(0.02);
    ASSERT_TRUE(spin([&] { return !auth->completed.empty(); }));
    EXPECT_EQ(auth->completed[0].status, LiveConnectSessionStatus::Unknown);
    EXPECT_EQ(auth->completed[0].session, nullptr);
    EXPECT_EQ(auth->completed[0].userState, Value("logout"));
}

}  // namespace
