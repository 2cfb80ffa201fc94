// The OAuth 2 authorizer: the refresh rule, replies and their stored form,
// and signing with refreshes against the Google stand-in's token endpoint
// (python3-oauthlib checks client, grant and tokens there).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "OAuthTestSupport.h"
#include "platform/Clock.h"

using fetchtest::runUntil;
using oauthtest::GoogleStandInTest;
using platform::Clock;
using platform::Error;
using platform::URLRequest;
using platform::Value;

using oauthtest::Heard;
using oauthtest::req;

namespace {

// Gives back the Authorization header that the authorizer wrote, or an empty string when there is
// none, so one EXPECT_EQ can test both signed and unsigned requests.
std::string header(const URLRequest& r) { return r.valueForHTTPHeaderField("Authorization").value_or(""); }

}  // namespace

// Each case builds a fresh authorizer from its token flags and an optional expiry offset. The 59 s
// and 61 s rows show that a token with a refresh token becomes due somewhere between those two
// values. An access token alone is never due, with or without a date. A refresh token or an
// assertion without an access token is always due.
TEST(GTMOAuth2Authentication, RefreshRule) {
    // Under the manual clock, time moves only through Clock::advance, so an expiry of now plus
    // secondsLeft is still exactly that far away when the rule is checked.
    platform::ManualTimeScope clock;
    struct Case {
        const char* name;
        bool refresh, access, assertion;
        std::optional<double> secondsLeft;
        bool expected;
    } cases[] = {
        {"no tokens", false, false, false, std::nullopt, false},
        {"access token only, expired", false, true, false, -100, false},
        {"access token only, no date", false, true, false, std::nullopt, false},
        {"refresh token, no access token", true, false, false, 3600, true},
        {"assertion, no access token", false, false, true, std::nullopt, true},
        {"59 s left", true, true, false, 59, true},
        {"61 s left", true, true, false, 61, false},
        {"no expiration date", true, true, false, std::nullopt, true},
    };
    for (const auto& c : cases) {
        auto auth = GTMOAuth2Authentication::create();
        if (c.refresh) auth->setRefreshToken("r");
        if (c.access) auth->setAccessToken("a");
        if (c.assertion) auth->setAssertion("jwt");
        // Rows with std::nullopt set no date at all, which is not the same as an expired date: "no
        // expiration date" with a refresh token expects true.
        if (c.secondsLeft) auth->setExpirationDate(Clock::now() + *c.secondsLeft);
        EXPECT_EQ(auth->shouldRefreshAccessToken(), c.expected) << c.name;
    }
}

// Moves one authorizer through an access token, an empty refresh token, a full reply, priming and
// reset. primeForRefreshNow returns false when there is nothing to refresh from. After a reply
// with a refresh token it returns true, and it drops the access token, both lifetimes and the
// error string while keeping the refresh token.
TEST(GTMOAuth2Authentication, CanAuthorizePrimeAndReset) {
    auto auth = GTMOAuth2Authentication::create();
    EXPECT_FALSE(auth->canAuthorize());
    EXPECT_FALSE(auth->primeForRefreshNow());
    auth->setAccessToken("a");
    EXPECT_TRUE(auth->canAuthorize());
    // canAuthorize becomes false here even though access token "a" is still set.
    auth->setRefreshToken("");  // an empty refresh token hides the access token
    EXPECT_FALSE(auth->canAuthorize());
    // The reply also carries an error and a percent-encoded email. The lines below show which of
    // these survive priming and reset.
    auth->setKeysForResponseString("refresh_token=r&access_token=a&expires_in=3600&error=x&scope=s&email=e%40x");
    EXPECT_TRUE(auth->canAuthorize());
    ASSERT_TRUE(auth->expirationDate());
    EXPECT_TRUE(auth->primeForRefreshNow());
    EXPECT_FALSE(auth->accessToken());
    EXPECT_FALSE(auth->expiresIn());
    EXPECT_FALSE(auth->expirationDate());
    EXPECT_FALSE(auth->errorString());
    EXPECT_EQ(auth->refreshToken(), "r");
    auth->setTokenType("Bearer");
    // reset clears the refresh token and the user email but, as checked next, leaves scope and
    // token type untouched.
    auth->reset();
    EXPECT_FALSE(auth->refreshToken());
    EXPECT_FALSE(auth->userEmail());
    EXPECT_EQ(auth->scope(), "s");
    EXPECT_EQ(auth->tokenType(), "Bearer");
}

