// Wrappers, ownership, navigation, serialisation, XPath and errors of the
// node layer. The ownership cases matter most under the sanitizer build and
// valgrind: a wrong free shows there as a use-after-free, a double free or a
// leak.

#include <gtest/gtest.h>

#include <libxml/tree.h>

#include <string>
#include <thread>

#include "platform/Error.h"
#include "xml/DDXMLDocument.h"
#include "xml/DDXMLElement.h"

namespace {

// Parses a whole document with options 0. A failure is recorded as a non-fatal test failure, and
// nullptr is returned.
DDXMLDocument::Ptr parseXML(std::string_view xml) {
    auto doc = DDXMLDocument::createWithXMLString(xml, 0);
    EXPECT_TRUE(doc) << (doc ? "" : doc.error().description());
    return doc ? *doc : nullptr;
}

// Casts the wrapped structure to a node pointer. It is used here only for element and text
// wrappers.
xmlNodePtr raw(const DDXMLNode::Ptr& node) { return static_cast<xmlNodePtr>(node->genericPtr()); }

// True when no node, attribute or attribute text below node points to a
// document.
bool freeOfDocumentPointers(xmlNodePtr node) {
    // The node itself is checked first. Attributes and their text children exist only on elements,
    // so only elements are searched further. Recursion depth equals tree depth.
    if (node->doc != nullptr) return false;
    if (node->type == XML_ELEMENT_NODE) {
        for (xmlAttrPtr attr = node->properties; attr != nullptr; attr = attr->next) {
            if (attr->doc != nullptr) return false;
            for (xmlNodePtr t = attr->children; t != nullptr; t = t->next) {
                if (t->doc != nullptr) return false;
            }
        }
        for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
            if (!freeOfDocumentPointers(child)) return false;
        }
    }
    return true;
}

}  // namespace

// ---- One wrapper per structure ----------------------------------------------------

TEST(DDXMLNodeWrappers, TheSameStructureGivesTheSameWrapper) {
    // A wrapper is cached per libxml2 structure. Lookups through children(), rootElement(),
    // parent(), rootDocument(), XPath and nodeWithPrimitive all return the same shared pointer, so
    // pointer equality here means the same node.
    auto doc = parseXML("<a><b/><c>t</c></a>");
    auto first = doc->rootElement()->children();
    auto second = doc->rootElement()->children();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], second[0]);
    EXPECT_EQ(first[1], second[1]);
    EXPECT_EQ(doc->rootElement(), doc->rootElement());
    EXPECT_EQ(first[0]->parent(), doc->rootElement());
    EXPECT_EQ(doc->rootElement()->parent(), doc);
    EXPECT_EQ(first[1]->rootDocument(), doc);
    auto found = doc->nodesForXPath("//c");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0], first[1]);
    // Wrapping a raw pointer that already has a wrapper returns that wrapper, not a new one.
    EXPECT_EQ(DDXMLNode::nodeWithPrimitive(raw(first[1])), first[1]);
}

TEST(DDXMLNodeWrappers, ElementsAndDocumentsGetTheirOwnClasses) {
    auto doc = parseXML("<a>t<!--c--></a>");
    auto children = doc->rootElement()->children();
    // The wrapper class is chosen from the structure's type: a document gets DDXMLDocument, an
    // element gets DDXMLElement, and text and comments get the base class.
    EXPECT_NE(std::dynamic_pointer_cast<DDXMLDocument>(DDXMLNode::nodeWithPrimitive(doc->xmldoc())), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<DDXMLElement>(DDXMLNode::nodeWithPrimitive(raw(doc->rootElement()))), nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<DDXMLElement>(children[0]), nullptr);
    EXPECT_EQ(children[0]->kind(), XML_TEXT_NODE);
    EXPECT_EQ(children[1]->kind(), XML_COMMENT_NODE);
    // The element variant refuses a text node and returns nullptr.
    EXPECT_EQ(DDXMLElement::nodeWithPrimitive(static_cast<xmlNodePtr>(children[0]->genericPtr())), nullptr);
    EXPECT_EQ(DDXMLNode::nodeWithPrimitive(nullptr), nullptr);
}

TEST(DDXMLNodeWrappers, KindTestsFollowTheLibxml2Types) {
    // The DTD's internal subset precedes the root, so it is the document's first child.
    auto doc = parseXML("<!DOCTYPE a [<!ELEMENT a ANY>]><a xmlns:p='urn:p' x='1'>t</a>");
    auto root = doc->rootElement();
    auto dtd = doc->childAtIndex(0);
    auto attr = root->attributeForName("x");
    auto ns = root->namespaceForPrefix("p");
    auto text = root->childAtIndex(0);
    // Each row expects exactly one predicate to hold. Text and elements both count as node
    // pointers, while attributes, documents, DTDs and namespaces each answer only their own.
    struct Row {
        DDXMLNode::Ptr node;
        bool attr, node_, doc_, dtd_, ns_;
    } rows[] = {
        {attr, true, false, false, false, false}, {root, false, true, false, false, false},
        {text, false, true, false, false, false}, {doc, false, false, true, false, false},
        {dtd, false, false, false, true, false},  {ns, false, false, false, false, true},
    };
    for (const auto& row : rows) {
        ASSERT_NE(row.node, nullptr);
        EXPECT_EQ(row.node->isXmlAttrPtr(), row.attr) << row.node->kind();
        EXPECT_EQ(row.node->isXmlNodePtr(), row.node_) << row.node->kind();
        EXPECT_EQ(row.node->isXmlDocPtr(), row.doc_) << row.node->kind();
        EXPECT_EQ(row.node->isXmlDtdPtr(), row.dtd_) << row.node->kind();
        EXPECT_EQ(row.node->isXmlNsPtr(), row.ns_) << row.node->kind();
    }
    EXPECT_EQ(ns->kind(), XML_NAMESPACE_DECL);
    // The static overload classifies a raw generic pointer, here the namespace's.
    EXPECT_EQ(DDXMLNode::isXmlNsPtr(ns->genericPtr()), true);
}

