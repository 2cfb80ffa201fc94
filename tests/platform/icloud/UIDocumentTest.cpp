/*
 * Drives a text document subclass through creating, opening, saving, closing, undo tracking and
 * iCloud conflicts, checking its state, the files on disk and the state-change notifications. The
 * fixture records the state and file path carried by each notification on the default center.
 * await() starts one asynchronous operation and pumps the main loop until its completion fires,
 * noting whether that happened on the main thread. TextDocument's overrides and the test's
 * accessors lock the same mutex around the text. The document also keeps each file type asked for
 * and each error handed to it.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <vector>

#include "UbiquityTestSupport.h"
#include "platform/NotificationCenter.h"
#include "platform/icloud/NSFileVersion.h"
#include "platform/icloud/UIDocument.h"

using platform::Data;
using platform::NotificationCenter;
using platform::UIDocument;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Plain text held in memory.
class TextDocument : public UIDocument {
public:
    using UIDocument::UIDocument;
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void setText(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }
    // Records the type asked for, so a test can check that saving a .txt file asks for "txt", then
    // answers the current text as bytes.
    platform::Expected<Data> contentsForType(std::string_view type) override {
        std::lock_guard lock(mutex_);
        typesAsked.push_back(std::string(type));
        return platform::toData(text_);
    }
    // Replaces the text with the file's bytes; the type is ignored and loading never fails.
    platform::Expected<void> loadFromContents(const Data& contents, std::string_view) override {
        std::lock_guard lock(mutex_);
        text_ = platform::toString(contents);
        return {};
    }
    // Keeps each error so tests can check how many came and their errno codes; the second argument
    // is ignored.
    void handleError(const platform::Error& error, bool) override { errors.push_back(error); }

    std::vector<platform::Error> errors;
    std::vector<std::string> typesAsked;

private:
    std::mutex mutex_;
    std::string text_;
};

class UIDocumentTest : public icloudtest::UbiquityFixture {
protected:
    void SetUp() override {
        UbiquityFixture::SetUp();
        // Registered with the fixture as owner so TearDown removes exactly this observer; left in
        // place, later tests' notifications would push into a destroyed fixture.
        NotificationCenter::defaultCenter().addObserver(
            std::string(platform::kUIDocumentStateChangedNotification), nullptr,
            [this](const platform::Notification& n) {
                states_.push_back(n.userInfo[platform::kUIDocumentStateKey].toInt());
                announcedFiles_.push_back(n.userInfo[platform::kUIDocumentFileURLKey].toString());
            },
            this);
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(this);
        UbiquityFixture::TearDown();
    }

    std::shared_ptr<TextDocument> document(const std::string& name) {
        // Every test document lives in the container's Documents folder that the fixture prepares.
        return std::make_shared<TextDocument>(documents_ / name);
    }
    // Runs an operation and waits for its completion; answers its success
    // (and whether it came on the main thread).
    bool await(const std::function<void(UIDocument::Completion)>& operation) {
        // Stays empty until the completion runs; if waitFor times out, its expectation reports it
        // and value_or(false) turns the timeout into a failure.
        std::optional<bool> result;
        operation([&](bool ok) {
            onMainThread_.push_back(platform::RunLoop::isMainThread());
            result = ok;
        });
        EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
        return result.value_or(false);
    }
    bool open(const std::shared_ptr<TextDocument>& d) {
        return await([&](auto done) { d->openWithCompletionHandler(done); });
    }
    bool save(const std::shared_ptr<TextDocument>& d, UIDocument::SaveOperation op) {
        // Saves back to the document's own URL; the operation decides whether an existing file may
        // be replaced.
        return await([&](auto done) { d->saveToURL(d->fileURL(), op, done); });
    }
    bool close(const std::shared_ptr<TextDocument>& d) {
        return await([&](auto done) { d->closeWithCompletionHandler(done); });
    }

    std::vector<std::int64_t> states_;
    std::vector<std::string> announcedFiles_;
    std::vector<bool> onMainThread_;
};

using States = std::vector<std::int64_t>;

TEST_F(UIDocumentTest, NewDocumentsAreClosed) {
    auto d = document("a.txt");
    // A document that was never opened is closed, takes its name and type from the file name, and
    // has no modification date yet.
    EXPECT_EQ(d->documentState(), UIDocument::kClosed);
    EXPECT_EQ(d->localizedName(), "a.txt");
    EXPECT_EQ(d->fileType(), "txt");
    EXPECT_FALSE(d->hasUnsavedChanges());
    EXPECT_FALSE(d->fileModificationDate());
}

TEST_F(UIDocumentTest, CreatingWritesTheFileAndOpens) {
    auto d = document("a.txt");
    d->setText("hello");
    ASSERT_TRUE(save(d, UIDocument::SaveOperation::ForCreating));
    EXPECT_EQ(readFile(documents_ / "a.txt"), "hello");
    EXPECT_EQ(d->documentState(), UIDocument::kNormal);
    // Creating posts exactly one notification, carrying the normal state the document ends in.
    EXPECT_EQ(states_, (States{0}));
    EXPECT_EQ(announcedFiles_, (std::vector<std::string>{(documents_ / "a.txt").string()}));
    EXPECT_EQ(d->typesAsked, (std::vector<std::string>{"txt"}));
    // The document takes on the date of the file it has just written.
    EXPECT_EQ(d->fileModificationDate(), platform::files::attributes(documents_ / "a.txt")->modificationDate);
    EXPECT_EQ(onMainThread_, (std::vector<bool>{true}));
}

TEST_F(UIDocumentTest, CreatingNeverReplaces) {
    writeFile(documents_ / "a.txt", "somebody else's");
    auto d = document("a.txt");
    d->setText("mine");
    // The file already exists, so creating fails with EEXIST instead of overwriting it.
    EXPECT_FALSE(save(d, UIDocument::SaveOperation::ForCreating));
    EXPECT_EQ(readFile(documents_ / "a.txt"), "somebody else's");
    EXPECT_EQ(d->documentState(), UIDocument::kClosed | UIDocument::kSavingError);
    ASSERT_EQ(d->errors.size(), 1u);
    EXPECT_EQ(d->errors[0].code, EEXIST);
    // The single notification carries the closed-with-saving-error state asserted above.
    EXPECT_EQ(states_, (States{5}));
    // No creation leftovers beside the file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(documents_), {}), 1);
    // Overwriting is what replaces; a good save clears the error.
    EXPECT_TRUE(save(d, UIDocument::SaveOperation::ForOverwriting));
    EXPECT_EQ(readFile(documents_ / "a.txt"), "mine");
    EXPECT_EQ(d->documentState(), UIDocument::kNormal);
}

TEST_F(UIDocumentTest, OpenReadsTheFile) {
    writeFile(documents_ / "a.txt", "on disk");
    auto d = document("a.txt");
    ASSERT_TRUE(open(d));
    EXPECT_EQ(d->text(), "on disk");
    EXPECT_EQ(d->documentState(), UIDocument::kNormal);
    // A second open succeeds without posting another state, so states_ still holds one entry.
    EXPECT_TRUE(open(d)) << "opening an open document is fine";
    EXPECT_EQ(states_, (States{0}));
}

TEST_F(UIDocumentTest, OpeningAMissingFileFails) {
    auto d = document("none.txt");
    EXPECT_FALSE(open(d));
    EXPECT_EQ(d->documentState(), UIDocument::kClosed);
    ASSERT_EQ(d->errors.size(), 1u);
    EXPECT_EQ(d->errors[0].code, ENOENT);
    // A failed open leaves the document closed and, unlike a failed create, posts no notification
    // at all.
    EXPECT_TRUE(states_.empty());
}

TEST_F(UIDocumentTest, CloseSavesUnsavedChangesFirst) {
    writeFile(documents_ / "a.txt", "old");
    // An old date lets the test tell whether closing rewrote the file.
    ASSERT_TRUE(platform::files::setModificationDate(documents_ / "a.txt", {1.5e9}));
    auto d = document("a.txt");
    ASSERT_TRUE(open(d));
    // With nothing changed, close writes nothing, so the date stays at 1.5e9 seconds.
    ASSERT_TRUE(close(d));
    EXPECT_EQ(platform::files::attributes(documents_ / "a.txt")->modificationDate.secondsSince1970, 1.5e9)
        << "nothing changed, nothing written";
    ASSERT_TRUE(open(d));
    d->setText("new");
    // Marking a change done is what makes close save before closing.
    d->updateChangeCount(UIDocument::ChangeKind::Done);
    EXPECT_TRUE(d->hasUnsavedChanges());
    ASSERT_TRUE(close(d));
    EXPECT_EQ(readFile(documents_ / "a.txt"), "new");
    EXPECT_FALSE(d->hasUnsavedChanges());
    // Each open and each close posts once: normal, then closed, over two rounds.
    EXPECT_EQ(states_, (States{0, 1, 0, 1}));
    EXPECT_TRUE(close(d)) << "closing a closed document is fine";
}

TEST_F(UIDocumentTest, ACloseWhoseSaveFailsLeavesTheDocumentOpen) {
    std::filesystem::create_directories(documents_ / "sub");
    writeFile(documents_ / "sub" / "a.txt", "old");
    auto d = std::make_shared<TextDocument>(documents_ / "sub" / "a.txt");
    ASSERT_TRUE(open(d));
    d->updateChangeCount(UIDocument::ChangeKind::Done);
    // Removing the folder makes the save inside close fail.
    std::filesystem::remove_all(documents_ / "sub");
    EXPECT_FALSE(close(d));
    // The failed save keeps the document open, so the state is the saving error alone, without the
    // closed bit.
    EXPECT_EQ(d->documentState(), UIDocument::kSavingError);
    EXPECT_EQ(d->errors.size(), 1u);
    EXPECT_TRUE(d->hasUnsavedChanges());
}

TEST_F(UIDocumentTest, UndoableChangesCountAsUnsaved) {
    auto d = document("a.txt");
    // An action whose undo registers the redo, as a setter that undoes itself does.
    std::function<void()> flip = [&] { d->undoManager().registerUndo(d.get(), flip); };
    d->undoManager().registerUndo(d.get(), flip);
    // The test expects one registered action to count as an unsaved change, undoing it to count as
    // back to clean, and redoing it to count as unsaved again.
    EXPECT_TRUE(d->hasUnsavedChanges());
    d->undoManager().undo();
    EXPECT_FALSE(d->hasUnsavedChanges());
    d->undoManager().redo();
    EXPECT_TRUE(d->hasUnsavedChanges());
    // Cleared marks the document clean even though the undo stack still holds the action.
    d->updateChangeCount(UIDocument::ChangeKind::Cleared);
    EXPECT_FALSE(d->hasUnsavedChanges());
}

TEST_F(UIDocumentTest, ConflictsShowInTheState) {
    writeFile(documents_ / "a.txt", "mine");
    // A conflicting version from another device is added before opening, so the document opens in
    // conflict.
    ASSERT_TRUE(platform::NSFileVersion::addVersionOfItemAtURL(documents_ / "a.txt", platform::toData("theirs"),
                                                               {1.5e9}, true, "Pad"));
    auto d = document("a.txt");
    ASSERT_TRUE(open(d));
    EXPECT_EQ(d->documentState(), UIDocument::kInConflict);
    for (const auto& v : platform::NSFileVersion::unresolvedConflictVersionsOfItemAtURL(documents_ / "a.txt"))
        ASSERT_TRUE(v->setResolved(true));
    // The fixture turns automatic polling off, so the resolution is only noticed on this explicit
    // poll; waitFor then pumps the main loop until the new state is posted.
    platform::Ubiquity::pollNow();
    ASSERT_TRUE(waitFor([&] { return d->documentState() == UIDocument::kNormal; }));
    // Another device leaves a conflict while the document is open.
    ASSERT_TRUE(platform::NSFileVersion::addVersionOfItemAtURL(documents_ / "a.txt", platform::toData("again"),
                                                               {1.5e9}, true, "Pad"));
    platform::Ubiquity::pollNow();
    ASSERT_TRUE(waitFor([&] { return states_.size() == 3; }));
    // The states are conflict at open, normal once resolved, then conflict again for the new
    // version.
    EXPECT_EQ(states_, (States{2, 0, 2}));
    // A closed document follows nothing.
    ASSERT_TRUE(close(d));
    ASSERT_TRUE(platform::NSFileVersion::removeOtherVersionsOfItemAtURL(documents_ / "a.txt"));
    platform::Ubiquity::pollNow();
    // The only new entry is the close itself; removing the versions and polling afterwards posts
    // nothing, because a closed document no longer follows its file.
    drainMain();
    EXPECT_EQ(states_, (States{2, 0, 2, 1}));
}

TEST_F(UIDocumentTest, SavingToAnotherURLMovesTheDocument) {
    auto d = document("a.txt");
    d->setText("x");
    ASSERT_TRUE(await([&](auto done) {
        // Creating at another URL moves the document: the file lands at b.txt, fileURL follows it,
        // and nothing is written at a.txt.
        d->saveToURL(documents_ / "b.txt", UIDocument::SaveOperation::ForCreating, done);
    }));
    EXPECT_EQ(d->fileURL(), documents_ / "b.txt");
    EXPECT_FALSE(std::filesystem::exists(documents_ / "a.txt"));
    EXPECT_EQ(readFile(documents_ / "b.txt"), "x");
}

TEST_F(UIDocumentTest, WithoutASubclassThereIsNothingToSave) {
    // The base class has no contents to give, so the save completes with false and creates no
    // file.
    auto d = std::make_shared<UIDocument>(documents_ / "a.txt");
    std::optional<bool> result;
    d->saveToURL(d->fileURL(), UIDocument::SaveOperation::ForCreating, [&](bool ok) { result = ok; });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    EXPECT_FALSE(std::filesystem::exists(documents_ / "a.txt"));
}

}  // namespace