// The encoder leaves letters and ~-._ as they are, escapes every listed reserved character, and
// escapes é as its UTF-8 bytes %C3%A9. The decoder turns %xx back into characters but keeps '+' as
// a literal plus. Query building puts keys in the order A, b, c and encodes each value.
TEST(GTMOAuth2Authentication, FormTextBothWays) {
    EXPECT_EQ(*GTMOAuth2Authentication::encodedOAuthValueForString("a b!*'();:@&=+$,/?%#[]~-._é"),
              "a%20b%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D~-._%C3%A9");
    EXPECT_FALSE(GTMOAuth2Authentication::encodedOAuthValueForString(std::nullopt));
    EXPECT_EQ(GTMOAuth2Authentication::unencodedOAuthParameterForString("a+b%20c%C3%A9"), "a+b cé");
    Value fields = Value::dictionary({{"b", "2"}, {"A", "1 1"}, {"c", "&"}});
    EXPECT_EQ(GTMOAuth2Authentication::encodedQueryParametersForDictionary(fields), "A=1%201&b=2&c=%26");
    EXPECT_EQ(GTMOAuth2Authentication::encodedQueryParametersForDictionary(Value::dictionary()), "");

    // This input mixes a duplicate key, a key without '=', a value that holds more '=', an
    // undecodable %zz, an empty piece and an empty value. Only the first '=' splits key from
    // value, so c comes out as "x=y=z".
    auto parsed = GTMOAuth2Authentication::dictionaryWithResponseString("a=1&b&c=x%3Dy=z&a=2&bad=%zz&&d=");
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["a"].asString(), "2");  // a later duplicate wins
    EXPECT_EQ((*parsed)["b"].asString(), "");
    EXPECT_EQ((*parsed)["c"].asString(), "x=y=z");
    EXPECT_EQ((*parsed)["d"].asString(), "");
    EXPECT_FALSE(parsed->contains("bad"));  // a piece that does not decode is left out
    EXPECT_FALSE(GTMOAuth2Authentication::dictionaryWithResponseString(std::nullopt));
    // Scopes are joined with single spaces, and an empty list gives an empty string.
    EXPECT_EQ(GTMOAuth2Authentication::scopeWithStrings({"s1", "s2"}), "s1 s2");
    EXPECT_EQ(GTMOAuth2Authentication::scopeWithStrings(std::vector<std::string>{}), "");
}

// expires_in becomes an absolute expirationDate counted from Clock::now().
// kGTMOAuth2RefreshTokenChanged is counted only when the refresh token value actually differs from
// the one held.
TEST(GTMOAuth2Authentication, RepliesMergeAndSetTheLifetime) {
    platform::ManualTimeScope clock;
    auto auth = GTMOAuth2Authentication::create();
    // Heard counts notifications of this name posted with auth as the object; its count is checked
    // after each reply.
    Heard changed(kGTMOAuth2RefreshTokenChanged, auth.get());

    auth->setKeysForResponseString("access_token=a1&expires_in=3600&refresh_token=r1");
    ASSERT_TRUE(auth->expirationDate());
    EXPECT_DOUBLE_EQ(*auth->expirationDate(), Clock::now() + 3600);
    EXPECT_EQ(changed.count, 1);

    // The same refresh token again: no news. JSON numbers count as seconds too.
    auth->setKeysForResponseJSONData(fetchtest::bytes(R"({"access_token":"a2","expires_in":60,"refresh_token":"r1"})"));
    EXPECT_EQ(changed.count, 1);
    EXPECT_DOUBLE_EQ(*auth->expirationDate(), Clock::now() + 60);

    // A token reply without a lifetime leaves no expiration date.
    auth->setKeysForResponseDictionary(Value::dictionary({{"access_token", "a3"}}));
    EXPECT_FALSE(auth->expirationDate());
    EXPECT_FALSE(auth->expiresIn());

    // Other values do not make an old token young again.
    auth->setExpiresIn(100);
    // After 90 of the 100 seconds pass, a reply holding only an email must leave the expiry where
    // it is, so 100 - 90 = 10 seconds remain.
    Clock::advance(90);
    auth->setKeysForResponseString("email=u%40example.com");
    EXPECT_DOUBLE_EQ(*auth->expirationDate(), Clock::now() + 10);

    // A different refresh token raises the count from 1 to 2.
    auth->setKeysForResponseString("refresh_token=r2");
    EXPECT_EQ(changed.count, 2);
}

