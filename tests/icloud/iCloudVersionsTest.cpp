/*
 * Checks how the manager lists and resolves conflicting versions of an iCloud file and how it
 * reports document state. The fixture starts the manager, then has the command-line tool write
 * doc.txt and record two unresolved versions from the devices "Pad" and "Phone", each with its own
 * modification date. Results are read back through NSFileVersion and the tool as well as through
 * the manager, so they are seen from outside it too.
 */
#include <gtest/gtest.h>

#include "iCloudTestSupport.h"
#include "platform/icloud/NSFileVersion.h"

using namespace icloudtest;
using platform::LogCapture;
using platform::NSFileVersion;
using platform::Ubiquity;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

class iCloudVersionsTest : public ManagerFixture {
protected:
    void SetUp() override {
        ManagerFixture::SetUp();
        startManager(true);
        // The file here, and what two other devices left behind.
        ASSERT_EQ(tool("write doc.txt --text mine --mtime 1700000300"), 0);
        // Each "conflict" call adds one unresolved version with the given text, date and saving
        // device, alongside the current file.
        ASSERT_EQ(tool("conflict doc.txt --text theirs --mtime 1700000200 --device Pad"), 0);
        ASSERT_EQ(tool("conflict doc.txt --text older --mtime 1700000100 --device Phone"), 0);
    }
    // Reads each version's file at its URL, keeping the list's order, so a test can compare
    // versions by their text.
    static std::vector<std::string> contentsOf(const std::vector<NSFileVersion::Pointer>& versions) {
        std::vector<std::string> out;
        for (const auto& v : versions) out.push_back(readFile(v->URL()));
        return out;
    }
};

TEST_F(iCloudVersionsTest, VersionsAreListedCurrentFirst) {
    auto versions = manager_->findUnresolvedConflictingVersionsOfFile("doc.txt");
    ASSERT_TRUE(versions);
    // Current version first, then the two others, with the earlier-dated "older" before "theirs".
    EXPECT_EQ(contentsOf(*versions), (Strings{"mine", "older", "theirs"}));
    EXPECT_TRUE((*versions)[0]->isCurrent());
    EXPECT_EQ((*versions)[1]->localizedNameOfSavingComputer(), "Phone");

    writeFile(documents_ / "alone.txt", "x");
    // A file without conflicts still lists one version, its current one; a missing file or an
    // empty name gives no list, and a missing file is logged by name.
    auto alone = manager_->findUnresolvedConflictingVersionsOfFile("alone.txt");
    ASSERT_TRUE(alone);
    ASSERT_EQ(alone->size(), 1u);
    EXPECT_TRUE((*alone)[0]->isCurrent());

    LogCapture log;
    EXPECT_FALSE(manager_->findUnresolvedConflictingVersionsOfFile("none.txt"));
    EXPECT_TRUE(log.contains("[iCloud] File not found: none.txt"));
    EXPECT_FALSE(manager_->findUnresolvedConflictingVersionsOfFile(""));
}

TEST_F(iCloudVersionsTest, ResolvingWithAnotherVersionPutsItInPlace) {
    auto versions = *manager_->findUnresolvedConflictingVersionsOfFile("doc.txt");
    LogCapture log;
    // versions[2] holds "theirs"; choosing it writes its contents over the file and leaves no
    // other versions.
    manager_->resolveConflictForFile("doc.txt", versions[2]);
    EXPECT_EQ(readFile(documents_ / "doc.txt"), "theirs");
    EXPECT_TRUE(NSFileVersion::otherVersionsOfItemAtURL(documents_ / "doc.txt").empty());
    EXPECT_TRUE(log.contains("[iCloud] Finished resolving conflicts for doc.txt"));
    std::string listing;
    int status = 0;
    // The tool reads the same iCloud root on its own, as another device would; its listing must
    // hold only the line of the current version.
    listing = testsupport::runCommand(std::string(LANTREL_ICLOUD_TOOL) + " --icloud '" + root().string() +
                                          "' versions doc.txt",
                                      &status);
    EXPECT_TRUE(listing.starts_with("current\t2023-11-14T22:16:40.000Z\n")) << listing;
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 1) << "the other device sees no versions left";
}

TEST_F(iCloudVersionsTest, ResolvingWithTheCurrentVersionReplacesNothing) {
    auto versions = *manager_->findUnresolvedConflictingVersionsOfFile("doc.txt");
    // Choosing the current version leaves the text and modification date as they were, yet still
    // clears the other versions.
    manager_->resolveConflictForFile("doc.txt", versions[0]);
    EXPECT_EQ(readFile(documents_ / "doc.txt"), "mine");
    EXPECT_EQ(NSFileVersion::currentVersionOfItemAtURL(documents_ / "doc.txt")->modificationDate(),
              platform::Date{1700000300});
    EXPECT_TRUE(NSFileVersion::otherVersionsOfItemAtURL(documents_ / "doc.txt").empty());
}

