#pragma once

// The download store's stack, made on first use: the model merged from the
// application bundle's models, a coordinator with the store
// "Download.sqlite" in the Documents folder (migrated automatically when the
// model gained attributes), and a context on it. Each download screen owns
// one; two stacks may share the file.
//
// A record that says running while no download of this process runs it (the
// process that ran it ended) is set back to not running when the context is
// made, so that it can be started again; the temporary files such a
// process left in tmp/ are removed.
//
// A store that cannot be opened is logged ("CoreData Error: cannot open
// <path>: <error>") and leaves a coordinator without a store: its context
// fetches nothing and cannot save. Without a model there is no coordinator
// and no context.

#include <filesystem>
#include <memory>

#include "platform/store/NSManagedObjectContext.h"
#include "platform/store/NSManagedObjectModel.h"
#include "platform/store/NSPersistentStoreCoordinator.h"

class DownloadStack {
public:
    std::shared_ptr<const platform::NSManagedObjectModel> managedObjectModel();
    std::shared_ptr<platform::NSPersistentStoreCoordinator> persistentStoreCoordinator();
    std::shared_ptr<platform::NSManagedObjectContext> managedObjectContext();

    // Documents/Download.sqlite of the open application home.
    static std::filesystem::path storePath();

private:
    void clearStaleRunningFlags();
    void removeStaleTemporaryFiles();

    bool triedModel_ = false;
    std::shared_ptr<const platform::NSManagedObjectModel> model_;
    std::shared_ptr<platform::NSPersistentStoreCoordinator> coordinator_;
    std::shared_ptr<platform::NSManagedObjectContext> context_;
};
