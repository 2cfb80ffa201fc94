// The iCloud manager's document operations: save, open or create, delete,
// rename, duplicate, share, and its questions about one file; with iCloud
// off none of them runs.

#include <gtest/gtest.h>

#include "iCloudTestSupport.h"
#include "platform/icloud/NSFileVersion.h"

using namespace icloudtest;
using platform::Data;
using platform::Error;
using platform::LogCapture;
using platform::Ubiquity;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// The arguments of a document completion.
struct DocumentResult {
    // Each field records the last call of the completion below; calls counts every call, so a test
    // can tell a single answer from repeats.
    bool called = false;
    int calls = 0;
    bool onMainThread = false;
    std::shared_ptr<iCloudDocument> document;
    std::optional<Data> data;
    std::optional<Error> error;
    iCloud::DocumentCompletion completion() {
        // The lambda captures this, so the result object must outlive the operation; tests keep it
        // local and wait on it before it goes out of scope.
        return [this](std::shared_ptr<iCloudDocument> d, std::optional<Data> bytes, std::optional<Error> e) {
            document = d;
            data = bytes;
            error = e;
            onMainThread = platform::RunLoop::isMainThread();
            ++calls;
            called = true;
        };
    }
};

class iCloudOperationsTest : public StartedManagerFixture {
protected:
    using StartedManagerFixture::finished;
    // The using-declaration keeps the base class's finished overloads visible, which this overload
    // would otherwise hide; this one waits until the completion has run.
    bool finished(DocumentResult& r) { return waitFor([&] { return r.called; }); }
};

// Names with a separator or dot parts; the refusal test adds the empty name and one with an
// embedded NUL.
const char* const kBadNames[] = {"a/b", ".", "..", "../outside.txt"};

TEST_F(iCloudOperationsTest, SaveCreatesThenOverwrites) {
    LogCapture log;
    DocumentResult first;
    // The first save finds no file and takes the create path, the second takes the overwrite path;
    // the log lines tell the two apart.
    manager_->saveAndCloseDocumentWithName("a.txt", platform::toData("one"), first.completion());
    ASSERT_TRUE(finished(first));
    EXPECT_FALSE(first.error);
    EXPECT_TRUE(first.onMainThread);
    ASSERT_TRUE(first.document);
    EXPECT_EQ(platform::toString(*first.data), "one");
    EXPECT_EQ(first.document->documentState(), platform::UIDocument::kClosed);
    EXPECT_EQ(readFile(documents_ / "a.txt"), "one");
    EXPECT_TRUE(log.contains("[iCloud] Document is new; creating, saving and then closing"));
    EXPECT_TRUE(log.contains("[iCloud] New document created, saved and closed successfully"));

    DocumentResult second;
    manager_->saveAndCloseDocumentWithName("a.txt", platform::toData("two"), second.completion());
    ASSERT_TRUE(finished(second));
    EXPECT_FALSE(second.error);
    EXPECT_EQ(readFile(documents_ / "a.txt"), "two");
    EXPECT_TRUE(log.contains("[iCloud] Document exists; overwriting, saving and closing"));
    EXPECT_TRUE(log.contains("[iCloud] Written, saved and closed document"));
}

