#pragma once

// A whole XML document: parsing, serialising, and applying XSLT style sheets
// with libxslt.
//
// Documents come from outside (an OpenDocument package anyone can make), so
// every parse substitutes no entities, loads no DTD, reaches no network and
// refuses entity references that expand beyond a fixed budget; style sheets
// may read files only below their own folder and the folder of the document
// being transformed, and may write nothing. See DDXMLRuntime.h.
//
// Transformations run one at a time in the process; parsing and the tree
// operations may run on several threads at once, each on its own trees.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Value.h"
#include "xml/DDXMLNode.h"

class DDXMLElement;

class DDXMLDocument : public DDXMLNode {
public:
    using Ptr = std::shared_ptr<DDXMLDocument>;
    // Style-sheet parameters: name to XPath expression. A value between
    // apostrophes (or double quotes) is a string and reaches the style sheet
    // as that string, whatever quotes it holds: "'/tmp/it's'" is the text
    // /tmp/it's, never an expression.
    using XSLTArguments = std::map<std::string, std::string>;

    DDXMLDocument(Key key, void* primitive);

    // The wrapper of a document structure; nullptr for anything else.
    static Ptr nodeWithPrimitive(xmlDocPtr primitive);

    // Parsing. Options 0 build a tree; a new document cannot be made with
    // other options (DDXMLErrorNoTree). Empty text fails with
    // DDXMLErrorEmptyData, text that is not well-formed with
    // DDXMLErrorInvalidXML (libxml2's message is then lastError()).
    static platform::Expected<Ptr> createWithData(const platform::Data& data, unsigned options);
    static platform::Expected<Ptr> createWithXMLString(std::string_view xml, unsigned options);
    // Reads the file as UTF-8 text; a read failure is logged ("error: <domain>")
    // and fails like empty data. The file's folder may be read by style sheets
    // applied to the document.
    static platform::Expected<Ptr> createWithContentsOfURL(const std::filesystem::path& path, unsigned options);

    std::shared_ptr<DDXMLElement> rootElement() const;
    platform::Data XMLData() const;
    platform::Data XMLDataWithOptions(unsigned options) const;

    // The text the document was last made from; after a transformation, the
    // transformation's output.
    const std::string& htmlString() const { return htmlString_; }
    void setHtmlString(std::string text) { htmlString_ = std::move(text); }

    xmlDocPtr xmldoc() const { return static_cast<xmlDocPtr>(genericPtr_); }

    // Applies the style sheet file to this document and takes the output:
    // with the argument isHtml = "yes" the tree stays and the output is kept
    // as text in htmlString(); otherwise the output (which must then be
    // well-formed XML) also becomes the new tree, and wrapped nodes of the old
    // tree live on detached. Answers this document.
    platform::Expected<Ptr> objectByApplyingXSLTAtURL(const std::filesystem::path& styleSheet,
                                                      const XSLTArguments& arguments = {});
    // The same for a document that is dropped afterwards, answering the
    // output as text: the style sheet reads this document's own tree instead
    // of a copy when no wrapper holds one of its nodes (libxslt strips white
    // space from the tree it reads). The document has no tree afterwards,
    // whether the transformation succeeded or not.
    platform::Expected<std::string> textByConsumingWithXSLTAtURL(const std::filesystem::path& styleSheet,
                                                                 const XSLTArguments& arguments = {});
    // The same with the style sheet given as text or bytes; answers a new
    // document parsed from the output (which must be well-formed XML) and
    // leaves this one unchanged.
    platform::Expected<Ptr> objectByApplyingXSLTString(std::string_view styleSheet, const XSLTArguments& arguments = {});
    platform::Expected<Ptr> objectByApplyingXSLT(const platform::Data& styleSheet, const XSLTArguments& arguments = {});

    // libxslt's parameter vector: name, value, ..., NULL (2n + 1 entries),
    // each string a separate malloc'd copy, values made safe as described at
    // XSLTArguments. NULL for no arguments. Free with freeXsltParamArray.
    static const char** xsltParamArrayWithDictionary(const XSLTArguments& arguments);
    static void freeXsltParamArray(const char** params);

private:
    // Parses text (options 0) into a new tree that replaces the current one,
    // or (other options) keeps the tree and only takes the text.
    platform::Expected<void> initWithText(std::string text, unsigned options);
    // Loads the style sheet file and applies it (see transform in the source).
    platform::Expected<std::string> applyXSLTFile(const std::filesystem::path& styleSheet,
                                                  const XSLTArguments& arguments, bool inPlace);

    std::string htmlString_;
};
