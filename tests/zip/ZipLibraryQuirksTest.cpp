// Faults of the system's minizip that the wrapper works around. Each test
// calls the library directly and shows the fault; when one starts failing,
// the library was fixed and the workaround in ZipFile can go.

#include <gtest/gtest.h>

#include <cstring>

#include "TestSupport.h"
#include "ZipTestSupport.h"

using namespace ziptest;
using testsupport::TempDir;

TEST(ZipLibraryQuirks, EntriesWrittenUnderAPasswordCannotBeDecrypted) {
    TempDir dir;
    const std::string data = "secret data, secret data";
    // The entry gets password "pw", and the last argument is the CRC that minizip's traditional
    // encryption needs before any data is written, so it is computed from the whole string up
    // front.
    zipFile zip = zipOpen((dir / "pw.zip").c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    zip_fileinfo info{};
    // tm_zip holds sec, min, hour, mday, mon, year, so this is 12:00:00 on 1 January 2020, with
    // the month counted from 0.
    info.tmz_date = tm_zip{0, 0, 12, 1, 0, 2020};
    // -MAX_WBITS asks zlib for raw deflate without a zlib header, as zip entries hold it, and
    // level -1 is zlib's default.
    ASSERT_EQ(zipOpenNewFileInZip3(zip, "secret.txt", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, -1, 0,
                                   -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, "pw", crcOf(data)),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);

    json entries = dumpArchive(dir / "pw.zip", "pw")["entries"];
    ASSERT_EQ(entries.size(), 1u);
    // Bit 0 of the general purpose flags marks the entry as encrypted, so the library does record
    // the password; only the data fails to decrypt.
    EXPECT_EQ(entries[0]["flag_bits"].get<int>() & 1, 1);
    EXPECT_TRUE(entries[0].contains("error")) << "Python decrypted it: the library can encrypt after all";
    int status = -1;
    // unzip is a second, independent reader, and `-tq` exits non-zero when any entry fails its
    // test.
    testsupport::runCommand("unzip -tq -P pw " + shellQuote((dir / "pw.zip").string()) + " >/dev/null 2>&1",
                            &status);
    EXPECT_NE(status, 0) << "unzip decrypted it: the library can encrypt after all";
}

TEST(ZipLibraryQuirks, AnArchiveWithoutEntriesCannotBeOpenedToRead) {
    TempDir dir;
    makeArchive(dir / "empty.zip", json::array());
    // The archive holds no entries at all, and opening it for reading yields a null handle instead
    // of an empty listing.
    unzFile unz = unzOpen((dir / "empty.zip").c_str());
    EXPECT_EQ(unz, nullptr) << "the library opens archives without entries now";
    // The handle is closed only if the quirk is gone, so the library fix does not leak it.
    if (unz) unzClose(unz);
}

TEST(ZipLibraryQuirks, AnEncryptedEntryOpensWithoutPasswordAndYieldsCipherText) {
    TempDir dir;
    const std::string secret(3000, 's');
    testsupport::writeFile(dir / "secret.txt", secret);
    int status = -1;
    // -0 stores the entry uncompressed, so without decryption the bytes read back would be exactly
    // 3000 's' characters.
    testsupport::runCommand("cd " + shellQuote(dir.path().string()) + " && zip -q -0 -P pw enc.zip secret.txt",
                            &status);
    ASSERT_EQ(status, 0);
    unzFile unz = unzOpen((dir / "enc.zip").c_str());
    ASSERT_NE(unz, nullptr);
    ASSERT_EQ(unzGoToFirstFile(unz), UNZ_OK);
    // No password is given, yet opening the encrypted entry still reports UNZ_OK.
    ASSERT_EQ(unzOpenCurrentFile(unz), UNZ_OK);
    // The buffer is larger than the 3000-byte entry, so a single call can return all of it.
    std::string data(5000, '\0');
    int n = unzReadCurrentFile(unz, data.data(), static_cast<unsigned>(data.size()));
    ASSERT_GT(n, 0);
    data.resize(static_cast<std::size_t>(n));
    // Any byte other than 's' shows the read returned cipher text instead of the stored plain
    // text.
    EXPECT_NE(data.find_first_not_of('s'), std::string::npos);  // not the data
    unzCloseCurrentFile(unz);
    unzClose(unz);
}
