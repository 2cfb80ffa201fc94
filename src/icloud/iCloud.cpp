/*
 * Manages documents in the Documents folder of the app's iCloud container. Set-up finds the
 * container on a background queue, then starts a metadata query whose results go to the delegate.
 * Save, open, upload, evict, delete, rename, duplicate, share and state queries each work on one
 * plain name inside that folder. Most work runs on the global queue, and most completions and
 * delegate calls are queued to the main queue; some early name failures call the completion
 * directly. The delegate, query, file lists, container and monitors are read and written under
 * mutex_. Upload and eviction conflicts are settled by modification date, then by contents, or
 * else handed to the delegate.
 */
#include "iCloud.h"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>

#include "platform/ApplicationHome.h"
#include "platform/Bundle.h"
#include "platform/DispatchQueue.h"
#include "platform/Files.h"
#include "platform/icloud/NSFileCoordinator.h"
#include "platform/icloud/Ubiquity.h"

using platform::Data;
using platform::Date;
using platform::DispatchQueue;
using platform::Error;
using platform::NSFileCoordinator;
using platform::NSFileVersion;
using platform::NSMetadataItem;
using platform::Notification;
using platform::Ubiquity;
using platform::UIDocument;
using platform::Value;
namespace files = platform::files;

namespace {

using Path = std::filesystem::path;
using MaybeError = std::optional<Error>;

// The steps that see failures, named in the errors and log lines ("%s").
constexpr const char* kSaveRoutine = "-[iCloud saveAndCloseDocumentWithName:withContent:completion:]_block_invoke";
// These step names are used only as text. They end up in log lines and in the domain text of
// errors, so callers that match on domain text see them.
constexpr const char* kSaveCloseRoutine =
    "-[iCloud saveAndCloseDocumentWithName:withContent:completion:]_block_invoke_2";
constexpr const char* kRetrieveRoutine = "-[iCloud retrieveCloudDocumentWithName:completion:]_block_invoke";
constexpr const char* kRetrieveMethod = "-[iCloud retrieveCloudDocumentWithName:completion:]";
constexpr const char* kRetrieveObjectMethod = "-[iCloud retrieveCloudDocumentObjectWithName:]";
constexpr const char* kDeleteMethod = "-[iCloud deleteDocumentWithName:completion:]";
constexpr const char* kShareMethod = "-[iCloud shareDocumentWithName:completion:]";
constexpr const char* kBatchUploadRoutine =
    "-[iCloud uploadLocalOfflineDocumentsWithRepeatingHandler:completion:]_block_invoke";
constexpr const char* kUploadByNameRoutine = "-[iCloud uploadLocalDocumentToCloudWithName:completion:]_block_invoke";
constexpr const char* kUploadByPathRoutine = "-[iCloud uploadLocalDocumentToCloudWithPath:completion:]_block_invoke";

// These texts become the Error's domain, with code 1 for name problems, because makeError takes
// the domain as its first argument.
constexpr std::string_view kEmptyNameText =
    "The specified document name was empty / blank and could not be saved. Specify a document name next time.";
constexpr std::string_view kEmptyPathText =
    "The specified document path was empty / blank and could not be saved. Specify a document path next time.";
constexpr std::string_view kInvalidNameText =
    "The specified document name is not a single file name (it contains \"/\" or a NUL character, or is \".\" or "
    "\"..\") and could not be used. Specify a plain file name next time.";
// Domain of the code 520 error that the batch upload reports for each skipped hidden name.
constexpr std::string_view kHiddenFileText = "File in directory is hidden and will not be uploaded to iCloud.";
// Domain of the code 100 error given when an eviction cannot overwrite the local file.
constexpr std::string_view kOverwriteLocalText = "Unknown error occured while writing file to URL.";

// Where the long unavailability message sends the reader.
constexpr std::string_view kSetupHelp = "the lantrel-icloud section of README.md";

// Empty and Invalid are kept apart only so that nameError can choose its text.
enum class NameProblem { None, Empty, Invalid };

// Examples: "notes.txt" gives None, "" gives Empty, and "..", "a/b" or a name holding NUL give
// Invalid. A name that passes makes folder / name a direct child of the folder.
NameProblem checkName(std::string_view name) {
    if (name.empty()) return NameProblem::Empty;
    if (name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return NameProblem::Invalid;
    return NameProblem::None;
}

// File URL text of a path. It is used in messages and as the kFileURLKey value.
std::string urlText(const Path& path) { return platform::URL::fileURL(path).absoluteString(); }

// An empty key leaves the info dictionary empty; the readable text goes into the domain.
Error makeError(std::string domain, std::int64_t code, std::string_view key = {}, Value value = Value()) {
    Value info = Value::dictionary();
    if (!key.empty()) info.set(key, std::move(value));
    return Error(std::move(domain), code, std::move(info));
}

// The URL text is stored under kFileURLKey, so a caller can see which file failed.
Error fileURLError(std::string domain, std::int64_t code, const Path& url) {
    return makeError(std::move(domain), code, iCloud::kFileURLKey, urlText(url));
}

Error nameError(NameProblem problem) {
    // Both problems get code 1; only the domain text differs.
    return makeError(std::string(problem == NameProblem::Empty ? kEmptyNameText : kInvalidNameText), 1);
}

Error notFoundError(const std::string& name, const Path& url) {
    // Code 404 for a missing document; alreadyExistsError below uses 512. Both carry the URL.
    return fileURLError(fmt::format("The document, {}, does not exist at path: {}", name, urlText(url)), 404, url);
}

Error alreadyExistsError(const std::string& name, const Path& url) {
    return fileURLError(fmt::format("The document, {}, already exists at path: {}", name, urlText(url)), 512, url);
}

Error exceptionError(const std::exception& e) {
    // An exception becomes a Cocoa-domain read error, with the exception's text as its
    // description.
    return Error::withDescription(std::string(platform::kCocoaErrorDomain), platform::kFileReadUnknownError, e.what());
}

// The download store and its side files stay on this device.
bool isDownloadStore(std::string_view name) {
    // The batch upload skips these four names, so the store and its three side files are never
    // moved to iCloud.
    return name == "Download.sqlite" || name == "Download.sqlite-wal" || name == "Download.sqlite-shm" ||
           name == "Download.sqlite-journal";
}

std::optional<Path> localDocumentsFolder() {
    // With no application home open there is no local folder. Callers then answer with
    // noLocalFolderError.
    if (!platform::ApplicationHome::isOpen()) return std::nullopt;
    return platform::ApplicationHome::documents();
}

// ENOENT is the error for a missing local Documents folder.
Error noLocalFolderError() { return Error::posix(ENOENT); }


using Copy = iCloud::Copy;

// Attributes are read first, then the bytes. Either failure is passed on unchanged, so the
// conflict code never works on a half-read copy.
platform::Expected<Copy> readCopy(const Path& path) {
    auto attributes = files::attributes(path);
    if (!attributes) return platform::Unexpected(attributes.error());
    auto bytes = files::readFile(path);
    if (!bytes) return platform::Unexpected(bytes.error());
    return Copy{std::move(*bytes), attributes->modificationDate};
}

// One dictionary is built for each side of a conflict. These three keys are what the delegate's
// conflict methods receive.
Value conflictDictionary(const Data& bytes, const Path& url, Date modified) {
    Value d = Value::dictionary();
    d.set("fileContents", bytes);
    d.set("fileURL", urlText(url));
    d.set("modifiedDate", modified);
    return d;
}

// Formats the names through Value::description, only for the verbose log line.
std::string describeNames(const std::vector<std::string>& names) {
    Value list = Value::array();
    for (const std::string& name : names) list.append(name);
    return list.description();
}

// Gives "(null)" when reading the bundle throws. The same text is passed to toString as its
// fallback.
std::string bundleName() {
    try {
        return platform::Bundle::main().objectForInfoDictionaryKey("CFBundleName").toString("(null)");
    } catch (const std::exception&) {
        return "(null)";
    }
}

// Work is always queued asynchronously to the main queue and never run inline, even when the
// caller is already on it.
void onMain(std::function<void()> work) { DispatchQueue::main().async(std::move(work)); }

// Queues the completion (when given) with the error to the main queue.
void answerOnMain(const iCloud::ErrorCompletion& completion, MaybeError error) {
    // The completion is tested for emptiness on the main queue, after queueing, so an empty
    // completion simply does nothing there.
    onMain([completion, error] {
        if (completion) completion(error);
    });
}

// Moves a file that stands where a folder belongs out of the way.
void moveAside(const Path& item) {
    // Tries "Documents (moved aside)", then "Documents (moved aside 2)", and so on up to 100.
    for (int n = 1; n <= 100; ++n) {
        std::string name = n == 1 ? "Documents (moved aside)" : fmt::format("Documents (moved aside {})", n);
        Path aside = item.parent_path() / name;
        auto moved = files::move(item, aside, false);
        if (moved) {
            platform::log("[iCloud] A file named Documents stood where the iCloud Documents folder belongs; it was "
                          "moved to {}",
                          urlText(aside));
            return;
        }
        // Only a taken name (EEXIST) moves on to the next number. Any other failure stops at once
        // and leaves the file where it was.
        if (moved.error().code != EEXIST) return;
    }
}

}  // namespace

// What the settling of a conflict logs, for an upload and for an eviction.
struct iCloud::ConflictTexts {
    // Logged when the iCloud side has the later modification date.
    const char* cloudNewer;
    // Logged when the local side has the later modification date.
    const char* localNewer;
    // Logged for equal dates, before the contents are compared.
    const char* sameDate;
    // Logged when equal dates come with equal bytes.
    const char* sameContents;
    // Logged just before the delegate is told of a conflict that could not be settled.
    const char* undecided;
};

namespace {

// Upload wording: the local file is the one being sent, so a newer iCloud file means the local
// copy is removed.
constexpr iCloud::ConflictTexts kUploadConflictTexts{
    "[iCloud] The iCloud file was modified more recently than the local file. The local file will be deleted and "
    "the iCloud file will be preserved.",
    "[iCloud] The local file was modified more recently than the iCloud file. The iCloud file will be overwritten "
    "with the contents of the local file.",
    "[iCloud] The local file and iCloud file have the same modification date. Before overwriting or deleting, the "
    "iCloud manager will check if both files have the same content.",
    "[iCloud] The contents of the local file and the contents of the iCloud file match. The local file will be "
    "deleted.",
    "[iCloud] Both the iCloud file and the local file were last modified at the same time, however their contents do "
    "not match. You'll need to handle the conflict using the iCloudFileConflictBetweenCloudFile:andLocalFile: "
    "delegate method.",
};

// Eviction wording: the roles are turned round, so a newer local file means the iCloud copy is
// deleted.
constexpr iCloud::ConflictTexts kEvictionConflictTexts{
    "[iCloud] The iCloud file was modified more recently than the local file. The local file will be overwritten "
    "with the contents of the iCloud file.",
    "[iCloud] The local file was modified more recently than the iCloud file. The iCloud file will be deleted and "
    "the local file will be preserved.",
    "[iCloud] The iCloud file and local file have the same modification date. Before overwriting or deleting, the "
    "iCloud manager will check if both files have the same content.",
    "[iCloud] The contents of the iCloud file and the contents of the local file match. The iCloud file will be "
    "deleted.",
    "[iCloud] Both the local file and the iCloud file were last modified at the same time, however their contents do "
    "not match. You'll need to handle the conflict using the iCloudFileConflictBetweenCloudFile:andLocalFile: "
    "delegate method.",
};

}  // namespace

// An upload that met a document of the same name in iCloud.
struct iCloud::Conflict {
    // For batch failures this name also goes under kFileNameKey.
    std::string name;  // the name in the iCloud Documents folder
    // The source file on this device.
    Path local;
    // The file of the same name in the iCloud Documents folder; it existed when the conflict was
    // detected.
    Path cloud;
    // True for the all-files upload. There, removing the local copy is not reported as a success
    // and an undecided conflict is not reported at all.
    bool batch = false;
    // Step name put into the save-failure text.
    const char* routine = "";
    // Queues the outcome to the main queue: the batch handler or the completion.
    std::function<void(MaybeError)> report;
};

// ---------------------------------------------------------------- set-up

iCloud::iCloud() = default;

// Construction and set-up are separate because setUp uses weak_from_this. That only works once a
// shared_ptr already owns the object.
std::shared_ptr<iCloud> iCloud::create() {
    std::shared_ptr<iCloud> manager(new iCloud());
    manager->setUp();
    return manager;
}

std::shared_ptr<iCloud> iCloud::sharedCloud() {
    // call_once makes exactly one caller create the manager, even when first calls happen at the
    // same time. Every later call returns a copy of the same pointer.
    static std::once_flag once;
    // Lives until the process ends.
    static std::shared_ptr<iCloud>* shared = nullptr;
    std::call_once(once, [] { shared = new std::shared_ptr<iCloud>(create()); });
    return *shared;
}

iCloud::~iCloud() {
    auto& center = notificationCenter();
    // Removes the observers that were added with this as their last argument, then every file
    // monitor's observer. The query is stopped last.
    center.removeObserver(this);
    for (auto& [key, monitor] : monitors_) center.removeObserver(monitor.token);
    if (query_) query_->stop();
}

void iCloud::setUp() {
    platform::log("[iCloud] Beginning Initialization");
    {
        std::lock_guard lock(mutex_);
        // The query is made under the lock because query() reads it under the same lock.
        query_ = platform::NSMetadataQuery::create();
    }
    // Sign-in, sign-out and a change of account are followed from the start,
    // also when nobody is signed in yet: a sign-in after the start finishes
    // the set-up then (the container is looked up), and every change asks
    // the availability again, which tells the delegate.
    notificationCenter().addObserver(
        std::string(platform::kUbiquityIdentityDidChangeNotification), nullptr,
        [weak = weak_from_this()](const Notification&) {
            // Through the weak pointer the observer does not keep the manager alive. A
            // notification after destruction does nothing.
            if (auto self = weak.lock()) self->identityDidChange();
        },
        this);
    // Logged before the look-up is queued, so it always comes before the
    // container is known.
    platform::log("[iCloud] Initialized");
    // The look-up runs on a background queue, so create returns before a container is known.
    lookUpContainer();
}

// At most one look-up runs at a time. A request made while one runs only sets lookAgain_, which
// earns one more try if the running look-up finds nothing.
void iCloud::lookUpContainer() {
    {
        std::lock_guard lock(mutex_);
        // A look-up under way looks once more when it finds nothing: the
        // account may have changed while it looked.
        if (lookingUp_) {
            lookAgain_ = true;
            return;
        }
        lookingUp_ = true;
    }
    DispatchQueue::global().async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        std::optional<Path> container;
        for (;;) {
            // The container call may take time, so it runs before the lock is taken. The lock
            // covers only the flags and the stored container.
            container = Ubiquity::URLForUbiquityContainerIdentifier();
            std::lock_guard lock(self->mutex_);
            // A found container ends the loop at once. An empty result with lookAgain_ set clears
            // the flag and tries again. Example: a sign-in arrives during a fruitless try, so the
            // loop asks once more and finds the container.
            if (container) {
                self->ubiquityContainer_ = container;
            } else if (self->lookAgain_) {
                self->lookAgain_ = false;
                continue;
            }
            self->lookingUp_ = false;
            break;
        }
        // When nothing is found the manager stays unfinished. The next identity change that has a
        // token starts another look-up.
        if (!container) return;
        // finishSetUp is queued to the main queue. The log line below may therefore appear before
        // or after it runs.
        onMain([weak] {
            if (auto self = weak.lock()) self->finishSetUp();
        });
        platform::log("[iCloud] Ubiquity Container created and ready");
    });
}

