#pragma once

// One document file of the iCloud Documents folder, its whole contents held
// in memory as bytes. Lives in a std::shared_ptr, like every UIDocument.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "iCloudDocumentDelegate.h"
#include "platform/icloud/UIDocument.h"

class iCloudDocument : public platform::UIDocument {
public:
    // Starts with empty contents.
    explicit iCloudDocument(std::filesystem::path fileURL);

    // Never missing: empty until set or loaded. Any thread.
    platform::Data contents() const;
    void setContents(platform::Data contents);

    std::shared_ptr<iCloudDocumentDelegate> delegate() const;
    void setDelegate(std::weak_ptr<iCloudDocumentDelegate> delegate);

    // The file's name.
    std::string localizedName() const override;
    // "Document state is normal" for state 0; otherwise "Document is closed",
    // "Document is in conflict", "Document is experiencing saving error" and
    // "Document editing is disbled" for the bits 1, 2, 4 and 8, in that order
    // and without separators.
    std::string stateDescription() const;
    static std::string describeState(unsigned state);

    platform::Expected<platform::Data> contentsForType(std::string_view typeName) override;
    platform::Expected<void> loadFromContents(const platform::Data& contents, std::string_view typeName) override;
    // Replaces the contents so that the undo manager can take it back (the
    // action "Data Change"; undoing is itself undoable).
    void setDocumentData(platform::Data data);
    // Logs "[iCloudDocument] <error>" and tells the delegate.
    void handleError(const platform::Error& error, bool userInteractionPermitted) override;

private:
    mutable std::mutex mutex_;
    platform::Data contents_;
    std::weak_ptr<iCloudDocumentDelegate> delegate_;
};
