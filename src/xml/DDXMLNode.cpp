/*
 * Wraps the libxml2 structures the program touches (nodes, attributes, namespace declarations,
 * DTDs and documents) in one shared wrapper per structure. The constructor registers the wrapper
 * with its structure, and nodeWithPrimitive answers that same wrapper rather than making another.
 * A structure with no parent, or a declaration with no declaring element, belongs to its wrapper,
 * which frees it in releasePrimitive. The tree surgery below frees unwrapped structures at once
 * and only unlinks wrapped ones, leaving them to their wrappers. Copies and XPath queries on
 * detached subtrees strip document pointers so that a node can outlive the document it came from.
 */
#include "xml/DDXMLNode.h"

#include <libxml/entities.h>
#include <libxml/valid.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <fmt/format.h>

#include "xml/DDXMLDocument.h"
#include "xml/DDXMLElement.h"
#include "xml/DDXMLRuntime.h"
#include "xml/DDXMLTree.h"

using T = DDXMLTree;

namespace {

// libxml2's attribute, document and DTD structures begin with the same fields as a node, which is
// why type, parent, prev, next, children and doc are read through this cast for each of them.
xmlNodePtr asNode(void* p) { return static_cast<xmlNodePtr>(p); }

// Replaces dictionary-owned strings of a node by its own copies, so the node
// can outlive its document's dictionary. (The wrapper's own parses use no
// dictionary; documents from elsewhere may.)
void ownStrings(xmlNodePtr node, xmlDictPtr dict) {
    // Without a dictionary every string already belongs to the node.
    if (dict == nullptr) return;
    if (node->name != nullptr && xmlDictOwns(dict, node->name)) node->name = xmlStrdup(node->name);
    if (node->type != XML_ELEMENT_NODE && node->content != nullptr && xmlDictOwns(dict, node->content))
        node->content = xmlStrdup(node->content);
}

// Frees a string that libxml2 allocated for the caller when the scope ends; it cannot be copied,
// so it is freed once.
struct XmlString {
    xmlChar* s;
    explicit XmlString(xmlChar* value) : s(value) {}
    ~XmlString() {
        if (s != nullptr) xmlFree(s);
    }
    XmlString(const XmlString&) = delete;
    XmlString& operator=(const XmlString&) = delete;
};

}  // namespace

// ---- Life cycle --------------------------------------------------------------

DDXMLNode::DDXMLNode(Key, void* primitive, xmlNodePtr nsParent) : genericPtr_(primitive), nsParentPtr_(nsParent) {
    // The primitive is registered with this wrapper so that later lookups of it answer this
    // wrapper again.
    if (genericPtr_ != nullptr) T::privateOf(genericPtr_) = this;
}

DDXMLNode::~DDXMLNode() { releasePrimitive(); }

void DDXMLNode::releasePrimitive() {
    void* p = genericPtr_;
    // A wrapper without a primitive may still hold a namespace record of its own, left from an
    // attribute copy.
    if (p == nullptr) {
        if (ownedNs_ != nullptr) xmlFreeNs(ownedNs_);
        ownedNs_ = nullptr;
        return;
    }
    // Unregistered first, so that nodeFree below sees no wrapper and frees the subtree instead of
    // merely orphaning it.
    T::privateOf(p) = nullptr;
    genericPtr_ = nullptr;
    // Frees only what no tree holds: a declaration without a declaring element, an attribute
    // without an element, a DTD without a parent, or any other node without a parent. A document
    // goes through releaseDocument in every case.
    switch (T::typeOf(p)) {
    case XML_NAMESPACE_DECL:
        if (nsParentPtr_ == nullptr) xmlFreeNs(static_cast<xmlNsPtr>(p));
        break;
    case XML_ATTRIBUTE_NODE: {
        auto* attr = static_cast<xmlAttrPtr>(p);
        if (attr->parent == nullptr) xmlFreeProp(attr);
        break;
    }
    case XML_DTD_NODE: {
        auto* dtd = static_cast<xmlDtdPtr>(p);
        if (dtd->parent == nullptr) {
            T::invalidateDeclarationWrappers(dtd);
            xmlFreeDtd(dtd);
        }
        break;
    }
    case XML_DOCUMENT_NODE:
        T::releaseDocument(static_cast<xmlDocPtr>(p));
        break;
    default:
        if (asNode(p)->parent == nullptr) nodeFree(asNode(p));
        break;
    }
    // The attribute's own namespace record is freed in every case, after the attribute that
    // pointed at it.
    if (ownedNs_ != nullptr) xmlFreeNs(ownedNs_);
    ownedNs_ = nullptr;
    nsParentPtr_ = nullptr;
}

void DDXMLNode::replacePrimitive(void* primitive) {
    // The old primitive is released, and freed if no tree holds it, before the new one is
    // registered to this wrapper.
    releasePrimitive();
    genericPtr_ = primitive;
    if (genericPtr_ != nullptr) T::privateOf(genericPtr_) = this;
}

DDXMLNode* DDXMLNode::wrapperOf(const void* primitive) { return T::wrapperOf(primitive); }

void DDXMLNode::raise(std::string reason) {
    // Throws and never returns; childAtIndex relies on this after its loop.
    throw platform::Exception(std::string(DDXMLInternalInconsistencyException), std::move(reason));
}

DDXMLNode::Ptr DDXMLNode::wrap(void* primitive, xmlNodePtr nsParent) {
    // The wrapper class follows the primitive's type. Only namespace declarations keep a declaring
    // element; every other kind finds its parent through its own links.
    switch (T::typeOf(primitive)) {
    case XML_ELEMENT_NODE:
        return std::make_shared<DDXMLElement>(Key{}, primitive);
    case XML_DOCUMENT_NODE:
        return std::make_shared<DDXMLDocument>(Key{}, primitive);
    case XML_NAMESPACE_DECL:
        return std::make_shared<DDXMLNode>(Key{}, primitive, nsParent);
    default:
        return std::make_shared<DDXMLNode>(Key{}, primitive, nullptr);
    }
}

