#include "WebPage.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include "platform/Text.h"

namespace platform {
namespace {

bool validUTF8(const Data& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        unsigned char c = bytes[i];
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > bytes.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

// Text as UTF-8: valid UTF-8 stays, anything else is read as Latin-1.
std::string asUTF8(const Data& bytes) {
    if (validUTF8(bytes)) return std::string(bytes.begin(), bytes.end());
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Lines of text built up from the pieces of a page. Every byte written is
// counted, so that a piece of the page can note where its text begins and
// ends (written()) and find that stretch in the lines afterwards (span()).
//
// Besides plain text it lays out what a reader sees of lists, tables and
// headings: a list item's marker starts a line (indented by the list's
// depth) and the item's text follows on that same line, even when the text
// sits in a paragraph of its own; the cells of a table row share one line,
// separated by " | "; a heading has an empty line above and below it.
class LineBuilder {
public:
    void text(std::string_view s, bool preformatted) {
        if (preformatted) {
            for (char c : s) {
                if (c == '\n') {
                    breakLine(true);
                } else if (c != '\r') {
                    if (current_.empty()) writeIndent();
                    markerOnly_ = false;
                    put(c);
                }
            }
            return;
        }
        for (char c : s) {
            bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
            if (blank) {
                pendingSpace_ = !current_.empty();
            } else {
                lead();
                put(c);
            }
        }
    }
    // A piece that stands apart from the text around it.
    void word(std::string_view s) {
        if (!current_.empty()) pendingSpace_ = true;
        lead();
        for (char c : s) put(c);
        pendingSpace_ = true;
    }
    // A gap, as between two paragraphs of one table cell.
    void space() { pendingSpace_ = !current_.empty(); }
    // The next cell of a table row: its text follows " | " on the row's
    // line. Separators of cells without text are written only when a later
    // cell has text, so that a row's empty cells at its end leave nothing.
    void cell() { ++pendingCells_; }
    void breakLine(bool keepEmpty = false) {
        // A list item's text goes on the line of its marker.
        if (markerOnly_ && !keepEmpty) return;
        emit(keepEmpty);
    }
    // An empty line between what came before and what follows (none at the
    // top of the page, never two).
    void separate() {
        breakLine();
        if (markerOnly_) return;
        if (!lines_.empty() && !lines_.back().empty()) {
            lines_.emplace_back();
            lineStarts_.push_back(written_);
        }
    }
    // Lines begun from here on start with this many blanks.
    void setIndent(std::size_t blanks) { indent_ = blanks; }
    std::size_t indent() const { return indent_; }
    // Starts a list item's line with its marker ("-", "3."); the item's text
    // follows on the same line.
    void marker(std::string_view s) {
        if (!current_.empty()) emit(false);
        writeIndent();
        for (char c : s) put(c);
        pendingSpace_ = true;
        markerOnly_ = true;
    }
    // Ends a list item's line, also one that holds only the marker.
    void endItem() { emit(false); }
    const std::vector<std::string>& finish() {
        emit(false);
        // Nothing but text ends the page.
        while (!lines_.empty() && lines_.back().empty()) {
            lines_.pop_back();
            lineStarts_.pop_back();
        }
        return lines_;
    }
    // Bytes written so far.
    std::size_t written() const { return written_; }
    // Where the bytes written from `begin` up to `end` lie, blanks at either
    // end left out; nothing when no other byte is among them. After finish().
    std::optional<WebPage::TextSpan> span(std::size_t begin, std::size_t end) const {
        auto at = [&](std::size_t index) {
            auto line = static_cast<std::size_t>(std::upper_bound(lineStarts_.begin(), lineStarts_.end(), index) -
                                                 lineStarts_.begin()) - 1;
            return std::pair{line, index - lineStarts_[line]};
        };
        auto byte = [&](std::size_t index) {
            auto [line, column] = at(index);
            return lines_[line][column];
        };
        while (begin < end && byte(begin) == ' ') ++begin;
        while (end > begin && byte(end - 1) == ' ') --end;
        if (begin >= end) return std::nullopt;
        auto [line, column] = at(begin);
        auto [lastLine, lastColumn] = at(end - 1);
        return WebPage::TextSpan{line, column, lastLine, lastColumn + 1};
    }

private:
    void put(char c) {
        current_ += c;
        ++written_;
    }
    void writeIndent() {
        for (std::size_t i = 0; i < indent_; ++i) put(' ');
    }
    // What a line owes before the next visible byte: its indentation, the
    // separators of the cells begun since, the pending blank.
    void lead() {
        if (current_.empty()) writeIndent();
        for (; pendingCells_ > 0; --pendingCells_) {
            if (!current_.empty() && current_.back() != ' ') put(' ');
            put('|');
            pendingSpace_ = true;
        }
        if (pendingSpace_ && !current_.empty() && current_.back() != ' ') put(' ');
        pendingSpace_ = false;
        markerOnly_ = false;
    }
    void emit(bool keepEmpty) {
        if (!current_.empty() || keepEmpty) {
            lines_.push_back(current_);
            lineStarts_.push_back(currentStart_);
        }
        current_.clear();
        currentStart_ = written_;
        pendingSpace_ = false;
        pendingCells_ = 0;
        markerOnly_ = false;
    }

    std::vector<std::string> lines_;
    std::vector<std::size_t> lineStarts_;
    std::string current_;
    std::size_t currentStart_ = 0;
    std::size_t written_ = 0;
    std::size_t indent_ = 0;
    std::size_t pendingCells_ = 0;
    bool pendingSpace_ = false;
    bool markerOnly_ = false;
};

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

struct HTMLWalker {
    // Where a link's or a picture's text was written (LineBuilder::written).
    struct Written {
        std::size_t begin = 0;
        std::size_t end = 0;
    };

    // A list being walked: numbered or not, the next item's number.
    struct List {
        bool ordered = false;
        long next = 1;
    };
    // A table being walked: whether the walk is inside one of its cells, and
    // how many cells its current row has had.
    struct Table {
        bool inCell = false;
        int cells = 0;
    };

    LineBuilder out;
    std::vector<WebPage::Link> links;
    std::vector<Written> linkText;
    std::vector<WebPage::Picture> pictures;
    std::vector<Written> pictureText;
    std::string title;
    std::vector<List> lists;
    std::vector<Table> tables;

    // Inside a table cell, paragraphs and other blocks run on in the row's
    // line.
    bool inCell() const { return !tables.empty() && tables.back().inCell; }

    static long numberAttribute(xmlNode* node, const char* name, long fallback) {
        std::string text = attribute(node, name);
        char* end = nullptr;
        long value = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || !end || *end != '\0' || value < -1000000 || value > 1000000) return fallback;
        return value;
    }

    // A list item: its marker ("-", or its number in a numbered list) at
    // the list's depth; lines of the item after the first line up with the
    // text after the marker. Answers the indentation to go back to.
    std::size_t beginItem(xmlNode* item) {
        std::size_t outer = out.indent();
        std::size_t depth = std::max<std::size_t>(lists.size(), 1);
        std::string marker = "-";
        if (!lists.empty() && lists.back().ordered) {
            long number = numberAttribute(item, "value", lists.back().next);
            lists.back().next = number + 1;
            marker = fmt::format("{}.", number);
        }
        out.setIndent((depth - 1) * 2);
        out.marker(marker);
        out.setIndent((depth - 1) * 2 + marker.size() + 1);
        return outer;
    }

    static std::string attribute(xmlNode* node, const char* name) {
        xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
        if (!v) return {};
        std::string s(reinterpret_cast<const char*>(v));
        xmlFree(v);
        return s;
    }

    static std::string textOf(xmlNode* node) {
        xmlChar* v = xmlNodeGetContent(node);
        if (!v) return {};
        std::string s(reinterpret_cast<const char*>(v));
        xmlFree(v);
        // Blanks collapse to one space, as a reader sees them.
        LineBuilder b;
        b.text(s, false);
        const auto& lines = b.finish();
        return lines.empty() ? std::string() : lines.front();
    }

    void walk(xmlNode* node, bool pre) {
        for (xmlNode* n = node; n; n = n->next) {
            if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
                if (n->content) out.text(reinterpret_cast<const char*>(n->content), pre);
                continue;
            }
            if (n->type != XML_ELEMENT_NODE) continue;
            std::string name = asciiLowercase(reinterpret_cast<const char*>(n->name));
            if (name == "title") {
                if (title.empty()) title = textOf(n);
                continue;
            }
            if (isOneOf(name, {"head", "script", "style", "noscript", "template", "object", "embed", "select"})) continue;
            if (name == "br") {
                out.breakLine();
                continue;
            }
            if (name == "img") {
                std::string alt = attribute(n, "alt");
                std::size_t begin = out.written();
                if (!alt.empty()) out.word("[" + alt + "]");
                pictures.push_back({attribute(n, "src"), alt});
                pictureText.push_back({begin, out.written()});
                continue;
            }
            if (name == "input") {
                std::string type = asciiLowercase(attribute(n, "type"));
                std::string value = attribute(n, "value");
                if ((type == "submit" || type == "button") && !value.empty()) out.word("[" + value + "]");
                continue;
            }
            bool block = isOneOf(name, {"p", "div", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6", "table", "ul", "ol",
                                        "section", "article", "header", "footer", "nav", "blockquote", "pre", "hr", "dt",
                                        "dd", "dl", "form", "center", "main", "aside", "figure", "figcaption", "address",
                                        "caption", "body", "html", "fieldset", "legend", "details", "summary"});
            bool heading = isOneOf(name, {"h1", "h2", "h3", "h4", "h5", "h6"});
            // Where a block starts and ends: a new line, an empty line around
            // a heading, a blank inside a table cell.
            auto edge = [&] {
                if (inCell() && name != "table") out.space();
                else if (heading) out.separate();
                else if (block) out.breakLine();
            };
            edge();
            std::optional<std::size_t> outerIndent;
            bool cell = name == "td" || name == "th";
            if (name == "li" && !inCell()) {
                outerIndent = beginItem(n);
            } else if (name == "ul" || name == "ol") {
                lists.push_back({name == "ol", name == "ol" ? numberAttribute(n, "start", 1) : 1});
            } else if (name == "table") {
                tables.push_back({});
            } else if (name == "tr" && !tables.empty() && !tables.back().inCell) {
                tables.back().cells = 0;
            } else if (cell && !tables.empty() && !tables.back().inCell) {
                if (tables.back().cells++ > 0) out.cell();
                tables.back().inCell = true;
            }
            std::size_t firstLink = links.size();
            std::size_t firstPicture = pictures.size();
            std::size_t begin = out.written();
            walk(n->children, pre || name == "pre");
            if (outerIndent) {
                out.endItem();
                out.setIndent(*outerIndent);
            }
            if ((name == "ul" || name == "ol") && !lists.empty()) lists.pop_back();
            if (name == "table" && !tables.empty()) tables.pop_back();
            if (cell && !tables.empty() && tables.back().inCell) tables.back().inCell = false;
            if (name == "a") {
                std::string href = attribute(n, "href");
                std::string text = textOf(n);
                if (text.empty()) {
                    // A picture link is known by the picture's alternative text.
                    for (xmlNode* c = n->children; c && text.empty(); c = c->next) {
                        if (c->type == XML_ELEMENT_NODE && asciiLowercase(reinterpret_cast<const char*>(c->name)) == "img")
                            text = attribute(c, "alt");
                    }
                }
                if (!href.empty() && links.size() == firstLink) {
                    for (std::size_t p = firstPicture; p < pictures.size(); ++p) pictures[p].link = links.size();
                    links.push_back({text.empty() ? href : text, href});
                    linkText.push_back({begin, out.written()});
                }
            }
            edge();
        }
    }
};

std::string describeSize(std::uint64_t n) { return n == 1 ? "1 byte" : fmt::format("{} bytes", n); }

// Types whose bytes are shown (as a page or as text); any other file is
// described in one line.
bool showsContent(const std::string& mime) {
    return mime == "text/html" || mime == "application/xhtml+xml" || mime.rfind("text/", 0) == 0 ||
           mime == "application/json";
}

// Counts the page objects of a PDF file ("/Type /Page" or "/Type/Page" not
// followed by a letter, which would make it "/Pages") in pieces fed one
// after the other: a key split between two pieces is found whole, and each
// key is counted once.
class PdfPageCounter {
public:
    void feed(std::string_view piece) {
        buffer_.append(piece);
        scan(false);
    }
    int finish() {
        scan(true);
        return pages_;
    }

private:
    // The longest key and the byte after it.
    static constexpr std::size_t kReach = 12;