// For this input the stored form holds only email, isVerified, refresh_token, scope and
// serviceProvider, in that key order and percent-encoded. The access token, lifetime and token
// type are left out. Restoring the string gives an authorizer that can authorize but must refresh
// first.
TEST(GTMOAuth2Authentication, PersistenceString) {
    auto auth = GTMOAuth2Authentication::create();
    auth->setKeysForResponseString("access_token=a&refresh_token=r%2F1&expires_in=3600&token_type=Bearer");
    auth->setServiceProvider("Google");
    auth->setUserEmail("u@example.com");
    auth->setUserEmailIsVerified("1");
    auth->setScope("https://h/auth/drive.file https://h/auth/userinfo.email");
    // r%2F1 was decoded to r/1 when the reply was set and is encoded again here.
    std::string stored = auth->persistenceResponseString();
    EXPECT_EQ(stored,
              "email=u%40example.com&isVerified=1&refresh_token=r%2F1&"
              "scope=https%3A%2F%2Fh%2Fauth%2Fdrive.file%20https%3A%2F%2Fh%2Fauth%2Fuserinfo.email&"
              "serviceProvider=Google");

    auto restored = GTMOAuth2Authentication::create();
    restored->setKeysForPersistenceResponseString(stored);
    EXPECT_EQ(restored->refreshToken(), "r/1");
    EXPECT_FALSE(restored->accessToken());
    EXPECT_TRUE(restored->canAuthorize());
    EXPECT_TRUE(restored->shouldRefreshAccessToken());

    // With no refresh token the access token itself is stored, encoded: "a b" becomes a%20b.
    auto accessOnly = GTMOAuth2Authentication::create();
    accessOnly->setAccessToken("a b");
    EXPECT_EQ(accessOnly->persistenceResponseString(), "access_token=a%20b");
}

// The description names which tokens are present without their values, quotes the error string,
// and leaves out absent fields such as code.
TEST(GTMOAuth2Authentication, DescriptionNamesTokensWithoutShowingThem) {
    auto auth = GTMOAuth2Authentication::create();
    auth->setKeysForResponseString("access_token=SECRETA&refresh_token=SECRETR&error=invalid_grant");
    std::string text = auth->description();
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_NE(text.find("accessToken="), std::string::npos);
    EXPECT_NE(text.find("refreshToken="), std::string::npos);
    EXPECT_NE(text.find("errorString=\"invalid_grant\""), std::string::npos);
    EXPECT_EQ(text.find("code="), std::string::npos);
}