DDXMLNode::Ptr DDXMLNode::nodeWithPrimitive(void* primitive) {
    ddxml::ensureInitialised();
    if (primitive == nullptr) return nullptr;
    // Reusing the registered wrapper keeps one owner per primitive; shared_from_this works because
    // wrap creates its wrappers with make_shared.
    if (DDXMLNode* existing = T::wrapperOf(primitive)) return existing->shared_from_this();
    // Without its declaring element a namespace would be taken for a detached
    // one and freed by its wrapper.
    if (T::typeOf(primitive) == XML_NAMESPACE_DECL) return nullptr;
    return wrap(primitive, nullptr);
}

DDXMLNode::Ptr DDXMLNode::nodeWithPrimitive(xmlNsPtr ns, xmlNodePtr nsParent) {
    ddxml::ensureInitialised();
    // The type field turns away a pointer that is not a declaration.
    if (ns == nullptr || T::typeOf(ns) != XML_NAMESPACE_DECL) return nullptr;
    if (DDXMLNode* existing = T::wrapperOf(ns)) return existing->shared_from_this();
    // An existing wrapper is answered as it is, even when nsParent names another element.
    return wrap(ns, nsParent);
}

// ---- Factories -----------------------------------------------------------------

std::shared_ptr<DDXMLElement> DDXMLNode::elementWithName(std::string_view name) { return DDXMLElement::create(name); }

std::shared_ptr<DDXMLElement> DDXMLNode::elementWithName(std::string_view name, std::string_view stringValue) {
    return DDXMLElement::create(name, stringValue);
}

std::shared_ptr<DDXMLElement> DDXMLNode::elementWithNameURI(std::string_view name, std::string_view URI) {
    return DDXMLElement::createWithURI(name, URI);
}

std::shared_ptr<DDXMLElement> DDXMLNode::elementWithName(std::string_view name, const List& children,
                                                         const List& attributes) {
    auto element = DDXMLElement::create(name);
    if (element == nullptr) return nullptr;
    // Children are set before attributes; a child or attribute that already has a parent raises
    // from addChild or addAttribute.
    element->setChildren(children);
    element->setAttributes(attributes);
    return element;
}

DDXMLNode::Ptr DDXMLNode::attributeWithName(std::string_view name, std::string_view stringValue) {
    ddxml::ensureInitialised();
    std::string n(name), v(stringValue);
    // Created without an element, so the wrapper owns the attribute.
    xmlAttrPtr attr = xmlNewProp(nullptr, T::chars(n), T::chars(v));
    return attr ? wrap(attr, nullptr) : nullptr;
}

DDXMLNode::Ptr DDXMLNode::attributeWithName(std::string_view name, std::string_view URI, std::string_view stringValue) {
    auto attr = attributeWithName(name, stringValue);
    // On a detached attribute this gives it a namespace record of its own, without a prefix, which
    // addAttribute later exchanges for a declaration in scope.
    if (attr != nullptr) attr->setURI(URI);
    return attr;
}

DDXMLNode::Ptr DDXMLNode::namespaceWithName(std::string_view name, std::string_view stringValue) {
    ddxml::ensureInitialised();
    std::string n(name), v(stringValue);
    // An empty name gives a declaration without a prefix; with no declaring element, the wrapper
    // frees it on release unless an element takes it.
    xmlNsPtr ns = xmlNewNs(nullptr, T::chars(v), n.empty() ? nullptr : T::chars(n));
    return ns ? wrap(ns, nullptr) : nullptr;
}

DDXMLNode::Ptr DDXMLNode::processingInstructionWithName(std::string_view name, std::string_view stringValue) {
    ddxml::ensureInitialised();
    std::string n(name), v(stringValue);
    xmlNodePtr node = xmlNewPI(T::chars(n), T::chars(v));
    return node ? wrap(node, nullptr) : nullptr;
}

DDXMLNode::Ptr DDXMLNode::commentWithStringValue(std::string_view stringValue) {
    ddxml::ensureInitialised();
    std::string v(stringValue);
    xmlNodePtr node = xmlNewComment(T::chars(v));
    return node ? wrap(node, nullptr) : nullptr;
}

DDXMLNode::Ptr DDXMLNode::textWithStringValue(std::string_view stringValue) {
    ddxml::ensureInitialised();
    std::string v(stringValue);
    xmlNodePtr node = xmlNewText(T::chars(v));
    return node ? wrap(node, nullptr) : nullptr;
}

