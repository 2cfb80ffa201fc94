// The client-login authorizer: the token from the stand-in's "Auth" line,
// its 13-day life, the e-mail rule, the password kept masked, the form and
// the scheme of the endpoint.

#include <gtest/gtest.h>

#include "OAuthTestSupport.h"
#include "google/GTLClientLoginAuthentication.h"
#include "platform/Clock.h"

using fetchtest::runUntil;
using oauthtest::GoogleStandInTest;
using platform::Clock;
using platform::Error;
using platform::URLRequest;
using platform::Value;

using oauthtest::req;

// Reply lines are split at "=" into a dictionary. A line with no "=", an empty name or an empty
// value is dropped. "AuthX" stays a key of its own and is not read as "Auth".
TEST(GTLClientLoginAuthentication, RepliesEmailsAndPasswords) {
    auto reply = GTLClientLoginAuthentication::dictionaryWithResponseData(
        fetchtest::bytes("SID=s1\nLSID=l1\nAuth=the-token\nbroken\n=x\nEmpty=\nAuthX=no"));
    EXPECT_EQ(reply["Auth"].asString(), "the-token");
    EXPECT_EQ(reply["SID"].asString(), "s1");
    EXPECT_EQ(reply["AuthX"].asString(), "no");
    EXPECT_FALSE(reply.contains("broken"));
    EXPECT_FALSE(reply.contains(""));
    EXPECT_FALSE(reply.contains("Empty"));

    // Changing the e-mail to a different address or to none drops the token, while setting the
    // same address keeps it.
    auto auth = GTLClientLoginAuthentication::authenticationForService("writely", "lantrel");
    auth->setUserEmail("a@example.com");
    auth->setToken("t");
    auth->setUserEmail(std::string("a@example.com"));  // equal: the token stays
    EXPECT_EQ(auth->token(), "t");
    auth->setUserEmail("b@example.com");
    EXPECT_FALSE(auth->token());
    auth->setToken("t");
    auth->setUserEmail(std::nullopt);
    EXPECT_FALSE(auth->token());

    // primeForRefresh answers false without an e-mail; with an e-mail and a password it answers
    // true and drops the current token.
    EXPECT_FALSE(*auth->primeForRefresh());  // no e-mail
    auth->setUserEmail("b@example.com");
    auth->setPassword("pä ss");
    EXPECT_EQ(auth->password(), "pä ss");
    auth->setToken("t");
    EXPECT_TRUE(*auth->primeForRefresh());
    EXPECT_FALSE(auth->token());
    auth->setPassword(std::nullopt);
    EXPECT_FALSE(auth->password());
    // The password reads back as set, but the description does not include it.
    EXPECT_EQ(auth->description().find("pä"), std::string::npos);
}

TEST(GTLClientLoginAuthentication, TheEndpointAndItsForm) {
    platform::ServiceSettings::Override web("Google", "WebHost", Value("www.google.localhost:9"));
    struct Case {
        std::string domain;
        std::string url;
    } cases[] = {
        {"", "https://www.google.localhost:9/accounts/ClientLogin"},
        {"localhost:8080", "http://localhost:8080/accounts/ClientLogin"},
        {"127.0.0.1:8080", "http://127.0.0.1:8080/accounts/ClientLogin"},
        // The password must not go in clear to another host named after an "@".
        {"localhost:1@elsewhere.example", "https://localhost:1@elsewhere.example/accounts/ClientLogin"},
        {"accounts.example.com", "https://accounts.example.com/accounts/ClientLogin"},
    };
    auto auth = GTLClientLoginAuthentication::authenticationForService("cl&x", "Zentak Quarlo/1.0");
    auth->setUserEmail("u+1@example.com");
    auth->setPassword("p&w=1 2");
    auth->setAdditionalParams(Value::dictionary({{"logintoken", "a b"}}));
    auth->setCustomHeaders(Value::dictionary({{"X-Test", "1"}}));
    for (const auto& c : cases) {
        auth->setDomain(c.domain);
        auto fetcher = auth->clientLoginFetcher();
        ASSERT_TRUE(fetcher->mutableRequest()) << c.domain;
        EXPECT_EQ(fetcher->mutableRequest()->url().absoluteString(), c.url) << c.domain;
    }
    // The form carries Email, Passwd, source, service and accountType=GOOGLE in that order, then
    // the additional params. Each value is percent-encoded, with a space as %20 and "+" as %2B.
    auto fetcher = auth->clientLoginFetcher();
    std::string body(fetcher->postData()->begin(), fetcher->postData()->end());
    EXPECT_EQ(body, "Email=u%2B1%40example.com&Passwd=p%26w%3D1%202&source=Zentak%20Quarlo%2F1.0&service=cl%26x"
                    "&accountType=GOOGLE&logintoken=a%20b");
    EXPECT_EQ(fetcher->mutableRequest()->valueForHTTPHeaderField("X-Test"), "1");
    // The fetch has a timeout of 60, the comment "ClientLogin", retries enabled and the custom
    // headers copied in.
    EXPECT_EQ(fetcher->mutableRequest()->timeoutInterval(), 60);
    EXPECT_EQ(fetcher->comment(), "ClientLogin");
    EXPECT_TRUE(fetcher->isRetryEnabled());
}