void iCloud::finishSetUp() {
    // setUpFinished_ makes a later look-up that finds a container again do nothing. No second
    // query or repeated delegate call follows.
    if (setUpFinished_) return;
    setUpFinished_ = true;
    Value token = Ubiquity::ubiquityIdentityToken();
    // The query is set up before the delegate hears that initialization has finished.
    enumerateCloudDocuments();
    if (auto d = delegate()) d->iCloudDidFinishInitializingWitUbiquityToken(token, ubiquityContainer());
}

void iCloud::identityDidChange() {
    // A look-up is started only before set-up has finished and only while a token exists. After
    // set-up, a change only asks for availability again, which informs the delegate.
    if (!setUpFinished_ && quickCloudCheck()) lookUpContainer();
    checkCloudAvailability();
}

// ---------------------------------------------------------------- properties

std::shared_ptr<iCloudDelegate> iCloud::delegate() const {
    std::lock_guard lock(mutex_);
    // Gives a strong pointer while the delegate lives, and null after it is gone.
    return delegate_.lock();
}

void iCloud::setDelegate(std::weak_ptr<iCloudDelegate> delegate) {
    std::lock_guard lock(mutex_);
    // Only a weak pointer is kept, so the manager does not keep its delegate alive.
    delegate_ = std::move(delegate);
}

