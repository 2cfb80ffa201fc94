#pragma once

// The delegates of operations. An operation's delegate may be any of the
// three; the library asks which one it is before it sends a progress report.
// Delegates are held without being owned.

#include "LiveOperationProgress.h"
#include "platform/Error.h"
#include "platform/Value.h"

class LiveOperation;

class LiveOperationDelegate {
public:
    virtual ~LiveOperationDelegate() = default;
    virtual void liveOperationSucceeded(LiveOperation& operation) = 0;
    // Optional: without it a failure goes unheard.
    virtual void liveOperationFailed(const platform::Error& error, LiveOperation& operation) {}
};

class LiveDownloadOperationDelegate : public virtual LiveOperationDelegate {
public:
    // The bytes collected so far of the total ("Content-Length"), and the
    // bytes that just arrived.
    virtual void liveDownloadOperationProgressed(const LiveOperationProgress& progress, const platform::Data& receivedData,
                                                 LiveOperation& operation) = 0;
};

class LiveUploadOperationDelegate : public virtual LiveOperationDelegate {
public:
    virtual void liveUploadOperationProgressed(const LiveOperationProgress& progress, LiveOperation& operation) = 0;
};
