/*
 * Wraps libxml2 element nodes. The factories build detached elements that their wrappers own. The
 * child and attribute lookups walk only this element's own children, attribute list or declaration
 * list, while the scope lookups climb element ancestors through their nsDef lists. Every removal
 * goes through DDXMLNode's helpers, which free an unwrapped structure at once but only unlink one
 * a wrapper still holds, so a wrapped node survives its removal as a detached node. Each addition
 * checks the incoming node first and raises before the tree is touched.
 */
#include "xml/DDXMLElement.h"

#include <fmt/format.h>

#include "xml/DDXMLDocument.h"
#include "xml/DDXMLRuntime.h"
#include "xml/DDXMLTree.h"

using T = DDXMLTree;

namespace {

// libxml2 gives a declaration without a prefix a null prefix, so an empty prefix string is turned
// into nullptr before it is compared with declarations.
const xmlChar* prefixOrNull(const std::string& prefix) { return prefix.empty() ? nullptr : T::chars(prefix); }

}  // namespace

DDXMLElement::DDXMLElement(Key key, void* primitive) : DDXMLNode(key, primitive, nullptr) {}

DDXMLElement::Ptr DDXMLElement::nodeWithPrimitive(xmlNodePtr primitive) {
    // Non-elements are refused before the shared lookup; wrap makes a DDXMLElement for an element
    // node, which is what the cast below expects.
    if (primitive == nullptr || primitive->type != XML_ELEMENT_NODE) return nullptr;
    return std::static_pointer_cast<DDXMLElement>(DDXMLNode::nodeWithPrimitive(static_cast<void*>(primitive)));
}

DDXMLElement::Ptr DDXMLElement::create(std::string_view name) {
    ddxml::ensureInitialised();
    std::string n(name);
    xmlNodePtr node = xmlNewNode(nullptr, T::chars(n));
    if (node == nullptr) return nullptr;
    // The node has neither parent nor document, so its wrapper owns it and frees it on release
    // unless a tree takes it first.
    return std::static_pointer_cast<DDXMLElement>(wrap(node, nullptr));
}

DDXMLElement::Ptr DDXMLElement::create(std::string_view name, std::string_view stringValue) {
    auto element = create(name);
    // setStringValue escapes the text before libxml2 parses it for entity references, so "a<b"
    // ends up as the text a<b, not as markup.
    if (element != nullptr) element->setStringValue(stringValue);
    return element;
}

DDXMLElement::Ptr DDXMLElement::createWithURI(std::string_view name, std::string_view URI) {
    auto element = create(name);
    if (element != nullptr) element->setURI(URI);
    return element;
}

platform::Expected<DDXMLElement::Ptr> DDXMLElement::createWithXMLString(std::string_view xml) {
    auto document = DDXMLDocument::createWithXMLString(xml, 0);
    if (!document) return platform::Unexpected(document.error());
    Ptr root = (*document)->rootElement();
    if (root == nullptr) {
        return platform::Unexpected(
            platform::Error::withDescription(std::string(DDXMLErrorDomain), DDXMLErrorInvalidXML, "No root element"));
    }
    // The root is unlinked from its document while root still holds it, before the local document
    // pointer is dropped at return.
    root->detach();
    return root;
}

// ---- Child elements -------------------------------------------------------------

std::vector<DDXMLElement::Ptr> DDXMLElement::elementsWithName(std::string_view name,
                                                              std::optional<std::string_view> uri) const {
    std::vector<Ptr> found;
    if (genericPtr_ == nullptr) return found;
    std::string whole(name);
    std::string local = localNameForName(name);
    bool prefixed = name.find(':') != std::string_view::npos;
    std::string u = uri ? std::string(*uri) : std::string();
    for (xmlNodePtr child = element()->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        bool nameIsWhole = T::same(child->name, T::chars(whole));
        bool inURI = child->ns != nullptr && T::same(child->ns->href, T::chars(u));
        bool match;
        // For a child named p in namespace urn:t: without a URI only the exact name counts, so "p"
        // matches and "text:p" does not; with URI urn:t an unprefixed name needs both name and
        // namespace, so "p" matches; a prefixed name also accepts its local part in the URI, so
        // "text:p" matches through p plus urn:t.
        if (!uri) match = nameIsWhole;
        else if (!prefixed) match = nameIsWhole && inURI;
        else match = nameIsWhole || (T::same(child->name, T::chars(local)) && inURI);
        if (match) found.push_back(nodeWithPrimitive(child));
    }
    return found;
}

