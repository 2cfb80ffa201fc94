// Parsing whole documents and applying style sheets, compared with libxslt's
// own command-line tool where the output matters byte for byte.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/Log.h"
#include "xml/DDXMLDocument.h"
#include "xml/DDXMLElement.h"

using testsupport::fixture;
using testsupport::readFile;
using testsupport::runCommand;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Parses with options 0, records the error's description as a non-fatal failure, and answers
// nullptr when parsing failed.
DDXMLDocument::Ptr parse(std::string_view xml) {
    auto doc = DDXMLDocument::createWithXMLString(xml, 0);
    EXPECT_TRUE(doc) << (doc ? "" : doc.error().description());
    return doc ? *doc : nullptr;
}

// Single quotes make XSLT read the value as a string literal: for example /tmp/d/ becomes
// '/tmp/d/'.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// xsltproc's output for a sheet, an input file and --param pairs.
std::string xsltproc(const std::filesystem::path& sheet, const std::filesystem::path& input,
                     const DDXMLDocument::XSLTArguments& arguments) {
    // --nonet keeps xsltproc from fetching anything over the network.
    std::string command = "xsltproc --nonet";
    // Each value sits in double quotes for the shell, so xsltproc receives the single quotes too
    // and evaluates the value as the same XPath expression the library is given.
    for (const auto& [name, value] : arguments) command += " --param " + name + " \"" + value + "\"";
    command += " " + sheet.string() + " " + input.string();
    int status = -1;
    std::string output = runCommand(command, &status);
    // A non-zero exit is recorded as a failure, but the output is still answered for comparison.
    EXPECT_EQ(status, 0) << command;
    return output;
}

}  // namespace

// ---- Parsing --------------------------------------------------------------------------

TEST(DDXMLDocument, ParsingFromTextDataAndFiles) {
    // A non-ASCII UTF-8 character survives parsing and serialising unchanged.
    auto doc = parse("<a>é</a>");
    EXPECT_EQ(doc->htmlString(), "<a>é</a>");
    EXPECT_EQ(doc->rootElement()->stringValue(), "é");
    auto fromData = DDXMLDocument::createWithData(platform::toData("<b/>"), 0);
    ASSERT_TRUE(fromData);
    EXPECT_EQ((*fromData)->rootElement()->name(), "b");
    // Empty data is refused with DDXMLErrorEmptyData rather than handed to the parser.
    auto empty = DDXMLDocument::createWithData({}, 0);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().code, DDXMLErrorEmptyData);

    TempDir dir;
    writeFile(dir / "doc.xml", "<?xml version='1.0' encoding='UTF-8'?><c>text</c>");
    auto fromFile = DDXMLDocument::createWithContentsOfURL(dir / "doc.xml", 0);
    ASSERT_TRUE(fromFile);
    EXPECT_EQ((*fromFile)->rootElement()->stringValue(), "text");
    // The document's URL is the file path exactly as it was given.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>((*fromFile)->xmldoc()->URL)), (dir / "doc.xml").string());
}

TEST(DDXMLDocument, UnreadableFilesFailLikeEmptyDataAndAreLogged) {
    TempDir dir;
    platform::LogCapture log;
    // A missing file and then bytes that are not valid UTF-8 both answer the code for empty data;
    // only the domain of the logged error tells them apart.
    auto missing = DDXMLDocument::createWithContentsOfURL(dir / "missing.xml", 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, DDXMLErrorEmptyData);
    EXPECT_TRUE(log.contains("error: NSPOSIXErrorDomain"));
    writeFile(dir / "latin1.xml", std::string("<a>\xE9</a>"));
    auto notUTF8 = DDXMLDocument::createWithContentsOfURL(dir / "latin1.xml", 0);
    ASSERT_FALSE(notUTF8);
    EXPECT_EQ(notUTF8.error().code, DDXMLErrorEmptyData);
    EXPECT_TRUE(log.contains("error: NSCocoaErrorDomain"));
}

