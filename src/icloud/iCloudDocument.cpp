/*
 * Keeps one document's bytes behind its own mutex, so any thread may read or replace them. The
 * platform document saves whatever contentsForType returns and loads through loadFromContents, so
 * both simply pass the held bytes on. Undoable edits go through setDocumentData. Errors go first
 * to the base handler, then to the log, then to the delegate if it still exists.
 */
#include "iCloudDocument.h"

#include "platform/Files.h"
#include "platform/Log.h"

iCloudDocument::iCloudDocument(std::filesystem::path fileURL) : UIDocument(std::move(fileURL)) {}

platform::Data iCloudDocument::contents() const {
    std::lock_guard lock(mutex_);
    return contents_;
}

void iCloudDocument::setContents(platform::Data contents) {
    std::lock_guard lock(mutex_);
    contents_ = std::move(contents);
}

std::shared_ptr<iCloudDocumentDelegate> iCloudDocument::delegate() const {
    std::lock_guard lock(mutex_);
    // The delegate is held weakly, so this gives nullptr once it is gone; callers check the
    // result.
    return delegate_.lock();
}

void iCloudDocument::setDelegate(std::weak_ptr<iCloudDocumentDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::string iCloudDocument::localizedName() const { return platform::files::displayName(fileURL()); }

std::string iCloudDocument::stateDescription() const { return describeState(documentState()); }

// State 0 is answered on its own. Otherwise each set bit adds its text, so state 3 gives the
// closed text directly followed by the conflict text.
std::string iCloudDocument::describeState(unsigned state) {
    if (state == kNormal) return "Document state is normal";
    std::string text;
    if (state & kClosed) text += "Document is closed";
    if (state & kInConflict) text += "Document is in conflict";
    if (state & kSavingError) text += "Document is experiencing saving error";
    if (state & kEditingDisabled) text += "Document editing is disbled";
    return text;
}

platform::Expected<platform::Data> iCloudDocument::contentsForType(std::string_view) { return contents(); }

// Accepts any bytes and any type name; loading never reports a failure.
platform::Expected<void> iCloudDocument::loadFromContents(const platform::Data& contents, std::string_view) {
    setContents(contents);
    return {};
}

void iCloudDocument::setDocumentData(platform::Data data) {
    platform::Data previous = contents();
    setContents(std::move(data));
    // The undo manager belongs to this document, so its actions never
    // outlive it.
    undoManager().registerUndo(this, [this, previous] { setDocumentData(previous); });
    undoManager().setActionName("Data Change");
}

void iCloudDocument::handleError(const platform::Error& error, bool userInteractionPermitted) {
    UIDocument::handleError(error, userInteractionPermitted);
    platform::log("[iCloudDocument] {}", error.description());
    if (auto d = delegate()) d->iCloudDocumentErrorOccured(error);
}
