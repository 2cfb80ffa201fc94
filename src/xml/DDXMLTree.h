#pragma once

// Internal helpers of the XML wrapper: reading the kind and private field of
// any libxml2 structure, walking subtrees without recursion, linking nodes
// without libxml2's text merging (which would free a wrapped node), and the
// steps that make a node leaving its tree a valid detached subtree.

#include <libxml/tree.h>

#include <string>
#include <string_view>
#include <vector>

class DDXMLNode;

struct DDXMLTree {
    // Every libxml2 structure the wrapper handles has its type at the same
    // place; all but namespaces start with their private field.
    static int typeOf(const void* primitive);
    static void*& privateOf(void* primitive);
    static DDXMLNode* wrapperOf(const void* primitive);
    static bool isNodeKind(int type);  // element, text, CDATA, PI, comment

    static std::string text(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }
    static const xmlChar* chars(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
    static bool same(const xmlChar* a, const xmlChar* b);

    // Visits root and every node below it in document order. Only elements
    // and documents are entered (never entity references, whose children
    // belong to the DTD, nor DTDs).
    template <typename F>
    static void walk(xmlNodePtr root, F&& visit) {
        for (xmlNodePtr cur = root; cur != nullptr;) {
            visit(cur);
            if ((cur->type == XML_ELEMENT_NODE || cur->type == XML_DOCUMENT_NODE) && cur->children != nullptr) {
                cur = cur->children;
                continue;
            }
            while (cur != root && cur->next == nullptr) cur = cur->parent;
            if (cur == root) break;
            cur = cur->next;
        }
    }

    // Linking without merging adjacent text; the node takes the parent's
    // document.
    static void linkLastChild(xmlNodePtr parent, xmlNodePtr node);
    static void linkBefore(xmlNodePtr sibling, xmlNodePtr node);
    static void linkAttribute(xmlNodePtr element, xmlAttrPtr attr);
    static void appendNamespace(xmlNodePtr element, xmlNsPtr ns);

    // A namespace structure that belongs to nobody yet (also for the "xml"
    // prefix, which xmlNewNs refuses).
    static xmlNsPtr newNamespace(const xmlChar* href, const xmlChar* prefix);
    // The element at or above from whose declarations hold ns; nullptr when
    // none does.
    static xmlNodePtr declaringElement(xmlNsPtr ns, xmlNodePtr from);
    // A declaration in scope at element for href (and prefix when given),
    // declared on the element when there is none. Attributes need a prefix,
    // so a declaration without one is not taken.
    static xmlNsPtr namespaceInScope(xmlNodePtr element, const xmlChar* href, const xmlChar* prefix);
    // A prefix ("ns1", "ns2", ...) that is not bound at element.
    static std::string unusedPrefix(xmlNodePtr element);

    // A wrapped node that has been unlinked from its parent's list becomes a
    // detached subtree: namespace declarations it uses from above are copied
    // onto it, its links are cleared and its document pointers stripped.
    static void orphan(xmlNodePtr node);
    static void orphanAttribute(xmlAttrPtr attr);
    // References to any of the namespaces below root are cleared.
    static void clearNamespaceReferences(xmlNodePtr root, const std::vector<xmlNsPtr>& namespaces);
    // Frees an unwrapped node that has left its tree, keeping wrapped nodes
    // below it alive as detached subtrees.
    static void freeSubtree(xmlNodePtr node);
    // Frees a document structure and everything in it that no wrapper holds.
    static void releaseDocument(xmlDocPtr doc);
    // A DTD leaving its document.
    static void detachDtd(xmlDocPtr doc, xmlDtdPtr dtd);
    static void stripDocPointersFromDtd(xmlDtdPtr dtd);
    // A fresh copy that libxml2 left pointing to the original's document.
    static void stripDocPointersFromCopy(void* primitive);
    // Wrappers of the declarations inside a DTD that is about to be freed
    // lose their structure (kind 0).
    static void invalidateDeclarationWrappers(xmlDtdPtr dtd);
    // Clears the private fields of a fresh copy (libxml2 copies are not
    // wrapped).
    static void clearPrivates(void* primitive);
};
