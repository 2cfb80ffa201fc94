#include "xml/DDXMLDocument.h"

#include <libxml/parser.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/PercentEncoding.h"
#include "platform/URL.h"
#include "xml/DDXMLElement.h"
#include "xml/DDXMLRuntime.h"
#include "xml/DDXMLTree.h"

using T = DDXMLTree;

namespace {

platform::Unexpected failure(int code, std::string description) {
    return platform::Unexpected(platform::Error::withDescription(std::string(DDXMLErrorDomain), code, std::move(description)));
}

std::string lastErrorText() {
    auto record = ddxml::lastErrorRecord();
    return record ? record->message : std::string();
}

// " (details)" from libxslt's messages or libxml2's last error, or nothing.
std::string details(const ddxml::MessageCapture& capture) {
    std::string text = capture.text();
    if (text.empty()) text = lastErrorText();
    return text.empty() ? std::string() : " (" + text + ")";
}

// Why a parse answered no document: the thread's memory budget, or the text.
platform::Unexpected parseFailure() {
    std::string reason = lastErrorText();
    if (const auto* budget = ddxml::currentMemoryBudget(); budget && budget->exceeded())
        return failure(DDXMLErrorTooLarge, reason);
    return failure(DDXMLErrorInvalidXML, reason.empty() ? "The text is not well-formed XML" : reason);
}

platform::Expected<DDXMLDocument::Ptr> parseNew(std::string text, unsigned options, const char* url,
                                                const std::function<DDXMLDocument::Ptr(xmlDocPtr)>& wrap) {
    if (text.empty()) return failure(DDXMLErrorEmptyData, "No XML data");
    if (options != 0) return failure(DDXMLErrorNoTree, "A new document has no tree to keep");
    xmlDocPtr doc = ddxml::parseDocument(text, url);
    if (doc == nullptr) return parseFailure();
    DDXMLDocument::Ptr document = wrap(doc);
    document->setHtmlString(std::move(text));
    return document;
}

// The folder of a document read from a file, or nothing.
std::optional<std::filesystem::path> folderOf(xmlDocPtr doc) {
    if (doc == nullptr || doc->URL == nullptr) return std::nullopt;
    std::string url = T::text(doc->URL);
    if (url.rfind("file://", 0) == 0) url.erase(0, 7);
    if (url.empty() || url[0] != '/') return std::nullopt;
    return std::filesystem::path(url).parent_path();
}

// A string literal of XPath for any text: quoted with apostrophes or double
// quotes, or (when it holds both) built with concat().
std::string quoteLiteral(std::string_view text) {
    if (text.find('\'') == std::string_view::npos) return "'" + std::string(text) + "'";
    if (text.find('"') == std::string_view::npos) return "\"" + std::string(text) + "\"";
    std::string expression = "concat(";
    std::size_t start = 0;
    bool first = true;
    for (;;) {
        std::size_t quote = text.find('\'', start);
        std::string part(text.substr(start, quote == std::string_view::npos ? std::string_view::npos : quote - start));
        if (!first) expression += ", \"'\", ";
        expression += "'" + part + "'";
        first = false;
        if (quote == std::string_view::npos) break;
        start = quote + 1;
    }
    return expression + ")";
}

// A parameter value as libxslt evaluates it: a value between quotes is a
// string, whatever it holds; anything else is the expression it is.
std::string safeExpression(std::string_view value) {
    if (value.size() >= 2 && ((value.front() == '\'' && value.back() == '\'') || (value.front() == '"' && value.back() == '"'))) {
        return quoteLiteral(value.substr(1, value.size() - 2));
    }
    return std::string(value);
}

struct ParamArrayDeleter {
    void operator()(const char** params) const { DDXMLDocument::freeXsltParamArray(params); }
};
using ParamArray = std::unique_ptr<const char*, ParamArrayDeleter>;

// Whether a wrapper holds any node of doc's tree other than doc itself.
bool holdsWrappedNodes(xmlDocPtr doc) {
    bool held = false;
    T::walk(reinterpret_cast<xmlNodePtr>(doc), [&](xmlNodePtr cur) {
        if (held) return;
        if (cur != reinterpret_cast<xmlNodePtr>(doc) && cur->_private != nullptr) held = true;
        if (cur->type != XML_ELEMENT_NODE) return;
        for (xmlNsPtr ns = cur->nsDef; ns != nullptr; ns = ns->next) held = held || ns->_private != nullptr;
        for (xmlAttrPtr attr = cur->properties; attr != nullptr; attr = attr->next) {
            held = held || attr->_private != nullptr;
            for (xmlNodePtr part = attr->children; part != nullptr; part = part->next) held = held || part->_private != nullptr;
        }
    });
    return held;
}

// Applies a parsed style sheet and answers the serialised output. libxslt
// strips white space from the tree it reads, so it reads a copy of source,
// unless inPlace says the tree is dropped afterwards and no wrapper holds a
// node of it: then source itself, saving the copy.
platform::Expected<std::string> transform(xsltStylesheetPtr style, xmlDocPtr source,
                                          const DDXMLDocument::XSLTArguments& arguments,
                                          const ddxml::MessageCapture& capture, bool inPlace = false) {
    bool copied = !inPlace || holdsWrappedNodes(source);
    xmlDocPtr input = copied ? xmlCopyDoc(source, 1) : source;
    if (input == nullptr) return failure(DDXMLErrorTransformation, "Out of memory");
    if (copied) T::clearPrivates(input);
    auto freeInput = [&] {
        if (copied) xmlFreeDoc(input);
    };
    ParamArray params(DDXMLDocument::xsltParamArrayWithDictionary(arguments));
    xsltTransformContextPtr context = xsltNewTransformContext(style, input);
    if (context == nullptr) {
        freeInput();
        return failure(DDXMLErrorTransformation, "Out of memory");
    }
    xsltSetCtxtParseOptions(context, XML_PARSE_NONET | XML_PARSE_NOCDATA);
    xsltSetCtxtSecurityPrefs(xsltGetDefaultSecurityPrefs(), context);
    xmlDocPtr result;
    {
        ddxml::TransformationWatch watch(context);
        result = xsltApplyStylesheetUser(style, input, params.get(), nullptr, nullptr, context);
    }
    bool failed = result == nullptr || context->state != XSLT_STATE_OK;
    xsltFreeTransformContext(context);
    freeInput();
    auto overBudget = [] {
        const ddxml::MemoryBudget* budget = ddxml::currentMemoryBudget();
        return budget != nullptr && budget->exceeded()
                   ? std::optional(fmt::format("The transformation needs more than {} MiB of memory", budget->limit() >> 20))
                   : std::nullopt;
    };
    if (failed) {
        if (result != nullptr) xmlFreeDoc(result);
        if (auto reason = overBudget()) return failure(DDXMLErrorTooLarge, *reason);
        return failure(DDXMLErrorTransformation, "The transformation failed" + details(capture));
    }
    xmlChar* output = nullptr;
    int length = 0;
    int saved = xsltSaveResultToString(&output, &length, result, style);
    xmlFreeDoc(result);
    if (auto reason = overBudget()) {
        if (output != nullptr) xmlFree(output);
        return failure(DDXMLErrorTooLarge, *reason);
    }
    std::string text;
    if (output != nullptr) {
        text.assign(reinterpret_cast<const char*>(output), static_cast<std::size_t>(length));
        xmlFree(output);
    }
    if (saved != 0) return failure(DDXMLErrorTransformation, "The transformation's output cannot be saved");
    if (!platform::isValidUTF8(text)) return failure(DDXMLErrorTransformation, "The transformation's output is not UTF-8 text");
    return text;
}

// What tells a file's content apart from an earlier one without reading it.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;  // ns since the epoch
    std::int64_t changed = 0;   // status change, ns since the epoch

    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stampOf(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    auto ns = [](const timespec& time) { return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec; };
    return FileStamp{status.st_dev, status.st_ino, status.st_size, ns(status.st_mtim), ns(status.st_ctim)};
}

// Style sheets read from files, compiled once and kept for the next
// transformation (compiling the conversion's sheets costs about a twentieth
// of converting a long document). An entry serves while every file it was
// compiled from (the sheet and the sheets it includes or imports) has the
// stamp it had then; any other change compiles the sheet again. File times
// are coarse: a file changed less than a second before its sheet was
// compiled could change again without a new stamp, so such a sheet is not
// kept. At most kCapacity sheets are kept, the least recently used going
// first (each document's folder gets its own copy of a sheet, so paths
// vary). A compiled sheet is not changed by the transformations that use
// it; the shared pointer keeps it alive for as long as one uses it, and the
// last owner frees it (the cache's own references go at exit).
class CompiledSheets {
public:
    using Sheet = std::shared_ptr<xsltStylesheet>;