std::vector<DDXMLElement::Ptr> DDXMLElement::elementsForName(std::string_view name) const {
    if (genericPtr_ == nullptr) return {};
    std::string prefix = prefixForName(name);
    if (!prefix.empty()) {
        // xmlSearchNs looks the prefix up on this element and then on its ancestors, so a
        // declaration anywhere in scope is used.
        xmlNsPtr ns = xmlSearchNs(element()->doc, element(), T::chars(prefix));
        if (ns != nullptr && ns->href != nullptr) {
            std::string href = T::text(ns->href);
            return elementsWithName(name, std::string_view(href));
        }
    }
    // An unprefixed name, or a prefix with no declaration in scope, falls back to exact-name
    // matching without a URI.
    return elementsWithName(name, std::nullopt);
}

std::vector<DDXMLElement::Ptr> DDXMLElement::elementsForLocalName(std::string_view localName,
                                                                  std::string_view URI) const {
    if (genericPtr_ == nullptr) return {};
    auto prefix = resolvePrefixForNamespaceURI(URI);
    // Example: with URI urn:t bound to prefix t in scope, local name p becomes "t:p", which
    // matches children named t:p or named p in urn:t. With no prefix, the bare "p" must be both
    // named p and in urn:t; only prefixed declarations are searched, so a URI bound only as
    // default namespace gives no prefix.
    std::string name = prefix ? fmt::format("{}:{}", *prefix, localName) : std::string(localName);
    return elementsWithName(name, URI);
}

// ---- Attributes ----------------------------------------------------------------------

void DDXMLElement::addAttribute(const DDXMLNode::Ptr& attribute) {
    if (attribute == nullptr || genericPtr_ == nullptr) return;
    if (attribute->hasParent()) raise("Cannot add an attribute with a parent; detach or copy first");
    if (!attribute->isXmlAttrPtr()) raise("Not an attribute");
    auto* attr = static_cast<xmlAttrPtr>(attribute->genericPtr());
    // An attribute of the same name is removed first (freed unless wrapped), which keeps names
    // unique on the element; only the stored name is compared, so one in another namespace is
    // replaced too.
    removeAttributeForName(T::text(attr->name));
    T::linkAttribute(element(), attr);
    // A detached attribute's namespace is its own copy: take a declaration in
    // scope here instead (declared on this element when there is none).
    if (xmlNsPtr owned = attribute->ownedNs_) {
        // Example: a copied xlink:href attribute that carries its own xlink record is bound to the
        // xlink declaration in scope here; the record is then freed and forgotten, so the wrapper
        // does not free it again.
        attr->ns = T::namespaceInScope(element(), owned->href, owned->prefix);
        xmlFreeNs(owned);
        attribute->ownedNs_ = nullptr;
    }
}

void DDXMLElement::removeAttribute(xmlAttrPtr attr) {
    // Attributes of other elements are ignored, so their lists are never relinked from here.
    if (attr == nullptr || genericPtr_ == nullptr || attr->parent != element()) return;
    DDXMLNode::removeAttribute(attr, element());
}

void DDXMLElement::removeAllAttributes() {
    if (genericPtr_ != nullptr) removeAllAttributesFromNode(element());
}

void DDXMLElement::removeAttributeForName(std::string_view name) {
    if (genericPtr_ == nullptr) return;
    std::string n(name);
    for (xmlAttrPtr attr = element()->properties; attr != nullptr; attr = attr->next) {
        if (T::same(attr->name, T::chars(n))) {
            removeAttribute(attr);
            // Stops at the first match: the attribute may just have been freed, so its next link
            // must not be followed.
            return;
        }
    }
}

DDXMLNode::List DDXMLElement::attributes() const {
    List list;
    if (genericPtr_ == nullptr) return list;
    for (xmlAttrPtr attr = element()->properties; attr != nullptr; attr = attr->next) {
        list.push_back(DDXMLNode::nodeWithPrimitive(static_cast<void*>(attr)));
    }
    return list;
}