TEST(DDXMLNodeWrappers, ParsedDocumentsUseNoDictionary) {
    // Names of a detached node must not live in a dictionary that dies with
    // its document.
    auto doc = parseXML("<a><b c='d'>e</b></a>");
    // A null dict means that node names are allocated separately rather than shared through a
    // dictionary owned by the document.
    EXPECT_EQ(doc->xmldoc()->dict, nullptr);
}

// ---- Ownership ------------------------------------------------------------------------

TEST(DDXMLNodeOwnership, AChildRemovedWhileWrappedStaysValidAndDetached) {
    auto doc = parseXML("<a><b x='1'>text<i/></b><c/></a>");
    auto root = doc->rootElement();
    // b and its descendant i are wrapped before removal, which makes removeChild detach b instead
    // of freeing it.
    auto b = root->childAtIndex(0);
    auto i = std::dynamic_pointer_cast<DDXMLElement>(b)->elementForName("i");
    root->removeChild(raw(b));
    EXPECT_FALSE(b->hasParent());
    EXPECT_EQ(b->parent(), nullptr);
    EXPECT_EQ(b->rootDocument(), nullptr);
    // Detaching clears the document pointer on b, its descendants, its attributes and their text.
    EXPECT_TRUE(freeOfDocumentPointers(raw(b)));
    EXPECT_EQ(b->XMLString(), "<b x=\"1\">text<i></i></b>");
    EXPECT_EQ(root->XMLString(), "<a><c></c></a>");
    EXPECT_EQ(i->parent(), b);  // still its child
    // Dropping the document and the root wrapper leaves b fully usable, since it no longer refers
    // to either.
    doc.reset();
    root.reset();
    EXPECT_EQ(b->XMLString(), "<b x=\"1\">text<i></i></b>");
}

