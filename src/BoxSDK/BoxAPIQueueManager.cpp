/*
 * Keeps token requests ahead of other work. addWithDependencies records each token request and
 * makes waiting operations depend on it, or makes a new ordinary operation depend on every
 * recorded one. enqueueOperation subscribes to the token request's completion notification, so
 * OAuth2OperationDidComplete can drop it from the record and unsubscribe. The record is read under
 * sessionLock(), and dependencies are added under the global operation lock.
 */
#include "BoxAPIQueueManager.h"

#include <algorithm>

#include "BoxAPIOAuth2ToJSONOperation.h"
#include "BoxAPIOperation.h"
#include "BoxOAuth2Session.h"
#include "BoxSDKConstants.h"

using namespace platform;

BoxAPIQueueManager::BoxAPIQueueManager(std::shared_ptr<BoxOAuth2Session> session) : session_(session) {}

BoxAPIQueueManager::~BoxAPIQueueManager() { NotificationCenter::defaultCenter().removeObserver(this); }

std::shared_ptr<BoxOAuth2Session> BoxAPIQueueManager::OAuth2Session() const {
    std::lock_guard lock(ownLock_);
    return session_.lock();
}

void BoxAPIQueueManager::setOAuth2Session(std::shared_ptr<BoxOAuth2Session> session) {
    std::lock_guard lock(ownLock_);
    session_ = session;
}

std::recursive_mutex& BoxAPIQueueManager::sessionLock() const {
    // The session's lock is used while the weak reference still resolves; otherwise the manager's
    // own lock is used.
    if (auto session = OAuth2Session()) return session->lock();
    return ownLock_;
}

std::vector<std::shared_ptr<BoxAPIOAuth2ToJSONOperation>> BoxAPIQueueManager::enqueuedOAuth2Operations() const {
    std::lock_guard lock(sessionLock());
    return enqueuedOAuth2Operations_;
}

bool BoxAPIQueueManager::enqueueOperation(const std::shared_ptr<BoxAPIOperation>& operation) {
    auto token = std::dynamic_pointer_cast<BoxAPIOAuth2ToJSONOperation>(operation);
    // Only token requests are followed; other operations answer true at once.
    if (!token) return true;
    // The callback holds the manager weakly, so it keeps no manager alive; the destructor removes
    // every observer registered with this as its owner.
    std::weak_ptr<BoxAPIQueueManager> weak = weak_from_this();
    NotificationCenter::defaultCenter().addObserver(
        std::string(BoxOAuth2OperationDidCompleteNotification), static_cast<const void*>(token.get()),
        [weak](const Notification& notification) {
            if (auto self = weak.lock()) self->OAuth2OperationDidComplete(notification);
        },
        this);
    return true;
}

void BoxAPIQueueManager::OAuth2OperationDidComplete(const Notification& notification) {
    std::lock_guard lock(sessionLock());
    std::erase_if(enqueuedOAuth2Operations_, [&](const std::shared_ptr<BoxAPIOAuth2ToJSONOperation>& operation) {
        // Token requests are matched by address against the notification's object.
        return static_cast<const void*>(operation.get()) == notification.object;
    });
    // Only this token request's subscription is removed; others stay.
    NotificationCenter::defaultCenter().removeObserver(this, notification.name, notification.object);
}

bool BoxAPIQueueManager::addDependency(const std::shared_ptr<Operation>& dependency,
                                       const std::shared_ptr<Operation>& operation) {
    std::lock_guard lock(BoxAPIOperation::APIOperationGlobalLock());
    // The check and the add happen under the same lock that main holds while it starts an
    // operation.
    if (operation->isExecuting()) return false;
    return operation->addDependency(dependency);
}

void BoxAPIQueueManager::addWithDependencies(const std::shared_ptr<BoxAPIOperation>& operation,
                                             std::span<const std::shared_ptr<OperationQueue>> queues,
                                             OperationQueue& target) {
    if (auto token = std::dynamic_pointer_cast<BoxAPIOAuth2ToJSONOperation>(operation)) {
        // Each operation already in the given queues that is not a token request waits for the new
        // token request; token requests never wait on each other.
        enqueuedOAuth2Operations_.push_back(token);
        for (const auto& queue : queues) {
            for (const auto& waiting : queue->operations()) {
                if (!std::dynamic_pointer_cast<BoxAPIOAuth2ToJSONOperation>(waiting)) addDependency(token, waiting);
            }
        }
    } else {
        // With T1 and T2 recorded, a new ordinary operation waits for both.
        for (const auto& token : enqueuedOAuth2Operations_) addDependency(token, operation);
    }
    target.addOperation(operation);
}