DDXMLNode::Ptr DDXMLNode::copy() const {
    ddxml::ensureInitialised();
    void* p = genericPtr_;
    int type = kind();
    void* made = nullptr;
    if (type == XML_DOCUMENT_NODE) {
        // The whole document is copied recursively.
        made = xmlCopyDoc(static_cast<xmlDocPtr>(p), 1);
    } else if (T::isNodeKind(type)) {
        // A recursive copy of the node and everything below it.
        made = xmlCopyNode(asNode(p), 1);
    } else if (type == XML_ATTRIBUTE_NODE) {
        // Copied without a target element.
        made = xmlCopyProp(nullptr, static_cast<xmlAttrPtr>(p));
    } else if (type == XML_NAMESPACE_DECL) {
        made = xmlCopyNamespace(static_cast<xmlNsPtr>(p));
    } else if (type == XML_DTD_NODE) {
        made = xmlCopyDtd(static_cast<xmlDtdPtr>(p));
    }
    // Any other kind, or a failed copy, answers nullptr.
    if (made == nullptr) return nullptr;
    // The copy's private slots are cleared so that none of its structures is taken for wrapped
    // before the new wrapper registers itself.
    T::clearPrivates(made);
    // The copy is cut loose from the source document so it can outlive it.
    T::stripDocPointersFromCopy(made);
    Ptr wrapper = wrap(made, nullptr);
    if (type == XML_ATTRIBUTE_NODE) {
        // A copy without an element keeps the namespace as its own.
        xmlNsPtr ns = static_cast<xmlAttrPtr>(p)->ns;
        if (ns != nullptr) {
            // Example: copying an xlink:href attribute gives the copy its own xlink record, which
            // this wrapper frees, or which addAttribute frees once the attribute is bound in a
            // tree.
            wrapper->ownedNs_ = T::newNamespace(ns->href, ns->prefix);
            static_cast<xmlAttrPtr>(made)->ns = wrapper->ownedNs_;
        }
    }
    return wrapper;
}

// ---- Kinds -----------------------------------------------------------------------

int DDXMLNode::kind() const { return genericPtr_ ? T::typeOf(genericPtr_) : 0; }

// Each test reads the type field that all these structures share.
bool DDXMLNode::isXmlAttrPtr(const void* p) { return T::typeOf(p) == XML_ATTRIBUTE_NODE; }
bool DDXMLNode::isXmlNodePtr(const void* p) { return T::isNodeKind(T::typeOf(p)); }
bool DDXMLNode::isXmlDocPtr(const void* p) { return T::typeOf(p) == XML_DOCUMENT_NODE; }
bool DDXMLNode::isXmlDtdPtr(const void* p) { return T::typeOf(p) == XML_DTD_NODE; }
bool DDXMLNode::isXmlNsPtr(const void* p) { return T::typeOf(p) == XML_NAMESPACE_DECL; }

// ---- Reading and writing -----------------------------------------------------------

std::optional<std::string> DDXMLNode::name() const {
    if (genericPtr_ == nullptr) return std::nullopt;
    // A declaration's name is its prefix.
    if (isXmlNsPtr()) return T::text(static_cast<xmlNsPtr>(genericPtr_)->prefix);
    const xmlChar* n = asNode(genericPtr_)->name;
    if (n == nullptr) return std::nullopt;
    return T::text(n);
}

void DDXMLNode::setName(std::string_view name) {
    if (genericPtr_ == nullptr) return;
    std::string n(name);
    if (isXmlNsPtr()) {
        auto* ns = static_cast<xmlNsPtr>(genericPtr_);
        // Elements and attributes bound to this declaration point at it, so they see the new
        // prefix too.
        if (ns->prefix != nullptr) xmlFree(const_cast<xmlChar*>(ns->prefix));
        // An empty name leaves the declaration without a prefix.
        ns->prefix = n.empty() ? nullptr : xmlStrdup(T::chars(n));
        return;
    }
    xmlNodeSetName(asNode(genericPtr_), T::chars(n));
}

std::optional<std::string> DDXMLNode::stringValue() const {
    int type = kind();
    // A declaration's value is its URI.
    if (type == XML_NAMESPACE_DECL) return T::text(static_cast<xmlNsPtr>(genericPtr_)->href);
    if (type == XML_ATTRIBUTE_NODE) {
        // An attribute answers the text of its first text child only; an attribute with none
        // answers nullopt.
        for (xmlNodePtr child = static_cast<xmlAttrPtr>(genericPtr_)->children; child != nullptr; child = child->next) {
            if (child->type == XML_TEXT_NODE) return T::text(child->content);
        }
        return std::nullopt;
    }
    if (T::isNodeKind(type)) {
        // For other node kinds libxml2 builds the content (for an element, the text of all its
        // descendants); XmlString frees it.
        XmlString content(xmlNodeGetContent(asNode(genericPtr_)));
        if (content.s == nullptr) return std::nullopt;
        return T::text(content.s);
    }
    return std::nullopt;
}

void DDXMLNode::setStringValue(std::string_view value) {
    int type = kind();
    std::string v(value);
    if (type == XML_NAMESPACE_DECL) {
        auto* ns = static_cast<xmlNsPtr>(genericPtr_);
        // The URI is stored escaped: "a&b" is kept as a&amp;b.
        xmlChar* escaped = xmlEncodeSpecialChars(nullptr, T::chars(v));
        if (ns->href != nullptr) xmlFree(const_cast<xmlChar*>(ns->href));
        ns->href = escaped;
        return;
    }
    if (type == XML_ATTRIBUTE_NODE) {
        auto* attr = static_cast<xmlAttrPtr>(genericPtr_);
        // Only an ID attribute in a document has an entry in the document's ID table.
        bool isID = attr->atype == XML_ATTRIBUTE_ID && attr->doc != nullptr;
        // An ID attribute is filed under its value: refile it.
        if (isID) xmlRemoveID(attr->doc, attr);
        // An empty attribute gets a new text child that holds the value literally. Otherwise the
        // value is escaped because xmlNodeSetContent parses entity references, so "a&b" stays the
        // text a&b.
        if (attr->children == nullptr) {
            xmlNodePtr text = xmlNewText(T::chars(v));
            if (text != nullptr) T::linkLastChild(reinterpret_cast<xmlNodePtr>(attr), text);
        } else {
            XmlString escaped(xmlEncodeSpecialChars(attr->doc, T::chars(v)));
            xmlNodeSetContent(reinterpret_cast<xmlNodePtr>(attr), escaped.s);
        }
        // Filed again under the new value.
        if (isID) xmlAddID(nullptr, attr->doc, T::chars(v), attr);
        return;
    }
    if (type == XML_ELEMENT_NODE) {
        xmlNodePtr node = asNode(genericPtr_);
        // Children are removed through the helper first, so wrapped ones are orphaned rather than
        // freed by xmlNodeSetContent under their wrappers.
        removeAllChildrenFromNode(node);
        // The content is parsed for entity references, hence the escaping.
        XmlString escaped(xmlEncodeSpecialChars(node->doc, T::chars(v)));
        xmlNodeSetContent(node, escaped.s);
        return;
    }
    if (T::isNodeKind(type)) {
        // Text, CDATA, comments and PIs take their content literally.
        xmlNodeSetContent(asNode(genericPtr_), T::chars(v));
    }
}

