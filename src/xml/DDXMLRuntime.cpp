#include "xml/DDXMLRuntime.h"

#include <libexslt/exslt.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <system_error>

#include "platform/Log.h"

namespace ddxml {

namespace {

constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NODICT;

thread_local std::optional<ErrorRecord> tLastError;
thread_local bool tThreadReady = false;
thread_local ReadScope* tReadScope = nullptr;
thread_local MessageCapture* tCapture = nullptr;
thread_local std::string tPendingMessage;
thread_local MemoryBudget* tBudget = nullptr;
thread_local xsltTransformContextPtr tTransformation = nullptr;

// The allocation functions of libxml2 and libxslt: the C library's, with
// what they hand out counted against the thread's budget. Sizes come from
// the allocator itself, so a block allocated before they were installed
// (or outside a budget) is freed alike.
void* budgetMalloc(std::size_t size) {
    void* block = std::malloc(size);
    if (block != nullptr && tBudget != nullptr) accountAllocation(static_cast<std::ptrdiff_t>(malloc_usable_size(block)));
    return block;
}

void* budgetRealloc(void* block, std::size_t size) {
    const std::size_t before = block != nullptr && tBudget != nullptr ? malloc_usable_size(block) : 0;
    void* moved = std::realloc(block, size);
    if (moved != nullptr && tBudget != nullptr)
        accountAllocation(static_cast<std::ptrdiff_t>(malloc_usable_size(moved)) - static_cast<std::ptrdiff_t>(before));
    return moved;
}

void budgetFree(void* block) {
    if (block != nullptr && tBudget != nullptr) accountAllocation(-static_cast<std::ptrdiff_t>(malloc_usable_size(block)));
    std::free(block);
}

char* budgetStrdup(const char* text) {
    const std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(budgetMalloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

// Installed before main, while the program has one thread; libxml2 asks for
// them to be set before it is used.
const bool gAllocatorInstalled = xmlMemSetup(budgetFree, budgetMalloc, budgetRealloc, budgetStrdup) == 0;

// Parsing stops at the next element or text once the budget is exceeded.
void budgetedStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                          int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                          const xmlChar** attributes) {
    xmlSAX2StartElementNs(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted, attributes);
    if (tBudget != nullptr && tBudget->exceeded()) xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

void budgetedCharacters(void* ctx, const xmlChar* text, int length) {
    xmlSAX2Characters(ctx, text, length);
    if (tBudget != nullptr && tBudget->exceeded()) xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

xsltDocLoaderFunc gLibxsltDocLoader = nullptr;

void structuredErrorHook(void*, xmlErrorPtr error) {
    if (error == nullptr) {
        tLastError.reset();
        return;
    }
    tLastError = ErrorRecord{error->code, trimWhitespace(error->message ? error->message : "")};
}

void xsltMessageHook(void*, const char* format, ...) {
    char buffer[2048];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return;
    tPendingMessage.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
    std::size_t end;
    while ((end = tPendingMessage.find('\n')) != std::string::npos) {
        std::string line = tPendingMessage.substr(0, end);
        tPendingMessage.erase(0, end + 1);
        appendMessageLine(std::move(line));
    }
}

// Reading a local file named by a URL or a path: the path, or nothing for
// URLs of other schemes and remote hosts.
std::optional<std::filesystem::path> localPathOf(std::string_view url) {
    std::string text(url);
    if (text.rfind("file://", 0) == 0) {
        text.erase(0, 7);
        if (text.rfind("localhost/", 0) == 0) text.erase(0, 9);
        if (text.empty() || text[0] != '/') return std::nullopt;
    } else {
        // Any other scheme ("http:", "ftp:", ...) is refused.
        std::size_t colon = text.find(':');
        std::size_t slash = text.find('/');
        if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) return std::nullopt;
    }
    if (text.find('\0') != std::string::npos) return std::nullopt;
    return std::filesystem::path(text);
}

bool isWithin(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto rel = path.lexically_relative(folder);
    if (rel.empty()) return false;
    auto first = rel.begin();
    return first == rel.end() || *first != "..";
}

bool pathAllowed(const std::filesystem::path& raw) {
    if (tReadScope == nullptr) return false;
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(raw, ec);
    if (ec) return false;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
    if (ec) return false;
    for (const auto& folder : tReadScope->folders()) {
        if (isWithin(canonical, folder)) return true;
    }
    return false;
}

xmlParserInputPtr guardedEntityLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
    if (url != nullptr && mayRead(url)) return xmlNewInputFromFile(ctxt, url);
    platform::log("XML: refused to load {}", url ? url : "(no URL)");
    return nullptr;
}

xmlDocPtr guardedDocLoader(const xmlChar* uri, xmlDictPtr dict, int options, void* ctxt, xsltLoadType type) {
    const char* url = reinterpret_cast<const char*>(uri);
    if (url == nullptr || !mayRead(url)) {
        platform::log("XML: refused to load {}", url ? url : "(no URL)");
        return nullptr;
    }
    options &= ~(XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE | XML_PARSE_HUGE);
    options |= XML_PARSE_NONET;
    if (type == XSLT_LOAD_DOCUMENT) {
        // A document read by document() comes from outside: its entities stay
        // references, like those of the document being transformed.
        options &= ~XML_PARSE_NOENT;
    }
    xmlDocPtr doc = gLibxsltDocLoader(uri, dict, options, ctxt, type);
    if (doc != nullptr && !entityExpansionWithinBudget(doc)) {
        platform::log("XML: refused {}: its entities expand beyond the limit", url);
        xmlFreeDoc(doc);
        return nullptr;
    }
    return doc;
}

// libxslt asks with the path of the URL it is about to load, already
// unescaped; the load itself then passes the loader's check of the URL.
int readFileCheck(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char* value) {
    if (value != nullptr && localPathOf(value) && pathAllowed(*localPathOf(value))) return 1;
    platform::log("XML: refused to read {}", value ? value : "(no path)");
    return 0;
}

void initialiseProcess() {
    xmlInitParser();
    xsltInit();
    exsltRegisterAll();
    xmlSetExternalEntityLoader(guardedEntityLoader);
    gLibxsltDocLoader = xsltDocDefaultLoader;
    xsltSetLoaderFunc(guardedDocLoader);
    xsltSetGenericErrorFunc(nullptr, xsltMessageHook);
    // libxslt's debug traces (one line per copied text node, and more) stay
    // off: given a stream they would flood the log with every transformation.

    xsltSecurityPrefsPtr prefs = xsltNewSecurityPrefs();
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_READ_FILE, readFileCheck);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
    xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
    xsltSetDefaultSecurityPrefs(prefs);
}

// Expanded size of entity content, memoised per entity.
class EntityBudget {
public:
    explicit EntityBudget(xmlDocPtr doc) : doc_(doc) {}

