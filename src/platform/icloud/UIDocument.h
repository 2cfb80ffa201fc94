#pragma once

// A document: a file whose whole contents a subclass holds in memory,
// opened, saved and closed in the background.
//
// Subclasses give the contents to write (contentsForType) and take the
// contents read (loadFromContents); both run on the document's own serial
// queue or, for contentsForType, on the thread that asks for the save or
// close. Open, save and close run one after another on that queue, read and
// write under file coordination (NSFileCoordinator.h), and call their
// completion handlers on the main queue. A failure is also handed to
// handleError() on the main queue, before the completion handler.
//
// States (documentState) form a bit set: kClosed until opened (or saved)
// and after closing; kInConflict while the file has unresolved conflict
// versions (looked at when it opens and whenever the iCloud monitor looks);
// kSavingError after a failed save until a good one; kEditingDisabled is
// never set here. Each change of state is posted as
// kUIDocumentStateChangedNotification on the main thread, the document as
// the object, its file and state in the user info.
//
// A save for creating never replaces an existing file (it fails with
// EEXIST); a save for overwriting replaces it atomically. After a good save
// the document is open. Closing saves unsaved changes first; when that save
// fails the document stays open.
//
// Documents live in a std::shared_ptr (the background work holds on to them).

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "NSUndoManager.h"
#include "platform/Error.h"
#include "platform/Value.h"

namespace platform {

class DispatchQueue;

inline constexpr std::string_view kUIDocumentStateChangedNotification = "UIDocumentStateChangedNotification";
// User-info keys of the state-change notification: the file's path (string)
// and the new state (integer).
inline constexpr std::string_view kUIDocumentFileURLKey = "fileURL";
inline constexpr std::string_view kUIDocumentStateKey = "documentState";

class UIDocument : public std::enable_shared_from_this<UIDocument> {
public:
    using Path = std::filesystem::path;
    using Completion = std::function<void(bool success)>;

    enum State : unsigned {
        kNormal = 0,
        kClosed = 1,
        kInConflict = 2,
        kSavingError = 4,
        kEditingDisabled = 8,
    };
    enum class SaveOperation { ForCreating, ForOverwriting };
    enum class ChangeKind { Done, Undone, Redone, Cleared };

    explicit UIDocument(Path fileURL);
    virtual ~UIDocument();
    UIDocument(const UIDocument&) = delete;
    UIDocument& operator=(const UIDocument&) = delete;

    Path fileURL() const;
    // The file's name.
    virtual std::string localizedName() const;
    // The file's extension, the type handed to contentsForType and loadFromContents.
    std::string fileType() const;
    unsigned documentState() const;
    // The file's modification date when last read or written.
    std::optional<Date> fileModificationDate() const;

    bool hasUnsavedChanges() const;
    void updateChangeCount(ChangeKind kind);
    // Changes registered here count as unsaved changes (undoing one takes it back).
    NSUndoManager& undoManager() { return undoManager_; }

    void openWithCompletionHandler(Completion completion);
    // Saves to url (the document's file from then on).
    void saveToURL(const Path& url, SaveOperation operation, Completion completion);
    void closeWithCompletionHandler(Completion completion);

    // The bytes to write. The default has none to give (an error).
    virtual Expected<Data> contentsForType(std::string_view typeName);
    // Takes the bytes read. The default takes nothing (an error).
    virtual Expected<void> loadFromContents(const Data& contents, std::string_view typeName);
    // Told of every failure of open, save and close. The default does nothing.
    virtual void handleError(const Error& error, bool userInteractionPermitted);

private:
    // Applies a new state; answers whether it changed.
    bool setStateLocked(unsigned state);
    void announce(unsigned state);
    void fail(const Error& error, Completion completion, bool stateChanged, unsigned state);
    void writeNow(const Path& url, SaveOperation operation, const Expected<Data>& contents, Completion completion,
                  bool thenClose);
    void follow(bool on);
    void refreshConflictState();

    mutable std::mutex mutex_;
    Path fileURL_;
    unsigned state_ = kClosed;
    int changeCount_ = 0;
    std::optional<Date> modificationDate_;
    bool following_ = false;
    NSUndoManager undoManager_;
    std::shared_ptr<DispatchQueue> queue_;
};

}  // namespace platform
