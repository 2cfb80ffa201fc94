/*
 * A document backed by one file, whose subclass supplies contentsForType and loadFromContents.
 * Open, save and close each run as one task on the document's serial queue. They read or write the
 * file under an NSFileCoordinator and update state_, modificationDate_ and changeCount_ under
 * mutex_. Then they post any state notification, followed by the completion, to the main thread.
 * The undo manager's observer feeds the change count. While the document is open, the iCloud
 * monitor triggers refreshConflictState(), which toggles only the conflict bit.
 */
#include "UIDocument.h"

#include <cerrno>
#include <fmt/format.h>

#include "NSFileCoordinator.h"
#include "NSFileVersion.h"
#include "Ubiquity.h"
#include "UbiquityMonitor.h"
#include "platform/DispatchQueue.h"
#include "platform/Files.h"
#include "platform/NotificationCenter.h"
#include "platform/UUID.h"

namespace platform {

namespace {

Error noContentsError(std::string_view what) {
    return Error::withDescription(std::string(kCocoaErrorDomain), kFileReadUnknownError,
                                  fmt::format("The document has no {}.", what));
}

bool hasUnresolvedConflicts(const std::filesystem::path& file) {
    return !NSFileVersion::unresolvedConflictVersionsOfItemAtURL(file).empty();
}

// Writes the bytes as a new file: built beside it and renamed into place
// only when nothing is there.
Expected<void> createFile(const std::filesystem::path& url, const Data& bytes) {
    // A hidden name in the same folder keeps the rename on one filesystem, and the random UUID
    // keeps two creations of the same name from colliding.
    std::filesystem::path temporary =
        url.parent_path() / fmt::format(".{}.creating-{}", url.filename().string(), UUID::random().string());
    if (auto written = files::writeAtomically(temporary, bytes); !written) return written;
    if (auto moved = files::move(temporary, url, false); !moved) {
        (void)files::remove(temporary);
        return moved;
    }
    return {};
}

}  // namespace

UIDocument::UIDocument(Path fileURL)
    : fileURL_(std::move(fileURL)), queue_(DispatchQueue::createSerial("UIDocument")) {
    // The observer captures this; the undo manager is a member, so it cannot outlive the document.
    undoManager_.setChangeObserver([this](NSUndoManager::Change change) {
        switch (change) {
            case NSUndoManager::Change::Done:
                updateChangeCount(ChangeKind::Done);
                break;
            case NSUndoManager::Change::Undone:
                updateChangeCount(ChangeKind::Undone);
                break;
            case NSUndoManager::Change::Redone:
                updateChangeCount(ChangeKind::Redone);
                break;
        }
    });
}

UIDocument::~UIDocument() { UbiquityMonitor::shared().remove(this); }

UIDocument::Path UIDocument::fileURL() const {
    std::lock_guard lock(mutex_);
    return fileURL_;
}

std::string UIDocument::localizedName() const { return files::displayName(fileURL()); }

std::string UIDocument::fileType() const {
    // "notes.txt" gives "txt"; a name without an extension gives "".
    std::string extension = fileURL().extension().string();
    return extension.empty() ? extension : extension.substr(1);
}

unsigned UIDocument::documentState() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::optional<Date> UIDocument::fileModificationDate() const {
    std::lock_guard lock(mutex_);
    return modificationDate_;
}

bool UIDocument::hasUnsavedChanges() const {
    std::lock_guard lock(mutex_);
    return changeCount_ != 0;
}

void UIDocument::updateChangeCount(ChangeKind kind) {
    std::lock_guard lock(mutex_);
    switch (kind) {
        case ChangeKind::Done:
        case ChangeKind::Redone:
            // Example: two edits and one undo leave a count of 1, so the document still has
            // unsaved changes; a save or open resets it to 0.
            ++changeCount_;
            break;
        case ChangeKind::Undone:
            --changeCount_;
            break;
        case ChangeKind::Cleared:
            changeCount_ = 0;
            break;
    }
}

// The default has nothing to save, so a subclass that saves must override this.
Expected<Data> UIDocument::contentsForType(std::string_view) { return Unexpected(noContentsError("contents to save")); }

Expected<void> UIDocument::loadFromContents(const Data&, std::string_view) {
    return Unexpected(noContentsError("way to load contents"));
}

void UIDocument::handleError(const Error&, bool) {}

void UIDocument::openWithCompletionHandler(Completion completion) {
    queue_->async([self = shared_from_this(), completion = std::move(completion)] {
        Path url;
        {
            std::lock_guard lock(self->mutex_);
            // An open document completes successfully at once and is not read again.
            if (!(self->state_ & kClosed)) {
                DispatchQueue::main().async([completion] {
                    if (completion) completion(true);
                });
                return;
            }
            url = self->fileURL_;
        }
        // Stays the result if coordination never calls the reader.
        Expected<Data> contents = Unexpected(Error::posix(ENOENT, url.string()));
        std::optional<Date> modified;
        NSFileCoordinator coordinator;
        auto coordinated = coordinator.coordinateReadingItemAtURL(
            url, NSFileCoordinator::ReadingOptions::None, [&](const Path& file) {
                contents = files::readFile(file);
                if (auto attributes = files::attributes(file)) modified = attributes->modificationDate;
            });
        // A coordination error wins over whatever the reader produced.
        if (!coordinated) contents = Unexpected(coordinated.error());
        // The subclass loads on the document's queue, not on the main thread.
        Expected<void> loaded = contents ? self->loadFromContents(*contents, self->fileType())
                                         : Expected<void>(Unexpected(contents.error()));
        if (!loaded) {
            // A failed open leaves the state as it was, so no state notification is sent.
            self->fail(loaded.error(), completion, false, 0);
            return;
        }
        unsigned state;
        bool changed;
        {
            std::lock_guard lock(self->mutex_);
            changed = self->setStateLocked(hasUnresolvedConflicts(url) ? kInConflict : kNormal);
            state = self->state_;
            self->modificationDate_ = modified;
            // The loaded contents match the file, so nothing is unsaved.
            self->changeCount_ = 0;
        }
        self->follow(true);
        DispatchQueue::main().async([self, completion, changed, state] {
            // The state notification comes before the completion, so the completion sees the new
            // state.
            if (changed) self->announce(state);
            if (completion) completion(true);
        });
    });
}

void UIDocument::saveToURL(const Path& url, SaveOperation operation, Completion completion) {
    // Taken synchronously on the caller's thread, so edits made after the call are not part of
    // this save; a failure here reaches writeNow and fails the save without touching the file.
    Expected<Data> contents = contentsForType(fileType());
    queue_->async([self = shared_from_this(), url, operation, contents = std::move(contents),
                   completion = std::move(completion)] {
        self->writeNow(url, operation, contents, completion, false);
    });
}

void UIDocument::closeWithCompletionHandler(Completion completion) {
    std::optional<Expected<Data>> contents;
    // Only a document with unsaved changes is saved before it closes.
    if (hasUnsavedChanges()) contents = contentsForType(fileType());
    queue_->async([self = shared_from_this(), contents = std::move(contents), completion = std::move(completion)] {
        if (self->documentState() & kClosed) {
            DispatchQueue::main().async([completion] {
                if (completion) completion(true);
            });
            return;
        }
        if (contents) {
            // Saves and closes in one step; if the save fails the document stays open with its
            // saving error.
            self->writeNow(self->fileURL(), SaveOperation::ForOverwriting, *contents, completion, true);
            return;
        }
        bool changed;
        {
            std::lock_guard lock(self->mutex_);
            changed = self->setStateLocked(kClosed);
        }
        self->follow(false);
        DispatchQueue::main().async([self, completion, changed] {
            if (changed) self->announce(kClosed);
            if (completion) completion(true);
        });
    });
}

void UIDocument::writeNow(const Path& url, SaveOperation operation, const Expected<Data>& contents,
                          Completion completion, bool thenClose) {
    // Failing contents become the write error, and the file is not touched.
    Expected<void> written = contents ? Expected<void>() : Expected<void>(Unexpected(contents.error()));
    std::optional<Date> modified;
    if (written) {
        NSFileCoordinator coordinator;
        auto coordinated = coordinator.coordinateWritingItemAtURL(
            url, NSFileCoordinator::WritingOptions::ForReplacing, [&](const Path& file) {
                // Creating refuses to replace an existing file; every other operation overwrites
                // atomically.
                written = operation == SaveOperation::ForCreating ? createFile(file, *contents)
                                                                  : files::writeAtomically(file, *contents);
                if (written) {
                    if (auto attributes = files::attributes(file)) modified = attributes->modificationDate;
                }
            });
        if (!coordinated) written = Unexpected(coordinated.error());
    }
    unsigned state;
    bool changed;
    if (!written) {
        {
            std::lock_guard lock(mutex_);
            // The saving error bit is added to the current state, so the conflict bit is kept.
            changed = setStateLocked(state_ | kSavingError);
            state = state_;
        }
        fail(written.error(), completion, changed, state);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // A save to another URL moves the document there.
        fileURL_ = url;
        modificationDate_ = modified;
        changeCount_ = 0;
        // The new state replaces the old one entirely, which clears an earlier saving error.
        changed = setStateLocked(thenClose ? kClosed : (hasUnresolvedConflicts(url) ? kInConflict : kNormal));
        state = state_;
    }
    // A closing save stops following changes; any other save keeps or starts following them.
    follow(!thenClose);
    DispatchQueue::main().async([self = shared_from_this(), completion, changed, state] {
        if (changed) self->announce(state);
        if (completion) completion(true);
    });
}

void UIDocument::fail(const Error& error, Completion completion, bool stateChanged, unsigned state) {
    // On the main thread, in order: the state notification, then handleError, then the completion
    // with false.
    DispatchQueue::main().async([self = shared_from_this(), error, completion, stateChanged, state] {
        if (stateChanged) self->announce(state);
        self->handleError(error, false);
        if (completion) completion(false);
    });
}

// Caller holds mutex_. The return value tells whether anything changed, so the state is announced
// only on a real change.
bool UIDocument::setStateLocked(unsigned state) {
    if (state == state_) return false;
    state_ = state;
    return true;
}

void UIDocument::announce(unsigned state) {
    Value info = Value::dictionary();
    info.set(kUIDocumentFileURLKey, fileURL().string());
    info.set(kUIDocumentStateKey, static_cast<std::int64_t>(state));
    NotificationCenter::defaultCenter().post(std::string(kUIDocumentStateChangedNotification), this, info);
}

void UIDocument::follow(bool on) {
    {
        std::lock_guard lock(mutex_);
        // Repeated calls with the same value do nothing, so the monitor sees one add or remove per
        // switch.
        if (following_ == on) return;
        following_ = on;
    }
    if (on)
        UbiquityMonitor::shared().add(this, weak_from_this(), [this] { refreshConflictState(); });
    else
        UbiquityMonitor::shared().remove(this);
}

void UIDocument::refreshConflictState() {
    Path url = fileURL();
    // The conflict lookup runs on the monitor's thread; only the state change goes through the
    // document's queue, so it is ordered with opens, saves and closes.
    bool conflict = hasUnresolvedConflicts(url);
    queue_->async([self = shared_from_this(), conflict] {
        unsigned state;
        {
            std::lock_guard lock(self->mutex_);
            // A closed document is not followed, and a late check must not mark it open.
            if (self->state_ & kClosed) return;
            // Only the conflict bit changes, so a saving error bit stays as it was.
            unsigned next = conflict ? (self->state_ | kInConflict) : (self->state_ & ~unsigned(kInConflict));
            if (!self->setStateLocked(next)) return;
            state = next;
        }
        DispatchQueue::main().async([self, state] { self->announce(state); });
    });
}

}  // namespace platform