    void scan(bool atEnd) {
        // A key that starts in the last kReach bytes may go on (or be
        // decided by a byte) in the next piece: it waits for that piece.
        std::size_t limit = atEnd ? buffer_.size() : (buffer_.size() > kReach ? buffer_.size() - kReach : 0);
        for (std::string_view key : {"/Type /Page", "/Type/Page"}) {
            for (auto at = buffer_.find(key); at != std::string::npos && at < limit; at = buffer_.find(key, at + 1)) {
                std::size_t next = at + key.size();
                if (next >= buffer_.size() || !std::isalpha(static_cast<unsigned char>(buffer_[next]))) ++pages_;
            }
        }
        buffer_.erase(0, limit);
    }

    std::string buffer_;
    int pages_ = 0;
};

std::string describe(const std::string& mime, std::string_view name, std::uint64_t size, int pdfPages) {
    if (mime.rfind("image/", 0) == 0) return fmt::format("Image: {} ({}, {})", name, mime, describeSize(size));
    if (mime == "application/pdf") {
        return pdfPages > 0 ? fmt::format("PDF document: {} ({} page{}, {})", name, pdfPages, pdfPages == 1 ? "" : "s",
                                          describeSize(size))
                            : fmt::format("PDF document: {} ({})", name, describeSize(size));
    }
    return fmt::format("Document: {} ({}, {})", name, mime.empty() ? "unknown type" : mime, describeSize(size));
}

// Closes a descriptor when it goes.
struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
};

}  // namespace