    // Adds the expansion of every entity reference below node (attribute
    // values included); false once the budget is exceeded.
    bool addSubtree(xmlNodePtr node) {
        for (xmlNodePtr cur = node; cur != nullptr;) {
            if (!addNode(cur)) return false;
            if ((cur->type == XML_ELEMENT_NODE || cur->type == XML_DOCUMENT_NODE) && cur->children != nullptr &&
                cur->type != XML_ENTITY_REF_NODE) {
                cur = cur->children;
                continue;
            }
            while (cur != node && cur->next == nullptr) cur = cur->parent;
            if (cur == node) break;
            cur = cur->next;
        }
        return true;
    }

private:
    bool addNode(xmlNodePtr cur) {
        if (cur->type == XML_ENTITY_REF_NODE) return add(entitySize(cur->name));
        if (cur->type == XML_ELEMENT_NODE) {
            for (xmlAttrPtr attr = cur->properties; attr != nullptr; attr = attr->next) {
                for (xmlNodePtr part = attr->children; part != nullptr; part = part->next) {
                    if (part->type == XML_ENTITY_REF_NODE && !add(entitySize(part->name))) return false;
                }
            }
        }
        return true;
    }

    bool add(std::size_t amount) {
        total_ += amount;
        return total_ <= kEntityExpansionLimit;
    }

    static std::size_t capped(std::size_t a, std::size_t b) {
        std::size_t sum = a + b;
        return (sum < a || sum > kEntityExpansionLimit) ? kEntityExpansionLimit + 1 : sum;
    }