std::shared_ptr<platform::NSMetadataQuery> iCloud::query() const {
    std::lock_guard lock(mutex_);
    return query_;
}

// These getters return copies taken under the lock, so callers can iterate without holding it.
std::vector<NSMetadataItem> iCloud::fileList() const {
    std::lock_guard lock(mutex_);
    return fileList_;
}

void iCloud::setFileList(std::vector<NSMetadataItem> files) {
    std::lock_guard lock(mutex_);
    fileList_ = std::move(files);
}

std::vector<std::string> iCloud::previousQueryResults() const {
    std::lock_guard lock(mutex_);
    return previousQueryResults_;
}

void iCloud::setPreviousQueryResults(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    previousQueryResults_ = std::move(names);
}

std::string iCloud::fileExtension() const {
    std::lock_guard lock(mutex_);
    // Set by enumerateCloudDocuments. It is "*" when the delegate gives no extension.
    return fileExtension_;
}

std::optional<iCloud::Path> iCloud::ubiquityContainer() const {
    std::lock_guard lock(mutex_);
    return ubiquityContainer_;
}

// ---------------------------------------------------------------- availability

bool iCloud::checkCloudAvailability() {
    // Availability rests on the identity token alone. The container may still be unknown; it is
    // then logged as "(null)" and passed as empty.
    Value token = Ubiquity::ubiquityIdentityToken();
    auto container = ubiquityContainer();
    // The delegate is called synchronously on the calling thread, before the result is returned.
    auto d = delegate();
    if (!token.isNull()) {
        if (verboseAvailabilityLogging_) {
            platform::log("iCloud is available. Ubiquity URL: {}", container ? urlText(*container) : "(null)");
            platform::log("Ubiquity Token: {}", token.toString());
        }
        if (d) d->iCloudAvailabilityDidChangeToState(true, token, container);
        return true;
    }
    // The unavailable state is always logged, in full or as one short line. The available state is
    // logged only in verbose mode.
    if (verboseAvailabilityLogging_) {
        platform::log("iCloud is not available. iCloud may be unavailable for a number of reasons:");
        platform::log("\u2022 The device has not yet been configured with an iCloud account, or the Documents & Data "
                      "option is disabled");
        platform::log("\u2022 Your app, {}, does not have properly configured entitlements", bundleName());
        platform::log("Go to {} for more information on setting up iCloud", kSetupHelp);
    } else {
        platform::log("iCloud unavailable");
    }
    // A null Value stands for the token when iCloud is unavailable.
    if (d) d->iCloudAvailabilityDidChangeToState(false, Value(), container);
    return false;
}

// True only once a look-up or ubiquitousDocumentsDirectoryURL has stored a container.
bool iCloud::checkCloudUbiquityContainer() const { return ubiquityContainer().has_value(); }

// A quick check on the token only; there is no container look-up.
bool iCloud::quickCloudCheck() const { return !Ubiquity::ubiquityIdentityToken().isNull(); }

std::optional<iCloud::Path> iCloud::ubiquitousContainerURL() const { return ubiquityContainer(); }

// Works even before set-up has finished. With no stored container it asks for one directly and
// keeps it, unless another was stored in the meantime.
std::optional<iCloud::Path> iCloud::ubiquitousDocumentsDirectoryURL() {
    std::optional<Path> folder;
    try {
        auto container = ubiquityContainer();
        if (!container) {
            container = Ubiquity::URLForUbiquityContainerIdentifier();
            if (!container) return std::nullopt;
            std::lock_guard lock(mutex_);
            if (!ubiquityContainer_) ubiquityContainer_ = container;
        }
        folder = *container / "Documents";
        // An existing directory, also one reached through a link, is returned at once. Anything
        // else is moved aside and a directory is created; the creation result is not checked.
        if (files::exists(*folder)) {
            if (files::isDirectoryFollowingLinks(*folder)) return folder;
            // Something else is in the way: set it aside, never delete it.
            moveAside(*folder);
        }
        (void)files::createDirectory(*folder, true);
    } catch (const std::exception& e) {
        platform::log("[iCloud] Caught fatal exception (see below). Exception in ubiquitousDocumentsDirectoryURL "
                      "method of the iCloud manager. You may need to create the Document directory manually.");
        platform::log("{}", e.what());
    }
    // After an exception the path is returned if it had already been formed, else nullopt.
    return folder;
}

std::optional<iCloud::Path> iCloud::guardedDocumentsFolder() {
    // With no token this gives nullopt, and every operation that uses it returns without calling
    // its completion.
    if (!quickCloudCheck()) return std::nullopt;
    return ubiquitousDocumentsDirectoryURL();
}

// Adds the name check to the folder check. A bad name calls refuse synchronously with the name
// error. A missing token returns nullopt without calling refuse.
std::optional<iCloud::Path> iCloud::folderForName(const std::string& name,
                                                  const std::function<void(const Error&)>& refuse) {
    auto folder = guardedDocumentsFolder();
    if (!folder) return std::nullopt;
    if (auto problem = checkName(name); problem != NameProblem::None) {
        verbose("[iCloud] Specified document name must not be empty");
        if (refuse) refuse(nameError(problem));
        return std::nullopt;
    }
    return folder;
}

// ---------------------------------------------------------------- query and file list

void iCloud::enumerateCloudDocuments() {
    platform::log("[iCloud] Creating metadata query and notifications");
    // Starts from "*". A non-empty delegate answer such as "txt" replaces it; an empty answer
    // keeps "*" but is still logged.
    std::string extension = "*";
    if (auto d = delegate()) {
        if (auto answer = d->iCloudQueryLimitedToFileExtension()) {
            if (!answer->empty()) extension = *answer;
            platform::log("[iCloud] Document query filter has been set to {}", extension);
        }
    }
    {
        std::lock_guard lock(mutex_);
        fileExtension_ = extension;
    }
    (void)ubiquitousDocumentsDirectoryURL();
    auto q = query();
    q->setSearchScopes({std::string(platform::kMetadataQueryUbiquitousDocumentsScope)});
    // The filter is matched as a pattern of the extension; it is never
    // made into query text.
    q->setPathExtensionPattern(extension);

    auto& center = notificationCenter();
    std::weak_ptr<iCloud> weak = weak_from_this();
    // Each observer is removed before it is added. A second call to enumerateCloudDocuments
    // therefore does not register the same handler twice.
    auto observe = [&](std::string_view name, void (iCloud::*handler)(const Notification&)) {
        center.removeObserver(this, name, q.get());
        center.addObserver(
            std::string(name), q.get(),
            [weak, handler](const Notification& n) {
                // The handler is a member pointer called through the locked weak pointer, so a
                // notification after destruction is ignored.
                if (auto self = weak.lock()) (self.get()->*handler)(n);
            },
            this);
    };
    observe(platform::kMetadataQueryDidStartGatheringNotification, &iCloud::startUpdate);
    observe(platform::kMetadataQueryDidUpdateNotification, &iCloud::recievedUpdate);
    observe(platform::kMetadataQueryDidFinishGatheringNotification, &iCloud::endUpdate);

    // The query is started on the main queue. Its results arrive through the three notifications
    // registered above.
    onMain([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->query()->start())
            platform::log("[iCloud] Query initialized successfully");
        else
            platform::log("[iCloud] Failed to start query.");
    });
}

