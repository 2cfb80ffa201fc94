// Element operations: finding children, attributes, namespace declarations,
// children, the shorthand operations, and the misuse messages.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/Error.h"
#include "xml/DDXMLDocument.h"
#include "xml/DDXMLElement.h"

namespace {

// Parses a fragment into a detached element. A parse failure is recorded as a non-fatal test
// failure carrying the parser's description, and nullptr is returned in place of an element.
DDXMLElement::Ptr element(std::string_view xml) {
    auto parsed = DDXMLElement::createWithXMLString(xml);
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().description());
    return parsed ? *parsed : nullptr;
}

// Collects each element's serialised XML rather than its name, so one comparison checks the
// prefix, the attributes and the content together.
std::vector<std::string> names(const std::vector<DDXMLElement::Ptr>& elements) {
    std::vector<std::string> out;
    for (const auto& e : elements) out.push_back(e->XMLString());
    return out;
}

}  // namespace

// The declaration and the comment before the root are dropped. The element has no parent and no
// document, and it serialises with double quotes and with start/end pairs for empty elements. An
// unclosed tag fails with the invalid-XML code in the DDXML error domain rather than returning a
// partial tree.
TEST(DDXMLElement, CreatedFromTextDetachedFromItsDocument) {
    auto e = element("<?xml version='1.0'?><!--c--><top a='1'><x/></top>");
    EXPECT_FALSE(e->hasParent());
    EXPECT_EQ(e->rootDocument(), nullptr);
    EXPECT_EQ(e->XMLString(), "<top a=\"1\"><x></x></top>");
    auto bad = DDXMLElement::createWithXMLString("<top>");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().domain, "DDXMLErrorDomain");
    EXPECT_EQ(bad.error().code, DDXMLErrorInvalidXML);
}

// Text content is escaped on output: "1 < 2" is written as "1 &lt; 2". A URI given to a factory
// appears as an unprefixed declaration. Attributes are written before the children given to the
// builder.
TEST(DDXMLElement, Factories) {
    EXPECT_EQ(DDXMLNode::elementWithName("a")->XMLString(), "<a></a>");
    EXPECT_EQ(DDXMLNode::elementWithName("a", "1 < 2")->XMLString(), "<a>1 &lt; 2</a>");
    EXPECT_EQ(DDXMLNode::elementWithNameURI("a", "urn:a")->XMLString(), "<a xmlns=\"urn:a\"></a>");
    auto built = DDXMLNode::elementWithName("a", {DDXMLNode::textWithStringValue("t"), DDXMLNode::elementWithName("b")},
                                            {DDXMLNode::attributeWithName("k", "v")});
    EXPECT_EQ(built->XMLString(), "<a k=\"v\">t<b></b></a>");
    EXPECT_EQ(DDXMLElement::elementWithNameXmlns("a", "urn:x")->XMLString(), "<a xmlns=\"urn:x\"></a>");
    EXPECT_EQ(DDXMLNode::processingInstructionWithName("pi", "d")->XMLString(), "<?pi d?>");
}

TEST(DDXMLElement, FindingChildElementsByNameAndNamespace) {
    // The fixture holds four elements whose local name is item: an unprefixed one (n=1), one in
    // urn:x (n=2), one in urn:y (n=3) and a second unprefixed one (n=4). A text node and x:other
    // sit between them.
    auto e = element(
        "<r xmlns:x='urn:x' xmlns:y='urn:y'>"
        "<item n='1'/><x:item n='2'/><y:item n='3'/>text<x:other/><item n='4'/></r>");
    EXPECT_EQ(names(e->elementsWithName("item", std::nullopt)).size(), 4u);  // libxml2 names carry no prefix
    // A prefixed name has its prefix resolved to urn:x, so only n=2 matches. The unprefixed items
    // are not included.
    EXPECT_EQ(names(e->elementsForName("x:item")), (std::vector<std::string>{"<x:item n=\"2\"></x:item>"}));
    // Matching by local name plus URI selects only the element in urn:y.
    EXPECT_EQ(names(e->elementsForLocalName("item", "urn:y")), (std::vector<std::string>{"<y:item n=\"3\"></y:item>"}));
    // The URI overload of elementsWithName gives the same filtering: one match in urn:x.
    EXPECT_EQ(e->elementsWithName("item", std::string_view("urn:x")).size(), 1u);
    EXPECT_TRUE(e->elementsForName("z:item").empty());  // unbound prefix: only the whole name could match
    EXPECT_EQ(e->elementsForName("nothing").size(), 0u);
    // elementForName returns the first match. The n attribute shows which element was picked.
    EXPECT_EQ(e->elementForName("x:item")->attributeForName("n")->stringValue(), "2");
    EXPECT_EQ(e->elementForName("item", "urn:y")->attributeForName("n")->stringValue(), "3");
    // No match gives nullptr, not an exception.
    EXPECT_EQ(e->elementForName("missing"), nullptr);
}

