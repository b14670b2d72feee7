#pragma once

#include <mutex>
#include <type_traits>
#include <utility>

namespace tavrin {

// A value behind its own mutex. The lock is held only for one read, swap, take or
// update; callers never hold two of these at once.
template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T initial) : value_(std::move(initial)) {}

    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // A copy of the value.
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

    // Replaces the value and answers the previous one.
    T swap(T value) {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::move(value));
    }

    // Moves the value out, leaving a default-constructed one.
    T take() {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, T{});
    }

    // Runs fn(value) under the lock and answers its result. fn must not block on other
    // locks of the shell's shared state.
    template <class F>
    decltype(auto) with(F&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(fn)(value_);
    }

    template <class F>
    decltype(auto) with(F&& fn) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(fn)(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace tavrin