void iCloud::startUpdate(const Notification&) {
    verbose("[iCloud] Beginning file update with NSMetadataQuery");
    onMain([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // The delegate's begin call always runs on the main queue.
        if (auto d = self->delegate()) d->iCloudFileUpdateDidBegin();
    });
}

void iCloud::recievedUpdate(const Notification&) {
    verbose("[iCloud] An update has been pushed from iCloud with NSMetadataQuery");
    updateFiles();
}

void iCloud::endUpdate(const Notification&) {
    // updateFiles queues its delegate call before the end call is queued. The serial main queue
    // therefore delivers the new list before iCloudFileUpdateDidEnd.
    updateFiles();
    onMain([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->delegate()) d->iCloudFileUpdateDidEnd();
    });
    verbose("[iCloud] Finished file update with NSMetadataQuery");
}

void iCloud::updateFiles() {
    verbose("[iCloud] Beginning file update with NSMetadataQuery");
    // With no token nothing is sent, and previousQueryResults keeps its old value.
    if (!quickCloudCheck()) return;
    std::vector<NSMetadataItem> items;
    std::vector<std::string> names;
    query()->enumerateResults([&](const NSMetadataItem& item, std::size_t, bool&) {
        // Kept only when the item is known not to be hidden; one that vanished
        // meanwhile has no answer and is dropped too.
        auto hidden = files::isHidden(item.path);
        // An empty answer means the state is unknown, and that item is dropped as well.
        if (!hidden || *hidden) return;
        items.push_back(item);
        names.push_back(item.fsName);
    });
    // Stored under the lock before the delegate hears of the change.
    setPreviousQueryResults(names);
    // The two vectors are moved into the block. They line up index by index: names[i] is the name
    // of items[i].
    onMain([weak = weak_from_this(), items = std::move(items), names = std::move(names)] {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->delegate()) d->iCloudFilesDidChange(items, names);
    });
}

// ---------------------------------------------------------------- save and open

void iCloud::saveAndCloseDocumentWithName(const std::string& name, const Data& content,
                                          DocumentCompletion completion) {
    verbose("[iCloud] Beginning document save");
    // The lambda captures by reference, but it runs only inside folderForName, before this
    // function returns.
    auto folder = folderForName(name, [&](const Error& e) {
        if (completion) completion(nullptr, std::nullopt, e);
    });
    if (!folder) return;
    Path url = *folder / name;
    auto document = std::make_shared<iCloudDocument>(url);
    // Setting the content and marking a change give the save something to write.
    document->setContents(content);
    document->updateChangeCount(UIDocument::ChangeKind::Done);
    // Whether the file exists decides both the save operation and the messages. A file that
    // appears after this check still meets ForCreating.
    bool exists = files::exists(url);
    if (exists)
        verbose("[iCloud] Document exists; overwriting, saving and closing");
    else
        verbose("[iCloud] Document is new; creating, saving and then closing");
    // self is captured so the manager stays alive until the save and close callbacks have run.
    auto self = shared_from_this();
    document->saveToURL(
        url, exists ? UIDocument::SaveOperation::ForOverwriting : UIDocument::SaveOperation::ForCreating,
        [self, document, url, exists, completion](bool saved) {
            if (!saved) {
                std::string text;
                if (exists) {
                    platform::log("[iCloud] Error while writing to the document: {}", kSaveRoutine);
                    text = fmt::format("{} error while writing to the document, {}, in iCloud", kSaveRoutine, urlText(url));
                } else {
                    platform::log("[iCloud] Error while creating the document: {}", kSaveRoutine);
                    text = fmt::format("{} error while creating the document, {}, in iCloud", kSaveRoutine, urlText(url));
                }
                // Code 100 is for a failed write or create, and code 110 below for a failed close.
                // Both are called from the document's callback, not queued through onMain.
                if (completion) completion(document, document->contents(), fileURLError(text, 100, url));
                return;
            }
            // Closing happens only after a successful save. On every path the completion runs
            // exactly once.
            document->closeWithCompletionHandler([self, document, url, exists, completion](bool closed) {
                if (closed) {
                    if (exists)
                        self->verbose("[iCloud] Written, saved and closed document");
                    else
                        self->verbose("[iCloud] New document created, saved and closed successfully");
                    if (completion) completion(document, document->contents(), std::nullopt);
                    return;
                }
                if (exists)
                    platform::log("[iCloud] Error while saving document: {}", kSaveCloseRoutine);
                else
                    platform::log("[iCloud] Error while saving and closing document: {}", kSaveCloseRoutine);
                std::string text =
                    fmt::format("{} error while saving the document, {}, to iCloud", kSaveCloseRoutine, urlText(url));
                if (completion) completion(document, document->contents(), fileURLError(text, 110, url));
            });
        });
}

void iCloud::retrieveCloudDocumentWithName(const std::string& name, DocumentCompletion completion) {
    verbose("[iCloud] Retrieving iCloud document, {}", name);
    auto folder = folderForName(name, [&](const Error& e) {
        if (completion) completion(nullptr, std::nullopt, e);
    });
    if (!folder) return;
    // Queues the completion to the main queue. Contents are read only when there is a document, so
    // nullptr gives nullopt contents.
    auto answer = [completion](std::shared_ptr<iCloudDocument> document, MaybeError error) {
        onMain([completion, document, error] {
            if (completion) completion(document, document ? std::optional<Data>(document->contents()) : std::nullopt, error);
        });
    };
    Path url = *folder / name;
    try {
        auto self = shared_from_this();
        auto document = std::make_shared<iCloudDocument>(url);
        if (files::exists(url)) {
            verbose("[iCloud] The document, {}, already exists and will be opened", name);
            // The state is tested in this order: closed, in conflict, other. A closed document
            // that is also in conflict takes the opening path.
            unsigned state = document->documentState();
            if (state & UIDocument::kClosed) {
                verbose("[iCloud] Document is closed and will be opened");
                document->openWithCompletionHandler([self, document, url, answer](bool opened) {
                    if (opened) {
                        self->verbose("[iCloud] Opened document");
                        answer(document, std::nullopt);
                        return;
                    }
                    platform::log("[iCloud] Error while retrieving document: {}", kRetrieveRoutine);
                    answer(document,
                           fileURLError(fmt::format("{} error while retrieving document, {}, from iCloud",
                                                    kRetrieveRoutine, urlText(url)),
                                        200, url));
                });
            } else if (state & UIDocument::kInConflict) {
                verbose("[iCloud] Document in conflict. The document may not contain correct data. An error will be "
                        "returned along with the other parameters in the completion handler.");
                platform::log("[iCloud] Error while retrieving document, {}, because the document is in conflict", name);
                // Code 200, as for a failed open. The document is still passed, so the caller can
                // look at it.
                answer(document,
                       fileURLError(fmt::format("The iCloud document, {}, is in conflict. Please resolve this conflict "
                                                "before editing the document.",
                                                urlText(url)),
                                    200, url));
            } else {
                // Disabled editing is only logged; the document is still returned with no error.
                if (state & UIDocument::kEditingDisabled)
                    verbose("[iCloud] Document editing disabled. The document is not currently editable, use the "
                            "documentStateForFile: method to determine when the document is available again. The "
                            "document and its contents will still be passed as parameters in the completion handler.");
                answer(document, std::nullopt);
            }
            return;
        }
        verbose("[iCloud] The document, {}, does not exist and will be created as an empty document", name);
        // A missing file is created as an empty document. If that fails, code 100 follows.
        document->saveToURL(url, UIDocument::SaveOperation::ForCreating, [self, document, url, answer](bool saved) {
            if (saved) {
                self->verbose("[iCloud] Saved and opened the document");
                answer(document, std::nullopt);
                return;
            }
            // The file could not be made (another device may have made it
            // meanwhile): no document was created.
            platform::log("[iCloud] Error while creating the document: {}", kRetrieveRoutine);
            answer(document, fileURLError(fmt::format("{} error while creating the document, {}, in iCloud",
                                                      kRetrieveRoutine, urlText(url)),
                                          100, url));
        });
    } catch (const std::exception& e) {
        // Catches exceptions thrown while the document is built or the file is checked. The
        // completion then gets a nullptr document.
        platform::log("[iCloud] Caught exception while retrieving document: {}", e.what());
        platform::log("{}", kRetrieveMethod);
        answer(nullptr, exceptionError(e));
    }
}