TEST_F(iCloudOperationsTest, RefusedNamesAnswerAtOnceWithCodeOne) {
    std::vector<std::string> names(std::begin(kBadNames), std::end(kBadNames));
    names.push_back("");
    // The length 3 keeps the NUL inside the string instead of ending it at "a".
    names.push_back(std::string("a\0b", 3));
    // This file must come through every refused call unchanged, including the ones naming
    // ../outside.txt.
    writeFile(container_ / "outside.txt", "must stay");
    for (const std::string& name : names) {
        DocumentResult saved, retrieved;
        ErrorResult uploaded, evicted, deleted, renamed, renamedTo, duplicated;
        manager_->saveAndCloseDocumentWithName(name, platform::toData("x"), saved.completion());
        manager_->retrieveCloudDocumentWithName(name, retrieved.completion());
        manager_->uploadLocalDocumentToCloudWithName(name, uploaded.completion());
        manager_->evictCloudDocumentWithName(name, evicted.completion());
        manager_->deleteDocumentWithName(name, deleted.completion());
        manager_->renameOriginalDocument(name, "b.txt", renamed.completion());
        manager_->renameOriginalDocument("b.txt", name, renamedTo.completion());
        manager_->duplicateOriginalDocument(name, "b.txt", duplicated.completion());
        // Before any of the calls returned to the main loop.
        for (DocumentResult* r : {&saved, &retrieved}) {
            ASSERT_TRUE(r->called) << name;
            ASSERT_TRUE(r->error) << name;
            EXPECT_EQ(r->error->code, 1) << name;
            EXPECT_FALSE(r->document);
        }
        for (ErrorResult* r : {&uploaded, &evicted, &deleted, &renamed, &renamedTo, &duplicated}) {
            ASSERT_TRUE(r->called) << name;
            ASSERT_TRUE(r->error) << name;
            EXPECT_EQ(r->error->code, 1) << name;
        }
        // Only the empty name gets the message starting "The specified document name was empty";
        // the other refused names get a different message.
        EXPECT_EQ(saved.error->domain.starts_with("The specified document name was empty"), name.empty()) << name;
        // The synchronous queries answer the same names with nothing instead of an error.
        EXPECT_FALSE(manager_->retrieveCloudDocumentObjectWithName(name)) << name;
        EXPECT_FALSE(manager_->fileSize(name)) << name;
        EXPECT_FALSE(manager_->doesFileExistInCloud(name)) << name;
        std::optional<int> shareCode;
        // Share reports through its completion as well; 0 would mean success, so 1 confirms the
        // refusal.
        manager_->shareDocumentWithName(name, [&](auto, auto, std::optional<Error> e) { shareCode = e ? e->code : 0; });
        EXPECT_EQ(shareCode, 1) << name;
    }
    // Any work queued on the main loop runs before the files are checked; b.txt must not appear,
    // since renames and duplicates to it were refused.
    drainMain();
    EXPECT_EQ(readFile(container_ / "outside.txt"), "must stay");
    EXPECT_FALSE(std::filesystem::exists(documents_ / "b.txt"));
}

TEST_F(iCloudOperationsTest, AFailedSaveIsReported) {
    // A directory under the file's name makes the write fail; the error carries code 100, the
    // method and the file URL, and the directory is left in place.
    std::filesystem::create_directories(documents_ / "folder.txt");
    DocumentResult result;
    manager_->saveAndCloseDocumentWithName("folder.txt", platform::toData("x"), result.completion());
    ASSERT_TRUE(finished(result));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, 100);
    EXPECT_EQ(result.error->domain,
              "-[iCloud saveAndCloseDocumentWithName:withContent:completion:]_block_invoke error while writing to the "
              "document, file://" + (documents_ / "folder.txt").string() + ", in iCloud");
    EXPECT_EQ(result.error->userInfo["FileURL"].toString(), "file://" + (documents_ / "folder.txt").string());
    EXPECT_TRUE(std::filesystem::is_directory(documents_ / "folder.txt"));
}

TEST_F(iCloudOperationsTest, RetrieveOpensOrCreates) {
    // An existing file is opened, read and left open; a missing name is created empty on disk and
    // answered with empty data.
    writeFile(documents_ / "a.txt", "stored");
    DocumentResult existing;
    manager_->retrieveCloudDocumentWithName("a.txt", existing.completion());
    ASSERT_TRUE(finished(existing));
    EXPECT_FALSE(existing.error);
    EXPECT_TRUE(existing.onMainThread);
    EXPECT_EQ(platform::toString(*existing.data), "stored");
    EXPECT_EQ(existing.document->documentState(), platform::UIDocument::kNormal) << "left open for the caller";

    DocumentResult fresh;
    manager_->retrieveCloudDocumentWithName("new.txt", fresh.completion());
    ASSERT_TRUE(finished(fresh));
    EXPECT_FALSE(fresh.error);
    EXPECT_TRUE(fresh.data->empty());
    EXPECT_EQ(readFile(documents_ / "new.txt"), "");
}

TEST_F(iCloudOperationsTest, RetrieveFailuresAreReported) {
    // A directory cannot be read as a document, which gives code 200 and a message ending with its
    // URL.
    std::filesystem::create_directories(documents_ / "folder");
    DocumentResult unreadable;
    manager_->retrieveCloudDocumentWithName("folder", unreadable.completion());
    ASSERT_TRUE(finished(unreadable));
    ASSERT_TRUE(unreadable.error);
    EXPECT_EQ(unreadable.error->code, 200);
    EXPECT_TRUE(unreadable.error->domain.ends_with("error while retrieving document, file://" +
                                                   (documents_ / "folder").string() + ", from iCloud"));

    // A name the file system cannot hold: the creation fails and says so.
    DocumentResult uncreatable;
    manager_->retrieveCloudDocumentWithName(std::string(300, 'x'), uncreatable.completion());
    ASSERT_TRUE(finished(uncreatable));
    ASSERT_TRUE(uncreatable.error);
    // A failed creation answers with code 100, the same code as a failed save.
    EXPECT_EQ(uncreatable.error->code, 100);
}

