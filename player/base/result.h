#pragma once
// What a step that can fail gives back across the player's layers: its value, or the one line that
// says why there is none. The core throws nothing; every layer hands its failure up in this form.

#include <optional>
#include <string>
#include <utility>

namespace notica {

// Why a step failed: one line, without the program's name. Empty when there is nothing to say (a
// stop signal ended the step, and the player ends by that signal).
struct Failure {
    std::string message;
};

template <class T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Failure failure) : message_(std::move(failure.message)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    // The value; only when ok().
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    // The failure's line; empty when ok().
    const std::string& error() const { return message_; }

private:
    std::optional<T> value_;
    std::string message_;
};

// A step that gives nothing back but whether it failed.
template <>
class Result<void> {
public:
    Result() = default;
    Result(Failure failure) : failed_(true), message_(std::move(failure.message)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return message_; }

private:
    bool failed_ = false;
    std::string message_;
};

}  // namespace notica
