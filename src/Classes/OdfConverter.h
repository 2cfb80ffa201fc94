#pragma once

// Turns one OpenDocument package (".odt" text, ".ods" spreadsheet, ".odp"
// presentation) into one HTML file for the viewer.
//
// The package is unpacked into the document's temporary folder
// (getTemporaryFolderPath): content.xml to the output file, meta.xml and
// styles.xml under their names, the pictures (entries under "Pictures/" and
// names beginning with "Thumbnails") under their package paths, beside the
// output file that refers to them. The bundle's style sheets then turn
// content.xml into HTML, which replaces the output file:
//   text documents, spreadsheets  opendoc2xhtml.xsl, given the paths of
//                                 styles.xml and meta.xml as file URLs
//   presentations                 a copy of catenate.xsl in the folder joins
//                                 content, styles and meta into flat.xml;
//                                 all-in-one.xsl makes the page of it, and
//                                 ooo-default.css of styles.xml
// ooo2wordml.xsl makes WordprocessingML of a text document the same way
// (convertOdtToWord; nothing in the application starts it).
// The folder is never emptied: converting the same name again overwrites
// what it writes and leaves the rest.
//
// A conversion answers true only when the output file holds what the style
// sheet made of the document. Any failure (no zip package, no styles.xml, a
// part that is no UTF-8 text or no XML, a failed transformation, a failed
// write, a bound passed) is logged, answers false with a reason for the
// user (failureReason()), and leaves nothing behind: the folder and
// everything unpacked into it are removed, and the raw XML never stands in
// for the page. Folders that conversions left before the program started
// are removed by removeConversionFolders() at launch.
//
// Packages come from anywhere, so:
// - entries are written only inside the folder: a name that is absolute or
//   holds a "..", "." or empty component, a backslash or a NUL is skipped;
//   nothing in the folder (nor the folder itself) that is a symbolic link is
//   followed: it is replaced by a real folder or file;
// - sizes are bounded: content.xml, styles.xml and meta.xml may hold at most
//   kMaximumPartSize bytes each, everything unpacked together at most
//   kMaximumExtractedSize, and at most kMaximumPictureCount pictures are
//   unpacked; a package beyond a bound fails as a whole (whatever the
//   entries claim, reading stops at the bound);
// - what it costs is bounded too: the XML work (parsing the parts, the
//   style sheets' trees and output) may hold at most kMaximumXMLMemory
//   (ddxml::MemoryBudget); a small package that would take more (a body of
//   millions of tiny paragraphs, table rows repeated a thousand times) is
//   refused when it gets there;
// - the entries are read in one walk through the package, so that the time
//   grows with the number of entries, not with its square;
// - the XML wrapper parses without external entities or DTDs and lets the
//   style sheets read only their own folder and the temporary folder.
//
// Any thread. Two conversions of the same temporary folder run one after
// the other, and the XML work of all conversions in the process (parsing
// and transforming) runs one conversion at a time.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Conversion.h"
#include "platform/Error.h"

class DDXMLDocument;
class ZipFile;

class OdfConverter {
public:
    using Path = std::filesystem::path;

    // The bounds of one package (the largest real documents hold a few
    // megabytes of XML).
    static constexpr std::uint64_t kMaximumPartSize = std::uint64_t{64} << 20;
    static constexpr std::uint64_t kMaximumExtractedSize = std::uint64_t{256} << 20;
    static constexpr std::size_t kMaximumPictureCount = 10000;
    static constexpr std::size_t kMaximumXMLMemory = std::size_t{256} << 20;

    // A converter of the package at documentPath into temporaryFolder (made
    // by getTemporaryFolderPath).
    OdfConverter(Path documentPath, Path temporaryFolder);

    const Path& documentPath() const { return documentPath_; }
    const Path& temporaryFolder() const { return temporaryFolder_; }
    // The folder the style sheets are read from; nothing (the default): the
    // main bundle's "xslt" folder.
    void setStyleSheetFolder(std::optional<Path> folder) { styleSheetFolder_ = std::move(folder); }
    // The memory the XML work may hold (kMaximumXMLMemory by default).
    void setXMLMemoryLimit(std::size_t bytes) { xmlMemoryLimit_ = bytes; }

    // True for names whose lower-cased form ends with ".odt", ".ods" or ".odp".
    static bool isOpenDocumentName(std::string_view name);
    // "ztqo<hash>.htm": the name's stable string hash without its sign.
    static std::string getOutputFilename(std::string_view name);
    // The document's temporary folder: "odf<hash>" (the hash of the name's
    // last component, without its sign) in the application's private
    // temporary directory. Made (private to the user) when missing;
    // anything else standing at that path (a file, a symbolic link) is
    // removed first. Every name, whatever characters it holds, has its own
    // folder, the same each time.
    static Path getTemporaryFolderPath(std::string_view name);

    // The conversion thread's work: logs "[toFilename=<to>]" and converts
    // the package to conversion.to, as a presentation when conversion.from
    // ends with ".odp" (case ignored), else as a text document or
    // spreadsheet.
    bool convertOdf(const Conversion& conversion);
    // Presentations.
    bool convertOdfToHtml(const std::string& outputName);
    // Text documents and spreadsheets.
    bool convertOdfToXhtml(const std::string& outputName);
    // Text documents to WordprocessingML.
    bool convertOdtToWord(const std::string& outputName);

    // The XML document of a file; nothing (and a log line) when the file
    // cannot be read or is no well-formed XML (`error` then says why).
    static std::shared_ptr<DDXMLDocument> createXMLDocumentFromFile(const Path& path);
    static std::shared_ptr<DDXMLDocument> createXMLDocumentFromFile(const Path& path,
                                                                    std::optional<platform::Error>* error);

    // Why the last conversion failed, as a sentence for the user ("The
    // package has no readable styles.xml."); empty after a success.
    const std::string& failureReason() const { return failureReason_; }

    // Removes the conversion folders ("odf" and digits) of the temporary
    // directory: at launch, none is in use. Answers how many went.
    static std::size_t removeConversionFolders();

    // Test seam: called with true when a conversion's XML work begins and
    // with false when it ends (nothing: no calls).
    static void setXMLWorkObserver(std::function<void(bool begins)> observer);

private:
    struct Extraction;
    // Records the reason (the first one counts) and answers false.
    bool fail(std::string reason);
    bool fail(const platform::Error& error, std::string_view what);
    std::shared_ptr<DDXMLDocument> parse(const Path& path, std::string_view part);
    void discardFolder();
    bool convertText(std::string_view styleSheetName, const std::string& outputName);
    bool extractParts(ZipFile& package, const Path& outputPath, Extraction& extraction);
    std::optional<Path> styleSheetPath(std::string_view name) const;

    Path documentPath_;
    Path temporaryFolder_;
    std::optional<Path> styleSheetFolder_;
    std::string failureReason_;
    std::size_t xmlMemoryLimit_ = kMaximumXMLMemory;
};
