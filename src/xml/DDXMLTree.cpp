/*
 * Reads the type and private field of any libxml2 structure, links nodes, attributes and namespace
 * declarations by direct pointer edits, and turns nodes that leave a tree into detached subtrees
 * or frees them. A structure's private field holds its DDXMLNode wrapper: wrapperOf reads it
 * through privateOf, which needs typeOf to tell namespaces apart. Detaching (orphan,
 * orphanAttribute, detachDtd) copies the namespace declarations used from above, clears parent and
 * sibling links and strips document pointers. freeSubtree and releaseDocument free what no wrapper
 * holds, orphaning wrapped nodes first. Fresh libxml2 copies go through clearPrivates and
 * stripDocPointersFromCopy.
 */
#include "xml/DDXMLTree.h"

#include <libxml/valid.h>
#include <libxml/xmlmemory.h>

#include <cstring>

#include "xml/DDXMLNode.h"

namespace {

// The common head of every libxml2 structure but namespaces.
struct Head {
    void* _private;
    xmlElementType type;
};

}  // namespace

int DDXMLTree::typeOf(const void* primitive) {
    // A null pointer yields 0, which is no libxml2 element type, so a comparison against any kind
    // is false.
    if (primitive == nullptr) return 0;
    // xmlNs starts with its next link, then its type; the others start with
    // their private field, then their type: the type sits at the same offset.
    static_assert(offsetof(xmlNs, type) == offsetof(Head, type));
    static_assert(offsetof(xmlNode, type) == offsetof(Head, type));
    return static_cast<const Head*>(primitive)->type;
}

void*& DDXMLTree::privateOf(void* primitive) {
    // The reference lets callers store a wrapper as well as read it. Namespaces are cast to xmlNs
    // because their private field does not sit at the start.
    if (typeOf(primitive) == XML_NAMESPACE_DECL) return static_cast<xmlNsPtr>(primitive)->_private;
    return static_cast<Head*>(primitive)->_private;
}

DDXMLNode* DDXMLTree::wrapperOf(const void* primitive) {
    if (primitive == nullptr) return nullptr;
    // Returns whatever the private field holds, so private fields must be either a DDXMLNode or
    // null; clearPrivates keeps copies that way.
    return static_cast<DDXMLNode*>(privateOf(const_cast<void*>(primitive)));
}

bool DDXMLTree::isNodeKind(int type) {
    return type == XML_ELEMENT_NODE || type == XML_TEXT_NODE || type == XML_CDATA_SECTION_NODE || type == XML_PI_NODE ||
           type == XML_COMMENT_NODE;
}

bool DDXMLTree::same(const xmlChar* a, const xmlChar* b) {
    // Two nulls are equal and a null never equals a string, so an absent prefix matches only
    // another absent prefix; an empty string is not null.
    if (a == nullptr || b == nullptr) return a == b;
    return xmlStrEqual(a, b) != 0;
}

// Appends after parent->last without merging adjacent text. node must already be unlinked, because
// its old neighbours are not updated.
void DDXMLTree::linkLastChild(xmlNodePtr parent, xmlNodePtr node) {
    node->parent = parent;
    node->next = nullptr;
    node->prev = parent->last;
    if (parent->last != nullptr) parent->last->next = node;
    else parent->children = node;
    parent->last = node;
    // Moves the whole subtree, attributes included, to the parent's document, but only when the
    // documents differ.
    if (node->doc != parent->doc) xmlSetTreeDoc(node, parent->doc);
}

// When sibling was first, parent->children moves to node. parent->last never changes because node
// is never last.
void DDXMLTree::linkBefore(xmlNodePtr sibling, xmlNodePtr node) {
    xmlNodePtr parent = sibling->parent;
    node->parent = parent;
    node->next = sibling;
    node->prev = sibling->prev;
    if (sibling->prev != nullptr) sibling->prev->next = node;
    else if (parent != nullptr) parent->children = node;
    sibling->prev = node;
    if (node->doc != sibling->doc) xmlSetTreeDoc(node, sibling->doc);
}

// Walks to the end of the property list, so the attribute is appended after the existing ones;
// names are not checked against the others.
void DDXMLTree::linkAttribute(xmlNodePtr element, xmlAttrPtr attr) {
    attr->parent = element;
    attr->next = nullptr;
    attr->prev = nullptr;
    if (element->properties == nullptr) {
        element->properties = attr;
    } else {
        xmlAttrPtr last = element->properties;
        while (last->next != nullptr) last = last->next;
        last->next = attr;
        attr->prev = last;
    }
    // The cast relies on xmlAttr sharing xmlNode's leading fields.
    if (attr->doc != element->doc) xmlSetTreeDoc(reinterpret_cast<xmlNodePtr>(attr), element->doc);
}

