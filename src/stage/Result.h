#pragma once
// What a fallible step gives back: the thing it made, or a message for a person that
// names the file (or the device) and says what is wrong. Result<void> is a step that
// makes nothing.

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace stage {

struct Error {
    std::string message;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Asking for what is not there is a programming error, not a failure to report.
    T& value() {
        assert(ok());
        return *std::get_if<0>(&v_);
    }
    const T& value() const {
        assert(ok());
        return *std::get_if<0>(&v_);
    }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const std::string& error() const {
        assert(!ok());
        return std::get_if<1>(&v_)->message;
    }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const {
        assert(!ok());
        return error_->message;
    }

private:
    std::optional<Error> error_;
};

}  // namespace stage
