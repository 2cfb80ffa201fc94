// Uploads of local files into iCloud (one, or all of the local Documents
// folder) and the eviction back, with the conflicts they settle by date and
// by contents.

#include <gtest/gtest.h>

#include "iCloudTestSupport.h"

using namespace icloudtest;
using platform::Data;
using platform::Error;
using platform::LogCapture;
using platform::Ubiquity;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Each test runs on a manager the fixture has already started; local(...) names a file in the
// local folder and documents_ is the iCloud Documents folder.
class iCloudUploadTest : public StartedManagerFixture {};

// The repeating handler is called once per top-level entry that is moved or refused, and the
// completion block once after all of them; the Download store files get neither a call nor a move.
TEST_F(iCloudUploadTest, BatchUploadMovesEverythingButHiddenFilesAndTheDownloadStore) {
    writeFile(local("a.txt"), "a");
    writeFile(local(".hidden"), "h");
    writeFile(local("folder/inner.txt"), "i");
    // The database file with its -wal and -shm companions, written so the test can check that none
    // of the three is uploaded or reported.
    for (const char* store : {"Download.sqlite", "Download.sqlite-wal", "Download.sqlite-shm"})
        writeFile(local(store), "store");
    LogCapture log;
    std::vector<std::pair<std::string, std::optional<Error>>> handled;
    std::vector<std::string> order;
    bool completed = false;
    manager_->uploadLocalOfflineDocumentsWithRepeatingHandler(
        [&](const std::string& name, std::optional<Error> e) {
            handled.emplace_back(name, e);
            order.push_back(name);
        },
        [&] {
            order.push_back("completion");
            completed = true;
        });
    ASSERT_TRUE(waitFor([&] { return completed; }));
    // Entries come in byte order of their names (".hidden" sorts first because '.' is below 'a');
    // "folder" is one entry though it holds a file, and "completion" comes only after every
    // handler call.
    EXPECT_EQ(order, (Strings{".hidden", "a.txt", "folder", "completion"}));
    // The hidden file is not skipped silently: its handler call carries error 520 with the message
    // in domain and the file's name under "FileName" in userInfo.
    ASSERT_TRUE(handled[0].second);
    EXPECT_EQ(handled[0].second->code, 520);
    EXPECT_EQ(handled[0].second->domain, "File in directory is hidden and will not be uploaded to iCloud.");
    EXPECT_EQ(handled[0].second->userInfo["FileName"].toString(), ".hidden");
    EXPECT_FALSE(handled[1].second);
    EXPECT_FALSE(handled[2].second);
    EXPECT_EQ(readFile(documents_ / "a.txt"), "a");
    EXPECT_EQ(readFile(documents_ / "folder" / "inner.txt"), "i");
    // A refused hidden file stays where it was.
    EXPECT_TRUE(std::filesystem::exists(local(".hidden")));
    for (const char* store : {"Download.sqlite", "Download.sqlite-wal", "Download.sqlite-shm"}) {
        EXPECT_TRUE(std::filesystem::exists(local(store))) << store;
        EXPECT_FALSE(std::filesystem::exists(documents_ / store)) << store;
    }
    // Counted from 0 among all six entries, in name order.
    EXPECT_TRUE(log.contains("[iCloud] Uploading a.txt to iCloud (4 out of 6)"));
}

// When both sides hold the file, the newer modification date wins: an older local copy is deleted
// without a handler call, while a newer one overwrites the iCloud copy and is reported.
TEST_F(iCloudUploadTest, BatchUploadConflictsByDate) {
    // The iCloud copy is newer for "keep-cloud", the local one for "keep-local".
    ASSERT_EQ(tool("write keep-cloud.txt --text cloud --mtime 1700000100"), 0);
    ASSERT_EQ(tool("write keep-local.txt --text cloud --mtime 1700000000"), 0);
    writeFile(local("keep-cloud.txt"), "local");
    setDate(local("keep-cloud.txt"), 1700000000);
    writeFile(local("keep-local.txt"), "local");
    setDate(local("keep-local.txt"), 1700000100);
    LogCapture log;
    std::vector<std::pair<std::string, std::optional<Error>>> handled;
    bool completed = false;
    manager_->uploadLocalOfflineDocumentsWithRepeatingHandler(
        [&](const std::string& name, std::optional<Error> e) { handled.emplace_back(name, e); },
        [&] { completed = true; });
    // Only keep-local.txt reaches the handler; waiting for both the completion and that call, then
    // for a quiet spell, shows that the losing local file gets no call at all.
    ASSERT_TRUE(waitFor([&] { return completed && handled.size() == 1; }));
    EXPECT_FALSE(happensWithin([&] { return handled.size() > 1; }));
    EXPECT_EQ(handled[0].first, "keep-local.txt");
    EXPECT_FALSE(handled[0].second);
    EXPECT_FALSE(std::filesystem::exists(local("keep-cloud.txt")));
    EXPECT_EQ(readFile(documents_ / "keep-cloud.txt"), "cloud");
    EXPECT_EQ(readFile(documents_ / "keep-local.txt"), "local");
    // After overwriting iCloud, the local copy of the winning file is still there.
    EXPECT_TRUE(std::filesystem::exists(local("keep-local.txt")));
    EXPECT_TRUE(log.contains("[iCloud] The iCloud file was modified more recently than the local file. The local file "
                             "will be deleted and the iCloud file will be preserved."));
    EXPECT_TRUE(log.contains("[iCloud] The local file was modified more recently than the iCloud file. The iCloud file "
                             "will be overwritten with the contents of the local file."));
}

