// The OAuth 2 session: its URLs, the authorization-code and refresh grants
// against the stand-in's token endpoint (python3-oauthlib's server), the
// notifications, and what a token answer does to the stored tokens.

#include <gtest/gtest.h>

#include <regex>

#include "BoxSDK/BoxAPIOAuth2ToJSONOperation.h"
#include "BoxSDK/BoxParallelAPIQueueManager.h"
#include "BoxSDK/BoxParallelOAuth2Session.h"
#include "BoxSDK/BoxSerialOAuth2Session.h"
#include "BoxSDK/NSURLBoxURLHelper.h"
#include "BoxTestSupport.h"
#include "platform/Clock.h"
#include "platform/ErrorValue.h"
#include "platform/PercentEncoding.h"
#include "platform/RunLoop.h"
#include "platform/net/URLConnection.h"

using namespace platform;
using boxtest::BoxStandIn;
using boxtest::NotificationRecorder;

namespace {

// The Location of the answer to a GET, the redirect not followed.
URL redirectOf(const URL& url) {
    // Returning nullopt from `willSendRequest` stops the redirect and keeps its Location. All
    // three callbacks set `done`, so the wait ends on a redirect, a finish or a failure.
    struct Catcher : URLConnectionDelegate {
        std::optional<URLRequest> willSendRequest(URLConnection&, URLRequest proposal,
                                                  const HTTPURLResponse& response) override {
            location = response.valueForHTTPHeaderField("Location");
            done = true;
            return std::nullopt;
        }
        void didFinishLoading(URLConnection&) override { done = true; }
        void didFailWithError(URLConnection&, const Error&) override { done = true; }
        std::optional<std::string> location;
        bool done = false;
    };
    auto catcher = std::make_shared<Catcher>();
    auto connection = URLConnection::create(URLRequest(url), catcher);
    // Runs the loop until a callback fires, with a limit of 20.
    RunLoop::current().runUntil([&] { return catcher->done; }, 20);
    // Cancelling ensures the connection does nothing after this helper returns.
    connection->cancel();
    // A missing or unparsable Location throws, failing the calling test.
    auto location = catcher->location ? URL::parse(*catcher->location) : std::nullopt;
    if (!location) throw std::runtime_error("no redirect from " + url.absoluteString());
    return *location;
}

// A session and queue manager of their own, against a scripted server.
struct SessionRig {
    // `serial` picks the session class. The manager is built from the session and then set back on
    // it, so each can reach the other.
    explicit SessionRig(bool serial = false) {
        if (serial) {
            session = std::make_shared<BoxSerialOAuth2Session>("id", "secret", server.baseURL(), nullptr);
        } else {
            session = std::make_shared<BoxParallelOAuth2Session>("id", "secret", server.baseURL(), nullptr);
        }
        manager = std::make_shared<BoxParallelAPIQueueManager>(session);
        session->setQueueManager(manager);
    }
    // Waits for every queued operation, so none is still running when the rig's server and session
    // are destroyed.
    ~SessionRig() { manager->globalQueue()->waitUntilAllOperationsAreFinished(); }
    // Keeps only the requests to the token endpoint, in the order the server received them.
    std::vector<mocks::RecordedRequest> tokenRequests() {
        std::vector<mocks::RecordedRequest> out;
        for (auto& r : server.requests())
            if (r.path == "/oauth2/token") out.push_back(r);
        return out;
    }

    mocks::MockServer server;
    std::shared_ptr<BoxOAuth2Session> session;
    std::shared_ptr<BoxParallelAPIQueueManager> manager;
};

// Turns a form-encoded body into a dictionary, with a name that has no value mapped to "".
// `value()` makes a body that does not parse throw.
Value form(const std::string& body) {
    Value fields = Value::dictionary();
    const auto items = parseQuery(body, QueryEncoding::Form).value();
    for (const auto& item : items) fields.set(item.name, item.value.value_or(""));
    return fields;
}

}  // namespace

TEST(BoxOAuth2Session, URLsOfTheSignIn) {
    BoxParallelOAuth2Session session("abc", "secret", "https://api.example", nullptr);
    // The redirect URI is built from the client ID "abc".
    EXPECT_EQ(session.redirectURIString(), "boxsdk-abc://boxsdkoauth2redirect");
    EXPECT_EQ(session.grantTokensURL().absoluteString(), "https://api.example/oauth2/token");
    const std::string first = session.authorizeURL().absoluteString();
    // The state must be 32 lowercase hex digits, and the redirect URI is percent-encoded in the
    // query.
    const std::regex shape(R"(https://api\.example/oauth2/authorize\?response_type=code&client_id=abc&state=([0-9a-f]{32})&redirect_uri=boxsdk-abc%3A%2F%2Fboxsdkoauth2redirect)");
    std::smatch one, two;
    ASSERT_TRUE(std::regex_match(first, one, shape)) << first;
    const std::string second = session.authorizeURL().absoluteString();
    ASSERT_TRUE(std::regex_match(second, two, shape)) << second;
    EXPECT_NE(one[1], two[1]) << "each authorize URL has a state of its own";
}

