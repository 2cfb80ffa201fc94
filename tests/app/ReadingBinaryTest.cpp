// Reading a document through the console of the real lantrel binary, as a
// newcomer does: a long converted document read page by page to its end, a
// word found in it, and a file put into Documents from outside that shows
// once the application is brought forward.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "BinarySupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using binarytest::runScript;
using binarytest::screenAfter;
using testsupport::TempDir;

namespace {

// The page lines ("  | ...") of a screen, without their prefix; a found
// line's mark ("|>") counts as a line too.
std::vector<std::string> pageLines(const std::string& screen) {
    std::vector<std::string> lines;
    std::regex line(R"(^  \|>? ?(.*)$)");
    std::size_t at = 0;
    while (at < screen.size()) {
        auto end = screen.find('\n', at);
        std::string text = screen.substr(at, end - at);
        std::smatch m;
        if (std::regex_match(text, m, line)) lines.push_back(m[1]);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

// "page: 2 of 20 (lines 61-120 of 1194)": page, pages, first, last, total.
std::vector<int> pageLine(const std::string& screen) {
    std::smatch m;
    if (!std::regex_search(screen, m, std::regex(R"(page: (\d+) of (\d+) \(lines (\d+)-(\d+) of (\d+)\))"))) return {};
    return {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])};
}

class ReadingBinary : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home / "Documents");
        fs::copy_file(testsupport::fixture("odf/long-manual.odt"), home / "Documents/long-manual.odt");
    }
    TempDir home;
};

TEST_F(ReadingBinary, ALongDocumentIsReadPageByPageToItsEnd) {
    std::vector<std::string> commands = {"tap long-manual.odt"};
    // Far more "next" than pages: the last ones fail and change nothing.
    for (int i = 0; i < 40; ++i) commands.push_back("next");
    commands.push_back("page all");
    // The "next" past the end fails, which makes the status 1.
    std::string out = runScript(home.path(), "", commands, nullptr, 1);
    std::string first = screenAfter(out, "tap long-manual.odt");
    auto position = pageLine(first);
    ASSERT_EQ(position.size(), 5u) << first;
    int pages = position[1], total = position[4];
    EXPECT_EQ(position[0], 1);
    EXPECT_GE(pages, 10) << "the fixture is long";
    EXPECT_EQ(position[2], 1);
    EXPECT_EQ(position[3], 60);

    // Page by page, every line comes exactly once and in order.
    std::vector<std::string> read = pageLines(first);
    std::size_t at = out.find("> next\n");
    for (int page = 2; page <= pages; ++page) {
        ASSERT_NE(at, std::string::npos);
        std::string screen = out.substr(at, out.find("\n> ", at + 1) - at);
        auto p = pageLine(screen);
        ASSERT_EQ(p.size(), 5u) << screen;
        EXPECT_EQ(p[0], page);
        EXPECT_EQ(p[2], (page - 1) * 60 + 1);
        auto lines = pageLines(screen);
        read.insert(read.end(), lines.begin(), lines.end());
        at = out.find("> next\n", at + 1);
    }
    EXPECT_EQ(static_cast<int>(read.size()), total);
    // Past the last page.
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(out.substr(at, out.find('\n', at + 7) - at), "> next\nerror: there is no next page (page " +
                                                                 std::to_string(pages) + " of " + std::to_string(pages) + ")")
        << out.substr(at, 200);
    // All of it at once: the same lines.
    std::string all = screenAfter(out, "page all");
    EXPECT_EQ(pageLines(all), read);
    EXPECT_NE(all.find("page: all " + std::to_string(total) + " lines"), std::string::npos);
}

TEST_F(ReadingBinary, FindShowsThePageHoldingTheTextAndGoesOnFromThere) {
    std::string out = runScript(home.path(), "",
                                {"tap long-manual.odt", "find SECTION 12", "find k7 |", "find K7 |", "page 1", "find k11 | 349"});
    std::string found = screenAfter(out, "find SECTION 12");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(found, m, std::regex(R"(^found "SECTION 12" in line (\d+) \(page (\d+) of (\d+)\)\n)")))
        << found;
    int line = std::stoi(m[1]), page = std::stoi(m[2]);
    EXPECT_EQ(page, (line - 1) / 60 + 1);
    // The page shown holds the line, marked.
    EXPECT_NE(found.find("  |> Section 12: "), std::string::npos) << found;
    auto position = pageLine(found);
    ASSERT_EQ(position.size(), 5u);
    EXPECT_EQ(position[0], page);
    // From the page shown on; the same text again (case ignored): the next
    // place, further down.
    std::string first = screenAfter(out, "find k7 |");
    ASSERT_TRUE(std::regex_search(first, m, std::regex(R"(^found "k7 \|" in line (\d+))"))) << first;
    int firstLine = std::stoi(m[1]);
    EXPECT_GE(firstLine, (page - 1) * 60 + 1);
    std::string again = screenAfter(out, "find K7 |");
    ASSERT_TRUE(std::regex_search(again, m, std::regex(R"(^found "K7 \|" in line (\d+))"))) << again;
    EXPECT_GT(std::stoi(m[1]), firstLine);
    // A table row is one line, its cells separated.
    std::string row = screenAfter(out, "find k11 | 349");
    EXPECT_NE(row.find("  |> k11 | 349 | Gamma orchard gamma.\n"), std::string::npos) << row;
}

TEST_F(ReadingBinary, PagingAndSearchErrorsSayWhy) {
    std::string out = runScript(home.path(), "",
                                {"next", "tap long-manual.odt", "find zebra crossing", "page 0", "page 999", "page x",
                                 "previous", "find"},
                                nullptr, 1);
    EXPECT_NE(out.find("> next\nerror: there is no text shown to page through\n"), std::string::npos) << out;
    EXPECT_NE(out.find("> find zebra crossing\nerror: \"zebra crossing\" is not in the text shown\n"), std::string::npos) << out;
    EXPECT_NE(out.find("> page 0\nerror: there is no page 0 (1 to "), std::string::npos) << out;
    EXPECT_NE(out.find("> page 999\nerror: there is no page 999 (1 to "), std::string::npos) << out;
    EXPECT_NE(out.find("> page x\nerror: page takes a page number or all\n"), std::string::npos) << out;
    EXPECT_NE(out.find("> previous\nerror: there is no previous page (page 1 of "), std::string::npos) << out;
    EXPECT_NE(out.find("> find\nerror: find what? (find TEXT)\n"), std::string::npos) << out;
}

TEST_F(ReadingBinary, AFileCopiedIntoDocumentsShowsWhenTheApplicationIsBroughtForward) {
    binarytest::LantrelProcess lantrel(home.path(), binarytest::Terminal::No);
    ASSERT_TRUE(lantrel.lineWith("long-manual.odt")) << lantrel.transcript();
    testsupport::writeFile(home / "Documents/notes.txt", "Buy milk.\n");
    lantrel.setNudging(false);
    lantrel.send("show");
    ASSERT_TRUE(lantrel.lineWith("{File.png} notes.txt", 30)) << lantrel.transcript();
    EXPECT_EQ(lantrel.quit(), 0) << lantrel.transcript();
}

}  // namespace
