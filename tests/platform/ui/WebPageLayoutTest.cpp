// Where a page's links and pictures lie in its text, and what a point of the
// text layout hits: plain links, pictures in links, pictures without
// alternative text, links over two lines, wrapped rows and characters of
// several bytes; how lists, tables and headings are laid out as lines.

#include <gtest/gtest.h>

#include "platform/ui/WebPageLayout.h"

using namespace platform;
using Span = WebPage::TextSpan;

namespace {

// Wraps a body fragment in a complete HTML document read as UTF-8 text/html, so each test writes
// only the markup it checks.
WebPage html(const std::string& body) {
    return WebPage::fromContent(toData("<!DOCTYPE html><html><body>" + body + "</body></html>"), "text/html", "utf-8", "");
}

// The middle of the cell of character `index` of row `row`.
CGPoint cell(std::size_t index, std::size_t row) {
    // Aiming at the middle keeps the point clear of the edges between cells; with the 8 by 20
    // point cells the layout tests expect, cell(5, 0) is (44, 10).
    return {(static_cast<double>(index) + 0.5) * WebPageLayout::kCharacterWidth,
            (static_cast<double>(row) + 0.5) * WebPageLayout::kLineHeight};
}

// Three paragraphs give four lines, because the <br> inside the last link starts a new line;
// pictures show as their alternative text in brackets, and the third picture has none.
const char* kPage = R"(<p>Read <a href="/a.pdf">the report</a> now</p>
<p><a href="/big.png"><img src="/small.png" alt="chart"></a> and <img src="pic.jpg" alt="photo"> <img src="noalt.gif"></p>
<p><a href="/two">one<br>two</a></p>)";

}  // namespace

TEST(WebPageText, LinksAndPicturesKnowWhereTheirTextIs) {
    WebPage page = html(kPage);
    ASSERT_EQ(page.lines(), (std::vector<std::string>{"Read the report now", "[chart] and [photo]", "one", "two"}));
    ASSERT_EQ(page.links().size(), 3u);
    EXPECT_EQ(page.links()[0].href, "/a.pdf");
    // Spans read {first line, first column, last line, end column}, with the end column just past
    // the last byte: "Read " takes columns 0 to 4, so "the report" covers 5 up to 15.
    EXPECT_EQ(page.links()[0].span, (Span{0, 5, 0, 15})) << "the blank before the link is not part of it";
    EXPECT_EQ(page.links()[1].href, "/big.png");
    EXPECT_EQ(page.links()[1].text, "chart") << "a picture link is named by the picture";
    // "[chart]" is seven bytes, so the picture link ends at column 7.
    EXPECT_EQ(page.links()[1].span, (Span{1, 0, 1, 7}));
    EXPECT_EQ(page.links()[2].span, (Span{2, 0, 3, 3})) << "a link over two lines";

    ASSERT_EQ(page.pictures().size(), 3u);
    EXPECT_EQ(page.pictures()[0].src, "/small.png");
    // link is an index into links(): the picture inside the "/big.png" anchor points at entry 1,
    // and its span equals that link's span.
    EXPECT_EQ(page.pictures()[0].link, std::optional<std::size_t>(1));
    EXPECT_EQ(page.pictures()[0].span, (Span{1, 0, 1, 7}));
    EXPECT_EQ(page.pictures()[1].src, "pic.jpg");
    EXPECT_EQ(page.pictures()[1].alt, "photo");
    EXPECT_FALSE(page.pictures()[1].link);
    // "[chart] and " is 7 + 5 = 12 bytes, so "[photo]" covers columns 12 up to 19.
    EXPECT_EQ(page.pictures()[1].span, (Span{1, 12, 1, 19}));
    EXPECT_EQ(page.pictures()[2].src, "noalt.gif");
    EXPECT_FALSE(page.pictures()[2].span) << "a picture without alternative text shows nothing";
}

