// Writing archives in create and append modes, checked by Info-ZIP's unzip
// and read back by Python's zipfile and by the wrapper itself.

#include <gtest/gtest.h>

#include <ctime>

#include "TestSupport.h"
#include "ZipTestSupport.h"
#include "platform/Clock.h"
#include "zip/ZipFile.h"

using namespace ziptest;
using testsupport::TempDir;

namespace {

// Builds `size` bytes from a 32-bit xorshift-style state and keeps the top 8 bits of each step.
// The same seed always yields the same bytes, so a test can rebuild the expected data later (as
// with noise(20000, 7)). The output is meant to compress poorly.
std::string noise(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

// Renders a time in seconds as a local [year, month, day, hour, minute, second] array, the shape
// Python's zipfile reports as date_time. tm_year counts from 1900 and tm_mon from 0, hence the
// offsets. Fractions are truncated by the cast.
json localDateTime(double seconds) {
    auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return json::array({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
}

}  // namespace

// Each case is written with one level, then checked three ways: unzip's integrity test, Python's
// view of the entry, and the wrapper's own listing and read.
TEST(ZipFileWrite, StoredAndDeflatedEntriesAreReadBackByOtherTools) {
    TempDir dir;
    struct Case {
        std::string name;
        std::string data;
        ZipCompressionLevel level;
        int method;                     // what Python sees
        ZipCompressionLevel readLevel;  // what the flags tell afterwards
    } cases[] = {
        {"stored.bin", noise(100000, 1), ZipCompressionLevel::None, 0, ZipCompressionLevel::None},
        {"fastest.txt", repeated("fast text ", 20000), ZipCompressionLevel::Fastest, 8,
         ZipCompressionLevel::Fastest},
        {"default.txt", repeated("default text ", 20000), ZipCompressionLevel::Default, 8,
         ZipCompressionLevel::Default},
        {"level5.txt", repeated("five ", 3000), static_cast<ZipCompressionLevel>(5), 8,
         ZipCompressionLevel::Default},
        {"best.bin", noise(300000, 2) + repeated("tail", 1000), ZipCompressionLevel::Best, 8,
         ZipCompressionLevel::Best},
        {"empty", "", ZipCompressionLevel::Default, 8, ZipCompressionLevel::Default},
        {"folder/sub folder/caf\u00e9 \u65e5\u672c.txt", "unicode name", ZipCompressionLevel::Default, 8,
         ZipCompressionLevel::Default},
    };
    // ZIP times keep only even seconds, so an even value comes back exactly and can be compared
    // with == when read back.
    const double date = 1600000000;  // an even second
    {
        // Scoped so the writer is destroyed before other tools open the file.
        ZipFile zip(dir / "out.zip", ZipFileMode::Create);
        for (const auto& c : cases) writeEntry(zip, c.name, c.data, c.level, platform::Date{date});
        zip.close();
    }
    // A zero exit code means unzip's test found every entry sound.
    EXPECT_EQ(unzipTest(dir / "out.zip"), 0);

    // Entries are compared by index, so this relies on them being listed in the order they were
    // written.
    json entries = dumpArchive(dir / "out.zip")["entries"];
    ASSERT_EQ(entries.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entries[i]["name"], c.name);
        EXPECT_EQ(entries[i]["compress_type"], c.method);
        EXPECT_EQ(entries[i]["file_size"], c.data.size());
        EXPECT_EQ(entries[i]["CRC"], crcOf(c.data));
        EXPECT_EQ(entries[i]["date_time"], localDateTime(date));
        EXPECT_EQ(entries[i]["data_hex"], toHex(c.data));
    }

    ZipFile zip(dir / "out.zip", ZipFileMode::Unzip);
    auto infos = zip.listFileInZipInfos();
    ASSERT_EQ(infos.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(infos[i].name(), cases[i].name);
        // Level 5 has no flag value of its own, so it reads back as Default, as the case table
        // expects.
        EXPECT_EQ(infos[i].level(), cases[i].readLevel);
        EXPECT_EQ(infos[i].date().secondsSince1970, date);
        EXPECT_FALSE(infos[i].crypted());
        EXPECT_EQ(readEntry(zip, cases[i].name), cases[i].data);
    }
    // Here size() is the compressed size and length() the uncompressed one. The fastest.txt entry
    // is 20000 × "fast text " = 200000 bytes, so deflate must bring it under 20000. The stored
    // noise entry must keep both sizes equal.
    EXPECT_LT(infos[1].size(), infos[1].length() / 10);
    EXPECT_EQ(infos[0].size(), infos[0].length());
    zip.close();
}

// Both a stored and a deflated entry receive "abc", two empty writes and "def". The empty writes
// must change neither the bytes nor the CRC.
TEST(ZipFileWrite, DataWrittenInPartsIncludingEmptyOnesKeepsItsCrc) {
    TempDir dir;
    ZipFile zip(dir / "parts.zip", ZipFileMode::Create);
    for (auto level : {ZipCompressionLevel::None, ZipCompressionLevel::Default}) {
        auto stream = zip.writeFileInZipWithName(level == ZipCompressionLevel::None ? "stored" : "deflated",
                                                 platform::Date{1.6e9}, level);
        stream->writeData(platform::toData("abc"));
        // Two distinct forms of empty input, an empty span and an empty Data, are each passed
        // through writeData.
        stream->writeData(std::span<const std::uint8_t>{});
        stream->writeData(platform::Data{});
        stream->writeData(platform::toData("def"));
        stream->finishedWriting();
    }
    zip.close();
    EXPECT_EQ(unzipTest(dir / "parts.zip"), 0);
    json entries = dumpArchive(dir / "parts.zip")["entries"];
    ASSERT_EQ(entries.size(), 2u);
    for (const json& e : entries) {
        EXPECT_EQ(e["data_hex"], toHex("abcdef")) << e.dump();
        EXPECT_EQ(e["CRC"], crcOf("abcdef"));
    }
}

// The expected tuples assume the Central European zone that cet holds for the test: UTC+1 in
// winter and UTC+2 in summer. Out-of-range times are clamped to the earliest or latest date the
// format can hold. NaN falls to the earliest date.
TEST(ZipFileWrite, DatesAreWrittenAsLocalTimeAndHeldToTheFormatsRange) {
    TempDir dir;
    CentralEuropeanTime cet;
    struct Case {
        const char* name;
        double seconds;
        json expected;
    } cases[] = {
        {"summer", 1626250830, {2021, 7, 14, 10, 20, 30}},          // 08:20:30 UTC, UTC+2
        {"winter", 1609887598, {2021, 1, 5, 23, 59, 58}},           // 22:59:58 UTC, UTC+1
        {"odd-second", 1609887599, {2021, 1, 5, 23, 59, 58}},       // two-second steps
        {"before-1980", 0, {1980, 1, 1, 0, 0, 0}},                  // 1970
        {"far-past", -1e12, {1980, 1, 1, 0, 0, 0}},
        {"after-2107", 4.2e9, {2107, 12, 31, 23, 59, 58}},           // 2103 is fine, see below
        {"far-future", 1e15, {2107, 12, 31, 23, 59, 58}},
        {"not-a-number", std::nan(""), {1980, 1, 1, 0, 0, 0}},
    };
    // 4.2e9 seconds is 2103-02-04: inside the range after all.
    cases[5].expected = localDateTime(4.2e9);
    ZipFile zip(dir / "dates.zip", ZipFileMode::Create);
    // Each entry's name doubles as its contents, so only the date differs in what is checked.
    for (const auto& c : cases) writeEntry(zip, c.name, c.name, ZipCompressionLevel::Default, platform::Date{c.seconds});
    zip.close();
    EXPECT_EQ(unzipTest(dir / "dates.zip"), 0);
    json entries = dumpArchive(dir / "dates.zip")["entries"];
    ASSERT_EQ(entries.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(entries[i]["date_time"], cases[i].expected) << cases[i].name;
}

// With no date given, the entry takes the current time from the clock. ManualTimeScope pins that
// time, so the local summer time 10:20:30 can be expected exactly.
TEST(ZipFileWrite, TheVariantWithoutADateTakesTheClocksNow) {
    TempDir dir;
    CentralEuropeanTime cet;
    platform::ManualTimeScope time(1626250830);  // 2021-07-14 10:20:30 in summer time
    ZipFile zip(dir / "now.zip", ZipFileMode::Create);
    auto stream = zip.writeFileInZipWithName("now.txt", ZipCompressionLevel::Default);
    stream->writeData(platform::toData("now"));
    stream->finishedWriting();
    zip.close();
    json entries = dumpArchive(dir / "now.zip")["entries"];
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["date_time"], json({2021, 7, 14, 10, 20, 30}));
}

// A Create-mode archive closed with no entries must still be readable by Python and by the wrapper
// in Unzip mode, with zero entries.
TEST(ZipFileWrite, AnArchiveWithoutEntriesIsValid) {
    TempDir dir;
    {
        ZipFile zip(dir / "empty.zip", ZipFileMode::Create);
        zip.close();
    }
    EXPECT_TRUE(dumpArchive(dir / "empty.zip")["entries"].empty());
    ZipFile zip(dir / "empty.zip", ZipFileMode::Unzip);
    EXPECT_EQ(zip.numFilesInZip(), 0u);
    zip.close();
}

// makeArchive builds the starting archive from a JSON list of entries, here an empty list. Append
// mode must then add to it.
TEST(ZipFileAppend, AddsEntriesToAnArchiveWithoutEntries) {
    TempDir dir;
    makeArchive(dir / "e.zip", json::array());
    ZipFile zip(dir / "e.zip", ZipFileMode::Append);
    writeEntry(zip, "first", "first entry", ZipCompressionLevel::Default);
    zip.close();
    expectArchiveHolds(dir / "e.zip", {{"first", "first entry"}});
}

// Create mode truncates an existing file, so the old entry must be gone rather than kept beside
// the new one.
TEST(ZipFileWrite, CreateReplacesAnExistingFile) {
    TempDir dir;
    makeArchive(dir / "old.zip", json::array({{{"name", "old"}, {"text", "old"}}}));
    ZipFile zip(dir / "old.zip", ZipFileMode::Create);
    writeEntry(zip, "new", "new", ZipCompressionLevel::Default);
    zip.close();
    expectArchiveHolds(dir / "old.zip", {{"new", "new"}});
}

// Append keeps the entries the other tool wrote, in their order, and adds the new ones after them,
// whatever their level.
TEST(ZipFileAppend, AddsEntriesToAnArchiveMadeByPython) {
    TempDir dir;
    makeArchive(dir / "a.zip", json::array({{{"name", "mimetype"}, {"text", "application/zip"}, {"method", "stored"}},
                                            {{"name", "content.xml"}, {"text", repeated("<x/>", 5000)}}}));
    {
        ZipFile zip(dir / "a.zip", ZipFileMode::Append);
        EXPECT_EQ(zip.mode(), ZipFileMode::Append);
        writeEntry(zip, "Pictures/new.png", noise(20000, 7), ZipCompressionLevel::None);
        writeEntry(zip, "meta.xml", "<meta/>", ZipCompressionLevel::Best);
        zip.close();
    }
    expectArchiveHolds(dir / "a.zip", {{"mimetype", "application/zip"},
                                       {"content.xml", repeated("<x/>", 5000)},
                                       {"Pictures/new.png", noise(20000, 7)},
                                       {"meta.xml", "<meta/>"}});

    // A second round on the archive just written.
    {
        // Appending again, now to an archive the wrapper itself wrote, puts the new entry last.
        // That is why it is expected at index 4.
        ZipFile zip(dir / "a.zip", ZipFileMode::Append);
        writeEntry(zip, "styles.xml", "<styles/>", ZipCompressionLevel::Default);
        zip.close();
    }
    EXPECT_EQ(unzipTest(dir / "a.zip"), 0);
    ZipFile zip(dir / "a.zip", ZipFileMode::Unzip);
    auto infos = zip.listFileInZipInfos();
    ASSERT_EQ(infos.size(), 5u);
    EXPECT_EQ(infos[4].name(), "styles.xml");
    EXPECT_EQ(readEntry(zip, "content.xml"), repeated("<x/>", 5000));
    EXPECT_EQ(readEntry(zip, "styles.xml"), "<styles/>");
    zip.close();
}

// Asking for a password-protected entry throws ZIP_PARAMERROR. The refused open must leave nothing
// behind, so the next plain entry and the closed archive contain only plain.txt.
TEST(ZipFileWrite, PasswordEntriesAreRefusedAndTheArchiveStaysSound) {
    TempDir dir;
    const std::string data = "secret data";
    ZipFile zip(dir / "pw.zip", ZipFileMode::Create);
    expectZipException(
        [&] {
            zip.writeFileInZipWithName("secret.txt", platform::Date{1.6e9}, ZipCompressionLevel::Default,
                                       std::string_view("pw"), crcOf(data));
        },
        "Error in opening 'secret.txt' in zipfile", ZIP_PARAMERROR);
    writeEntry(zip, "plain.txt", "plain", ZipCompressionLevel::Default);
    zip.close();
    expectArchiveHolds(dir / "pw.zip", {{"plain.txt", "plain"}});
}

TEST(ZipFileWrite, ThePasswordVariantWithoutPasswordWritesAPlainEntry) {
    TempDir dir;
    ZipFile zip(dir / "np.zip", ZipFileMode::Create);
    // With std::nullopt as the password, the CRC argument of 0 has no effect on the result and a
    // normal entry is written.
    auto stream = zip.writeFileInZipWithName("plain.txt", platform::Date{1.6e9}, ZipCompressionLevel::None,
                                             std::nullopt, 0);
    stream->writeData(platform::toData("plain"));
    stream->finishedWriting();
    zip.close();
    expectArchiveHolds(dir / "np.zip", {{"plain.txt", "plain"}});
    // Bit 0 of the general-purpose flags marks an encrypted entry. It must be clear here.
    EXPECT_EQ(dumpArchive(dir / "np.zip")["entries"][0]["flag_bits"].get<int>() & 1, 0);
}

// Each refused open must throw with the underlying code, and the archive must still accept a valid
// entry afterwards. Levels outside zlib's range come back as Z_STREAM_ERROR. Bad names come back
// as ZIP_PARAMERROR.
TEST(ZipFileWrite, EntriesTheLibraryRefusesRaiseWithItsCode) {
    TempDir dir;
    ZipFile zip(dir / "bad.zip", ZipFileMode::Create);
    struct Case {
        std::string name;
        ZipCompressionLevel level;
        int code;
    } cases[] = {
        {"level12", static_cast<ZipCompressionLevel>(12), Z_STREAM_ERROR},
        {"level-5", static_cast<ZipCompressionLevel>(-5), Z_STREAM_ERROR},
        {std::string("nul\0inside", 10), ZipCompressionLevel::Default, ZIP_PARAMERROR},
        {repeated("n", 70000), ZipCompressionLevel::Default, ZIP_PARAMERROR},  // beyond the format's 65535
    };
    for (const auto& c : cases) {
        // Trimmed to 20 characters so the 70000-character name does not flood the failure output.
        SCOPED_TRACE(c.name.substr(0, 20));
        expectZipException([&] { zip.writeFileInZipWithName(c.name, platform::Date{1.6e9}, c.level); },
                           "Error in opening '" + c.name + "' in zipfile", c.code);
    }
    writeEntry(zip, "good", "good data", ZipCompressionLevel::Default);
    zip.close();
    expectArchiveHolds(dir / "bad.zip", {{"good", "good data"}});
}

TEST(ZipFileWrite, AWriteStreamWhoseEntryWasEndedRaisesInsteadOfWritingIntoTheNext) {
    TempDir dir;
    ZipFile zip(dir / "s.zip", ZipFileMode::Create);
    auto first = zip.writeFileInZipWithName("first", platform::Date{1.6e9}, ZipCompressionLevel::Default);
    first->writeData(platform::toData("first data"));
    // Opening a second entry ends the first one. From then on, the first stream must refuse to
    // write or close rather than add bytes to the second entry.
    auto second = zip.writeFileInZipWithName("second", platform::Date{1.6e9}, ZipCompressionLevel::Default);
    expectZipException([&] { first->writeData(platform::toData("stray")); },
                       "Error in writing 'first' in the zipfile", ZIP_PARAMERROR);
    expectZipException([&] { first->finishedWriting(); }, "Error in closing 'first' in the zipfile", ZIP_PARAMERROR);
    second->writeData(platform::toData("second data"));
    second->finishedWriting();
    // A stream that has finished writing refuses further data. After zip.close(), finishing again
    // is refused as well.
    expectZipException([&] { second->writeData(platform::toData("late")); },
                       "Error in writing 'second' in the zipfile", ZIP_PARAMERROR);
    zip.close();
    expectZipException([&] { second->finishedWriting(); }, "Error in closing 'second' in the zipfile",
                       ZIP_PARAMERROR);
    // None of the refused calls may have changed what either entry holds.
    expectArchiveHolds(dir / "s.zip", {{"first", "first data"}, {"second", "second data"}});
}

// Destroying the ZipFile without close() must still finish the archive. The entry left open is
// ended with the bytes written so far ("half"), and a central directory is written so other tools
// can read it.
TEST(ZipFileWrite, AnArchiveDestroyedWithoutCloseGetsItsCentralDirectory) {
    TempDir dir;
    {
        ZipFile zip(dir / "unclosed.zip", ZipFileMode::Create);
        writeEntry(zip, "done", "finished entry", ZipCompressionLevel::Default);
        // An entry still open is ended with what it has.
        auto open = zip.writeFileInZipWithName("open", platform::Date{1.6e9}, ZipCompressionLevel::Default);
        open->writeData(platform::toData("half"));
    }
    expectArchiveHolds(dir / "unclosed.zip", {{"done", "finished entry"}, {"open", "half"}});
}

TEST(ZipFileWrite, WriteFailuresOfTheDeviceRaiseWithTheLibrarysCode) {
    // /dev/full accepts opening but fails every write with ENOSPC. The test is skipped where that
    // device does not exist.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ZipFile zip("/dev/full", ZipFileMode::Create);
    auto stream = zip.writeFileInZipWithName("big.bin", platform::Date{1.6e9}, ZipCompressionLevel::None);
    // More than the library buffers, so that it has to write to the device.
    expectZipException([&] { stream->writeData(platform::toData(noise(1 << 20, 3))); },
                       "Error in writing 'big.bin' in the zipfile", ZIP_ERRNO);
    expectZipException([&] { stream->finishedWriting(); }, "Error in closing 'big.bin' in the zipfile", ZIP_ERRNO);
    // Finishing the entry and closing the archive each fail with ZIP_ERRNO. Afterwards the archive
    // counts as closed, so a second close() does nothing and does not throw.
    expectZipException([&] { zip.close(); }, "Error in closing '/dev/full'", ZIP_ERRNO);
    // Closed for good, even though closing failed.
    EXPECT_NO_THROW(zip.close());
}