std::optional<std::string> DDXMLNode::URI() const {
    int type = kind();
    xmlNsPtr ns = nullptr;
    // Attributes and node kinds answer their namespace's URI; other kinds answer nullopt.
    if (type == XML_ATTRIBUTE_NODE) ns = static_cast<xmlAttrPtr>(genericPtr_)->ns;
    else if (T::isNodeKind(type)) ns = asNode(genericPtr_)->ns;
    if (ns == nullptr || ns->href == nullptr) return std::nullopt;
    return T::text(ns->href);
}

void DDXMLNode::setURI(std::optional<std::string_view> uri) {
    int type = kind();
    std::string u = uri ? std::string(*uri) : std::string();
    if (type == XML_ATTRIBUTE_NODE) {
        auto* attr = static_cast<xmlAttrPtr>(genericPtr_);
        if (attr->parent != nullptr) {
            // An attribute on an element is bound to a declaration in scope for the URI, declared
            // on the element when there is none; nullopt unbinds it.
            attr->ns = uri ? T::namespaceInScope(attr->parent, T::chars(u), nullptr) : nullptr;
            return;
        }
        // A detached attribute instead gets a fresh record of its own, after the old one is freed.
        attr->ns = nullptr;
        if (ownedNs_ != nullptr) xmlFreeNs(ownedNs_);
        ownedNs_ = uri ? T::newNamespace(T::chars(u), nullptr) : nullptr;
        attr->ns = ownedNs_;
        return;
    }
    // Besides attributes, only elements change.
    if (type != XML_ELEMENT_NODE) return;
    xmlNodePtr node = asNode(genericPtr_);
    // The current own namespace is unbound. It is removed only when this element declares it; a
    // declaration on an ancestor is left as it is.
    if (node->ns != nullptr) {
        xmlNsPtr current = node->ns;
        node->ns = nullptr;
        for (xmlNsPtr d = node->nsDef; d != nullptr; d = d->next) {
            if (d == current) {
                removeNamespace(current, node);
                break;
            }
        }
    }
    // nullopt leaves the element without a namespace.
    if (!uri) return;
    // Two declarations without a prefix on one element cannot be written.
    for (xmlNsPtr d = node->nsDef; d != nullptr; d = d->next) {
        if (d->prefix == nullptr) {
            removeNamespace(d, node);
            break;
        }
    }
    // The new declaration goes first in the list and becomes the element's own. Example:
    // setURI("urn:x") on <p xmlns="urn:a"> leaves one declaration, xmlns="urn:x".
    xmlNsPtr ns = T::newNamespace(T::chars(u), nullptr);
    if (ns == nullptr) return;
    ns->next = node->nsDef;
    node->nsDef = ns;
    node->ns = ns;
}

std::optional<std::string> DDXMLNode::localName() const {
    // A declaration's local name is its prefix.
    if (isXmlNsPtr()) return T::text(static_cast<xmlNsPtr>(genericPtr_)->prefix);
    auto n = name();
    if (!n) return std::nullopt;
    return localNameForName(*n);
}

std::string DDXMLNode::prefix() const {
    if (isXmlNsPtr()) return std::string();
    auto n = name();
    return n ? prefixForName(*n) : std::string();
}

// Splits at the first colon: "a:b:c" gives local name "b:c" and prefix "a"; "b" gives local name
// "b" and an empty prefix.
std::string DDXMLNode::localNameForName(std::string_view name) {
    auto colon = name.find(':');
    if (colon == std::string_view::npos) return std::string(name);
    return std::string(name.substr(colon + 1));
}

std::string DDXMLNode::prefixForName(std::string_view name) {
    auto colon = name.find(':');
    if (colon == std::string_view::npos) return std::string();
    return std::string(name.substr(0, colon));
}

// ---- Navigation ----------------------------------------------------------------------

std::size_t DDXMLNode::index() const {
    int type = kind();
    if (type == 0) return 0;
    // A declaration's index is its place in the declaring element's list; it is 0 when detached or
    // not found there.
    if (type == XML_NAMESPACE_DECL) {
        if (nsParentPtr_ == nullptr) return 0;
        std::size_t i = 0;
        for (xmlNsPtr d = nsParentPtr_->nsDef; d != nullptr; d = d->next, ++i) {
            if (d == genericPtr_) return i;
        }
        return 0;
    }
    std::size_t i = 0;
    // Other kinds count every earlier sibling of any kind, unlike DDXMLElement's child indices.
    for (xmlNodePtr cur = asNode(genericPtr_)->prev; cur != nullptr; cur = cur->prev) ++i;
    return i;
}

std::size_t DDXMLNode::level() const {
    int type = kind();
    if (type == 0) return 0;
    xmlNodePtr start = type == XML_NAMESPACE_DECL ? nsParentPtr_ : asNode(genericPtr_)->parent;
    std::size_t n = 0;
    // Counts ancestors, the document included: a document's root element is at level 1 and a
    // declaration on it at level 2.
    for (xmlNodePtr cur = start; cur != nullptr; cur = cur->parent) ++n;
    return n;
}