// ns->next is cut first, so ns drops any list it was in, and earlier declarations keep their
// order.
void DDXMLTree::appendNamespace(xmlNodePtr element, xmlNsPtr ns) {
    ns->next = nullptr;
    if (element->nsDef == nullptr) {
        element->nsDef = ns;
        return;
    }
    xmlNsPtr last = element->nsDef;
    while (last->next != nullptr) last = last->next;
    last->next = ns;
}

xmlNsPtr DDXMLTree::newNamespace(const xmlChar* href, const xmlChar* prefix) {
    // The zeroed structure has no next link and no private field. A null href or prefix stays
    // null, and a failed xmlStrdup leaves the field null without failing the call.
    auto* ns = static_cast<xmlNsPtr>(xmlMalloc(sizeof(xmlNs)));
    if (ns == nullptr) return nullptr;
    std::memset(ns, 0, sizeof(xmlNs));
    ns->type = XML_LOCAL_NAMESPACE;
    if (href != nullptr) ns->href = xmlStrdup(href);
    if (prefix != nullptr) ns->prefix = xmlStrdup(prefix);
    return ns;
}

xmlNodePtr DDXMLTree::declaringElement(xmlNsPtr ns, xmlNodePtr from) {
    // Climbs only while the node is an element, so the search stops at the document. ns is matched
    // by identity, not by prefix or href.
    for (xmlNodePtr cur = from; cur != nullptr && cur->type == XML_ELEMENT_NODE; cur = cur->parent) {
        for (xmlNsPtr d = cur->nsDef; d != nullptr; d = d->next) {
            if (d == ns) return cur;
        }
    }
    return nullptr;
}

std::string DDXMLTree::unusedPrefix(xmlNodePtr element) {
    // Tries ns1, ns2 and so on until nothing is bound. For example, with ns1 and ns2 in scope it
    // returns ns3.
    for (int i = 1;; ++i) {
        std::string candidate = "ns" + std::to_string(i);
        if (xmlSearchNs(element->doc, element, chars(candidate)) == nullptr) return candidate;
    }
}

xmlNsPtr DDXMLTree::namespaceInScope(xmlNodePtr element, const xmlChar* href, const xmlChar* prefix) {
    if (href == nullptr) return nullptr;
    // xmlSearchNs supplies the document's implicit declaration for the xml prefix, which is never
    // declared on elements.
    if (xmlStrEqual(href, XML_XML_NAMESPACE)) return xmlSearchNs(element->doc, element, BAD_CAST "xml");
    if (prefix != nullptr) {
        xmlNsPtr found = xmlSearchNs(element->doc, element, prefix);
        // A prefix already bound to this href is reused; one bound to another href is passed over
        // here and replaced below.
        if (found != nullptr && same(found->href, href)) return found;
    }
    xmlNsPtr byHref = xmlSearchNsByHref(element->doc, element, href);
    // A default declaration has no prefix and attributes cannot use it, so it is skipped.
    if (byHref != nullptr && byHref->prefix != nullptr) return byHref;
    std::string generated;
    // The new prefix must be unbound at element, or it would shadow an outer binding. For example,
    // prefix a bound elsewhere to another href yields ns1.
    if (prefix == nullptr || xmlSearchNs(element->doc, element, prefix) != nullptr) {
        generated = unusedPrefix(element);
        prefix = chars(generated);
    }
    xmlNsPtr ns = newNamespace(href, prefix);
    // Declared on element itself, so it is in scope for its whole subtree.
    if (ns != nullptr) appendNamespace(element, ns);
    return ns;
}

// root must already be out of its siblings' list; only its own links are cleared here.
void DDXMLTree::orphan(xmlNodePtr root) {
    if (root->type == XML_ELEMENT_NODE) {
        // Declarations the subtree uses from above are copied onto its top.
        auto declaredWithin = [root](xmlNodePtr element, xmlNsPtr ns) {
            for (xmlNodePtr cur = element;; cur = cur->parent) {
                for (xmlNsPtr d = cur->nsDef; d != nullptr; d = d->next) {
                    if (d == ns) return true;
                }
                // The climb stops at root: a declaration above root no longer travels with the
                // subtree.
                if (cur == root || cur->parent == nullptr) return false;
            }
        };
        // Reuses a declaration on root with the same prefix and href. The same prefix with another
        // href forces a generated prefix, and the copy is appended to root.
        auto replacement = [root](xmlNsPtr ns) -> xmlNsPtr {
            bool prefixTaken = false;
            for (xmlNsPtr d = root->nsDef; d != nullptr; d = d->next) {
                if (same(d->prefix, ns->prefix)) {
                    if (same(d->href, ns->href)) return d;
                    prefixTaken = true;
                }
            }
            std::string generated;
            const xmlChar* prefix = ns->prefix;
            if (prefixTaken) {
                generated = unusedPrefix(root);
                prefix = chars(generated);
            }
            xmlNsPtr copy = newNamespace(ns->href, prefix);
            if (copy != nullptr) appendNamespace(root, copy);
            return copy;
        };
        // Only references to declarations outside the subtree are repointed; those made inside are
        // left as they are.
        walk(root, [&](xmlNodePtr cur) {
            if (cur->type != XML_ELEMENT_NODE) return;
            if (cur->ns != nullptr && !declaredWithin(cur, cur->ns)) cur->ns = replacement(cur->ns);
            for (xmlAttrPtr attr = cur->properties; attr != nullptr; attr = attr->next) {
                if (attr->ns != nullptr && !declaredWithin(cur, attr->ns)) attr->ns = replacement(attr->ns);
            }
        });
    }
    root->parent = nullptr;
    root->next = nullptr;
    root->prev = nullptr;
    // A node that already has no document is left alone.
    if (root->doc != nullptr) DDXMLNode::recursiveStripDocPointersFromNode(root);
}

