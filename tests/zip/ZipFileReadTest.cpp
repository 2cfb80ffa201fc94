// Reading archives made by other tools: listing, locating, reading, dates,
// and the failures the archive library reports.

#include <gtest/gtest.h>

#include <fstream>

#include "TestSupport.h"
#include "ZipTestSupport.h"
#include "zip/ZipFile.h"

using namespace ziptest;
using testsupport::TempDir;

namespace {

// Overwrites the first occurrence of `from` in the file with `to` (same length).
void patchFile(const std::filesystem::path& path, const std::string& from, const std::string& to,
               std::size_t occurrence = 0) {
    // Equal lengths keep every offset and size in the archive valid; only the bytes themselves
    // change.
    ASSERT_EQ(from.size(), to.size());
    std::string bytes = testsupport::readFile(path);
    std::size_t at = bytes.find(from);
    // Each search starts one byte past the last match, so the default 0 picks the first match and
    // 1 picks the second.
    for (std::size_t i = 0; i < occurrence && at != std::string::npos; ++i) at = bytes.find(from, at + 1);
    ASSERT_NE(at, std::string::npos) << "no occurrence " << occurrence;
    bytes.replace(at, to.size(), to);
    testsupport::writeFile(path, bytes);
}

// The message every read-side call raises on an archive opened to write.
std::string modeMessageWithout() { return "Operation not permitted without Unzip mode"; }

}  // namespace

TEST(ZipFileOpen, PathsThatCannotBeOpenedRaiseCantOpenWithErrorZero) {
    TempDir dir;
    testsupport::writeFile(dir / "notes.txt", "just some text, no archive here\n");
    testsupport::writeFile(dir / "empty.bin", "");
    struct Case {
        std::string file;
        ZipFileMode mode;
    } cases[] = {
        {"missing.zip", ZipFileMode::Unzip},  {"notes.txt", ZipFileMode::Unzip},
        {"empty.bin", ZipFileMode::Unzip},    {"missing.zip", ZipFileMode::Append},
        {"notes.txt", ZipFileMode::Append},   {"no-such-folder/new.zip", ZipFileMode::Create},
    };
    // A missing file, a text file, an empty file, and a folder that does not exist all fail with
    // "Can't open" and error 0, which means no library code.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto path = dir / c.file;
        // The constructor itself must throw, so no ZipFile is left to close.
        expectZipException([&] { ZipFile zip(path, c.mode); }, "Can't open '" + path.string() + "'", 0);
    }
    // A failed append leaves the file as it was.
    EXPECT_EQ(testsupport::readFile(dir / "notes.txt"), "just some text, no archive here\n");
}

TEST(ZipFileOpen, UnknownModeRaisesWithTheModeAndCreatesNothing) {
    TempDir dir;
    // The -1 case shows the mode printed as a signed number.
    expectZipException([&] { ZipFile zip(dir / "x.zip", static_cast<ZipFileMode>(7)); }, "Unknown mode 7", 0);
    expectZipException([&] { ZipFile zip(dir / "x.zip", static_cast<ZipFileMode>(-1)); }, "Unknown mode -1", 0);
    // The mode is checked before anything touches the disk.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.zip"));
}

// Caught through the base platform::Exception, then confirmed to be a ZipException. what() joins
// the name and the reason with ": ".
TEST(ZipFileOpen, ZipExceptionIsAPlatformExceptionWithoutUserInfo) {
    try {
        ZipFile zip("/nonexistent/a.zip", ZipFileMode::Unzip);
        // Reached only if the constructor returned normally.
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "ZipException");
        EXPECT_EQ(e.reason(), "Can't open '/nonexistent/a.zip'");
        EXPECT_TRUE(e.userInfo().isNull());
        EXPECT_STREQ(e.what(), "ZipException: Can't open '/nonexistent/a.zip'");
        ASSERT_NE(dynamic_cast<const ZipException*>(&e), nullptr);
    }
}

