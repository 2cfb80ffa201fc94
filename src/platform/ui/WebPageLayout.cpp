/*
 * Lays the page's lines out on a grid of fixed cells. The constructor counts each line's code
 * points, wraps them at columns_ cells per row and records the row each line starts on. hitTest
 * then turns a point into a row, a line and a byte offset, and finally into a picture or a link
 * whose span holds that offset. rectOfCharacter does the reverse, and the pointOf methods apply it
 * to the start of a span. Lines are read only at construction; links and pictures are read on each
 * query.
 */
#include "WebPageLayout.h"

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

// The byte offsets at which the code points of UTF-8 text begin.
std::vector<std::size_t> characterStarts(const std::string& text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A byte starts a code point unless it is a continuation byte (10xxxxxx); for example "é"
        // (C3 A9) yields one start, at 0.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    return starts;
}

}  // namespace

WebPageLayout::WebPageLayout(const WebPage& page, double width) : page_(page), width_(width) {
    // A width of 100 gives floor(12.5) = 12 columns. A width of zero, a negative width or NaN
    // fails the test and falls to one column.
    double fit = width > 0 ? std::floor(width / kCharacterWidth) : 0;
    // Capping at 1e9 keeps the cast to size_t in range for huge widths.
    columns_ = fit >= 1 ? static_cast<std::size_t>(std::min(fit, 1e9)) : 1;
    for (const auto& line : page.lines()) {
        firstRow_.push_back(rows_);
        characters_.push_back(characterStarts(line));
        std::size_t count = characters_.back().size();
        // Rounds up and takes at least one row, so an empty line still gets one; 25 characters in
        // 12 columns take 3 rows.
        rows_ += std::max<std::size_t>(1, (count + columns_ - 1) / columns_);
    }
}

CGSize WebPageLayout::contentSize() const {
    return {std::max(width_, 0.0), static_cast<double>(rows_) * kLineHeight};
}

WebPageLayout::Hit WebPageLayout::hitTest(CGPoint point) const {
    Hit hit;
    // The negated test also turns away NaN coordinates.
    if (!(point.x >= 0 && point.y >= 0) || firstRow_.empty()) return hit;
    double rowValue = std::floor(point.y / kLineHeight);
    if (rowValue >= static_cast<double>(rows_)) return hit;
    auto row = static_cast<std::size_t>(rowValue);
    // With firstRow_ {0, 3, 4} and row 3, upper_bound stops at index 2, so the line is 1.
    // firstRow_[0] is 0, so the subtraction never wraps.
    auto line = static_cast<std::size_t>(std::upper_bound(firstRow_.begin(), firstRow_.end(), row) - firstRow_.begin()) - 1;
    hit.line = line;
    double columnValue = std::floor(point.x / kCharacterWidth);
    // A point right of the last cell is in the line but on no character.
    if (columnValue >= static_cast<double>(columns_)) return hit;
    std::size_t index = (row - firstRow_[line]) * columns_ + static_cast<std::size_t>(columnValue);
    const auto& characters = characters_[line];
    if (index >= characters.size()) return hit;
    std::size_t column = characters[index];
    const auto& pictures = page_.pictures();
    // Pictures are checked before links, so a picture inside a link reports both.
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        if (pictures[i].span && pictures[i].span->contains(line, column)) {
            hit.picture = i;
            hit.link = pictures[i].link;
            return hit;
        }
    }
    const auto& links = page_.links();
    for (std::size_t i = 0; i < links.size(); ++i) {
        if (links[i].span && links[i].span->contains(line, column)) {
            hit.link = i;
            return hit;
        }
    }
    return hit;
}

double WebPageLayout::topOfLine(std::size_t line) const {
    // A line past the end maps to rows_, the bottom of the content.
    std::size_t row = line < firstRow_.size() ? firstRow_[line] : rows_;
    return static_cast<double>(row) * kLineHeight;
}

std::optional<CGRect> WebPageLayout::rectOfCharacter(std::size_t line, std::size_t column) const {
    if (line >= characters_.size()) return std::nullopt;
    const auto& characters = characters_[line];
    auto at = std::lower_bound(characters.begin(), characters.end(), column);
    // Only offsets where a code point starts have a cell; an offset inside a multibyte character
    // gives nothing.
    if (at == characters.end() || *at != column) return std::nullopt;
    auto index = static_cast<std::size_t>(at - characters.begin());
    // Index 25 with 12 columns lands two rows below the line's first row, in cell 1.
    std::size_t row = firstRow_[line] + index / columns_;
    std::size_t cell = index % columns_;
    return CGRectMake(static_cast<double>(cell) * kCharacterWidth, static_cast<double>(row) * kLineHeight, kCharacterWidth,
                      kLineHeight);
}

std::optional<CGPoint> WebPageLayout::pointOfSpan(const std::optional<WebPage::TextSpan>& span) const {
    if (!span) return std::nullopt;
    auto rect = rectOfCharacter(span->line, span->column);
    if (!rect) return std::nullopt;
    return CGPoint{rect->midX(), rect->midY()};
}

std::optional<CGPoint> WebPageLayout::pointOfLink(std::size_t index) const {
    if (index >= page_.links().size()) return std::nullopt;
    return pointOfSpan(page_.links()[index].span);
}

std::optional<CGPoint> WebPageLayout::pointOfPicture(std::size_t index) const {
    if (index >= page_.pictures().size()) return std::nullopt;
    return pointOfSpan(page_.pictures()[index].span);
}

}  // namespace platform