    static CompiledSheets& shared() {
        static CompiledSheets cache;
        return cache;
    }

    // The sheet at path, loaded by url; null when it cannot be read or
    // compiled, with libxslt's messages reported as for any compilation.
    Sheet sheet(const std::filesystem::path& path, const std::string& url) {
        {
            std::lock_guard lock(mutex_);
            for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
                if (entry->path != path) continue;
                if (unchanged(entry->files)) {
                    entries_.splice(entries_.begin(), entries_, entry);
                    return entry->sheet;
                }
                entries_.erase(entry);
                break;
            }
        }
        std::int64_t started = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch()).count();
        Sheet compiled(xsltParseStylesheetFile(T::chars(url)), xsltFreeStylesheet);
        if (compiled == nullptr) return nullptr;
        auto files = filesOf(compiled.get(), started - kSettled);
        if (files) {
            std::lock_guard lock(mutex_);
            std::erase_if(entries_, [&](const Entry& entry) { return entry.path == path; });
            entries_.push_front(Entry{path, std::move(*files), compiled});
            if (entries_.size() > kCapacity) entries_.pop_back();
        }
        return compiled;
    }

private:
    static constexpr std::size_t kCapacity = 8;
    static constexpr std::int64_t kSettled = 1'000'000'000;  // ns

    using Files = std::vector<std::pair<std::filesystem::path, FileStamp>>;

    struct Entry {
        std::filesystem::path path;
        Files files;
        Sheet sheet;
    };

    static bool unchanged(const Files& files) {
        for (const auto& [file, stamp] : files) {
            if (stampOf(file) != stamp) return false;
        }
        return true;
    }

    // The stamps of the local files a compiled sheet was read from; none
    // when one is no local file or was changed after settledBefore.
    static std::optional<Files> filesOf(xsltStylesheetPtr style, std::int64_t settledBefore) {
        Files files;
        bool keep = true;
        auto add = [&](xmlDocPtr doc) {
            std::optional<std::filesystem::path> file;
            if (doc != nullptr && doc->URL != nullptr) {
                if (auto url = platform::URL::parse(T::text(doc->URL))) file = url->filePath();
            }
            auto stamp = file ? stampOf(*file) : std::nullopt;
            if (!stamp || stamp->changed >= settledBefore) keep = false;
            else files.emplace_back(*file, *stamp);
        };
        std::function<void(xsltStylesheetPtr)> visit = [&](xsltStylesheetPtr sheet) {
            for (; sheet != nullptr && keep; sheet = sheet->next) {
                add(sheet->doc);
                for (xsltDocumentPtr included = sheet->docList; included != nullptr; included = included->next) {
                    add(included->doc);
                }
                visit(sheet->imports);
            }
        };
        visit(style);
        if (!keep) return std::nullopt;
        return files;
    }

    std::mutex mutex_;
    std::list<Entry> entries_;
};

}  // namespace

