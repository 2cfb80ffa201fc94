#pragma once

// The iCloud document manager: the one object through which the application
// reaches iCloud document storage (the stand-in of platform/icloud/).
//
// It finds the application's ubiquity container, keeps its "Documents"
// folder (the iCloud Documents folder), watches that folder with a metadata
// query and reports availability and the file list to one delegate, held
// weakly. It answers small questions about one file of the folder and
// performs document operations: save, open or create, upload of local files
// (from the application's local Documents folder) into iCloud and eviction
// back, delete, rename, duplicate, share, conflict resolution by dates and
// contents, file versions and document-state monitoring.
//
// Files are named by their name in the iCloud Documents folder: one plain
// path component. A name with "/" or NUL, "." or ".." is refused like an
// empty one (error code 1), so no operation reaches outside the folder.
//
// It follows the account: every sign-in, sign-out or change of account
// asks the availability again (the delegate hears it), and a sign-in after
// a start without an account finishes the set-up then, so that the
// container's files are watched from that moment.
//
// Every operation first checks that an account is signed in; without one it
// does nothing at all and calls no completion. Otherwise every completion is
// called exactly once, with an error when the operation failed or could not
// be done; refusals of names are answered at once on the caller's thread,
// everything else on the main queue. The work of uploads, eviction, delete,
// rename, duplicate and share runs on the global queue.
//
// Errors made by the manager carry a readable sentence as their domain, a
// small code and at most one user-info entry, "FileURL" (the file URL's
// text) or "FileName":
//   1   a name or path that is empty or not one plain file name
//   100 writing or creating a document failed; overwriting a local copy failed
//   110 closing after a save failed; overwriting the iCloud copy failed
//   200 opening failed; the document is in conflict
//   404 no such document
//   512 the new name is taken; a conflict could not be settled and stays
//   520 a hidden local file is not uploaded
// The platform's own errors (moves, removals, links) are passed on as they are.
//
// Log lines go to the system log: some always, the progress lines only with
// verboseLogging, the long availability lines only with
// verboseAvailabilityLogging.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "iCloudDelegate.h"
#include "iCloudDocument.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/URL.h"
#include "platform/Value.h"
#include "platform/icloud/NSFileVersion.h"
#include "platform/icloud/NSMetadataQuery.h"

class iCloud : public std::enable_shared_from_this<iCloud> {
public:
    using Path = std::filesystem::path;
    using Error = platform::Error;
    using MaybeError = std::optional<platform::Error>;

    // Completion shapes.
    using DocumentCompletion = std::function<void(std::shared_ptr<iCloudDocument> document,
                                                  std::optional<platform::Data> data, MaybeError error)>;
    using ErrorCompletion = std::function<void(MaybeError error)>;
    using FileHandler = std::function<void(const std::string& fileName, MaybeError error)>;
    using StateCompletion =
        std::function<void(std::optional<unsigned> documentState, const std::string& description, MaybeError error)>;
    using ShareCompletion = std::function<void(std::optional<platform::URL> sharedURL,
                                               std::optional<platform::Date> expirationDate, MaybeError error)>;

    // User-info keys of the manager's errors.
    static constexpr std::string_view kFileURLKey = "FileURL";
    static constexpr std::string_view kFileNameKey = "FileName";

    // The one manager of the process, made (and set up) by the first call.
    static std::shared_ptr<iCloud> sharedCloud();
    // A manager of its own, set up at once like the shared one (tests).
    static std::shared_ptr<iCloud> create();
    ~iCloud();
    iCloud(const iCloud&) = delete;
    iCloud& operator=(const iCloud&) = delete;