DDXMLNode::Ptr DDXMLElement::attributeForName(std::string_view name) const {
    if (genericPtr_ == nullptr) return nullptr;
    std::string n(name);
    for (xmlAttrPtr attr = element()->properties; attr != nullptr; attr = attr->next) {
        if (T::same(attr->name, T::chars(n))) return DDXMLNode::nodeWithPrimitive(static_cast<void*>(attr));
    }
    return nullptr;
}

void DDXMLElement::setAttributes(const List& attributes) {
    // All current attributes go first; each new one then passes addAttribute's checks, so a later
    // attribute of a name replaces an earlier one in the list.
    removeAllAttributes();
    for (const auto& attribute : attributes) addAttribute(attribute);
}

// ---- Namespace declarations --------------------------------------------------------------

void DDXMLElement::addNamespace(const DDXMLNode::Ptr& ns) {
    if (ns == nullptr || genericPtr_ == nullptr) return;
    if (ns->hasParent()) raise("Cannot add a namespace with a parent; detach or copy first");
    if (!ns->isXmlNsPtr()) raise("Not a namespace");
    auto* declaration = static_cast<xmlNsPtr>(ns->genericPtr());
    removeNamespaceForPrefix(T::text(declaration->prefix));
    T::appendNamespace(element(), declaration);
    // Recording the declaring element stops the wrapper from freeing a declaration the tree now
    // holds, and makes hasParent true.
    ns->nsParentPtr_ = element();
    // A declaration without a prefix also becomes the element's own namespace; setXmlns relies on
    // this.
    if (declaration->prefix == nullptr) element()->ns = declaration;
}

void DDXMLElement::removeNamespace(xmlNsPtr ns) {
    if (ns != nullptr && genericPtr_ != nullptr) DDXMLNode::removeNamespace(ns, element());
}

void DDXMLElement::removeAllNamespaces() {
    if (genericPtr_ != nullptr) removeAllNamespacesFromNode(element());
}

void DDXMLElement::removeNamespaceForPrefix(std::string_view prefix) {
    if (genericPtr_ == nullptr) return;
    std::string p(prefix);
    for (xmlNsPtr ns = element()->nsDef; ns != nullptr; ns = ns->next) {
        if (T::same(ns->prefix, prefixOrNull(p))) {
            removeNamespace(ns);
            return;
        }
    }
}

DDXMLNode::List DDXMLElement::namespaces() const {
    List list;
    if (genericPtr_ == nullptr) return list;
    for (xmlNsPtr ns = element()->nsDef; ns != nullptr; ns = ns->next) {
        list.push_back(DDXMLNode::nodeWithPrimitive(ns, element()));
    }
    return list;
}

DDXMLNode::Ptr DDXMLElement::namespaceForPrefix(std::string_view prefix) const {
    if (genericPtr_ == nullptr) return nullptr;
    if (prefix.empty()) {
        xmlNsPtr own = element()->ns;
        if (own == nullptr) return nullptr;
        xmlNodePtr declaring = T::declaringElement(own, element());
        // With no declaring element found, nothing is answered, rather than a wrapper that would
        // take the declaration for a detached one and free it.
        return declaring ? DDXMLNode::nodeWithPrimitive(own, declaring) : nullptr;
    }
    std::string p(prefix);
    // A prefixed lookup sees only this element's own declarations, unlike
    // resolveNamespaceForPrefix.
    for (xmlNsPtr ns = element()->nsDef; ns != nullptr; ns = ns->next) {
        if (T::same(ns->prefix, T::chars(p))) return DDXMLNode::nodeWithPrimitive(ns, element());
    }
    return nullptr;
}

void DDXMLElement::setNamespaces(const List& namespaces) {
    removeAllNamespaces();
    for (const auto& ns : namespaces) addNamespace(ns);
}

DDXMLNode::Ptr DDXMLElement::resolveNamespaceForPrefix(std::string_view prefix, xmlNodePtr node) {
    std::string p(prefix);
    // Climbs through element ancestors only and stops at the document; the nearest declaration
    // wins, so a child's redeclaration of prefix a shadows the root's.
    for (xmlNodePtr cur = node; cur != nullptr && cur->type == XML_ELEMENT_NODE; cur = cur->parent) {
        for (xmlNsPtr ns = cur->nsDef; ns != nullptr; ns = ns->next) {
            if (T::same(ns->prefix, prefixOrNull(p))) return DDXMLNode::nodeWithPrimitive(ns, cur);
        }
    }
    return nullptr;
}