TEST(DDXMLNodeOwnership, UnwrappedChildrenAreFreedOnRemoval) {
    auto doc = parseXML("<a><b><c/></b></a>");
    auto root = doc->rootElement();
    // Removing b also disposes of c, yet the document keeps serialising correctly.
    root->removeChildAtIndex(0);  // b and c have no wrappers: freed at once
    EXPECT_EQ(root->childCount(), 0u);
    // A document serialisation starts with the XML declaration and a newline before the root.
    EXPECT_EQ(doc->XMLString(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a></a>");
}

TEST(DDXMLNodeOwnership, NodesOutliveTheirDocument) {
    DDXMLNode::Ptr grandchild, comment, attribute, text;
    DDXMLElement::Ptr root;
    {
        // All wrappers are taken inside this scope. The document wrapper is released at its end,
        // while the other wrappers are kept.
        auto doc = parseXML("<!--top--><r a='v'><c><g>deep</g></c>tail</r>");
        root = doc->rootElement();
        // at(0) throws if the query found nothing, instead of reading past the end.
        grandchild = doc->nodesForXPath("//g")->at(0);
        comment = doc->childAtIndex(0);
        attribute = root->attributeForName("a");
        text = root->childAtIndex(1);
    }
    // The root element survives with its subtree; the comment alone.
    EXPECT_FALSE(root->hasParent());
    EXPECT_EQ(root->rootDocument(), nullptr);
    // The surviving root carries no document pointers anywhere in its subtree.
    EXPECT_TRUE(freeOfDocumentPointers(raw(root)));
    EXPECT_EQ(root->XMLString(), "<r a=\"v\"><c><g>deep</g></c>tail</r>");
    // g's parent c was never wrapped before this call. Its new wrapper leads up to root.
    EXPECT_EQ(grandchild->parent()->parent(), root);
    EXPECT_EQ(attribute->parent(), root);
    EXPECT_EQ(text->stringValue(), "tail");
    EXPECT_EQ(comment->XMLString(), "<!--top-->");
    EXPECT_FALSE(comment->hasParent());
    // Dropping the root frees everything but the wrapped grandchild.
    root.reset();
    // With the root gone, the wrapped grandchild and attribute are detached, but each keeps its
    // own content.
    EXPECT_FALSE(grandchild->hasParent());
    EXPECT_EQ(grandchild->XMLString(), "<g>deep</g>");
    EXPECT_FALSE(attribute->hasParent());
    EXPECT_EQ(attribute->stringValue(), "v");
}

TEST(DDXMLNodeOwnership, DetachAndReattachMovesASubtreeBetweenDocuments) {
    auto from = parseXML("<a><b><c>x</c></b></a>");
    auto to = parseXML("<z/>");
    auto b = from->rootElement()->childAtIndex(0);
    // The subtree is detached before it moves to another document.
    b->detach();
    EXPECT_FALSE(b->hasParent());
    EXPECT_EQ(from->rootElement()->childCount(), 0u);
    // Adding b to the other document updates the document pointer of b and its descendants, as the
    // check on c's pointer shows.
    to->rootElement()->addChild(b);
    // Releasing the source document does not affect b, which now belongs to to.
    from.reset();
    EXPECT_EQ(b->rootDocument(), to);
    EXPECT_EQ(raw(b)->children->doc, to->xmldoc());
    EXPECT_EQ(to->rootElement()->XMLString(), "<z><b><c>x</c></b></z>");
    // Releasing the wrapper of a node that sits inside a tree does not free the node.
    b.reset();
    EXPECT_EQ(to->rootElement()->XMLString(), "<z><b><c>x</c></b></z>");  // the tree owns it now
}

TEST(DDXMLNodeOwnership, DetachedSubtreesKeepTheNamespacesTheyUse) {
    DDXMLNode::Ptr x, attr, y;
    {
        // r declares the default namespace urn:d and prefix p. xml:lang uses the predeclared xml
        // prefix, which needs no declaration.
        auto doc = parseXML(
            "<r xmlns='urn:d' xmlns:p='urn:p' xml:lang='en'>"
            "<p:x p:a='1' xml:lang='fr'><y/></p:x></r>");
        x = doc->rootElement()->childAtIndex(0);
        y = x->childAtIndex(0);
        attr = std::dynamic_pointer_cast<DDXMLElement>(x)->attributeForName("a");
        // Detaching happens while the document is alive. Once it goes, the subtree must still
        // resolve the namespaces it took from r's declarations.
        x->detach();
    }  // the declarations on r are gone with the document
    // x and its attribute resolve to urn:p, while y, unprefixed, keeps the inherited default
    // urn:d.
    EXPECT_EQ(x->URI(), "urn:p");
    EXPECT_EQ(y->URI(), "urn:d");
    EXPECT_EQ(attr->URI(), "urn:p");
    // The serialised text must redeclare what it uses. Parsing it back checks that every name
    // resolves the same way.
    auto text = x->XMLString();
    // What is written parses back into the same names.
    auto again = DDXMLDocument::createWithXMLString(text, 0);
    ASSERT_TRUE(again) << text;
    auto reparsed = (*again)->rootElement();
    EXPECT_EQ(reparsed->URI(), "urn:p");
    EXPECT_EQ(reparsed->childAtIndex(0)->URI(), "urn:d");
    EXPECT_EQ(reparsed->attributeForName("a")->URI(), "urn:p");
    // The attribute is found by its local name lang. The value fr shows the attribute on x was
    // kept, not the one on r.
    EXPECT_EQ(reparsed->attributeForName("lang")->stringValue(), "fr");
}

TEST(DDXMLNodeOwnership, ADetachedAttributeKeepsItsNamespaceUntilItJoinsAnElement) {
    DDXMLNode::Ptr attr;
    {
        auto doc = parseXML("<r xmlns:xl='http://www.w3.org/1999/xlink'><e xl:href='#1'/></r>");
        auto e = std::dynamic_pointer_cast<DDXMLElement>(doc->rootElement()->childAtIndex(0));
        attr = e->attributeForName("href");
        // The detached attribute leaves e with no attributes, while still resolving its namespace
        // after the document is gone.
        attr->detach();
        EXPECT_EQ(e->XMLString(), "<e></e>");
    }
    EXPECT_EQ(attr->URI(), "http://www.w3.org/1999/xlink");
    auto target = DDXMLElement::create("t");
    // On joining t, a declaration for prefix xl is added to t ahead of the attribute, and the
    // attribute keeps that prefix.
    target->addAttribute(attr);
    EXPECT_EQ(target->XMLString(), "<t xmlns:xl=\"http://www.w3.org/1999/xlink\" xl:href=\"#1\"></t>");
    EXPECT_EQ(attr->parent(), target);
}

TEST(DDXMLNodeOwnership, RemovingADeclarationLeavesNoReferenceToIt) {
    auto doc = parseXML("<r xmlns:p='urn:p'><p:x p:a='1'><p:y/></p:x></r>");
    auto root = doc->rootElement();
    auto x = root->childAtIndex(0);
    root->removeNamespaceForPrefix("p");  // not wrapped: freed
    // The element, its child and its attribute all used p. Afterwards each reports no namespace
    // and serialises without a prefix.
    EXPECT_EQ(x->URI(), std::nullopt);
    EXPECT_EQ(x->childAtIndex(0)->URI(), std::nullopt);
    EXPECT_EQ(std::dynamic_pointer_cast<DDXMLElement>(x)->attributeForName("a")->URI(), std::nullopt);
    EXPECT_EQ(root->XMLString(), "<r><x a=\"1\"><y></y></x></r>");
}

TEST(DDXMLNodeOwnership, ANamespaceWrapperOutlivesItsDeclaringElement) {
    DDXMLNode::Ptr ns;
    {
        auto doc = parseXML("<r xmlns:p='urn:p'/>");
        ns = doc->rootElement()->namespaceForPrefix("p");
        EXPECT_TRUE(ns->hasParent());
        EXPECT_EQ(ns->parent(), doc->rootElement());
        // A namespace's parent is its declaring element. Its level counts the document at 0 and r
        // at 1, giving 2.
        EXPECT_EQ(ns->level(), 2u);
    }
    // The declaration outlived r. It has no parent but keeps its prefix and URI.
    EXPECT_FALSE(ns->hasParent());
    EXPECT_EQ(ns->name(), "p");
    EXPECT_EQ(ns->stringValue(), "urn:p");
    auto e = DDXMLElement::create("e");
    // With no parent, it can be added to a different element.
    e->addNamespace(ns);
    EXPECT_EQ(e->XMLString(), "<e xmlns:p=\"urn:p\"></e>");
}

TEST(DDXMLNodeOwnership, ReleasingADocumentKeepsWrappedDtdAndInvalidatesDeclarations) {
    DDXMLNode::Ptr declaration;
    DDXMLNode::Ptr dtd;
    {
        auto doc = parseXML("<!DOCTYPE r [<!ENTITY e 'hi'><!ELEMENT r ANY>]><r>&e;</r>");
        dtd = doc->childAtIndex(0);
        ASSERT_EQ(dtd->kind(), XML_DTD_NODE);
        // The entity is expanded for the string value: &e; reads as "hi".
        EXPECT_EQ(doc->rootElement()->stringValue(), "hi");
        declaration = dtd->childAtIndex(0);
        EXPECT_EQ(declaration->kind(), XML_ENTITY_DECL);
    }
    EXPECT_FALSE(dtd->hasParent());
    // The wrapped DTD survives the document, and its declarations survive with it.
    EXPECT_EQ(declaration->kind(), XML_ENTITY_DECL);  // its DTD lives on
    dtd.reset();
    // After the DTD is freed, the declaration's wrapper answers kind 0, no name and an empty
    // serialisation.
    EXPECT_EQ(declaration->kind(), 0);  // freed with the DTD
    EXPECT_EQ(declaration->name(), std::nullopt);
    EXPECT_EQ(declaration->XMLString(), "");
}

TEST(DDXMLNodeOwnership, EntityReferencesSurviveTheirDocumentAsPlainReferences) {
    DDXMLElement::Ptr root;
    {
        auto doc = parseXML("<!DOCTYPE r [<!ENTITY e 'hi'>]><r a='&e;'>&e;</r>");
        root = doc->rootElement();
        EXPECT_EQ(root->childAtIndex(0)->kind(), XML_ENTITY_REF_NODE);
        EXPECT_EQ(root->childAtIndex(0)->childCount(), 0u);  // no way into the DTD
    }
    // With the DTD gone, the references are written back as &e; in the attribute and in the
    // content. The string value is empty because no definition is reachable.
    EXPECT_EQ(root->XMLString(), "<r a=\"&e;\">&e;</r>");
    EXPECT_EQ(root->stringValue(), "");
    // XPath over a detached tree that holds a reference still returns results.
    auto result = root->nodesForXPath("node() | @a");
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->empty());
}

TEST(DDXMLNodeOwnership, IdentifiersLeaveTheDocumentWithTheirElement) {
    // The ATTLIST makes key an ID attribute of e, and xml:id is an ID attribute on its own, so
    // id('a b') finds both elements.
    auto doc = parseXML("<!DOCTYPE r [<!ATTLIST e key ID #IMPLIED>]><r><e xml:id='a'/><e key='b'/></r>");
    auto r = doc->rootElement();
    ASSERT_EQ(doc->nodesForXPath("id('a b')")->size(), 2u);
    auto first = r->childAtIndex(0);
    // The first e is wrapped and detached, and the second is unwrapped and freed. Both identifiers
    // must leave the document's lookup.
    first->detach();
    r->removeChildAtIndex(0);  // the second, unwrapped: freed
    EXPECT_TRUE(doc->nodesForXPath("id('a b')")->empty());
    // Freeing the detached element afterwards leaves the document's lookup as it was.
    first.reset();  // freed while detached
    EXPECT_TRUE(doc->nodesForXPath("id('a b')")->empty());
    auto attr = DDXMLElement::createWithXMLString("<e xml:id='c'/>");
    ASSERT_TRUE(attr);
    // xml:id is found by its local name id and reports the XML namespace URI.
    EXPECT_EQ((*attr)->attributeForName("id")->URI(), "http://www.w3.org/XML/1998/namespace");
}

TEST(DDXMLNodeOwnership, VeryDeepDetachedTreesAreFreedWithoutRecursion) {
    auto top = DDXMLElement::create("n");
    xmlNodePtr cur = raw(top);
    // The 200000-level chain is built with libxml2 directly, so only top and the deepest node have
    // wrappers. Freeing recursively at this depth could exhaust the stack.
    for (int i = 0; i < 200000; ++i) cur = xmlNewChild(cur, nullptr, BAD_CAST "n", nullptr);
    auto deepest = DDXMLNode::nodeWithPrimitive(cur);
    top.reset();  // frees 200000 levels, keeps the wrapped deepest node
    EXPECT_FALSE(deepest->hasParent());
    EXPECT_EQ(deepest->XMLString(), "<n></n>");
}

TEST(DDXMLNodeOwnership, CopiesAreDeepDetachedAndUnwrapped) {
    auto doc = parseXML("<r xmlns:p='urn:p'><p:e p:a='1'><c/></p:e></r>");
    auto e = doc->rootElement()->childAtIndex(0);
    e->childAtIndex(0);  // wrap a descendant: the copy must not inherit it
    auto copy = e->copy();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, e);
    EXPECT_NE(std::dynamic_pointer_cast<DDXMLElement>(copy), nullptr);
    EXPECT_FALSE(copy->hasParent());
    // _private on the copied child is null, so no wrapper is attached to it.
    EXPECT_EQ(raw(copy)->children->_private, nullptr);
    EXPECT_EQ(copy->URI(), "urn:p");
    // Asking the copy for its child creates a new wrapper, distinct from the original's.
    EXPECT_NE(copy->childAtIndex(0), e->childAtIndex(0));
    // An attribute copy keeps its namespace URI without a parent.
    auto attrCopy = std::dynamic_pointer_cast<DDXMLElement>(e)->attributeForName("a")->copy();
    EXPECT_EQ(attrCopy->URI(), "urn:p");
    EXPECT_FALSE(attrCopy->hasParent());
    // A document copy is wrapped as a document and serialises exactly like the original.
    auto docCopy = doc->copy();
    EXPECT_NE(std::dynamic_pointer_cast<DDXMLDocument>(docCopy), nullptr);
    EXPECT_EQ(docCopy->XMLString(), doc->XMLString());
    auto nsCopy = doc->rootElement()->namespaceForPrefix("p")->copy();
    EXPECT_FALSE(nsCopy->hasParent());
    EXPECT_EQ(nsCopy->stringValue(), "urn:p");
    doc.reset();
    // The copy serialises with its own p declaration, independent of the released document.
    EXPECT_EQ(copy->XMLString(), "<p:e xmlns:p=\"urn:p\" p:a=\"1\"><c></c></p:e>");
}