// There is no completion here. A bad name, a missing token or an exception all give nullptr, and
// the returned object is never opened.
std::shared_ptr<iCloudDocument> iCloud::retrieveCloudDocumentObjectWithName(const std::string& name) {
    verbose("[iCloud] Retrieving iCloudDocument object with name: {}", name);
    auto folder = folderForName(name, nullptr);
    if (!folder) return nullptr;
    try {
        Path url = *folder / name;
        auto document = std::make_shared<iCloudDocument>(url);
        if (files::exists(url))
            verbose("[iCloud] The document, {}, exists and will be returned as an iCloudDocument object", name);
        else
            verbose("[iCloud] The document, {}, does not exist but will be returned as an empty iCloudDocument object",
                    name);
        return document;
    } catch (const std::exception& e) {
        platform::log("[iCloud] Caught exception while retrieving document: {}", e.what());
        platform::log("{}", kRetrieveObjectMethod);
        return nullptr;
    }
}

// ---------------------------------------------------------------- uploads and eviction

void iCloud::uploadLocalOfflineDocumentsWithRepeatingHandler(FileHandler handler, std::function<void()> completion) {
    verbose("[iCloud] Beginning local file upload to iCloud. This process may take a long time.");
    // With no token this returns without calling either the handler or the completion.
    auto folder = guardedDocumentsFolder();
    if (!folder) return;
    DispatchQueue::global().async([self = shared_from_this(), folder = *folder, handler, completion] {
        // Queues each per-file outcome to the main queue under the file's name. An empty handler
        // is skipped there.
        auto report = [handler](std::string name, MaybeError error) {
            onMain([handler, name, error] {
                if (handler) handler(name, error);
            });
        };
        auto local = localDocumentsFolder();
        std::vector<std::string> names;
        // A missing or unreadable local folder gives an empty list. The loop is then skipped and
        // only the completion runs.
        if (local) names = files::contentsOfDirectory(*local).value_or(std::vector<std::string>{});
        self->verbose("[iCloud] Files stored locally available for uploading: {}", describeNames(names));
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& name = names[i];
            if (isDownloadStore(name)) {
                self->verbose("[iCloud] {} belongs to the download store and stays on this device", name);
                continue;
            }
            // Names starting with a dot are reported with code 520 and the name under
            // kFileNameKey, and they are not moved.
            if (name.starts_with('.')) {
                report(name, makeError(std::string(kHiddenFileText), 520, kFileNameKey, name));
                continue;
            }
            Path cloud = folder / name;
            // The conflict is settled right here on this background thread. The handler hears only
            // of failures and of the local-newer overwrite.
            if (files::exists(cloud)) {
                self->resolveUploadConflict(
                    Conflict{name, *local / name, cloud, true, kBatchUploadRoutine,
                             [report, name](MaybeError error) { report(name, error); }});
                continue;
            }
            // The count starts at 0, so the first file logs "0 out of N".
            self->verbose("[iCloud] Uploading {} to iCloud ({} out of {})", name, i, names.size());
            // Moves the local file into the iCloud folder. Success is reported with no error.
            auto moved = Ubiquity::setUbiquitous(true, *local / name, cloud);
            if (moved) {
                report(name, std::nullopt);
            } else {
                platform::log("[iCloud] Error while uploading document from local directory: {}",
                              moved.error().description());
                report(name, moved.error());
            }
        }
        self->verbose("[iCloud] Finished uploading all local files to iCloud");
        // Queued after every report made in the loop. A local-newer overwrite reports when its
        // save finishes, which can be after this.
        onMain([completion] {
            if (completion) completion();
        });
    });
}

void iCloud::uploadLocalDocumentToCloudWithName(const std::string& name, ErrorCompletion completion) {
    verbose("[iCloud] Attempting to upload document, {}", name);
    auto folder = folderForName(name, [&](const Error& e) {
        if (completion) completion(e);
    });
    if (!folder) return;
    // With no local folder the completion gets ENOENT directly, without going through the main
    // queue.
    auto local = localDocumentsFolder();
    if (!local) {
        if (completion) completion(noLocalFolderError());
        return;
    }
    // The local path is the local Documents folder joined with the name; the name in iCloud is the
    // same.
    uploadOne(*folder, *local / name, name, kUploadByNameRoutine, std::move(completion));
}

void iCloud::uploadLocalDocumentToCloudWithPath(const std::string& path, ErrorCompletion completion) {
    verbose("[iCloud] Attempting to upload document, {}", path);
    auto folder = guardedDocumentsFolder();
    if (!folder) return;
    if (path.empty()) {
        verbose("[iCloud] Specified document path must not be empty");
        if (completion) completion(makeError(std::string(kEmptyPathText), 1));
        return;
    }
    // The last part of the path, as displayName gives it, becomes the name in iCloud. It must pass
    // checkName, and the whole path must hold no NUL.
    std::string cloudName = files::displayName(path);
    if (checkName(cloudName) != NameProblem::None || path.find('\0') != std::string::npos) {
        verbose("[iCloud] Specified document path must not be empty");
        if (completion) completion(nameError(NameProblem::Invalid));
        return;
    }
    uploadOne(*folder, path, cloudName, kUploadByPathRoutine, std::move(completion));
}

void iCloud::uploadOne(const Path& folder, const Path& local, const std::string& cloudName, const char* routine,
                       ErrorCompletion completion) {
    // The cloud path is formed before the block is queued. All outcomes go through answerOnMain.
    DispatchQueue::global().async([self = shared_from_this(), cloud = folder / cloudName, local, cloudName, routine,
                                   completion] {
        auto report = [completion](MaybeError error) { answerOnMain(completion, error); };
        if (files::exists(cloud)) {
            // A single upload reports every outcome of the conflict, successes included.
            self->resolveUploadConflict(Conflict{cloudName, local, cloud, false, routine, report});
        } else {
            self->verbose("[iCloud] Uploading {} to iCloud", local.string());
            auto moved = Ubiquity::setUbiquitous(true, local, cloud);
            if (moved) {
                report(std::nullopt);
            } else {
                platform::log("[iCloud] Error while uploading document from local directory: {}",
                              moved.error().description());
                report(moved.error());
            }
        }
        self->verbose("[iCloud] Finished uploading local file to iCloud");
    });
}

void iCloud::resolveUploadConflict(const Conflict& c) {
    verbose("[iCloud] Conflict between local file and remote file, attempting to automatically resolve");
    // Both copies are read whole into memory before any decision is made.
    auto local = readCopy(c.local);
    auto cloud = readCopy(c.cloud);
    if (!local || !cloud) {
        // When both reads fail, the local error is reported.
        Error error = local ? cloud.error() : local.error();
        platform::log("[iCloud] Error while uploading document from local directory: {}", error.description());
        c.report(error);
        return;
    }
    // The local copy loses: it is removed; only a single upload hears of
    // the success, everybody of a failure.
    auto removeLocal = [&c] {
        // Captures c by reference, which holds because it runs only within this call.
        auto removed = files::remove(c.local);
        if (!removed) {
            platform::log("[iCloud] Error deleting {}.", urlText(c.local));
            platform::log("{}", removed.error().description());
            c.report(removed.error());
        } else if (!c.batch) {
            c.report(std::nullopt);
        }
    };
    // Example: the iCloud file has date 5 and the local one date 3, giving CloudNewer, so the
    // local copy is removed. A local date of 7 gives LocalNewer and leads to the overwrite below.
    switch (settleConflict(c.cloud, *cloud, c.local, *local, kUploadConflictTexts)) {
        case Settled::CloudNewer:
        case Settled::SameContents:
            removeLocal();
            return;
        case Settled::Undecided:
            // Nothing was moved: a single upload says so.
            if (!c.batch) c.report(alreadyExistsError(c.name, c.cloud));
            return;
        case Settled::LocalNewer:
            break;
    }
    // The overwrite saves a new document at the iCloud path with the local bytes. The local file
    // stays in place on this path.
    auto document = std::make_shared<iCloudDocument>(c.cloud);
    document->setContents(local->bytes);
    // Built in advance with code 110. kFileNameKey holds the name for a batch and the local path
    // for a single upload.
    Error failure =
        makeError(fmt::format("{} error while saving the document, {}, to iCloud", c.routine, urlText(c.cloud)), 110,
                  kFileNameKey, c.batch ? c.name : c.local.string());
    // The save is started on the main queue. c and failure are captured by value, so the Conflict
    // may be gone by then.
    onMain([document, c, failure] {
        document->saveToURL(c.cloud, UIDocument::SaveOperation::ForOverwriting, [document, c, failure](bool saved) {
            if (!saved) {
                platform::log("[iCloud] Error while overwriting old iCloud file: {}", c.routine);
                c.report(failure);
                return;
            }
            // The close result decides the report, which is made once either way.
            document->closeWithCompletionHandler(
                [c, failure](bool closed) { c.report(closed ? MaybeError() : MaybeError(failure)); });
        });
    });
}

