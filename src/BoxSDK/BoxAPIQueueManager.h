#pragma once

// Puts the library's operations on operation queues so that token requests
// go ahead of the work that needs their tokens.
//
// While a token request (BoxAPIOAuth2ToJSONOperation) is queued or running,
// it is a dependency of every other operation enqueued after it, and when it
// is enqueued it becomes a dependency of every other operation still waiting
// in the manager's queues; operations already executing are left alone (they
// went out with the old token). The manager follows each token request until
// its BoxOAuth2OperationDidComplete notification. Enqueueing and that
// bookkeeping run under the session's lock; adding a dependency runs under
// the global "Box API Operation Lock" too, which makes it atomic with an
// operation's start (lock order: the session's lock, then the global one).
//
// The base class keeps the bookkeeping; BoxParallelAPIQueueManager (the one
// the SDK uses) and BoxSerialAPIQueueManager choose the queues. Managers are
// made with std::make_shared and stop following notifications when they go
// away. The session is held weakly.

#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/OperationQueue.h"

class BoxAPIOperation;
class BoxAPIOAuth2ToJSONOperation;
class BoxOAuth2Session;

class BoxAPIQueueManager : public std::enable_shared_from_this<BoxAPIQueueManager> {
public:
    explicit BoxAPIQueueManager(std::shared_ptr<BoxOAuth2Session> session = nullptr);
    virtual ~BoxAPIQueueManager();
    BoxAPIQueueManager(const BoxAPIQueueManager&) = delete;
    BoxAPIQueueManager& operator=(const BoxAPIQueueManager&) = delete;

    std::shared_ptr<BoxOAuth2Session> OAuth2Session() const;
    void setOAuth2Session(std::shared_ptr<BoxOAuth2Session> session);

    // The token requests enqueued and not complete yet.
    std::vector<std::shared_ptr<BoxAPIOAuth2ToJSONOperation>> enqueuedOAuth2Operations() const;

    // The base follows a token request's completion; answers true.
    virtual bool enqueueOperation(const std::shared_ptr<BoxAPIOperation>& operation);
    // Makes `operation` wait for `dependency` unless it is executing (or has
    // begun); answers whether it was added.
    bool addDependency(const std::shared_ptr<platform::Operation>& dependency,
                       const std::shared_ptr<platform::Operation>& operation);
    // The handler of BoxOAuth2OperationDidComplete: the token request is no
    // longer waited for by work enqueued from now on.
    void OAuth2OperationDidComplete(const platform::Notification& notification);

protected:
    // The session's lock (the manager's own while it has no session).
    std::recursive_mutex& sessionLock() const;
    // The dependency rules over `queues` for a new operation, then the
    // operation on `target`. Call under sessionLock(), after the base
    // enqueueOperation.
    void addWithDependencies(const std::shared_ptr<BoxAPIOperation>& operation,
                             std::span<const std::shared_ptr<platform::OperationQueue>> queues,
                             platform::OperationQueue& target);

private:
    std::weak_ptr<BoxOAuth2Session> session_;
    mutable std::recursive_mutex ownLock_;
    std::vector<std::shared_ptr<BoxAPIOAuth2ToJSONOperation>> enqueuedOAuth2Operations_;
};