DDXMLNode::Ptr DDXMLElement::resolveNamespaceForName(std::string_view name) const {
    if (genericPtr_ == nullptr) return nullptr;
    if (name.empty()) return resolveNamespaceForPrefix("", element());
    std::string prefix = prefixForName(name);
    // An unprefixed name is not resolved to the default namespace; it answers nullptr.
    if (prefix.empty()) return nullptr;
    return resolveNamespaceForPrefix(prefix, element());
}

std::optional<std::string> DDXMLElement::resolvePrefixForURI(std::string_view uri, xmlNodePtr node) {
    std::string u(uri);
    for (xmlNodePtr cur = node; cur != nullptr && cur->type == XML_ELEMENT_NODE; cur = cur->parent) {
        for (xmlNsPtr ns = cur->nsDef; ns != nullptr; ns = ns->next) {
            // Declarations without a prefix are skipped because they have no prefix to answer; the
            // first prefixed one for the URI, nearest first, wins.
            if (ns->prefix != nullptr && T::same(ns->href, T::chars(u))) return T::text(ns->prefix);
        }
    }
    return std::nullopt;
}

std::optional<std::string> DDXMLElement::resolvePrefixForNamespaceURI(std::string_view uri) const {
    if (genericPtr_ == nullptr) return std::nullopt;
    return resolvePrefixForURI(uri, element());
}

// ---- Children ------------------------------------------------------------------------------

void DDXMLElement::checkNewChild(const DDXMLNode::Ptr& child) const {
    if (child->hasParent()) raise("Cannot add a child that has a parent; detach or copy first");
    if (!child->isXmlNodePtr()) raise("Elements can only have text, elements, processing instructions, and comments as children");
    // The child has no parent, so it can only be this element or the top of this element's tree;
    // linking it here would make a cycle.
    for (xmlNodePtr cur = element(); cur != nullptr; cur = cur->parent) {
        if (cur == child->genericPtr()) raise("Cannot add an element to itself or to one of its descendants");
    }
}

void DDXMLElement::addChild(const DDXMLNode::Ptr& child) {
    if (child == nullptr || genericPtr_ == nullptr) return;
    checkNewChild(child);
    T::linkLastChild(element(), static_cast<xmlNodePtr>(child->genericPtr()));
}

void DDXMLElement::insertChild(const DDXMLNode::Ptr& child, std::size_t index) {
    if (child == nullptr || genericPtr_ == nullptr) return;
    checkNewChild(child);
    std::size_t count = 0;
    xmlNodePtr before = nullptr;
    for (xmlNodePtr cur = element()->children; cur != nullptr; cur = cur->next) {
        if (!T::isNodeKind(cur->type)) continue;
        if (count == index) before = cur;
        ++count;
    }
    // An index equal to count appends; a larger one raises before anything is linked. Example:
    // with three counted children, index 3 appends and index 4 raises "index (4) beyond bounds
    // (4)".
    if (index > count) raise(fmt::format("index ({}) beyond bounds ({})", index, count + 1));
    auto* node = static_cast<xmlNodePtr>(child->genericPtr());
    if (before != nullptr) T::linkBefore(before, node);
    else T::linkLastChild(element(), node);
}

void DDXMLElement::removeChild(xmlNodePtr child) {
    if (child == nullptr || genericPtr_ == nullptr || child->parent != element()) return;
    DDXMLNode::removeChild(child, element());
}

void DDXMLElement::removeChildAtIndex(std::size_t index) {
    if (genericPtr_ == nullptr) return;
    std::size_t count = 0;
    for (xmlNodePtr cur = element()->children; cur != nullptr; cur = cur->next) {
        if (!T::isNodeKind(cur->type)) continue;
        // Children are counted as in insertChild, so both agree on indices; an index past the end
        // removes nothing and raises nothing.
        if (count == index) {
            removeChild(cur);
            return;
        }
        ++count;
    }
}

void DDXMLElement::removeAllChildren() {
    if (genericPtr_ != nullptr) removeAllChildrenFromNode(element());
}

void DDXMLElement::setChildren(const List& children) {
    removeAllChildren();
    for (const auto& child : children) addChild(child);
}
