// Authentication challenges of the URL layer: parsing of the challenge
// fields, the Basic and Digest answers (the RFC 7616 example values), and
// loads against a stand-in that checks Digest answers as a server must and is
// itself checked against curl.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "MockServer.h"
#include "TestSupport.h"
#include "platform/RunLoop.h"
#include "platform/net/HTTPAuthentication.h"
#include "platform/net/URLConnection.h"

using namespace platform;
using mocks::MockServer;

namespace {

// Python module loaded into each mock server; it serves the /auth routes and keeps the log that
// outcomes() reads.
const std::string kAuthModule = std::string(LANTREL_SOURCE_DIR) + "/tests/platform/net/helpers/http_auth.py";

// Answers challenges with a credential until `giveUpAfter` failures, then
// cancels (or, when `answerLater`, answers from another thread after the
// callback returned).
class Answerer : public URLConnectionDelegate {
public:
    std::optional<URLCredential> credential;
    // The answerer cancels once previousFailureCount reaches this, so the default 3 allows
    // challenges counted 0, 1, 2 and 3.
    int giveUpAfter = 3;
    // When false the callback returns false without answering; the load then ends with the 401 as
    // its response.
    bool implemented = true;
    bool answerLater = false;
    bool continueWithout = false;

    // failureCounts and spaces each get one entry per challenge the callback handled.
    std::vector<int> failureCounts;
    std::vector<URLProtectionSpace> spaces;
    std::optional<HTTPURLResponse> response;
    std::string body;
    std::optional<Error> error;
    bool finished = false;
    // Thread used for a late answer; the destructor joins it, because destroying a joinable
    // std::thread terminates the program.
    std::thread later;

    ~Answerer() override {
        if (later.joinable()) later.join();
    }

    // continueWithout wins over everything else; cancel comes next, when the failure limit is
    // reached or no credential is set; only then is a credential used, either now or later.
    bool didReceiveAuthenticationChallenge(URLConnection&, const URLAuthenticationChallenge& c) override {
        if (!implemented) return false;
        failureCounts.push_back(c.previousFailureCount());
        spaces.push_back(c.protectionSpace());
        if (continueWithout) {
            c.continueWithoutCredential();
        } else if (c.previousFailureCount() >= giveUpAfter || !credential) {
            c.cancel();
        } else if (answerLater) {
            // Challenge and credential are captured by value, so the answer stays valid after this
            // callback returns, before the other thread uses it.
            later = std::thread([c, credential = *credential] { c.useCredential(credential); });
        } else {
            c.useCredential(*credential);
        }
        return true;
    }
    void didReceiveResponse(URLConnection&, const HTTPURLResponse& r) override {
        response = r;
        // The body is cleared on each response, so after a 401 and a retry it holds only the final
        // response's body.
        body.clear();
    }
    void didReceiveData(URLConnection&, const Data& d) override { body.append(d.begin(), d.end()); }
    void didFinishLoading(URLConnection&) override { finished = true; }
    void didFailWithError(URLConnection&, const Error& e) override { error = e; }
    bool done() const { return finished || error.has_value(); }
};

class URLAuthenticationTest : public ::testing::Test {
protected:
    // Resets the extra CA file so trust added by one test does not carry over to the next.
    void TearDown() override { ServerTrust::setAdditionalCAFile(""); }

    std::shared_ptr<Answerer> load(const std::string& url, std::shared_ptr<Answerer> answerer) {
        // The connection lives in this local until the run loop returns; the loop runs until the
        // answerer finishes or fails, with 120 as the limit, and the EXPECT fails if that limit
        // ends it.
        auto connection = URLConnection::create(*URLRequest::withString(url), answerer);
        EXPECT_TRUE(RunLoop::current().runUntil([&] { return answerer->done(); }, 120));
        return answerer;
    }