TEST_F(iCloudOperationsTest, DocumentObjectsAreNotOpened) {
    writeFile(documents_ / "a.txt", "x");
    LogCapture log;
    // These objects are never opened: an existing file's object is closed with empty contents, and
    // a missing name is not created on disk; each case logs its own line.
    auto existing = manager_->retrieveCloudDocumentObjectWithName("a.txt");
    auto missing = manager_->retrieveCloudDocumentObjectWithName("b.txt");
    ASSERT_TRUE(existing && missing);
    EXPECT_EQ(existing->documentState(), platform::UIDocument::kClosed);
    EXPECT_TRUE(existing->contents().empty());
    EXPECT_EQ(missing->fileURL(), documents_ / "b.txt");
    EXPECT_FALSE(std::filesystem::exists(documents_ / "b.txt"));
    EXPECT_TRUE(log.contains("[iCloud] The document, a.txt, exists and will be returned as an iCloudDocument object"));
    EXPECT_TRUE(
        log.contains("[iCloud] The document, b.txt, does not exist but will be returned as an empty iCloudDocument object"));
}

TEST_F(iCloudOperationsTest, DeleteReportsThenTheListFollows) {
    writeFile(documents_ / "a.txt", "x");
    // The tool adds another version at a fixed time; the test waits until the delegate has seen
    // a.txt before deleting it.
    ASSERT_EQ(tool("conflict a.txt --text other --mtime 1600000000"), 0);
    poll();
    ASSERT_TRUE(waitFor([&] { return delegate_->lastList() == Strings{"a.txt"}; }));
    // The count of list deliveries so far lets the completion check that the new list did not
    // arrive before it ran.
    std::size_t lists = delegate_->listCount();
    ErrorResult result;
    bool listBeforeCompletion = false;
    manager_->deleteDocumentWithName("a.txt", [&](std::optional<Error> e) {
        listBeforeCompletion = delegate_->listCount() > lists;
        result.completion()(e);
    });
    ASSERT_TRUE(finished(result));
    EXPECT_FALSE(result.error);
    EXPECT_FALSE(listBeforeCompletion);
    // Exactly one more list arrives after the completion, and it is empty.
    ASSERT_TRUE(waitFor([&] { return delegate_->listCount() == lists + 1; }));
    EXPECT_TRUE(delegate_->lastList().empty()) << "the list right after the completion";
    EXPECT_FALSE(std::filesystem::exists(documents_ / "a.txt"));
    // Rewriting a.txt and finding no other versions shows the conflict version was removed along
    // with the file.
    writeFile(documents_ / "a.txt", "new");
    EXPECT_TRUE(platform::NSFileVersion::otherVersionsOfItemAtURL(documents_ / "a.txt").empty())
        << "the versions went with the file";

    ErrorResult missing;
    manager_->deleteDocumentWithName("none.txt", missing.completion());
    EXPECT_FALSE(missing.called) << "answered on the main queue";
    ASSERT_TRUE(finished(missing));
    ASSERT_TRUE(missing.error);
    // A missing file answers later with code 404 and a message naming its URL.
    EXPECT_EQ(missing.error->code, 404);
    EXPECT_EQ(missing.error->domain,
              "The document, none.txt, does not exist at path: file://" + (documents_ / "none.txt").string());

    // A null completion is accepted and the file is still deleted.
    manager_->deleteDocumentWithName("a.txt", nullptr);
    ASSERT_TRUE(waitFor([&] { return !std::filesystem::exists(documents_ / "a.txt"); }));
}

