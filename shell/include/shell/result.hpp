/*
 * A function returns either a plain value or `error(...)`, and the implicit constructors wrap it;
 * callers test `ok()` before touching `value()` or `error()`, and pass a failure on with `err()`,
 * which converts to a Result of another type.
 */
#pragma once
// A value or one line of error text. Fallible calls return this instead of
// throwing across module boundaries.

#include <string>
#include <utility>
#include <variant>

namespace shell {

struct Error {
    std::string text;
};

inline Error error(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : data_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    // Moves out of a temporary or `std::move(r)`; the reference points into that Result, so store
    // it as a value. `ok()` stays true afterwards.
    T&& value() && { return std::get<0>(std::move(data_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // On a success this throws `std::bad_variant_access`, whereas the `void` form returns an empty
    // string.
    const std::string& error() const { return std::get<1>(data_).text; }
    // The error, for passing on unchanged: `return r.err();`
    Error err() const { return std::get<1>(data_); }

private:
    std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error e) : error_(std::move(e.text)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const std::string& error() const { return error_; }
    Error err() const { return Error{error_}; }

private:
    std::string error_;
    // Kept apart from the text, so an Error with empty text still counts as a failure.
    bool ok_ = true;
};

inline Result<void> success() { return {}; }

}  // namespace shell
