/*
 * Tests for the response readers and three connection helpers. Data and file responses are read in
 * pieces through readDataOfLength, starting from an offset that setOffset moves and that is
 * clamped to the end. A file response opens only regular files and keeps reading the file it
 * opened, even after that file is renamed. parseRanges turns a Range header into offset and length
 * pairs, or refuses it. filePathForURI maps request targets into the document root, and
 * dateAsString formats dates the same way under any locale.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <limits>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "httpserver/HTTPConnection.h"
#include "httpserver/HTTPDataResponse.h"
#include "httpserver/HTTPFileResponse.h"
#include "httpserver/HTTPServer.h"
#include "platform/URL.h"

using platform::toData;
using platform::toString;

namespace {

// Reads until the response returns an empty piece and records each piece's size; the guard caps
// the loop at 100 reads, so a response that never returns empty fails the comparison instead of
// hanging the test.
std::vector<std::size_t> pieceSizes(HTTPResponse& response, std::uint32_t pieceSize) {
    std::vector<std::size_t> sizes;
    for (int guard = 0; guard < 100; ++guard) {
        const auto piece = response.readDataOfLength(pieceSize);
        if (piece.empty()) break;
        sizes.push_back(piece.size());
    }
    return sizes;
}

}  // namespace

TEST(HTTPDataResponse, ReadsInPiecesFromAMovableOffset) {
    HTTPDataResponse response(toData("0123456789"));
    EXPECT_EQ(response.contentLength(), 10u);
    // With 10 bytes and pieces of 4, the reads return 4, 4, then the 2 that remain, and the offset
    // stops at the end.
    EXPECT_EQ(pieceSizes(response, 4), (std::vector<std::size_t>{4, 4, 2}));
    EXPECT_EQ(response.offset(), 10u);

    // Asking for 100 bytes at offset 7 returns only the 3 that remain.
    response.setOffset(7);
    EXPECT_EQ(toString(response.readDataOfLength(100)), "789");
    response.setOffset(3);
    EXPECT_EQ(toString(response.readDataOfLength(2)), "34");
    EXPECT_EQ(response.offset(), 5u);
    // A position past the end is the end.
    response.setOffset(1000);
    EXPECT_EQ(response.offset(), 10u);
    EXPECT_TRUE(response.readDataOfLength(5).empty());
}

TEST(HTTPFileResponse, ReadsTheFileItOpened) {
    testsupport::TempDir dir;
    const auto path = dir / "f.txt";
    testsupport::writeFile(path, "abcdefghij");
    HTTPFileResponse response(path);
    ASSERT_TRUE(response.isOpen());
    EXPECT_EQ(response.filePath(), path);
    EXPECT_EQ(response.contentLength(), 10u);
    EXPECT_EQ(pieceSizes(response, 4), (std::vector<std::size_t>{4, 4, 2}));
    response.setOffset(8);
    EXPECT_EQ(toString(response.readDataOfLength(4)), "ij");

    // The length is asked again each time; a renamed file is still the one read.
    testsupport::writeFile(dir / "other", "");
    // The opened file is moved away and a new three-byte file takes its old path; a length of 10
    // and the text "abc" show the response still reads the moved file.
    std::filesystem::rename(path, dir / "moved.txt");
    testsupport::writeFile(path, "new");
    EXPECT_EQ(response.contentLength(), 10u);
    response.setOffset(0);
    EXPECT_EQ(toString(response.readDataOfLength(3)), "abc");
    ::truncate((dir / "moved.txt").c_str(), 2);
    // Truncating the moved file to 2 bytes changes the reported length at once; the offset is 3
    // after reading "abc", which is past the new end, so the next read is empty.
    EXPECT_EQ(response.contentLength(), 2u);
    EXPECT_EQ(toString(response.readDataOfLength(100)), "");
}

TEST(HTTPFileResponse, OnlyRegularFilesOpen) {
    testsupport::TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);  // opening it must not block
    // A directory, a FIFO and a missing path all fail to open, and afterwards report zero length
    // and empty reads.
    for (const char* name : {"folder", "pipe", "missing"}) {
        HTTPFileResponse response(dir / name);
        EXPECT_FALSE(response.isOpen()) << name;
        EXPECT_EQ(response.contentLength(), 0u) << name;
        EXPECT_TRUE(response.readDataOfLength(10).empty()) << name;
    }
    // An empty regular file still opens, so isOpen tells it apart from a failed open that also
    // reports zero length.
    testsupport::writeFile(dir / "empty", "");
    HTTPFileResponse empty(dir / "empty");
    EXPECT_TRUE(empty.isOpen());
    EXPECT_EQ(empty.contentLength(), 0u);
}

// Each accepted range is {offset, length}. For example "2-4" gives {2, 3} because 4 - 2 + 1 = 3,
// "6-" on 10 bytes gives {6, 4}, and the suffix "-1" gives the last byte {9, 1}. std::nullopt
// means the header is refused.
TEST(HTTPConnectionRanges, ParsesTheFormsAndRefusesTheRest) {
    using R = std::vector<DDRange>;
    // With kMax as the content length, the last case can name offset kMax - 1 with length 1
    // without either value wrapping.
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* header;
        std::uint64_t length;
        std::optional<R> expected;
    };
    const std::vector<Case> cases = {
        {"bytes=0-0", 10, R{{0, 1}}},
        {"bytes=0-0,-1", 10, R{{0, 1}, {9, 1}}},
        {" Bytes = 2-4 , 6- ", 10, R{{2, 3}, {6, 4}}},
        {"bytes=-10", 10, R{{0, 10}}},
        {"bytes=5", 10, R{{5, 1}}},
        {"bytes=0-4,5-9", 10, R{{0, 5}, {5, 5}}},  // adjacent is allowed
        {"bytes=8-9,0-1", 10, R{{8, 2}, {0, 2}}},  // request order kept
        {"bytes=0-9", 10, R{{0, 10}}},
        // Refused: the whole content is sent instead.
        {"bytes=5-2", 10, std::nullopt},
        {"items=0-1", 10, std::nullopt},
        {"bytes 0-1", 10, std::nullopt},
        {"bytes=0-5,3-7", 10, std::nullopt},  // overlapping
        {"bytes=0-1,0-1", 10, std::nullopt},
        {"bytes=0-10", 10, std::nullopt},     // past the end
        {"bytes=10-", 10, std::nullopt},
        {"bytes=-11", 10, std::nullopt},
        {"bytes=-0", 10, std::nullopt},
        {"bytes=10", 10, std::nullopt},
        {"bytes=0-0", 0, std::nullopt},       // nothing to range over
        {"bytes=", 10, std::nullopt},
        {"bytes=0-1,", 10, std::nullopt},
        {"bytes=-", 10, std::nullopt},
        {"bytes=+1-2", 10, std::nullopt},     // digits only
        {"bytes=1-2x", 10, std::nullopt},
        {"bytes=0x1-2", 10, std::nullopt},
        {"bytes=1 -2", 10, std::nullopt},
        {"bytes=5-18446744073709551615", 10, std::nullopt},
        {"bytes=0-18446744073709551615", kMax, std::nullopt},  // B + 1 would wrap to a length of 0
        {"bytes=5-18446744073709551616", kMax, std::nullopt},  // beyond 64 bits
        {"bytes=-18446744073709551615", 10, std::nullopt},
        {"bytes=18446744073709551614-18446744073709551614", kMax, R{{kMax - 1, 1}}},
    };
    for (const auto& c : cases) {
        // The header and the length are printed so that a failing case can be identified.
        EXPECT_EQ(HTTPConnection::parseRanges(c.header, c.length), c.expected) << c.header << " / " << c.length;
    }
}

TEST(HTTPConnectionPaths, TargetsResolveInsideTheDocumentRootOnly) {
    testsupport::TempDir dir;
    const auto root = dir / "Documents";
    std::filesystem::create_directories(root / "sub");
    HTTPServer server;
    auto connection = std::make_shared<HTTPConnection>(AsyncSocket::create(), &server);
    // Before a document root is set, every target resolves to nothing.
    EXPECT_EQ(connection->filePathForURI("/a.txt"), std::nullopt) << "no document root";
    server.setDocumentRoot(platform::URL::fileURL(root, true));

    // With a root set, the cases show percent-decoding, dropped query strings, resolved dot
    // segments and a trailing slash mapped to index.html. They also show the refusal of anything
    // that leaves the root or is not a plain path.
    struct Case {
        const char* uri;
        std::optional<std::filesystem::path> expected;
    };
    const std::vector<Case> cases = {
        {"/a.txt", root / "a.txt"},
        {"//a.txt", root / "a.txt"},
        {"/sub/b%20c.txt", root / "sub" / "b c.txt"},
        {"/sub/b.txt?x=1&y=/../../z", root / "sub" / "b.txt"},
        {"/sub/", root / "sub" / "index.html"},
        {"/sub", root / "sub"},
        {"/sub/../a.txt", root / "a.txt"},
        {"/%C3%A9t%C3%A9.txt", root / "\xc3\xa9t\xc3\xa9.txt"},
        // Out of the root, however spelt.
        {"/", std::nullopt},  // "/index.html" of the file system
        {"/../x", std::nullopt},
        {"/sub/../../x", std::nullopt},
        {"/%2e%2e/x", std::nullopt},
        {"/sub/%2E%2E/%2e%2e/x", std::nullopt},
        {"/..%2fx", std::nullopt},
        {"/..%2f..%2fetc%2fpasswd", std::nullopt},
        {"/../Documents2/x", std::nullopt},
        {"/a%00.txt", std::nullopt},
        {"http://evil/a.txt", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"/a\\b", std::nullopt},  // no URL
    };
    for (const auto& c : cases) EXPECT_EQ(connection->filePathForURI(c.uri), c.expected) << c.uri;
}

TEST(HTTPConnection, DatesAreEnglishWhateverTheLocale) {
    // The C library's locale must not leak into the header.
    const char* old = std::setlocale(LC_TIME, nullptr);
    // The locale name is copied into a std::string because the pointer setlocale returns may be
    // overwritten by the next setlocale call.
    const std::string saved = old ? old : "C";
    std::setlocale(LC_TIME, "de_DE.UTF-8");  // may not exist; the check holds either way
    // The expected text is English whether or not the German locale was installed, since a failed
    // setlocale leaves the current one in place.
    EXPECT_EQ(HTTPConnection::dateAsString(platform::Date{784111777}), "Sun, 06 Nov 1994 08:49:37 GMT");
    std::setlocale(LC_TIME, saved.c_str());
}
