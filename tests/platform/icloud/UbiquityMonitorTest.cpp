/*
 * Checks that the iCloud account monitor posts an identity-change notification on the main thread
 * once for each change of signed-in account, and for nothing else. The fixture observes that
 * notification, recording the thread it arrived on and the token read at that moment. SetUp reads
 * the token once, so a first poll with no change posts nothing. poll() looks for changes, then
 * runs the main-thread work they queue.
 */
#include <gtest/gtest.h>

#include <vector>

#include "UbiquityTestSupport.h"
#include "platform/NotificationCenter.h"

using platform::NotificationCenter;
using platform::Ubiquity;

namespace {

class UbiquityMonitorTest : public icloudtest::UbiquityFixture {
protected:
    void SetUp() override {
        UbiquityFixture::SetUp();
        NotificationCenter::defaultCenter().addObserver(
            std::string(platform::kUbiquityIdentityDidChangeNotification), nullptr,
            [this](const platform::Notification&) {
                onMainThread_.push_back(platform::RunLoop::isMainThread());
                tokens_.push_back(Ubiquity::readIdentityToken());
            },
            this);
        Ubiquity::ubiquityIdentityToken();
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(this);
        UbiquityFixture::TearDown();
    }
    void poll() {
        Ubiquity::pollNow();
        drainMain();
    }
    std::vector<bool> onMainThread_;
    std::vector<platform::Value> tokens_;
};

TEST_F(UbiquityMonitorTest, AccountChangesArePostedOnTheMainThread) {
    poll();
    EXPECT_TRUE(tokens_.empty());
    ASSERT_TRUE(Ubiquity::signOut());
    poll();
    ASSERT_EQ(tokens_.size(), 1u);
    // Signing out reads back as a null token.
    EXPECT_TRUE(tokens_[0].isNull());
    ASSERT_TRUE(Ubiquity::signIn("account-2"));
    poll();
    // The second poll finds nothing new, so the count stays at two.
    poll();
    ASSERT_EQ(tokens_.size(), 2u) << "one change, one notification";
    EXPECT_EQ(tokens_[1], platform::Value("account-2"));
    ASSERT_TRUE(Ubiquity::signIn("account-3"));
    poll();
    EXPECT_EQ(tokens_.size(), 3u) << "another account is a change too";
    EXPECT_EQ(onMainThread_, (std::vector<bool>{true, true, true}));
}

TEST_F(UbiquityMonitorTest, AnotherICloudFolderIsNoAccountChange) {
    testsupport::TempDir other;
    // Moving the iCloud root leaves the account token as it was, so nothing is posted.
    Ubiquity::setRoot(other.path());
    poll();
    EXPECT_TRUE(tokens_.empty());
}

TEST_F(UbiquityMonitorTest, NoticedWithoutPolling) {
    // Unlike the fixture's default, the monitor now looks by itself, so the change arrives while
    // waitFor only pumps the main loop.
    platform::Ubiquity::setAutomaticPolling(true);
    ASSERT_TRUE(Ubiquity::signOut());
    EXPECT_TRUE(waitFor([&] { return !tokens_.empty(); }));
}

}  // namespace