TEST(DDXMLElement, AddingAnAttributeOfAnExistingNameReplacesIt) {
    auto e = element("<e a='old' b='2'/>");
    auto old = e->attributeForName("a");
    // The old attribute is removed and the new one is appended, so b now comes before a in the
    // output.
    e->addAttribute(DDXMLNode::attributeWithName("a", "new"));
    EXPECT_EQ(e->XMLString(), "<e b=\"2\" a=\"new\"></e>");
    EXPECT_EQ(e->attributes().size(), 2u);
    EXPECT_FALSE(old->hasParent());  // the replaced one lives on in its wrapper
    EXPECT_EQ(old->stringValue(), "old");
    e->addAttributeWithName("c", "3");
    // The dictionary is a std::map keyed by attribute name, so it compares sorted, whatever the
    // attribute order on the element.
    EXPECT_EQ(e->attributesAsDictionary(), (std::map<std::string, std::string>{{"a", "new"}, {"b", "2"}, {"c", "3"}}));
    e->removeAttributeForName("b");
    // Removing a name that is not present changes nothing. The next check shows that only b went
    // away.
    e->removeAttributeForName("none");
    EXPECT_EQ(e->XMLString(), "<e a=\"new\" c=\"3\"></e>");
    // setAttributes discards every existing attribute before adding the given ones.
    e->setAttributes({DDXMLNode::attributeWithName("z", "26")});
    EXPECT_EQ(e->XMLString(), "<e z=\"26\"></e>");
    e->removeAllAttributes();
    EXPECT_EQ(e->XMLString(), "<e></e>");
}

TEST(DDXMLElement, NamespaceDeclarations) {
    auto e = element("<r xmlns:a='urn:a'><c xmlns:b='urn:b'><d/></c></r>");
    // childAtIndex returns the base wrapper, so a cast is needed for element methods. c is r's
    // only child and d is c's.
    auto c = std::dynamic_pointer_cast<DDXMLElement>(e->childAtIndex(0));
    auto d = std::dynamic_pointer_cast<DDXMLElement>(c->childAtIndex(0));
    // The static resolver starts at the raw node and walks up through its ancestors. Prefix a is
    // declared two levels above d, on r.
    EXPECT_EQ(DDXMLElement::resolveNamespaceForPrefix("a", static_cast<xmlNodePtr>(d->genericPtr()))->stringValue(),
              "urn:a");
    // Prefix b resolves to the declaration on c, and that declaration's wrapper reports c as its
    // parent.
    EXPECT_EQ(d->resolveNamespaceForName("b:x")->parent(), c);
    // A name without a prefix resolves to nothing here, because no default namespace is declared.
    EXPECT_EQ(d->resolveNamespaceForName("plain"), nullptr);
    // The reverse lookup also searches the ancestors of d, finding prefix a on r.
    EXPECT_EQ(d->resolvePrefixForNamespaceURI("urn:a"), "a");
    EXPECT_EQ(d->resolvePrefixForNamespaceURI("urn:none"), std::nullopt);
    // namespaces() lists only the declarations on c itself. The inherited a is not included.
    EXPECT_EQ(c->namespaces().size(), 1u);
    // index() of a declaration counts its position among the element's declarations.
    EXPECT_EQ(c->namespaceForPrefix("b")->index(), 0u);
    c->addNamespace(DDXMLNode::namespaceWithName("b", "urn:b2"));  // same prefix: replaces
    // A new prefix is appended after b, which is why e has index 1 below.
    c->addNamespace(DDXMLNode::namespaceWithName("e", "urn:e"));
    EXPECT_EQ(c->XMLString(), "<c xmlns:b=\"urn:b2\" xmlns:e=\"urn:e\"><d></d></c>");
    EXPECT_EQ(c->namespaceForPrefix("e")->index(), 1u);
    // setNamespaces removes every existing declaration before adding the given ones.
    c->setNamespaces({DDXMLNode::namespaceWithName("f", "urn:f")});
    EXPECT_EQ(c->XMLString(), "<c xmlns:f=\"urn:f\"><d></d></c>");
    c->removeAllNamespaces();
    EXPECT_EQ(c->XMLString(), "<c><d></d></c>");
}

