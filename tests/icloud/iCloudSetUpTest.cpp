/*
 * Checks how the iCloud manager sets itself up and reports to its delegate. It covers the order of
 * its log lines and delegate calls, a start while signed out, a later sign-in, and a slow
 * container look-up that holds the rest back. It also covers how the delegate's extension answer
 * filters the listed files, the single shared instance, a stray file named Documents, and document
 * state texts. Every manager test builds on ManagerFixture, which signs in a private account, and
 * drives the main run loop through waitFor, happensWithin and poll so that main-queue deliveries
 * run in the test's thread.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "iCloudTestSupport.h"

using namespace icloudtest;
using platform::LogCapture;
using platform::Ubiquity;
using testsupport::writeFile;

namespace {

// Adds nothing to ManagerFixture; it only gives these tests their own suite name.
class iCloudSetUpTest : public ManagerFixture {};

TEST_F(iCloudSetUpTest, SetUpLogsInOrderAndReportsOnTheMainQueue) {
    LogCapture log;
    startManager();
    // The background look-up logs its line after handing the rest of the
    // set-up to the main queue, so the line may come after the first reports.
    ASSERT_TRUE(waitFor([&] { return log.contains("[iCloud] Ubiquity Container created and ready"); }));
    // Positions are counted among the [iCloud] lines only, so begin must be 0 and initialized 1,
    // while ready is only required to follow initialized because of the race noted above.
    Strings lines = linesStartingWith(log, "[iCloud]");
    long begin = indexOf(lines, "[iCloud] Beginning Initialization");
    long initialized = indexOf(lines, "[iCloud] Initialized");
    long ready = indexOf(lines, "[iCloud] Ubiquity Container created and ready");
    long creating = indexOf(lines, "[iCloud] Creating metadata query and notifications");
    long started = indexOf(lines, "[iCloud] Query initialized successfully");
    EXPECT_EQ(begin, 0);
    EXPECT_EQ(initialized, 1);
    EXPECT_GT(ready, initialized);
    EXPECT_GT(creating, initialized);
    EXPECT_GT(started, creating);
    // With the delegate's extension left as nullopt, the manager keeps "*" and writes no filter
    // line; compare the NotImplemented filter case.
    EXPECT_EQ(indexOf(lines, "[iCloud] Document query filter has been set to *"), -1)
        << "the delegate does not limit the extension";

    // RecordingDelegate appends " off main" to the finishing, update and list events when they
    // arrive off the main thread, so this equality also shows they ran on the main queue.
    EXPECT_EQ(delegate_->eventsSoFar(),
              (Strings{"extension", "finishInitializing", "updateDidBegin", "filesDidChange", "updateDidEnd"}));
    EXPECT_EQ(delegate_->initToken, platform::Value("account-1"));
    EXPECT_EQ(delegate_->initContainer, container_);
    EXPECT_EQ(manager_->ubiquityContainer(), container_);
    EXPECT_TRUE(manager_->checkCloudUbiquityContainer());
    EXPECT_TRUE(std::filesystem::is_directory(documents_)) << "the query made the Documents folder";
    EXPECT_TRUE(manager_->query()->isStarted());
}

TEST_F(iCloudSetUpTest, SignedOutAtStartNothingRuns) {
    ASSERT_TRUE(Ubiquity::signOut());
    std::atomic<int> lookups{0};
    Ubiquity::setContainerLookupHook([&] { ++lookups; });
    LogCapture log;
    manager_ = iCloud::create();
    manager_->setDelegate(delegate_);
    // Waiting for the hook count proves the background look-up has run, so the negative checks
    // below cannot pass merely by being early.
    ASSERT_TRUE(waitFor([&] { return lookups == 1; }));
    // happensWithin gives true if the event happened within its half second, so false here means
    // the delegate heard nothing.
    EXPECT_FALSE(happensWithin([&] { return !delegate_->eventsSoFar().empty(); }));
    EXPECT_EQ(linesStartingWith(log, "[iCloud]"), (Strings{"[iCloud] Beginning Initialization", "[iCloud] Initialized"}));
    EXPECT_FALSE(manager_->query()->isStarted());
    EXPECT_FALSE(manager_->ubiquityContainer());
    EXPECT_FALSE(manager_->quickCloudCheck());

    // Answered at once: the delegate is told on the calling thread, and the token is null because
    // no account is signed in.
    EXPECT_FALSE(manager_->checkCloudAvailability());
    ASSERT_EQ(delegate_->availability.size(), 1u);
    EXPECT_FALSE(delegate_->availability[0].available);
    EXPECT_TRUE(delegate_->availability[0].token.isNull());
    EXPECT_TRUE(delegate_->availability[0].onMainThread) << "on the thread that asked";
    EXPECT_TRUE(log.contains("iCloud unavailable"));

    // With no query started, asking for an update delivers no list.
    manager_->updateFiles();
    EXPECT_FALSE(happensWithin([&] { return delegate_->listCount() > 0; }));
}

TEST_F(iCloudSetUpTest, ASignInAfterAStartSignedOutFinishesTheSetUpAndEveryChangeIsTold) {
    ASSERT_TRUE(Ubiquity::signOut());
    // Written before the manager starts, so the first list after the sign-in must contain it.
    writeFile(documents_ / "from-mac.txt", "hello");
    std::atomic<int> lookups{0};
    Ubiquity::setContainerLookupHook([&] { ++lookups; });
    manager_ = iCloud::create();
    manager_->setDelegate(delegate_);
    ASSERT_TRUE(waitFor([&] { return lookups == 1; }));
    EXPECT_FALSE(happensWithin([&] { return !delegate_->eventsSoFar().empty(); }));

    // Another program signs in: the identity-change notice asks the
    // availability again and the container is looked up now.
    ASSERT_TRUE(Ubiquity::signIn("account-2"));
    // Automatic polling is off in the fixture, so poll is what makes the monitor see the sign-in
    // and run the main-queue work it causes.
    poll();
    ASSERT_TRUE(waitFor([&] { return delegate_->count("updateDidEnd") == 1; }));
    EXPECT_EQ(delegate_->eventsSoFar(), (Strings{"availability", "extension", "finishInitializing", "updateDidBegin",
                                                 "filesDidChange", "updateDidEnd"}));
    ASSERT_EQ(delegate_->availability.size(), 1u);
    EXPECT_TRUE(delegate_->availability[0].available);
    EXPECT_EQ(delegate_->availability[0].token, platform::Value("account-2"));
    EXPECT_EQ(delegate_->initContainer, container_);
    EXPECT_TRUE(manager_->query()->isStarted());
    EXPECT_EQ(delegate_->lastList(), (Strings{"from-mac.txt"}));

    // Signing out and in again is told each time; the set-up is not made twice.
    ASSERT_TRUE(Ubiquity::signOut());
    poll();
    ASSERT_TRUE(waitFor([&] { return delegate_->availability.size() == 2; }));
    EXPECT_FALSE(delegate_->availability[1].available);
    ASSERT_TRUE(Ubiquity::signIn("account-2"));
    poll();
    ASSERT_TRUE(waitFor([&] { return delegate_->availability.size() == 3; }));
    EXPECT_TRUE(delegate_->availability[2].available);
    // Availability has reached three reports, yet finishInitializing must stay at one and the
    // look-up count at two.
    EXPECT_FALSE(happensWithin([&] { return delegate_->count("finishInitializing") > 1; }));
    EXPECT_EQ(lookups, 2) << "one look-up at the start, one at the first sign-in";
}

TEST_F(iCloudSetUpTest, ASlowContainerLookUpHoldsTheRestBack) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> looking{false};
    // The hook blocks the look-up thread on the shared future until release is set; released is
    // captured by copy.
    Ubiquity::setContainerLookupHook([&, released] {
        looking = true;
        released.wait();
    });
    LogCapture log;
    manager_ = iCloud::create();
    manager_->setDelegate(delegate_);
    // Checked with no waiting at all, so this line being present shows create did not wait for the
    // look-up.
    EXPECT_TRUE(log.contains("[iCloud] Initialized")) << "create returns before the container is known";
    ASSERT_TRUE(waitFor([&] { return looking.load(); }));
    EXPECT_FALSE(manager_->ubiquityContainer());
    EXPECT_FALSE(log.contains("[iCloud] Ubiquity Container created and ready"));
    EXPECT_TRUE(delegate_->eventsSoFar().empty());
    // Unblocking the hook lets the deferred set-up run through to the first updateDidEnd.
    release.set_value();
    ASSERT_TRUE(waitFor([&] { return delegate_->count("updateDidEnd") == 1; }));
    EXPECT_EQ(manager_->ubiquityContainer(), container_);
}

TEST_F(iCloudSetUpTest, AvailabilityIsToldAndAnswered) {
    startManager();
    LogCapture log;
    manager_->setVerboseAvailabilityLogging(true);
    EXPECT_TRUE(manager_->checkCloudAvailability());
    ASSERT_EQ(delegate_->availability.size(), 1u);
    EXPECT_TRUE(delegate_->availability[0].available);
    EXPECT_EQ(delegate_->availability[0].token, platform::Value("account-1"));
    EXPECT_EQ(delegate_->availability[0].container, container_);
    auto lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "iCloud is available. Ubiquity URL: file://" + container_.string());
    EXPECT_EQ(lines.back(), "Ubiquity Token: account-1");

    ASSERT_TRUE(Ubiquity::signOut());
    EXPECT_FALSE(manager_->checkCloudAvailability());
    // After sign-out the report still carries the container, and the log ends in a four-line
    // explanation.
    EXPECT_EQ(delegate_->availability[1].container, container_) << "the container stays known";
    // The explanation is the last four lines of the log.
    lines = log.lines();
    ASSERT_GE(lines.size(), 4u);
    std::vector<std::string> explanation(lines.end() - 4, lines.end());
    EXPECT_EQ(explanation[0], "iCloud is not available. iCloud may be unavailable for a number of reasons:");
    EXPECT_TRUE(explanation[1].starts_with("\u2022 The device has not yet been configured")) << explanation[1];
    EXPECT_EQ(explanation[2], "\u2022 Your app, Lantrel, does not have properly configured entitlements");
    EXPECT_TRUE(explanation[3].starts_with("Go to ")) << explanation[3];
    EXPECT_TRUE(explanation[3].ends_with(" for more information on setting up iCloud")) << explanation[3];
}

// Sign-out and sign-in go through the command-line tool as another process; poll then delivers
// each identity change, and the same query object survives both.
TEST_F(iCloudSetUpTest, AnAccountChangeChecksAvailabilityAgain) {
    startManager();
    auto query = manager_->query();
    ASSERT_EQ(tool("signout"), 0);
    poll();
    ASSERT_TRUE(waitFor([&] { return delegate_->availability.size() == 1; }));
    EXPECT_FALSE(delegate_->availability[0].available);
    EXPECT_TRUE(delegate_->availability[0].onMainThread);
    ASSERT_EQ(tool("signin account-2"), 0);
    poll();
    ASSERT_TRUE(waitFor([&] { return delegate_->availability.size() == 2; }));
    EXPECT_TRUE(delegate_->availability[1].available);
    EXPECT_EQ(delegate_->availability[1].token, platform::Value("account-2"));
    EXPECT_EQ(manager_->query(), query) << "the query is not rebuilt";
}

// One parameter row: the delegate's answer (nullopt for not implemented), the filter the manager
// should keep, whether it logs that filter, and the names it lists.
struct FilterCase {
    const char* label;
    std::optional<std::string> answer;
    std::string filter;
    bool logged;
    Strings names;
};

// Lets gtest name a failing case by its label instead of dumping the struct's bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.label; }

class iCloudFilterTest : public ManagerFixture, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(iCloudFilterTest, TheDelegateLimitsTheExtension) {
    const FilterCase& c = GetParam();
    std::filesystem::create_directories(documents_);
    writeFile(documents_ / "a.txt", "x");
    writeFile(documents_ / "b.odt", "x");
    // The three files give an ordinary match, a non-match and a name with a quote, so the cases
    // can tell a literal match apart from query text being read as syntax.
    writeFile(documents_ / "c.txt' OR 1", "x");
    delegate_->extension = c.answer;
    LogCapture log;
    startManager();
    EXPECT_EQ(manager_->fileExtension(), c.filter);
    EXPECT_EQ(log.contains("[iCloud] Document query filter has been set to " + c.filter), c.logged);
    EXPECT_EQ(delegate_->lastList(), c.names);
}

// nullopt and "" both end as "*" with every file listed, but only the empty answer logs; "txt' OR
// 1" matches only the file whose extension is that exact text; "od?" matches b.odt, so "?" stands
// for one character; the last argument names each instance by its label.
INSTANTIATE_TEST_SUITE_P(
    Answers, iCloudFilterTest,
    ::testing::Values(FilterCase{"NotImplemented", std::nullopt, "*", false, {"a.txt", "b.odt", "c.txt' OR 1"}},
                      FilterCase{"Empty", "", "*", true, {"a.txt", "b.odt", "c.txt' OR 1"}},
                      FilterCase{"Txt", "txt", "txt", true, {"a.txt"}},
                      FilterCase{"QueryTextIsLiteral", "txt' OR 1", "txt' OR 1", true, {"c.txt' OR 1"}},
                      FilterCase{"Wildcard", "od?", "od?", true, {"b.odt"}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.label); });

// Names starting with a dot are left out at the top and inside folders, while the folder and its
// contents appear in one flat list; the items line up with the names index by index.
TEST_F(iCloudSetUpTest, HiddenFilesAreInNeitherArray) {
    std::filesystem::create_directories(documents_ / "folder");
    writeFile(documents_ / "a.txt", "x");
    writeFile(documents_ / ".hidden", "x");
    writeFile(documents_ / "folder" / "inner.txt", "x");
    writeFile(documents_ / "folder" / ".DS_Store", "x");
    startManager();
    ASSERT_EQ(delegate_->lists.size(), 1u);
    EXPECT_EQ(delegate_->lists[0], (Strings{"a.txt", "folder", "inner.txt"}));
    ASSERT_EQ(delegate_->items[0].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(delegate_->items[0][i].fsName, delegate_->lists[0][i]);
    // previousQueryResults holds the names last delivered, while fileList stays empty.
    EXPECT_EQ(manager_->previousQueryResults(), delegate_->lists[0]);
    EXPECT_TRUE(manager_->fileList().empty()) << "never filled by the manager";
}

// An empty Documents folder still yields exactly one delivery at start, and updateFiles yields a
// second one, also empty.
TEST_F(iCloudSetUpTest, AnEmptyFolderGivesOneCallWithTwoEmptyArrays) {
    startManager();
    EXPECT_FALSE(happensWithin([&] { return delegate_->listCount() > 1; }));
    ASSERT_EQ(delegate_->lists.size(), 1u);
    EXPECT_TRUE(delegate_->lists[0].empty());
    EXPECT_TRUE(delegate_->items[0].empty());
    manager_->updateFiles();
    ASSERT_TRUE(waitFor([&] { return delegate_->listCount() == 2; }));
    EXPECT_TRUE(delegate_->lists[1].empty());
}

TEST_F(iCloudSetUpTest, ChangesFromAnotherDeviceArriveAsNewLists) {
    // Verbose logging is on so that the line about a pushed update is written.
    startManager(true);
    LogCapture log;
    ASSERT_EQ(tool("write from-pad.txt --text hello"), 0);
    poll();
    ASSERT_TRUE(waitFor([&] { return delegate_->listCount() == 2; }));
    EXPECT_EQ(delegate_->lastList(), (Strings{"from-pad.txt"}));
    EXPECT_TRUE(log.contains("[iCloud] An update has been pushed from iCloud with NSMetadataQuery"));
    // Once the account is signed out, later changes in the folder deliver no list.
    ASSERT_EQ(tool("signout"), 0);
    poll();
    EXPECT_FALSE(happensWithin([&] { return delegate_->listCount() > 2; }))
        << "signed out, the manager tells no list";
}

// Eight threads race on sharedCloud; all of them, and a later call, must get the same pointer,
// while create always makes a separate instance.
TEST_F(iCloudSetUpTest, SharedCloudIsMadeOnce) {
    std::vector<std::shared_ptr<iCloud>> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[static_cast<std::size_t>(i)] = iCloud::sharedCloud(); });
    for (auto& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(iCloud::sharedCloud(), seen[0]);
    EXPECT_NE(iCloud::create(), seen[0]);
}

// A plain file named Documents is renamed, not removed; since "Documents (moved aside)" is already
// taken, it goes to "Documents (moved aside 2)" and the earlier file stays untouched.
TEST_F(iCloudSetUpTest, AFileNamedDocumentsIsMovedAsideNotDeleted) {
    std::filesystem::create_directories(container_);
    writeFile(container_ / "Documents", "precious");
    writeFile(container_ / "Documents (moved aside)", "earlier");
    startManager();
    EXPECT_TRUE(std::filesystem::is_directory(documents_));
    EXPECT_EQ(testsupport::readFile(container_ / "Documents (moved aside)"), "earlier");
    EXPECT_EQ(testsupport::readFile(container_ / "Documents (moved aside 2)"), "precious");
    EXPECT_EQ(manager_->ubiquitousDocumentsDirectoryURL(), documents_);
}

// Signed out, no documents folder is known; after the sign-in the getter looks the container up
// again with no poll or run-loop turn.
TEST_F(iCloudSetUpTest, DocumentsFolderWithoutAContainerYet) {
    ASSERT_TRUE(Ubiquity::signOut());
    manager_ = iCloud::create();
    EXPECT_FALSE(manager_->ubiquitousDocumentsDirectoryURL());
    ASSERT_TRUE(Ubiquity::signIn("account-1"));
    // Looked up again on the spot.
    EXPECT_EQ(manager_->ubiquitousDocumentsDirectoryURL(), documents_);
    EXPECT_EQ(manager_->ubiquitousContainerURL(), container_);
}

// The state is a bit set: each of the four bits adds its phrase, joined with no separator in bit
// order, 0 gives the normal phrase and 16 gives an empty string; for example 3 = 1|2 gives the
// closed phrase followed by the conflict phrase.
TEST(iCloudDocumentTest, StateDescriptions) {
    struct Case {
        unsigned state;
        const char* text;
    };
    const Case cases[] = {
        {0, "Document state is normal"},
        {1, "Document is closed"},
        {2, "Document is in conflict"},
        {3, "Document is closedDocument is in conflict"},
        {4, "Document is experiencing saving error"},
        {8, "Document editing is disbled"},
        {15, "Document is closedDocument is in conflictDocument is experiencing saving errorDocument editing is disbled"},
        {16, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(iCloudDocument::describeState(c.state), c.text) << c.state;
}

TEST(iCloudDocumentTest, ContentsUndoAndErrors) {
    struct Listener : iCloudDocumentDelegate {
        std::vector<platform::Error> errors;
        void iCloudDocumentErrorOccured(const platform::Error& e) override { errors.push_back(e); }
    };
    auto listener = std::make_shared<Listener>();
    // The path is never opened, so the document starts empty and closed and takes its name from
    // the last path component.
    auto document = std::make_shared<iCloudDocument>("/nowhere/a.txt");
    document->setDelegate(listener);
    EXPECT_TRUE(document->contents().empty());
    EXPECT_EQ(document->localizedName(), "a.txt");
    EXPECT_EQ(document->stateDescription(), "Document is closed");
    document->setDocumentData(platform::toData("one"));
    // Each data change is registered with the undo manager as a "Data Change" action, so undo
    // brings back "one" and redo brings back "two".
    document->setDocumentData(platform::toData("two"));
    EXPECT_EQ(document->undoManager().undoActionName(), "Data Change");
    document->undoManager().undo();
    EXPECT_EQ(platform::toString(document->contents()), "one");
    document->undoManager().redo();
    EXPECT_EQ(platform::toString(document->contents()), "two");
    // loadFromContents and contentsForType pass the raw data in and out for the given type.
    ASSERT_TRUE(document->loadFromContents(platform::toData("loaded"), "txt"));
    EXPECT_EQ(platform::toString(*document->contentsForType("txt")), "loaded");

    LogCapture log;
    // handleError hands the error to the delegate and logs it with its domain and code.
    document->handleError(platform::Error("Some.Domain", 7), false);
    ASSERT_EQ(listener->errors.size(), 1u);
    EXPECT_EQ(listener->errors[0].code, 7);
    EXPECT_TRUE(log.lines().at(0).starts_with("[iCloudDocument] Error Domain=Some.Domain Code=7"));
}

// Each deprecated entry point writes six warning lines for a single call.
TEST_F(iCloudSetUpTest, OldEntryPointsWarnSixTimes) {
    startManager();
    LogCapture log;
    EXPECT_FALSE(manager_->getListOfCloudFiles());
    iCloud::updateFilesWithDelegate(delegate_);
    iCloud::uploadLocalOfflineDocumentsWithDelegate(delegate_);
    auto count = [&](std::string_view start) { return linesStartingWith(log, start).size(); };
    EXPECT_EQ(count("[iCloud] WARNING: getListOfCloudFiles is deprecated"), 6u);
    EXPECT_EQ(count("[iCloud] WARNING: updateFilesWithDelegate: is deprecated"), 6u);
    EXPECT_EQ(count("[iCloud] WARNING: uploadLocalOfflineDocumentsWithDelegate: is deprecated"), 6u);

    std::optional<platform::Error> error;
    bool called = false;
    // The old save still writes the content into Documents and completes without error; waitFor
    // turns the main loop until the completion sets called.
    manager_->saveChangesToDocumentWithName("old.txt", platform::toData("x"),
                                            [&](auto, auto, std::optional<platform::Error> e) {
                                                error = e;
                                                called = true;
                                            });
    ASSERT_TRUE(waitFor([&] { return called; }));
    EXPECT_FALSE(error);
    EXPECT_EQ(count("[iCloud] WARNING: saveChangesToDocumentWithName:withContent:completion: is deprecated"), 6u);
    EXPECT_EQ(testsupport::readFile(documents_ / "old.txt"), "x");
}

}  // namespace