// ---- Reading and writing -----------------------------------------------------------------

TEST(DDXMLNodeValues, NamesValuesAndURIsPerKind) {
    auto doc = parseXML("<?pi data?><r xmlns:p='urn:p' a='1'><p:e>x<b>y</b></p:e><!--note--></r>");
    auto root = doc->rootElement();
    auto pi = doc->childAtIndex(0);
    auto e = root->childAtIndex(0);
    auto ns = root->namespaceForPrefix("p");
    auto attr = root->attributeForName("a");
    auto comment = root->childAtIndex(1);
    EXPECT_EQ(pi->name(), "pi");
    // A processing instruction's value is its data, "data".
    EXPECT_EQ(pi->stringValue(), "data");
    EXPECT_EQ(e->name(), "e");
    EXPECT_EQ(e->URI(), "urn:p");
    // An element's string value joins its descendant text: "x" plus "y".
    EXPECT_EQ(e->stringValue(), "xy");
    EXPECT_EQ(ns->name(), "p");
    EXPECT_EQ(ns->stringValue(), "urn:p");
    // For a namespace, the name is the prefix, the value is the URI, and URI() is empty. The local
    // name is the prefix, and prefix() is empty.
    EXPECT_EQ(ns->URI(), std::nullopt);
    EXPECT_EQ(ns->localName(), "p");
    EXPECT_EQ(ns->prefix(), "");
    EXPECT_EQ(attr->name(), "a");
    EXPECT_EQ(attr->stringValue(), "1");
    EXPECT_EQ(attr->URI(), std::nullopt);
    EXPECT_EQ(comment->stringValue(), "note");
    // A document has neither a name nor a value.
    EXPECT_EQ(doc->name(), std::nullopt);
    EXPECT_EQ(doc->stringValue(), std::nullopt);
}