// Upload by name moves the file from the local folder into iCloud and calls the completion on the
// main thread.
TEST_F(iCloudUploadTest, SingleUploadAndItsConflictsByContent) {
    writeFile(local("plain.txt"), "p");
    ErrorResult plain;
    manager_->uploadLocalDocumentToCloudWithName("plain.txt", plain.completion());
    ASSERT_TRUE(finished(plain));
    EXPECT_FALSE(plain.error);
    EXPECT_TRUE(plain.onMainThread);
    EXPECT_EQ(readFile(documents_ / "plain.txt"), "p");

    // Same date, same bytes: the local copy goes.
    ASSERT_EQ(tool("write same.txt --text same --mtime 1700000000"), 0);
    writeFile(local("same.txt"), "same");
    setDate(local("same.txt"), 1700000000);
    ErrorResult same;
    manager_->uploadLocalDocumentToCloudWithName("same.txt", same.completion());
    ASSERT_TRUE(finished(same));
    EXPECT_FALSE(same.error);
    // With equal dates and equal bytes no delegate is asked and the completion reports no error.
    EXPECT_FALSE(std::filesystem::exists(local("same.txt")));

    // Same date, other bytes: the delegate decides; nothing moves.
    ASSERT_EQ(tool("write differ.txt --text cloud --mtime 1700000000"), 0);
    writeFile(local("differ.txt"), "local");
    setDate(local("differ.txt"), 1700000000);
    ErrorResult differ;
    manager_->uploadLocalDocumentToCloudWithName("differ.txt", differ.completion());
    ASSERT_TRUE(finished(differ));
    // Unequal bytes at equal dates end in error 512, given once, after the delegate's conflict
    // method has been asked exactly once.
    ASSERT_TRUE(differ.error);
    EXPECT_EQ(differ.error->code, 512);
    EXPECT_FALSE(happensWithin([&] { return differ.calls > 1; }, 0.2));
    ASSERT_EQ(delegate_->conflictCount(), 1u);
    const auto& conflict = delegate_->conflicts[0];
    // old is false: the newer conflict method was the one asked, and it runs off the main thread.
    EXPECT_FALSE(conflict.old);
    EXPECT_FALSE(conflict.onMainThread) << "on the upload's background queue";
    // Each side comes as a dictionary of its contents and file URL; the local one also carries its
    // modification date.
    EXPECT_EQ(conflict.cloud["fileContents"], platform::Value(platform::toData("cloud")));
    EXPECT_EQ(conflict.cloud["fileURL"].toString(), "file://" + (documents_ / "differ.txt").string());
    EXPECT_EQ(conflict.local["fileContents"], platform::Value(platform::toData("local")));
    EXPECT_EQ(conflict.local["fileURL"].toString(), "file://" + local("differ.txt").string());
    EXPECT_EQ(conflict.local["modifiedDate"], platform::Value(platform::Date{1700000000}));
    // Both files keep their own bytes, since the delegate decides.
    EXPECT_EQ(readFile(documents_ / "differ.txt"), "cloud");
    EXPECT_EQ(readFile(local("differ.txt")), "local");
}

// With only the older conflict method implemented, the manager asks that one and logs a
// deprecation warning naming both methods.
TEST_F(iCloudUploadTest, TheOlderConflictMethodIsAskedOnlyWithoutTheNewer) {
    delegate_->implementsConflict = false;
    delegate_->implementsOldConflict = true;
    ASSERT_EQ(tool("write differ.txt --text cloud --mtime 1700000000"), 0);
    writeFile(local("differ.txt"), "local");
    setDate(local("differ.txt"), 1700000000);
    LogCapture log;
    ErrorResult result;
    manager_->uploadLocalDocumentToCloudWithName("differ.txt", result.completion());
    ASSERT_TRUE(finished(result));
    ASSERT_EQ(delegate_->conflictCount(), 1u);
    EXPECT_TRUE(delegate_->conflicts[0].old);
    EXPECT_TRUE(log.contains("[iCloud] WARNING: iCloudFileUploadConflictWithCloudFile:andLocalFile is deprecated and "
                             "will become unavailable in a future version. Use "
                             "iCloudFileConflictBetweenCloudFile:andLocalFile instead."));
}

