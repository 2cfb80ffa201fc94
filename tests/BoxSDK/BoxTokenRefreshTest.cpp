// A refused access token, end to end against the stand-in: one refresh per
// refused token, the copies of JSON requests waiting for it and running with
// the new token, the kinds that are not sent again, and how the queue
// manager orders token requests before the work that needs them.

#include <gtest/gtest.h>

#include <atomic>

#include "BoxSDK/BoxAPIOAuth2ToJSONOperation.h"
#include "BoxTestSupport.h"

using namespace platform;
using boxtest::BoxStandIn;
using boxtest::NotificationRecorder;

namespace {

// The blocks' view of a set of JSON requests.
struct Tally {
    void record(std::optional<std::int64_t> code) {
        std::lock_guard lock(mutex);
        codes.push_back(code);
        if (!boxtest::onNetworkThread()) offThread = true;
    }
    std::vector<std::optional<std::int64_t>> seen() {
        std::lock_guard lock(mutex);
        return codes;
    }
    std::size_t count(std::optional<std::int64_t> code) {
        auto all = seen();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), code));
    }
    BoxFolderSuccessBlock success() {
        return [this](std::shared_ptr<BoxFolder>) { record(std::nullopt); };
    }
    BoxJSONFailureBlock failure() {
        return [this](const URLRequest&, const HTTPURLResponse*, const Error& error, const Value&) {
            record(error.code);
        };
    }
    std::mutex mutex;
    std::vector<std::optional<std::int64_t>> codes;
    std::atomic<bool> offThread{false};
};

std::shared_ptr<BoxAPIJSONOperation> folderInfo(BoxStandIn& box, Tally& tally) {
    return box.sdk.foldersManager()->folderOperationWithURL(box.sdk.foldersManager()->URLWithResource("folders", "0"),
                                                            "GET", Value(), Value(), tally.success(), tally.failure(),
                                                            false);
}

}  // namespace

// Three requests refused with the same token at once: one refresh (held
// here until all three are refused), then each copy with the new token.
TEST(BoxTokenRefresh, RequestsRefusedWithOneTokenShareOneRefresh) {
    BoxStandIn box;
    box.signIn();
    box.expireTokens();
    const auto oldToken = box.sdk.OAuth2Session()->accessToken();
    NotificationRecorder notes(box.sdk.OAuth2Session().get());
    box.hold("api", "refusals", 3);
    box.hold("token", "refresh");

    Tally tally;
    std::vector<std::shared_ptr<BoxAPIJSONOperation>> originals;
    for (int i = 0; i < 3; ++i) originals.push_back(folderInfo(box, tally));
    // Started side by side (the global queue would send them one by one).
    for (auto& op : originals) op->start();
    ASSERT_TRUE(boxtest::eventually([&] { return box.requestsTo("/2.0/folders/0").size() == 3; }));
    box.server.release("refusals");
    for (auto& op : originals) boxtest::waitFor(op);
    EXPECT_EQ(tally.count(BoxSDKOAuth2ErrorAccessTokenExpiredOperationWillBeReenqueued), 3u);

    ASSERT_TRUE(boxtest::eventually([&] { return box.requestsTo("/oauth2/token").size() == 1; }));
    EXPECT_EQ(box.sdk.queueManager()->enqueuedOAuth2Operations().size(), 1u);
    EXPECT_EQ(box.requestsTo("/2.0/folders/0").size(), 3u) << "the copies wait for the refresh";
    box.server.release("refresh");
    box.drain();

    EXPECT_EQ(tally.count(std::nullopt), 3u);
    EXPECT_FALSE(tally.offThread) << "every block runs on the network thread";
    EXPECT_EQ(box.requestsTo("/oauth2/token").size(), 1u);
    const auto newToken = box.sdk.OAuth2Session()->accessToken();
    ASSERT_NE(newToken, oldToken);
    auto sent = box.requestsTo("/2.0/folders/0");
    ASSERT_EQ(sent.size(), 6u);
    for (std::size_t i = 3; i < 6; ++i) EXPECT_EQ(sent[i].header("Authorization"), "Bearer " + *newToken);
    auto refreshed = notes.named(BoxOAuth2SessionDidRefreshTokensNotification);
    ASSERT_EQ(refreshed.size(), 1u);
    EXPECT_TRUE(refreshed[0].onNetworkThread);
    EXPECT_TRUE(box.sdk.queueManager()->enqueuedOAuth2Operations().empty());
}

TEST(BoxTokenRefresh, ACopyRefusedAgainFailsWithoutAnotherRefresh) {
    BoxStandIn box;
    box.signIn();
    box.expireTokens();
    box.server.command({{"cmd", "token_lifetime"}, {"seconds", 0}});  // new tokens are refused too
    Tally tally;
    box.sdk.foldersManager()->folderInfoWithID("0", nullptr, tally.success(), tally.failure());
    ASSERT_TRUE(boxtest::eventually([&] { return tally.seen().size() == 2; }));
    box.drain();
    EXPECT_EQ(tally.seen(), (std::vector<std::optional<std::int64_t>>{
                                BoxSDKOAuth2ErrorAccessTokenExpiredOperationWillBeReenqueued,
                                BoxSDKOAuth2ErrorAccessTokenExpiredOperationReenqueued}));
    EXPECT_EQ(box.requestsTo("/oauth2/token").size(), 1u);
    EXPECT_EQ(box.requestsTo("/2.0/folders/0").size(), 2u);
}