TEST(DDXMLDocument, ANewDocumentCannotKeepATreeItDoesNotHave) {
    // The conversion's second parse attempt asks for this.
    for (unsigned options : {1u, 2u, 3u}) {
        // Options 1, 2 and 3 are each refused with DDXMLErrorNoTree in DDXMLErrorDomain.
        auto doc = DDXMLDocument::createWithXMLString("<a/>", options);
        ASSERT_FALSE(doc);
        EXPECT_EQ(doc.error().domain, "DDXMLErrorDomain");
        EXPECT_EQ(doc.error().code, DDXMLErrorNoTree);
    }
}

TEST(DDXMLDocument, IgnorableBlanksAreDropped) {
    auto doc = parse("<a>\n  <b/>\n  <c/>\n</a>");
    // The newline-and-indent text between elements is dropped, leaving only b and c.
    EXPECT_EQ(doc->rootElement()->childCount(), 2u);
}

// ---- Parameter vectors --------------------------------------------------------------------

TEST(DDXMLDocumentXSLT, ParameterVectors) {
    // An empty dictionary gives no vector at all, and freeing nullptr must do nothing.
    EXPECT_EQ(DDXMLDocument::xsltParamArrayWithDictionary({}), nullptr);
    DDXMLDocument::freeXsltParamArray(nullptr);

    const char** params = DDXMLDocument::xsltParamArrayWithDictionary(
        {{"a", "true()"}, {"b", "'/tmp/x'"}, {"c", "'it''s \"here\"'"}});
    ASSERT_NE(params, nullptr);
    std::vector<std::string> entries;
    // Three pairs give six strings, each name followed by its value, with a null terminator at
    // index 6.
    for (int i = 0; i < 6; ++i) {
        ASSERT_NE(params[i], nullptr);
        entries.push_back(params[i]);
    }
    EXPECT_EQ(params[6], nullptr);
    // Inside its outer quotes, the third value it''s "here" holds two single quotes, so it is
    // split into the pieces it, an empty string and s "here", with "'" between each pair; values
    // without an inner quote are passed as given.
    EXPECT_EQ(entries, (std::vector<std::string>{"a", "true()", "b", "'/tmp/x'", "c",
                                                 "concat('it', \"'\", '', \"'\", 's \"here\"')"}));
    DDXMLDocument::freeXsltParamArray(params);  // frees six strings and the vector (checked by the leak checkers)
}

// ---- Transformations ----------------------------------------------------------------------

TEST(DDXMLDocumentXSLT, WithoutArgumentsTheOutputBecomesTheTree) {
    auto doc = parse("<r><a>1</a></r>");
    auto oldRoot = doc->rootElement();
    auto oldChild = oldRoot->childAtIndex(0);
    // Without arguments the output replaces the document's tree, and the same document object is
    // answered.
    auto result = doc->objectByApplyingXSLTAtURL(fixture("xml/identity.xsl"));
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(*result, doc);
    EXPECT_EQ(doc->rootElement()->XMLString(), "<r transformed=\"yes\"><a>1</a></r>");
    EXPECT_EQ(doc->htmlString(), "<?xml version=\"1.0\"?>\n<r transformed=\"yes\"><a>1</a></r>\n");
    // Wrappers of the old tree live on, detached.
    EXPECT_NE(doc->rootElement(), oldRoot);
    EXPECT_FALSE(oldRoot->hasParent());
    EXPECT_EQ(oldRoot->XMLString(), "<r><a>1</a></r>");
    EXPECT_EQ(oldChild->parent(), oldRoot);
}

TEST(DDXMLDocumentXSLT, WithIsHtmlTheTreeStaysAndTheOutputIsText) {
    auto doc = parse("<page><x/></page>");
    auto root = doc->rootElement();
    // With isHtml yes the tree is kept and htmlString answers the serialised output text instead.
    auto result = doc->objectByApplyingXSLTAtURL(fixture("xml/html-output.xsl"), {{"isHtml", "yes"}});
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(doc->rootElement(), root);
    EXPECT_TRUE(root->hasParent());
    // The kept root is unchanged, but XMLString writes the empty x as an opening and closing tag
    // pair.
    EXPECT_EQ(root->XMLString(), "<page><x></x></page>");
    EXPECT_EQ(doc->htmlString(),
              "<html>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\n"
              "<meta name=\"generator\" content=\"test\">\n</head>\n<body><p>page<br>end</p></body>\n</html>\n");
}

