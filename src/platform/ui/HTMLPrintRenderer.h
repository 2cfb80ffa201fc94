#pragma once

// Turns an HTML page into a PDF for printing, with WeasyPrint (Debian's
// package weasyprint, run through python3): headings, tables, lists,
// pictures and the page's CSS come out as laid out on paper.
//
// Safety: the page may come from a document someone sent. It runs no
// script (WeasyPrint has none), and it may load only regular files inside
// its own folder (its pictures and style sheets) and data: URLs: nothing
// from the network, nothing else of the disk (a picture, a style sheet or
// a PDF attachment naming file:///etc/... is not read, nor a link that
// leads out of the folder). Each file, the page too, is judged by what was
// opened (without following a last link and without waiting on a FIFO or
// a device), not by its name beforehand: a FIFO or a device in the folder
// is not read (the page is laid out without that picture), and a page that
// is not a regular file inside its folder is not laid out at all. python3
// runs isolated (-I: no PYTHON* variables, no user site folder). Each file
// left out of the page (refused, missing, or a picture or other file
// larger than 256 MiB) is logged by its name in the folder.
//
// Memory: the renderer may take at most 448 MiB of private memory
// (RLIMIT_DATA; with its libraries it stays under 512 MB). A page that
// needs more fails with an error that says so.
//
// Time: the renderer has a time limit, 600 seconds (a large document takes
// minutes), or the number of seconds in the environment variable
// LANTREL_PRINT_RENDER_SECONDS. A renderer still at work then, or when
// `stop` becomes true (the print is cancelled, the program ends), is ended
// with its whole process group (SIGTERM, SIGKILL two seconds later) and
// the render fails. The renderer runs in a process group of its own and
// is killed by the kernel should the thread that started it end first
// (lantrel killed): it never outlives the program.

#include <atomic>
#include <filesystem>

#include "platform/Error.h"

namespace platform {

class HTMLPrintRenderer {
public:
    // Writes `pdf` from `page`; blocks until then. The error carries what
    // the renderer said, or that the page needs more memory than it may
    // take, or that the time ran out or the render was stopped, or that
    // LANTREL_PRINT_RENDER_SECONDS holds no number of seconds above 0.
    static Expected<void> render(const std::filesystem::path& page, const std::filesystem::path& pdf,
                                 const std::atomic<bool>& stop);
};

}  // namespace platform