// With a token in hand, authorizeRequest calls its handler before it returns. https is signed
// whatever its case. http fails with kGTMOAuth2ErrorUnauthorizableRequest and gets no header
// unless shouldAuthorizeAllRequests is set.
TEST(GTMOAuth2Authentication, SigningAtOnceWantsHTTPSAndAToken) {
    auto auth = GTMOAuth2Authentication::create();
    auth->setAccessToken("tok");
    struct Case {
        const char* url;
        bool all;
        std::int64_t code;  // 0: signed
    } cases[] = {
        {"https://example.localhost/x", false, 0},
        {"HTTPS://example.localhost/x", false, 0},
        {"http://example.localhost/x", false, kGTMOAuth2ErrorUnauthorizableRequest},
        {"http://example.localhost/x", true, 0},
    };
    for (const auto& c : cases) {
        // The one authorizer is reused for every case, so the flag is set on each pass rather than
        // carried over from the last.
        auth->setShouldAuthorizeAllRequests(c.all);
        auto r = req(c.url);
        std::optional<Error> heard;
        int calls = 0;
        auth->authorizeRequest(r, [&](const std::optional<Error>& e) {
            ++calls;
            heard = e;
        });
        EXPECT_EQ(calls, 1) << c.url;  // on the calling thread, at once
        if (c.code == 0) {
            EXPECT_FALSE(heard) << c.url;
            EXPECT_EQ(header(*r), "Bearer tok");
        } else {
            ASSERT_TRUE(heard) << c.url;
            EXPECT_EQ(heard->domain, kGTMOAuth2ErrorDomain);
            EXPECT_EQ(heard->code, c.code);
            EXPECT_EQ(header(*r), "");
        }
    }
    // No token: -1001; the synchronous form signs nothing.
    auto none = GTMOAuth2Authentication::create();
    auto r = req("https://example.localhost/x");
    std::optional<Error> heard;
    none->authorizeRequest(r, [&](const std::optional<Error>& e) { heard = e; });
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->code, kGTMOAuth2ErrorAuthorizationFailed);
    // The form without a handler returns whether it signed: false for the tokenless authorizer and
    // true for auth. After that, isAuthorizedRequest sees the header.
    URLRequest plain = *URLRequest::withString("https://example.localhost/y");
    EXPECT_FALSE(none->authorizeRequest(plain));
    EXPECT_TRUE(auth->authorizeRequest(plain));
    EXPECT_TRUE(auth->isAuthorizedRequest(plain));
}

// The token is expired and a token URL is set, yet with no refresh token no refresh fetch starts.
// The handler runs at once, without error, and the stale token is sent.
TEST(GTMOAuth2Authentication, AccessTokenOnlyIsNeverRefreshed) {
    platform::ManualTimeScope clock;
    auto auth = GTMOAuth2Authentication::create();
    auth->setTokenURL(platform::URL::parse("https://127.0.0.1:1/token"));
    auth->setAccessToken("old");
    auth->setExpirationDate(Clock::now() - 3600);
    auto r = req("https://example.localhost/x");
    int calls = 0;
    auth->authorizeRequest(r, [&](const std::optional<Error>& e) {
        ++calls;
        EXPECT_FALSE(e);
    });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(auth->refreshFetcher());
    EXPECT_EQ(header(*r), "Bearer old");
}

// With nothing to send, beginTokenFetchWithDelegate returns null and calls nobody. With a refresh
// token but no token URL it also returns null. It then calls the delegate once, before returning,
// with a null fetcher and code -1 in kGTMHTTPFetcherStatusDomain.
TEST(GTMOAuth2Authentication, NothingToSendStartsNoFetch) {
    auto auth = GTMOAuth2Authentication::create();
    int calls = 0;
    EXPECT_FALSE(auth->beginTokenFetchWithDelegate(auth, [&](auto&, auto&, auto&) { ++calls; }));
    EXPECT_EQ(calls, 0);
    // A token request without a token URL cannot start: HTTPStatus -1 at once.
    auth->setRefreshToken("r");
    std::optional<Error> heard;
    EXPECT_FALSE(auth->beginTokenFetchWithDelegate(auth, [&](auto&, auto& fetcher, auto& e) {
        ++calls;
        heard = e;
        EXPECT_FALSE(fetcher);
    }));
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->domain, kGTMHTTPFetcherStatusDomain);
    EXPECT_EQ(heard->code, -1);
}

// ---- against the stand-in

class OAuthTokenEndpointTest : public GoogleStandInTest {};

