#pragma once

// An object layer over libxml2 trees. A DDXMLNode wraps one libxml2 structure
// of any kind (element, text, CDATA, processing instruction, comment,
// attribute, document, DTD or namespace) and reads and writes it in place;
// DDXMLElement and DDXMLDocument add what only their kinds can do.
//
// Ownership:
// 1. One wrapper per libxml2 structure. The structure's private field points
//    to its wrapper while one exists, and every way of getting a wrapper
//    returns that one. Wrappers live in std::shared_ptr.
// 2. A structure that is part of a tree (has a parent; a namespace: has a
//    declaring element) belongs to the tree. A structure without a parent
//    belongs to its wrapper, which frees it when it goes.
// 3. Removing a structure from a tree frees it at once unless it has a
//    wrapper; a wrapped structure is only unlinked, so the wrapper keeps a
//    valid detached subtree.
// 4. A detached subtree points to no document and to no namespace
//    declaration outside itself: declarations it uses from above are copied
//    onto its top element when it leaves its tree (a detached attribute keeps
//    its own copy), and its document pointers are cleared.
// Wrappers do not keep their document alive: when a document's wrapper goes,
// the wrapped nodes of its tree survive as detached subtrees.
//
// The wrappers are not thread-safe: a tree and its wrappers are used by one
// thread at a time. Misuse raises platform::Exception named
// "NSInternalInconsistencyException".

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"

class DDXMLElement;
class DDXMLDocument;

inline constexpr std::string_view DDXMLErrorDomain = "DDXMLErrorDomain";
inline constexpr std::string_view DDXMLInternalInconsistencyException = "NSInternalInconsistencyException";

// Codes of the wrapper's own errors. XPath failures carry libxml2's codes.
enum DDXMLErrorCode : int {
    DDXMLErrorEmptyData = 0,        // no text to parse
    DDXMLErrorInvalidXML = 1,       // the text is not well-formed (or expands too far)
    DDXMLErrorNoTree = 2,           // a new document asked to keep a tree it does not have
    DDXMLErrorStyleSheet = 3,       // the style sheet cannot be read or parsed
    DDXMLErrorTransformation = 4,   // the transformation produced no result
    DDXMLErrorUnsupportedNode = 5,  // an XPath query on an attribute, namespace or DTD
    DDXMLErrorTooLarge = 6,         // building or transforming needs more memory than the thread's budget
};

// Serialisation options.
enum DDXMLNodeOptions : unsigned {
    DDXMLNodeOptionsNone = 0,
    DDXMLNodeCompactEmptyElement = 1u << 2,  // <a/> instead of <a></a>
    DDXMLNodePrettyPrint = 1u << 17,         // indented output
};

class DDXMLNode : public std::enable_shared_from_this<DDXMLNode> {
protected:
    struct Key {
        explicit Key() = default;
    };

public:
    using Ptr = std::shared_ptr<DDXMLNode>;
    using List = std::vector<Ptr>;

    DDXMLNode(Key, void* primitive, xmlNodePtr nsParent);
    virtual ~DDXMLNode();
    DDXMLNode(const DDXMLNode&) = delete;
    DDXMLNode& operator=(const DDXMLNode&) = delete;

    // ---- Wrappers -------------------------------------------------------
    // The wrapper of any libxml2 structure: nullptr for nullptr, the
    // existing wrapper, or a new one (a DDXMLElement for an element, a
    // DDXMLDocument for a document). A namespace that has no wrapper yet
    // needs the form with its declaring element.
    static Ptr nodeWithPrimitive(void* primitive);
    static Ptr nodeWithPrimitive(xmlNsPtr ns, xmlNodePtr nsParent);

    // ---- Factories (new detached structures owned by their wrappers) ----
    static std::shared_ptr<DDXMLElement> elementWithName(std::string_view name);
    static std::shared_ptr<DDXMLElement> elementWithName(std::string_view name, std::string_view stringValue);
    static std::shared_ptr<DDXMLElement> elementWithNameURI(std::string_view name, std::string_view URI);
    static std::shared_ptr<DDXMLElement> elementWithName(std::string_view name, const List& children,
                                                         const List& attributes);
    static Ptr attributeWithName(std::string_view name, std::string_view stringValue);
    static Ptr attributeWithName(std::string_view name, std::string_view URI, std::string_view stringValue);
    // A namespace declaration: prefix name (none when empty), URI value.
    static Ptr namespaceWithName(std::string_view name, std::string_view stringValue);
    static Ptr processingInstructionWithName(std::string_view name, std::string_view stringValue);
    static Ptr commentWithStringValue(std::string_view stringValue);
    static Ptr textWithStringValue(std::string_view stringValue);

    // A deep copy: a new detached structure owned by a new wrapper.
    Ptr copy() const;

