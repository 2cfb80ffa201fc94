#pragma once

// A screen that shows one document: the iPad detail pane and the screen the
// iPhone pushes. The browsers hand it two file URLs: what to load (the
// document, or the HTML file a conversion made of it) and the document the
// user chose (its name is the title; mail attaches it).

#include "platform/URL.h"

class DocumentViewer {
public:
    virtual ~DocumentViewer() = default;
    // setFileURL:docURL:
    virtual void setFileURL(const platform::URL& fileURL, const platform::URL& docURL) = 0;
    // The iPad pane's load indicator, started while a conversion runs.
    virtual void showActivityIndicator() {}
    // Stops it again when the conversion made nothing to show.
    virtual void hideActivityIndicator() {}
};