// If the chosen version cannot be put in place, the file keeps its text, "older" stays unresolved
// and the finished message is not logged.
TEST_F(iCloudVersionsTest, AFailedReplaceKeepsTheOtherVersions) {
    auto versions = *manager_->findUnresolvedConflictingVersionsOfFile("doc.txt");
    // The chosen version's contents are gone before it can be put in place.
    std::filesystem::remove(versions[2]->URL());
    LogCapture log;
    manager_->resolveConflictForFile("doc.txt", versions[2]);
    EXPECT_EQ(readFile(documents_ / "doc.txt"), "mine");
    auto left = NSFileVersion::unresolvedConflictVersionsOfItemAtURL(documents_ / "doc.txt");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(readFile(left[0]->URL()), "older");
    EXPECT_FALSE(log.contains("[iCloud] Finished resolving conflicts for doc.txt"));
}

// The monitor reports UIDocument states by number: 2 is in conflict, 0 is normal.
TEST_F(iCloudVersionsTest, MonitoringFollowsEveryDocumentOfTheFile) {
    std::vector<std::int64_t> states;
    int token = 0;
    EXPECT_TRUE(manager_->monitorDocumentStateForFile("doc.txt", &token, [&](const platform::Notification& n) {
        states.push_back(n.userInfo[platform::kUIDocumentStateKey].toInt());
    }));
    // Somebody opens the document: it is in conflict.
    bool opened = false;
    std::shared_ptr<iCloudDocument> document;
    // Retrieval opens a document of the file, whose in-conflict state is the monitor's first
    // notification.
    manager_->retrieveCloudDocumentWithName("doc.txt", [&](auto d, auto, auto) {
        document = d;
        opened = true;
    });
    ASSERT_TRUE(waitFor([&] { return opened && !states.empty(); }));
    EXPECT_EQ(states, (std::vector<std::int64_t>{2}));
    // Resolved on the spot; the monitor sees the document become normal.
    auto versions = *manager_->findUnresolvedConflictingVersionsOfFile("doc.txt");
    manager_->resolveConflictForFile("doc.txt", versions[0]);
    poll();
    ASSERT_TRUE(waitFor([&] { return states.size() == 2; }));
    EXPECT_EQ(states[1], 0);

    // Once monitoring has stopped, closing the document must add no notification.
    EXPECT_TRUE(manager_->stopMonitoringDocumentStateChangesForFile("doc.txt", &token));
    bool closed = false;
    document->closeWithCompletionHandler([&](bool) { closed = true; });
    ASSERT_TRUE(waitFor([&] { return closed; }));
    EXPECT_EQ(states.size(), 2u) << "nothing after the stop";

    // A missing or empty file name fails both to start and to stop; once signed out of iCloud,
    // even doc.txt fails for monitoring, stopping and listing versions.
    EXPECT_FALSE(manager_->monitorDocumentStateForFile("none.txt", &token, [](auto&) {}));
    EXPECT_FALSE(manager_->stopMonitoringDocumentStateChangesForFile("none.txt", &token));
    EXPECT_FALSE(manager_->monitorDocumentStateForFile("", &token, [](auto&) {}));
    ASSERT_TRUE(Ubiquity::signOut());
    EXPECT_FALSE(manager_->monitorDocumentStateForFile("doc.txt", &token, [](auto&) {}));
    EXPECT_FALSE(manager_->stopMonitoringDocumentStateChangesForFile("doc.txt", &token));
    EXPECT_FALSE(manager_->findUnresolvedConflictingVersionsOfFile("doc.txt"));
}

// Retrieval hands back an opened document even while the file is in conflict; it reports
// kInConflict and holds the current text, "mine".
TEST_F(iCloudVersionsTest, RetrievingAConflictedDocumentStillOpensIt) {
    bool called = false;
    std::shared_ptr<iCloudDocument> document;
    std::optional<platform::Error> error;
    manager_->retrieveCloudDocumentWithName("doc.txt", [&](auto d, auto, auto e) {
        document = d;
        error = e;
        called = true;
    });
    ASSERT_TRUE(waitFor([&] { return called; }));
    EXPECT_FALSE(error) << "a new document object is closed, so it is opened";
    EXPECT_EQ(document->documentState(), platform::UIDocument::kInConflict);
    EXPECT_EQ(platform::toString(document->contents()), "mine");
}

}  // namespace
