// The OpenDocument packages made by an office suite open, list and read
// as Python's zipfile sees them.

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ZipTestSupport.h"
#include "zip/ZipFile.h"

using namespace ziptest;

// The parameter is a fixture file name under odf/.
class ZipOpenDocument : public ::testing::TestWithParam<const char*> {};

TEST_P(ZipOpenDocument, OpensListsAndReadsLikePython) {
    auto path = testsupport::fixture(std::string("odf/") + GetParam());
    // Python's listing is the reference, and it is compared index by index, so the wrapper must
    // keep the central directory order.
    json expected = dumpArchive(path)["entries"];
    ASSERT_FALSE(expected.empty());

    ZipFile zip(path, ZipFileMode::Unzip);
    auto infos = zip.listFileInZipInfos();
    ASSERT_EQ(infos.size(), expected.size());
    for (std::size_t i = 0; i < infos.size(); ++i) {
        SCOPED_TRACE(infos[i].name());
        EXPECT_EQ(infos[i].name(), expected[i]["name"].get<std::string>());
        // length() is checked against the uncompressed size and size() against the compressed
        // size.
        EXPECT_EQ(infos[i].length(), expected[i]["file_size"].get<std::uint64_t>());
        EXPECT_EQ(infos[i].size(), expected[i]["compress_size"].get<std::uint64_t>());
        EXPECT_EQ(infos[i].crc32(), expected[i]["CRC"].get<std::uint64_t>());
        EXPECT_FALSE(infos[i].crypted());
    }
    // The package starts with its type, stored without compression.
    EXPECT_EQ(infos[0].name(), "mimetype");
    EXPECT_EQ(infos[0].level(), ZipCompressionLevel::None);
    // rfind with position 0 only matches at the start, so this checks a prefix.
    EXPECT_EQ(readEntry(zip, "mimetype").rfind("application/vnd.oasis.opendocument.", 0), 0u);

    // Read the way the conversion does: locate, then a 256-byte buffer.
    for (const json& e : expected) {
        SCOPED_TRACE(e["name"].get<std::string>());
        // A 256-byte buffer makes larger entries take several reads, and the result is compared as
        // hex against Python's data_hex.
        EXPECT_EQ(toHex(readEntry(zip, e["name"], 256)), e["data_hex"].get<std::string>());
    }
    EXPECT_TRUE(zip.locateFileInZip("content.xml"));
    EXPECT_TRUE(zip.locateFileInZip("styles.xml"));
    // Lookup is case-sensitive: "Content.xml" must not match "content.xml".
    EXPECT_FALSE(zip.locateFileInZip("Content.xml"));
    zip.close();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ZipOpenDocument,
                         ::testing::Values("lab-notes.odt", "expenses.ods", "kickoff-slides.odp"),
                         [](const auto& info) {
                             std::string name = info.param;
                             // gtest names allow only letters, digits and underscores, so
                             // "lab-notes.odt" becomes "lab_notes_odt".
                             for (auto& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });
