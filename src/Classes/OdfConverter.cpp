#include "OdfConverter.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <fmt/format.h>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "platform/ApplicationHome.h"
#include "platform/Bundle.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/PercentEncoding.h"
#include "platform/StringHash.h"
#include "platform/Text.h"
#include "platform/URL.h"
#include "xml/DDXMLDocument.h"
#include "xml/DDXMLRuntime.h"
#include "zip/ZipFile.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Entries are read through this buffer into memory that grows as needed.
constexpr std::size_t kReadBufferSize = 64 * 1024;
// New files are for this user only (the folder is private too).
constexpr std::uint32_t kFileMode = 0600;
constexpr std::uint32_t kFolderMode = 0700;
constexpr std::string_view kPackageExceptionName = "OdfPackageException";

// "odf" or "ztqo" with the hash, the sign left out.
std::string hashedName(std::string_view prefix, std::string_view text, std::string_view suffix) {
    std::string name = fmt::format("{}{}", prefix, stableStringHash(text));
    std::erase(name, '-');
    return name + std::string(suffix);
}

// One conversion per temporary folder at a time: a second conversion of the
// same name (from another browser, or a second tap) waits for the first,
// since both write the same files.
class FolderClaim {
public:
    explicit FolderClaim(fs::path folder) : folder_(std::move(folder)) {
        std::unique_lock lock(mutex());
        changed().wait(lock, [this] { return !busy().contains(folder_); });
        busy().insert(folder_);
    }
    ~FolderClaim() {
        {
            std::lock_guard lock(mutex());
            busy().erase(folder_);
        }
        changed().notify_all();
    }
    FolderClaim(const FolderClaim&) = delete;
    FolderClaim& operator=(const FolderClaim&) = delete;

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& changed() {
        static std::condition_variable c;
        return c;
    }
    static std::set<fs::path>& busy() {
        static std::set<fs::path> s;
        return s;
    }
    fs::path folder_;
};

// The parsing and transforming of one conversion runs while no other
// conversion's does: libxml2 and libxslt keep process-wide state, and one
// document tree at a time keeps the memory of several conversions bounded.
std::mutex& xmlWorkMutex() {
    static std::mutex m;
    return m;
}

std::function<void(bool)>& xmlWorkObserver() {
    static std::function<void(bool)> observer;
    return observer;
}

// Holds the XML work of one conversion, within the memory that one
// conversion may take.
class XMLWork {
public:
    explicit XMLWork(std::size_t memoryLimit) : lock_(xmlWorkMutex()), budget_(memoryLimit) {
        if (xmlWorkObserver()) xmlWorkObserver()(true);
    }
    ~XMLWork() {
        if (xmlWorkObserver()) xmlWorkObserver()(false);
    }
    XMLWork(const XMLWork&) = delete;
    XMLWork& operator=(const XMLWork&) = delete;

private:
    std::lock_guard<std::mutex> lock_;
    ddxml::MemoryBudget budget_;
};

// Makes sure a real folder (no link, no file) stands at path; its parent
// must be a real folder already.
bool ensureRealFolder(const fs::path& path) {
    auto type = files::typeOf(path);
    if (type == files::FileType::Directory) return true;
    if (type && !files::remove(path)) return false;
    if (files::createDirectory(path, false, kFolderMode)) return true;
    // Another thread may have made it meanwhile.
    return files::typeOf(path) == files::FileType::Directory;
}

// True for an entry name that stays inside the folder it is unpacked into:
// relative, "/"-separated, no empty, "." or ".." component, no backslash
// and no NUL.
bool isContainedEntryName(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = name.find('/', start);
        std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// Reads the current entry whole. An entry larger than `limit` (by its claim
// or by what it yields) raises.
std::string readCurrentEntry(ZipFile& package, std::string_view name, std::uint64_t claimed, std::uint64_t limit) {
    auto tooLarge = [&] {
        return Exception(std::string(kPackageExceptionName),
                         fmt::format("The package's {} is larger than {} MiB", name, limit >> 20));
    };
    if (claimed > limit) throw tooLarge();
    auto stream = package.readCurrentFileInZip();
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(claimed));
    Data buffer(kReadBufferSize);
    for (;;) {
        std::size_t n = stream->readDataWithBuffer(buffer);
        if (n == 0) break;
        if (bytes.size() + n > limit) throw tooLarge();
        bytes.append(reinterpret_cast<const char*>(buffer.data()), n);
    }
    stream->finishedReading();
    return bytes;
}

