/*
 * Builds the download store lazily as a chain: the model, then a coordinator over it with one
 * SQLite store in Documents, then a context on that coordinator. Creating the context also clears
 * running flags and temporary files that no live or queued worker owns, so the lists start from
 * the manager's actual state. Each member is built once, and a missing model leaves the
 * coordinator and context null.
 */
#include "DownloadStack.h"

#include <set>

#include "Download.h"
#include "ZTDownloadManager.h"
#include "platform/ApplicationHome.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/store/CoreDataErrors.h"

using namespace platform;

std::filesystem::path DownloadStack::storePath() { return ApplicationHome::documents() / Download::kStoreFileName; }

std::shared_ptr<const NSManagedObjectModel> DownloadStack::managedObjectModel() {
    // Tried once; a model that fails to load is logged, and later calls return null without
    // retrying.
    if (!triedModel_) {
        triedModel_ = true;
        Download::registerClasses();
        auto model = NSManagedObjectModel::mergedModelFromBundles({&Bundle::main()});
        if (model)
            model_ = *model;
        else
            log("CoreData Error: no model: {}", model.error().description());
    }
    return model_;
}

std::shared_ptr<NSPersistentStoreCoordinator> DownloadStack::persistentStoreCoordinator() {
    if (coordinator_) return coordinator_;
    auto model = managedObjectModel();
    if (!model) return nullptr;
    coordinator_ = std::make_shared<NSPersistentStoreCoordinator>(model);
    // An older store is migrated with an inferred mapping when it is opened.
    Value options = Value::dictionary({{std::string(NSMigratePersistentStoresAutomaticallyOption), Value(true)},
                                       {std::string(NSInferMappingModelAutomaticallyOption), Value(true)}});
    auto store = coordinator_->addPersistentStoreWithType(NSSQLiteStoreType, "", storePath(), options);
    // A store that fails to open is logged, but the coordinator is still kept and returned.
    if (!store) log("CoreData Error: cannot open {}: {}", storePath().string(), store.error().description());
    return coordinator_;
}

std::shared_ptr<NSManagedObjectContext> DownloadStack::managedObjectContext() {
    if (context_) return context_;
    auto coordinator = persistentStoreCoordinator();
    if (!coordinator) return nullptr;
    context_ = NSManagedObjectContext::create();
    context_->setPersistentStoreCoordinator(coordinator);
    // Runs after context_ is set, because the cleanup fetches and saves through it.
    clearStaleRunningFlags();
    removeStaleTemporaryFiles();
    return context_;
}

void DownloadStack::removeStaleTemporaryFiles() {
    if (!ApplicationHome::isOpen()) return;
    std::set<std::string> owned;
    auto manager = ZTDownloadManager::defaultManager();
    for (const auto* list : {&manager->liveWorkers(), &manager->queue()})
        for (const auto& worker : *list)
            if (auto file = std::dynamic_pointer_cast<ZTDownloadFileWorker>(worker))
                owned.insert(file->temporaryFileName());
    auto names = files::contentsOfDirectory(ApplicationHome::temporaryDirectory());
    if (!names) return;
    for (const auto& name : *names) {
        auto path = ApplicationHome::temporaryDirectory() / name;
        // Removed only if the name has the workers' prefix, no live or queued worker owns the
        // file, and it is a regular file.
        if (name.starts_with(ZTDownloadFileWorker::kTemporaryFilePrefix) && !owned.contains(path.string()) &&
            files::typeOf(path) == files::FileType::Regular)
            (void)files::remove(path);
    }
}

void DownloadStack::clearStaleRunningFlags() {
    auto request = NSFetchRequest::fetchRequestWithEntityName(std::string(Download::kEntityName));
    request.predicate = NSPredicate::equals("running", Value(true));
    auto running = context_->executeFetchRequest(request);
    if (!running || running->empty()) return;
    auto manager = ZTDownloadManager::defaultManager();
    std::size_t cleared = 0;
    for (const auto& object : *running) {
        auto record = Download::cast(object);
        // A record some worker still has keeps its running flag; a flag with no worker behind it
        // is reset.
        if (!record || manager->workerForDownload(record)) continue;
        record->setRunning(false);
        ++cleared;
    }
    // Saved only when a flag changed, and a failed save is only logged.
    if (cleared == 0) return;
    auto saved = context_->save();
    if (!saved) log("CoreData Error: {}", saved.error().description());
}
