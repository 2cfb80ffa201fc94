#pragma once

// What the download screen needs of each of its two list screens (the queue
// of downloads not yet done, the history of finished ones): the context to
// read the records from, and a fetch that reads them again and reloads the
// list. The list screens are view controllers that also adopt this.

#include <memory>

#include "platform/store/NSManagedObjectContext.h"

class DownloadListScreen {
public:
    virtual ~DownloadListScreen() = default;
    virtual void setManagedObjectContext(std::shared_ptr<platform::NSManagedObjectContext> context) = 0;
    virtual void fetch() = 0;
};
