/*
 * Checks lookups between file extensions and MIME types: first against the system table, then
 * against a table file given through TableScope, and finally with a given file that is missing,
 * where the built-in fallback answers.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/TypeIdentifiers.h"

using namespace platform;
using testsupport::TempDir;

namespace {

// Restores the system's table after a test that swaps it.
struct TableScope {
    // The destructor sets the path back to nullopt, the system table, even when an assertion ends
    // the test early, so a swapped table never reaches later tests.
    explicit TableScope(std::optional<std::filesystem::path> path) { TypeIdentifiers::setTablePath(std::move(path)); }
    ~TableScope() { TypeIdentifiers::setTablePath(std::nullopt); }
};

}  // namespace

TEST(TypeIdentifiers, TheSystemTableAnswersBothWays) {
    ASSERT_TRUE(std::filesystem::exists(TypeIdentifiers::kSystemTable)) << "media-types is not installed";
    struct Case {
        std::string_view extension, type;
    };
    // Extension lookup ignores letter case and a leading dot.
    for (const Case& c : {Case{"pdf", "application/pdf"}, Case{"PDF", "application/pdf"},
                          Case{".odt", "application/vnd.oasis.opendocument.text"}, Case{"jpg", "image/jpeg"},
                          Case{"html", "text/html"}, Case{"txt", "text/plain"}}) {
        EXPECT_EQ(TypeIdentifiers::mimeTypeForExtension(c.extension), std::string(c.type)) << c.extension;
    }
    EXPECT_EQ(TypeIdentifiers::mimeTypeForPath("/a/b/Report.Docx"),
              "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    EXPECT_EQ(TypeIdentifiers::preferredExtensionForMIMEType("application/pdf"), "pdf");
    // Parameters after the semicolon and the letter case of the type are ignored.
    EXPECT_EQ(TypeIdentifiers::preferredExtensionForMIMEType("Text/Plain; charset=utf-8"), "txt");
    EXPECT_FALSE(TypeIdentifiers::mimeTypeForExtension("no-such-extension"));
    EXPECT_FALSE(TypeIdentifiers::mimeTypeForExtension(""));
    EXPECT_FALSE(TypeIdentifiers::mimeTypeForPath("/a/README"));
    EXPECT_FALSE(TypeIdentifiers::preferredExtensionForMIMEType("application/x-no-such-type"));
}

TEST(TypeIdentifiers, AGivenTableWithCommentsAndTheBuiltInFallback) {
    TempDir dir;
    testsupport::writeFile(dir / "mime.types",
                           "# comment line\n"
                           "application/x-first\tone two # trailing comment\n"
                           "application/x-second\ttwo three\n"
                           "text/x-no-extensions\n");
    {
        TableScope scope(dir / "mime.types");
        EXPECT_EQ(TypeIdentifiers::mimeTypeForExtension("two"), "application/x-first");  // the first line wins
        // The preferred extension is the first one on the type's line.
        EXPECT_EQ(TypeIdentifiers::preferredExtensionForMIMEType("application/x-second"), "two");
        // Words after "#" are a comment, not extensions.
        EXPECT_FALSE(TypeIdentifiers::mimeTypeForExtension("comment"));
        // A given table replaces the system table entirely, so pdf is unknown here.
        EXPECT_FALSE(TypeIdentifiers::mimeTypeForExtension("pdf"));
    }
    {
        TableScope scope(dir / "missing");
        EXPECT_EQ(TypeIdentifiers::mimeTypeForExtension("pdf"), "application/pdf");
        // The built-in table answers jpeg for this type.
        EXPECT_EQ(TypeIdentifiers::preferredExtensionForMIMEType("image/jpeg"), "jpeg");
    }
}