    // Properties. All of them may be read and written from any thread.
    std::shared_ptr<iCloudDelegate> delegate() const;
    void setDelegate(std::weak_ptr<iCloudDelegate> delegate);
    std::shared_ptr<platform::NSMetadataQuery> query() const;
    // Kept for callers; the manager never adds to it.
    std::vector<platform::NSMetadataItem> fileList() const;
    void setFileList(std::vector<platform::NSMetadataItem> files);
    // The names of the file list last reported (updateFiles).
    std::vector<std::string> previousQueryResults() const;
    void setPreviousQueryResults(std::vector<std::string> names);
    bool verboseLogging() const { return verboseLogging_; }
    void setVerboseLogging(bool on) { verboseLogging_ = on; }
    bool verboseAvailabilityLogging() const { return verboseAvailabilityLogging_; }
    void setVerboseAvailabilityLogging(bool on) { verboseAvailabilityLogging_ = on; }
    // A background-task identifier kept for callers; the manager does not read it.
    std::uint64_t backgroundProcess() const { return backgroundProcess_; }
    void setBackgroundProcess(std::uint64_t id) { backgroundProcess_ = id; }
    // The center every observer of the manager is registered with.
    platform::NotificationCenter& notificationCenter() const { return platform::NotificationCenter::defaultCenter(); }
    // The query's extension filter; "*" for every file.
    std::string fileExtension() const;
    // Nothing while not yet known or when iCloud is off.
    std::optional<Path> ubiquityContainer() const;

    // Availability.
    // Reads the account, tells the delegate (on this thread) and answers it.
    bool checkCloudAvailability();
    bool checkCloudUbiquityContainer() const;
    // True when an account is signed in; tells nobody.
    bool quickCloudCheck() const;
    std::optional<Path> ubiquitousContainerURL() const;
    // The iCloud Documents folder, made when needed; nothing without a container.
    std::optional<Path> ubiquitousDocumentsDirectoryURL();

    // The query and the file list.
    void enumerateCloudDocuments();
    void startUpdate(const platform::Notification& notification);
    void recievedUpdate(const platform::Notification& notification);
    void endUpdate(const platform::Notification& notification);
    // Queues one iCloudFilesDidChange to the delegate with the visible files.
    void updateFiles();

    // Documents.
    void saveAndCloseDocumentWithName(const std::string& name, const platform::Data& content,
                                      DocumentCompletion completion);
    void retrieveCloudDocumentWithName(const std::string& name, DocumentCompletion completion);
    std::shared_ptr<iCloudDocument> retrieveCloudDocumentObjectWithName(const std::string& name);
    // handler required, completion may be empty.
    void uploadLocalOfflineDocumentsWithRepeatingHandler(FileHandler handler, std::function<void()> completion);
    void uploadLocalDocumentToCloudWithName(const std::string& name, ErrorCompletion completion);
    void uploadLocalDocumentToCloudWithPath(const std::string& path, ErrorCompletion completion);
    void evictCloudDocumentWithName(const std::string& name, ErrorCompletion completion);
    // completion may be empty.
    void deleteDocumentWithName(const std::string& name, ErrorCompletion completion);
    void renameOriginalDocument(const std::string& name, const std::string& newName, ErrorCompletion completion);
    void duplicateOriginalDocument(const std::string& name, const std::string& newName, ErrorCompletion completion);
    // The link arrives in the completion; the call itself answers nothing.
    std::optional<platform::URL> shareDocumentWithName(const std::string& name, ShareCompletion completion);

    // Questions about one file.
    std::optional<std::uint64_t> fileSize(const std::string& name);
    std::optional<platform::Date> fileModifiedDate(const std::string& name);
    std::optional<platform::Date> fileCreatedDate(const std::string& name);
    bool doesFileExistInCloud(const std::string& name);
    std::optional<std::vector<Path>> listCloudFiles();
    // Synchronous: the completion runs before the call returns (not at all
    // when iCloud is off).
    void documentStateForFile(const std::string& name, StateCompletion completion);

    // Versions and conflicts.
    std::optional<std::vector<platform::NSFileVersion::Pointer>> findUnresolvedConflictingVersionsOfFile(
        const std::string& name);
    void resolveConflictForFile(const std::string& name, const platform::NSFileVersion::Pointer& version);

    // Document-state monitoring: handler is called with every state change of
    // a document of that file (kUIDocumentStateChangedNotification), on the
    // thread that posts it, until stopped. target (any address) and name
    // identify the registration; starting again replaces it.
    bool monitorDocumentStateForFile(const std::string& name, const void* target,
                                     std::function<void(const platform::Notification&)> handler);
    bool stopMonitoringDocumentStateChangesForFile(const std::string& name, const void* target);

