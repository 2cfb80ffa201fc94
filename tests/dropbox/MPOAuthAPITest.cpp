// The OAuth API layer against the Dropbox stand-in's token endpoints, whose
// HMAC-SHA1 signatures python3-oauthlib checks: the three-legged flow and
// its notifications, a rejected request token, an access token that
// expires at once and is refreshed, and two APIs that do not hear each
// other.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "MockServer.h"
#include "TestSupport.h"
#include "dropbox/MPOAuthAPI.h"
#include "dropbox/MPOAuthAuthenticationMethodOAuth.h"
#include "dropbox/MPOAuthExceptions.h"
#include "platform/ApplicationHome.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "platform/net/ServerTrust.h"
#include "platform/ui/UIApplication.h"

using namespace platform;

namespace {

// Plays the user's side of the OAuth method. It records each authorization URL it is offered and
// declines to open it, so the test decides when to approve. It hands back whatever verifier the
// test has stored, and none until then.
class Delegate : public MPOAuthAuthenticationMethodOAuthDelegate {
public:
    // Absolute strings of the offered authorization URLs, in order. Tests poll for it to become
    // non-empty to know that the request token has arrived.
    std::vector<std::string> userURLs;
    std::optional<std::string> verifier;
    // A custom-scheme callback URL. Even so, the flow test expects the authorize URL to carry no
    // callback parameter, because 1.0a mode is active.
    std::optional<URL> callbackURLForCompletedUserAuthorization() override { return URL::parse("lantrel-test://done"); }
    std::optional<bool> automaticallyRequestAuthenticationFromURL(const URL& url, const std::optional<URL>&) override {
        userURLs.push_back(url.absoluteString());
        return false;  // the test plays the user
    }
    std::optional<std::string> oauthVerifierForCompletedUserAuthorization() override { return verifier; }
};

class MPOAuthAPITest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    ApplicationHomeScope home{dir.path()};
    mocks::MockServer server{{.tls = true, .modules = {"dropbox.py"}}};
    // Every notification received, as (name, sender) pairs in arrival order. names() filters it by
    // sender.
    std::vector<std::pair<std::string, const void*>> heard;
    // Observer registrations, kept so TearDown can remove each one before the fixture that their
    // callbacks capture is destroyed.
    std::vector<NotificationCenter::Token> tokens;

    void SetUp() override {
        UserDefaults::resetStandardUserDefaults();
        UIApplication::resetForTesting();
        ServerTrust::setAdditionalCAFile(mocks::TestCertificates::get().caFile);
        // The null object registers for these names from any sender. The senders are told apart
        // afterwards by names().
        for (auto name : {MPOAuthNotificationRequestTokenReceived, MPOAuthNotificationAccessTokenReceived,
                          MPOAuthNotificationAccessTokenRefreshed, MPOAuthNotificationRequestTokenRejected,
                          MPOAuthNotificationAccessTokenRejected, MPOAuthNotificationErrorHasOccurred}) {
            tokens.push_back(NotificationCenter::defaultCenter().addObserver(
                std::string(name), nullptr,
                [this](const Notification& n) { heard.emplace_back(n.name, n.object); }));
        }
    }
    // Undoes SetUp in reverse order: it removes the observers, drops the extra CA, then resets
    // application state and defaults.
    void TearDown() override {
        for (auto token : tokens) NotificationCenter::defaultCenter().removeObserver(token);
        ServerTrust::setAdditionalCAFile("");
        UIApplication::resetForTesting();
        UserDefaults::resetStandardUserDefaults();
    }
    URL url(std::string_view path) const { return *URL::parse(server.url(path)); }
    Value autoConfig() const {
        return Value::dictionary(
            {{"127.0.0.1",
              Value::dictionary({{"MPOAuthAuthenticationPreferredMethods", Value::array({"MPOAuthAuthenticationMethodOAuth"})},
                                 {"MPOAuthAuthenticationMethodOAuth",
                                  Value::dictionary({{"MPOAuthRequestTokenURL", server.url("/1/oauth/request_token")},
                                                     {"MPOAuthUserAuthorizationURL", server.url("/1/oauth/authorize")},
                                                     {"MPOAuthAccessTokenURL", server.url("/1/oauth/access_token")}})}})}});
    }
    std::shared_ptr<MPOAuthAPI> api(const std::shared_ptr<Delegate>& delegate) {
        auto made = MPOAuthAPI::create(Value::dictionary({{"kMPOAuthCredentialConsumerKey", "APP_KEY"},
                                                          {"kMPOAuthCredentialConsumerSecret", "APP_SECRET"}}),
                                       url("/1/oauth"), url("/1/"), autoConfig(), false);
        std::dynamic_pointer_cast<MPOAuthAuthenticationMethodOAuth>(made->authenticationMethod())->setDelegate(delegate);
        return made;
    }
    // Names of the notifications that came from one sender, in arrival order. Comparing pointers
    // lets tests with two APIs keep them apart.
    std::vector<std::string> names(const void* object) const {
        std::vector<std::string> out;
        for (const auto& [name, from] : heard)
            if (from == object) out.push_back(name);
        return out;
    }
    // Spins the main run loop until done returns true or 20 seconds pass. The result is dropped,
    // so each test checks the outcome with its own assertions afterwards.
    void runUntil(const std::function<bool()>& done) { RunLoop::main().runUntil(done, 20); }
};

}  // namespace