TEST(BoxOAuth2Session, AuthorizedOnlyWhileTheExpiryLiesAhead) {
    // Puts Clock under the test's control, so `advance` moves time exactly.
    ManualTimeScope time;
    BoxParallelOAuth2Session session("abc", "secret", "https://api.example", nullptr);
    EXPECT_FALSE(session.isAuthorized());
    session.setAccessTokenExpiration(Date{Clock::now() + 1});
    EXPECT_TRUE(session.isAuthorized());
    Clock::advance(1);
    // The expiry is now + 1; after advancing 1 it equals now, which already counts as expired.
    EXPECT_FALSE(session.isAuthorized()) << "an expiry equal to now is over";
    Clock::advance(1);
    EXPECT_FALSE(session.isAuthorized());
}

TEST(BoxOAuth2Session, BearerFieldIsAddedNotReplaced) {
    BoxParallelOAuth2Session session("abc", "secret", "https://api.example", nullptr);
    session.setAccessToken("T1");
    URLRequest request(*URL::parse("https://api.example/2.0/folders/0"));
    session.addAuthorizationParametersToRequest(request);
    EXPECT_EQ(request.valueForHTTPHeaderField("Authorization"), "Bearer T1");
    session.addAuthorizationParametersToRequest(request);
    // A second call appends another field instead of replacing the first, so each request must be
    // authorized only once.
    EXPECT_EQ(request.valueForHTTPHeaderField("Authorization"), "Bearer T1,Bearer T1");
}

// The whole sign-in against oauthlib: authorize, redirect, code grant, then
// a refresh grant; every token request is a labelled form without an
// Authorization field.
TEST(BoxOAuth2Session, CodeGrantThenRefreshGrantPassARealOAuthServer) {
    BoxStandIn box;
    auto session = box.sdk.OAuth2Session();
    NotificationRecorder notes(session.get());

    // Follows the "Grant access" link on the authorize page and keeps the redirect without
    // following it. The redirect carries the code and the state.
    const URL redirect = redirectOf(boxtest::linkOnPage(session->authorizeURL(), "Grant access"));
    EXPECT_EQ(redirect.scheme(), "boxsdk-" + session->clientID());
    session->performAuthorizationCodeGrantWithReceivedURL(redirect);
    ASSERT_TRUE(notes.waitFor(BoxOAuth2SessionDidBecomeAuthenticatedNotification));
    // The authentication notice is posted from the network thread, not the caller's.
    EXPECT_TRUE(notes.named(BoxOAuth2SessionDidBecomeAuthenticatedNotification)[0].onNetworkThread);
    EXPECT_TRUE(session->isAuthorized());
    const auto firstAccess = session->accessToken();
    const auto firstRefresh = session->refreshToken();
    ASSERT_TRUE(firstAccess && firstRefresh);

    // Passing the current access token identifies which token is being refreshed.
    session->performRefreshTokenGrant(firstAccess);
    ASSERT_TRUE(notes.waitFor(BoxOAuth2SessionDidRefreshTokensNotification));
    EXPECT_NE(session->accessToken(), firstAccess);
    EXPECT_NE(session->refreshToken(), firstRefresh);
    EXPECT_TRUE(session->isAuthorized());
    EXPECT_TRUE(notes.named(BoxOAuth2SessionDidReceiveAuthenticationErrorNotification).empty());

    auto requests = box.requestsTo("/oauth2/token");
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        // Both grants send form bodies and no Authorization field, since the client credentials go
        // in the body.
        EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_FALSE(r.header("Authorization"));
    }
    // The code grant must send exactly these five fields, with the code taken from the redirect's
    // query.
    EXPECT_EQ(form(requests[0].body), Value::dictionary({{"grant_type", "authorization_code"},
                                                          {"code", box_queryDictionary(redirect)["code"]},
                                                          {"client_id", session->clientID()},
                                                          {"client_secret", session->clientSecret()},
                                                          {"redirect_uri", session->redirectURIString()}}));
    EXPECT_EQ(form(requests[1].body)["refresh_token"], Value(*firstRefresh));
    auto log = box.tokenRequests();
    EXPECT_EQ(log[0]["status"], 200);
    EXPECT_EQ(log[1]["status"], 200);
}