std::shared_ptr<DDXMLDocument> DDXMLNode::rootDocument() const {
    int type = kind();
    if (type == 0) return nullptr;
    xmlDocPtr doc = nullptr;
    if (type == XML_NAMESPACE_DECL) doc = nsParentPtr_ ? nsParentPtr_->doc : nullptr;
    else doc = asNode(genericPtr_)->doc;
    // A detached node has no document pointer and answers nullptr.
    return std::dynamic_pointer_cast<DDXMLDocument>(nodeWithPrimitive(doc));
}

DDXMLNode::Ptr DDXMLNode::parent() const {
    int type = kind();
    if (type == 0) return nullptr;
    // A declaration's parent is the element that declares it.
    if (type == XML_NAMESPACE_DECL) return nodeWithPrimitive(nsParentPtr_);
    return nodeWithPrimitive(asNode(genericPtr_)->parent);
}

bool DDXMLNode::hasParent() const {
    int type = kind();
    if (type == 0) return false;
    if (type == XML_NAMESPACE_DECL) return nsParentPtr_ != nullptr;
    return asNode(genericPtr_)->parent != nullptr;
}

namespace {

bool hasChildList(int type) { return type == XML_DOCUMENT_NODE || type == XML_DTD_NODE || T::isNodeKind(type); }

}  // namespace

std::size_t DDXMLNode::childCount() const {
    // Attributes and declarations answer no children.
    if (!hasChildList(kind())) return 0;
    std::size_t n = 0;
    // Every child counts, whatever its kind.
    for (xmlNodePtr cur = asNode(genericPtr_)->children; cur != nullptr; cur = cur->next) ++n;
    return n;
}

DDXMLNode::List DDXMLNode::children() const {
    List list;
    if (!hasChildList(kind())) return list;
    for (xmlNodePtr cur = asNode(genericPtr_)->children; cur != nullptr; cur = cur->next) {
        list.push_back(nodeWithPrimitive(cur));
    }
    return list;
}

DDXMLNode::Ptr DDXMLNode::childAtIndex(std::size_t index) const {
    if (!hasChildList(kind())) return nullptr;
    xmlNodePtr cur = asNode(genericPtr_)->children;
    // With no children the answer is nullptr; otherwise an index past the end raises, so index 5
    // with 2 children reports "index (5) beyond bounds (2)".
    if (cur == nullptr) return nullptr;
    std::size_t i = 0;
    for (; cur != nullptr; cur = cur->next, ++i) {
        if (i == index) return nodeWithPrimitive(cur);
    }
    raise(fmt::format("index ({}) beyond bounds ({})", index, i));
}

DDXMLNode::Ptr DDXMLNode::previousSibling() const {
    int type = kind();
    if (type == 0 || type == XML_NAMESPACE_DECL) return nullptr;
    // For an attribute these links lead to the neighbouring attributes.
    return nodeWithPrimitive(asNode(genericPtr_)->prev);
}

DDXMLNode::Ptr DDXMLNode::nextSibling() const {
    int type = kind();
    if (type == 0 || type == XML_NAMESPACE_DECL) return nullptr;
    return nodeWithPrimitive(asNode(genericPtr_)->next);
}

DDXMLNode::Ptr DDXMLNode::previousNode() const {
    int type = kind();
    if (type == 0 || type == XML_NAMESPACE_DECL || type == XML_ATTRIBUTE_NODE) return nullptr;
    xmlNodePtr node = asNode(genericPtr_);
    // Document order: the deepest last descendant of the previous sibling, so from d in
    // <a><b><c/></b><d/></a> the answer is c. With no previous sibling the answer is the parent,
    // unless the parent is the document.
    if (xmlNodePtr prev = node->prev) {
        // Only elements are entered: DTDs and entity references hold
        // declarations, not document content.
        while (prev->type == XML_ELEMENT_NODE && prev->last != nullptr) prev = prev->last;
        return nodeWithPrimitive(prev);
    }
    if (node->parent != nullptr && node->parent->type != XML_DOCUMENT_NODE) return nodeWithPrimitive(node->parent);
    return nullptr;
}

DDXMLNode::Ptr DDXMLNode::nextNode() const {
    int type = kind();
    if (type == 0 || type == XML_NAMESPACE_DECL || type == XML_ATTRIBUTE_NODE) return nullptr;
    xmlNodePtr node = asNode(genericPtr_);
    // Elements and documents are entered first; after that comes the next sibling of the node or
    // of its nearest ancestor that has one, so from c in <a><b><c/></b><d/></a> the answer is d.
    if ((node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE) && node->children != nullptr)
        return nodeWithPrimitive(node->children);
    for (xmlNodePtr cur = node; cur != nullptr; cur = cur->parent) {
        if (cur->next != nullptr) return nodeWithPrimitive(cur->next);
    }
    return nullptr;
}

void DDXMLNode::detach() {
    int type = kind();
    if (type == XML_NAMESPACE_DECL) {
        // This wrapper holds the declaration, so removeNamespace only unlinks it and frees
        // nothing.
        if (nsParentPtr_ != nullptr) removeNamespace(static_cast<xmlNsPtr>(genericPtr_), nsParentPtr_);
    } else if (type == XML_ATTRIBUTE_NODE) {
        auto* attr = static_cast<xmlAttrPtr>(genericPtr_);
        if (attr->parent != nullptr) detachAttribute(attr, attr->parent);
    } else if (T::isNodeKind(type)) {
        xmlNodePtr node = asNode(genericPtr_);
        if (node->parent != nullptr) detachChild(node, node->parent);
    }
}