TEST(ZipFileModes, ReadSideOperationsRaiseOnArchivesOpenedToWrite) {
    TempDir dir;
    for (auto mode : {ZipFileMode::Create, ZipFileMode::Append}) {
        // Append needs an existing archive, so one is made just before. Create starts a new file
        // of the same name.
        if (mode == ZipFileMode::Append) makeArchive(dir / "w.zip", json::array({{{"name", "a"}, {"text", "x"}}}));
        ZipFile zip(dir / "w.zip", mode);
        std::vector<std::function<void()>> calls = {
            [&] { zip.numFilesInZip(); },
            [&] { zip.listFileInZipInfos(); },
            [&] { zip.goToFirstFileInZip(); },
            [&] { zip.goToNextFileInZip(); },
            [&] { zip.locateFileInZip("a"); },
            [&] { zip.getCurrentFileInZipInfo(); },
            [&] { zip.readCurrentFileInZip(); },
            [&] { zip.readCurrentFileInZipWithPassword("pw"); },
        };
        for (std::size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE(i);
            expectZipException(calls[i], modeMessageWithout(), 0);
        }
        // Closing finishes the written archive before the next mode reuses the path.
        zip.close();
    }
}

TEST(ZipFileModes, WriteSideOperationsRaiseOnArchivesOpenedToRead) {
    TempDir dir;
    makeArchive(dir / "r.zip", json::array({{{"name", "a"}, {"text", "x"}}}));
    ZipFile zip(dir / "r.zip", ZipFileMode::Unzip);
    const std::string message = "Operation not permitted with Unzip mode";
    // Each overload of writeFileInZipWithName is refused with the same message.
    expectZipException([&] { zip.writeFileInZipWithName("b", ZipCompressionLevel::Default); }, message, 0);
    expectZipException([&] { zip.writeFileInZipWithName("b", platform::Date{1.6e9}, ZipCompressionLevel::None); },
                       message, 0);
    expectZipException(
        [&] { zip.writeFileInZipWithName("b", platform::Date{1.6e9}, ZipCompressionLevel::Best, std::nullopt, 0); },
        message, 0);
    // The failures left the archive usable.
    EXPECT_EQ(readEntry(zip, "a"), "x");
    zip.close();
}

TEST(ZipFileList, ListsEntriesInOrderWithTheirFields) {
    TempDir dir;
    json spec = json::array({
        {{"name", "mimetype"}, {"text", "application/vnd.oasis.opendocument.text"}, {"method", "stored"},
         {"date", {2019, 12, 31, 23, 59, 58}}},
        {{"name", "content.xml"}, {"text", repeated("<p>hello zip</p>", 400)}, {"method", "deflated"}},
        {{"name", "Pictures/noise.bin"}, {"random", 5000}, {"method", "deflated"}},
        {{"name", "Thumbnails/"}, {"text", ""}, {"method", "stored"}},
        {{"name", "b.txt"}, {"text", "a short one"}, {"method", "deflated"}, {"date", {2030, 6, 1, 0, 0, 0}}},
    });
    makeArchive(dir / "a.zip", spec);
    // The expected fields come from the support library's dump of the same file, so an independent
    // reader provides the reference values.
    json expected = dumpArchive(dir / "a.zip")["entries"];

    ZipFile zip(dir / "a.zip", ZipFileMode::Unzip);
    // The spec covers stored and deflated entries, random bytes, an empty folder entry and set
    // dates.
    EXPECT_EQ(zip.numFilesInZip(), 5u);
    auto infos = zip.listFileInZipInfos();
    ASSERT_EQ(infos.size(), 5u);
    for (std::size_t i = 0; i < infos.size(); ++i) {
        SCOPED_TRACE(infos[i].name());
        const json& e = expected[i];
        EXPECT_EQ(infos[i].name(), e["name"].get<std::string>());
        EXPECT_EQ(infos[i].length(), e["file_size"].get<std::uint64_t>());
        EXPECT_EQ(infos[i].size(), e["compress_size"].get<std::uint64_t>());
        EXPECT_EQ(infos[i].crc32(), e["CRC"].get<std::uint64_t>());
        EXPECT_FALSE(infos[i].crypted());
        // Python's zipfile marks no level in the flags: stored or default.
        EXPECT_EQ(infos[i].level(), e["compress_type"] == 0 ? ZipCompressionLevel::None : ZipCompressionLevel::Default);
    }
    EXPECT_EQ(infos[1].crc32(), crcOf(repeated("<p>hello zip</p>", 400)));
    // "<p>hello zip</p>" is 16 bytes, so 400 copies make 6,400.
    EXPECT_EQ(infos[1].length(), 16u * 400u);
    // Repetitive text has to come out smaller when deflated.
    EXPECT_LT(infos[1].size(), infos[1].length());
    EXPECT_EQ(infos[3].length(), 0u);
    // Afterwards the last entry is current, and there is no next one.
    EXPECT_EQ(zip.getCurrentFileInZipInfo().name(), "b.txt");
    EXPECT_FALSE(zip.goToNextFileInZip());
    zip.close();
}