TEST_F(MPOAuthAPITest, TheThreeLeggedFlow) {
    auto delegate = std::make_shared<Delegate>();
    auto oauth = api(delegate);
    EXPECT_EQ(oauth->credentials()->signatureMethod(), "HMAC-SHA1");
    oauth->authenticate();
    // The delegate receiving a URL marks the end of the first leg.
    runUntil([&] { return !delegate->userURLs.empty(); });
    const auto requestToken = oauth->credentials()->requestToken();
    ASSERT_TRUE(requestToken.has_value());
    EXPECT_EQ(names(oauth.get()), std::vector<std::string>{"MPOAuthNotificationRequestTokenReceived"});
    ASSERT_EQ(delegate->userURLs.size(), 1u);
    EXPECT_EQ(delegate->userURLs[0], server.url("/1/oauth/authorize?oauth_token=" + *requestToken));  // 1.0a: no callback
    EXPECT_TRUE(oauth->authenticationMethod() &&
                std::dynamic_pointer_cast<MPOAuthAuthenticationMethodOAuth>(oauth->authenticationMethod())->oauth10aModeActive());

    // The user approves; the verifier comes with the access-token request.
    server.command({{"cmd", "approve"}, {"token", *requestToken}, {"uid", "7"}, {"verifier", "v123"}});
    delegate->verifier = "v123";
    oauth->authenticate();
    runUntil([&] { return oauth->isAuthenticated(); });
    EXPECT_TRUE(oauth->isAuthenticated());
    // Once exchanged, the request token is cleared from the credentials.
    EXPECT_FALSE(oauth->credentials()->requestToken().has_value());
    const auto accessToken = oauth->credentials()->accessToken();
    ASSERT_TRUE(accessToken.has_value());
    // The access token is also stored under kMPOAuthCredentialAccessToken and reads back through
    // the keychain lookup.
    EXPECT_EQ(oauth->credentials()->findValueFromKeychainUsingName(kMPOAuthCredentialAccessToken), accessToken);
    EXPECT_EQ(names(oauth.get()), (std::vector<std::string>{"MPOAuthNotificationRequestTokenReceived",
                                                            "MPOAuthNotificationAccessTokenReceived"}));
    EXPECT_TRUE(UserDefaults::standardUserDefaults().objectForKey(kMPOAuthAutomaticTokenRefreshLastExpiryDate).isNull());
    const auto tokens = server.command({{"cmd", "tokens"}})["tokens"];
    ASSERT_TRUE(tokens.contains(*accessToken));
    EXPECT_EQ(tokens[*accessToken]["uid"], "7");

    // Discarding drops the access token, so the API no longer reports itself authenticated.
    oauth->discardCredentials();
    EXPECT_FALSE(oauth->isAuthenticated());
    EXPECT_FALSE(oauth->credentials()->accessToken().has_value());
}

