// Documents from outside: an OpenDocument package anyone can make. Nothing in
// one may read files beyond the conversion's folders, reach the network,
// write files, or blow up in memory.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "platform/Log.h"
#include "platform/URL.h"
#include "xml/DDXMLDocument.h"
#include "xml/DDXMLElement.h"
#include "xml/DDXMLRuntime.h"

using testsupport::fixture;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// A marker planted in every file of the outside folder; finding it in a tree, an output or a log
// line shows that an outside file was read.
constexpr const char* kSecret = "TOPSECRET-4711";

// A TCP port on the loopback address that notices any connection attempt.
class Listener {
public:
    // Binds to port 0 on the loopback address so the kernel picks a free port, which getsockname
    // then reports. With a backlog of 16, connection attempts queue up even though nothing accepts
    // them until contacted() is called.
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 16), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        // The port comes back in network byte order; url() needs the host value.
        port_ = ntohs(address.sin_port);
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~Listener() { ::close(fd_); }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // The socket is non-blocking, so accept fails at once when nothing is queued and this answers
    // false without waiting. A queued attempt is accepted and closed, so each call uses up one
    // pending attempt.
    bool contacted() {
        int connection = ::accept(fd_, nullptr, nullptr);
        if (connection < 0) return false;
        ::close(connection);
        return true;
    }

private:
    // Stays -1 until socket() succeeds; the destructor closes it.
    int fd_ = -1;
    int port_ = 0;
};

// A document folder (allowed to style sheets applied to its documents) and a
// folder outside it with a secret.
struct Folders {
    // The document under test lives in conversion. The outside folder is a separate temporary
    // folder whose files must stay unreadable.
    TempDir conversion;
    TempDir outside;
    // Plants the marker in three forms: plain text, an XML element, and a DTD that defines an
    // entity named leak. Entity, document() and DTD reads each have something to leak. meta.xml is
    // the one inside file a style sheet's document() may read.
    Folders() {
        writeFile(outside / "secret.txt", kSecret);
        writeFile(outside / "secret.xml", std::string("<s>") + kSecret + "</s>");
        writeFile(outside / "secret.dtd", std::string("<!ENTITY leak '") + kSecret + "'>");
        writeFile(conversion / "meta.xml", "<meta>allowed</meta>");
    }
    std::string secretURL(const char* name) const { return "file://" + (outside / name).string(); }
};

// Writes the XML as content.xml in the conversion folder and parses it from there, so the
// document's own location is the folder the read rules compare against. On failure it returns null
// and, when failedCode is given, stores the error code there; on success failedCode is left
// untouched.
DDXMLDocument::Ptr load(const Folders& folders, const std::string& xml, unsigned* failedCode = nullptr) {
    writeFile(folders.conversion / "content.xml", xml);
    auto doc = DDXMLDocument::createWithContentsOfURL(folders.conversion / "content.xml", 0);
    if (!doc) {
        if (failedCode) *failedCode = static_cast<unsigned>(doc.error().code);
        return nullptr;
    }
    return *doc;
}

bool mentions(const std::string& text) { return text.find(kSecret) != std::string::npos; }

}  // namespace

TEST(DDXMLSecurity, ExternalEntitiesAreNeverRead) {
    Folders folders;
    platform::LogCapture log;
    // An entity naming a file outside, one naming a file inside the
    // conversion folder, and a parameter entity pulling in a DTD outside.
    const std::string documents[] = {
        "<!DOCTYPE r [<!ENTITY x SYSTEM '" + folders.secretURL("secret.txt") + "'>]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM 'file://" + (folders.conversion / "meta.xml").string() + "'>]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM '" + folders.secretURL("secret.dtd") + "'> %p;]><r>&leak;</r>",
        "<!DOCTYPE r SYSTEM '" + folders.secretURL("secret.dtd") + "'><r>&leak;</r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM '/etc/passwd'>]><r a='&x;'>&x;</r>",
    };
    for (const auto& xml : documents) {
        auto doc = load(folders, xml);
        // A document that loads must show neither the marker nor the inside file's "allowed", both
        // as parsed and after a style sheet pass.
        if (doc == nullptr) continue;  // refusing the document is fine too
        EXPECT_FALSE(mentions(doc->XMLString())) << xml;
        EXPECT_FALSE(mentions(doc->rootElement()->stringValue().value_or(""))) << xml;
        // Even the permitted meta.xml must not be pulled in as an entity: entities are not filled
        // from any file, inside the folder or out.
        EXPECT_EQ(doc->rootElement()->stringValue().value_or("").find("allowed"), std::string::npos) << xml;
        // A passwd file starts with a "root:" line, so a read of /etc/passwd would show up here.
        EXPECT_EQ(doc->XMLString().find("root:"), std::string::npos) << xml;
        // The transformation's output is read back through doc->htmlString(). It is checked only
        // when the pass succeeds, since failing is also acceptable.
        auto result = doc->objectByApplyingXSLTAtURL(fixture("xml/value-of.xsl"), {{"isHtml", "yes"}});
        if (result) {
            EXPECT_FALSE(mentions(doc->htmlString())) << xml;
            EXPECT_EQ(doc->htmlString().find("root:"), std::string::npos) << xml;
            EXPECT_EQ(doc->htmlString().find("allowed"), std::string::npos) << xml;
        }
    }
    // The log is checked once, after all documents, so error messages that quote entity contents
    // cannot carry the marker out either.
    for (const auto& line : log.lines()) EXPECT_FALSE(mentions(line)) << line;
}