TEST_F(iCloudOperationsTest, RenameAndDuplicate) {
    writeFile(documents_ / "a.txt", "a");
    writeFile(documents_ / "taken.txt", "t");
    ErrorResult renamed;
    manager_->renameOriginalDocument("a.txt", "b.txt", renamed.completion());
    ASSERT_TRUE(finished(renamed));
    EXPECT_FALSE(renamed.error);
    EXPECT_EQ(readFile(documents_ / "b.txt"), "a");
    EXPECT_FALSE(std::filesystem::exists(documents_ / "a.txt"));

    ErrorResult duplicated;
    manager_->duplicateOriginalDocument("b.txt", "c.txt", duplicated.completion());
    ASSERT_TRUE(finished(duplicated));
    EXPECT_FALSE(duplicated.error);
    EXPECT_EQ(readFile(documents_ / "b.txt"), "a");
    EXPECT_EQ(readFile(documents_ / "c.txt"), "a");

    // The same failures are checked for rename and duplicate: an existing target answers 512 with
    // its URL in userInfo, a missing source 404, and in both cases no file changes and d.txt is
    // never made.
    for (bool rename : {true, false}) {
        ErrorResult taken, missing;
        if (rename) {
            manager_->renameOriginalDocument("b.txt", "taken.txt", taken.completion());
            manager_->renameOriginalDocument("none.txt", "d.txt", missing.completion());
        } else {
            manager_->duplicateOriginalDocument("b.txt", "taken.txt", taken.completion());
            manager_->duplicateOriginalDocument("none.txt", "d.txt", missing.completion());
        }
        ASSERT_TRUE(finished(taken) && finished(missing));
        ASSERT_TRUE(taken.error && missing.error);
        EXPECT_EQ(taken.error->code, 512);
        EXPECT_EQ(taken.error->domain,
                  "The document, taken.txt, already exists at path: file://" + (documents_ / "taken.txt").string());
        EXPECT_EQ(taken.error->userInfo["FileURL"].toString(), "file://" + (documents_ / "taken.txt").string());
        EXPECT_EQ(missing.error->code, 404);
        EXPECT_EQ(readFile(documents_ / "taken.txt"), "t");
        EXPECT_EQ(readFile(documents_ / "b.txt"), "a");
        EXPECT_FALSE(std::filesystem::exists(documents_ / "d.txt"));
    }
}

TEST_F(iCloudOperationsTest, ShareGivesALinkLater) {
    writeFile(documents_ / "a.txt", "x");
    std::optional<platform::URL> link;
    std::optional<platform::Date> expiry;
    std::optional<Error> error;
    bool called = false;
    // The call's own return value is empty; the link and its expiry arrive later through the
    // completion.
    auto immediate = manager_->shareDocumentWithName("a.txt", [&](auto u, auto d, auto e) {
        link = u;
        expiry = d;
        error = e;
        called = true;
    });
    EXPECT_FALSE(immediate);
    ASSERT_TRUE(waitFor([&] { return called; }));
    EXPECT_FALSE(error);
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->absoluteString().starts_with(Ubiquity::kDefaultPublishingBase));
    ASSERT_TRUE(expiry);
    // 29 * 24 * 3600 is 2505600 seconds, so the expiry lies more than 29 days ahead.
    EXPECT_GT(expiry->secondsSince1970, platform::Date::now().secondsSince1970 + 29 * 24 * 3600);

    called = false;
    // A missing file gives no link and code 404.
    manager_->shareDocumentWithName("none.txt", [&](auto u, auto, auto e) {
        link = u;
        error = e;
        called = true;
    });
    ASSERT_TRUE(waitFor([&] { return called; }));
    EXPECT_FALSE(link);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 404);
}

TEST_F(iCloudOperationsTest, QuestionsAboutOneFile) {
    // "12345" is five bytes, so fileSize answers 5; the fixed time is read back exactly as the
    // modification date.
    writeFile(documents_ / "a.txt", "12345");
    setDate(documents_ / "a.txt", 1600000000);
    writeFile(container_ / "outside.txt", "x");
    EXPECT_EQ(manager_->fileSize("a.txt"), 5u);
    EXPECT_EQ(manager_->fileModifiedDate("a.txt"), platform::Date{1600000000});
    EXPECT_TRUE(manager_->fileCreatedDate("a.txt"));
    EXPECT_TRUE(manager_->doesFileExistInCloud("a.txt"));
    // The list holds only the Documents folder's file, not outside.txt in the container.
    EXPECT_EQ(manager_->listCloudFiles(), (std::vector<std::filesystem::path>{documents_ / "a.txt"}));

    LogCapture log;
    EXPECT_FALSE(manager_->fileSize("none.txt"));
    EXPECT_FALSE(manager_->fileModifiedDate("none.txt"));
    EXPECT_FALSE(manager_->fileCreatedDate("none.txt"));
    EXPECT_FALSE(manager_->doesFileExistInCloud("none.txt"));
    // Exactly two "File not found" lines come from the four failing queries, and nothing else is
    // logged.
    EXPECT_EQ(log.lines(), (Strings{"[iCloud] File not found: none.txt", "[iCloud] File not found: none.txt"}));
    // A relative name that leaves the folder gives nothing even though that file exists.
    EXPECT_FALSE(manager_->fileSize("../outside.txt")) << "never outside the folder";
}

