#pragma once

// Told by an iCloudDocument of the errors it meets. Optional.

#include "platform/Error.h"

class iCloudDocumentDelegate {
public:
    virtual ~iCloudDocumentDelegate() = default;
    virtual void iCloudDocumentErrorOccured(const platform::Error& error) {}
};