// Reads the entry whole, or nothing when the package has no such entry.
std::optional<std::string> readEntry(ZipFile& package, std::string_view name, std::uint64_t limit) {
    if (!package.locateFileInZip(name)) return std::nullopt;
    return readCurrentEntry(package, name, package.getCurrentFileInZipInfo().length(), limit);
}

// Everything in the folder is made again from the package by the next
// conversion: it replaces what is there at once (a reader sees the old file
// or the new one) but is not flushed to disk.
bool writeText(const fs::path& path, std::string_view text, std::string_view failureLine) {
    auto written = files::replaceAtomically(path, text, kFileMode);
    if (!written) log("{}: {}", failureLine, written.error().domain);
    return written.has_value();
}

void removeIfPresent(const fs::path& path) {
    if (files::exists(path)) (void)files::remove(path);
}

// A style-sheet parameter naming a file: its file URL as an XPath string.
std::string urlLiteral(const fs::path& path, bool folder = false) {
    return "'" + URL::fileURL(path, folder).absoluteString() + "'";
}

}  // namespace

// What the unpacking of one package left in the folder.
struct OdfConverter::Extraction {
    std::uint64_t written = 0;          // bytes unpacked so far
    std::optional<fs::path> metaPath;   // meta.xml, when the package has one
    fs::path stylesPath;
    std::string stylesText;
};

OdfConverter::OdfConverter(Path documentPath, Path temporaryFolder)
    : documentPath_(std::move(documentPath)), temporaryFolder_(std::move(temporaryFolder)) {}

bool OdfConverter::isOpenDocumentName(std::string_view name) {
    std::string lower = asciiLowercase(name);
    return lower.ends_with(".odt") || lower.ends_with(".ods") || lower.ends_with(".odp");
}

std::string OdfConverter::getOutputFilename(std::string_view name) { return hashedName("ztqo", name, ".htm"); }

OdfConverter::Path OdfConverter::getTemporaryFolderPath(std::string_view name) {
    Path temporary = ApplicationHome::temporaryDirectory();
    Path folder = temporary / hashedName("odf", files::displayName(std::string(name)), "");
    if (files::typeOf(temporary) != files::FileType::Directory)
        (void)files::createDirectory(temporary, true, kFolderMode);
    (void)ensureRealFolder(folder);
    return folder;
}

std::optional<OdfConverter::Path> OdfConverter::styleSheetPath(std::string_view name) const {
    if (styleSheetFolder_) {
        Path path = *styleSheetFolder_ / (std::string(name) + ".xsl");
        if (files::typeOf(path) == files::FileType::Regular) return path;
        return std::nullopt;
    }
    return Bundle::main().pathForResource(name, "xsl", "xslt");
}

std::shared_ptr<DDXMLDocument> OdfConverter::createXMLDocumentFromFile(const Path& path) {
    return createXMLDocumentFromFile(path, nullptr);
}

std::shared_ptr<DDXMLDocument> OdfConverter::createXMLDocumentFromFile(const Path& path, std::optional<Error>* error) {
    if (path.empty()) {
        log("Can't create an URL from file {}.", path.string());
        return nullptr;
    }
    auto document = DDXMLDocument::createWithContentsOfURL(path, 0);
    if (!document) {
        log("Cannot create XML Document: {}", document.error().domain);
        if (error) *error = document.error();
        return nullptr;
    }
    return *document;
}

bool OdfConverter::fail(std::string reason) {
    if (failureReason_.empty()) failureReason_ = std::move(reason);
    return false;
}