TEST_F(iCloudOperationsTest, DocumentStateOfOneFile) {
    writeFile(documents_ / "a.txt", "x");
    std::optional<unsigned> state;
    std::string description;
    std::optional<Error> error;
    bool called = false;
    auto completion = [&](std::optional<unsigned> s, const std::string& d, std::optional<Error> e) {
        state = s;
        description = d;
        error = e;
        called = true;
    };
    // The completion runs before the call returns; the closed file answers with state 1 and its
    // description.
    manager_->documentStateForFile("a.txt", completion);
    ASSERT_TRUE(called) << "before the call returns";
    EXPECT_EQ(state, 1u);
    EXPECT_EQ(description, "Document is closed");
    EXPECT_FALSE(error);

    called = false;
    // A missing file answers with no state, a fixed description and code 404.
    manager_->documentStateForFile("none.txt", completion);
    ASSERT_TRUE(called);
    EXPECT_FALSE(state);
    EXPECT_EQ(description, "No document available");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 404);

    called = false;
    manager_->documentStateForFile("", completion);
    ASSERT_TRUE(called);
    // The empty name is refused with code 1; its state and description are not checked.
    EXPECT_EQ(error->code, 1);
}

// With iCloud off no operation runs and no completion is ever called.
TEST_F(iCloudOperationsTest, SignedOutNothingIsCalled) {
    writeFile(documents_ / "a.txt", "x");
    // local() gives a file outside the cloud folder, used by the two upload calls.
    writeFile(local("l.txt"), "l");
    ASSERT_TRUE(Ubiquity::signOut());
    // The counter is atomic because a completion, if any ran, might run off the main thread.
    std::atomic<int> calls{0};
    auto errorCompletion = [&](std::optional<Error>) { ++calls; };
    auto documentCompletion = [&](auto, auto, auto) { ++calls; };
    manager_->saveAndCloseDocumentWithName("b.txt", platform::toData("x"), documentCompletion);
    // Even the empty name, refused at once while signed in, gets no answer once signed out.
    manager_->saveAndCloseDocumentWithName("", platform::toData("x"), documentCompletion);
    manager_->retrieveCloudDocumentWithName("a.txt", documentCompletion);
    manager_->uploadLocalOfflineDocumentsWithRepeatingHandler([&](auto, auto) { ++calls; }, [&] { ++calls; });
    manager_->uploadLocalDocumentToCloudWithName("l.txt", errorCompletion);
    manager_->uploadLocalDocumentToCloudWithPath(local("l.txt").string(), errorCompletion);
    manager_->evictCloudDocumentWithName("a.txt", errorCompletion);
    manager_->deleteDocumentWithName("a.txt", errorCompletion);
    manager_->renameOriginalDocument("a.txt", "c.txt", errorCompletion);
    manager_->duplicateOriginalDocument("a.txt", "c.txt", errorCompletion);
    EXPECT_FALSE(manager_->shareDocumentWithName("a.txt", [&](auto, auto, auto) { ++calls; }));
    manager_->documentStateForFile("a.txt", [&](auto, auto&, auto) { ++calls; });
    EXPECT_FALSE(manager_->retrieveCloudDocumentObjectWithName("a.txt"));
    EXPECT_FALSE(manager_->fileSize("a.txt"));
    EXPECT_FALSE(manager_->doesFileExistInCloud("a.txt"));
    EXPECT_FALSE(manager_->listCloudFiles());
    // A full second passes for late completions to show up before the count and the files are
    // checked.
    EXPECT_FALSE(happensWithin([&] { return calls > 0; }, 1.0));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(readFile(documents_ / "a.txt"), "x");
    EXPECT_TRUE(std::filesystem::exists(local("l.txt")));
    EXPECT_FALSE(std::filesystem::exists(documents_ / "b.txt"));
}

}  // namespace
