// The one table of attachment types and the extension it reads.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "Classes/MimeTypes.h"

namespace {

TEST(MimeTypes, EveryExtensionOfTheTable) {
    const std::pair<const char*, const char*> table[] = {
        {"pdf", "application/pdf"},
        {"doc", "application/msword"},
        {"docx", "application/msword"},
        {"xls", "application/msexcel"},
        {"ppt", "application/mspowerpoint"},
        {"mp3", "audio/mp3"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"mp4", "audio/mp4"},
        {"zip", "application/zip"},
        {"wma", "audio/x-ms-wma"},
        {"ra", "audio/vnd.rn-realaudio"},
        {"wav", "audio/vnd.wav"},
        {"gif", "image/gif"},
        {"png", "image/png"},
        {"svg", "image/svg+xml"},
        {"tiff", "image/tiff"},
        {"ico", "image/vnd.microsoft.icon"},
        {"mpeg", "video/mpeg"},
        {"m4v", "video/mp4"},
        {"oga", "audio/ogg"},
        {"ogv", "video/ogg"},
        {"mov", "video/quicktime"},
        {"webm", "video/webm"},
        {"wmv", "video/x-ms-wmv"},
        {"swf", "application/x-shockwave-flash"},
        {"sif", "application/x-stuffit"},
        {"rar", "application/x-rar-compressed"},
        {"tar", "application/x-tar"},
    };
    // Each pair is checked on its own, and the failure message names the extension.
    for (const auto& [extension, type] : table) EXPECT_EQ(mimeTypeForExtension(extension), type) << extension;
}

TEST(MimeTypes, CaseMattersAndUnknownExtensionsAreOctetStreams) {
    // The lookup is exact and case-sensitive. Upper or mixed case, a trailing space, the empty
    // string and unlisted extensions such as "tif" or "xlsx" all give the default type.
    for (const char* extension : {"PDF", "Pdf", "DOCX", "odt", "txt", "xlsx", "", "tif", "gz", "pdf "})
        EXPECT_EQ(mimeTypeForExtension(extension), "application/octet-stream") << "'" << extension << "'";
}

TEST(MimeTypes, TheExtensionIsWhatFollowsTheLastDotOfTheName) {
    const std::pair<const char*, const char*> cases[] = {
        {"report.pdf", "pdf"},       {"/a/b/report.docx", "docx"}, {"archive.tar.gz", "gz"},
        {"README", ""},              {".profile", ""},             {"/folder.zip/file", ""},
        {"trailing.", ""},           {"folder.zip/", "zip"},       {"two words.png", "png"},
    };
    // Only the text after the last dot of the last path component counts. "archive.tar.gz" gives
    // "gz", and a leading dot as in ".profile" gives nothing. A dot in a folder name gives nothing
    // either, while a trailing slash is ignored, so "folder.zip/" gives "zip".
    for (const auto& [name, extension] : cases) EXPECT_EQ(pathExtension(name), extension) << name;
    // The file name is first reduced to its extension, then looked up case-sensitively. So
    // "Scan.PDF" and "backup.tar.gz" both get the default type.
    EXPECT_EQ(mimeTypeForFileName("/Documents/Scan.pdf"), "application/pdf");
    EXPECT_EQ(mimeTypeForFileName("Scan.PDF"), "application/octet-stream");
    EXPECT_EQ(mimeTypeForFileName("backup.tar"), "application/x-tar");
    EXPECT_EQ(mimeTypeForFileName("backup.tar.gz"), "application/octet-stream");
}

}  // namespace