// The deflate option bits in the entry flags tell normal, maximum and the two fast settings apart.
// -1 and -2 both read as Fastest, and -8 and -9 both read as Best.
TEST(ZipFileList, LevelsFollowTheFlagsTheZipToolWrites) {
    TempDir dir;
    testsupport::writeFile(dir / "numbers.txt", repeated("1234567890 abcdefghij\n", 2000));
    struct Case {
        const char* option;
        ZipCompressionLevel level;
    } cases[] = {{"-0", ZipCompressionLevel::None},    {"-1", ZipCompressionLevel::Fastest},
                 {"-2", ZipCompressionLevel::Fastest}, {"-6", ZipCompressionLevel::Default},
                 {"-8", ZipCompressionLevel::Best},    {"-9", ZipCompressionLevel::Best}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        auto archive = dir / (std::string("level") + c.option + ".zip");
        int status = -1;
        // The cd makes the stored entry name just numbers.txt. shellQuote keeps paths with spaces
        // or quotes intact.
        testsupport::runCommand("cd " + shellQuote(dir.path().string()) + " && zip -q " + c.option + " " +
                                    shellQuote(archive.string()) + " numbers.txt",
                                &status);
        ASSERT_EQ(status, 0);
        ZipFile zip(archive, ZipFileMode::Unzip);
        auto infos = zip.listFileInZipInfos();
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_EQ(infos[0].level(), c.level);
        EXPECT_EQ(readCurrent(zip), repeated("1234567890 abcdefghij\n", 2000));
        zip.close();
    }
}

TEST(ZipFileList, DatesAreReadAsLocalTime) {
    TempDir dir;
    CentralEuropeanTime cet;
    // Both dates have even seconds, since the ZIP time field keeps seconds only in steps of two.
    // The field carries no zone, so it is read in the zone CentralEuropeanTime sets for this
    // scope.
    makeArchive(dir / "d.zip", json::array({
                                   {{"name", "summer"}, {"text", "s"}, {"date", {2021, 7, 14, 10, 20, 30}}},
                                   {{"name", "winter"}, {"text", "w"}, {"date", {2021, 1, 5, 23, 59, 58}}},
                               }));
    ZipFile zip(dir / "d.zip", ZipFileMode::Unzip);
    auto infos = zip.listFileInZipInfos();
    ASSERT_EQ(infos.size(), 2u);
    // 2021-07-14 08:20:30 UTC (summer time, UTC+2) and 2021-01-05 22:59:58 UTC (UTC+1).
    EXPECT_EQ(infos[0].date().secondsSince1970, 1626250830.0);
    EXPECT_EQ(infos[1].date().secondsSince1970, 1609887598.0);
    zip.close();
}

TEST(ZipFileList, ArchiveWithoutEntries) {
    TempDir dir;
    makeArchive(dir / "empty.zip", json::array());
    ZipFile zip(dir / "empty.zip", ZipFileMode::Unzip);
    EXPECT_EQ(zip.numFilesInZip(), 0u);
    EXPECT_TRUE(zip.listFileInZipInfos().empty());
    // Going to the first entry of an empty archive does not throw. It leaves no current entry, so
    // the info and read calls below fail.
    EXPECT_NO_THROW(zip.goToFirstFileInZip());
    EXPECT_FALSE(zip.goToNextFileInZip());
    EXPECT_FALSE(zip.locateFileInZip("content.xml"));
    const std::string noInfo = "Error in getting current file info in '" + (dir / "empty.zip").string() + "'";
    expectZipException([&] { zip.getCurrentFileInZipInfo(); }, noInfo, UNZ_PARAMERROR);
    // Reading reports the same "getting current file info" message, so it fetches the entry's info
    // before opening it.
    expectZipException([&] { zip.readCurrentFileInZip(); }, noInfo, UNZ_PARAMERROR);
    zip.close();
}