TEST(DDXMLNodeValues, SettingValuesEscapesOnlyWhereLibxml2ParsesReferences) {
    auto element = DDXMLElement::create("e", "old<child>");
    element->addChild(DDXMLNode::elementWithName("c"));
    // Setting an element's value replaces every child, including the element c, with one text
    // node. The value is stored unescaped and escaped only on output.
    element->setStringValue("a<b & c");
    EXPECT_EQ(element->stringValue(), "a<b & c");
    EXPECT_EQ(element->childCount(), 1u);
    EXPECT_EQ(element->XMLString(), "<e>a&lt;b &amp; c</e>");

    auto text = DDXMLNode::textWithStringValue("t");
    text->setStringValue("x & y");
    EXPECT_EQ(text->stringValue(), "x & y");
    // Text is escaped when written: "&" becomes "&amp;".
    EXPECT_EQ(text->XMLString(), "x &amp; y");

    auto comment = DDXMLNode::commentWithStringValue("c");
    comment->setStringValue("a & b");
    // Comment content is written as is, with no escaping.
    EXPECT_EQ(comment->XMLString(), "<!--a & b-->");

    auto attr = DDXMLNode::attributeWithName("k", "v");
    attr->setStringValue("1 & 2");
    EXPECT_EQ(attr->stringValue(), "1 & 2");
    // Attribute values are escaped on output like text.
    EXPECT_EQ(attr->XMLString(), "k=\"1 &amp; 2\"");
}