DDXMLDocument::DDXMLDocument(Key key, void* primitive) : DDXMLNode(key, primitive, nullptr) {}

DDXMLDocument::Ptr DDXMLDocument::nodeWithPrimitive(xmlDocPtr primitive) {
    if (primitive == nullptr || primitive->type != XML_DOCUMENT_NODE) return nullptr;
    return std::static_pointer_cast<DDXMLDocument>(DDXMLNode::nodeWithPrimitive(static_cast<void*>(primitive)));
}

platform::Expected<DDXMLDocument::Ptr> DDXMLDocument::createWithData(const platform::Data& data, unsigned options) {
    return createWithXMLString(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), options);
}

platform::Expected<DDXMLDocument::Ptr> DDXMLDocument::createWithXMLString(std::string_view xml, unsigned options) {
    ddxml::ensureInitialised();
    return parseNew(std::string(xml), options, nullptr,
                    [](xmlDocPtr doc) { return std::make_shared<DDXMLDocument>(Key{}, doc); });
}

platform::Expected<DDXMLDocument::Ptr> DDXMLDocument::createWithContentsOfURL(const std::filesystem::path& path,
                                                                              unsigned options) {
    ddxml::ensureInitialised();
    auto bytes = platform::files::readFile(path);
    if (!bytes) {
        platform::log("error: {}", bytes.error().domain);
        return failure(DDXMLErrorEmptyData, "The file cannot be read");
    }
    std::string text = platform::toString(*bytes);
    if (!platform::isValidUTF8(text)) {
        platform::log("error: {}", platform::kCocoaErrorDomain);
        return failure(DDXMLErrorEmptyData, "The file is not UTF-8 text");
    }
    std::error_code ec;
    std::string url = std::filesystem::absolute(path, ec).string();
    return parseNew(std::move(text), options, ec ? nullptr : url.c_str(),
                    [](xmlDocPtr doc) { return std::make_shared<DDXMLDocument>(Key{}, doc); });
}

