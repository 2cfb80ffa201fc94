// The shorthand operations of DDXMLElement, built on its public operations.

#include "xml/DDXMLElement.h"

DDXMLElement::Ptr DDXMLElement::elementWithNameXmlns(std::string_view name, std::string_view xmlns) {
    auto element = create(name);
    // setXmlns declares the URI without a prefix and makes it the element's own namespace.
    if (element != nullptr) element->setXmlns(xmlns);
    return element;
}

DDXMLElement::Ptr DDXMLElement::elementForName(std::string_view name) const {
    auto found = elementsForName(name);
    // Answers only the first matching direct child in document order.
    return found.empty() ? nullptr : found.front();
}

DDXMLElement::Ptr DDXMLElement::elementForName(std::string_view localName, std::string_view xmlns) const {
    auto found = elementsForLocalName(localName, xmlns);
    return found.empty() ? nullptr : found.front();
}

std::optional<std::string> DDXMLElement::xmlns() const {
    auto ns = namespaceForPrefix("");
    // nullopt when the element has no namespace or its declaration cannot be found up the tree.
    return ns ? ns->stringValue() : std::nullopt;
}

void DDXMLElement::setXmlns(std::string_view uri) { addNamespace(namespaceWithName("", uri)); }

void DDXMLElement::addAttributeWithName(std::string_view name, std::string_view stringValue) {
    // Any attribute of the same name is replaced.
    addAttribute(attributeWithName(name, stringValue));
}

std::map<std::string, std::string> DDXMLElement::attributesAsDictionary() const {
    std::map<std::string, std::string> dictionary;
    for (const auto& attribute : attributes()) {
        // A missing name or value becomes the empty string.
        dictionary[attribute->name().value_or("")] = attribute->stringValue().value_or("");
    }
    return dictionary;
}