// Each failing upload answers its completion just once; a missing local file gives the errno value
// ENOENT as its code.
TEST_F(iCloudUploadTest, SingleUploadFailuresAnswerOnce) {
    ErrorResult missing;
    manager_->uploadLocalDocumentToCloudWithName("none.txt", missing.completion());
    ASSERT_TRUE(finished(missing));
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->code, ENOENT);
    EXPECT_FALSE(happensWithin([&] { return missing.calls > 1; }, 0.2));

    ErrorResult emptyPath;
    manager_->uploadLocalDocumentToCloudWithPath("", emptyPath.completion());
    // Checked without waiting: the completion for an empty path must already have run when the
    // call returns, with code 1 and the message in domain.
    ASSERT_TRUE(emptyPath.called);
    EXPECT_EQ(emptyPath.error->code, 1);
    EXPECT_EQ(emptyPath.error->domain,
              "The specified document path was empty / blank and could not be saved. Specify a document path next "
              "time.");
}

// A path outside the local folder is moved, not copied, and lands in iCloud under its file name
// alone.
TEST_F(iCloudUploadTest, UploadByPathKeepsTheLastComponent) {
    writeFile(temp_ / "elsewhere" / "report.txt", "r");
    ErrorResult result;
    manager_->uploadLocalDocumentToCloudWithPath((temp_ / "elsewhere" / "report.txt").string(), result.completion());
    ASSERT_TRUE(finished(result));
    EXPECT_FALSE(result.error);
    EXPECT_EQ(readFile(documents_ / "report.txt"), "r");
    EXPECT_FALSE(std::filesystem::exists(temp_ / "elsewhere" / "report.txt"));
}

// Eviction takes a file from iCloud back into the local folder; with no local copy it is a plain
// move.
TEST_F(iCloudUploadTest, EvictionMovesBackAndResolvesConflicts) {
    writeFile(documents_ / "plain.txt", "p");
    ErrorResult plain;
    manager_->evictCloudDocumentWithName("plain.txt", plain.completion());
    ASSERT_TRUE(finished(plain));
    EXPECT_FALSE(plain.error);
    EXPECT_EQ(readFile(local("plain.txt")), "p");
    EXPECT_FALSE(std::filesystem::exists(documents_ / "plain.txt"));

    // One eviction scenario: the dates and iCloud text put in place beforehand, then whether the
    // iCloud file should remain, the expected local text and the expected error code, if any.
    struct Case {
        const char* name;
        double cloudDate, localDate;
        const char* cloudText;
        bool cloudRemains;
        const char* localAfter;
        std::optional<int> code;
    };
    // Newer local: iCloud copy deleted, local kept; newer iCloud: iCloud kept and its text copied
    // over the local file; same date and bytes: iCloud copy deleted; same date, other bytes: both
    // kept, error 512.
    const Case cases[] = {
        {"local-newer.txt", 1700000000, 1700000100, "cloud", false, "local", std::nullopt},
        {"cloud-newer.txt", 1700000100, 1700000000, "cloud", true, "cloud", std::nullopt},
        {"same.txt", 1700000000, 1700000000, "local", false, "local", std::nullopt},
        {"differ.txt", 1700000000, 1700000000, "cloud", true, "local", 512},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(tool(fmt::format("write {} --text {} --mtime {}", c.name, c.cloudText, c.cloudDate)), 0);
        // Every case starts with a local file holding "local", so in the "same.txt" case both
        // sides hold identical bytes.
        writeFile(local(c.name), "local");
        setDate(local(c.name), c.localDate);
        ErrorResult result;
        manager_->evictCloudDocumentWithName(c.name, result.completion());
        ASSERT_TRUE(finished(result)) << c.name;
        // A missing error is compared as nullopt so that the success cases and the 512 case share
        // one check.
        EXPECT_EQ(result.error ? std::optional<int>(static_cast<int>(result.error->code)) : std::nullopt, c.code)
            << c.name;
        EXPECT_TRUE(result.onMainThread) << c.name;
        EXPECT_EQ(std::filesystem::exists(documents_ / c.name), c.cloudRemains) << c.name;
        EXPECT_EQ(readFile(local(c.name)), c.localAfter) << c.name;
    }
    // Of the four cases only "differ.txt" reaches the delegate.
    EXPECT_EQ(delegate_->conflictCount(), 1u);
}

}  // namespace