void DDXMLTree::orphanAttribute(xmlAttrPtr attr) {
    attr->parent = nullptr;
    attr->next = nullptr;
    attr->prev = nullptr;
    // Only a wrapped attribute keeps its namespace, as a copy held in the wrapper's ownedNs_; a
    // copy from an earlier detach is freed first.
    if (attr->ns != nullptr) {
        DDXMLNode* wrapper = wrapperOf(attr);
        if (wrapper != nullptr) {
            // The declaration stays with the tree; the attribute keeps a copy.
            xmlNsPtr copy = newNamespace(attr->ns->href, attr->ns->prefix);
            if (wrapper->ownedNs_ != nullptr) xmlFreeNs(wrapper->ownedNs_);
            wrapper->ownedNs_ = copy;
            attr->ns = copy;
        } else {
            // An unwrapped attribute drops its namespace reference entirely.
            attr->ns = nullptr;
        }
    }
    if (attr->doc != nullptr) DDXMLNode::stripDocPointersFromAttr(attr);
}

void DDXMLTree::clearNamespaceReferences(xmlNodePtr root, const std::vector<xmlNsPtr>& namespaces) {
    // Matching is by pointer identity. With n references and k listed namespaces the walk makes up
    // to n*k comparisons; an empty list returns before walking.
    if (namespaces.empty()) return;
    auto listed = [&](xmlNsPtr ns) {
        for (xmlNsPtr n : namespaces) {
            if (n == ns) return true;
        }
        return false;
    };
    walk(root, [&](xmlNodePtr cur) {
        if (cur->type != XML_ELEMENT_NODE) return;
        if (cur->ns != nullptr && listed(cur->ns)) cur->ns = nullptr;
        for (xmlAttrPtr attr = cur->properties; attr != nullptr; attr = attr->next) {
            if (attr->ns != nullptr && listed(attr->ns)) attr->ns = nullptr;
        }
    });
}

void DDXMLTree::freeSubtree(xmlNodePtr root) {
    // root must already be unlinked; a non-element has no children to rescue and is freed at once.
    if (root->type != XML_ELEMENT_NODE) {
        xmlFreeNode(root);
        return;
    }
    // Children first (wrapped ones are copied their namespaces while the
    // declarations above them still exist), then attributes, declarations and
    // the node itself; without recursion, so deep trees cannot exhaust the
    // stack.
    xmlNodePtr cur = root;
    // Each round takes cur's first child off the list, so the loop ends when every node down to
    // root has been freed.
    for (;;) {
        xmlNodePtr child = cur->children;
        if (child != nullptr) {
            cur->children = child->next;
            if (child->next != nullptr) child->next->prev = nullptr;
            else cur->last = nullptr;
            // orphan runs while cur and its ancestors still carry their declarations, so the
            // wrapped child can copy the ones it uses.
            if (wrapperOf(child) != nullptr) {
                orphan(child);
            } else if (child->type == XML_ELEMENT_NODE) {
                child->next = nullptr;
                child->prev = nullptr;
                cur = child;  // its parent link leads back up
            } else {
                xmlFreeNode(child);
            }
            continue;
        }
        // The parent is read before cur is freed.
        xmlNodePtr parent = cur->parent;
        bool done = cur == root;
        // Attributes and declarations are removed through DDXMLNode first, since xmlFreeNode would
        // otherwise free them with the node.
        DDXMLNode::removeAllAttributesFromNode(cur);
        DDXMLNode::removeAllNamespacesFromNode(cur);
        cur->parent = nullptr;
        // cur has no children left here, so only the node itself is freed.
        xmlFreeNode(cur);
        if (done) break;
        cur = parent;
    }
}

