#pragma once

#include "asserts.h"

#include <utility>
#include <variant>

namespace Qiv {

namespace detail {
struct NoResultData
{
};
struct OptionalNoErrorData
{
};

/// What a wrong-side access yields after its assertion message: a default value, never memory of
/// the other side.
template<typename T>
const T &wrongSideValue()
{
    static const T value {};
    return value;
}
} // namespace detail

/// Holds either a value (success) or an error (failure). The program throws no exceptions of its
/// own: fallible functions return one of these, and callers test it before using it. Asking a
/// failure for its value, or a success for its error, is reported as a soft assertion and yields a
/// default-constructed value.
template<typename T, typename Error>
class Result
{
public:
    Result(T value)
        : _payload(std::in_place_index<0>, std::move(value))
    {
    }
    // Not constructible from a value when T and Error are the same type.
    template<typename E = Error, typename = std::enable_if_t<!std::is_same_v<E, T>>>
    Result(Error error)
        : _payload(std::in_place_index<1>, std::move(error))
    {
    }

    explicit operator bool() const { return !isError(); }

    const T &operator*() const & { return value(); }
    T operator*() && { return isError() ? value() : std::get<0>(std::move(_payload)); }

    const T *operator->() const { return &value(); }

    const T &get() const { return value(); }

    const Error &error() const &
    {
        const bool _isError = isError();
        QIV_ASSERT(_isError);
        return _isError ? std::get<1>(_payload) : detail::wrongSideValue<Error>();
    }
    Error error() && { return isError() ? std::get<1>(std::move(_payload)) : error(); }

private:
    bool isError() const { return _payload.index() == 1; }

    const T &value() const
    {
        const bool _isError = isError();
        QIV_ASSERT(!_isError);
        return _isError ? detail::wrongSideValue<T>() : std::get<0>(_payload);
    }

    std::variant<T, Error> _payload;
};

/// A Result over void: success carries nothing.
template<typename Error>
class Result<void, Error> : public Result<detail::NoResultData, Error>
{
public:
    using Result<detail::NoResultData, Error>::Result;
    Result()
        : Result(detail::NoResultData {})
    {
    }
};

/// An optional value: a failure carries no error data.
template<typename T>
class Optional : public Result<T, detail::OptionalNoErrorData>
{
public:
    using Result<T, detail::OptionalNoErrorData>::Result;

    Optional()
        : Optional(detail::OptionalNoErrorData {})
    {
    }
};

} // namespace Qiv