// ---- Tree surgery -----------------------------------------------------------------------

void DDXMLNode::detachAttribute(xmlAttrPtr attr, xmlNodePtr node) {
    // The element's list is relinked around the attribute before orphanAttribute takes it.
    if (node->properties == attr) node->properties = attr->next;
    if (attr->prev != nullptr) attr->prev->next = attr->next;
    if (attr->next != nullptr) attr->next->prev = attr->prev;
    T::orphanAttribute(attr);
}

void DDXMLNode::removeAttribute(xmlAttrPtr attr, xmlNodePtr node) {
    // A wrapped attribute is only detached; its wrapper frees it later.
    if (T::wrapperOf(attr) != nullptr) {
        detachAttribute(attr, node);
        return;
    }
    if (node->properties == attr) node->properties = attr->next;
    if (attr->prev != nullptr) attr->prev->next = attr->next;
    if (attr->next != nullptr) attr->next->prev = attr->prev;
    xmlFreeProp(attr);
}

void DDXMLNode::removeAllAttributesFromNode(xmlNodePtr node) {
    xmlAttrPtr attr = node->properties;
    // The list is cut off from the element first, and next is read before each attribute may be
    // freed.
    node->properties = nullptr;
    while (attr != nullptr) {
        xmlAttrPtr next = attr->next;
        if (T::wrapperOf(attr) != nullptr) {
            T::orphanAttribute(attr);
        } else {
            attr->next = attr->prev = nullptr;
            xmlFreeProp(attr);
        }
        attr = next;
    }
}

void DDXMLNode::detachNamespace(xmlNsPtr ns, xmlNodePtr node) {
    xmlNsPtr prev = nullptr;
    xmlNsPtr cur = node->nsDef;
    // Finds the predecessor in the element's list; a declaration not made here changes nothing.
    while (cur != nullptr && cur != ns) {
        prev = cur;
        cur = cur->next;
    }
    if (cur == nullptr) return;  // not declared here
    if (prev != nullptr) prev->next = ns->next;
    else node->nsDef = ns->next;
    ns->next = nullptr;
    // Nothing below the element may keep pointing to the declaration.
    T::clearNamespaceReferences(node, {ns});
    // An element that used the declaration itself is left without a namespace.
    if (node->ns == ns) node->ns = nullptr;
    // With no declaring element recorded, the wrapper now owns the declaration and frees it.
    if (DDXMLNode* wrapper = T::wrapperOf(ns)) wrapper->nsParentPtr_ = nullptr;
}

void DDXMLNode::removeNamespace(xmlNsPtr ns, xmlNodePtr node) {
    bool declaredHere = false;
    // The whole list is checked before anything is unlinked, so a declaration from another element
    // is never freed here.
    for (xmlNsPtr d = node->nsDef; d != nullptr; d = d->next) declaredHere = declaredHere || d == ns;
    if (!declaredHere) return;
    detachNamespace(ns, node);
    // Freed only when no wrapper holds it.
    if (T::wrapperOf(ns) == nullptr) xmlFreeNs(ns);
}

void DDXMLNode::removeAllNamespacesFromNode(xmlNodePtr node) {
    std::vector<xmlNsPtr> removed;
    // Collected first because the next links are cut below; references from the subtree to any of
    // them are cleared in one pass.
    for (xmlNsPtr d = node->nsDef; d != nullptr; d = d->next) removed.push_back(d);
    node->nsDef = nullptr;
    T::clearNamespaceReferences(node, removed);
    node->ns = nullptr;
    for (xmlNsPtr d : removed) {
        d->next = nullptr;
        // Wrapped declarations pass to their wrappers; the others are freed.
        if (DDXMLNode* wrapper = T::wrapperOf(d)) wrapper->nsParentPtr_ = nullptr;
        else xmlFreeNs(d);
    }
}

void DDXMLNode::detachChild(xmlNodePtr child, xmlNodePtr node, bool andNullifyPointers) {
    // The parent's first and last child links are kept right.
    if (node->children == child) node->children = child->next;
    if (node->last == child) node->last = child->prev;
    if (child->prev != nullptr) child->prev->next = child->next;
    if (child->next != nullptr) child->next->prev = child->prev;
    // The child's own links are cleared only on request.
    if (andNullifyPointers) T::orphan(child);
}

void DDXMLNode::removeChild(xmlNodePtr child, xmlNodePtr node) {
    // nodeFree orphans a wrapped child and frees an unwrapped one with its subtree, so its links
    // are not cleared here first.
    detachChild(child, node, false);
    nodeFree(child);
}

void DDXMLNode::removeAllChildrenFromNode(xmlNodePtr node) {
    // An entity reference's children are the declaration's, not its own.
    if (node->type == XML_ENTITY_REF_NODE) return;
    xmlNodePtr child = node->children;
    // The list is cut off first, and next is read before each child is freed or orphaned.
    node->children = nullptr;
    node->last = nullptr;
    while (child != nullptr) {
        xmlNodePtr next = child->next;
        nodeFree(child);
        child = next;
    }
}

void DDXMLNode::removeAllChildrenFromDoc(xmlDocPtr doc) {
    xmlNodePtr child = doc->children;
    while (child != nullptr) {
        xmlNodePtr next = child->next;
        // Elements are taken apart here; other unwrapped children go with the
        // document. Wrapped ones of any kind must survive it.
        if (child->type == XML_ELEMENT_NODE || T::wrapperOf(child) != nullptr) {
            if (doc->children == child) doc->children = child->next;
            if (doc->last == child) doc->last = child->prev;
            if (child->prev != nullptr) child->prev->next = child->next;
            if (child->next != nullptr) child->next->prev = child->prev;
            // A DTD reaches this branch only when wrapped, and is detached from the document
            // rather than freed.
            if (child->type == XML_DTD_NODE) T::detachDtd(doc, reinterpret_cast<xmlDtdPtr>(child));
            else nodeFree(child);
        }
        child = next;
    }
}