std::string WebPage::mimeTypeForPath(std::string_view path) {
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "application/octet-stream";
    std::string ext = asciiLowercase(path.substr(dot + 1));
    static const std::pair<const char*, const char*> table[] = {
        {"html", "text/html"}, {"htm", "text/html"}, {"xhtml", "application/xhtml+xml"}, {"xht", "application/xhtml+xml"},
        {"txt", "text/plain"}, {"text", "text/plain"}, {"log", "text/plain"}, {"csv", "text/csv"}, {"md", "text/plain"},
        {"xml", "text/xml"}, {"css", "text/css"}, {"js", "text/javascript"}, {"json", "application/json"},
        {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"}, {"bmp", "image/bmp"},
        {"tif", "image/tiff"}, {"tiff", "image/tiff"}, {"svg", "image/svg+xml"}, {"ico", "image/vnd.microsoft.icon"},
        {"pdf", "application/pdf"}, {"rtf", "application/rtf"}, {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"}, {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"odt", "application/vnd.oasis.opendocument.text"}, {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {"odp", "application/vnd.oasis.opendocument.presentation"}, {"zip", "application/zip"},
        {"mp3", "audio/mpeg"}, {"mp4", "video/mp4"}, {"mov", "video/quicktime"},
    };
    for (auto& [e, m] : table) {
        if (ext == e) return m;
    }
    return "application/octet-stream";
}

WebPage WebPage::fromHTML(const Data& bytes, std::string_view encoding) {
    WebPage page;
    page.html_ = true;
    std::string enc(encoding);
    if (enc.empty()) {
        // Without a declared encoding, bytes that are valid UTF-8 are read as
        // UTF-8; libxml2 otherwise follows the page's own <meta> declaration.
        std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 2048));
        if (asciiLowercase(head).find("charset") == std::string::npos && validUTF8(bytes)) enc = "UTF-8";
    }
    htmlDocPtr doc = htmlReadMemory(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr,
                                    enc.empty() ? nullptr : enc.c_str(),
                                    HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                        HTML_PARSE_NOBLANKS);
    if (!doc) return page;
    HTMLWalker walker;
    walker.walk(xmlDocGetRootElement(doc), false);
    // The title may sit outside <head> in broken pages; look there too.
    if (walker.title.empty()) {
        for (xmlNode* n = xmlDocGetRootElement(doc); n; n = n->children) {
            if (n->type == XML_ELEMENT_NODE && asciiLowercase(reinterpret_cast<const char*>(n->name)) == "head") {
                for (xmlNode* c = n->children; c; c = c->next) {
                    if (c->type == XML_ELEMENT_NODE && asciiLowercase(reinterpret_cast<const char*>(c->name)) == "title")
                        walker.title = HTMLWalker::textOf(c);
                }
                break;
            }
        }
    }
    xmlFreeDoc(doc);
    page.title_ = walker.title;
    page.lines_ = walker.out.finish();
    for (std::size_t i = 0; i < walker.links.size(); ++i)
        walker.links[i].span = walker.out.span(walker.linkText[i].begin, walker.linkText[i].end);
    for (std::size_t i = 0; i < walker.pictures.size(); ++i)
        walker.pictures[i].span = walker.out.span(walker.pictureText[i].begin, walker.pictureText[i].end);
    page.links_ = std::move(walker.links);
    page.pictures_ = std::move(walker.pictures);
    return page;
}