void iCloud::evictCloudDocumentWithName(const std::string& name, ErrorCompletion completion) {
    verbose("[iCloud] Attempting to evict iCloud document, {}", name);
    auto folder = folderForName(name, [&](const Error& e) {
        if (completion) completion(e);
    });
    if (!folder) return;
    auto local = localDocumentsFolder();
    if (!local) {
        if (completion) completion(noLocalFolderError());
        return;
    }
    DispatchQueue::global().async([self = shared_from_this(), name, cloud = *folder / name, target = *local / name,
                                   completion] {
        // A local file of the same name sends the eviction down the conflict path instead of the
        // move.
        if (files::exists(target)) {
            self->resolveEvictionConflict(name, cloud, target, completion);
            return;
        }
        self->verbose("[iCloud] Evicting {} from iCloud", target.string());
        // Moves the file out of the iCloud folder to the local target.
        auto moved = Ubiquity::setUbiquitous(false, cloud, target);
        if (moved) {
            answerOnMain(completion, std::nullopt);
            self->verbose("[iCloud] Finished evicting iCloud document. Successfully moved to local storage.");
            return;
        }
        platform::log("[iCloud] Error while evicting document from local directory: {}", moved.error().description());
        answerOnMain(completion, moved.error());
    });
}

void iCloud::resolveEvictionConflict(const std::string& name, const Path& cloudFile, const Path& localFile,
                                     const ErrorCompletion& completion) {
    verbose("[iCloud] Conflict between local file and remote file, attempting to automatically resolve");
    // Both copies are read whole. When both reads fail, the local error is reported.
    auto cloud = readCopy(cloudFile);
    auto local = readCopy(localFile);
    if (!local || !cloud) {
        Error error = local ? cloud.error() : local.error();
        platform::log("[iCloud] Error while evicting document from local directory: {}", error.description());
        answerOnMain(completion, error);
        return;
    }
    // The iCloud copy loses: it is deleted as deleteDocumentWithName does.
    auto deleteCloudCopy = [self = shared_from_this(), name, localFile, completion] {
        // The delete checks the name again and runs on its own queue. Its outcome is passed to the
        // completion unchanged, with no extra hop.
        self->deleteDocumentWithName(name, [localFile, completion](MaybeError error) {
            if (error) {
                platform::log("[iCloud] Error deleting {}.", urlText(localFile));
                platform::log("{}", error->description());
            }
            if (completion) completion(error);
        });
    };
    // Example: the local file has date 7 and the iCloud one date 5, giving LocalNewer, so the
    // iCloud copy is deleted and the local file is kept.
    switch (settleConflict(cloudFile, *cloud, localFile, *local, kEvictionConflictTexts)) {
        case Settled::LocalNewer:
        case Settled::SameContents:
            deleteCloudCopy();
            return;
        case Settled::Undecided:
            // Nothing was moved: the local file of that name is still there.
            answerOnMain(completion, alreadyExistsError(name, localFile));
            return;
        case Settled::CloudNewer:
            break;
    }
    // The iCloud copy is newer, so the local file is overwritten atomically with its bytes and the
    // iCloud copy stays.
    if (files::writeAtomically(localFile, cloud->bytes)) {
        answerOnMain(completion, std::nullopt);
        return;
    }
    platform::log("[iCloud] Failed to overwrite file at URL: {}", urlText(localFile));
    answerOnMain(completion, fileURLError(std::string(kOverwriteLocalText), 100, localFile));
}

iCloud::Settled iCloud::settleConflict(const Path& cloudFile, const Copy& cloud, const Path& localFile,
                                       const Copy& local, const ConflictTexts& texts) {
    // Only dates, then bytes, are compared. Equal dates with equal bytes count as settled; equal
    // dates with different bytes go to the delegate.
    if (cloud.modified > local.modified) {
        platform::log("{}", texts.cloudNewer);
        return Settled::CloudNewer;
    }
    if (local.modified > cloud.modified) {
        platform::log("{}", texts.localNewer);
        return Settled::LocalNewer;
    }
    platform::log("{}", texts.sameDate);
    // Whole-content equality of the two byte buffers.
    if (local.bytes == cloud.bytes) {
        platform::log("{}", texts.sameContents);
        return Settled::SameContents;
    }
    platform::log("{}", texts.undecided);
    // The delegate is told synchronously, before Undecided is returned.
    tellConflict(cloudFile, cloud.bytes, cloud.modified, localFile, local.bytes, local.modified);
    return Settled::Undecided;
}

void iCloud::tellConflict(const Path& cloudFile, const Data& cloudBytes, Date cloudDate, const Path& localFile,
                          const Data& localBytes, Date localDate) {
    // With no delegate the conflict is only logged.
    auto d = delegate();
    if (!d) return;
    Value cloud = conflictDictionary(cloudBytes, cloudFile, cloudDate);
    Value local = conflictDictionary(localBytes, localFile, localDate);
    // The newer conflict method is tried first. The older one is asked only when the first returns
    // false, and a true answer from it logs a warning.
    if (d->iCloudFileConflictBetweenCloudFile(cloud, local)) return;
    if (d->iCloudFileUploadConflictWithCloudFile(cloud, local))
        platform::log("[iCloud] WARNING: iCloudFileUploadConflictWithCloudFile:andLocalFile is deprecated and will "
                      "become unavailable in a future version. Use iCloudFileConflictBetweenCloudFile:andLocalFile "
                      "instead.");
}

// ---------------------------------------------------------------- delete, rename, duplicate, share

void iCloud::deleteDocumentWithName(const std::string& name, ErrorCompletion completion) {
    verbose("[iCloud] Attempting to delete document");
    auto folder = folderForName(name, [&](const Error& e) {
        if (completion) completion(e);
    });
    if (!folder) return;
    Path url = *folder / name;
    try {
        // The existence check is synchronous. A missing file gets a 404 through the main queue.
        if (!files::exists(url)) {
            platform::log("[iCloud] File not found: {}", name);
            answerOnMain(completion, notFoundError(name, url));
            return;
        }
        verbose("[iCloud] File exists, attempting to delete it");
    } catch (const std::exception& e) {
        platform::log("[iCloud] Caught exception while deleting file: {}", e.what());
        platform::log("{}", kDeleteMethod);
        answerOnMain(completion, exceptionError(e));
        return;
    }
    DispatchQueue::global().async([self = shared_from_this(), url, completion] {
        MaybeError failure;
        // Removal runs under a file coordinator for deleting. When coordination itself fails, its
        // error replaces any removal error.
        NSFileCoordinator coordinator;
        auto coordinated = coordinator.coordinateWritingItemAtURL(
            url, NSFileCoordinator::WritingOptions::ForDeleting, [&](const Path& file) {
                if (auto removed = Ubiquity::removeItem(file); !removed) failure = removed.error();
            });
        if (!coordinated) failure = coordinated.error();
        if (failure) {
            platform::log("[iCloud] An error occurred while deleting the document: {}", failure->description());
            answerOnMain(completion, failure);
            return;
        }
        self->verbose("[iCloud] The document has been deleted");
        // updateFiles runs on the main queue first, so previousQueryResults is fresh before the
        // completion. Its delegate call is queued and arrives after the completion.
        onMain([self, completion] {
            self->updateFiles();
            if (completion) completion(std::nullopt);
        });
    });
}