// Both requests arrive while there is no access token, so they wait on one refresh. They are
// tracked by object identity, finish in the order they were sent and get the same new token.
// Exactly one refresh_token grant reaches the endpoint, started and stopped fire once each, and
// refreshFetcher is cleared afterwards.
TEST_F(OAuthTokenEndpointTest, TwoRequestsDuringOneRefreshShareOneTokenRequest) {
    auto tokens = issueTokens(scopeURL("drive.file") + " " + scopeURL("userinfo.email"));
    auto auth = clientAuth();
    auth->setRefreshToken(tokens["refresh_token"].get<std::string>());
    Heard refreshed(kGTMOAuth2AccessTokenRefreshed, auth.get());
    Heard started(kGTMOAuth2FetchStarted, auth.get());
    Heard stopped(kGTMOAuth2FetchStopped, auth.get());

    auto first = req(apisURL("/oauth2/v1/userinfo"));
    auto second = req(apisURL("/rpc"));
    std::vector<std::string> order;
    auth->authorizeRequest(first, [&](const std::optional<Error>& e) {
        EXPECT_FALSE(e);
        order.push_back("first");
    });
    // This form hands back the delegate and the very shared request pointer, and both are checked
    // by address.
    auth->authorizeRequest(second, auth, [&](GTMOAuth2Authentication& a, const std::shared_ptr<URLRequest>& r,
                                             const std::optional<Error>& e) {
        EXPECT_EQ(&a, auth.get());
        EXPECT_EQ(r, second);
        EXPECT_FALSE(e);
        order.push_back("second");
    });
    EXPECT_TRUE(auth->isAuthorizingRequest(first));
    EXPECT_TRUE(auth->isAuthorizingRequest(second));
    EXPECT_FALSE(auth->isAuthorizingRequest(req(apisURL("/rpc"))));  // the very object, not an equal one
    ASSERT_TRUE(runUntil([&] { return order.size() == 2; }));

    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(tokenRequests().size(), 1u);
    EXPECT_EQ(tokenRequests()[0]["grant_type"], "refresh_token");
    ASSERT_TRUE(auth->accessToken());
    EXPECT_EQ(header(*first), "Bearer " + *auth->accessToken());
    EXPECT_EQ(header(*second), header(*first));
    // The refreshed access token must differ from the one issued during setup.
    EXPECT_NE(*auth->accessToken(), tokens["access_token"].get<std::string>());
    EXPECT_EQ(auth->refreshToken(), tokens["refresh_token"].get<std::string>());  // the service sends none anew
    EXPECT_EQ(refreshed.count, 1);
    EXPECT_EQ(started.count, 1);
    EXPECT_EQ(stopped.count, 1);
    EXPECT_EQ(stopped.last["FetchType"].asString(), "refresh");
    EXPECT_FALSE(auth->refreshFetcher());

    // A fresh token signs at once: no second token request.
    auto third = req(apisURL("/rpc"));
    bool signedNow = false;
    // The token is now fresh, so the handler runs before authorizeRequest returns and signedNow
    // can be checked without running the loop.
    auth->authorizeRequest(third, [&](const std::optional<Error>& e) { signedNow = !e; });
    EXPECT_TRUE(signedNow);
    EXPECT_EQ(tokenRequests().size(), 1u);
}

// stopAuthorization cancels the refresh in flight and drops every pending request. One real second
// of waiting then shows that no handler runs later.
TEST_F(OAuthTokenEndpointTest, StopAuthorizationDuringARefreshCallsNobody) {
    auto tokens = issueTokens(scopeURL("drive.file"));
    auto auth = clientAuth();
    auth->setRefreshToken(tokens["refresh_token"].get<std::string>());
    int calls = 0;
    auto r = req(apisURL("/rpc"));
    auth->authorizeRequest(r, [&](const std::optional<Error>&) { ++calls; });
    // The refresh fetch must already exist here, so the stop below acts on a live fetch.
    ASSERT_TRUE(auth->refreshFetcher());
    auth->stopAuthorization();
    EXPECT_FALSE(auth->refreshFetcher());
    EXPECT_FALSE(auth->isAuthorizingRequest(r));
    fetchtest::runRealFor(1.0);
    EXPECT_EQ(calls, 0);
}