void DDXMLNode::nodeFree(xmlNodePtr node) {
    // A wrapped node is orphaned and left to its wrapper; an unwrapped one is freed with its
    // subtree.
    if (T::wrapperOf(node) != nullptr) {
        T::orphan(node);
        return;
    }
    T::freeSubtree(node);
}

void DDXMLNode::stripDocPointersFromAttr(xmlAttrPtr attr) {
    xmlDocPtr doc = attr->doc;
    if (doc == nullptr) return;
    // The document's ID table must not keep an attribute it no longer holds.
    if (attr->atype == XML_ATTRIBUTE_ID) xmlRemoveID(doc, attr);
    ownStrings(reinterpret_cast<xmlNodePtr>(attr), doc->dict);
    for (xmlNodePtr part = attr->children; part != nullptr; part = part->next) {
        // An entity reference's children belong to the entity declaration, so the links are cut
        // rather than carried along.
        if (part->type == XML_ENTITY_REF_NODE) part->children = part->last = nullptr;
        ownStrings(part, doc->dict);
        part->doc = nullptr;
    }
    attr->doc = nullptr;
}

void DDXMLNode::recursiveStripDocPointersFromNode(xmlNodePtr node) {
    xmlDocPtr doc = node->doc;
    // The dictionary is read before the walk, which clears the document pointer of each node it
    // visits.
    xmlDictPtr dict = doc ? doc->dict : nullptr;
    T::walk(node, [dict](xmlNodePtr cur) {
        if (cur->type == XML_ELEMENT_NODE) {
            for (xmlAttrPtr attr = cur->properties; attr != nullptr; attr = attr->next) stripDocPointersFromAttr(attr);
        }
        // An entity reference points to its declaration in the document's DTD.
        if (cur->type == XML_ENTITY_REF_NODE) cur->children = cur->last = nullptr;
        ownStrings(cur, dict);
        cur->doc = nullptr;
    });
}

// ---- Serialisation ------------------------------------------------------------------------

std::string DDXMLNode::XMLStringWithOptions(unsigned options) const {
    ddxml::ensureInitialised();
    int type = kind();
    if (type == 0) return std::string();
    // libxml2 keeps these settings per thread; they are restored afterwards so
    // later serialisations (a transformation's output among them) are not
    // affected.
    int savedNoEmptyTags = xmlSaveNoEmptyTags;
    int savedIndent = xmlIndentTreeOutput;
    // Empty elements are written as <a></a> unless DDXMLNodeCompactEmptyElement asks for <a/>.
    xmlSaveNoEmptyTags = (options & DDXMLNodeCompactEmptyElement) ? 0 : 1;
    int format = 0;
    if (options & DDXMLNodePrettyPrint) {
        xmlIndentTreeOutput = 1;
        // Pretty printing turns on both indentation and formatting.
        format = 1;
    }
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlDocPtr doc = nullptr;
    if (type == XML_DOCUMENT_NODE) doc = static_cast<xmlDocPtr>(genericPtr_);
    else if (type != XML_NAMESPACE_DECL) doc = asNode(genericPtr_)->doc;
    xmlNodeDump(buffer, doc, asNode(genericPtr_), 0, format);
    std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<std::size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    xmlSaveNoEmptyTags = savedNoEmptyTags;
    xmlIndentTreeOutput = savedIndent;
    // Text nodes keep their white space; every other kind is trimmed.
    if (type == XML_TEXT_NODE) return text;
    return ddxml::trimWhitespace(text);
}

// ---- XPath ----------------------------------------------------------------------------------

std::string DDXMLNode::XPath() const {
    int type = kind();
    if (type == 0) return std::string();
    std::string suffix;
    xmlNodePtr node = nullptr;
    if (type == XML_ATTRIBUTE_NODE) {
        auto* attr = static_cast<xmlAttrPtr>(genericPtr_);
        node = attr->parent;
        // An attribute is appended to its element's path as /@name, or stands alone as @name when
        // detached; a declaration is appended the same way, as /namespace::prefix.
        suffix = fmt::format("{}@{}", node ? "/" : "", T::text(attr->name));
    } else if (type == XML_NAMESPACE_DECL) {
        node = nsParentPtr_;
        suffix = fmt::format("{}namespace::{}", node ? "/" : "", T::text(static_cast<xmlNsPtr>(genericPtr_)->prefix));
    } else {
        node = asNode(genericPtr_);
        // A document is always "/".
        if (type == XML_DOCUMENT_NODE) return "/";
    }
    std::string path;
    for (xmlNodePtr cur = node; cur != nullptr && cur->type != XML_DOCUMENT_NODE; cur = cur->parent) {
        // The top of a detached subtree starts the path with its bare name: from b in a detached
        // <a><b/></a> the path is a/b[1].
        if (cur->parent == nullptr && cur->doc == nullptr) {
            path = T::text(cur->name) + path;
            break;
        }
        int position = 1;
        for (xmlNodePtr sibling = cur->prev; sibling != nullptr; sibling = sibling->prev) {
            // The position counts earlier siblings of the same name; for the second p in
            // <root><p/><p/></root> the path is /root[1]/p[2].
            if (T::same(sibling->name, cur->name)) ++position;
        }
        path = fmt::format("/{}[{}]", T::text(cur->name), position) + path;
    }
    return path + suffix;
}