TEST(DDXMLNodeValues, SettingNamesAndURIs) {
    auto element = DDXMLElement::create("old");
    element->setName("new");
    // setURI adds an unprefixed declaration, a second call replaces it, and nullopt removes it.
    element->setURI("urn:x");
    EXPECT_EQ(element->XMLString(), "<new xmlns=\"urn:x\"></new>");
    element->setURI("urn:y");
    EXPECT_EQ(element->XMLString(), "<new xmlns=\"urn:y\"></new>");
    element->setURI(std::nullopt);
    EXPECT_EQ(element->XMLString(), "<new></new>");
    EXPECT_EQ(element->URI(), std::nullopt);

    // This factory takes a name, a URI and a value, in that order.
    auto attr = DDXMLNode::attributeWithName("a", "urn:a", "v");
    EXPECT_EQ(attr->URI(), "urn:a");
    element->addAttribute(attr);
    // No prefix for urn:a is in scope on the element, so a prefix ns1 is generated and declared
    // for the attribute.
    EXPECT_EQ(element->XMLString(), "<new xmlns:ns1=\"urn:a\" ns1:a=\"v\"></new>");
    EXPECT_EQ(attr->URI(), "urn:a");

    auto ns = DDXMLNode::namespaceWithName("p", "urn:p");
    // setName on a namespace changes its prefix and keeps its URI.
    ns->setName("q");
    EXPECT_EQ(ns->XMLString(), "xmlns:q=\"urn:p\"");
}

TEST(DDXMLNodeValues, LocalNamesAndPrefixes) {
    struct Row {
        const char* name;
        const char* local;
        const char* prefix;
    } rows[] = {{"a:b:c", "b:c", "a"}, {"plain", "plain", ""}, {":x", "x", ""}, {"p:", "", "p"}};
    for (const auto& row : rows) {
        EXPECT_EQ(DDXMLNode::localNameForName(row.name), row.local) << row.name;
        EXPECT_EQ(DDXMLNode::prefixForName(row.name), row.prefix) << row.name;
    }
    auto element = DDXMLElement::create("x:y");
    EXPECT_EQ(element->localName(), "y");
    EXPECT_EQ(element->prefix(), "x");
}

// ---- Navigation -----------------------------------------------------------------------

TEST(DDXMLNodeNavigation, IndexLevelSiblingsAndDocumentOrder) {
    auto doc = parseXML("<a><b><c/><d/></b>t<e/></a>");
    auto a = doc->rootElement();
    auto b = a->childAtIndex(0);
    auto c = b->childAtIndex(0);
    auto d = b->childAtIndex(1);
    auto t = a->childAtIndex(1);
    auto e = a->childAtIndex(2);
    // Levels count the document as 0: a is 1 and d is 3. index() counts every child kind, so e,
    // after b and the text, is 2.
    EXPECT_EQ(doc->level(), 0u);
    EXPECT_EQ(a->level(), 1u);
    EXPECT_EQ(d->level(), 3u);
    EXPECT_EQ(e->index(), 2u);
    EXPECT_EQ(d->previousSibling(), c);
    EXPECT_EQ(c->nextSibling(), d);
    EXPECT_EQ(d->nextSibling(), nullptr);

    std::vector<DDXMLNode::Ptr> forward;
    // nextNode walks in document order, depth first: b, then its children c and d, then t and e.
    // It returns nullptr after the last node.
    for (auto n = a->nextNode(); n != nullptr; n = n->nextNode()) forward.push_back(n);
    EXPECT_EQ(forward, (std::vector<DDXMLNode::Ptr>{b, c, d, t, e}));
    std::vector<DDXMLNode::Ptr> backward;
    // previousNode walks the same order backwards and stops after a. The document itself is not
    // returned.
    for (auto n = e->previousNode(); n != nullptr; n = n->previousNode()) backward.push_back(n);
    EXPECT_EQ(backward, (std::vector<DDXMLNode::Ptr>{t, d, c, b, a}));

    auto attr = DDXMLNode::attributeWithName("x", "1");
    // A detached attribute is outside tree order and has no children.
    EXPECT_EQ(attr->nextNode(), nullptr);
    EXPECT_EQ(attr->childCount(), 0u);
    EXPECT_TRUE(attr->children().empty());
}

TEST(DDXMLNodeNavigation, ChildAtIndexPastTheEndIsMisuse) {
    auto doc = parseXML("<a><b/><c/></a>");
    auto a = doc->rootElement();
    EXPECT_EQ(a->childAtIndex(1)->name(), "c");
    try {
        // There are two children, so index 5 throws, and the message names the count, 2.
        a->childAtIndex(5);
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "NSInternalInconsistencyException");
        EXPECT_EQ(e.reason(), "index (5) beyond bounds (2)");
    }
    EXPECT_EQ(a->childAtIndex(0)->childAtIndex(3), nullptr);  // no children at all
}

