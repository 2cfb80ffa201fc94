#pragma once

// The conversion a browser level starts when one of its rows opens an
// OpenDocument package: a spinner in the row's accessory place (and, on an
// iPad, the detail pane's load indicator), an OdfConverter run on a new
// background thread, and the hand-back on the main thread, which puts the
// row's accessory back and, when the conversion made the page, hands the
// browser a FileInfo (showFile), so that the viewer shows the page under the
// document's name. A failed conversion shows an alert that names the
// document and says why (OdfConverter::failureReason); the iPad pane's
// indicator stops.
//
// Each conversion keeps its own row and the accessory it replaced, so two
// conversions started from one level each restore their own row. A document
// that is being converted is not started again meanwhile: the tap is
// ignored, the running conversion shows it.
//
// The browser level that started a conversion stays alive until the
// hand-back, which drops it on the main thread. While a conversion runs a
// BackgroundActivity is alive, so the console shows the screen only after
// the hand-back. A conversion under way when the application ends is
// waited for (BackgroundThreads::stopAll); its hand-back no longer comes.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/NSIndexPath.h"

class FileBrowserViewController;

class DocumentConversion {
public:
    // Main thread. Starts converting the entry `name` of the browser's
    // level; `row` is the row that shows the spinner, if any. False when
    // that document is already being converted (nothing starts).
    static bool start(const std::shared_ptr<FileBrowserViewController>& browser, const std::string& name,
                      const std::optional<platform::NSIndexPath>& row);
    // The number of conversions under way (main thread).
    static std::size_t running();
};
