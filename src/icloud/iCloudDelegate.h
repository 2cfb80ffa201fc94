#pragma once

// What the iCloud manager tells its one delegate. Every method is optional:
// each has a body that does nothing. Three of them also say whether they are
// implemented, because the manager acts differently when one is not:
// iCloudQueryLimitedToFileExtension answers nothing, the two conflict
// methods answer false (an implementation answers true).
//
// Threads: iCloudAvailabilityDidChangeToState runs on the thread that asked
// for the availability (the main thread, or the one that delivers an account
// change); iCloudQueryLimitedToFileExtension where the query is built (the
// main thread); the conflict methods on the background queue of the upload
// or eviction that met the conflict; all others on the main queue.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/Value.h"
#include "platform/icloud/NSMetadataItem.h"

class iCloudDelegate {
public:
    virtual ~iCloudDelegate() = default;

    // Availability as checkCloudAvailability found it: the account's identity
    // token (null when unavailable) and the container (nothing while unknown).
    virtual void iCloudAvailabilityDidChangeToState(bool available, const platform::Value& ubiquityToken,
                                                    const std::optional<std::filesystem::path>& ubiquityContainer) {}
    // Once, when set-up found a container and started the query.
    virtual void iCloudDidFinishInitializingWitUbiquityToken(const platform::Value& ubiquityToken,
                                                             const std::optional<std::filesystem::path>& ubiquityContainer) {}
    // The extension the file list is limited to ("txt"; "*" or empty: every
    // file). Asked once, when the query is built. Nothing: not implemented.
    virtual std::optional<std::string> iCloudQueryLimitedToFileExtension() { return std::nullopt; }
    virtual void iCloudFileUpdateDidBegin() {}
    virtual void iCloudFileUpdateDidEnd() {}
    // The visible files of the iCloud Documents folder: the query's items and
    // their names, index by index.
    virtual void iCloudFilesDidChange(const std::vector<platform::NSMetadataItem>& files,
                                      const std::vector<std::string>& fileNames) {}
    // A conflict the manager could not settle by dates or contents: the iCloud
    // copy first, the local copy second, each a dictionary with "fileContents"
    // (data), "fileURL" (the file URL's text) and "modifiedDate" (date).
    // Answer true when implemented.
    virtual bool iCloudFileConflictBetweenCloudFile(const platform::Value& cloudFile, const platform::Value& localFile) {
        return false;
    }
    // The older name of the method above, asked only when that one is not
    // implemented. Answer true when implemented.
    virtual bool iCloudFileUploadConflictWithCloudFile(const platform::Value& cloudFile,
                                                       const platform::Value& localFile) {
        return false;
    }

    // Part of the protocol for older callers; the manager never sends them.
    virtual void iCloudError(const platform::Error& error) {}
    virtual void cloudError(const platform::Error& error) {}
    virtual void fileListChangedWithFiles(const std::vector<platform::NSMetadataItem>& files,
                                          const std::vector<std::string>& fileNames) {}
    virtual void documentWasDeleted() {}
    virtual void documentWasSaved() {}
    virtual void documentsFinishedUploading() {}
    virtual void documentsStartedUploading() {}
    virtual void documentsStartedDownloading() {}
    virtual void documentsFinishedDownloading() {}
};