TEST(DDXMLElement, SetXmlnsTwiceLeavesOneDeclarationWithoutPrefix) {
    auto e = DDXMLElement::create("e");
    // The second call replaces the unprefixed declaration instead of adding another, so one
    // declaration remains. xmlns() and URI() both report the latest value.
    e->setXmlns("urn:one");
    e->setXmlns("urn:two");
    EXPECT_EQ(e->XMLString(), "<e xmlns=\"urn:two\"></e>");
    EXPECT_EQ(e->xmlns(), "urn:two");
    EXPECT_EQ(e->URI(), "urn:two");
    EXPECT_EQ(e->namespaces().size(), 1u);
}

TEST(DDXMLElement, ChildrenAreInsertedCountingOnlyNodeKinds) {
    // Indices count every child kind: element a, text t and the comment, so e starts with three
    // children.
    auto e = element("<e><a/>t<!--c--></e>");
    e->insertChild(DDXMLNode::elementWithName("end"), 3);  // index equal to the count appends
    // Inserting at 0 gives first, a, t, comment, end.
    e->insertChild(DDXMLNode::elementWithName("first"), 0);
    // Index 2 places mid after first and a, ahead of the text.
    e->insertChild(DDXMLNode::elementWithName("mid"), 2);
    EXPECT_EQ(e->XMLString(), "<e><first></first><a></a><mid></mid>t<!--c--><end></end></e>");
    e->removeChildAtIndex(99);  // past the end: nothing
    // Six children remain: first, a, mid, t, comment and end.
    EXPECT_EQ(e->childCount(), 6u);
    // Index 1 is a, which is removed.
    e->removeChildAtIndex(1);
    EXPECT_EQ(e->XMLString(), "<e><first></first><mid></mid>t<!--c--><end></end></e>");
    // Holding a wrapper to first means removeAllChildren detaches it rather than freeing it. It
    // still serialises afterwards.
    auto keep = e->childAtIndex(0);
    e->removeAllChildren();
    EXPECT_EQ(e->XMLString(), "<e></e>");
    EXPECT_EQ(keep->XMLString(), "<first></first>");
    // setChildren accepts the detached node again, together with a new text node.
    e->setChildren({keep, DDXMLNode::textWithStringValue("x")});
    EXPECT_EQ(e->XMLString(), "<e><first></first>x</e>");
}

TEST(DDXMLElement, AddedTextStaysItsOwnNode) {
    // libxml2's own adding merges adjacent text and frees the added node,
    // which its wrapper would still point to.
    auto e = DDXMLElement::create("e", "one");
    auto two = DDXMLNode::textWithStringValue("two");
    // The appended text sits next to "one" but stays a separate node. The same holds for the text
    // inserted at 0, which gives three children.
    e->addChild(two);
    auto zero = DDXMLNode::textWithStringValue("zero");
    e->insertChild(zero, 0);
    EXPECT_EQ(e->childCount(), 3u);
    EXPECT_EQ(e->stringValue(), "zeroonetwo");
    // Setting the value through the held wrapper changes the element's value, so the wrapper still
    // points at the node inside the tree.
    two->setStringValue("2");
    EXPECT_EQ(e->stringValue(), "zeroone2");
    EXPECT_EQ(two->parent(), e);
}

TEST(DDXMLElement, ChildrenMoveBetweenElementsAndDocuments) {
    auto doc = DDXMLDocument::createWithXMLString("<r><a><b/></a><c/></r>", 0);
    ASSERT_TRUE(doc);
    auto r = (*doc)->rootElement();
    auto a = std::dynamic_pointer_cast<DDXMLElement>(r->childAtIndex(0));
    auto c = std::dynamic_pointer_cast<DDXMLElement>(r->childAtIndex(1));
    // a must be detached first: adding a node that still has a parent raises (see the misuse
    // test).
    a->detach();
    c->addChild(a);
    EXPECT_EQ(r->XMLString(), "<r><c><a><b></b></a></c></r>");
    // Levels count from the document at 0: r is 1, c is 2, a is 3.
    EXPECT_EQ(a->level(), 3u);
    // The document's XPath sees the moved subtree at its new place.
    auto nodes = (*doc)->nodesForXPath("/r/c/a/b");
    ASSERT_TRUE(nodes);
    EXPECT_EQ(nodes->size(), 1u);
}