namespace {

DDXMLNode::Ptr nodeForXPathResult(xmlNodePtr item, xmlDocPtr temporary) {
    if (item == nullptr) return nullptr;
    if (item->type == XML_NAMESPACE_DECL) {
        // The result holds a copy of the declaration whose next link is the
        // element it was found on; answer the declaration itself.
        auto* copy = reinterpret_cast<xmlNsPtr>(item);
        auto* element = reinterpret_cast<xmlNodePtr>(copy->next);
        for (xmlNodePtr cur = element; cur != nullptr && cur->type == XML_ELEMENT_NODE; cur = cur->parent) {
            for (xmlNsPtr d = cur->nsDef; d != nullptr; d = d->next) {
                // The nearest declaration of the prefix is answered; if its URI differs from the
                // result's, nothing is.
                if (T::same(d->prefix, copy->prefix)) {
                    if (!T::same(d->href, copy->href)) return nullptr;
                    return DDXMLNode::nodeWithPrimitive(d, cur);
                }
            }
        }
        return nullptr;  // the implicit "xml" namespace
    }
    // The temporary document is freed before the query returns, so it is never answered.
    if (temporary != nullptr && item == reinterpret_cast<xmlNodePtr>(temporary)) return nullptr;
    return DDXMLNode::nodeWithPrimitive(item);
}

}  // namespace

platform::Expected<DDXMLNode::List> DDXMLNode::nodesForXPath(std::string_view xpath) const {
    ddxml::ensureInitialised();
    int type = kind();
    // Only a document or a node kind can be the context of a query.
    if (type != XML_DOCUMENT_NODE && !T::isNodeKind(type)) {
        return platform::Unexpected(platform::Error::withDescription(
            std::string(DDXMLErrorDomain), DDXMLErrorUnsupportedNode,
            "XPath queries start from an element, text, comment, processing instruction or document"));
    }
    xmlNodePtr node = asNode(genericPtr_);
    xmlDocPtr doc = nullptr;
    xmlDocPtr temporary = nullptr;
    xmlNodePtr top = nullptr;
    if (type == XML_DOCUMENT_NODE) {
        doc = static_cast<xmlDocPtr>(genericPtr_);
    } else if (node->doc != nullptr) {
        doc = node->doc;
    } else {
        // A detached subtree is queried as the root of a temporary document.
        top = node;
        while (top->parent != nullptr) top = top->parent;
        temporary = xmlNewDoc(BAD_CAST "1.0");
        if (temporary == nullptr) {
            return platform::Unexpected(platform::Error::withDescription(std::string(DDXMLErrorDomain),
                                                                         XML_ERR_NO_MEMORY, "Out of memory"));
        }
        // The topmost ancestor becomes the temporary document's child, so the whole detached tree
        // can be searched.
        T::linkLastChild(reinterpret_cast<xmlNodePtr>(temporary), top);
        doc = temporary;
    }

    platform::Expected<List> outcome = List{};
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    if (context == nullptr) {
        outcome = platform::Unexpected(platform::Error::withDescription(std::string(DDXMLErrorDomain),
                                                                        XML_ERR_NO_MEMORY, "Out of memory"));
    } else {
        // A document query starts at the document; any other query starts at this node.
        context->node = type == XML_DOCUMENT_NODE ? reinterpret_cast<xmlNodePtr>(doc) : node;
        if (xmlNodePtr root = xmlDocGetRootElement(doc)) {
            // Only prefixes declared on the root element are registered: with xmlns:text declared
            // there, "//text:p" works. Prefixes declared deeper, and the default namespace, are
            // not registered.
            for (xmlNsPtr ns = root->nsDef; ns != nullptr; ns = ns->next) {
                if (ns->prefix != nullptr) xmlXPathRegisterNs(context, ns->prefix, ns->href);
            }
        }
        std::string expression(xpath);
        xmlXPathObjectPtr result = xmlXPathEvalExpression(T::chars(expression), context);
        if (result == nullptr) {
            // libxml2's recorded error is answered when there is one, otherwise a generic XPath
            // error.
            auto error = lastError();
            outcome = platform::Unexpected(error ? *error
                                                 : platform::Error::withDescription(std::string(DDXMLErrorDomain),
                                                                                    XML_XPATH_EXPR_ERROR,
                                                                                    "Invalid XPath expression"));
        } else {
            List list;
            // Number, string and boolean results give an empty list.
            if (result->type == XPATH_NODESET && result->nodesetval != nullptr) {
                for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
                    if (Ptr wrapper = nodeForXPathResult(result->nodesetval->nodeTab[i], temporary)) {
                        list.push_back(std::move(wrapper));
                    }
                }
            }
            outcome = std::move(list);
            xmlXPathFreeObject(result);
        }
        xmlXPathFreeContext(context);
    }

    // Undone whatever the outcome: the subtree is unlinked and its document pointers are stripped
    // before the temporary document is freed, so freeing it does not take the subtree along.
    if (temporary != nullptr) {
        temporary->children = temporary->last = nullptr;
        top->parent = nullptr;
        top->next = top->prev = nullptr;
        recursiveStripDocPointersFromNode(top);
        xmlFreeDoc(temporary);
    }
    return outcome;
}

// ---- Errors -----------------------------------------------------------------------------------

std::optional<platform::Error> DDXMLNode::lastError() {
    ddxml::ensureInitialised();
    auto record = ddxml::lastErrorRecord();
    // nullopt when there is no error record.
    if (!record) return std::nullopt;
    return platform::Error::withDescription(std::string(DDXMLErrorDomain), record->code, record->message);
}
