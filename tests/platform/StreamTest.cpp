/*
 * Checks the platform's byte streams against real files in a temporary folder. Memory and file
 * input streams go through one shared sequence of status, size, open, reading to the end in pieces
 * and close, so both kinds must behave alike. Output streams get the same treatment, and a failed
 * open must carry its errno code.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "TestSupport.h"
#include "platform/InputStream.h"
#include "platform/OutputStream.h"

using namespace platform;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Everything a stream gives, read in pieces of n bytes.
std::string drain(InputStream& stream, std::size_t n) {
    std::string out;
    std::vector<std::uint8_t> buffer(n);
    // Stops at a zero-byte read, which marks the end, or at a failure, which is recorded with its
    // description so a broken stream cannot keep the loop spinning.
    for (;;) {
        auto got = stream.read(buffer);
        EXPECT_TRUE(got) << (got ? "" : got.error().description());
        if (!got || *got == 0) break;
        EXPECT_LE(*got, n);
        out.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    }
    return out;
}

}  // namespace

TEST(InputStream, DataAndFileStreamsGiveTheirBytesAndSizeThenTheEnd) {
    TempDir dir;
    std::string text(100000, '\0');
    // Byte i is i times 7 cut to a char, so every byte value appears, NUL included.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
    writeFile(dir / "file", text);

    auto fromData = InputStream::withData(toData(text));
    auto fromFile = InputStream::withFileAtPath(dir / "file");
    for (auto* stream : {fromData.get(), fromFile.get()}) {
        EXPECT_EQ(stream->streamStatus(), StreamStatus::NotOpen);
        EXPECT_EQ(stream->size(), text.size());
        stream->open();
        EXPECT_EQ(stream->streamStatus(), StreamStatus::Open);
        EXPECT_TRUE(stream->hasBytesAvailable());
        // 100000 bytes in pieces of 4093 take 24 full reads and a short one of 1768 bytes, so both
        // a partial read and the final zero-byte read happen.
        EXPECT_EQ(drain(*stream, 4093), text);
        EXPECT_EQ(stream->streamStatus(), StreamStatus::AtEnd);
        EXPECT_FALSE(stream->hasBytesAvailable());
        EXPECT_EQ(stream->offset(), text.size());
        stream->close();
        EXPECT_EQ(stream->streamStatus(), StreamStatus::Closed);
        // After close a read fails rather than reporting zero bytes, even into an empty buffer.
        EXPECT_FALSE(stream->read(std::span<std::uint8_t>()).has_value());
    }
}

TEST(InputStream, IsABodyStreamThatOpensOnTheFirstRead) {
    // Held only as a BodyStream and never opened by the caller, the stream must open itself on the
    // first read.
    std::shared_ptr<BodyStream> body = InputStream::withData(toData("body"));
    std::uint8_t buffer[16];
    auto got = body->read(buffer);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(buffer, buffer + *got), "body");
    EXPECT_EQ(body->read(buffer).value(), 0u);
}

TEST(InputStream, AMissingOrUnreadableFileIsAnErrorWithThePath) {
    TempDir dir;
    auto missing = InputStream::withFileAtPath(dir / "missing");
    EXPECT_FALSE(missing->size());
    missing->open();
    EXPECT_EQ(missing->streamStatus(), StreamStatus::Error);
    ASSERT_TRUE(missing->streamError());
    EXPECT_EQ(missing->streamError()->code, ENOENT);
    // The error keeps the failing path under kFilePathErrorKey.
    EXPECT_EQ(missing->streamError()->userInfo[kFilePathErrorKey].toString(), (dir / "missing").string());
    std::uint8_t buffer[4];
    EXPECT_EQ(missing->read(buffer).error().code, ENOENT);

    auto folder = InputStream::withFileAtPath(dir.path());
    folder->open();
    EXPECT_EQ(folder->streamError()->code, EISDIR);
}

TEST(OutputStream, MemoryAndFileStreamsKeepWhatIsWritten) {
    TempDir dir;
    auto memory = OutputStream::toMemory();
    auto file = OutputStream::toFileAtPath(dir / "out", false);
    for (auto* stream : {memory.get(), file.get()}) {
        EXPECT_FALSE(stream->write("early"));  // not open yet
        stream->open();
        EXPECT_TRUE(stream->hasSpaceAvailable());
        EXPECT_EQ(stream->write("hello, ").value(), 7u);
        EXPECT_EQ(stream->write("world").value(), 5u);
        stream->close();
        EXPECT_EQ(stream->streamStatus(), StreamStatus::Closed);
    }
    EXPECT_EQ(toString(memory->dataWrittenToMemory()), "hello, world");
    EXPECT_EQ(readFile(dir / "out"), "hello, world");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out").c_str(), &st), 0);

    // Appending keeps what was there; replacing does not.
    auto append = OutputStream::toFileAtPath(dir / "out", true);
    append->open();
    ASSERT_TRUE(append->write("!"));
    append->close();
    EXPECT_EQ(readFile(dir / "out"), "hello, world!");
    // With append false the file is cut to empty on open, though nothing is written.
    auto replace = OutputStream::toFileAtPath(dir / "out", false);
    replace->open();
    replace->close();
    EXPECT_EQ(readFile(dir / "out"), "");
}

TEST(OutputStream, AFileThatCannotBeMadeIsAnError) {
    TempDir dir;
    auto stream = OutputStream::toFileAtPath(dir / "no" / "such" / "folder", false);
    stream->open();
    EXPECT_EQ(stream->streamStatus(), StreamStatus::Error);
    EXPECT_EQ(stream->streamError()->code, ENOENT);
    // Later writes repeat the open's error.
    EXPECT_EQ(stream->write("x").error().code, ENOENT);
}