// Three redirects that each fail before any request: a denial, a state the session never issued,
// and a valid state with neither code nor error.
TEST(BoxOAuth2Session, RedirectsThatCannotSignInPostTheErrorAtOnceAndSendNothing) {
    BoxStandIn box;
    auto session = box.sdk.OAuth2Session();
    NotificationRecorder notes(session.get());

    box.server.command({{"cmd", "deny"}, {"error", "access_denied"}});
    session->performAuthorizationCodeGrantWithReceivedURL(redirectOf(boxtest::linkOnPage(session->authorizeURL(), "Grant access")));
    // A code that was planted: the session never issued its state.
    session->performAuthorizationCodeGrantWithReceivedURL(
        *URL::parse(session->redirectURIString() + "?code=planted&state=0123456789abcdef0123456789abcdef"));
    // Neither a code nor an error.
    const std::string state = box_queryDictionary(session->authorizeURL())["state"].asString();
    session->performAuthorizationCodeGrantWithReceivedURL(*URL::parse(session->redirectURIString() + "?state=" + state));

    auto errors = notes.named(BoxOAuth2SessionDidReceiveAuthenticationErrorNotification);
    // All three errors are already posted when the calls return, in call order.
    ASSERT_EQ(errors.size(), 3u) << "posted on the calling thread, before the call returns";
    EXPECT_EQ(errors[0].userInfo[BoxOAuth2AuthenticationErrorKey], Value("access_denied"));
    EXPECT_EQ(errors[1].userInfo[BoxOAuth2AuthenticationErrorKey], Value("invalid_state"));
    EXPECT_EQ(errors[2].userInfo[BoxOAuth2AuthenticationErrorKey], Value("invalid_request"));
    EXPECT_FALSE(errors[0].onNetworkThread);
    EXPECT_TRUE(box.requestsTo("/oauth2/token").empty());
    EXPECT_FALSE(session->accessToken());
}

TEST(BoxOAuth2Session, AFailedCodeGrantPostsTheErrorAndKeepsNoToken) {
    BoxStandIn box;
    auto session = box.sdk.OAuth2Session();
    NotificationRecorder notes(session.get());
    const URL redirect = redirectOf(boxtest::linkOnPage(session->authorizeURL(), "Grant access"));
    // Changing the secret after the redirect makes the token endpoint reject the client, not the
    // code.
    session->setClientSecret("wrong");
    session->performAuthorizationCodeGrantWithReceivedURL(redirect);
    ASSERT_TRUE(notes.waitFor(BoxOAuth2SessionDidReceiveAuthenticationErrorNotification));
    auto error = errorFromValue(
        notes.named(BoxOAuth2SessionDidReceiveAuthenticationErrorNotification)[0].userInfo[BoxOAuth2AuthenticationErrorKey]);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, BoxSDKErrorDomain);
    EXPECT_EQ(error->code, 401);
    // The server's JSON error body is kept in the error's userInfo.
    EXPECT_EQ(error->userInfo[BoxJSONErrorResponseKey]["error"], Value("invalid_client"));
    EXPECT_FALSE(session->accessToken());
    EXPECT_FALSE(session->isAuthorized());
}

TEST(BoxOAuth2Session, WithoutARefreshTokenTheRefreshSendsInvalidTokenAndFails) {
    BoxStandIn box;
    auto session = box.sdk.OAuth2Session();
    NotificationRecorder notes(session.get());
    // The session has an access token but no refresh token.
    session->setAccessToken("stale");
    session->performRefreshTokenGrant(std::string("stale"));
    ASSERT_TRUE(notes.waitFor(BoxOAuth2SessionDidReceiveRefreshErrorNotification));
    auto error = errorFromValue(
        notes.named(BoxOAuth2SessionDidReceiveRefreshErrorNotification)[0].userInfo[BoxOAuth2AuthenticationErrorKey]);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 400);
    EXPECT_EQ(error->userInfo[BoxJSONErrorResponseKey]["error"], Value("invalid_grant"));
    auto requests = box.requestsTo("/oauth2/token");
    ASSERT_EQ(requests.size(), 1u);
    // With no refresh token, the literal "invalidToken" is sent and the server answers 400
    // invalid_grant.
    EXPECT_EQ(form(requests[0].body)["refresh_token"], Value("invalidToken"));
    EXPECT_EQ(session->accessToken(), "stale") << "a failed grant leaves the tokens as they were";
    EXPECT_TRUE(notes.named(BoxOAuth2SessionDidRefreshTokensNotification).empty());
}