std::shared_ptr<DDXMLElement> DDXMLDocument::rootElement() const {
    if (xmldoc() == nullptr) return nullptr;
    return DDXMLElement::nodeWithPrimitive(xmlDocGetRootElement(xmldoc()));
}

platform::Data DDXMLDocument::XMLData() const { return platform::toData(XMLString()); }

platform::Data DDXMLDocument::XMLDataWithOptions(unsigned options) const {
    return platform::toData(XMLStringWithOptions(options));
}

platform::Expected<void> DDXMLDocument::initWithText(std::string text, unsigned options) {
    if (text.empty()) return failure(DDXMLErrorEmptyData, "No XML data");
    if (options != 0) {
        // The output need not be XML (HTML, for one): it is kept as text.
        htmlString_ = std::move(text);
        return {};
    }
    const char* url = xmldoc() != nullptr ? reinterpret_cast<const char*>(xmldoc()->URL) : nullptr;
    std::string base = url ? url : "";
    xmlDocPtr doc = ddxml::parseDocument(text, url ? base.c_str() : nullptr);
    if (doc == nullptr) return parseFailure();
    // The old tree goes by the ownership rules: nodes that wrappers hold
    // survive it, detached.
    replacePrimitive(doc);
    htmlString_ = std::move(text);
    return {};
}

platform::Expected<std::string> DDXMLDocument::applyXSLTFile(const std::filesystem::path& styleSheet,
                                                             const XSLTArguments& arguments, bool inPlace) {
    ddxml::ensureInitialised();
    if (xmldoc() == nullptr) return failure(DDXMLErrorNoTree, "The document has no tree");
    std::string output;
    {
        std::lock_guard lock(ddxml::transformationMutex());
        std::error_code ec;
        std::filesystem::path sheet = std::filesystem::absolute(styleSheet, ec);
        std::vector<std::filesystem::path> folders{sheet.parent_path()};
        if (auto folder = folderOf(xmldoc())) folders.push_back(*folder);
        ddxml::ReadScope scope(folders);
        ddxml::MessageCapture capture;
        std::string sheetPath = sheet.string();
        // Loaded by its file URL, which is the base of the names the sheet
        // resolves (xsl:include, document()) whatever characters its folder
        // holds.
        std::string sheetURL = platform::URL::fileURL(sheet).absoluteString();
        auto style = CompiledSheets::shared().sheet(sheet, sheetURL);
        if (style == nullptr) {
            return failure(DDXMLErrorStyleSheet,
                           "The style sheet " + sheetPath + " cannot be read or parsed" + details(capture));
        }
        auto result = transform(style.get(), xmldoc(), arguments, capture, inPlace);
        if (!result) return platform::Unexpected(result.error());
        output = std::move(*result);
    }
    return output;
}

