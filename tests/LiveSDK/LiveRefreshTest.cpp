// The refresh rule at start and before requests, what each token reply does
// to the session and the stored token, and the stored file across client ids.

#include "LiveTestSupport.h"

#include "LiveSDK/LiveSDK/Internal/LiveConnectClientCore.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "platform/security/Keychain.h"

using namespace platform;
using namespace livetest;

namespace {

// The refresh requests below must send these scopes joined by single spaces, in this order.
const std::vector<std::string> kScopes = {"wl.signin", "wl.skydrive"};

// Adds nothing to LiveTest, so each test gets its own application home, server, settings override,
// window and shared auth recorder.
class LiveRefreshTest : public LiveTest {};

// With a refresh token already stored, constructing the client sends one refresh_token grant
// without any dialog and reports Connected with the constructor's user state.
TEST_F(LiveRefreshTest, AStoredTokenRefreshesAtOnce) {
    auto tokens = storedTokens();
    LiveConnectClient client(clientId, kScopes, auth, Value("start"));
    // spin runs the main loop until the delegate has been called, up to 60 s of real time, so a
    // client that never answers fails here instead of hanging.
    ASSERT_TRUE(spin([&] { return auth->calls() > 0; }));
    ASSERT_EQ(auth->completed.size(), 1u);
    EXPECT_EQ(auth->completed[0].status, LiveConnectSessionStatus::Connected);
    EXPECT_EQ(auth->completed[0].userState, Value("start"));
    ASSERT_NE(client.session(), nullptr);
    auto requests = tokenRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["grant_type"], "refresh_token");
    EXPECT_EQ(requests[0]["fields"]["refresh_token"], tokens["refresh_token"]);  // "+", "/", "=" intact
    EXPECT_EQ(requests[0]["fields"]["scope"], "wl.signin wl.skydrive");
    EXPECT_EQ(requests[0]["fields"]["client_id"], clientId);
    // The service rotated the token: the new one is stored.
    EXPECT_NE(client.session()->refreshToken(), tokens["refresh_token"].get<std::string>());
    // The keychain item follows the rotated token, so a later start refreshes with the new token
    // rather than the spent one.
    EXPECT_EQ(keychainToken(clientId), client.session()->refreshToken());
}

// Under manual time only Clock::advance moves the clock, so the 0.1 s delay is checked on both
// sides: 0.099 s is too early and 0.099 + 0.002 = 0.101 s is just past it.
TEST_F(LiveRefreshTest, WithoutATokenTheDelegateHearsAfterATenthOfASecond) {
    ManualTimeScope manual(Clock::now());
    LiveConnectClient client(clientId, kScopes, auth, Value(7));
    // Real time passes here but the frozen clock does not, so no timed callback can fall due.
    settle(0.2);
    EXPECT_EQ(auth->calls(), 0u);
    Clock::advance(0.099);
    settle(0.1);
    EXPECT_EQ(auth->calls(), 0u);
    Clock::advance(0.002);
    ASSERT_TRUE(spin([&] { return auth->calls() > 0; }));
    EXPECT_EQ(auth->completed[0].status, LiveConnectSessionStatus::Unknown);
    EXPECT_EQ(auth->completed[0].session, nullptr);
    EXPECT_EQ(auth->completed[0].userState, Value(7));
    // Without a stored token the client sends no refresh and only tells the delegate Unknown with
    // no session.
    EXPECT_TRUE(tokenRequests().empty());
    EXPECT_TRUE(storedFile().isNull());  // nothing is written without a session

    // A delegate that has gone hears nothing, and nothing breaks.
    auto gone = std::make_shared<AuthRecorder>();
    // Dropping the test's only pointer before the 0.1 s mark; the test passes if advancing past
    // the mark and running the loop raises nothing.
    LiveConnectClient other(clientId, kScopes, gone);
    gone.reset();
    Clock::advance(0.2);
    settle(0.1);
}