WebPage WebPage::fromContent(const Data& bytes, std::string_view mimeType, std::string_view encoding, std::string_view name) {
    std::string mime = asciiLowercase(mimeType);
    WebPage page;
    if (mime == "text/html" || mime == "application/xhtml+xml") {
        page = fromHTML(bytes, encoding);
    } else if (showsContent(mime)) {
        std::string text = asUTF8(bytes);
        LineBuilder b;
        b.text(text, true);
        page.lines_ = b.finish();
        // A trailing line end makes no extra line.
        while (!page.lines_.empty() && page.lines_.back().empty()) page.lines_.pop_back();
    } else {
        int pages = 0;
        if (mime == "application/pdf") {
            PdfPageCounter counter;
            counter.feed(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            pages = counter.finish();
        }
        page.lines_ = {describe(mime, name, bytes.size(), pages)};
    }
    page.mimeType_ = mime;
    return page;
}

Expected<WebPage> WebPage::fromFile(const std::filesystem::path& path, std::string_view mimeType, std::string_view name) {
    std::string mime = asciiLowercase(mimeType);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Unexpected(Error::posix(errno, path.string()));
    FileCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Unexpected(Error::posix(errno, path.string()));
    auto size = static_cast<std::uint64_t>(st.st_size);
    auto readAll = [&](const std::function<void(std::string_view)>& take) -> Expected<void> {
        std::vector<char> piece(kFilePieceSize);
        for (;;) {
            ssize_t n = ::read(fd, piece.data(), piece.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Unexpected(Error::posix(errno, path.string()));
            if (n == 0) return {};
            take(std::string_view(piece.data(), static_cast<std::size_t>(n)));
        }
    };
    if (showsContent(mime)) {
        Data bytes;
        bytes.reserve(size);
        if (auto read = readAll([&](std::string_view s) { bytes.insert(bytes.end(), s.begin(), s.end()); }); !read)
            return Unexpected(read.error());
        return fromContent(bytes, mime, "", name);
    }
    // Described, not shown: a PDF file is read piece by piece for its
    // pages (up to a size, beyond which counting would hold the screen for
    // seconds: a larger one is described by its size alone), any other
    // file not at all.
    int pages = 0;
    if (mime == "application/pdf" && size <= kPdfPagesCountedUpTo) {
        PdfPageCounter counter;
        if (auto read = readAll([&](std::string_view s) { counter.feed(s); }); !read) return Unexpected(read.error());
        pages = counter.finish();
    }
    WebPage page;
    page.lines_ = {describe(mime, name, size, pages)};
    page.mimeType_ = mime;
    return page;
}

bool WebPage::TextSpan::contains(std::size_t atLine, std::size_t atColumn) const {
    if (atLine < line || atLine > endLine) return false;
    if (atLine == line && atColumn < column) return false;
    if (atLine == endLine && atColumn >= endColumn) return false;
    return true;
}

std::string WebPage::text() const {
    std::string out;
    for (auto& l : lines_) {
        if (!out.empty()) out += "\n";
        out += l;
    }
    return out;
}

}  // namespace platform