class ClientLoginTest : public GoogleStandInTest {
protected:
    std::shared_ptr<GTLClientLoginAuthentication> account(const std::string& password = "correct horse battery") {
        auto auth = GTLClientLoginAuthentication::authenticationForService("writely", "lantrel-tests");
        auth->setUserEmail("zentak.tester@example.com");
        auth->setPassword(password);
        return auth;
    }
    std::size_t logins() { return server_.command({{"cmd", "google_client_logins"}})["logins"].size(); }
};

TEST_F(ClientLoginTest, TokenFromTheAuthLineAndItsLifetime) {
    // The manual clock lets Clock::advance below step time forward without waiting.
    platform::ManualTimeScope clock;
    auto auth = account();
    std::optional<Error> heard;
    int calls = 0;
    auto first = req(apisURL("/rpc"));
    // A request with only a block is called back.
    auth->authorizeRequest(first, [&](const std::optional<Error>& e) {
        ++calls;
        heard = e;
    });
    auto second = req(apisURL("/rpc"));
    std::vector<std::string> order;
    auth->authorizeRequest(second, auth, [&](GTLClientLoginAuthentication&, const auto& r, const auto& e) {
        EXPECT_FALSE(e);
        EXPECT_EQ(r, second);
        order.push_back("second");
    });
    EXPECT_TRUE(auth->isAuthorizingRequest(first));
    ASSERT_TRUE(runUntil([&] { return calls == 1 && order.size() == 1; }));
    EXPECT_FALSE(heard);
    ASSERT_TRUE(auth->token());
    EXPECT_EQ(first->valueForHTTPHeaderField("Authorization"), "GoogleLogin auth=" + *auth->token());
    EXPECT_EQ(second->valueForHTTPHeaderField("Authorization"), first->valueForHTTPHeaderField("Authorization"));
    EXPECT_EQ(logins(), 1u);

    // Thirteen days later the token still signs at once ...
    Clock::advance(GTLClientLoginAuthentication::kTokenLifetime);
    // A token exactly kTokenLifetime old still counts as fresh: the block runs inside
    // authorizeRequest, before the loop runs, and no login happens.
    std::string before = *auth->token();
    auto third = req(apisURL("/rpc"));
    bool signedNow = false;
    auth->authorizeRequest(third, [&](const std::optional<Error>& e) { signedNow = !e; });
    EXPECT_TRUE(signedNow);
    EXPECT_EQ(auth->token(), before);
    // ... one second more and it is fetched anew.
    Clock::advance(1);
    // One second past the lifetime, the block is not called synchronously; it waits for a second
    // login that brings a different token.
    bool done = false;
    auth->authorizeRequest(req(apisURL("/rpc")), [&](const std::optional<Error>&) { done = true; });
    EXPECT_FALSE(done);
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_NE(auth->token(), before);
    EXPECT_EQ(logins(), 2u);

    // A token without an issue date is used for ever.
    auth->setTokenIssueDate(std::nullopt);
    Clock::advance(100 * 86400);
    signedNow = false;
    auth->authorizeRequest(req(apisURL("/rpc")), [&](const std::optional<Error>& e) { signedNow = !e; });
    EXPECT_TRUE(signedNow);
}

// A rejected login reaches the block as an error with code 403 and the reply's Error value in
// userInfo. No token is kept, and the request is left unsigned.
TEST_F(ClientLoginTest, AWrongPasswordIsTheServersAnswer) {
    auto auth = account("wrong");
    std::optional<Error> heard;
    bool done = false;
    auto r = req(apisURL("/rpc"));
    auth->authorizeRequest(r, [&](const std::optional<Error>& e) {
        heard = e;
        done = true;
    });
    ASSERT_TRUE(runUntil([&] { return done; }));
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->code, 403);
    EXPECT_EQ(heard->userInfo["Error"].asString(), "BadAuthentication");
    EXPECT_FALSE(auth->token());
    EXPECT_FALSE(r->valueForHTTPHeaderField("Authorization"));
}