TEST(DDXMLSecurity, NothingReachesTheNetwork) {
    Folders folders;
    Listener listener;
    platform::LogCapture log;
    // The listener exists before the load, so any fetch of the DTD or of the XInclude target would
    // sit in its queue for contacted() to find.
    auto doc = load(folders, "<!DOCTYPE r SYSTEM '" + listener.url("/r.dtd") + "'>" +
                                 "<r xmlns:xi='http://www.w3.org/2001/XInclude'><xi:include href='" +
                                 listener.url("/inc.xml") + "'/></r>");
    ASSERT_NE(doc, nullptr);
    EXPECT_FALSE(listener.contacted());

    const char* urls[] = {"/doc.xml", "/other.xml"};
    for (const char* path : urls) {
        auto result = doc->objectByApplyingXSLTAtURL(fixture("xml/read-document.xsl"),
                                                     {{"url", "'" + listener.url(path) + "'"}, {"isHtml", "yes"}});
        if (result) {
            // A refused document() contributes nothing, leaving an empty out element.
            EXPECT_EQ(doc->htmlString(), "<?xml version=\"1.0\"?>\n<out/>\n");
        }
        EXPECT_FALSE(listener.contacted()) << path;
    }
    // A style sheet given as text that imports one over the network.
    std::string sheet =
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        "<xsl:import href='" + listener.url("/evil.xsl") + "'/>"
        "<xsl:template match='/'><out/></xsl:template></xsl:stylesheet>";
    // The import has to make the whole sheet fail, not be skipped silently, and the refusal has to
    // be logged.
    auto imported = doc->objectByApplyingXSLTString(sheet);
    EXPECT_FALSE(imported);
    EXPECT_FALSE(listener.contacted());
    EXPECT_TRUE(log.contains("refused"));
}

TEST(DDXMLSecurity, DocumentReadsStayInsideTheConversionAndStyleSheetFolders) {
    Folders folders;
    // The link itself lies inside the conversion folder, so it has to be judged by where it
    // points, not by where it sits.
    std::filesystem::create_symlink(folders.outside / "secret.xml", folders.conversion / "link.xml");
    // The outside folder's bare name, used to build relative paths that climb out of the
    // conversion folder and down into the outside folder.
    auto outsideName = folders.outside.path().filename().string();
    struct Row {
        std::string url;
        bool allowed;
    } rows[] = {
        {(folders.conversion / "meta.xml").string(), true},
        {"file://" + (folders.conversion / "meta.xml").string(), true},
        {folders.secretURL("secret.xml"), false},
        {(folders.outside / "secret.xml").string(), false},
        {"../" + outsideName + "/secret.xml", false},
        {(folders.conversion / ".." / outsideName / "secret.xml").string(), false},
        {(folders.conversion / "link.xml").string(), false},  // a link out of the folder
        {"file://localhost" + (folders.outside / "secret.xml").string(), false},
    };
    // Only meta.xml, given as a plain path or as a file URL, may be read. The other rows reach the
    // outside file through a URL, an absolute path, a relative climb, a ".." inside a path, a
    // link, or a localhost host.
    for (const auto& row : rows) {
        // A fresh log and document for each row, so one row's "refused" cannot satisfy the next.
        platform::LogCapture log;
        auto doc = load(folders, "<r/>");
        ASSERT_NE(doc, nullptr);
        auto result =
            doc->objectByApplyingXSLTAtURL(fixture("xml/read-document.xsl"), {{"url", "'" + row.url + "'"}, {"isHtml", "yes"}});
        // A failed transformation counts as empty output.
        std::string output = result ? doc->htmlString() : std::string();
        EXPECT_FALSE(mentions(output)) << row.url;
        if (row.allowed) {
            EXPECT_EQ(output, "<?xml version=\"1.0\"?>\n<out><meta>allowed</meta></out>\n") << row.url;
        } else {
            // A refused row must say so in the log, so an empty result that came from some other
            // failure does not pass.
            EXPECT_TRUE(log.contains("refused")) << row.url;
        }
    }
}