TEST_F(MPOAuthAPITest, ARejectedRequestTokenIsDropped) {
    auto delegate = std::make_shared<Delegate>();
    auto oauth = api(delegate);
    oauth->authenticate();
    runUntil([&] { return oauth->credentials()->requestToken().has_value(); });
    ASSERT_TRUE(oauth->credentials()->requestToken().has_value());
    oauth->authenticate();  // not approved: token_rejected
    // Waits for the three notifications: received, rejected, error.
    runUntil([&] { return names(oauth.get()).size() >= 3; });
    EXPECT_EQ(names(oauth.get()), (std::vector<std::string>{"MPOAuthNotificationRequestTokenReceived",
                                                            "MPOAuthNotificationRequestTokenRejected",
                                                            "MPOAuthNotificationErrorHasOccurred"}));
    EXPECT_FALSE(oauth->credentials()->requestToken().has_value());
    EXPECT_FALSE(oauth->isAuthenticated());
}

TEST_F(MPOAuthAPITest, AnAccessTokenThatExpiresAtOnceIsRefreshed) {
    auto delegate = std::make_shared<Delegate>();
    auto oauth = api(delegate);
    server.command({{"cmd", "expires_in"}, {"seconds", 0}});
    oauth->authenticate();
    runUntil([&] { return oauth->credentials()->requestToken().has_value(); });
    server.command({{"cmd", "approve"}, {"token", *oauth->credentials()->requestToken()}, {"uid", "9"}});
    oauth->authenticate();
    runUntil([&] { return oauth->isAuthenticated(); });
    ASSERT_TRUE(oauth->isAuthenticated());
    EXPECT_FALSE(oauth->authenticationMethod()->hasRefreshTimer());  // 0 seconds: no timer
    EXPECT_EQ(oauth->credentials()->sessionHandle(), "session-9");
    const auto first = *oauth->credentials()->accessToken();

    // Moving the manual clock 2 seconds ahead puts the zero-second expiry in the past. The next
    // authenticate therefore refreshes the access token.
    ManualTimeScope later(Clock::now() + 2);  // the expiry now lies behind
    oauth->authenticate();
    // The three notifications are request token received, access token received, then refreshed.
    runUntil([&] { return names(oauth.get()).size() >= 3; });
    EXPECT_EQ(names(oauth.get()).back(), "MPOAuthNotificationAccessTokenRefreshed");
    EXPECT_NE(oauth->credentials()->accessToken(), first);
}

// Two APIs built from the same configuration keep separate credentials. Authenticating A gives B
// no request token, and no notification names B as sender.
TEST_F(MPOAuthAPITest, AMethodHearsOnlyItsOwnAPI) {
    auto delegateA = std::make_shared<Delegate>();
    auto delegateB = std::make_shared<Delegate>();
    auto a = api(delegateA);
    auto b = api(delegateB);
    a->authenticate();
    runUntil([&] { return !delegateA->userURLs.empty(); });
    EXPECT_TRUE(a->credentials()->requestToken().has_value());
    EXPECT_FALSE(b->credentials()->requestToken().has_value());
    EXPECT_TRUE(names(b.get()).empty());
}