// Shared check for rename and duplicate: both names valid, source present, target absent. Name
// errors reach the completion directly; existence errors go through the main queue. Example:
// renaming to an existing "b.txt" gives 512 with that file's URL.
std::optional<std::pair<iCloud::Path, iCloud::Path>> iCloud::checkOldAndNewName(const std::string& name,
                                                                                const std::string& newName,
                                                                                const ErrorCompletion& completion) {
    auto folder = guardedDocumentsFolder();
    if (!folder) return std::nullopt;
    NameProblem problem = checkName(name);
    // The second name is checked only when the first passes, so the first problem found wins.
    if (problem == NameProblem::None) problem = checkName(newName);
    if (problem != NameProblem::None) {
        verbose("[iCloud] Specified document name must not be empty");
        if (completion) completion(nameError(problem));
        return std::nullopt;
    }
    Path from = *folder / name;
    Path to = *folder / newName;
    if (!files::exists(from)) {
        platform::log("[iCloud] File does not exist at path: {}", urlText(from));
        answerOnMain(completion, notFoundError(name, from));
        return std::nullopt;
    }
    if (files::exists(to)) {
        platform::log("[iCloud] File already exists at path: {}", urlText(to));
        answerOnMain(completion, alreadyExistsError(newName, to));
        return std::nullopt;
    }
    return std::pair{from, to};
}

void iCloud::renameOriginalDocument(const std::string& name, const std::string& newName,
                                    ErrorCompletion completion) {
    verbose("[iCloud] Attempting to rename document, {}, to the new name: {}", name, newName);
    auto paths = checkOldAndNewName(name, newName, completion);
    if (!paths) return;
    auto [from, to] = *paths;
    verbose("[iCloud] Files passed existence check, preparing to rename");
    DispatchQueue::global().async([self = shared_from_this(), name, newName, from, to, completion] {
        MaybeError failure;
        NSFileCoordinator coordinator;
        // The move runs under a coordinator, with the source marked for moving and the target for
        // replacing.
        auto coordinated = coordinator.coordinateWritingItemAtURL(
            from, NSFileCoordinator::WritingOptions::ForMoving, to, NSFileCoordinator::WritingOptions::ForReplacing,
            [&](const Path& source, const Path& destination) {
                self->verbose("[iCloud] Renaming Files");
                // Never over a file that appeared meanwhile.
                if (auto moved = Ubiquity::moveItem(source, destination); !moved) failure = moved.error();
            });
        // A coordination error replaces any move error.
        if (!coordinated) failure = coordinated.error();
        if (!failure) {
            self->verbose("[iCloud] Renamed Files");
            answerOnMain(completion, std::nullopt);
            return;
        }
        platform::log("[iCloud] Failed to rename file, {}, to new name: {}. Error: {}", name, newName,
                      failure->description());
        answerOnMain(completion, failure);
    });
}

void iCloud::duplicateOriginalDocument(const std::string& name, const std::string& newName,
                                       ErrorCompletion completion) {
    verbose("[iCloud] Attempting to duplicate document, {}", name);
    auto paths = checkOldAndNewName(name, newName, completion);
    if (!paths) return;
    auto [from, to] = *paths;
    verbose("[iCloud] Files passed existence check, preparing to duplicate");
    DispatchQueue::global().async([self = shared_from_this(), name, newName, from, to, completion] {
        self->verbose("[iCloud] Duplicating Files");
        // The copy runs without a file coordinator.
        auto copied = files::copy(from, to, false);
        if (copied) {
            self->verbose("[iCloud] Duplicated Files");
            answerOnMain(completion, std::nullopt);
            return;
        }
        platform::log("[iCloud] Failed to duplicate file, {}, with new name: {}. Error: {}", name, newName,
                      copied.error().description());
        answerOnMain(completion, copied.error());
    });
}

std::optional<platform::URL> iCloud::shareDocumentWithName(const std::string& name, ShareCompletion completion) {
    verbose("[iCloud] Attempting to share document");
    // A bad name calls the completion directly. A missing file and an exception go through the
    // main queue.
    auto folder = folderForName(name, [&](const Error& e) {
        if (completion) completion(std::nullopt, std::nullopt, e);
    });
    if (!folder) return std::nullopt;
    auto answer = [completion](std::optional<platform::URL> url, std::optional<Date> expiry, MaybeError error) {
        onMain([completion, url, expiry, error] {
            if (completion) completion(url, expiry, error);
        });
    };
    Path url = *folder / name;
    try {
        if (!files::exists(url)) {
            platform::log("[iCloud] File not found: {}", name);
            answer(std::nullopt, std::nullopt, notFoundError(name, url));
            return std::nullopt;
        }
        verbose("[iCloud] File exists, preparing to share it");
    } catch (const std::exception& e) {
        platform::log("[iCloud] Caught exception while sharing file: {}", e.what());
        platform::log("{}", kShareMethod);
        answer(std::nullopt, std::nullopt, exceptionError(e));
        return std::nullopt;
    }
    DispatchQueue::global().async([self = shared_from_this(), url, answer] {
        // A link gives both the URL and its expiration date. A failure gives neither, only the
        // error.
        auto link = Ubiquity::URLForPublishingUbiquitousItem(url);
        self->verbose("[iCloud] Shared iCloud document");
        if (link)
            answer(link->url, link->expirationDate, std::nullopt);
        else
            answer(std::nullopt, std::nullopt, link.error());
    });
    // The link is known only later, in the completion.
    return std::nullopt;
}

// ---------------------------------------------------------------- questions about one file

std::optional<iCloud::Path> iCloud::existingFile(const std::string& name) {
    // Gives nullopt with no token, a bad name or a missing file. None of these is logged or
    // reported.
    auto folder = guardedDocumentsFolder();
    if (!folder || checkName(name) != NameProblem::None) return std::nullopt;
    Path url = *folder / name;
    if (!files::exists(url)) return std::nullopt;
    return url;
}

std::optional<platform::files::FileAttributes> iCloud::attributesOf(const std::string& name, bool logMissing) {
    if (!quickCloudCheck()) return std::nullopt;
    auto url = existingFile(name);
    // The default Expected is used only when url is empty. The test below needs both a file and
    // its attributes.
    auto attributes = url ? files::attributes(*url) : platform::Expected<files::FileAttributes>();
    if (url && attributes) return *attributes;
    if (logMissing) platform::log("[iCloud] File not found: {}", name);
    return std::nullopt;
}

std::optional<std::uint64_t> iCloud::fileSize(const std::string& name) {
    auto attributes = attributesOf(name, true);
    return attributes ? std::optional<std::uint64_t>(attributes->size) : std::nullopt;
}

std::optional<Date> iCloud::fileModifiedDate(const std::string& name) {
    auto attributes = attributesOf(name, true);
    return attributes ? std::optional<Date>(attributes->modificationDate) : std::nullopt;
}

std::optional<Date> iCloud::fileCreatedDate(const std::string& name) {
    // Passes false, so a missing file stays silent here, unlike size and modification date.
    auto attributes = attributesOf(name, false);
    return attributes ? std::optional<Date>(attributes->creationDate) : std::nullopt;
}

bool iCloud::doesFileExistInCloud(const std::string& name) { return existingFile(name).has_value(); }

std::optional<std::vector<iCloud::Path>> iCloud::listCloudFiles() {
    auto folder = guardedDocumentsFolder();
    if (!folder) return std::nullopt;
    verbose("[iCloud] Getting list of iCloud documents");
    std::vector<Path> urls;
    // A folder that cannot be listed gives an empty vector. nullopt comes only when there is no
    // token.
    for (const std::string& name : files::contentsOfDirectory(*folder).value_or(std::vector<std::string>{}))
        urls.push_back(*folder / name);
    verbose("[iCloud] Retrieved list of iCloud documents");
    return urls;
}

