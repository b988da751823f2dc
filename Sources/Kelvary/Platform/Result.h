/*
 * Holds either a value or an error and makes the caller ask which before reading it. A function
 * returns its value directly or `fail(error)`, and both convert implicitly to its Result. Reading
 * the side that is not there prints a message and aborts rather than throwing.
 */
#pragma once

// A value or the error that prevented it, for the surfaces where failures are expected and exceptions must not
// escape. `fail(error)` builds the failing side so that a Result whose value and error share a type stays
// unambiguous.

#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

namespace Kelvary {

template <typename E>
struct Failure {
    E error;
};

// Decay drops references and const: `fail(errno)` deduces `int&` yet yields a `Failure<int>` that
// owns its copy.
template <typename E>
Failure<std::decay_t<E>> fail(E&& error)
{
    return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

namespace Detail {
[[noreturn]] inline void resultMisuse(const char* what)
{
    std::fprintf(stderr, "Kelvary: %s\n", what);
    std::abort();
}
} // namespace Detail

template <typename T, typename E>
class [[nodiscard]] Result {
public:
    // The side is chosen by index, not by type, so a `Result<int, int>` still knows 0 as a value
    // from 0 as an error.
    Result(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
    // Takes part only if U converts to E, so a `Failure<const char*>` fits a Result whose error is
    // a std::string.
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U, E>>>
    Result(Failure<U> failure) : storage_(std::in_place_index<1>, E(std::move(failure.error)))
    {
    }

    bool ok() const { return storage_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() &
    {
        if (!ok()) Detail::resultMisuse("value() of a failed Result");
        return *std::get_if<0>(&storage_);
    }
    const T& value() const&
    {
        if (!ok()) Detail::resultMisuse("value() of a failed Result");
        return *std::get_if<0>(&storage_);
    }
    // Chosen for a temporary or moved Result, so a move-only value can be taken out.
    T&& value() &&
    {
        if (!ok()) Detail::resultMisuse("value() of a failed Result");
        return std::move(*std::get_if<0>(&storage_));
    }
    const E& error() const
    {
        if (ok()) Detail::resultMisuse("error() of a successful Result");
        return *std::get_if<1>(&storage_);
    }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    std::variant<T, E> storage_;
};

// A variant cannot hold void, so a flag marks failure here; a default-constructed one is a
// success, which lets functions end with `return {}`.
template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U, E>>>
    Result(Failure<U> failure) : error_(E(std::move(failure.error))), failed_(true)
    {
    }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const E& error() const
    {
        if (!failed_) Detail::resultMisuse("error() of a successful Result");
        return error_;
    }

private:
    // Exists on success too, so E must be default-constructible.
    E error_{};
    bool failed_ = false;
};

} // namespace Kelvary
