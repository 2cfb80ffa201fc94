/*
 * Tests the metadata query over the fixture's iCloud container: gathering and its first results,
 * extension filtering, updates from polling, conflict flags, disabled updates, sign-out, stopping
 * and starting again, scopes, and automatic polling. The fixture starts a query with a scope and
 * an optional extension pattern, registers one observer per query notification, and records each
 * notification's name in heard_ and the result names at that moment in resultsHeard_, at the same
 * index. startQuery waits until both gathering notifications have come; poll asks Ubiquity to look
 * now and then drains the main loop so notifications arrive before the test checks them. The
 * pattern test calls the static matcher without a fixture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UbiquityTestSupport.h"
#include "platform/NotificationCenter.h"
#include "platform/icloud/NSFileVersion.h"
#include "platform/icloud/NSMetadataQuery.h"

using platform::NSMetadataItem;
using platform::NSMetadataQuery;
using platform::NotificationCenter;
using testsupport::writeFile;

namespace {

class NSMetadataQueryTest : public icloudtest::UbiquityFixture {
protected:
    void TearDown() override {
        // The observers capture this fixture, so they are removed before the query stops and the
        // fixture goes away.
        NotificationCenter::defaultCenter().removeObserver(this);
        if (query_) query_->stop();
        UbiquityFixture::TearDown();
    }
    // A query over the Documents folder whose notifications are written down.
    void startQuery(std::optional<std::string> pattern = std::nullopt,
                    std::string scope = std::string(platform::kMetadataQueryUbiquitousDocumentsScope)) {
        query_ = NSMetadataQuery::create();
        // A scope the query does not know leaves searchScopes empty, and start then fails.
        query_->setSearchScopes({scope});
        query_->setPathExtensionPattern(pattern);
        for (auto name : {platform::kMetadataQueryDidStartGatheringNotification,
                          platform::kMetadataQueryDidFinishGatheringNotification,
                          platform::kMetadataQueryDidUpdateNotification}) {
            // Each observer has query_ as sender and this as its token, so removeObserver(this)
            // drops all three.
            NotificationCenter::defaultCenter().addObserver(
                std::string(name), query_.get(),
                [this](const platform::Notification& n) {
                    heard_.push_back(n.name);
                    // The results at the moment of each notification, kept at the same index as
                    // its name.
                    resultsHeard_.push_back(names());
                },
                this);
        }
        ASSERT_TRUE(query_->start());
        // start() alone is not enough; the test goes on only once the start and finish of
        // gathering have both been heard.
        ASSERT_TRUE(waitFor([&] { return heard_.size() >= 2; }));
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const NSMetadataItem& item : query_->results()) out.push_back(item.fsName);
        return out;
    }
    // Looks now and lets the main loop deliver what changed.
    void poll() {
        platform::Ubiquity::pollNow();
        drainMain();
    }

    std::shared_ptr<NSMetadataQuery> query_;
    std::vector<std::string> heard_;
    std::vector<std::vector<std::string>> resultsHeard_;
};

using Strings = std::vector<std::string>;

TEST(NSMetadataQueryPatternTest, StarAndQuestionMarkOnlyEverythingElseLiteral) {
    struct Case {
        const char* text;
        const char* pattern;
        bool match;
    };
    // Only * and ? are wildcards, and matching is case-sensitive over the whole text; brackets,
    // dot, backslash, quotes and %@ are plain characters. For "abab" against "*ab" the star must
    // take the first "ab" so the rest matches at the end.
    const Case cases[] = {
        {"txt", "txt", true},     {"TXT", "txt", false},     {"txt", "*", true},     {"", "*", true},
        {"", "txt", false},       {"odt", "od?", true},      {"od", "od?", false},   {"odt", "o*t", true},
        {"ott", "o*t", true},     {"ottx", "o*t", false},    {"a", "[a]", false},    {"[a]", "[a]", true},
        {"txt", "txt' OR 1", false}, {"txt' OR 1", "txt' OR 1", true}, {"x", "%@", false}, {"abab", "*ab", true},
        {"a.b", "a.b", true},     {"aXb", "a.b", false},     {"a\\b", "a\\b", true}, {"ab", "a\\b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NSMetadataQuery::matchesPattern(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
}

TEST_F(NSMetadataQueryTest, GatheringThenFinishedWithTheFirstResults) {
    writeFile(documents_ / "b.txt", "12345");
    writeFile(documents_ / "a.odt", "x");
    writeFile(documents_ / ".hidden", "x");
    std::filesystem::create_directories(documents_ / "folder");
    writeFile(documents_ / "folder" / "inner.txt", "x");
    ASSERT_TRUE(platform::files::setModificationDate(documents_ / "b.txt", {1.6e9}));
    startQuery();
    EXPECT_EQ(heard_, (Strings{"NSMetadataQueryDidStartGatheringNotification",
                               "NSMetadataQueryDidFinishGatheringNotification"}));
    // The start notification comes before any results exist.
    EXPECT_TRUE(resultsHeard_[0].empty()) << "nothing before the gathering finished";
    // Results are sorted by name and include hidden files, folders, and files inside folders under
    // their own name.
    EXPECT_EQ(resultsHeard_[1], (Strings{".hidden", "a.odt", "b.txt", "folder", "inner.txt"}));
    EXPECT_FALSE(query_->isGathering());
    // Index 2 is b.txt in the sorted order above.
    auto b = query_->resultAtIndex(2);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->path, documents_ / "b.txt");
    EXPECT_EQ(b->size, 5u);
    EXPECT_EQ(b->contentChangeDate.secondsSince1970, 1.6e9);
    EXPECT_FALSE(b->isDirectory);
    EXPECT_EQ(b->valueForAttribute(platform::kMetadataItemFSNameKey), platform::Value("b.txt"));
    EXPECT_EQ(b->valueForAttribute(platform::kMetadataItemURLKey).asString(),
              "file://" + (documents_ / "b.txt").string());
    EXPECT_TRUE(query_->resultAtIndex(3)->isDirectory);
    EXPECT_EQ(query_->resultAtIndex(3)->valueForAttribute(platform::kMetadataItemContentTypeKey),
              platform::Value("public.folder"));
    // There are five results, so index 5 is past the end and gives nothing.
    EXPECT_FALSE(query_->resultAtIndex(5));
}

TEST_F(NSMetadataQueryTest, ExtensionFilter) {
    writeFile(documents_ / "a.txt", "x");
    writeFile(documents_ / "b.txt.odt", "x");
    writeFile(documents_ / "c.TXT", "x");
    writeFile(documents_ / "txt", "x");
    std::filesystem::create_directories(documents_ / "folder.txt");
    startQuery("txt");
    // The last extension is compared case-sensitively: b.txt.odt ends in odt, c.TXT differs in
    // case, a file named txt has no extension, and a folder named folder.txt matches.
    EXPECT_EQ(names(), (Strings{"a.txt", "folder.txt"}));
}

TEST_F(NSMetadataQueryTest, ChangesArriveAsUpdates) {
    startQuery();
    poll();
    // A poll with no change in the folder sends no update.
    EXPECT_EQ(heard_.size(), 2u) << "nothing changed, nothing told";
    writeFile(documents_ / "new.txt", "x");
    poll();
    ASSERT_EQ(heard_.size(), 3u);
    EXPECT_EQ(heard_[2], "NSMetadataQueryDidUpdateNotification");
    EXPECT_EQ(resultsHeard_[2], (Strings{"new.txt"}));
    poll();
    EXPECT_EQ(heard_.size(), 3u);
    ASSERT_TRUE(platform::files::setModificationDate(documents_ / "new.txt", {1.5e9}));
    poll();
    // Only the modification date changed, and that alone counts as an update.
    EXPECT_EQ(heard_.size(), 4u) << "a new modification date is a change";
    std::filesystem::remove(documents_ / "new.txt");
    poll();
    ASSERT_EQ(heard_.size(), 5u);
    // After removal the update carries empty results.
    EXPECT_TRUE(resultsHeard_[4].empty());
}

TEST_F(NSMetadataQueryTest, ConflictsShowInTheItems) {
    writeFile(documents_ / "a.txt", "x");
    startQuery();
    EXPECT_FALSE(query_->resultAtIndex(0)->hasUnresolvedConflicts);
    auto version = platform::NSFileVersion::addVersionOfItemAtURL(documents_ / "a.txt", platform::toData("y"),
                                                                  {1.5e9}, true, "Pad");
    ASSERT_TRUE(version);
    poll();
    // A new unresolved conflict shows at the next poll; resolving it clears the flag at the poll
    // after.
    EXPECT_TRUE(query_->resultAtIndex(0)->hasUnresolvedConflicts);
    ASSERT_TRUE((*version)->setResolved(true));
    poll();
    EXPECT_FALSE(query_->resultAtIndex(0)->hasUnresolvedConflicts);
}

TEST_F(NSMetadataQueryTest, DisabledUpdatesWaitUntilEnabled) {
    startQuery();
    query_->disableUpdates();
    writeFile(documents_ / "new.txt", "x");
    poll();
    // While updates are disabled a poll delivers nothing and the results stay as they were.
    EXPECT_EQ(heard_.size(), 2u);
    EXPECT_TRUE(names().empty());
    query_->enableUpdates();
    // enableUpdates delivers the held update at once, without another poll.
    ASSERT_EQ(heard_.size(), 3u);
    EXPECT_EQ(names(), (Strings{"new.txt"}));
}

TEST_F(NSMetadataQueryTest, SignedOutTheScopeIsEmpty) {
    writeFile(documents_ / "a.txt", "x");
    startQuery();
    ASSERT_EQ(names(), (Strings{"a.txt"}));
    ASSERT_TRUE(platform::Ubiquity::signOut());
    poll();
    // Signing out empties the results at the next poll, and signing in again as the same account
    // brings the file back.
    EXPECT_TRUE(names().empty());
    ASSERT_TRUE(platform::Ubiquity::signIn("account-1"));
    poll();
    EXPECT_EQ(names(), (Strings{"a.txt"}));
}

TEST_F(NSMetadataQueryTest, StoppedQueriesStayQuiet) {
    startQuery();
    query_->stop();
    EXPECT_FALSE(query_->isStarted());
    writeFile(documents_ / "new.txt", "x");
    poll();
    // A stopped query sends nothing even when a poll finds a change.
    EXPECT_EQ(heard_.size(), 2u);
    EXPECT_TRUE(query_->start()) << "a stopped query starts again";
    // A new start gathers again and sends two more notifications, which picks up the file written
    // while the query was stopped.
    EXPECT_TRUE(waitFor([&] { return heard_.size() == 4u; }));
    EXPECT_EQ(names(), (Strings{"new.txt"}));
    EXPECT_FALSE(query_->start()) << "already running";
}

TEST_F(NSMetadataQueryTest, DataScopeIsTheRestOfTheContainer) {
    writeFile(documents_ / "in-documents.txt", "x");
    writeFile(container_ / "settings.plist", "x");
    // The data scope covers the container outside Documents, so the file in Documents is left out.
    startQuery(std::nullopt, std::string(platform::kMetadataQueryUbiquitousDataScope));
    EXPECT_EQ(names(), (Strings{"settings.plist"}));
}

TEST_F(NSMetadataQueryTest, NoScopeNoStart) {
    auto query = NSMetadataQuery::create();
    // An unsupported scope name is dropped instead of being kept.
    query->setSearchScopes({"NSMetadataQueryUserHomeScope"});
    EXPECT_TRUE(query->searchScopes().empty());
    EXPECT_FALSE(query->start());
}

// Without anyone asking, the monitor notices a change on its own.
TEST_F(NSMetadataQueryTest, ChangesAreNoticedWithoutPolling) {
    // With automatic polling on, the test never calls poll; the change has to be found by the
    // monitor itself.
    platform::Ubiquity::setAutomaticPolling(true);
    startQuery();
    writeFile(documents_ / "by-itself.txt", "x");
    EXPECT_TRUE(waitFor([&] { return names() == Strings{"by-itself.txt"}; }));
}

}  // namespace