TEST(DDXMLElement, MisuseRaisesWithExactMessagesAndChangesNothing) {
    // Each misuse must throw with its exact reason and leave both trees unchanged. Serialisations
    // are captured here and compared after every row.
    auto doc = DDXMLDocument::createWithXMLString("<r a='1' xmlns:p='urn:p'><x/><y/></r>", 0);
    ASSERT_TRUE(doc);
    auto r = (*doc)->rootElement();
    auto x = std::dynamic_pointer_cast<DDXMLElement>(r->childAtIndex(0));
    // loose is a detached tree whose child inner serves for the cycle case: adding loose under
    // inner would put loose inside itself.
    auto loose = DDXMLNode::elementWithName("loose");
    loose->addChild(DDXMLNode::elementWithName("inner"));
    auto inner = std::dynamic_pointer_cast<DDXMLElement>(loose->childAtIndex(0));
    const std::string before = r->XMLString();
    const std::string looseBefore = loose->XMLString();

    // One misuse per row: a label for failure messages, the call, and the expected exception
    // reason.
    struct Row {
        const char* what;
        std::function<void()> misuse;
        std::string reason;
    } rows[] = {
        {"attribute with a parent", [&] { x->addAttribute(r->attributeForName("a")); },
         "Cannot add an attribute with a parent; detach or copy first"},
        {"not an attribute", [&] { x->addAttribute(DDXMLNode::elementWithName("e")); }, "Not an attribute"},
        {"namespace with a parent", [&] { x->addNamespace(r->namespaceForPrefix("p")); },
         "Cannot add a namespace with a parent; detach or copy first"},
        {"not a namespace", [&] { x->addNamespace(DDXMLNode::attributeWithName("k", "v")); }, "Not a namespace"},
        {"child with a parent", [&] { x->addChild(r->childAtIndex(1)); },
         "Cannot add a child that has a parent; detach or copy first"},
        {"attribute as child", [&] { x->addChild(DDXMLNode::attributeWithName("k", "v")); },
         "Elements can only have text, elements, processing instructions, and comments as children"},
        {"namespace inserted", [&] { x->insertChild(DDXMLNode::namespaceWithName("q", "urn:q"), 0); },
         "Elements can only have text, elements, processing instructions, and comments as children"},
        {"insert past the end", [&] { r->insertChild(DDXMLNode::elementWithName("z"), 3); },
         "index (3) beyond bounds (3)"},
        {"into its own subtree", [&] { inner->addChild(loose); },
         "Cannot add an element to itself or to one of its descendants"},
    };
    // A call that does not throw is recorded with ADD_FAILURE, and the loop goes on, so every row
    // is checked. The row's label is attached to every check.
    for (const auto& row : rows) {
        try {
            // For the insert-past-the-end row, r has two children, so indices 0 to 2 are valid and
            // 3 is rejected. The message reports 3 as the bound.
            row.misuse();
            ADD_FAILURE() << row.what << ": no exception";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.name(), "NSInternalInconsistencyException") << row.what;
            EXPECT_EQ(e.reason(), row.reason) << row.what;
        }
        EXPECT_EQ(r->XMLString(), before) << row.what;
        EXPECT_EQ(loose->XMLString(), looseBefore) << row.what;
    }
}

TEST(DDXMLElement, RemovalOfSomethingNotOwnedByTheElementIsIgnored) {
    auto e = element("<e a='1'><c/></e>");
    auto other = element("<o b='2'><d/></o>");
    // genericPtr gives the raw libxml2 node. Neither this child nor the attribute below belongs to
    // e, so both removals must leave both trees untouched.
    e->removeChild(static_cast<xmlNodePtr>(other->childAtIndex(0)->genericPtr()));
    e->removeAttribute(static_cast<xmlAttrPtr>(other->attributeForName("b")->genericPtr()));
    EXPECT_EQ(other->XMLString(), "<o b=\"2\"><d></d></o>");
    EXPECT_EQ(e->XMLString(), "<e a=\"1\"><c></c></e>");
}
