#pragma once

// MIME types of file-name extensions and the preferred extension of a MIME
// type, as the platform's type identifiers answer them: read from the
// system's table /etc/mime.types (Debian's media-types), with a small
// built-in table for machines without it. Extensions are compared without
// regard to case; the preferred extension of a type is the first one the
// table lists for it ("image/jpeg" -> "jpeg"). Safe from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class TypeIdentifiers {
public:
    static constexpr std::string_view kSystemTable = "/etc/mime.types";

    // "pdf" (or ".pdf") -> "application/pdf"; nothing for an unknown one.
    static std::optional<std::string> mimeTypeForExtension(std::string_view extension);
    // The MIME type of a path's extension.
    static std::optional<std::string> mimeTypeForPath(const std::filesystem::path& path);
    // "application/pdf" -> "pdf"; parameters (";charset=...") and case are
    // ignored; nothing for an unknown type.
    static std::optional<std::string> preferredExtensionForMIMEType(std::string_view mimeType);

    // Test seam: read this table instead of the system's (a missing file
    // means the built-in table); nothing returns to the system's.
    static void setTablePath(std::optional<std::filesystem::path> path);
};

}  // namespace platform