void DDXMLTree::detachDtd(xmlDocPtr doc, xmlDtdPtr dtd) {
    // doc may be null. A DTD that is both subsets is cleared from both.
    if (doc != nullptr) {
        if (doc->intSubset == dtd) doc->intSubset = nullptr;
        if (doc->extSubset == dtd) doc->extSubset = nullptr;
    }
    dtd->parent = nullptr;
    dtd->next = nullptr;
    dtd->prev = nullptr;
    stripDocPointersFromDtd(dtd);
}

void DDXMLTree::stripDocPointersFromDtd(xmlDtdPtr dtd) {
    // Declarations, and the parsed content of entities (which libxml2 frees
    // with the entity), point to the document too.
    auto strip = [](xmlNodePtr cur) {
        cur->doc = nullptr;
        if (cur->type != XML_ELEMENT_NODE) return;
        for (xmlAttrPtr attr = cur->properties; attr != nullptr; attr = attr->next) {
            attr->doc = nullptr;
            for (xmlNodePtr part = attr->children; part != nullptr; part = part->next) part->doc = nullptr;
        }
    };
    // Clears the DTD's direct children and, for entity declarations only, walks their parsed
    // content.
    for (xmlNodePtr cur = dtd->children; cur != nullptr; cur = cur->next) {
        cur->doc = nullptr;
        if (cur->type != XML_ENTITY_DECL) continue;
        for (xmlNodePtr part = cur->children; part != nullptr; part = part->next) walk(part, strip);
    }
    dtd->doc = nullptr;
}

void DDXMLTree::stripDocPointersFromCopy(void* primitive) {
    switch (typeOf(primitive)) {
    case XML_ATTRIBUTE_NODE:
        DDXMLNode::stripDocPointersFromAttr(static_cast<xmlAttrPtr>(primitive));
        break;
    case XML_DTD_NODE:
        stripDocPointersFromDtd(static_cast<xmlDtdPtr>(primitive));
        break;
    case XML_DOCUMENT_NODE:
    case XML_NAMESPACE_DECL:
        break;
    // Every other kind is treated as an xmlNode, and a copy without a document is skipped.
    default:
        if (static_cast<xmlNodePtr>(primitive)->doc != nullptr)
            DDXMLNode::recursiveStripDocPointersFromNode(static_cast<xmlNodePtr>(primitive));
        break;
    }
}

void DDXMLTree::invalidateDeclarationWrappers(xmlDtdPtr dtd) {
    for (xmlNodePtr cur = dtd->children; cur != nullptr; cur = cur->next) {
        if (DDXMLNode* wrapper = wrapperOf(cur)) {
            // Both directions are cut, so neither the wrapper nor the structure points at the
            // other once the DTD is freed.
            wrapper->genericPtr_ = nullptr;
            cur->_private = nullptr;
        }
    }
}

void DDXMLTree::releaseDocument(xmlDocPtr doc) {
    // Children are removed first, so wrapped nodes are detached before xmlFreeDoc frees the tree.
    // A DTD that is both subsets is visited once.
    DDXMLNode::removeAllChildrenFromDoc(doc);
    if (doc->intSubset != nullptr) invalidateDeclarationWrappers(doc->intSubset);
    if (doc->extSubset != nullptr && doc->extSubset != doc->intSubset) invalidateDeclarationWrappers(doc->extSubset);
    xmlFreeDoc(doc);
}

void DDXMLTree::clearPrivates(void* primitive) {
    if (primitive == nullptr) return;
    int type = typeOf(primitive);
    // Namespaces, attributes and DTDs are handled directly because walk enters only elements and
    // documents.
    if (type == XML_NAMESPACE_DECL) {
        static_cast<xmlNsPtr>(primitive)->_private = nullptr;
        return;
    }
    if (type == XML_ATTRIBUTE_NODE) {
        auto* attr = static_cast<xmlAttrPtr>(primitive);
        attr->_private = nullptr;
        for (xmlNodePtr part = attr->children; part != nullptr; part = part->next) part->_private = nullptr;
        return;
    }
    if (type == XML_DTD_NODE) {
        auto* dtd = static_cast<xmlDtdPtr>(primitive);
        dtd->_private = nullptr;
        for (xmlNodePtr cur = dtd->children; cur != nullptr; cur = cur->next) cur->_private = nullptr;
        return;
    }
    // The walk clears each node, then reaches what it does not enter itself: DTD children,
    // namespace declarations and attributes with their children.
    walk(static_cast<xmlNodePtr>(primitive), [](xmlNodePtr cur) {
        cur->_private = nullptr;
        if (cur->type == XML_DTD_NODE) {
            clearPrivates(cur);
            return;
        }
        if (cur->type != XML_ELEMENT_NODE) return;
        for (xmlNsPtr ns = cur->nsDef; ns != nullptr; ns = ns->next) ns->_private = nullptr;
        for (xmlAttrPtr attr = cur->properties; attr != nullptr; attr = attr->next) clearPrivates(attr);
    });
}