// A file naming another client id, plus a keychain item under that id, gives this client no token:
// no refresh, no session, a file rewritten for the new id, and the old id's item removed.
TEST_F(LiveRefreshTest, AFileOfAnotherClientIdIsWrittenAnew) {
    ASSERT_TRUE(PropertyList::write(ApplicationHome::library() / "LiveService_auth.plist",
                                    Value::dictionary({{"client_id", "00000000AAAAAAAA"}}), PropertyList::Format::XML));
    LiveAuthStorage("00000000AAAAAAAA").setRefreshToken("other-client-token");
    LiveConnectClient client(clientId, kScopes, auth);
    ASSERT_TRUE(spin([&] { return auth->calls() > 0; }));
    EXPECT_EQ(client.session(), nullptr);
    EXPECT_TRUE(tokenRequests().empty());
    EXPECT_EQ(storedFile(), Value::dictionary({{"client_id", clientId}}));
    // keychainToken returns nullopt when no item matches, so this checks that the other id's item
    // is gone.
    EXPECT_FALSE(keychainToken("00000000AAAAAAAA"));
}

// The first load, with the keychain refusing, reads the token from the clear-text file and leaves
// the file unchanged; the second load moves the token into the keychain and cuts the file down to
// client_id alone.
TEST_F(LiveRefreshTest, ATokenKeptInTheClearByAnOlderFileMovesToTheKeychain) {
    // Unlike storedTokens, issue_tokens stores nothing, so the only copy of the token is the file
    // written below.
    auto tokens = server.command({{"cmd", "issue_tokens"}});
    const std::string token = tokens["refresh_token"].get<std::string>();
    const Value older = Value::dictionary({{"client_id", clientId}, {"refresh_token", token}});
    ASSERT_TRUE(PropertyList::write(ApplicationHome::library() / "LiveService_auth.plist", older,
                                    PropertyList::Format::XML));
    // While the keychain refuses, the older file keeps the token.
    platform::Keychain::setUnavailable(true);
    {
        LiveAuthStorage storage(clientId);
        EXPECT_EQ(storage.refreshToken(), token);
    }
    platform::Keychain::setUnavailable(false);
    EXPECT_EQ(storedFile(), older);
    EXPECT_FALSE(keychainToken(clientId));
    {
        LiveAuthStorage storage(clientId);
        EXPECT_EQ(storage.refreshToken(), token);
    }
    EXPECT_EQ(storedFile(), Value::dictionary({{"client_id", clientId}}));
    EXPECT_EQ(keychainToken(clientId), token);
    // The moved token still works: a refresh at start yields a session.
    LiveConnectClient client(clientId, kScopes, auth);
    ASSERT_TRUE(spin([&] { return auth->calls() > 0; }));
    EXPECT_NE(client.session(), nullptr);
}

