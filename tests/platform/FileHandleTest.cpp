// File handles: reads, writes and positions on real files, and the
// exception a failing operation raises (a full device, a closed handle).
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/Error.h"
#include "platform/FileHandle.h"

using namespace platform;

namespace {

// Opening for writing needs the file to exist already: a missing path gives no handle, not an
// empty new file.
TEST(FileHandle, ReadWriteSeekAndTruncate) {
    testsupport::TempDir dir;
    auto path = dir / "f.bin";
    testsupport::writeFile(path, "0123456789");
    EXPECT_EQ(FileHandle::fileHandleForWritingAtPath(dir / "missing"), nullptr);

    auto handle = FileHandle::fileHandleForUpdatingAtPath(path);
    ASSERT_TRUE(handle);
    EXPECT_EQ(toString(handle->readDataOfLength(4)), "0123");
    EXPECT_EQ(handle->offsetInFile(), 4u);
    // The handle is at offset 4, so "ab" overwrites "45" in place; the file stays ten bytes long,
    // which the next line's end offset of 10 confirms.
    handle->writeData(toData("ab"));
    EXPECT_EQ(handle->seekToEndOfFile(), 10u);
    handle->seekToFileOffset(8);
    // From offset 8 only two bytes are left, so a request for 100 returns just "89", and a read at
    // the end returns empty data rather than failing.
    EXPECT_EQ(toString(handle->readDataOfLength(100)), "89");  // fewer at the end
    EXPECT_TRUE(handle->readDataOfLength(5).empty());
    // Truncating to 3 also moves the offset to 3, so the next write appends directly after "012"
    // and gives "012XYZ".
    handle->truncateFileAtOffset(3);
    EXPECT_EQ(handle->offsetInFile(), 3u);
    handle->writeData(toData("XYZ"));
    handle->synchronizeFile();
    handle->seekToFileOffset(0);
    EXPECT_EQ(toString(handle->readDataToEndOfFile()), "012XYZ");
    EXPECT_EQ(testsupport::readFile(path), "012XYZ");

    auto reader = FileHandle::fileHandleForReadingAtPath(path);
    ASSERT_TRUE(reader);
    // A handle opened only for reading throws when written to.
    EXPECT_THROW(reader->writeData(toData("no")), Exception);
}

TEST(FileHandle, FailuresRaiseWithTheReason) {
    // Opening the device succeeds; every write to it fails for lack of space, which makes it a
    // dependable source of a failing write.
    auto full = FileHandle::fileHandleForWritingAtPath("/dev/full");
    ASSERT_TRUE(full);
    try {
        full->writeData(toData("bytes"));
        FAIL() << "a full device took the bytes";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), FileHandle::kOperationException);
        EXPECT_NE(e.reason().find("writeData:"), std::string::npos);
        EXPECT_NE(e.reason().find("No space left on device"), std::string::npos);
        EXPECT_NE(e.reason().find("/dev/full"), std::string::npos);
    }
    full->closeFile();
    // After closeFile the handle throws on use, and its descriptor reads as -1.
    EXPECT_THROW(full->offsetInFile(), Exception);
    EXPECT_EQ(full->fileDescriptor(), -1);
}

}  // namespace
