/*
 * Keeps a list of observer registrations and delivers each posted notification to every observer
 * whose name and object filters match. Observers are shared pointers, so post() snapshots the
 * matching ones under the lock and calls them after releasing it. The atomic removed flag, set by
 * both removeObserver overloads, keeps a snapshotted observer from being called once removed.
 */
#include "NotificationCenter.h"

#include <algorithm>
#include <atomic>

#include "RunLoop.h"

namespace platform {

struct NotificationCenter::Observer {
    std::uint64_t id;
    std::string name;
    const void* object;
    const void* owner;
    Handler handler;
    std::atomic<bool> removed{false};
};

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter;  // posted to until the process ends
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, const void* object, Handler handler,
                                                          const void* owner) {
    auto observer = std::make_shared<Observer>();
    observer->name = std::move(name);
    observer->object = object;
    observer->owner = owner;
    observer->handler = std::move(handler);
    std::lock_guard lock(mutex_);
    // Ids start at 1, so no issued Token is 0 and a default Token tests false.
    observer->id = nextId_++;
    observers_.push_back(observer);
    return Token{observer->id};
}

void NotificationCenter::removeObserver(Token token) {
    std::shared_ptr<Observer> removed;  // its handler is released after the lock
    // The lock is declared after `removed`, so it is released first and the handler's destructor
    // runs unlocked.
    std::lock_guard lock(mutex_);
    auto it = std::find_if(observers_.begin(), observers_.end(),
                           [&](const std::shared_ptr<Observer>& o) { return o->id == token.id; });
    if (it == observers_.end()) return;
    removed = std::move(*it);
    removed->removed = true;
    observers_.erase(it);
}

void NotificationCenter::removeObserver(const void* owner, std::string_view name, const void* object) {
    // A null owner removes nothing, rather than matching every ownerless registration.
    if (!owner) return;
    std::vector<std::shared_ptr<Observer>> removed;
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [&](std::shared_ptr<Observer>& o) {
        if (o->owner != owner) return false;
        if (!name.empty() && o->name != name) return false;
        if (object && o->object != object) return false;
        // Flagged so that a delivery already holding this observer in its snapshot skips it.
        o->removed = true;
        removed.push_back(o);
        return true;
    });
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lock(mutex_);
        for (auto& o : observers_) {
            if (!o->name.empty() && o->name != notification.name) continue;
            if (o->object && o->object != notification.object) continue;
            targets.push_back(o);
        }
    }
    for (auto& o : targets) {
        // Checked right before each call, so a handler that removes a later observer stops that
        // call in this same delivery.
        if (!o->removed) o->handler(notification);
    }
}

void NotificationCenter::post(std::string name, const void* object, Value userInfo) {
    post(Notification{std::move(name), object, std::move(userInfo)});
}

void NotificationCenter::postOnMainThread(Notification notification) {
    // Captures this and its own copy of the notification; the post happens when the main run loop
    // runs the task.
    RunLoop::main().post([this, notification = std::move(notification)] { post(notification); });
}

}  // namespace platform