    std::size_t entitySize(const xmlChar* name) {
        xmlEntityPtr entity = xmlGetDocEntity(doc_, name);
        if (entity == nullptr) return 0;
        auto found = memo_.find(entity);
        if (found != memo_.end()) return found->second;
        // A cycle counts as over budget (libxml2 refuses cycles while parsing).
        memo_[entity] = kEntityExpansionLimit + 1;
        std::size_t size = 0;
        if (entity->children != nullptr) {
            for (xmlNodePtr part = entity->children; part != nullptr && size <= kEntityExpansionLimit; part = part->next) {
                size = capped(size, nodeSize(part));
            }
        } else if (entity->etype == XML_INTERNAL_GENERAL_ENTITY && entity->content != nullptr) {
            size = capped(size, textSize(entity->content));
        }
        memo_[entity] = size;
        return size;
    }

    // The expansion of an entity's replacement text that libxml2 has not
    // turned into nodes: its characters plus the references it holds.
    std::size_t textSize(const xmlChar* content) {
        std::size_t size = 0;
        const char* text = reinterpret_cast<const char*>(content);
        for (const char* p = text; *p != '\0' && size <= kEntityExpansionLimit;) {
            if (*p == '&' && p[1] != '#') {
                const char* end = std::strchr(p, ';');
                if (end != nullptr) {
                    std::string name(p + 1, end);
                    size = capped(size, entitySize(reinterpret_cast<const xmlChar*>(name.c_str())));
                    p = end + 1;
                    continue;
                }
            }
            size = capped(size, 1);
            ++p;
        }
        return size;
    }

    std::size_t nodeSize(xmlNodePtr node) {
        std::size_t size = 0;
        for (xmlNodePtr cur = node; cur != nullptr && size <= kEntityExpansionLimit;) {
            if (cur->type == XML_ENTITY_REF_NODE) {
                size = capped(size, entitySize(cur->name));
            } else if (cur->type == XML_TEXT_NODE || cur->type == XML_CDATA_SECTION_NODE) {
                if (cur->content != nullptr) size = capped(size, std::strlen(reinterpret_cast<const char*>(cur->content)));
            } else if (cur->type == XML_ELEMENT_NODE) {
                for (xmlAttrPtr attr = cur->properties; attr != nullptr; attr = attr->next) {
                    for (xmlNodePtr part = attr->children; part != nullptr; part = part->next) {
                        if (part->type == XML_ENTITY_REF_NODE) size = capped(size, entitySize(part->name));
                        else if (part->content != nullptr)
                            size = capped(size, std::strlen(reinterpret_cast<const char*>(part->content)));
                    }
                }
                if (cur->children != nullptr) {
                    cur = cur->children;
                    continue;
                }
            }
            while (cur != node && cur->next == nullptr) cur = cur->parent;
            if (cur == node) break;
            cur = cur->next;
        }
        return size;
    }

    xmlDocPtr doc_;
    std::map<xmlEntityPtr, std::size_t> memo_;
    std::size_t total_ = 0;
};

}  // namespace

void appendMessageLine(std::string line) {
    if (tCapture != nullptr) tCapture->lines_.push_back(line);
    platform::log("{}", line);
}

void ensureInitialised() {
    static std::once_flag once;
    std::call_once(once, initialiseProcess);
    if (!tThreadReady) {
        // libxml2 keeps its error hooks per thread.
        xmlSetGenericErrorFunc(nullptr, nullptr);
        xmlSetStructuredErrorFunc(nullptr, structuredErrorHook);
        tThreadReady = true;
    }
}

std::optional<ErrorRecord> lastErrorRecord() { return tLastError; }

MemoryBudget::MemoryBudget(std::size_t bytes) : limit_(bytes), outer_(tBudget) { tBudget = this; }

MemoryBudget::~MemoryBudget() { tBudget = outer_; }

MemoryBudget* currentMemoryBudget() { return tBudget; }

void accountAllocation(std::ptrdiff_t change) {
    MemoryBudget* budget = tBudget;
    if (budget == nullptr) return;
    budget->held_ += change;
    budget->peak_ = std::max(budget->peak_, budget->held_);
    if (!budget->exceeded_ && budget->held_ > static_cast<std::ptrdiff_t>(budget->limit_)) {
        budget->exceeded_ = true;
        // libxslt looks at its state between two steps and stops there.
        if (tTransformation != nullptr) tTransformation->state = XSLT_STATE_STOPPED;
    }
}

TransformationWatch::TransformationWatch(void* transformContext) : outer_(tTransformation) {
    tTransformation = static_cast<xsltTransformContextPtr>(transformContext);
    if (tBudget != nullptr && tBudget->exceeded()) tTransformation->state = XSLT_STATE_STOPPED;
}

TransformationWatch::~TransformationWatch() { tTransformation = static_cast<xsltTransformContextPtr>(outer_); }

void setLastErrorRecord(int code, std::string message) { tLastError = ErrorRecord{code, std::move(message)}; }

xmlDocPtr parseDocument(std::string_view text, const char* url) {
    ensureInitialised();
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        setLastErrorRecord(XML_ERR_INTERNAL_ERROR, "Document too large");
        return nullptr;
    }
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (context == nullptr) {
        setLastErrorRecord(XML_ERR_NO_MEMORY, "Out of memory");
        return nullptr;
    }
    // With a budget on this thread, the parse stops where it is exceeded.
    context->sax->startElementNs = budgetedStartElement;
    context->sax->characters = budgetedCharacters;
    xmlDocPtr doc = xmlCtxtReadMemory(context, text.data(), static_cast<int>(text.size()), url, nullptr, kParseOptions);
    xmlFreeParserCtxt(context);
    if (tBudget != nullptr && tBudget->exceeded()) {
        if (doc != nullptr) xmlFreeDoc(doc);
        setLastErrorRecord(XML_ERR_NO_MEMORY,
                           fmt::format("The document needs more than {} MiB of memory", tBudget->limit() >> 20));
        return nullptr;
    }
    if (doc != nullptr && !entityExpansionWithinBudget(doc)) {
        setLastErrorRecord(XML_ERR_ENTITY_LOOP,
                           fmt::format("Entity references expand to more than {} bytes", kEntityExpansionLimit));
        xmlFreeDoc(doc);
        return nullptr;
    }
    return doc;
}