TEST(DDXMLDocumentXSLT, OutputThatIsNotXMLFailsWithoutTheFlagAndLeavesTheTree) {
    auto doc = parse("<r/>");
    auto root = doc->rootElement();
    // With isHtml no the output must parse as XML, so text output fails with DDXMLErrorInvalidXML
    // and the root stays in place.
    auto result = doc->objectByApplyingXSLTAtURL(fixture("xml/text-output.xsl"), {{"isHtml", "no"}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().domain, "DDXMLErrorDomain");
    EXPECT_EQ(result.error().code, DDXMLErrorInvalidXML);
    EXPECT_EQ(doc->rootElement(), root);
    auto asText = doc->objectByApplyingXSLTAtURL(fixture("xml/text-output.xsl"), {{"isHtml", "yes"}});
    ASSERT_TRUE(asText);
    // As text, the output keeps a < b unescaped.
    EXPECT_EQ(doc->htmlString(), "a < b");
}

TEST(DDXMLDocumentXSLT, ParametersAreExpressionsAndQuotedValuesStayStrings) {
    auto doc = parse("<r/>");
    // Values are XPath expressions: true() arrives as a boolean, and the text value with a quote
    // inside its outer quotes still arrives as one string, through the splitting checked in
    // ParameterVectors.
    auto result = doc->objectByApplyingXSLTAtURL(fixture("xml/param-echo.xsl"),
                                                 {{"text", "'/tmp/it's here'"}, {"number", "20 + 1"}, {"flag", "true()"}});
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(doc->rootElement()->XMLString(),
              "<params><text>/tmp/it's here</text><number>42</number><flag>true</flag></params>");

    // A value built as "'%@'" around a path cannot turn into an expression.
    auto injected = parse("<r/>");
    auto outcome = injected->objectByApplyingXSLTAtURL(fixture("xml/param-echo.xsl"),
                                                       {{"text", "'x' or document('/etc/passwd') or 'y'"}});
    ASSERT_TRUE(outcome) << outcome.error().description();
    // The value comes back whole with its outer quotes removed: the inner quotes became concat
    // pieces instead of closing the literal, so the or-expression was never formed.
    EXPECT_EQ(injected->rootElement()->childAtIndex(0)->stringValue(), "x' or document('/etc/passwd') or 'y");
}

TEST(DDXMLDocumentXSLT, OpenDocumentContentMatchesXsltprocByteForByte) {
    TempDir target;
    // Paths are passed quoted so they arrive as strings, while true() gives a boolean.
    DDXMLDocument::XSLTArguments arguments{
        {"isHtml", "yes"},
        {"isPackageFormat", "true()"},
        {"targetBaseURL", quoted(target.path().string() + "/")},
        {"targetURL", quoted((target / "ztqo1.htm").string())},
        {"sourceBaseURL", quoted(target.path().string() + "/")},
    };
    for (const char* name : {"xml/lab-notes-content.xml", "xml/expenses-content.xml"}) {
        auto doc = DDXMLDocument::createWithContentsOfURL(fixture(name), 0);
        ASSERT_TRUE(doc) << name;
        auto result = (*doc)->objectByApplyingXSLTAtURL(fixture("xml/odf-outline.xsl"), arguments);
        ASSERT_TRUE(result) << name << ": " << result.error().description();
        // xsltproc reads the same input file with the same arguments; the size floor keeps the
        // comparison from passing when both sides give near-empty output.
        std::string expected = xsltproc(fixture("xml/odf-outline.xsl"), fixture(name), arguments);
        EXPECT_GT(expected.size(), 500u) << name;
        EXPECT_EQ((*doc)->htmlString(), expected) << name;
    }
}

TEST(DDXMLDocumentXSLT, XMLOutputMatchesXsltproc) {
    auto doc = DDXMLDocument::createWithContentsOfURL(fixture("xml/lab-notes-content.xml"), 0);
    ASSERT_TRUE(doc);
    auto result = (*doc)->objectByApplyingXSLTAtURL(fixture("xml/identity.xsl"));
    ASSERT_TRUE(result) << result.error().description();
    // In XML mode the result also matches the tool, including the XML declaration and the trailing
    // newline.
    EXPECT_EQ((*doc)->htmlString(), xsltproc(fixture("xml/identity.xsl"), fixture("xml/lab-notes-content.xml"), {}));
}

TEST(DDXMLDocumentXSLT, WhiteSpaceStrippingDoesNotTouchWrappedNodes) {
    // libxslt strips white-space text from the tree it transforms; a wrapper
    // of such a node must stay valid.
    auto doc = parse("<a>x<b/> <c/></a>");
    // Index 2 is the single space between b and c, because the children are x, b, space, c.
    auto blank = doc->rootElement()->childAtIndex(2);
    ASSERT_EQ(blank->kind(), XML_TEXT_NODE);
    auto result = doc->objectByApplyingXSLTAtURL(fixture("xml/strip-space.xsl"), {{"isHtml", "yes"}});
    ASSERT_TRUE(result) << result.error().description();
    // After libxslt's stripping, the wrapper still reads its space and its parent is the current
    // root.
    EXPECT_EQ(blank->stringValue(), " ");
    EXPECT_EQ(blank->parent(), doc->rootElement());
}

TEST(DDXMLDocumentXSLT, ConsumingTransformationsAnswerTheSameTextAndDropTheTree) {
    DDXMLDocument::XSLTArguments arguments{{"isHtml", "yes"}};
    for (const char* name : {"xml/lab-notes-content.xml", "xml/expenses-content.xml"}) {
        auto kept = DDXMLDocument::createWithContentsOfURL(fixture(name), 0);
        auto consumed = DDXMLDocument::createWithContentsOfURL(fixture(name), 0);
        ASSERT_TRUE(kept && consumed) << name;
        ASSERT_TRUE((*kept)->objectByApplyingXSLTAtURL(fixture("xml/odf-outline.xsl"), arguments)) << name;
        // The consuming call answers the output text directly and releases the tree, leaving
        // xmldoc null.
        auto text = (*consumed)->textByConsumingWithXSLTAtURL(fixture("xml/odf-outline.xsl"), arguments);
        ASSERT_TRUE(text) << name << ": " << text.error().description();
        EXPECT_EQ(*text, (*kept)->htmlString()) << name;
        EXPECT_EQ((*consumed)->xmldoc(), nullptr) << name;
    }

    // A wrapped white-space node keeps its tree: the sheet reads a copy, and
    // the node lives on detached once the tree goes.
    auto doc = parse("<a>x<b/> <c/></a>");
    auto blank = doc->rootElement()->childAtIndex(2);
    ASSERT_EQ(blank->kind(), XML_TEXT_NODE);
    auto text = doc->textByConsumingWithXSLTAtURL(fixture("xml/strip-space.xsl"));
    ASSERT_TRUE(text) << text.error().description();
    EXPECT_EQ(blank->stringValue(), " ");
    // Unlike the non-consuming case, the node ends up detached once the tree is released.
    EXPECT_FALSE(blank->hasParent());
    EXPECT_EQ(doc->xmldoc(), nullptr);

    // A failing sheet also drops the tree; a document without one fails.
    auto failing = parse("<r/>");
    // Even a missing sheet releases the tree, so the next call fails with DDXMLErrorNoTree rather
    // than with a style sheet error.
    EXPECT_FALSE(failing->textByConsumingWithXSLTAtURL(fixture("xml/missing-sheet.xsl")));
    EXPECT_EQ(failing->xmldoc(), nullptr);
    auto again = failing->textByConsumingWithXSLTAtURL(fixture("xml/strip-space.xsl"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, DDXMLErrorNoTree);
}

TEST(DDXMLDocumentXSLT, FailuresAreErrorsNeverCrashes) {
    TempDir dir;
    writeFile(dir / "broken.xsl", "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>");
    writeFile(dir / "notxslt.xsl", "<plain/>");
    platform::LogCapture log;
    // Missing, unclosed and non-XSLT sheets fail as style sheet errors, and a sheet that stops the
    // run fails as a transformation error, which the log also records.
    struct Row {
        std::filesystem::path sheet;
        int code;
    } rows[] = {
        {dir / "missing.xsl", DDXMLErrorStyleSheet},
        {dir / "broken.xsl", DDXMLErrorStyleSheet},
        {dir / "notxslt.xsl", DDXMLErrorStyleSheet},
        {fixture("xml/terminate.xsl"), DDXMLErrorTransformation},
    };
    for (const auto& row : rows) {
        auto doc = parse("<r/>");
        auto result = doc->objectByApplyingXSLTAtURL(row.sheet, {{"isHtml", "yes"}});
        ASSERT_FALSE(result) << row.sheet;
        EXPECT_EQ(result.error().domain, "DDXMLErrorDomain");
        EXPECT_EQ(result.error().code, row.code) << row.sheet;
        // Each failure leaves the document exactly as it was parsed.
        EXPECT_EQ(doc->htmlString(), "<r/>") << row.sheet;
    }
    EXPECT_TRUE(log.contains("stopped by the style sheet"));
}

TEST(DDXMLDocumentXSLT, StyleSheetsGivenAsTextOrData) {
    auto doc = parse("<r><a>1</a></r>");
    std::string sheet = readFile(fixture("xml/param-echo.xsl"));
    platform::LogCapture log;
    // A sheet given as text produces a new document, not the receiver.
    auto result = doc->objectByApplyingXSLTString(sheet, {{"text", "'hello'"}});
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_NE(*result, doc);
    EXPECT_EQ((*result)->rootElement()->childAtIndex(0)->stringValue(), "hello");
    EXPECT_EQ(doc->rootElement()->XMLString(), "<r><a>1</a></r>");  // the receiver is unchanged
    // The result is logged on one line, its line breaks escaped.
    EXPECT_TRUE(log.contains("Final String: <?xml version=\"1.0\"?>\\n<params>"));

    auto fromData = doc->objectByApplyingXSLT(platform::toData(readFile(fixture("xml/identity.xsl"))));
    ASSERT_TRUE(fromData);
    EXPECT_EQ((*fromData)->rootElement()->XMLString(), "<r transformed=\"yes\"><a>1</a></r>");

    // Empty text, unclosed XML and a plain element each fail as style sheet errors.
    for (const char* bad : {"", "<not-closed>", "<plain/>"}) {
        auto failed = doc->objectByApplyingXSLTString(bad);
        ASSERT_FALSE(failed) << bad;
        EXPECT_EQ(failed.error().code, DDXMLErrorStyleSheet) << bad;
    }
}

TEST(DDXMLDocumentXSLT, TransformationsOnSeveralThreadsAtOnce) {
    // Transformations wait for each other; parsing and tree work go on
    // meanwhile, and each thread keeps its own last error.
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, and join makes those writes visible before the checks.
    std::vector<std::string> outputs(6);
    std::vector<int> errorCodes(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t, &outputs, &errorCodes] {
            for (int round = 0; round < 20; ++round) {
                auto doc = DDXMLDocument::createWithXMLString("<r><n>" + std::to_string(t) + "</n></r>", 0);
                // An early return leaves a slot empty or 0, which the checks below report as a
                // failure.
                if (!doc) return;
                auto result = (*doc)->objectByApplyingXSLTAtURL(fixture("xml/param-echo.xsl"),
                                                                 {{"text", "'" + std::to_string(t) + "'"}});
                if (!result) return;
                outputs[t] = (*doc)->rootElement()->childAtIndex(0)->stringValue().value_or("");
                // Odd threads parse a mismatched closing tag and even ones a repeated attribute.
                // lastError, read right after, must be this thread's own error: thread 3 expects
                // XML_ERR_TAG_NAME_MISMATCH, thread 4 XML_ERR_ATTRIBUTE_REDEFINED.
                auto broken = DDXMLDocument::createWithXMLString(t % 2 ? "<a></b>" : "<a b='1' b='2'/>", 0);
                errorCodes[t] = DDXMLNode::lastError() ? static_cast<int>(DDXMLNode::lastError()->code) : -1;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 6; ++t) {
        EXPECT_EQ(outputs[t], std::to_string(t));
        EXPECT_EQ(errorCodes[t], t % 2 ? XML_ERR_TAG_NAME_MISMATCH : XML_ERR_ATTRIBUTE_REDEFINED);
    }
}

TEST(DDXMLDocumentXSLT, CompiledSheetsServeAgainUntilTheirFilesChange) {
    // Builds a text-output sheet around the given body, so each apply answers plain text.
    auto textSheet = [](std::string_view body) {
        return "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
               "<xsl:output method='text'/>" + std::string(body) + "</xsl:stylesheet>";
    };
    auto output = [&](std::string_view text) { return textSheet("<xsl:template match='/'>" + std::string(text) + "</xsl:template>"); };
    auto apply = [](const std::filesystem::path& sheet) {
        return parse("<r/>")->textByConsumingWithXSLTAtURL(sheet);
    };
    TempDir dir;
    writeFile(dir / "sheet.xsl", output("one"));
    writeFile(dir / "main.xsl", textSheet("<xsl:include href='part.xsl'/>"));
    writeFile(dir / "part.xsl", output("part one"));
    writeFile(dir / "broken.xsl", "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>");
    constexpr int kSheets = 11;  // more than the cache keeps
    for (int n = 0; n < kSheets; ++n) writeFile(dir / ("n" + std::to_string(n) + ".xsl"), output("sheet " + std::to_string(n)));
    // A sheet whose files changed within the last second is compiled every
    // time: these must settle before they are kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));

    // Two rounds of each sheet, once through an include, must give the same text.
    for (int round = 0; round < 2; ++round) {
        auto text = apply(dir / "sheet.xsl");
        ASSERT_TRUE(text) << text.error().description();
        EXPECT_EQ(*text, "one");
        auto included = apply(dir / "main.xsl");
        ASSERT_TRUE(included) << included.error().description();
        EXPECT_EQ(*included, "part one");
    }

    // Rewritten in place (a second time at once, with the same size): the
    // new content, and so for a sheet it includes.
    for (std::string_view text : {"two!", "owt!"}) {
        // Both texts have four characters, so the file's size stays the same between writes; each
        // apply must still show the latest content.
        writeFile(dir / "sheet.xsl", output(text));
        auto rewritten = apply(dir / "sheet.xsl");
        ASSERT_TRUE(rewritten) << rewritten.error().description();
        EXPECT_EQ(*rewritten, text);
    }
    // Changing only the included file must also change the output of main.xsl.
    writeFile(dir / "part.xsl", output("part two!"));
    auto included = apply(dir / "main.xsl");
    ASSERT_TRUE(included) << included.error().description();
    EXPECT_EQ(*included, "part two!");

    // A sheet that does not compile fails alike each time, with libxslt's
    // messages, and once repaired serves.
    std::string firstError;
    for (int round = 0; round < 2; ++round) {
        auto failed = apply(dir / "broken.xsl");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code, DDXMLErrorStyleSheet);
        std::string description = failed.error().description();
        // libxslt's messages appear after the opening parenthesis, and the second failure must
        // repeat the first description exactly.
        EXPECT_NE(description.find("cannot be read or parsed ("), std::string::npos) << description;
        if (round == 0) firstError = description;
        else EXPECT_EQ(description, firstError);
    }
    // After the broken sheet is repaired, the next apply must succeed with the new content.
    writeFile(dir / "broken.xsl", output("repaired"));
    auto repaired = apply(dir / "broken.xsl");
    ASSERT_TRUE(repaired) << repaired.error().description();
    EXPECT_EQ(*repaired, "repaired");

    // More sheets than are kept, in turns: each answers its own output.
    for (int round = 0; round < 2; ++round) {
        // Eleven sheets applied in turn, twice over: each must answer its own text.
        for (int n = 0; n < kSheets; ++n) {
            auto text = apply(dir / ("n" + std::to_string(n) + ".xsl"));
            ASSERT_TRUE(text) << text.error().description();
            EXPECT_EQ(*text, "sheet " + std::to_string(n));
        }
    }
}