TEST(DDXMLSecurity, AConversionFolderWithAnEscapeInItsNameCanBeRead) {
    // The conversion writes spaces of its folder paths as "%20".
    TempDir base;
    // A literal "%20" in a real folder name. Read as an escape it would point to "odf x", which
    // does not exist, so this read only succeeds if the name is taken as written.
    auto folder = base / "odf%20x";
    std::filesystem::create_directories(folder);
    writeFile(folder / "meta.xml", "<meta>allowed</meta>");
    writeFile(folder / "content.xml", "<r/>");
    auto doc = DDXMLDocument::createWithContentsOfURL(folder / "content.xml", 0);
    ASSERT_TRUE(doc);
    auto result = (*doc)->objectByApplyingXSLTAtURL(fixture("xml/read-document.xsl"),
                                                    {{"url", "'" + (folder / "meta.xml").string() + "'"}, {"isHtml", "yes"}});
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ((*doc)->htmlString(), "<?xml version=\"1.0\"?>\n<out><meta>allowed</meta></out>\n");
}

TEST(DDXMLSecurity, FoldersWithAnyCharactersAreReadThroughTheirFileURLs) {
    // The application's home may lie anywhere: a space, an apostrophe, an
    // escape-like "%41", a "#" and letters outside ASCII in its path.
    Folders folders;
    auto folder = folders.conversion / "we ird'%41 #\xC3\xA9";
    std::filesystem::create_directories(folder);
    writeFile(folder / "meta.xml", "<meta>allowed</meta>");
    writeFile(folder / "content.xml", "<r/>");
    auto outsideName = folders.outside.path().filename().string();
    // URLs are escaped by platform::URL::fileURL, the same way the application escapes them. The
    // read check must undo that escaping before it compares folders.
    auto urlOf = [](const std::filesystem::path& path) { return platform::URL::fileURL(path).absoluteString(); };
    // Rows two and three hide "../" as "..%2F" and as "%2e%2e/". Once unescaped, these climb out
    // of the odd-named folder and its parent and into the outside folder.
    struct Row {
        std::string url;
        bool allowed;
    } rows[] = {
        {urlOf(folder / "meta.xml"), true},
        {urlOf(folder) + "/..%2F..%2F" + outsideName + "%2Fsecret.xml", false},
        {urlOf(folder) + "/%2e%2e/%2e%2e/" + outsideName + "/secret.xml", false},
        {urlOf(folders.outside / "secret.xml"), false},
    };
    for (const auto& row : rows) {
        platform::LogCapture log;
        // The document is loaded from the odd-named folder, which makes that folder the one reads
        // are allowed from.
        auto doc = DDXMLDocument::createWithContentsOfURL(folder / "content.xml", 0);
        ASSERT_TRUE(doc);
        auto result = (*doc)->objectByApplyingXSLTAtURL(fixture("xml/read-document.xsl"),
                                                        {{"url", "'" + row.url + "'"}, {"isHtml", "yes"}});
        std::string output = result ? (*doc)->htmlString() : std::string();
        EXPECT_FALSE(mentions(output)) << row.url;
        if (row.allowed) {
            EXPECT_EQ(output, "<?xml version=\"1.0\"?>\n<out><meta>allowed</meta></out>\n") << row.url;
        } else {
            EXPECT_TRUE(log.contains("refused")) << row.url;
        }
    }
    // A style sheet kept in such a folder reads its neighbours by relative
    // names, and includes them.
    writeFile(folder / "part.xsl",
              "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
              "<xsl:template name='meta'><xsl:copy-of select=\"document('meta.xml')\"/></xsl:template>"
              "</xsl:stylesheet>");
    // beside.xsl includes part.xsl by a relative href, and part.xsl calls document('meta.xml') by
    // a relative name. Both resolve against the style sheet's own folder, whose URL carries
    // escapes for its odd characters.
    writeFile(folder / "beside.xsl",
              "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
              "<xsl:include href='part.xsl'/><xsl:output method='xml'/>"
              "<xsl:template match='/'><out><xsl:call-template name='meta'/></out></xsl:template>"
              "</xsl:stylesheet>");
    auto doc = DDXMLDocument::createWithContentsOfURL(folder / "content.xml", 0);
    ASSERT_TRUE(doc);
    // Here the style sheet lies in the conversion folder itself, so the style sheet folder and the
    // conversion folder are the same.
    auto result = (*doc)->objectByApplyingXSLTAtURL(folder / "beside.xsl", {{"isHtml", "yes"}});
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ((*doc)->htmlString(), "<?xml version=\"1.0\"?>\n<out><meta>allowed</meta></out>\n");
}