    // Old entry points.
    std::optional<std::vector<Path>> getListOfCloudFiles();
    void saveChangesToDocumentWithName(const std::string& name, const platform::Data& content,
                                       DocumentCompletion completion);
    static void uploadLocalOfflineDocumentsWithDelegate(const std::weak_ptr<iCloudDelegate>& delegate);
    static void updateFilesWithDelegate(const std::weak_ptr<iCloudDelegate>& delegate);

    // One copy of a document: its bytes and modification date.
    struct Copy {
        platform::Data bytes;
        platform::Date modified;
    };
    struct ConflictTexts;

private:
    iCloud();
    void setUp();
    // Looks the container up on the global queue and, when there is one,
    // finishes the set-up on the main queue.
    void lookUpContainer();
    // On the main queue, once: the query, and the delegate told.
    void finishSetUp();
    // The account changed (main thread).
    void identityDidChange();

    template <typename... Args>
    void verbose(fmt::format_string<Args...> format, Args&&... args) const {
        if (verboseLogging_) platform::log(format, std::forward<Args>(args)...);
    }
    // The folder for operations: nothing (the operation then does nothing)
    // when no account is signed in or there is no container.
    std::optional<Path> guardedDocumentsFolder();
    // The same for an operation on one name; a refused name is answered
    // through refuse (when given) after the verbose line, and gives nothing.
    std::optional<Path> folderForName(const std::string& name, const std::function<void(const Error&)>& refuse);
    std::optional<Path> existingFile(const std::string& name);
    // The file's attributes; nothing (with "File not found" when asked) for
    // a missing file, nothing at all with iCloud off.
    std::optional<platform::files::FileAttributes> attributesOf(const std::string& name, bool logMissing);
    // Rename and duplicate: both names plain, the old file there, the new
    // name free; otherwise answers (or, with iCloud off, keeps quiet) and
    // gives nothing.
    std::optional<std::pair<Path, Path>> checkOldAndNewName(const std::string& name, const std::string& newName,
                                                            const ErrorCompletion& completion);

    struct Conflict;
    void resolveUploadConflict(const Conflict& conflict);
    // Decides between the two copies by modification date, then (same date)
    // by contents, logging each step; an undecided conflict goes to the
    // delegate.
    enum class Settled { CloudNewer, LocalNewer, SameContents, Undecided };
    Settled settleConflict(const Path& cloudFile, const Copy& cloud, const Path& localFile, const Copy& local,
                           const ConflictTexts& texts);
    void resolveEvictionConflict(const std::string& name, const Path& cloudFile, const Path& localFile,
                                 const ErrorCompletion& completion);
    void tellConflict(const Path& cloudFile, const platform::Data& cloudBytes, platform::Date cloudDate,
                      const Path& localFile, const platform::Data& localBytes, platform::Date localDate);
    void uploadOne(const Path& folder, const Path& local, const std::string& cloudName, const char* routine,
                   ErrorCompletion completion);

    mutable std::mutex mutex_;
    std::weak_ptr<iCloudDelegate> delegate_;
    std::shared_ptr<platform::NSMetadataQuery> query_;
    std::vector<platform::NSMetadataItem> fileList_;
    std::vector<std::string> previousQueryResults_;
    std::string fileExtension_ = "*";
    std::optional<Path> ubiquityContainer_;
    bool lookingUp_ = false;
    bool lookAgain_ = false;
    // Main thread only.
    bool setUpFinished_ = false;
    std::atomic<bool> verboseLogging_{false};
    std::atomic<bool> verboseAvailabilityLogging_{false};
    std::atomic<std::uint64_t> backgroundProcess_{0};

    struct Monitor {
        std::shared_ptr<iCloudDocument> document;
        platform::NotificationCenter::Token token;
    };
    std::map<std::pair<std::string, const void*>, Monitor> monitors_;
};