// The completion is called synchronously in every case. The state comes from a new, unopened
// document object.
void iCloud::documentStateForFile(const std::string& name, StateCompletion completion) {
    auto folder = folderForName(name, [&](const Error& e) {
        if (completion) completion(std::nullopt, std::string(), e);
    });
    if (!folder) return;
    Path url = *folder / name;
    if (!files::exists(url)) {
        platform::log("[iCloud] File not found: {}", name);
        if (completion) completion(std::nullopt, "No document available", notFoundError(name, url));
        return;
    }
    auto document = std::make_shared<iCloudDocument>(url);
    if (completion) completion(document->documentState(), document->stateDescription(), std::nullopt);
}

// ---------------------------------------------------------------- versions and monitoring

std::optional<std::vector<NSFileVersion::Pointer>> iCloud::findUnresolvedConflictingVersionsOfFile(
    const std::string& name) {
    verbose("[iCloud] Preparing to find all version conflicts for {}", name);
    auto folder = folderForName(name, nullptr);
    if (!folder) return std::nullopt;
    try {
        verbose("[iCloud] Checking for existance of {}", name);
        Path url = *folder / name;
        // A file with no current version is treated as missing.
        auto current = NSFileVersion::currentVersionOfItemAtURL(url);
        if (!current) {
            platform::log("[iCloud] File not found: {}", name);
            return std::nullopt;
        }
        verbose("[iCloud] {} exists at the correct path, proceeding to find the conflicts", name);
        // The current version comes first, followed by every other version of the file.
        std::vector<NSFileVersion::Pointer> versions{current};
        for (auto& other : NSFileVersion::otherVersionsOfItemAtURL(url)) versions.push_back(other);
        return versions;
    } catch (const std::exception& e) {
        platform::log("{}", e.what());
        return std::nullopt;
    }
}

void iCloud::resolveConflictForFile(const std::string& name, const NSFileVersion::Pointer& version) {
    verbose("[iCloud] Preparing to resolve version conflict for {}", name);
    auto folder = folderForName(name, nullptr);
    if (!folder) return;
    try {
        verbose("[iCloud] Checking for existance of {}", name);
        Path url = *folder / name;
        auto current = NSFileVersion::currentVersionOfItemAtURL(url);
        if (!current) {
            platform::log("[iCloud] File not found: {}", name);
            return;
        }
        verbose("[iCloud] {} exists at the correct path, proceeding to resolve the conflict", name);
        // With no chosen version, or the current one chosen, nothing is replaced and the other
        // versions are simply removed.
        if (version && !(*version == *current)) {
            // The other versions go only once the chosen one is in place.
            if (auto replaced = version->replaceItemAtURL(url); !replaced) {
                platform::log("[iCloud] Could not put the chosen version of {} in place; its versions are kept: {}",
                              name, replaced.error().description());
                return;
            }
        }
        (void)NSFileVersion::removeOtherVersionsOfItemAtURL(url);
        verbose("[iCloud] Removing all unresolved other versions of {}", name);
        // Every remaining unresolved conflict version is marked resolved; the results are not
        // checked.
        for (auto& conflict : NSFileVersion::unresolvedConflictVersionsOfItemAtURL(url)) (void)conflict->setResolved(true);
        verbose("[iCloud] Finished resolving conflicts for {}", name);
    } catch (const std::exception& e) {
        platform::log("{}", e.what());
    }
}

bool iCloud::monitorDocumentStateForFile(const std::string& name, const void* target,
                                         std::function<void(const Notification&)> handler) {
    verbose("[iCloud] Preparing to monitor for changes to {}", name);
    auto folder = folderForName(name, nullptr);
    if (!folder) return false;
    try {
        verbose("[iCloud] Checking for existance of {}", name);
        Path url = *folder / name;
        if (!files::exists(url)) {
            platform::log("[iCloud] File not found: {}", name);
            return false;
        }
        // The document object is kept in the slot, but it is never opened.
        auto document = std::make_shared<iCloudDocument>(url);
        // Any document object of the file reports its state changes, not only
        // this one (which nobody opens).
        auto token = notificationCenter().addObserver(
            std::string(platform::kUIDocumentStateChangedNotification), nullptr,
            [file = url.string(), handler](const Notification& n) {
                // The file URL in the notification is compared as text with this path, so only
                // this file's changes reach the handler.
                if (handler && n.userInfo[platform::kUIDocumentFileURLKey].toString() == file) handler(n);
            });
        platform::NotificationCenter::Token replaced;
        {
            std::lock_guard lock(mutex_);
            // Each name and target pair has one slot, created on first use. A second call replaces
            // the old observer only after the new one is in place.
            Monitor& slot = monitors_[{name, target}];
            replaced = slot.token;
            slot = Monitor{document, token};
        }
        // The old observer is removed outside the lock.
        if (replaced) notificationCenter().removeObserver(replaced);
        verbose("[iCloud] Now successfully monitoring for changes to {} on {}", name, fmt::ptr(target));
        return true;
    } catch (const std::exception& e) {
        platform::log("{}", e.what());
        return false;
    }
}

bool iCloud::stopMonitoringDocumentStateChangesForFile(const std::string& name, const void* target) {
    verbose("[iCloud] Preparing to stop monitoring document changes to {}", name);
    auto folder = folderForName(name, nullptr);
    if (!folder) return false;
    try {
        verbose("[iCloud] Checking for existance of {}", name);
        if (!files::exists(*folder / name)) {
            platform::log("[iCloud] File not found: {}", name);
            return false;
        }
        platform::NotificationCenter::Token token;
        {
            std::lock_guard lock(mutex_);
            // Returns true even when no monitor was registered for the pair.
            auto it = monitors_.find({name, target});
            if (it != monitors_.end()) {
                token = it->second.token;
                monitors_.erase(it);
            }
        }
        if (token) notificationCenter().removeObserver(token);
        verbose("[iCloud] Stopped monitoring document state changes to {}", name);
        return true;
    } catch (const std::exception& e) {
        platform::log("[iCloud] Exception while attempting to stop monitoring document state changes to {}", e.what());
        return false;
    }
}

// ---------------------------------------------------------------- old entry points

namespace {
void warnSixTimes(std::string_view line) {
    // Each warning is written as six identical lines.
    for (int i = 0; i < 6; ++i) platform::log("{}", line);
}
}  // namespace

std::optional<std::vector<iCloud::Path>> iCloud::getListOfCloudFiles() {
    warnSixTimes("[iCloud] WARNING: getListOfCloudFiles is deprecated and will become unavailable in a future "
                 "version. Use [- listCloudFiles] instead. This method will return nil.");
    // Always gives nullopt; nothing is listed.
    return std::nullopt;
}

void iCloud::saveChangesToDocumentWithName(const std::string& name, const Data& content,
                                           DocumentCompletion completion) {
    warnSixTimes("[iCloud] WARNING: saveChangesToDocumentWithName:withContent:completion: is deprecated and will "
                 "become unavailable in version 8.0. Use [- saveAndCloseDocumentWithName:withContent:completion:] "
                 "instead.");
    // Forwards to saveAndCloseDocumentWithName with the same arguments.
    saveAndCloseDocumentWithName(name, content, std::move(completion));
}

void iCloud::uploadLocalOfflineDocumentsWithDelegate(const std::weak_ptr<iCloudDelegate>&) {
    // Only logs the warning: nothing is uploaded and the delegate is not used.
    warnSixTimes("[iCloud] WARNING: uploadLocalOfflineDocumentsWithDelegate: is deprecated and will become "
                 "unavailable in version 8.0. Use [- uploadLocalOfflineDocuments] instead.");
}

void iCloud::updateFilesWithDelegate(const std::weak_ptr<iCloudDelegate>&) {
    // Only logs the warning; no update is made.
    warnSixTimes("[iCloud] WARNING: updateFilesWithDelegate: is deprecated and will become unavailable in version "
                 "8.0. Use [- updateFiles] instead.");
}