TEST(DDXMLSecurity, StyleSheetsCannotWriteFilesOrMakeFolders) {
    Folders folders;
    // The second target sits in a subfolder that does not exist yet, so making a folder is tested
    // as well as writing. Both targets are inside the conversion folder, where reading is allowed
    // and writing still is not.
    for (auto target : {folders.conversion / "written.txt", folders.conversion / "made" / "written.txt"}) {
        auto doc = load(folders, "<r/>");
        ASSERT_NE(doc, nullptr);
        auto result =
            doc->objectByApplyingXSLTAtURL(fixture("xml/write-file.xsl"), {{"target", "'" + target.string() + "'"}});
        EXPECT_FALSE(std::filesystem::exists(target)) << target;
        EXPECT_FALSE(std::filesystem::exists(folders.conversion / "made"));
        if (result) {
            // A successful pass must still leave the sheet's out element as the document's root.
            EXPECT_EQ(doc->rootElement()->name(), "out");
        }
    }
}

TEST(DDXMLSecurity, EntityExpansionIsBounded) {
    Folders folders;
    // l0 is "lol", and each l(i) refers to l(i-1) ten times, so l9 expands to 10^9 copies: about 3
    // GB of text from a source under 1 kB.
    std::string laughs = "<!DOCTYPE l [<!ENTITY l0 'lol'>";
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "'>";
    }
    laughs += "]><l>&l9;</l>";
    // One large entity referenced many times: 50 kB x 20000 = 1 GB of text.
    std::string quadratic = "<!DOCTYPE q [<!ENTITY a '" + std::string(50000, 'x') + "'>]><q>";
    for (int i = 0; i < 20000; ++i) quadratic += "&a;";
    quadratic += "</q>";
    // 400 attributes with six references each make 2,400 expansions of 50,000 characters, about
    // 120 MB. Attribute values have to meet the same bound as element content.
    std::string inAttributes = "<!DOCTYPE q [<!ENTITY a '" + std::string(50000, 'x') + "'>]><q";
    for (int i = 0; i < 400; ++i) inAttributes += " a" + std::to_string(i) + "='&a;&a;&a;&a;&a;&a;'";
    inAttributes += "/>";

    for (const std::string* xml : {&laughs, &quadratic, &inAttributes}) {
        // Starts at 99 so the check proves load really stored a code.
        unsigned code = 99;
        auto doc = load(folders, *xml, &code);
        EXPECT_EQ(doc, nullptr);
        EXPECT_EQ(code, static_cast<unsigned>(DDXMLErrorInvalidXML));
        // Behind DDXMLErrorInvalidXML, the parser's own error for all three cases has to be the
        // entity-loop code, not some other failure.
        auto last = DDXMLNode::lastError();
        ASSERT_TRUE(last);
        EXPECT_EQ(last->code, XML_ERR_ENTITY_LOOP);
    }

    // The same through document(): the loaded file is refused.
    writeFile(folders.conversion / "quadratic.xml", quadratic);
    auto doc = load(folders, "<r/>");
    ASSERT_NE(doc, nullptr);
    platform::LogCapture log;
    auto result = doc->objectByApplyingXSLTAtURL(fixture("xml/read-document.xsl"),
                                                 {{"url", "'" + (folders.conversion / "quadratic.xml").string() + "'"}, {"isHtml", "yes"}});
    if (result) {
        // If the pass succeeds, its output has to stay under 1000 bytes, against the roughly 1 GB
        // the entities would produce.
        EXPECT_LT(doc->htmlString().size(), 1000u);
    }
    EXPECT_TRUE(log.contains("expand beyond the limit"));

    // Modest entities still work.
    auto modest = load(folders, "<!DOCTYPE m [<!ENTITY e 'hello'>]><m>&e; &e;</m>");
    ASSERT_NE(modest, nullptr);
    EXPECT_EQ(modest->rootElement()->stringValue(), "hello hello");
}