// What a token answer stores: an answer without "refresh_token" keeps the
// one in force; one without "expires_in" expires at once.
TEST(BoxOAuth2Session, TokenAnswersWithoutSomeFields) {
    SessionRig rig;
    NotificationRecorder notes(rig.session.get());
    // The answer has an access token only.
    rig.server.route("POST", "/oauth2/token",
                     {.headers = {{"Content-Type", "application/json"}}, .body = R"({"access_token": "A2"})"});
    rig.session->setRefreshToken("R1");
    rig.session->performRefreshTokenGrant(std::string("A1"));
    ASSERT_TRUE(notes.waitFor(BoxOAuth2SessionDidRefreshTokensNotification));
    EXPECT_EQ(rig.session->accessToken(), "A2");
    // The refresh token already in force stays. With no "expires_in", the session is not
    // authorized.
    EXPECT_EQ(rig.session->refreshToken(), "R1");
    EXPECT_FALSE(rig.session->isAuthorized());

    rig.server.route("POST", "/oauth2/token",
                     {.headers = {{"Content-Type", "application/json"}},
                      .body = R"({"access_token": "A3", "refresh_token": "R3", "expires_in": 3600})"});
    rig.session->performRefreshTokenGrant(std::string("A2"));
    // Waits for the second refresh notice, not the first one already seen.
    ASSERT_TRUE(notes.waitFor(BoxOAuth2SessionDidRefreshTokensNotification, 2));
    EXPECT_EQ(rig.session->refreshToken(), "R3");
    EXPECT_TRUE(rig.session->isAuthorized());
}

// Token answers that are not a JSON object fail the grant: the status
// error gives way to the JSON error.
TEST(BoxOAuth2Session, TokenAnswersThatAreNoObjectFail) {
    // Each case gives a status, a body and the expected error code. A 500 with an HTML body still
    // reports the decode error, not the status.
    struct Case {
        int status;
        std::string body;
        std::int64_t code;
    } cases[] = {{200, "not json", BoxSDKJSONErrorDecodeFailed},
                 {500, "<html>oops</html>", BoxSDKJSONErrorDecodeFailed},
                 {200, "[1, 2]", BoxSDKJSONErrorUnexpectedType}};
    for (const auto& c : cases) {
        // A fresh rig per case, so no route or notice carries over between cases.
        SessionRig rig;
        NotificationRecorder notes(rig.session.get());
        rig.server.route("POST", "/oauth2/token", {.status = c.status, .body = c.body});
        rig.session->performRefreshTokenGrant(std::string("A1"));
        ASSERT_TRUE(notes.waitFor(BoxOAuth2SessionDidReceiveRefreshErrorNotification)) << c.body;
        auto error = errorFromValue(notes.named(BoxOAuth2SessionDidReceiveRefreshErrorNotification)[0]
                                          .userInfo[BoxOAuth2AuthenticationErrorKey]);
        EXPECT_EQ(error->code, c.code) << c.body;
    }
}

// The parallel session refreshes once per refused token (a request that
// carried none counts as one token); the serial one on every call.
TEST(BoxOAuth2Session, ParallelRefreshesOncePerTokenSerialOnEveryCall) {
    const mocks::Reply tokens = {.headers = {{"Content-Type", "application/json"}},
                          .body = R"({"access_token": "N", "refresh_token": "R", "expires_in": 60})"};
    {
        SessionRig rig;
        rig.server.route("POST", "/oauth2/token", tokens);
        // The tokens A, A, none, none, B give three refreshes. A repeat of a token already
        // refreshed adds nothing, and an absent token is recorded as "".
        for (const auto& token : {std::optional<std::string>("A"), std::optional<std::string>("A"),
                                  std::optional<std::string>(), std::optional<std::string>(),
                                  std::optional<std::string>("B")})
            rig.session->performRefreshTokenGrant(token);
        rig.manager->globalQueue()->waitUntilAllOperationsAreFinished();
        EXPECT_EQ(rig.tokenRequests().size(), 3u);
        EXPECT_EQ(static_cast<BoxParallelOAuth2Session&>(*rig.session).expiredOAuth2Tokens(),
                  (std::set<std::string>{"", "A", "B"}));
    }
    {
        SessionRig rig(true);
        rig.server.route("POST", "/oauth2/token", tokens);
        // The serial session sends one token request per call, even for the same token.
        for (int i = 0; i < 3; ++i) rig.session->performRefreshTokenGrant(std::string("A"));
        rig.manager->globalQueue()->waitUntilAllOperationsAreFinished();
        EXPECT_EQ(rig.tokenRequests().size(), 3u);
    }
}