TEST_F(MPOAuthAPITest, WrongSecretsAndMisuse) {
    auto oauth = MPOAuthAPI::create(Value::dictionary({{"kMPOAuthCredentialConsumerKey", "APP_KEY"},
                                                       {"kMPOAuthCredentialConsumerSecret", "wrong"}}),
                                    url("/1/oauth"), url("/1/"), autoConfig(), false);
    oauth->authenticate();
    runUntil([&] { return !server.command({{"cmd", "oauth_log"}})["log"].empty(); });
    EXPECT_EQ(server.command({{"cmd", "oauth_log"}})["log"][0][1], "signature_invalid");
    // Gives any late response time to arrive before checking that no token was stored.
    RunLoop::main().runFor(0.2);
    EXPECT_FALSE(oauth->credentials()->requestToken().has_value());

    // A nullopt method name is refused by throwing MPOAuthNilMethodRequestException.
    EXPECT_THROW(oauth->performMethod(std::nullopt, *URL::parse("https://127.0.0.1"), {}, {}),
                 MPOAuthNilMethodRequestException);
    const auto [name, configuration] =
        MPOAuthAuthenticationMethod::authorizationMethodClassForURL(*URL::parse("https://elsewhere.example/"), autoConfig());
    EXPECT_EQ(name, "MPOAuthAuthenticationMethodOAuth");
    EXPECT_TRUE(configuration.isNull());
    oauth->setSignatureScheme(MPOAuthSignatureSchemePlainText);
    EXPECT_EQ(oauth->credentials()->signatureMethod(), "PLAINTEXT");
}

// dataForURL loads synchronously, yet its response is still examined. The token in the body is
// stored and the received notification posted, as for an asynchronous load.
TEST_F(MPOAuthAPITest, SynchronousLoadsAreInspectedToo) {
    auto oauth = api(std::make_shared<Delegate>());
    const Data body = oauth->dataForURL(url("/1/oauth/request_token"), std::nullopt, {});
    EXPECT_TRUE(toString(body).starts_with("oauth_token=")) << toString(body);
    EXPECT_TRUE(oauth->credentials()->requestToken().has_value());
    EXPECT_EQ(names(oauth.get()), std::vector<std::string>{"MPOAuthNotificationRequestTokenReceived"});
}

// A redirect to another origin is not followed, so the signed request never reaches elsewhere and
// the loader sees the 302 itself. A redirect within the same origin is followed.
TEST_F(MPOAuthAPITest, ASignedRequestFollowsNoRedirectToAnotherOrigin) {
    mocks::MockServer elsewhere({.tls = true});
    // This body looks like a token response. The final check of the first part shows that the API
    // took no request token from it.
    elsewhere.route("GET", "/stolen", {.body = "oauth_token=x&oauth_token_secret=y"});
    server.route("GET", "/1/moved", {.status = 302, .headers = {{"Location", elsewhere.url("/stolen")}}});
    server.route("GET", "/1/here", {.status = 302, .headers = {{"Location", server.url("/1/oauth/request_token")}}});

    // Records the status of the response the loader finished with, and that response's body as
    // text.
    struct Target : MPOAuthAPIRequestLoaderTarget {
        std::optional<int> status;
        std::string text;
        bool isInternalClient() const override { return true; }
        void loaderDidLoad(MPOAuthAPIRequestLoader& loader, const Data& data) override {
            status = loader.oauthResponse().urlResponse()->statusCode();
            text = toString(data);
        }
    };
    auto oauth = api(std::make_shared<Delegate>());
    auto target = std::make_shared<Target>();
    // Method "moved" against base /1/ requests /1/moved, the route that redirects to the other
    // server.
    oauth->performMethod(std::string("moved"), url("/1/"), {}, target);
    runUntil([&] { return target->status.has_value(); });
    EXPECT_EQ(target->status, 302);
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_FALSE(oauth->credentials()->requestToken().has_value());

    // Within the same origin the redirect is followed (and the service
    // refuses the signature, which was made for the first URL).
    target->status.reset();
    // Clears the record so the two requests counted below come only from this call.
    server.clearRequests();
    oauth->performMethod(std::string("here"), url("/1/"), {}, target);
    runUntil([&] { return target->status.has_value(); });
    EXPECT_EQ(target->status, 401);
    const auto sent = server.requests();
    // The two requests are /1/here and the target it redirected to. The 401 is the target's answer
    // to a signature made for /1/here.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].path, "/1/oauth/request_token");
}