bool entityExpansionWithinBudget(xmlDocPtr doc) {
    if (doc == nullptr || (doc->intSubset == nullptr && doc->extSubset == nullptr)) return true;
    EntityBudget budget(doc);
    return budget.addSubtree(reinterpret_cast<xmlNodePtr>(doc));
}

ReadScope::ReadScope(const std::vector<std::filesystem::path>& folders) : outer_(tReadScope) {
    auto add = [this](const std::filesystem::path& folder) {
        std::error_code ec;
        auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
        if (!ec) folders_.push_back(canonical);
    };
    for (const auto& folder : folders) {
        if (folder.empty()) continue;
        add(folder);
        // libxslt checks reads by the unescaped path of a URL, while libxml2
        // opens the path as written first: a folder whose name holds an
        // escape ("%20") is allowed under both spellings.
        std::string text = folder.string();
        if (text.find('%') != std::string::npos) {
            if (char* unescaped = xmlURIUnescapeString(text.c_str(), 0, nullptr)) {
                add(unescaped);
                xmlFree(unescaped);
            }
        }
    }
    tReadScope = this;
}

ReadScope::~ReadScope() { tReadScope = outer_; }

bool mayRead(std::string_view urlOrPath) {
    auto path = localPathOf(urlOrPath);
    if (!path) return false;
    std::string text = path->string();
    if (text.find('%') == std::string::npos) return pathAllowed(*path);
    // libxml2 opens the path as written and, when nothing is there, its
    // unescaped form: the unescaped form must be allowed, and so must the
    // path as written unless it is a file URL's escaped path with nothing
    // at it (a file URL names "/a b" as "/a%20b").
    char* unescaped = xmlURIUnescapeString(text.c_str(), 0, nullptr);
    if (unescaped == nullptr) return false;
    bool allowed = pathAllowed(unescaped);
    xmlFree(unescaped);
    if (!allowed) return false;
    if (pathAllowed(*path)) return true;
    std::error_code ec;
    return urlOrPath.starts_with("file:") && !std::filesystem::exists(std::filesystem::symlink_status(*path, ec));
}

std::mutex& transformationMutex() {
    static std::mutex mutex;
    return mutex;
}

MessageCapture::MessageCapture() : outer_(tCapture) { tCapture = this; }

MessageCapture::~MessageCapture() { tCapture = outer_; }

std::string MessageCapture::text() const {
    std::string joined;
    for (const auto& line : lines_) {
        std::string trimmed = trimWhitespace(line);
        if (trimmed.empty()) continue;
        if (!joined.empty()) joined += "; ";
        joined += trimmed;
    }
    return joined;
}

std::string trimWhitespace(std::string_view text) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

}  // namespace ddxml
