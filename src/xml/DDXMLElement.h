#pragma once

// The wrapper of libxml2 element nodes: creates elements, finds child
// elements by name and namespace, and edits an element's attributes,
// namespace declarations and children, always by DDXMLNode's ownership rules.
//
// An element's own namespace (libxml2's ns link) and its namespace
// declarations (libxml2's nsDef list) are distinct: a declaration may exist
// without being the element's namespace, and the element's namespace may be
// declared on an ancestor.
//
// Misuse (adding a node that has a parent, a node of the wrong kind, a node
// into its own subtree, or inserting past the end) raises platform::Exception
// named "NSInternalInconsistencyException" and leaves the element unchanged.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xml/DDXMLNode.h"

class DDXMLElement : public DDXMLNode {
public:
    using Ptr = std::shared_ptr<DDXMLElement>;

    DDXMLElement(Key key, void* primitive);

    // The wrapper of an element node; nullptr for anything else.
    static Ptr nodeWithPrimitive(xmlNodePtr primitive);

    // New detached elements (nullptr when libxml2 creates none).
    static Ptr create(std::string_view name);
    static Ptr create(std::string_view name, std::string_view stringValue);
    static Ptr createWithURI(std::string_view name, std::string_view URI);
    // The root element of the parsed text, detached from its document.
    static platform::Expected<Ptr> createWithXMLString(std::string_view xml);

    // ---- Child elements (direct children only, in document order) ----
    std::vector<Ptr> elementsWithName(std::string_view name, std::optional<std::string_view> uri) const;
    // A prefixed name has its prefix looked up in scope.
    std::vector<Ptr> elementsForName(std::string_view name) const;
    std::vector<Ptr> elementsForLocalName(std::string_view localName, std::string_view URI) const;

    // ---- Attributes ----
    void addAttribute(const DDXMLNode::Ptr& attribute);
    using DDXMLNode::removeAttribute;
    void removeAttribute(xmlAttrPtr attr);
    void removeAllAttributes();
    void removeAttributeForName(std::string_view name);
    List attributes() const;
    DDXMLNode::Ptr attributeForName(std::string_view name) const;
    void setAttributes(const List& attributes);

    // ---- Namespace declarations ----
    void addNamespace(const DDXMLNode::Ptr& ns);
    using DDXMLNode::removeNamespace;
    void removeNamespace(xmlNsPtr ns);
    void removeAllNamespaces();
    // An empty prefix stands for the declaration without a prefix.
    void removeNamespaceForPrefix(std::string_view prefix);
    List namespaces() const;
    // An empty prefix answers the element's own namespace.
    DDXMLNode::Ptr namespaceForPrefix(std::string_view prefix) const;
    void setNamespaces(const List& namespaces);
    static DDXMLNode::Ptr resolveNamespaceForPrefix(std::string_view prefix, xmlNodePtr node);
    DDXMLNode::Ptr resolveNamespaceForName(std::string_view name) const;
    static std::optional<std::string> resolvePrefixForURI(std::string_view uri, xmlNodePtr node);
    std::optional<std::string> resolvePrefixForNamespaceURI(std::string_view uri) const;

    // ---- Children ----
    void addChild(const DDXMLNode::Ptr& child);
    // The index counts element, text, CDATA, PI and comment children only.
    void insertChild(const DDXMLNode::Ptr& child, std::size_t index);
    using DDXMLNode::removeChild;
    void removeChild(xmlNodePtr child);
    void removeChildAtIndex(std::size_t index);
    void removeAllChildren();
    void setChildren(const List& children);

    // ---- Shorthand ----
    static Ptr elementWithNameXmlns(std::string_view name, std::string_view xmlns);
    Ptr elementForName(std::string_view name) const;
    Ptr elementForName(std::string_view localName, std::string_view xmlns) const;
    // The element's own namespace URI.
    std::optional<std::string> xmlns() const;
    // Declares a namespace without prefix, which becomes the element's own.
    void setXmlns(std::string_view uri);
    void addAttributeWithName(std::string_view name, std::string_view stringValue);
    // Each attribute's name to its value (a later attribute of a name wins).
    std::map<std::string, std::string> attributesAsDictionary() const;

private:
    xmlNodePtr element() const { return static_cast<xmlNodePtr>(genericPtr_); }
    void checkNewChild(const DDXMLNode::Ptr& child) const;
};