TEST(WebPageText, ListsTablesAndHeadingsReadAsOnPaper) {
    // As the document conversion writes them: list items and table cells
    // hold paragraphs of their own.
    WebPage page = html(R"(<h1>Report</h1><p>Intro</p>
<ul><li><p>Bench A</p></li><li><p>Bench B</p><ul><li><p>morning</p></li><li><p>evening</p><p>late, too</p></li></ul></li>
<li></li><li><p>Bench <a href="/c">C</a></p></li></ul>
<h2>Procedure</h2><h3>Steps</h3>
<ol start="3"><li>Calibrate</li><li value="7"><p>Rinse</p><ol><li>twice</li></ol></li><li>Record</li></ol>
<table><thead><tr><th><p>Site</p></th><th><p>Mean</p><p>pH</p></th></tr></thead>
<tbody><tr><td><p>A</p></td><td><p>6.8</p></td></tr><tr><td></td><td>7.1</td><td></td></tr></tbody></table>
<p>End</p><h4>Last</h4>)");
    // A heading is set off by one blank line from what is around it, never two in a row; nested
    // items indent two blanks a level and a further paragraph lines up under its item's text; an
    // empty item keeps only its marker; numbering starts at start, jumps to value and counts on,
    // restarting at 1 in a nested list; cells are joined by " | " and a cell's paragraphs by a
    // blank, a leading empty cell leaving the separator first and a trailing one adding nothing.
    EXPECT_EQ(page.lines(), (std::vector<std::string>{"Report",
                                                      "",
                                                      "Intro",
                                                      "- Bench A",
                                                      "- Bench B",
                                                      "  - morning",
                                                      "  - evening",
                                                      "    late, too",
                                                      "-",
                                                      "- Bench C",
                                                      "",
                                                      "Procedure",
                                                      "",
                                                      "Steps",
                                                      "",
                                                      "3. Calibrate",
                                                      "7. Rinse",
                                                      "  1. twice",
                                                      "8. Record",
                                                      "Site | Mean pH",
                                                      "A | 6.8",
                                                      "| 7.1",
                                                      "End",
                                                      "",
                                                      "Last"}));
    ASSERT_EQ(page.links().size(), 1u);
    EXPECT_EQ(page.links()[0].span, (Span{9, 8, 9, 9})) << "a link in an item lies after the marker";
}

TEST(WebPageText, SpansContainTheirBytesOnly) {
    Span two{2, 4, 4, 1};
    struct Case {
        std::size_t line, column;
        bool inside;
    } cases[] = {{2, 3, false}, {2, 4, true}, {2, 900, true}, {3, 0, true}, {4, 0, true}, {4, 1, false}, {1, 5, false}, {5, 0, false}};
    // Each case prints its line and column on failure, so the failing one is named.
    for (const auto& c : cases) EXPECT_EQ(two.contains(c.line, c.column), c.inside) << c.line << ":" << c.column;
}