    // ---- Kinds ----------------------------------------------------------
    // libxml2's node type number; 0 when there is no structure.
    int kind() const;
    static bool isXmlAttrPtr(const void* primitive);
    static bool isXmlNodePtr(const void* primitive);  // element, text, CDATA, PI, comment
    static bool isXmlDocPtr(const void* primitive);
    static bool isXmlDtdPtr(const void* primitive);
    static bool isXmlNsPtr(const void* primitive);
    bool isXmlAttrPtr() const { return isXmlAttrPtr(genericPtr_); }
    bool isXmlNodePtr() const { return isXmlNodePtr(genericPtr_); }
    bool isXmlDocPtr() const { return isXmlDocPtr(genericPtr_); }
    bool isXmlDtdPtr() const { return isXmlDtdPtr(genericPtr_); }
    bool isXmlNsPtr() const { return isXmlNsPtr(genericPtr_); }

    void* genericPtr() const { return genericPtr_; }
    // For a namespace: the element that declares it, nullptr when detached.
    xmlNodePtr nsParentPtr() const { return nsParentPtr_; }

    // ---- Reading and writing -------------------------------------------
    std::optional<std::string> name() const;
    void setName(std::string_view name);
    std::optional<std::string> stringValue() const;
    void setStringValue(std::string_view value);
    std::optional<std::string> URI() const;
    void setURI(std::optional<std::string_view> URI);
    std::optional<std::string> localName() const;
    std::string prefix() const;

    // ---- Navigation -----------------------------------------------------
    std::size_t index() const;
    std::size_t level() const;
    std::shared_ptr<DDXMLDocument> rootDocument() const;
    Ptr parent() const;
    bool hasParent() const;
    std::size_t childCount() const;
    List children() const;
    // nullptr when the node has no children; throws for an index past them.
    Ptr childAtIndex(std::size_t index) const;
    Ptr previousSibling() const;
    Ptr nextSibling() const;
    Ptr previousNode() const;
    Ptr nextNode() const;
    // Takes the node out of its tree; the wrapper then owns it.
    void detach();

    // ---- Tree surgery on libxml2 structures -----------------------------
    // These keep the ownership rules: what leaves a tree is freed unless a
    // wrapper holds it, and what a wrapper holds becomes a valid detached
    // subtree.
    static void detachAttribute(xmlAttrPtr attr, xmlNodePtr node);
    static void removeAttribute(xmlAttrPtr attr, xmlNodePtr node);
    static void removeAllAttributesFromNode(xmlNodePtr node);
    static void detachNamespace(xmlNsPtr ns, xmlNodePtr node);
    static void removeNamespace(xmlNsPtr ns, xmlNodePtr node);
    static void removeAllNamespacesFromNode(xmlNodePtr node);
    static void detachChild(xmlNodePtr child, xmlNodePtr node, bool andNullifyPointers);
    static void detachChild(xmlNodePtr child, xmlNodePtr node) { detachChild(child, node, true); }
    static void removeChild(xmlNodePtr child, xmlNodePtr node);
    static void removeAllChildrenFromNode(xmlNodePtr node);
    static void removeAllChildrenFromDoc(xmlDocPtr doc);
    // The free rule for a node that has left its tree.
    static void nodeFree(xmlNodePtr node);
    static void stripDocPointersFromAttr(xmlAttrPtr attr);
    static void recursiveStripDocPointersFromNode(xmlNodePtr node);

    // ---- Names ----------------------------------------------------------
    // a:b:c -> "b:c"; a name without a colon is its own local name.
    static std::string localNameForName(std::string_view name);
    // a:b:c -> "a"; "" for a name without a colon.
    static std::string prefixForName(std::string_view name);

    // ---- Serialisation --------------------------------------------------
    std::string XMLStringWithOptions(unsigned options) const;
    std::string XMLString() const { return XMLStringWithOptions(DDXMLNodeOptionsNone); }
    std::string description() const { return XMLString(); }

    // ---- XPath ----------------------------------------------------------
    // The node's location path, e.g. /a[1]/b[2].
    std::string XPath() const;
    // The nodes an XPath expression selects with this node as context node
    // (elements, text, CDATA, PIs, comments and documents only).
    platform::Expected<List> nodesForXPath(std::string_view xpath) const;

    // ---- Errors ---------------------------------------------------------
    // The last libxml2 error of the calling thread, in DDXMLErrorDomain with
    // libxml2's code and message; nullopt when there was none.
    static std::optional<platform::Error> lastError();

protected:
    // Creates the wrapper of a structure that has none yet.
    static Ptr wrap(void* primitive, xmlNodePtr nsParent);
    // Frees or releases the wrapped structure according to the rules above.
    void releasePrimitive();
    // Makes this wrapper stand for another document structure (used when a
    // document is parsed again).
    void replacePrimitive(void* primitive);
    static DDXMLNode* wrapperOf(const void* primitive);
    [[noreturn]] static void raise(std::string reason);

    void* genericPtr_ = nullptr;
    xmlNodePtr nsParentPtr_ = nullptr;
    // For a detached attribute in a namespace: the copy of its declaration
    // that the attribute points to.
    xmlNsPtr ownedNs_ = nullptr;

    friend class DDXMLElement;
    friend class DDXMLDocument;
    friend struct DDXMLTree;
};