TEST(DDXMLNodeNavigation, LocationPaths) {
    auto doc = parseXML("<a xmlns:p='urn:p'><b/><c/><b k='v'/></a>");
    auto a = doc->rootElement();
    auto secondB = a->childAtIndex(2);
    // Steps count same-name siblings: the third child is the second b, so b[2]; c is the first c.
    EXPECT_EQ(secondB->XPath(), "/a[1]/b[2]");
    EXPECT_EQ(a->childAtIndex(1)->XPath(), "/a[1]/c[1]");
    EXPECT_EQ(std::dynamic_pointer_cast<DDXMLElement>(secondB)->attributeForName("k")->XPath(), "/a[1]/b[2]/@k");
    EXPECT_EQ(a->namespaceForPrefix("p")->XPath(), "/a[1]/namespace::p");
    EXPECT_EQ(doc->XPath(), "/");
    auto loose = DDXMLElement::create("x");
    loose->addChild(DDXMLElement::create("y"));
    // A detached tree's path has no leading slash, and its root step carries no position.
    EXPECT_EQ(loose->XPath(), "x");
    EXPECT_EQ(loose->childAtIndex(0)->XPath(), "x/y[1]");
    EXPECT_EQ(DDXMLNode::attributeWithName("k", "v")->XPath(), "@k");
    EXPECT_EQ(DDXMLNode::namespaceWithName("p", "urn:p")->XPath(), "namespace::p");
    // Every path selects its node again.
    auto again = doc->nodesForXPath(secondB->XPath());
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 1u);
    EXPECT_EQ((*again)[0], secondB);
}

// ---- Serialisation --------------------------------------------------------------------

TEST(DDXMLNodeSerialisation, OptionsPerKind) {
    auto doc = parseXML("<r xmlns:p='urn:p' a='1'><e/><t>x</t></r>");
    auto r = doc->rootElement();
    // Options are bit flags. Compact output writes empty elements as "<e/>", and pretty print
    // indents element content by two spaces.
    struct Row {
        DDXMLNode::Ptr node;
        unsigned options;
        std::string expected;
    } rows[] = {
        {r->childAtIndex(0), 0, "<e></e>"},
        {r->childAtIndex(0), DDXMLNodeCompactEmptyElement, "<e/>"},
        {r->attributeForName("a"), 0, "a=\"1\""},
        {r->namespaceForPrefix("p"), 0, "xmlns:p=\"urn:p\""},
        {doc, DDXMLNodeCompactEmptyElement,
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r xmlns:p=\"urn:p\" a=\"1\"><e/><t>x</t></r>"},
        {r, DDXMLNodePrettyPrint | DDXMLNodeCompactEmptyElement, "<r xmlns:p=\"urn:p\" a=\"1\">\n  <e/>\n  <t>x</t>\n</r>"},
        {r->childAtIndex(1), DDXMLNodePrettyPrint, "<t>x</t>"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.node->XMLStringWithOptions(row.options), row.expected);
    // description() matches XMLString(), and XMLData() is the byte form of the document's string.
    EXPECT_EQ(r->description(), r->XMLString());
    EXPECT_EQ(doc->XMLData(), platform::toData(doc->XMLString()));
}

TEST(DDXMLNodeSerialisation, PrettyPrintIndentsElementContent) {
    auto doc = parseXML("<r><a><b/></a></r>");
    EXPECT_EQ(doc->rootElement()->XMLStringWithOptions(DDXMLNodePrettyPrint | DDXMLNodeCompactEmptyElement),
              "<r>\n  <a>\n    <b/>\n  </a>\n</r>");
    EXPECT_EQ(doc->rootElement()->XMLString(), "<r><a><b></b></a></r>");
}

TEST(DDXMLNodeSerialisation, TextKeepsItsWhiteSpaceOtherKindsAreTrimmed) {
    auto text = DDXMLNode::textWithStringValue("  spaced  ");
    // Both outputs keep their surrounding spaces.
    EXPECT_EQ(text->XMLString(), "  spaced  ");
    auto comment = DDXMLNode::commentWithStringValue("  c  ");
    EXPECT_EQ(comment->XMLString(), "<!--  c  -->");
}

TEST(DDXMLNodeSerialisation, ThreadSettingsAreRestored) {
    auto element = DDXMLElement::create("e");
    // xmlSaveNoEmptyTags is a libxml2 setting that serialisation adjusts while writing. It must
    // read the same after default and non-default options.
    int before = xmlSaveNoEmptyTags;
    element->XMLString();
    EXPECT_EQ(xmlSaveNoEmptyTags, before);
    element->XMLStringWithOptions(DDXMLNodeCompactEmptyElement | DDXMLNodePrettyPrint);
    EXPECT_EQ(xmlSaveNoEmptyTags, before);
}

// ---- XPath -----------------------------------------------------------------------------

TEST(DDXMLNodeXPath, QueriesFromDocumentsAndElementsWithRootPrefixes) {
    auto doc = parseXML(
        "<r xmlns:p='urn:p'><p:i n='1'/><p:i n='2'/><j>text</j></r>");
    // The prefix p declared on the root is usable in queries without being registered separately.
    auto all = doc->nodesForXPath("//p:i");
    ASSERT_TRUE(all) << all.error().description();
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ(std::dynamic_pointer_cast<DDXMLElement>((*all)[1])->attributeForName("n")->stringValue(), "2");
    auto relative = doc->rootElement()->nodesForXPath("j/text()");
    ASSERT_TRUE(relative);
    ASSERT_EQ(relative->size(), 1u);
    EXPECT_EQ((*relative)[0]->kind(), XML_TEXT_NODE);
    auto attrs = doc->nodesForXPath("//@n");
    ASSERT_TRUE(attrs);
    EXPECT_EQ(attrs->size(), 2u);
    EXPECT_TRUE((*attrs)[0]->isXmlAttrPtr());
    auto self = doc->nodesForXPath("/");
    ASSERT_TRUE(self);
    ASSERT_EQ(self->size(), 1u);
    EXPECT_EQ((*self)[0], doc);
    // A query that yields a number rather than nodes succeeds with an empty list.
    auto number = doc->nodesForXPath("count(//p:i)");
    ASSERT_TRUE(number);
    EXPECT_TRUE(number->empty());
    auto namespaces = doc->nodesForXPath("/r/namespace::*");
    ASSERT_TRUE(namespaces);
    ASSERT_EQ(namespaces->size(), 1u);  // p; the implicit xml namespace is not a declaration
    // The namespace axis returns the same wrapper as namespaceForPrefix.
    EXPECT_EQ((*namespaces)[0], doc->rootElement()->namespaceForPrefix("p"));
}

TEST(DDXMLNodeXPath, QueriesOnDetachedNodesLeaveThemDetached) {
    auto tree = DDXMLElement::createWithXMLString("<a><b><c/></b><b/></a>");
    ASSERT_TRUE(tree);
    auto a = *tree;
    auto b = a->childAtIndex(0);
    // c gives one node and ../b gives both b elements, of which the first is already counted once:
    // three in all.
    auto found = b->nodesForXPath("c | ../b");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 3u);
    auto root = b->nodesForXPath("/");
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->empty());  // the temporary document is not answered
    EXPECT_FALSE(a->hasParent());
    // After the query the tree is detached again, with no document pointers left.
    EXPECT_TRUE(freeOfDocumentPointers(raw(a)));
    EXPECT_EQ(a->rootDocument(), nullptr);
}