TEST(WebPageLayoutTest, PointsHitTheLinkOrPictureWhoseTextIsThere) {
    WebPage page = html(kPage);
    // With 8-point characters a 320-point width gives 40 columns; each of the four lines fits one
    // row, so the content is 4 × 20 = 80 points high.
    WebPageLayout layout(page, 320);
    EXPECT_EQ(layout.columns(), 40u);
    EXPECT_EQ(layout.rows(), 4u);
    EXPECT_EQ(layout.contentSize(), CGSizeMake(320, 80));
    struct Case {
        CGPoint point;
        std::optional<std::size_t> line, link, picture;
    } cases[] = {
        {cell(5, 0), 0, 0, std::nullopt},                // "t" of "the report"
        {cell(14, 0), 0, 0, std::nullopt},               // its last character
        {cell(4, 0), 0, std::nullopt, std::nullopt},     // the blank before it
        {cell(15, 0), 0, std::nullopt, std::nullopt},    // the blank after it
        {cell(30, 0), 0, std::nullopt, std::nullopt},    // past the line's end
        {cell(3, 1), 1, 1, 0},                           // the picture in a link
        {cell(14, 1), 1, std::nullopt, 1},               // the picture on its own
        {cell(9, 1), 1, std::nullopt, std::nullopt},     // "and"
        {cell(1, 3), 3, 2, std::nullopt},                // second line of a link
        {cell(1, 4), std::nullopt, std::nullopt, std::nullopt},  // below the text
        {{-1, 5}, std::nullopt, std::nullopt, std::nullopt},
        {{5, -1}, std::nullopt, std::nullopt, std::nullopt},
        {{321, 5}, 0, std::nullopt, std::nullopt},       // right of the view, still the line's row
    };
    // A point hits a link or picture only on a character of its span; the blanks around it and the
    // row past the line's end hit the line alone, points left of or above the content hit nothing,
    // and a point right of the view still finds its row's line.
    for (const auto& c : cases) {
        auto hit = layout.hitTest(c.point);
        EXPECT_EQ(hit.line, c.line) << c.point.x << "," << c.point.y;
        EXPECT_EQ(hit.link, c.link) << c.point.x << "," << c.point.y;
        EXPECT_EQ(hit.picture, c.picture) << c.point.x << "," << c.point.y;
    }
    // A link's point is the middle of its first character's cell: "the report" starts at column 5
    // of row 0, "[photo]" at column 12 of row 1.
    EXPECT_EQ(layout.pointOfLink(0), cell(5, 0));
    EXPECT_EQ(layout.pointOfPicture(1), cell(12, 1));
    // No point for a picture without a span, nor for a link index past the end.
    EXPECT_FALSE(layout.pointOfPicture(2));
    EXPECT_FALSE(layout.pointOfLink(3));
}

TEST(WebPageLayoutTest, LongLinesWrapAndWideCharactersTakeOneCell) {
    WebPage page = html(R"(<p>Read <a href="/a.pdf">the report</a> now</p><p>Grüße <a href="x">hier</a></p>)");
    // 80 / 8 = 10 columns.
    WebPageLayout narrow(page, 80);  // ten characters a row
    EXPECT_EQ(narrow.columns(), 10u);
    // The second line has ten characters but twelve bytes; rows are counted in characters.
    EXPECT_EQ(narrow.rows(), 3u) << "19 characters take two rows, 10 take one";
    // Row 1 starts at character 10, the "e" of "report", still inside link 0; cell 6 of that row
    // is the "n" of "now".
    EXPECT_EQ(narrow.hitTest(cell(0, 1)).link, std::optional<std::size_t>(0)) << "the link goes on in the second row";
    EXPECT_EQ(narrow.hitTest(cell(6, 1)).link, std::nullopt);
    // "Grüße " is six characters but eight bytes, since "ü" and "ß" take two each, so "hier"
    // starts at byte 8 and in cell 6.
    EXPECT_EQ(narrow.hitTest(cell(6, 2)).link, std::optional<std::size_t>(1)) << "after six characters, eight bytes";
    EXPECT_EQ(narrow.hitTest(cell(5, 2)).link, std::nullopt);
    EXPECT_EQ(narrow.rectOfCharacter(1, 8), CGRectMake(48, 40, 8, 20));
    // Byte 3 is the second byte of "ü", which starts at byte 2.
    EXPECT_FALSE(narrow.rectOfCharacter(1, 3)) << "inside the bytes of a character";
    // Cell 10 lies at x 84, beyond the 80-point width; the rest of that line is in the next row,
    // not there.
    EXPECT_EQ(narrow.hitTest(cell(10, 0)).link, std::nullopt) << "past the last column";

    // 3 / 8 would give zero columns.
    WebPageLayout tiny(page, 3);
    EXPECT_EQ(tiny.columns(), 1u) << "at least one character a row";
    // A default page has no lines, so its layout has no rows and no point finds a line.
    WebPage empty;
    WebPageLayout none(empty, 320);
    EXPECT_EQ(none.rows(), 0u);
    EXPECT_FALSE(none.hitTest({1, 1}).line);
}