    static std::vector<std::string> outcomes(MockServer& server) {
        std::vector<std::string> out;
        // The auth module logs one outcome for each request it judged, in order.
        nlohmann::json answer = server.command({{"cmd", "auth_log"}});
        for (auto& entry : answer["log"]) out.push_back(entry["outcome"]);
        return out;
    }
};

TEST(HTTPAuthenticationParse, ChallengeFields) {
    struct Case {
        std::vector<std::string> fields;
        std::vector<std::string> schemes;
        std::string firstRealm;
    };
    // A comma inside a quoted value does not split; a second challenge starts at a scheme token in
    // the same field; an escaped quote stays inside its value; Negotiate takes a token68 rather
    // than parameters; empty list elements are skipped.
    const std::vector<Case> cases = {
        {{R"(Basic realm="simple")"}, {"Basic"}, "simple"},
        // Two challenges in one field; a comma inside a quoted value.
        {{R"(Digest realm="a, b", nonce="n1", qop="auth,auth-int", Basic realm="x")"}, {"Digest", "Basic"}, "a, b"},
        // One challenge per field, and an escaped quote.
        {{R"(Newauth realm="apps", type=1, title="Login to \"apps\"")", "Basic realm=\"simple\""},
         {"Newauth", "Basic"},
         "apps"},
        // A token68 scheme before a parameter scheme.
        {{"Negotiate abc==, Digest realm=r, nonce=n"}, {"Negotiate", "Digest"}, ""},
        {{"  ,, Bearer"}, {"Bearer"}, ""},
    };
    for (const auto& c : cases) {
        auto challenges = HTTPAuthentication::parseChallenges(c.fields);
        std::vector<std::string> schemes;
        for (auto& ch : challenges) schemes.push_back(ch.scheme);
        EXPECT_EQ(schemes, c.schemes) << c.fields[0];
        // param looks names up regardless of case; value_or("") covers challenges that have no
        // realm.
        EXPECT_EQ(challenges.at(0).param("REALM").value_or(""), c.firstRealm) << c.fields[0];
    }
    auto challenges = HTTPAuthentication::parseChallenges(
        std::vector<std::string>{R"(Newauth realm="apps", type=1, title="Login to \"apps\"")"});
    // The backslash escapes are undone in the returned value.
    EXPECT_EQ(challenges[0].param("title"), R"(Login to "apps")");
    EXPECT_EQ(challenges[0].param("type"), "1");
    auto negotiate = HTTPAuthentication::parseChallenges(std::vector<std::string>{"Negotiate abc==, Digest realm=r"});
    EXPECT_EQ(negotiate[0].token68, "abc==");
    EXPECT_EQ(negotiate[1].param("realm"), "r");
}

TEST(HTTPAuthenticationParse, PreferredChallenge) {
    // Yields "none", or the chosen scheme and its algorithm, with "-" when none was given.
    auto pick = [](std::string field, bool allowBasic) -> std::string {
        auto challenges = HTTPAuthentication::parseChallenges(std::vector<std::string>{field});
        auto chosen = HTTPAuthentication::preferredChallenge(challenges, allowBasic);
        if (!chosen) return "none";
        return chosen->scheme + "/" + chosen->param("algorithm").value_or("-");
    };
    // The SHA-256 Digest is chosen over the Digest without an algorithm and over Basic, even
    // though it comes last.
    EXPECT_EQ(pick("Basic realm=a, Digest realm=a, nonce=n, Digest realm=a, nonce=m, algorithm=SHA-256", true),
              "Digest/SHA-256");
    EXPECT_EQ(pick("Basic realm=a, Digest realm=a, nonce=n, algorithm=MD5-sess", true), "Digest/MD5-sess");
    EXPECT_EQ(pick("Basic realm=a", true), "Basic/-");
    // Basic is offered only when allowBasic is true.
    EXPECT_EQ(pick("Basic realm=a", false), "none");
    // An unknown algorithm, a qop offering only auth-int, a Digest without a nonce and an unknown
    // scheme each leave nothing to choose.
    EXPECT_EQ(pick("Digest realm=a, nonce=n, algorithm=SHA-512-256", true), "none");
    EXPECT_EQ(pick("Digest realm=a, nonce=n, qop=\"auth-int\"", true), "none");
    EXPECT_EQ(pick("Digest realm=a", true), "none");  // no nonce
    EXPECT_EQ(pick("Bearer realm=a", true), "none");
}

TEST(HTTPAuthenticationAnswer, DigestOfTheRFC7616Example) {
    const std::string field =
        R"(Digest realm="http-auth@example.org", qop="auth, auth-int", algorithm=ALG, )"
        R"(nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")";
    struct Case {
        std::string algorithm;
        std::string response;
    };
    // A fixed nonce, client nonce and count make each algorithm's response hash a fixed value.
    for (const Case& c : {Case{"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
                          Case{"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"}}) {
        std::string text = field;
        // Only the ALG placeholder differs between the two cases.
        text.replace(text.find("ALG"), 3, c.algorithm);
        auto challenge = HTTPAuthentication::parseChallenges(std::vector<std::string>{text}).at(0);
        // Arguments are the challenge, user, password, method, request URI, client nonce and nonce
        // count.
        auto value = HTTPAuthentication::digestAuthorization(challenge, "Mufasa", "Circle of Life", "GET",
                                                             "/dir/index.html",
                                                             "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", 1);
        ASSERT_TRUE(value);
        EXPECT_NE(value->find(fmt::format(R"(response="{}")", c.response)), std::string::npos) << *value;
        // The nonce count is written as eight hex digits.
        EXPECT_NE(value->find("nc=00000001"), std::string::npos);
        EXPECT_NE(value->find(R"(opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")"), std::string::npos);
        EXPECT_NE(value->find(R"(uri="/dir/index.html")"), std::string::npos);
    }
    // Basic is the scheme name followed by the base64 of user, a colon and password.
    EXPECT_EQ(HTTPAuthentication::basicAuthorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

// The stand-in accepts what curl (an independent client) sends and refuses
// a wrong password, so passing it means something.
TEST_F(URLAuthenticationTest, StandInAgreesWithCurl) {
    MockServer server({.modules = {kAuthModule}});
    for (std::string algorithm : {"MD5", "SHA-256"}) {
        // Each command reconfigures the same server to offer only this algorithm.
        server.command({{"cmd", "auth"}, {"scheme", "digest"}, {"algorithms", nlohmann::json::array({algorithm})}});
        int status = 0;
        // -w appends a space and the status code after the body written by -o -, hence "welcome
        // user 200".
        std::string out = testsupport::runCommand(
            "curl -s --digest -u user:secret -o - -w ' %{http_code}' " + server.url("/auth/page?x=1"), &status);
        EXPECT_EQ(out, "welcome user 200") << algorithm;
        // With the wrong password the body is discarded and only the status 401 is printed.
        out = testsupport::runCommand("curl -s --digest -u user:wrong -o /dev/null -w '%{http_code}' " +
                                      server.url("/auth/page"));
        EXPECT_EQ(out, "401") << algorithm;
    }
}

TEST_F(URLAuthenticationTest, DigestAnsweredWithTheStrongestAlgorithm) {
    MockServer server({.modules = {kAuthModule}});
    struct Case {
        std::vector<std::string> offered;
        bool qop;
        std::string sent;
    };
    // Each case lists the algorithms offered, whether qop is sent, and the algorithm the answer
    // must carry; with MD5 and SHA-256 offered, SHA-256 must be used.
    for (const Case& c : {Case{{"MD5"}, true, "MD5"}, Case{{"MD5", "SHA-256"}, true, "SHA-256"},
                          Case{{"MD5-sess"}, true, "MD5-sess"}, Case{{"MD5"}, false, "MD5"}}) {
        server.command({{"cmd", "auth"}, {"scheme", "digest"}, {"algorithms", c.offered}, {"qop", c.qop}});
        // Clearing the request log makes index 1 the retry carrying the answer.
        server.clearRequests();
        auto answerer = std::make_shared<Answerer>();
        answerer->credential = URLCredential("user", "secret");
        load(server.url("/auth/doc?page=2"), answerer);
        ASSERT_TRUE(answerer->finished) << c.sent << (answerer->error ? answerer->error->description() : "");
        EXPECT_EQ(answerer->response->statusCode(), 200);
        EXPECT_EQ(answerer->body, "welcome user");
        // Exactly one challenge, with no earlier failures.
        EXPECT_EQ(answerer->failureCounts, std::vector<int>{0});
        const URLProtectionSpace& space = answerer->spaces.at(0);
        EXPECT_EQ(space.authenticationMethod(), kURLAuthenticationMethodHTTPDigest);
        EXPECT_EQ(space.realm(), "lantrel");
        EXPECT_EQ(space.host(), "127.0.0.1");
        EXPECT_EQ(space.port(), server.port());
        EXPECT_FALSE(space.isProxy());
        // The first request carried no Authorization and the retry was accepted.
        EXPECT_EQ(outcomes(server), (std::vector<std::string>{"missing", "ok"}));
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_NE(requests[1].header("Authorization")->find("algorithm=" + c.sent), std::string::npos);
    }
}

TEST_F(URLAuthenticationTest, BasicOnlyOverHTTPS) {
    ServerTrust::setAdditionalCAFile(mocks::TestCertificates::get().caFile);
    MockServer secure({.tls = true, .modules = {kAuthModule}});
    MockServer plain({.modules = {kAuthModule}});
    for (MockServer* server : {&secure, &plain}) {
        server->command({{"cmd", "auth"}, {"scheme", "basic"}});
        auto answerer = std::make_shared<Answerer>();
        answerer->credential = URLCredential("user", "secret");
        load(server->url("/auth/x"), answerer);
        ASSERT_TRUE(answerer->finished);
        if (server == &secure) {
            EXPECT_EQ(answerer->response->statusCode(), 200);
            // The retry carries the Basic form of the credential user/secret.
            EXPECT_EQ(server->requests().at(1).header("Authorization"), "Basic dXNlcjpzZWNyZXQ=");
        } else {
            // Over http the password would travel in the clear: no
            // challenge, the 401 is the answer.
            EXPECT_TRUE(answerer->spaces.empty());
            // The delegate is never asked, so the 401 arrives as the response and only one request
            // is made.
            EXPECT_EQ(answerer->response->statusCode(), 401);
            EXPECT_EQ(server->requests().size(), 1u);
        }
    }
}

TEST_F(URLAuthenticationTest, WrongPasswordsCountUpUntilCancelled) {
    MockServer server({.modules = {kAuthModule}});
    server.command({{"cmd", "auth"}, {"scheme", "digest"}});
    auto answerer = std::make_shared<Answerer>();
    answerer->credential = URLCredential("user", "wrong");
    // Wrong-password challenges count 0, 1, 2 and 3; at 3 the answerer cancels and the load fails
    // without delivering the 401.
    load(server.url("/auth/x"), answerer);
    ASSERT_TRUE(answerer->error);
    EXPECT_EQ(answerer->error->code, kURLErrorUserCancelledAuthentication);
    EXPECT_EQ(answerer->error->domain, kURLErrorDomain);
    EXPECT_FALSE(answerer->response);
    EXPECT_EQ(answerer->failureCounts, (std::vector<int>{0, 1, 2, 3}));
    // Four requests: one with no answer and three with the wrong password.
    EXPECT_EQ(outcomes(server), (std::vector<std::string>{"missing", "bad", "bad", "bad"}));
}

TEST_F(URLAuthenticationTest, WithoutAnAnswerTheChallengeIsTheResponse) {
    MockServer server({.modules = {kAuthModule}});
    server.command({{"cmd", "auth"}, {"scheme", "digest"}});
    // Declining the challenge and explicitly going on without a credential must both end with the
    // 401 and its body.
    for (bool implemented : {false, true}) {
        auto answerer = std::make_shared<Answerer>();
        answerer->implemented = implemented;
        answerer->continueWithout = true;
        load(server.url("/auth/x"), answerer);
        ASSERT_TRUE(answerer->finished);
        EXPECT_EQ(answerer->response->statusCode(), 401);
        EXPECT_EQ(answerer->body, "who are you?");
        // The challenge is recorded only when the callback is implemented.
        EXPECT_EQ(answerer->spaces.size(), implemented ? 1u : 0u);
    }
}

TEST_F(URLAuthenticationTest, AnswerFromAnotherThreadLater) {
    MockServer server({.modules = {kAuthModule}});
    server.command({{"cmd", "auth"}, {"scheme", "digest"}, {"algorithms", nlohmann::json::array({"SHA-256"})}});
    auto answerer = std::make_shared<Answerer>();
    answerer->credential = URLCredential("user", "secret");
    // The callback returns before any answer is given; the load must wait for the credential from
    // the other thread.
    answerer->answerLater = true;
    load(server.url("/auth/x"), answerer);
    ASSERT_TRUE(answerer->finished);
    EXPECT_EQ(answerer->response->statusCode(), 200);
}

TEST_F(URLAuthenticationTest, StaleNonceIsNoFailure) {
    MockServer server({.modules = {kAuthModule}});
    // The server calls the first answer stale once; the retry with a fresh nonce must not count as
    // a failure.
    server.command({{"cmd", "auth"}, {"scheme", "digest"}, {"stale_once", true}});
    auto answerer = std::make_shared<Answerer>();
    answerer->credential = URLCredential("user", "secret");
    load(server.url("/auth/x"), answerer);
    ASSERT_TRUE(answerer->finished);
    EXPECT_EQ(answerer->response->statusCode(), 200);
    // Both challenges report 0 previous failures.
    EXPECT_EQ(answerer->failureCounts, (std::vector<int>{0, 0}));
    EXPECT_EQ(outcomes(server), (std::vector<std::string>{"missing", "stale", "ok"}));
}

TEST_F(URLAuthenticationTest, ProxyChallenge) {
    MockServer proxy({.modules = {kAuthModule}});
    proxy.command({{"cmd", "auth"}, {"scheme", "digest"}, {"proxy", true}});
    // Sends plain http through the mock server as a proxy for as long as this scope lasts.
    testsupport::EnvScope httpProxy("http_proxy", proxy.baseURL().c_str());
    // The name is never looked up: the proxy on the loopback answers for it.
    auto answerer = std::make_shared<Answerer>();
    answerer->credential = URLCredential("user", "secret");
    load("http://proxied.invalid/page", answerer);
    ASSERT_TRUE(answerer->finished) << (answerer->error ? answerer->error->description() : "");
    EXPECT_EQ(answerer->response->statusCode(), 200);
    ASSERT_EQ(answerer->spaces.size(), 1u);
    // The protection space marks the proxy, its type and the proxy's port, not the target's.
    EXPECT_TRUE(answerer->spaces[0].isProxy());
    EXPECT_EQ(answerer->spaces[0].proxyType(), "http");
    EXPECT_EQ(answerer->spaces[0].port(), proxy.port());
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The retry answers the proxy with Proxy-Authorization.
    EXPECT_TRUE(requests[1].header("Proxy-Authorization"));
}

}  // namespace