// A start with only the refresh token kept from an earlier run: the first
// request goes out without a usable token and is refused; one refresh, then
// the copy. Downloads refused together without a token share one refresh
// too (the service's refresh tokens are good for one use).
TEST(BoxTokenRefresh, AStartWithOnlyARefreshToken) {
    BoxStandIn box;
    box.signIn();
    auto file = box.sdk.filesManager()->uploadFileWithData(toData("hello"), std::nullopt, [] {
        auto b = std::make_shared<BoxFilesRequestBuilder>();
        b->setParentID("0");
        b->setName("a.txt");
        return b;
    }(), nullptr, nullptr);
    boxtest::waitFor(file);
    const std::string fileID = file->responseJSON()["id"].asString();
    box.sdk.OAuth2Session()->setAccessToken(std::nullopt);
    box.sdk.OAuth2Session()->setAccessTokenExpiration(std::nullopt);
    box.server.clearRequests();

    box.hold("api", "refusals", 3);
    std::atomic<int> refused{0}, downloaded{0};
    for (int i = 0; i < 3; ++i) {
        box.sdk.filesManager()->downloadFileWithID(
            fileID, OutputStream::toMemory(), nullptr, [&](const std::string&, std::int64_t) { ++downloaded; },
            [&](const URLRequest&, const HTTPURLResponse*, const Error& error) {
                EXPECT_EQ(error.code, BoxSDKOAuth2ErrorAccessTokenExpiredOperationCannotBeReenqueued);
                ++refused;
            });
    }
    ASSERT_TRUE(boxtest::eventually([&] { return box.requestsTo("/2.0/files/").size() == 3; }));
    box.server.release("refusals");
    ASSERT_TRUE(boxtest::eventually([&] { return refused == 3; }));
    box.drain();
    EXPECT_EQ(downloaded, 0) << "downloads are not sent again";
    EXPECT_EQ(box.requestsTo("/2.0/files/").size(), 3u);
    ASSERT_EQ(box.tokenRequests().size(), 1u);
    EXPECT_EQ(box.tokenRequests()[0]["status"], 200);
    EXPECT_TRUE(box.sdk.OAuth2Session()->isAuthorized());

}

// Without any token the refresh sends "invalidToken", fails, and the copy
// is refused once more.
TEST(BoxTokenRefresh, WithoutTokensTheRefreshFailsAndTheCopyEnds) {
    BoxStandIn box;
    NotificationRecorder notes(box.sdk.OAuth2Session().get());
    Tally tally;
    box.sdk.foldersManager()->folderInfoWithID("0", nullptr, tally.success(), tally.failure());
    ASSERT_TRUE(boxtest::eventually([&] { return tally.seen().size() == 2; }));
    box.drain();
    EXPECT_EQ(tally.seen(), (std::vector<std::optional<std::int64_t>>{
                                BoxSDKOAuth2ErrorAccessTokenExpiredOperationWillBeReenqueued,
                                BoxSDKOAuth2ErrorAccessTokenExpiredOperationReenqueued}));
    auto errors = notes.named(BoxOAuth2SessionDidReceiveRefreshErrorNotification);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].onNetworkThread);
    auto log = box.tokenRequests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["status"], 400);
    EXPECT_NE(box.requestsTo("/oauth2/token")[0].body.find("refresh_token=invalidToken"), std::string::npos);
}

// A token request becomes a dependency of the work still waiting, never of
// work already executing; work enqueued while it is pending waits for it.
TEST(BoxTokenRefresh, TokenRequestsGoAheadOfWaitingWorkOnly) {
    BoxStandIn box;
    box.signIn();
    auto upload = box.sdk.filesManager()->uploadFileWithData(toData("content"), std::nullopt, [] {
        auto b = std::make_shared<BoxFilesRequestBuilder>();
        b->setParentID("0");
        return b;
    }(), nullptr, nullptr);
    boxtest::waitFor(upload);
    const std::string fileID = upload->responseJSON()["id"].asString();

    box.hold("content", "running");
    auto running = box.sdk.filesManager()->downloadFileWithID(fileID, OutputStream::toMemory(), nullptr, nullptr,
                                                              nullptr);
    ASSERT_TRUE(boxtest::eventually([&] { return box.requestsTo("/d/").size() == 1; }));
    ASSERT_TRUE(running->isExecuting());
    box.queues().downloadsQueue()->setSuspended(true);
    auto waiting = box.sdk.filesManager()->downloadFileWithID(fileID, OutputStream::toMemory(), nullptr, nullptr,
                                                              nullptr);

    box.hold("token", "refresh");
    box.sdk.OAuth2Session()->performRefreshTokenGrant(std::string("some token"));
    auto tokens = box.sdk.queueManager()->enqueuedOAuth2Operations();
    ASSERT_EQ(tokens.size(), 1u);
    std::shared_ptr<Operation> token = tokens[0];
    EXPECT_TRUE(running->dependencies().empty());
    EXPECT_EQ(waiting->dependencies(), std::vector<std::shared_ptr<Operation>>{token});
    auto later = box.sdk.foldersManager()->folderInfoWithID("0", nullptr, nullptr, nullptr);
    EXPECT_EQ(later->dependencies(), std::vector<std::shared_ptr<Operation>>{token});

    box.server.release("refresh");
    boxtest::waitFor(later);
    EXPECT_TRUE(token->isFinished());
    EXPECT_FALSE(later->error()) << "it ran after the refresh";
    EXPECT_TRUE(box.sdk.queueManager()->enqueuedOAuth2Operations().empty());
    box.queues().downloadsQueue()->setSuspended(false);
    box.server.release("running");
    boxtest::waitFor(running);
    boxtest::waitFor(waiting);
    EXPECT_FALSE(running->error());
    EXPECT_FALSE(waiting->error());
}