// Each case scripts the token endpoint's next reply before a new client refreshes at start; the
// table gives the expected status, whether a session exists and whether the stored token survives.
TEST_F(LiveRefreshTest, WhatEachReplyDoesToTheSessionAndTheStoredToken) {
    struct Case {
        std::string name;
        nlohmann::json command;  // sent before the client starts
        LiveConnectSessionStatus status;
        bool session;
        bool tokenKept;  // the stored token stays as it was
    };
    // Only the revoke case clears the keychain item; a 500 carrying invalid_grant, another 400
    // error and a non-JSON body leave status Unknown and the token kept, while access_denied gives
    // NotConnected and also keeps the token.
    const std::vector<Case> cases = {
        {"revoked: invalid_grant clears", {{"cmd", "revoke"}}, LiveConnectSessionStatus::Unknown, false, false},
        {"access_denied while unknown",
         {{"cmd", "script_token"}, {"status", 400}, {"body", R"({"error": "access_denied"})"}},
         LiveConnectSessionStatus::NotConnected, false, true},
        {"server error changes nothing",
         {{"cmd", "script_token"}, {"status", 500}, {"body", R"({"error": "invalid_grant"})"}},
         LiveConnectSessionStatus::Unknown, false, true},
        {"another OAuth error changes nothing",
         {{"cmd", "script_token"}, {"status", 400}, {"body", R"({"error": "invalid_request"})"}},
         LiveConnectSessionStatus::Unknown, false, true},
        {"reply not JSON changes nothing", {{"cmd", "script_token"}, {"status", 200}, {"body", "<html>"}},
         LiveConnectSessionStatus::Unknown, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh token is stored each round, so a case that cleared the keychain does not affect
        // the next one.
        auto tokens = storedTokens();
        server.command(c.command);
        // A new recorder per case keeps calls counting only this client's reply.
        auto recorder = std::make_shared<AuthRecorder>();
        LiveConnectClient client(clientId, kScopes, recorder);
        ASSERT_TRUE(spin([&] { return recorder->calls() > 0; }));
        ASSERT_EQ(recorder->completed.size(), 1u);
        EXPECT_EQ(recorder->completed[0].status, c.status);
        EXPECT_EQ(recorder->completed[0].session != nullptr, c.session);
        EXPECT_EQ(client.liveClientCore()->status(), c.status);
        if (c.tokenKept) {
            EXPECT_EQ(keychainToken(clientId), tokens["refresh_token"].get<std::string>());
        } else {
            EXPECT_FALSE(keychainToken(clientId));
            EXPECT_EQ(storedFile(), Value::dictionary({{"client_id", clientId}}));
        }
    }
}

// Unlike the access_denied case at start, the same reply during a refresh of a Connected session
// leaves the status, the session object and the stored token unchanged.
TEST_F(LiveRefreshTest, AccessDeniedWhileConnectedChangesNothing) {
    ManualTimeScope manual(Clock::now());
    server.command({{"cmd", "token_lifetime"}, {"seconds", 20}});
    auto client = signedInClient();
    auto session = client->session();
    const auto stored = keychainToken(clientId);
    server.command({{"cmd", "script_token"}, {"status", 400}, {"body", R"({"error": "access_denied"})"}});
    // signedInClient cleared the shared recorder, so the first call counted is this refresh's
    // reply.
    client->liveClientCore()->refreshSession(auth, Value());
    ASSERT_TRUE(spin([&] { return auth->calls() > 0; }));
    EXPECT_EQ(auth->completed[0].status, LiveConnectSessionStatus::Connected);
    EXPECT_EQ(client->session(), session);
    EXPECT_EQ(keychainToken(clientId), stored);
}

// With rotation off the reply carries no refresh_token, so both the session and the keychain keep
// the token already in use.
TEST_F(LiveRefreshTest, AReplyWithoutARefreshTokenKeepsTheOneInForce) {
    auto tokens = storedTokens();
    server.command({{"cmd", "rotate"}, {"on", false}});
    LiveConnectClient client(clientId, kScopes, auth);
    ASSERT_TRUE(spin([&] { return auth->calls() > 0; }));
    ASSERT_NE(client.session(), nullptr);
    EXPECT_EQ(client.session()->refreshToken(), tokens["refresh_token"].get<std::string>());
    EXPECT_EQ(keychainToken(clientId), tokens["refresh_token"].get<std::string>());
}

TEST_F(LiveRefreshTest, OperationsNearExpirySendOneRefresh) {
    ManualTimeScope manual(Clock::now());
    server.command({{"cmd", "token_lifetime"}, {"seconds", 3600}});
    auto client = signedInClient();
    // Counted first so the refresh done during signedInClient is excluded from the check below.
    const std::size_t before = tokenRequests().size();
    // 25 s left: within the 30 s of the refresh rule.
    Clock::advance(3600 - 25);
    auto operations = std::make_shared<OperationRecorder>();
    for (int i = 0; i < 3; ++i) client->getWithPath("me/skydrive", operations, Value(i));
    ASSERT_TRUE(spin([&] { return operations->calls() == 3; }));
    EXPECT_EQ(operations->succeeded.size(), 3u);
    auto requests = tokenRequests();
    // Three operations started together lead to exactly one new token request, not one each.
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back()["grant_type"], "refresh_token");
    EXPECT_EQ(requests.back()["status"], 200);
    // Each request went out with the new token.
    for (const auto& r : requestsTo("/v5.0/me/skydrive"))
        EXPECT_EQ(r.header("Authorization"), "bearer " + client->session()->accessToken());
}

}  // namespace