TEST(DDXMLSecurity, ParserLimitsStayOn) {
    Folders folders;
    std::string deep;
    // 5,000 levels of nesting must be rejected, so the parser's depth limit stays in force.
    for (int i = 0; i < 5000; ++i) deep += "<d>";
    for (int i = 0; i < 5000; ++i) deep += "</d>";
    unsigned code = 99;
    EXPECT_EQ(load(folders, deep, &code), nullptr);
    EXPECT_EQ(code, static_cast<unsigned>(DDXMLErrorInvalidXML));
}

// A memory budget on the thread bounds what building and transforming may
// hold: past it the parse or the transformation stops and fails with
// DDXMLErrorTooLarge; within it they work as ever.
TEST(DDXMLSecurity, AMemoryBudgetStopsParsingAndTransformingThatGrowBeyondIt) {
    // 200,000 elements: some 25 MB as a tree.
    std::string many = "<r>";
    // 200,000 copies of the 4-byte "<p/>" make 800 kB of text.
    for (int i = 0; i < 200000; ++i) many += "<p/>";
    many += "</r>";
    {
        // A 4 << 20 = 4 MiB budget against a tree of about 25 MB. A peak under 8 MiB shows the
        // parse was halted soon after passing 4 MiB.
        ddxml::MemoryBudget budget(4 << 20);
        auto doc = DDXMLDocument::createWithXMLString(many, 0);
        ASSERT_FALSE(doc);
        EXPECT_EQ(doc.error().code, DDXMLErrorTooLarge);
        EXPECT_TRUE(budget.exceeded());
        // Stopped where it passed the budget, not at the end.
        EXPECT_LT(budget.peak(), std::size_t{8} << 20);
    }
    {
        // 512 MiB is plenty. A peak above 4 MiB confirms the budget really counts this tree, so
        // the failure above came from the budget.
        ddxml::MemoryBudget budget(std::size_t{512} << 20);
        ASSERT_TRUE(DDXMLDocument::createWithXMLString(many, 0));
        EXPECT_FALSE(budget.exceeded());
        EXPECT_GT(budget.peak(), std::size_t{4} << 20);
    }
    // With no budget object alive, the same parse succeeds.
    ASSERT_TRUE(DDXMLDocument::createWithXMLString(many, 0)) << "no budget, no bound";

    // A sheet that writes every pair of 300 elements: 90,000 elements out
    // of 300 in.
    std::string three = "<r>";
    for (int i = 0; i < 300; ++i) three += "<e/>";
    three += "</r>";
    // The inner for-each runs once for each e, giving 300 × 300 = 90,000 pair elements with two
    // attributes each.
    const std::string sheet =
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        "<xsl:template match='/'><out><xsl:for-each select='//e'><xsl:for-each select='//e'><pair a='1' b='2'/>"
        "</xsl:for-each></xsl:for-each></out></xsl:template></xsl:stylesheet>";
    // The source is parsed with no budget, so only the transformation is measured.
    auto source = DDXMLDocument::createWithXMLString(three, 0);
    ASSERT_TRUE(source);
    {
        // 2 MiB. A peak under 6 MiB shows the transformation was stopped partway.
        ddxml::MemoryBudget budget(2 << 20);
        auto result = (*source)->objectByApplyingXSLTString(sheet);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, DDXMLErrorTooLarge);
        EXPECT_LT(budget.peak(), std::size_t{6} << 20);
    }
    {
        ddxml::MemoryBudget budget(std::size_t{512} << 20);
        auto result = (*source)->objectByApplyingXSLTString(sheet);
        ASSERT_TRUE(result) << result.error().description();
        EXPECT_EQ((*result)->rootElement()->childCount(), 90000u);
    }
}
