#pragma once

// Turns an HTML page into a PDF for printing, with WeasyPrint (Debian's
// package weasyprint, run through python3): headings, tables, lists,
// pictures and the page's CSS come out as laid out on paper.
//
// Safety: the page may come from a document someone sent. It runs no
// script (WeasyPrint has none), and it may load only files inside its own
// folder (its pictures and style sheets) and data: URLs: nothing from the
// network, nothing else of the disk (a picture, a style sheet or a PDF
// attachment naming file:///etc/... is not read). python3 runs isolated
// (-I: no PYTHON* variables, no user site folder).

#include <filesystem>

#include "platform/Error.h"

namespace platform {

class HTMLPrintRenderer {
public:
    // Writes `pdf` from `page`; the error carries what the renderer said.
    static Expected<void> render(const std::filesystem::path& page, const std::filesystem::path& pdf);
};

}  // namespace platform