bool OdfConverter::fail(const Error& error, std::string_view what) {
    if (error.domain == DDXMLErrorDomain && error.code == DDXMLErrorTooLarge)
        return fail(fmt::format("It needs more than {} MiB of memory to show.", xmlMemoryLimit_ >> 20));
    return fail(fmt::format("{} ({}).", what, error.localizedDescription()));
}

std::shared_ptr<DDXMLDocument> OdfConverter::parse(const Path& path, std::string_view part) {
    std::optional<Error> error;
    auto document = createXMLDocumentFromFile(path, &error);
    if (!document) fail(error.value_or(Error::withDescription(std::string(DDXMLErrorDomain), DDXMLErrorInvalidXML, "")),
                        fmt::format("The package's {} is not well-formed XML", part));
    return document;
}

void OdfConverter::discardFolder() {
    if (auto removed = files::remove(temporaryFolder_); !removed && removed.error().code != ENOENT)
        log("Cannot remove the conversion folder {}: {}", temporaryFolder_.string(), removed.error().description());
}

std::size_t OdfConverter::removeConversionFolders() {
    const Path temporary = ApplicationHome::temporaryDirectory();
    auto names = files::contentsOfDirectory(temporary);
    if (!names) return 0;
    std::size_t removed = 0;
    for (const auto& name : *names) {
        // "odf" and the digits of a hash: a conversion's folder.
        if (name.size() <= 3 || !name.starts_with("odf") ||
            !std::all_of(name.begin() + 3, name.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        if (files::typeOf(temporary / name) != files::FileType::Directory) continue;
        if (files::remove(temporary / name)) ++removed;
    }
    if (removed > 0) log("Removed {} conversion folders left from before", removed);
    return removed;
}

void OdfConverter::setXMLWorkObserver(std::function<void(bool begins)> observer) {
    std::lock_guard lock(xmlWorkMutex());
    xmlWorkObserver() = std::move(observer);
}

bool OdfConverter::convertOdf(const Conversion& conversion) {
    log("[toFilename={}]", conversion.to);
    if (asciiLowercase(conversion.from).ends_with(".odp")) return convertOdfToHtml(conversion.to);
    return convertOdfToXhtml(conversion.to);
}

// Unpacks content.xml (to the output file), meta.xml, styles.xml and the
// pictures. False when the package cannot be shown: no content.xml or
// styles.xml, a part that is no UTF-8 text, a failed write.
bool OdfConverter::extractParts(ZipFile& package, const Path& outputPath, Extraction& extraction) {
    auto account = [&](std::uint64_t bytes) {
        extraction.written += bytes;
        if (extraction.written > kMaximumExtractedSize)
            throw Exception(std::string(kPackageExceptionName),
                            fmt::format("The package unpacks to more than {} MiB", kMaximumExtractedSize >> 20));
    };
    // One XML part as text: absent (nothing written), written, or failed.
    enum class Part { Absent, Written, Failed };
    auto extractText = [&](std::string_view entry, const Path& target, std::string* keep) {
        auto bytes = readEntry(package, entry, kMaximumPartSize);
        if (!bytes) return Part::Absent;
        account(bytes->size());
        if (!isValidUTF8(*bytes)) {
            log("Flatting XML error: {} ({} is not UTF-8 text)", kCocoaErrorDomain, entry);
            fail(fmt::format("The package's {} is not UTF-8 text.", entry));
            return Part::Failed;
        }
        bool written = writeText(target, *bytes, "Flatting XML error");
        if (keep) *keep = std::move(*bytes);
        return written ? Part::Written : Part::Failed;
    };

    if (extractText("content.xml", outputPath, nullptr) != Part::Written) {
        log("The package {} has no readable content.xml", files::displayName(documentPath_));
        return fail("The package has no readable content.xml.");
    }
    Path metaPath = temporaryFolder_ / "meta.xml";
    switch (extractText("meta.xml", metaPath, nullptr)) {
        case Part::Written: extraction.metaPath = metaPath; break;
        // What an earlier conversion of the same name left must not pass for
        // this document's metadata.
        case Part::Absent: removeIfPresent(metaPath); break;
        case Part::Failed: removeIfPresent(metaPath); break;
    }
    extraction.stylesPath = temporaryFolder_ / "styles.xml";
    if (extractText("styles.xml", extraction.stylesPath, &extraction.stylesText) != Part::Written) {
        log("The package {} has no readable styles.xml", files::displayName(documentPath_));
        return fail("The package has no readable styles.xml.");
    }

    // The pictures, under their package paths, read in one walk through the
    // entries (looking each up by name would walk them again every time).
    std::size_t pictures = 0;
    package.goToFirstFileInZip();
    do {
        const FileInZipInfo info = package.getCurrentFileInZipInfo();
        const std::string& name = info.name();
        if (!name.starts_with("Pictures/") && !name.starts_with("Thumbnails")) continue;
        if (name.ends_with('/')) continue;  // a folder entry
        if (!isContainedEntryName(name)) {
            log("Skipped the package entry \"{}\": its name leaves the folder", name);
            continue;
        }
        if (++pictures > kMaximumPictureCount)
            throw Exception(std::string(kPackageExceptionName),
                            fmt::format("The package holds more than {} pictures", kMaximumPictureCount));
        const std::string bytes = readCurrentEntry(package, name, info.length(), kMaximumExtractedSize);
        account(bytes.size());
        // The target's folder is made component by component, each a real
        // folder inside the temporary folder.
        Path target = temporaryFolder_ / name;
        Path folder = temporaryFolder_;
        bool ready = true;
        for (const auto& part : Path(name).parent_path()) {
            folder /= part;
            if (!(ready = ensureRealFolder(folder))) break;
        }
        if (!ready) {
            log("Cannot make the folder of {}", name);
            continue;
        }
        (void)writeText(target, bytes, "Flatting XML error");
    } while (package.goToNextFileInZip());
    return true;
}

namespace {

// Opens the package and runs `body` with it; a raised exception (the zip
// wrapper's among them) is logged, gives the reason and answers false. The
// package is closed in every case.
template <typename Body>
bool withPackage(const fs::path& documentPath, std::string& reason, Body&& body) {
    std::unique_ptr<ZipFile> package;
    bool result = false;
    try {
        package = std::make_unique<ZipFile>(documentPath, ZipFileMode::Unzip);
        result = body(*package);
    } catch (const ZipException& exception) {
        log("Exception: {}", exception.what());
        if (reason.empty()) reason = "The file is no readable OpenDocument package.";
        result = false;
    } catch (const Exception& exception) {
        log("Exception: {}", exception.what());
        if (reason.empty()) reason = exception.reason() + ".";
        result = false;
    } catch (const std::bad_alloc&) {
        log("Exception: out of memory converting {}", documentPath.string());
        if (reason.empty()) reason = "There is not enough memory to show it.";
        result = false;
    }
    if (package) {
        try {
            package->close();
        } catch (const Exception& exception) {
            log("Exception: {}", exception.what());
        }
    }
    return result;
}

}  // namespace

bool OdfConverter::convertOdfToXhtml(const std::string& outputName) { return convertText("opendoc2xhtml", outputName); }

bool OdfConverter::convertOdtToWord(const std::string& outputName) { return convertText("ooo2wordml", outputName); }

bool OdfConverter::convertText(std::string_view styleSheetName, const std::string& outputName) {
    const Path outputPath = temporaryFolder_ / outputName;
    FolderClaim claim(temporaryFolder_);
    failureReason_.clear();
    bool result = withPackage(documentPath_, failureReason_, [&](ZipFile& package) {
        Extraction extraction;
        if (!extractParts(package, outputPath, extraction)) return false;
        package.close();

        XMLWork xmlWork(xmlMemoryLimit_);
        auto sheet = styleSheetPath(styleSheetName);
        if (!sheet) {
            log("Htm conversion error: the style sheet {} is missing", styleSheetName);
            return fail(fmt::format("The style sheet {} is missing.", styleSheetName));
        }
        auto document = parse(outputPath, "content.xml");
        if (!document) return false;
        DDXMLDocument::XSLTArguments arguments{
            {"isHtml", "yes"},
            {"isPackageFormat", "true()"},
            {"targetBaseURL", urlLiteral(temporaryFolder_, true)},
            {"targetURL", urlLiteral(outputPath)},
            {"sourceBaseURL", urlLiteral(temporaryFolder_, true)},
            // No meta.xml: an empty name, which the style sheets read as none.
            {"metaFileURL", extraction.metaPath ? urlLiteral(*extraction.metaPath) : "''"},
            {"stylesFileURL", urlLiteral(extraction.stylesPath)},
        };
        // The parsed content is not needed afterwards: the sheet may read it
        // without copying it first.
        auto transformed = document->textByConsumingWithXSLTAtURL(*sheet, arguments);
        if (!transformed) {
            log("Htm conversion error: {}", transformed.error().domain);
            return fail(transformed.error(), "It could not be made a page");
        }
        return writeText(outputPath, *transformed, "Htm conversion error") || fail("The page could not be written.");
    });
    // A package that does not convert leaves nothing of it behind.
    if (!result) discardFolder();
    return result;
}

bool OdfConverter::convertOdfToHtml(const std::string& outputName) {
    const Path outputPath = temporaryFolder_ / outputName;
    const Path stylePath = temporaryFolder_ / "ooo-default.css";
    FolderClaim claim(temporaryFolder_);
    failureReason_.clear();
    bool styleMade = false;
    bool result = withPackage(documentPath_, failureReason_, [&](ZipFile& package) {
        Extraction extraction;
        if (!extractParts(package, outputPath, extraction)) return false;
        package.close();

        XMLWork xmlWork(xmlMemoryLimit_);
        auto allInOne = styleSheetPath("all-in-one");
        auto catenate = styleSheetPath("catenate");
        if (!allInOne || !catenate) {
            log("Htm conversion error: the style sheets all-in-one and catenate are missing");
            return fail("The style sheets all-in-one and catenate are missing.");
        }

        // The page: content, styles and meta joined by a copy of catenate.xsl
        // beside them (it reads them relative to itself), then made HTML.
        bool pageMade = [&] {
            auto document = parse(outputPath, "content.xml");
            if (!document) return false;
            auto catenateText = files::readFile(*catenate);
            if (!catenateText) {
                log("Flatting XML error: {}", catenateText.error().domain);
                return fail("The style sheet catenate cannot be read.");
            }
            Path catenateCopy = temporaryFolder_ / "catenate.xsl";
            if (!writeText(catenateCopy, toString(*catenateText), "Flatting XML error"))
                return fail("The conversion folder cannot be written.");
            auto flat = document->objectByApplyingXSLTAtURL(catenateCopy);
            if (!flat) {
                log("Flatting XML error: {}", flat.error().domain);
                return fail(flat.error(), "Its slides could not be joined");
            }
            // flat.xml is kept for whoever looks into the folder; the joined
            // tree is already parsed.
            (void)writeText(temporaryFolder_ / "flat.xml", (*flat)->htmlString(), "Flatting XML error");
            auto page = (*flat)->objectByApplyingXSLTAtURL(*allInOne, {{"isHtml", "yes"}});
            if (!page) {
                log("Htm conversion error: {}", page.error().domain);
                return fail(page.error(), "It could not be made a page");
            }
            return writeText(outputPath, (*page)->htmlString(), "Htm conversion error") ||
                   fail("The page could not be written.");
        }();

        // The style file that the page refers to, from styles.xml.
        styleMade = [&] {
            if (!writeText(stylePath, extraction.stylesText, "Extracting style sheet error")) return false;
            auto styles = createXMLDocumentFromFile(stylePath);
            if (!styles) return false;
            auto css = styles->objectByApplyingXSLTAtURL(*allInOne, {{"isHtml", "yes"}});
            if (!css) {
                log("Flatting XML error: {}", css.error().domain);
                return false;
            }
            return writeText(stylePath, (*css)->htmlString(), "Extracting style sheet error");
        }();
        // The page is what the user reads: it is shown when it was made,
        // with or without its style file.
        return pageMade;
    });
    // A package that does not convert leaves nothing of it behind.
    if (!result) discardFolder();
    else if (!styleMade) removeIfPresent(stylePath);
    return result;
}