TEST(DDXMLNodeXPath, ErrorsCarryLibxml2CodesAndUnsupportedKindsAreRefused) {
    auto doc = parseXML("<r/>");
    auto bad = doc->nodesForXPath("//r[");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().domain, "DDXMLErrorDomain");
    // A syntax error is reported with a libxml2 XPath code, and lastError records that same code.
    EXPECT_GE(bad.error().code, XML_XPATH_EXPRESSION_OK);
    EXPECT_EQ(DDXMLNode::lastError()->code, bad.error().code);
    auto unknownFunction = doc->nodesForXPath("nosuch()");
    ASSERT_FALSE(unknownFunction);
    EXPECT_EQ(unknownFunction.error().code, XML_XPATH_UNKNOWN_FUNC_ERROR);
    auto attr = DDXMLNode::attributeWithName("a", "b");
    // Queries on an attribute are refused with the unsupported-node code instead of being run.
    auto refused = attr->nodesForXPath(".");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, DDXMLErrorUnsupportedNode);
}

// ---- Errors -----------------------------------------------------------------------------

TEST(DDXMLNodeErrors, ParseFailuresAndTheLastErrorOfEachThread) {
    // Empty input is rejected with its own code, ahead of the invalid-XML case below.
    auto empty = DDXMLDocument::createWithXMLString("", 0);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().domain, "DDXMLErrorDomain");
    EXPECT_EQ(empty.error().code, DDXMLErrorEmptyData);

    auto broken = DDXMLDocument::createWithXMLString("<a b='1' b='2'/>", 0);
    ASSERT_FALSE(broken);
    // The result carries the general invalid-XML code, while lastError holds libxml2's specific
    // code and a message with no trailing newline.
    EXPECT_EQ(broken.error().code, DDXMLErrorInvalidXML);
    auto last = DDXMLNode::lastError();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->domain, "DDXMLErrorDomain");
    EXPECT_EQ(last->code, XML_ERR_ATTRIBUTE_REDEFINED);
    EXPECT_NE(last->localizedDescription().find("redefined"), std::string::npos);
    EXPECT_NE(last->localizedDescription().back(), '\n');

    std::optional<platform::Error> fresh, own;
    // lastError is kept per thread. A new thread starts with none, and its own failure leaves the
    // main thread's error as it was.
    std::thread([&] {
        fresh = DDXMLNode::lastError();
        auto failed = DDXMLDocument::createWithXMLString("<x></y>", 0);
        EXPECT_FALSE(failed);
        own = DDXMLNode::lastError();
    }).join();
    EXPECT_FALSE(fresh);  // nothing failed on that thread yet
    ASSERT_TRUE(own);
    EXPECT_EQ(own->code, XML_ERR_TAG_NAME_MISMATCH);
    EXPECT_EQ(DDXMLNode::lastError()->code, XML_ERR_ATTRIBUTE_REDEFINED);  // this thread's is untouched
}
