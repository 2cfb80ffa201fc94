#pragma once

// Notifications by name: a poster names what happened, the object it
// happened to (any address, never dereferenced here) and a user-info value;
// observers registered for that name and/or object are called.
//
// Delivery is synchronous, on the posting thread, in the order observers
// were added. Observers may be added and removed at any time, also during a
// delivery (and from inside their own handler): one removed during a
// delivery is not called any more, one added during a delivery is called
// from the next post on. A handler already running on another thread when
// its observer is removed may finish.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Value.h"

namespace platform {

struct Notification {
    std::string name;
    const void* object = nullptr;
    Value userInfo;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    // Identifies one registration.
    struct Token {
        std::uint64_t id = 0;
        explicit operator bool() const { return id != 0; }
        friend bool operator==(const Token&, const Token&) = default;
    };

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // Calls `handler` for notifications named `name` (empty: any name) about
    // `object` (nullptr: any object). `owner` (optional) groups
    // registrations for removeObserver(owner).
    Token addObserver(std::string name, const void* object, Handler handler, const void* owner = nullptr);

    void removeObserver(Token token);
    // Removes the registrations of `owner`: all of them, or those for the
    // given name and object (an empty name or a null object as given here
    // matches any).
    void removeObserver(const void* owner, std::string_view name = {}, const void* object = nullptr);

    void post(const Notification& notification);
    void post(std::string name, const void* object = nullptr, Value userInfo = Value());
    // Posts on the main thread, later (asynchronously), from the main run
    // loop. The center must outlive that moment (the default one does).
    void postOnMainThread(Notification notification);

    struct Observer;

private:
    mutable std::mutex mutex_;
    std::uint64_t nextId_ = 1;
    std::vector<std::shared_ptr<Observer>> observers_;
};

}  // namespace platform
