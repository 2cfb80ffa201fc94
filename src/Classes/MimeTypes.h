#pragma once

// The MIME type under which a file leaves the application as a mail
// attachment, chosen by its extension. The one table of the application:
// the browsers and the viewers attach files through it.
//
// Extensions are compared exactly, case included ("PDF" is not "pdf");
// an extension the table does not know gives "application/octet-stream".

#include <string>
#include <string_view>

// The type for an extension given without its dot ("pdf", "docx").
std::string mimeTypeForExtension(std::string_view extension);

// The type for a file name or path, by its extension: what follows the
// last "." of the last path component ("report.tar" gives "tar"); a name
// without one, or whose only dot opens it (".profile"), has none.
std::string mimeTypeForFileName(std::string_view fileName);

// The extension mimeTypeForFileName reads ("" when there is none).
std::string_view pathExtension(std::string_view fileName);
