#pragma once

// What a web view shows, as text: the page's title, its text in readable
// lines and its links. HTML is parsed with libxml2's HTML parser (no network,
// no entities from outside) and turned into lines the way a reader sees the
// page: headings, paragraphs, list items and table rows on lines of their
// own, scripts and styles left out, pictures by their alternative text.
// Plain text shows as it is; pictures, PDF files and other documents show a
// one-line description, for which a file is never held in memory.
//
// For HTML pages it also keeps where each link and each picture lies in
// those lines (a TextSpan), so that a layout of the text can tell what lies
// under a point (WebPageLayout).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"
#include "platform/URL.h"
#include "platform/Value.h"

namespace platform {

class WebPage {
public:
    // A stretch of the page's lines: from byte `column` of line `line` up to
    // byte `endColumn` of line `endLine` (excluded). Blanks around the
    // stretch's text are not part of it.
    struct TextSpan {
        std::size_t line = 0;
        std::size_t column = 0;
        std::size_t endLine = 0;
        std::size_t endColumn = 0;
        // Whether byte `column` of line `line` lies in the stretch.
        bool contains(std::size_t atLine, std::size_t atColumn) const;
        friend bool operator==(const TextSpan&, const TextSpan&) = default;
    };
    struct Link {
        std::string text;
        std::string href;  // as written in the page
        // Where the link's text lies; nothing when it shows no text.
        std::optional<TextSpan> span{};
    };
    // A picture (<img>) of an HTML page.
    struct Picture {
        std::string src;  // as written in the page
        std::string alt;
        // The link it lies in (index into links()).
        std::optional<std::size_t> link{};
        // Where its alternative text "[alt]" lies; nothing without one (the
        // picture then shows nothing a reader could point at).
        std::optional<TextSpan> span{};
    };

    WebPage() = default;

    // A page from bytes of a MIME type (text/html, text/plain, image/png,
    // application/pdf, ...). `name` is what a description calls the
    // document (its file name). `encoding` is the text encoding name when
    // one is known ("utf-8", "iso-8859-1").
    static WebPage fromContent(const Data& bytes, std::string_view mimeType, std::string_view encoding,
                               std::string_view name);
    // A page for a file on disk of a MIME type. HTML and text are read whole
    // and shown; any other file is described from its size (a PDF file of
    // at most kPdfPagesCountedUpTo bytes also by its pages, counted while it
    // is read piece by piece), so that what a file costs in memory does not
    // grow with it. Fails when the file cannot be opened or read (a POSIX
    // error).
    static Expected<WebPage> fromFile(const std::filesystem::path& path, std::string_view mimeType,
                                      std::string_view name);
    // The pieces a described file is read in.
    static constexpr std::size_t kFilePieceSize = 64 * 1024;
    static constexpr std::uint64_t kPdfPagesCountedUpTo = 64 * 1024 * 1024;
    // The MIME type for a file name's extension (case ignored);
    // "application/octet-stream" when unknown.
    static std::string mimeTypeForPath(std::string_view path);

    const std::string& title() const { return title_; }
    const std::vector<std::string>& lines() const { return lines_; }
    const std::vector<Link>& links() const { return links_; }
    const std::vector<Picture>& pictures() const { return pictures_; }
    const std::string& mimeType() const { return mimeType_; }
    bool isHTML() const { return html_; }
    // All lines joined with "\n".
    std::string text() const;

private:
    static WebPage fromHTML(const Data& bytes, std::string_view encoding);

    std::string title_;
    std::vector<std::string> lines_;
    std::vector<Link> links_;
    std::vector<Picture> pictures_;
    std::string mimeType_;
    bool html_ = false;
};

}  // namespace platform
