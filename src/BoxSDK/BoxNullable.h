#pragma once

// What a Box model property answers where the service may send JSON null on
// purpose: the value, the null the service sent (the root folder's parent,
// a shared link that was removed), or nothing when the key is missing or its
// value is of the wrong kind. The three stay apart: the root folder's null
// parent is not a missing parent.

#include <utility>

#include "platform/Error.h"

template <typename T>
class BoxNullable {
public:
    // Missing.
    BoxNullable() = default;
    static BoxNullable null() {
        BoxNullable n;
        n.state_ = State::Null;
        return n;
    }
    static BoxNullable value(T v) {
        BoxNullable n;
        n.state_ = State::Value;
        n.value_ = std::move(v);
        return n;
    }

    bool isMissing() const { return state_ == State::Missing; }
    bool isNull() const { return state_ == State::Null; }
    bool hasValue() const { return state_ == State::Value; }
    explicit operator bool() const { return hasValue(); }

    // The value; throws platform::Exception "BoxNullableException" when there
    // is none.
    const T& value() const {
        if (!hasValue()) {
            throw platform::Exception("BoxNullableException", isNull() ? "the value is JSON null" : "no value");
        }
        return value_;
    }
    const T* operator->() const { return &value(); }
    const T& operator*() const { return value(); }

private:
    enum class State { Missing, Null, Value };
    State state_ = State::Missing;
    T value_{};
};