platform::Expected<DDXMLDocument::Ptr> DDXMLDocument::objectByApplyingXSLTAtURL(const std::filesystem::path& styleSheet,
                                                                                const XSLTArguments& arguments) {
    auto applied = applyXSLTFile(styleSheet, arguments, false);
    if (!applied) return platform::Unexpected(applied.error());
    std::string output = std::move(*applied);
    auto isHtml = arguments.find("isHtml");
    unsigned options = (isHtml != arguments.end() && isHtml->second == "yes") ? 2 : 0;
    auto done = initWithText(std::move(output), options);
    if (!done) return platform::Unexpected(done.error());
    return std::static_pointer_cast<DDXMLDocument>(shared_from_this());
}

platform::Expected<std::string> DDXMLDocument::textByConsumingWithXSLTAtURL(const std::filesystem::path& styleSheet,
                                                                          const XSLTArguments& arguments) {
    auto applied = applyXSLTFile(styleSheet, arguments, true);
    // Whatever the outcome, the tree (which the style sheet may have changed)
    // goes; wrapped nodes live on detached.
    if (xmldoc() != nullptr) replacePrimitive(nullptr);
    return applied;
}

platform::Expected<DDXMLDocument::Ptr> DDXMLDocument::objectByApplyingXSLTString(std::string_view styleSheet,
                                                                                 const XSLTArguments& arguments) {
    return objectByApplyingXSLT(platform::toData(styleSheet), arguments);
}

platform::Expected<DDXMLDocument::Ptr> DDXMLDocument::objectByApplyingXSLT(const platform::Data& styleSheet,
                                                                           const XSLTArguments& arguments) {
    ddxml::ensureInitialised();
    if (xmldoc() == nullptr) return failure(DDXMLErrorNoTree, "The document has no tree");
    std::string output;
    {
        std::lock_guard lock(ddxml::transformationMutex());
        std::vector<std::filesystem::path> folders;
        if (auto folder = folderOf(xmldoc())) folders.push_back(*folder);
        ddxml::ReadScope scope(folders);
        ddxml::MessageCapture capture;
        if (styleSheet.empty() || styleSheet.size() > static_cast<std::size_t>(INT_MAX)) {
            return failure(DDXMLErrorStyleSheet, "The style sheet is empty or too large");
        }
        // The style sheet is code of the caller's: its own entities are
        // substituted (external ones still pass the loader's checks).
        xmlDocPtr sheetDoc = xmlReadMemory(reinterpret_cast<const char*>(styleSheet.data()),
                                           static_cast<int>(styleSheet.size()), nullptr, nullptr,
                                           XML_PARSE_NOENT | XML_PARSE_NOCDATA | XML_PARSE_NONET);
        if (sheetDoc == nullptr) {
            return failure(DDXMLErrorStyleSheet, "The style sheet cannot be parsed" + details(capture));
        }
        xsltStylesheetPtr style = xsltParseStylesheetDoc(sheetDoc);
        if (style == nullptr) {
            xmlFreeDoc(sheetDoc);
            return failure(DDXMLErrorStyleSheet, "The text is not a style sheet" + details(capture));
        }
        auto result = transform(style, xmldoc(), arguments, capture);
        xsltFreeStylesheet(style);  // frees sheetDoc too
        if (!result) return platform::Unexpected(result.error());
        output = std::move(*result);
    }
    platform::log("Final String: {}", output);
    return parseNew(std::move(output), 0, nullptr,
                    [](xmlDocPtr doc) { return std::make_shared<DDXMLDocument>(Key{}, doc); });
}

const char** DDXMLDocument::xsltParamArrayWithDictionary(const XSLTArguments& arguments) {
    if (arguments.empty()) return nullptr;
    auto** params = static_cast<const char**>(std::calloc(2 * arguments.size() + 1, sizeof(const char*)));
    if (params == nullptr) return nullptr;
    std::size_t i = 0;
    for (const auto& [name, value] : arguments) {
        params[i++] = strdup(name.c_str());
        params[i++] = strdup(safeExpression(value).c_str());
    }
    params[i] = nullptr;
    return params;
}

void DDXMLDocument::freeXsltParamArray(const char** params) {
    if (params == nullptr) return;
    for (std::size_t i = 0; params[i] != nullptr; ++i) std::free(const_cast<char*>(params[i]));
    std::free(params);
}
