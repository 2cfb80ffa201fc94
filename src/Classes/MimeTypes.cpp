/*
 * Maps file names to MIME types. pathExtension takes the extension of the last name in a path, and
 * mimeTypeForExtension looks it up in a fixed table by exact, case-sensitive match; anything not
 * listed gets the fallback type.
 */
#include "MimeTypes.h"

#include <array>
#include <utility>

namespace {

// The type for every extension the table lacks, an empty one included.
constexpr std::string_view kUnknownType = "application/octet-stream";

// Searched in order; the first match wins.
constexpr std::array<std::pair<std::string_view, std::string_view>, 29> kTypes{{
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
}};

}  // namespace

std::string mimeTypeForExtension(std::string_view extension) {
    // The match is exact: "PDF" gets the fallback type.
    for (const auto& [known, type] : kTypes)
        if (known == extension) return std::string(type);
    return std::string(kUnknownType);
}

std::string_view pathExtension(std::string_view fileName) {
    // Trailing slashes do not end the name ("folder.zip/" is "folder.zip").
    while (fileName.size() > 1 && fileName.back() == '/') fileName.remove_suffix(1);
    auto slash = fileName.rfind('/');
    std::string_view last = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    auto dot = last.rfind('.');
    // No dot, or a dot that starts the name as in ".profile", means no extension.
    if (dot == std::string_view::npos || dot == 0) return {};
    // Only the text after the last dot counts: "a.tar.gz" gives "gz", which the table lacks.
    return last.substr(dot + 1);
}

std::string mimeTypeForFileName(std::string_view fileName) {
    return mimeTypeForExtension(pathExtension(fileName));
}