TEST(ZipFileList, ArchivesWithoutEntriesWithAndWithoutComment) {
    TempDir dir;
    // The end-of-central-directory signature plus 16 zero bytes for the disk numbers, entry
    // counts, directory size and offset. The two-byte comment length that completes the record is
    // added per file.
    const std::string endRecord("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20);
    testsupport::writeFile(dir / "plain.zip", endRecord + std::string(2, '\0'));
    // A comment length of 5, followed by the five comment bytes.
    testsupport::writeFile(dir / "comment.zip", endRecord + std::string("\x05\0hello", 7));
    // The end record alone, or one that claims entries, is no archive.
    testsupport::writeFile(dir / "short.zip", endRecord);
    // Says one entry on this disk and one in total, with a zero-sized directory at offset 0 and no
    // comment.
    testsupport::writeFile(dir / "claims.zip", std::string("PK\x05\x06\0\0\0\0\x01\0\x01\0", 12) +
                                                   std::string(10, '\0'));
    for (const char* name : {"plain.zip", "comment.zip"}) {
        SCOPED_TRACE(name);
        ZipFile zip(dir / name, ZipFileMode::Unzip);
        EXPECT_EQ(zip.numFilesInZip(), 0u);
        EXPECT_TRUE(zip.listFileInZipInfos().empty());
        EXPECT_FALSE(zip.locateFileInZip("x"));
        zip.close();
        // After close, even the entry count raises UNZ_PARAMERROR.
        expectZipException([&] { zip.numFilesInZip(); },
                           "Error in getting global info in '" + (dir / name).string() + "'", UNZ_PARAMERROR);
    }
    for (const char* name : {"short.zip", "claims.zip"}) {
        SCOPED_TRACE(name);
        expectZipException([&] { ZipFile zip(dir / name, ZipFileMode::Unzip); },
                           "Can't open '" + (dir / name).string() + "'", 0);
    }
}

TEST(ZipFileLocate, IsCaseSensitiveAndAMissingEntryAnswersFalse) {
    TempDir dir;
    makeArchive(dir / "p.zip", json::array({
                                   {{"name", "mimetype"}, {"text", "m"}, {"method", "stored"}},
                                   {{"name", "content.xml"}, {"text", "<content/>"}},
                                   {{"name", "styles.xml"}, {"text", "<styles/>"}},
                                   {{"name", "Pictures/1.png"}, {"text", "png"}},
                               }));
    ZipFile zip(dir / "p.zip", ZipFileMode::Unzip);
    EXPECT_TRUE(zip.locateFileInZip("styles.xml"));
    // Case, a shorter or longer name, a trailing space, another folder case and the empty name all
    // miss, so matching is exact byte for byte.
    for (const char* absent : {"Content.xml", "CONTENT.XML", "content.xm", "content.xml ", "pictures/1.png", ""}) {
        SCOPED_TRACE(absent);
        EXPECT_FALSE(zip.locateFileInZip(absent));
        // The current entry stays where it was.
        EXPECT_EQ(zip.getCurrentFileInZipInfo().name(), "styles.xml");
    }
    EXPECT_TRUE(zip.locateFileInZip("content.xml"));
    EXPECT_EQ(zip.getCurrentFileInZipInfo().name(), "content.xml");
    EXPECT_EQ(readCurrent(zip), "<content/>");
    EXPECT_TRUE(zip.locateFileInZip("Pictures/1.png"));
    EXPECT_EQ(readCurrent(zip), "png");
    zip.close();
}

TEST(ZipFileLocate, GoingThroughTheEntriesOneByOne) {
    TempDir dir;
    makeArchive(dir / "p.zip", json::array({{{"name", "one"}, {"text", "1"}},
                                            {{"name", "two"}, {"text", "22"}},
                                            {{"name", "three"}, {"text", "333"}}}));
    ZipFile zip(dir / "p.zip", ZipFileMode::Unzip);
    std::vector<std::string> seen;
    // goToFirstFileInZip already stands on the first entry, so the loop reads before it moves.
    // goToNextFileInZip answers false at the end.
    zip.goToFirstFileInZip();
    do {
        seen.push_back(zip.getCurrentFileInZipInfo().name() + "=" + readCurrent(zip));
    } while (zip.goToNextFileInZip());
    EXPECT_EQ(seen, (std::vector<std::string>{"one=1", "two=22", "three=333"}));
    // At the end it keeps answering false, and going to the first entry starts over.
    EXPECT_FALSE(zip.goToNextFileInZip());
    zip.goToFirstFileInZip();
    EXPECT_EQ(zip.getCurrentFileInZipInfo().name(), "one");
    zip.close();
}

TEST(ZipFileRead, ASmallBufferFillsWholeThenTheRemainderThenZero) {
    TempDir dir;
    // 300 × 45 bytes = 13,500 bytes, which is three full 4,096-byte reads (12,288 bytes) and a
    // remainder of 1,212.
    const std::string text = repeated("The quick brown fox jumps over the lazy dog. ", 300);  // 13500 bytes
    makeArchive(dir / "r.zip", json::array({{{"name", "stored.txt"}, {"text", text}, {"method", "stored"}},
                                            {{"name", "deflated.txt"}, {"text", text}, {"method", "deflated"}}}));
    ZipFile zip(dir / "r.zip", ZipFileMode::Unzip);
    for (const char* name : {"stored.txt", "deflated.txt"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(zip.locateFileInZip(name));
        auto stream = zip.readCurrentFileInZip();
        platform::Data buffer(4096, 0xEE);
        std::vector<std::size_t> counts;
        std::string data;
        // The loop ends on the first read that returns 0.
        while (std::size_t n = stream->readDataWithBuffer(buffer)) {
            counts.push_back(n);
            data.append(reinterpret_cast<const char*>(buffer.data()), n);
            // The buffer keeps its size; the count, not the size, says how much was filled.
            ASSERT_EQ(buffer.size(), 4096u);
        }
        EXPECT_EQ(counts, (std::vector<std::size_t>{4096, 4096, 4096, 1212}));
        EXPECT_EQ(data, text);
        // Past the end it keeps answering 0.
        EXPECT_EQ(stream->readDataWithBuffer(buffer), 0u);
        stream->finishedReading();
    }
    zip.close();
}

TEST(ZipFileRead, EntriesReadWholeEqualWhatPythonReads) {
    TempDir dir;
    makeArchive(dir / "r.zip", json::array({
                                   {{"name", "noise-stored"}, {"random", 70000}, {"seed", 3}, {"method", "stored"}},
                                   {{"name", "noise-deflated"}, {"random", 200000}, {"seed", 4}},
                                   {{"name", "text-best"}, {"text", repeated("abc\n", 50000)}, {"level", 9}},
                                   {{"name", "empty"}, {"text", ""}},
                                   {{"name", "caf\u00e9/\u65e5\u672c.txt"}, {"text", "unicode name"}},
                               }));
    json expected = dumpArchive(dir / "r.zip")["entries"];
    ZipFile zip(dir / "r.zip", ZipFileMode::Unzip);
    for (const json& e : expected) {
        const std::string name = e["name"];
        SCOPED_TRACE(name);
        // Entries over 10,000 bytes are read only with the larger buffers, so only the empty entry
        // and the non-ASCII name are read one byte at a time.
        for (std::size_t bufferSize : {1u, 256u, 65536u}) {
            if (bufferSize == 1 && e["file_size"].get<std::size_t>() > 10000) continue;
            EXPECT_EQ(toHex(readEntry(zip, name, bufferSize)), e["data_hex"].get<std::string>());
        }
    }
    zip.close();
}

TEST(ZipFileRead, EntryNamesLongerThan255BytesAreWhole) {
    TempDir dir;
    // Multi-byte letters, so that a cut at 255 bytes would also split one.
    const std::string longName = "Pictures/" + repeated("\u00e9t\u00e9-", 60) + "end.png";  // 9 + 60*7 + 7 bytes
    const std::string longer = repeated("x", 1000);
    // The names have to pass the 255-byte mark for this test to say anything.
    ASSERT_GT(longName.size(), 255u);
    makeArchive(dir / "l.zip", json::array({{{"name", "first"}, {"text", "1"}},
                                            {{"name", longName}, {"text", "long one"}},
                                            {{"name", longer}, {"text", "longer one"}},
                                            {{"name", longer + "y"}, {"text", "longest"}}}));
    ZipFile zip(dir / "l.zip", ZipFileMode::Unzip);
    auto infos = zip.listFileInZipInfos();
    ASSERT_EQ(infos.size(), 4u);
    EXPECT_EQ(infos[1].name(), longName);
    EXPECT_EQ(infos[2].name(), longer);
    EXPECT_EQ(infos[3].name(), longer + "y");

    EXPECT_TRUE(zip.locateFileInZip("first"));
    // A long name that is absent, or only a prefix of a present one, answers
    // false and leaves the current entry alone.
    EXPECT_FALSE(zip.locateFileInZip(longName.substr(0, 255)));
    EXPECT_FALSE(zip.locateFileInZip(longName.substr(0, 256)));
    EXPECT_FALSE(zip.locateFileInZip(longer + "z"));
    EXPECT_EQ(zip.getCurrentFileInZipInfo().name(), "first");

    EXPECT_EQ(readEntry(zip, longName), "long one");
    EXPECT_EQ(readEntry(zip, longer), "longer one");
    EXPECT_EQ(readEntry(zip, longer + "y"), "longest");
    // The stream carries the whole name too.
    ASSERT_TRUE(zip.locateFileInZip(longName));
    auto stream = zip.readCurrentFileInZip();
    // The stream reports the whole name too, not a cut copy.
    EXPECT_EQ(stream->fileNameInZip(), longName);
    stream->finishedReading();
    zip.close();
}

TEST(ZipFileRead, NamesWithANulByteDoNotMatchTheirPrefix) {
    TempDir dir;
    makeArchive(dir / "n.zip", json::array({{{"name", "content.xml"}, {"text", "c"}}}));
    ZipFile zip(dir / "n.zip", ZipFileMode::Unzip);
    // The explicit length 16 keeps the NUL and "evil". A lookup that stopped at the NUL would
    // match "content.xml".
    EXPECT_FALSE(zip.locateFileInZip(std::string("content.xml\0evil", 16)));
    zip.close();
}

TEST(ZipFileErrors, BadCrcRaisesWhenTheEntryIsFinished) {
    TempDir dir;
    makeArchive(dir / "crc.zip",
                json::array({{{"name", "good"}, {"text", "fine data"}, {"method", "stored"}},
                             {{"name", "bad"}, {"text", "MARKER original bytes"}, {"method", "stored"}}}));
    // MARKER occurs only in the stored data, so the patch changes the entry's bytes but not their
    // recorded CRC.
    patchFile(dir / "crc.zip", "MARKER", "MARKEX");
    ZipFile zip(dir / "crc.zip", ZipFileMode::Unzip);
    ASSERT_TRUE(zip.locateFileInZip("bad"));
    auto stream = zip.readCurrentFileInZip();
    platform::Data buffer(256);
    // "MARKER original bytes" is 21 bytes, and all of it is handed out. The CRC is checked only
    // when the entry is finished.
    EXPECT_EQ(stream->readDataWithBuffer(buffer), 21u);
    EXPECT_EQ(stream->readDataWithBuffer(buffer), 0u);
    expectZipException([&] { stream->finishedReading(); }, "Error in closing 'bad' in the zipfile", UNZ_CRCERROR);
    // The archive stays usable.
    EXPECT_EQ(readEntry(zip, "good"), "fine data");
    zip.close();
}

TEST(ZipFileErrors, CorruptCompressedDataRaisesWhileReading) {
    TempDir dir;
    makeArchive(dir / "c.zip", json::array({{{"name", "x.txt"}, {"text", repeated("compress me ", 1000)}}}));
    // The data starts after the 30-byte local header and the 5-byte name;
    // a first byte of 0x07 announces a deflate block of the reserved type.
    std::string bytes = testsupport::readFile(dir / "c.zip");
    // The entry has to be the first in the file, with its name right after the 30-byte header.
    ASSERT_EQ(bytes.substr(30, 5), "x.txt");
    // Offset 28 is the low byte of the extra-field length.
    ASSERT_EQ(bytes[28], 0);  // no extra field
    // 0x07 is binary 111: bit 0 marks the final block, and bits 1 and 2, both set, give the
    // reserved block type.
    bytes[35] = 0x07;
    testsupport::writeFile(dir / "c.zip", bytes);
    ZipFile zip(dir / "c.zip", ZipFileMode::Unzip);
    ASSERT_TRUE(zip.locateFileInZip("x.txt"));
    auto stream = zip.readCurrentFileInZip();
    platform::Data buffer(256);
    expectZipException([&] { stream->readDataWithBuffer(buffer); }, "Error in reading 'x.txt' in the zipfile",
                       Z_DATA_ERROR);
    zip.close();
}

TEST(ZipFileErrors, BrokenLocalHeaderRaisesWhenOpeningTheEntry) {
    TempDir dir;
    makeArchive(dir / "h.zip", json::array({{{"name", "x.txt"}, {"text", "data"}}}));
    // Only the local header's signature is spoiled. The central directory still lists the entry,
    // and the failure comes when the entry is opened.
    patchFile(dir / "h.zip", std::string("PK\x03\x04", 4), "XX\x03\x04");
    ZipFile zip(dir / "h.zip", ZipFileMode::Unzip);
    ASSERT_EQ(zip.listFileInZipInfos().size(), 1u);
    expectZipException([&] { zip.readCurrentFileInZip(); },
                       "Error in opening current file in '" + (dir / "h.zip").string() + "'", UNZ_BADZIPFILE);
    zip.close();
}

TEST(ZipFileErrors, BrokenCentralDirectoryRaisesWhenMovingOn) {
    TempDir dir;
    makeArchive(dir / "d.zip", json::array({{{"name", "a"}, {"text", "1"}},
                                            {{"name", "b"}, {"text", "2"}},
                                            {{"name", "c"}, {"text", "3"}}}));
    // Spoil the signature of the second central-directory record.
    patchFile(dir / "d.zip", std::string("PK\x01\x02", 4), "PK\x01\x09", 1);
    const std::string message = "Error in going to next file in zip in '" + (dir / "d.zip").string() + "'";
    // Each call on a freshly opened archive: after a failed move the library
    // has no current entry, and its lookup then answers "absent".
    std::vector<std::function<void(ZipFile&)>> calls = {
        [](ZipFile& zip) { zip.listFileInZipInfos(); },
        [](ZipFile& zip) { zip.locateFileInZip("c"); },
        [](ZipFile& zip) { zip.locateFileInZip(repeated("c", 300)); },
        [](ZipFile& zip) { zip.goToFirstFileInZip(), zip.goToNextFileInZip(); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        ZipFile zip(dir / "d.zip", ZipFileMode::Unzip);
        EXPECT_EQ(zip.numFilesInZip(), 3u);
        expectZipException([&] { calls[i](zip); }, message, UNZ_BADZIPFILE);
        zip.close();
    }
}

TEST(ZipFileErrors, EncryptedEntryIsNeverHandedOutAsData) {
    TempDir dir;
    const std::string secret = repeated("top secret line\n", 100);
    testsupport::writeFile(dir / "secret.txt", secret);
    // -0 stores the entry and -6 deflates it, both encrypted with the password letmein.
    for (const char* option : {"-0", "-6"}) {
        SCOPED_TRACE(option);
        auto archive = dir / (std::string("enc") + option + ".zip");
        int status = -1;
        testsupport::runCommand("cd " + shellQuote(dir.path().string()) + " && zip -q " + option +
                                    " -P letmein " + shellQuote(archive.string()) + " secret.txt",
                                &status);
        ASSERT_EQ(status, 0);
        ZipFile zip(archive, ZipFileMode::Unzip);
        auto infos = zip.listFileInZipInfos();
        ASSERT_EQ(infos.size(), 1u);
        // The entry's listed length is the plain size, readable without the password.
        EXPECT_TRUE(infos[0].crypted());
        EXPECT_EQ(infos[0].length(), secret.size());
        const std::string openFailure = "Error in opening current file in '" + archive.string() + "'";
        // Without a password there is no data to hand out.
        expectZipException([&] { zip.readCurrentFileInZip(); }, openFailure, UNZ_PARAMERROR);
        // With the password: the data itself, or (where the archive library
        // is built without decryption, as Debian's is) the library's refusal.
        try {
            auto stream = zip.readCurrentFileInZipWithPassword("letmein");
            platform::Data buffer(4096);
            std::string data;
            while (std::size_t n = stream->readDataWithBuffer(buffer))
                data.append(reinterpret_cast<const char*>(buffer.data()), n);
            stream->finishedReading();
            EXPECT_EQ(data, secret);
        } catch (const ZipException& e) {
            EXPECT_EQ(e.reason(), openFailure);
            EXPECT_EQ(e.error(), UNZ_PARAMERROR);
        }
        zip.close();
    }
}

// readEntry opens b on the same archive while the stream for a is still in progress.
TEST(ZipFileStreams, AStreamWhoseEntryWasReplacedRaisesInsteadOfReadingTheOther) {
    TempDir dir;
    makeArchive(dir / "s.zip", json::array({{{"name", "a"}, {"text", repeated("A", 10000)}},
                                            {{"name", "b"}, {"text", repeated("B", 10000)}}}));
    ZipFile zip(dir / "s.zip", ZipFileMode::Unzip);
    ASSERT_TRUE(zip.locateFileInZip("a"));
    auto first = zip.readCurrentFileInZip();
    platform::Data buffer(100);
    ASSERT_EQ(first->readDataWithBuffer(buffer), 100u);
    EXPECT_EQ(readEntry(zip, "b"), repeated("B", 10000));
    // The old stream has to raise rather than return b's bytes.
    expectZipException([&] { first->readDataWithBuffer(buffer); }, "Error in reading 'a' in the zipfile",
                       UNZ_PARAMERROR);
    expectZipException([&] { first->finishedReading(); }, "Error in closing 'a' in the zipfile", UNZ_PARAMERROR);
    // A finished stream cannot be finished or read again.
    ASSERT_TRUE(zip.locateFileInZip("a"));
    auto again = zip.readCurrentFileInZip();
    // A stream finished once cannot be finished or read again.
    again->finishedReading();
    expectZipException([&] { again->finishedReading(); }, "Error in closing 'a' in the zipfile", UNZ_PARAMERROR);
    expectZipException([&] { again->readDataWithBuffer(buffer); }, "Error in reading 'a' in the zipfile",
                       UNZ_PARAMERROR);
    zip.close();
}

TEST(ZipFileStreams, MovingToAnotherEntryKeepsTheOpenStreamOnItsOwn) {
    TempDir dir;
    makeArchive(dir / "s.zip", json::array({{{"name", "a"}, {"text", repeated("A", 5000)}},
                                            {{"name", "b"}, {"text", repeated("B", 5000)}}}));
    ZipFile zip(dir / "s.zip", ZipFileMode::Unzip);
    ASSERT_TRUE(zip.locateFileInZip("a"));
    auto stream = zip.readCurrentFileInZip();
    // Only the cursor moves; no other entry is opened.
    ASSERT_TRUE(zip.goToNextFileInZip());
    EXPECT_EQ(zip.getCurrentFileInZipInfo().name(), "b");
    platform::Data buffer(10000);
    // A 10,000-byte buffer takes all 5,000 bytes in one read.
    ASSERT_EQ(stream->readDataWithBuffer(buffer), 5000u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5000), repeated("A", 5000));
    stream->finishedReading();
    zip.close();
}

TEST(ZipFileClose, StreamsAndOperationsAfterCloseRaiseAndASecondCloseDoesNothing) {
    TempDir dir;
    makeArchive(dir / "c.zip", json::array({{{"name", "a"}, {"text", repeated("A", 5000)}}}));
    const std::string path = (dir / "c.zip").string();
    ZipFile zip(dir / "c.zip", ZipFileMode::Unzip);
    ASSERT_TRUE(zip.locateFileInZip("a"));
    auto stream = zip.readCurrentFileInZip();
    // Closing with a stream still open turns every later call on either object into
    // UNZ_PARAMERROR.
    zip.close();
    platform::Data buffer(100);
    expectZipException([&] { stream->readDataWithBuffer(buffer); }, "Error in reading 'a' in the zipfile",
                       UNZ_PARAMERROR);
    expectZipException([&] { stream->finishedReading(); }, "Error in closing 'a' in the zipfile", UNZ_PARAMERROR);
    expectZipException([&] { zip.numFilesInZip(); }, "Error in getting global info in '" + path + "'",
                       UNZ_PARAMERROR);
    expectZipException([&] { zip.goToFirstFileInZip(); }, "Error in going to first file in zip in '" + path + "'",
                       UNZ_PARAMERROR);
    // After close, a lookup reports the message of its stepping from entry to entry.
    expectZipException([&] { zip.locateFileInZip("a"); }, "Error in going to next file in zip in '" + path + "'",
                       UNZ_PARAMERROR);
    expectZipException([&] { zip.getCurrentFileInZipInfo(); },
                       "Error in getting current file info in '" + path + "'", UNZ_PARAMERROR);
    // A second close neither throws nor changes anything.
    EXPECT_NO_THROW(zip.close());
}

TEST(ZipFileClose, AnArchiveDestroyedWithoutCloseIsClosedQuietly) {
    TempDir dir;
    makeArchive(dir / "c.zip", json::array({{{"name", "a"}, {"text", repeated("A", 5000)}}}));
    std::unique_ptr<ZipReadStream> stream;
    {
        ZipFile zip(dir / "c.zip", ZipFileMode::Unzip);
        ASSERT_TRUE(zip.locateFileInZip("a"));
        // The stream is moved out of the scope while its archive is destroyed there without
        // close().
        stream = zip.readCurrentFileInZip();
    }
    // The stream outlived its archive: it reports instead of touching freed state.
    platform::Data buffer(100);
    expectZipException([&] { stream->readDataWithBuffer(buffer); }, "Error in reading 'a' in the zipfile",
                       UNZ_PARAMERROR);
}