TEST_F(OAuthTokenEndpointTest, WithdrawingOneRequestLeavesTheOthers) {
    auto tokens = issueTokens(scopeURL("drive.file"));
    auto auth = clientAuth();
    auth->setRefreshToken(tokens["refresh_token"].get<std::string>());
    int withdrawnCalls = 0, otherCalls = 0;
    auto withdrawn = req(apisURL("/rpc"));
    auto other = req(apisURL("/rpc"));
    auth->authorizeRequest(withdrawn, [&](const std::optional<Error>&) { ++withdrawnCalls; });
    auth->authorizeRequest(other, [&](const std::optional<Error>&) { ++otherCalls; });
    // Withdrawing one request removes only its handler. The shared refresh still finishes for the
    // other request, and the short extra wait shows the withdrawn one stays silent.
    auth->stopAuthorizationForRequest(withdrawn);
    ASSERT_TRUE(runUntil([&] { return otherCalls == 1; }));
    fetchtest::runRealFor(0.2);
    EXPECT_EQ(withdrawnCalls, 0);
}

// A refused token request comes back as a kGTMHTTPFetcherStatusDomain error whose code is the HTTP
// status. Its userInfo holds the parsed JSON body under "json", so the OAuth error name can be
// read, and no access token is stored.
TEST_F(OAuthTokenEndpointTest, RefusedRefreshesAndTheirJSONBodies) {
    auto tokens = issueTokens(scopeURL("drive.file"));
    struct Case {
        const char* name;
        std::string refresh;
        std::string secret;
        std::string error;
        std::int64_t status;
    } cases[] = {
        {"bad client secret", tokens["refresh_token"], "not-the-secret", "invalid_client", 401},
        {"unknown refresh token", "1/unknown", setting("ClientSecret"), "invalid_grant", 400},
    };
    for (const auto& c : cases) {
        auto auth = clientAuth();
        auth->setClientSecret(c.secret);
        auth->setRefreshToken(c.refresh);
        std::optional<Error> heard;
        bool done = false;
        auto fetcher = auth->beginTokenFetchWithDelegate(auth, [&](auto&, auto&, const std::optional<Error>& e) {
            heard = e;
            done = true;
        });
        ASSERT_TRUE(fetcher) << c.name;
        ASSERT_TRUE(runUntil([&] { return done; })) << c.name;
        ASSERT_TRUE(heard) << c.name;
        EXPECT_EQ(heard->domain, kGTMHTTPFetcherStatusDomain) << c.name;
        EXPECT_EQ(heard->code, c.status) << c.name;
        const Value* json = heard->userInfo.get("json");
        ASSERT_TRUE(json) << c.name;
        EXPECT_EQ((*json)["error"].asString(), c.error) << c.name;
        EXPECT_FALSE(auth->accessToken()) << c.name;
    }
}

// A due refresh fails while an access token is still held, so the request is signed with the old
// token, no error is reported and no refresh notification is posted. Once the access token is
// cleared, the same failure reaches the handler as status 400 and the request stays unsigned.
TEST_F(OAuthTokenEndpointTest, FailedRefreshWithAnOldTokenStillSigns) {
    platform::ManualTimeScope clock;
    auto auth = clientAuth();
    auth->setRefreshToken("1/revoked-or-unknown");
    auth->setAccessToken("old-token");
    // 30 seconds left is below the 59 s row of RefreshRule, so this token counts as due.
    auth->setExpirationDate(Clock::now() + 30);  // due for a refresh
    Heard refreshed(kGTMOAuth2AccessTokenRefreshed, auth.get());
    std::optional<Error> heard;
    bool done = false;
    auto r = req(apisURL("/rpc"));
    auth->authorizeRequest(r, [&](const std::optional<Error>& e) {
        heard = e;
        done = true;
    });
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_FALSE(heard);
    EXPECT_EQ(header(*r), "Bearer old-token");
    EXPECT_EQ(refreshed.count, 0);

    // Without an old token the requests get the fetch's error.
    auth->setAccessToken(std::nullopt);
    done = false;
    auto r2 = req(apisURL("/rpc"));
    auth->authorizeRequest(r2, [&](const std::optional<Error>& e) {
        heard = e;
        done = true;
    });
    ASSERT_TRUE(runUntil([&] { return done; }));
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->domain, kGTMHTTPFetcherStatusDomain);
    EXPECT_EQ(heard->code, 400);
    EXPECT_EQ(header(*r2), "");
}

