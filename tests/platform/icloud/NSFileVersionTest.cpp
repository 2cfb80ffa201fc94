/*
 * Exercises the versions of one document in the fixture's Documents folder: the current version is
 * the file itself, and other versions are added with their contents, date, conflict flag and
 * saving device. SetUp writes doc.txt with a fixed modification time before each test, and add()
 * stores a version from the given text under the device name "Other Pad". The tests check that
 * versions come oldest first, that the resolved flag is stored, that replacing restores contents
 * and date, how removal works, which item a version belongs to, and that a version whose file is
 * gone is not listed.
 */
#include <gtest/gtest.h>

#include "UbiquityTestSupport.h"
#include "platform/icloud/NSFileVersion.h"

using platform::NSFileVersion;
using platform::toData;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

class NSFileVersionTest : public icloudtest::UbiquityFixture {
protected:
    void SetUp() override {
        UbiquityFixture::SetUp();
        file_ = documents_ / "doc.txt";
        writeFile(file_, "current");
        // 1.7e9 seconds; the tests compare dates exactly, so the value must survive unrounded.
        ASSERT_TRUE(platform::files::setModificationDate(file_, {1.7e9}));
    }
    NSFileVersion::Pointer add(const char* text, double date, bool conflict) {
        // When adding fails the expectation records it and null comes back.
        auto v = NSFileVersion::addVersionOfItemAtURL(file_, toData(text), {date}, conflict, "Other Pad");
        EXPECT_TRUE(v);
        return v ? *v : nullptr;
    }
    std::filesystem::path file_;
};

TEST_F(NSFileVersionTest, CurrentVersionIsTheFileItself) {
    auto current = NSFileVersion::currentVersionOfItemAtURL(file_);
    ASSERT_TRUE(current);
    EXPECT_TRUE(current->isCurrent());
    EXPECT_FALSE(current->isConflict());
    EXPECT_EQ(current->URL(), file_);
    EXPECT_EQ(current->modificationDate().secondsSince1970, 1.7e9);
    EXPECT_EQ(current->localizedName(), "doc.txt");
    // A missing file has no current version and no others.
    EXPECT_FALSE(NSFileVersion::currentVersionOfItemAtURL(documents_ / "none.txt"));
    EXPECT_TRUE(NSFileVersion::otherVersionsOfItemAtURL(documents_ / "none.txt").empty());
}

TEST_F(NSFileVersionTest, OtherVersionsOldestFirstWithTheirFlags) {
    // Versions go in out of order; the listing sorts them by date, 1.5e9 first, then 1.6e9, then
    // 1.6e9 + 0.25, so only the quarter second separates the two conflicts.
    add("newer conflict", 1.6e9 + 0.25, true);
    add("plain", 1.5e9, false);
    add("older conflict", 1.6e9, true);
    auto others = NSFileVersion::otherVersionsOfItemAtURL(file_);
    ASSERT_EQ(others.size(), 3u);
    EXPECT_EQ(readFile(others[0]->URL()), "plain");
    EXPECT_EQ(readFile(others[1]->URL()), "older conflict");
    EXPECT_EQ(readFile(others[2]->URL()), "newer conflict");
    EXPECT_EQ(others[2]->modificationDate().secondsSince1970, 1.6e9 + 0.25) << "fractions survive";
    EXPECT_FALSE(others[0]->isConflict());
    // A version that is not a conflict counts as resolved.
    EXPECT_TRUE(others[0]->isResolved());
    EXPECT_TRUE(others[1]->isConflict());
    EXPECT_FALSE(others[1]->isResolved());
    EXPECT_EQ(others[1]->localizedNameOfSavingComputer(), "Other Pad");
    // Only the two conflicts are unresolved; the plain version is left out.
    EXPECT_EQ(NSFileVersion::unresolvedConflictVersionsOfItemAtURL(file_).size(), 2u);
}

TEST_F(NSFileVersionTest, ResolvedFlagIsStored) {
    auto conflict = add("theirs", 1.6e9, true);
    // Resolving is written to storage, so a fresh listing shows it.
    ASSERT_TRUE(conflict->setResolved(true));
    EXPECT_TRUE(NSFileVersion::unresolvedConflictVersionsOfItemAtURL(file_).empty());
    auto again = NSFileVersion::otherVersionsOfItemAtURL(file_);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(again[0]->isResolved());
    // The stored version and the freshly listed one compare equal once the flag matches.
    EXPECT_TRUE(*again[0] == *conflict);
}

TEST_F(NSFileVersionTest, ReplaceRestoresContentsAndDate) {
    auto theirs = add("theirs", 1.6e9, true);
    // Answers the replaced URL and copies the version's contents and its date onto the file.
    auto replaced = theirs->replaceItemAtURL(file_);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(*replaced, file_);
    EXPECT_EQ(readFile(file_), "theirs");
    EXPECT_EQ(NSFileVersion::currentVersionOfItemAtURL(file_)->modificationDate().secondsSince1970, 1.6e9);
    // The current version replaces nothing.
    auto current = NSFileVersion::currentVersionOfItemAtURL(file_);
    // Replacing with the current version succeeds and leaves the contents as they are.
    ASSERT_TRUE(current->replaceItemAtURL(file_));
    EXPECT_EQ(readFile(file_), "theirs");
}

TEST_F(NSFileVersionTest, RemovingVersions) {
    auto a = add("a", 1.5e9, true);
    add("b", 1.6e9, false);
    ASSERT_TRUE(a->remove());
    EXPECT_EQ(NSFileVersion::otherVersionsOfItemAtURL(file_).size(), 1u);
    // remove on the current version answers false and the file stays.
    EXPECT_FALSE(NSFileVersion::currentVersionOfItemAtURL(file_)->remove()) << "the file itself stays";
    // Clears every other version at once while the file keeps its text.
    ASSERT_TRUE(NSFileVersion::removeOtherVersionsOfItemAtURL(file_));
    EXPECT_TRUE(NSFileVersion::otherVersionsOfItemAtURL(file_).empty());
    EXPECT_EQ(readFile(file_), "current");
}

TEST_F(NSFileVersionTest, VersionsBelongToOneItem) {
    writeFile(documents_ / "other.txt", "other");
    add("mine", 1.5e9, true);
    EXPECT_TRUE(NSFileVersion::otherVersionsOfItemAtURL(documents_ / "other.txt").empty());
    // The "./" spelling finds the same versions, so lookup goes by the item and not by the text of
    // the path.
    EXPECT_EQ(NSFileVersion::otherVersionsOfItemAtURL(documents_ / "." / "doc.txt").size(), 1u)
        << "the same item under another spelling";
    // No version can be added for a file that does not exist.
    EXPECT_FALSE(NSFileVersion::addVersionOfItemAtURL(documents_ / "none.txt", toData("x"), {1e9}, false, ""));
}

TEST_F(NSFileVersionTest, HalfWrittenVersionsAreNotListed) {
    auto v = add("x", 1.5e9, true);
    // Deleting the version's contents is enough to drop it from the listing.
    std::filesystem::remove(v->URL());
    EXPECT_TRUE(NSFileVersion::otherVersionsOfItemAtURL(file_).empty());
}

}  // namespace
