#pragma once

// A property that may be read and set from any thread: each read hands out
// a copy taken under the property's own lock, each write replaces the value
// under it. Copying the property copies its value.

#include <mutex>
#include <utility>

template <class T>
class GTLAtomicProperty {
public:
    GTLAtomicProperty() = default;
    explicit GTLAtomicProperty(T value) : value_(std::move(value)) {}
    GTLAtomicProperty(const GTLAtomicProperty& other) : value_(other.get()) {}
    GTLAtomicProperty& operator=(const GTLAtomicProperty& other) {
        if (this != &other) set(other.get());
        return *this;
    }

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // The value, leaving an empty one in its place.
    T take() {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, T{});
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};