// A fetcher that holds the authorizer signs with the current token and asks the endpoint for
// nothing while that token is valid. After the server drops the token, the whole recovery costs
// exactly one token request.
TEST_F(OAuthTokenEndpointTest, FetcherWithTheAuthorizerRefreshesAndAfterA401) {
    auto tokens = issueTokens(scopeURL("userinfo.email"));
    auto auth = clientAuth();
    // Setting expires_in alongside both tokens gives an hour of validity, which is why the first
    // fetch makes zero token requests.
    auth->setKeysForResponseDictionary(Value::dictionary(
        {{"refresh_token", tokens["refresh_token"].get<std::string>()}, {"access_token", tokens["access_token"].get<std::string>()},
         {"expires_in", 3600}}));
    fetchtest::Reports reports;
    auto fetcher = GTMHTTPFetcher::fetcherWithURLString(apisURL("/oauth2/v1/userinfo"));
    fetcher->setAuthorizer(auth);
    fetcher->beginFetchWithCompletionHandler(reports.block());
    ASSERT_TRUE(runUntil([&] { return reports.done(); }));
    ASSERT_FALSE(reports.error) << reports.error->description();
    EXPECT_NE(fetchtest::text(reports.data).find("zentak.tester@example.com"), std::string::npos);
    EXPECT_EQ(tokenRequests().size(), 0u);

    // The service drops the token early: the 401 primes a refresh and the
    // fetch goes again with a new token.
    server_.command({{"cmd", "google_expire_access"}});
    fetchtest::Reports again;
    auto second = GTMHTTPFetcher::fetcherWithURLString(apisURL("/oauth2/v1/userinfo"));
    second->setAuthorizer(auth);
    second->beginFetchWithCompletionHandler(again.block());
    ASSERT_TRUE(runUntil([&] { return again.done(); }));
    EXPECT_FALSE(again.error);
    EXPECT_EQ(tokenRequests().size(), 1u);
}

// Requests from two threads share one refresh, yet each handler runs on the thread that called
// authorizeRequest: the worker's handler sees worker->isCurrent() as true. The atomics are written
// on the worker and read from the main loop.
TEST_F(OAuthTokenEndpointTest, EachRequesterHearsOnItsOwnThread) {
    auto tokens = issueTokens(scopeURL("drive.file"));
    auto auth = clientAuth();
    auth->setRefreshToken(tokens["refresh_token"].get<std::string>());
    auto worker = platform::RunLoop::spawn("requester");
    std::atomic<bool> workerHeard{false}, workerOnItsThread{false};
    bool mainHeard = false;
    auto onMain = req(apisURL("/rpc"));
    auth->authorizeRequest(onMain, [&](const std::optional<Error>& e) { mainHeard = !e; });
    auto onWorker = req(apisURL("/rpc"));
    // postAndWait returns only after the worker has registered its request, so both requests are
    // pending before the main loop starts waiting, and the single token request confirms they
    // shared one refresh.
    worker->postAndWait([&] {
        auth->authorizeRequest(onWorker, [&, worker](const std::optional<Error>& e) {
            workerOnItsThread = worker->isCurrent();
            workerHeard = !e;
        });
    });
    ASSERT_TRUE(runUntil([&] { return mainHeard && workerHeard.load(); }));
    EXPECT_TRUE(workerOnItsThread);
    EXPECT_EQ(tokenRequests().size(), 1u);
    worker->stop();
}
