#pragma once

// Where the text of a web view's page lies: the headless stand-in for the
// page's rendering, which tells what is under a point.
//
// The page's lines (WebPage::lines) stand one under the other from the
// page's top-left corner, each kLineHeight points high, every character
// (code point) kCharacterWidth points wide. A line longer than the width
// goes on in the next row (it breaks at any character); an empty line still
// takes a row. The coordinates are the page's: at this layout's scale one
// point of the web view is one pixel of the page. A link or a picture lies
// where its text does (WebPage::TextSpan); a picture without alternative
// text shows nothing and lies nowhere.

#include <cstddef>
#include <optional>
#include <vector>

#include "Geometry.h"
#include "WebPage.h"

namespace platform {

class WebPageLayout {
public:
    static constexpr double kLineHeight = 20;
    static constexpr double kCharacterWidth = 8;

    // Lays the page out in the width (points). The layout refers to the page,
    // which must outlive it.
    WebPageLayout(const WebPage& page, double width);

    // Characters in one row (at least one).
    std::size_t columns() const { return columns_; }
    std::size_t rows() const { return rows_; }
    // The width, and the height of all rows.
    CGSize contentSize() const;

    struct Hit {
        std::optional<std::size_t> line;     // the line of text under the point
        std::optional<std::size_t> link;     // the link there (index into WebPage::links)
        std::optional<std::size_t> picture;  // the picture there (index into WebPage::pictures)
    };
    // What lies at the point. A point in a line's row but past its last
    // character is in that line, on no link; a point below the last row is
    // in no line. A picture in a link names its link too.
    Hit hitTest(CGPoint point) const;

    // The top of the line's first row; the height of all rows for a line
    // past the last one.
    double topOfLine(std::size_t line) const;

    // The cell of the character that begins at byte `column` of the line;
    // nothing when no character begins there.
    std::optional<CGRect> rectOfCharacter(std::size_t line, std::size_t column) const;
    // The middle of the first character of a link or a picture: a point that
    // hits it. Nothing when it shows no text.
    std::optional<CGPoint> pointOfLink(std::size_t index) const;
    std::optional<CGPoint> pointOfPicture(std::size_t index) const;

private:
    std::optional<CGPoint> pointOfSpan(const std::optional<WebPage::TextSpan>& span) const;

    const WebPage& page_;
    double width_;
    std::size_t columns_ = 1;
    std::size_t rows_ = 0;
    // Per line: its first row, and the byte offset of each of its characters.
    std::vector<std::size_t> firstRow_;
    std::vector<std::vector<std::size_t>> characters_;
};

}  // namespace platform
