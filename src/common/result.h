#pragma once

#include "asserts.h"

#include <utility>

namespace Qiv {

namespace detail {
struct NoResultData
{
};
struct OptionalNoErrorData
{
};
} // namespace detail

/// Holds either a value (success) or an error (failure). The program throws no exceptions of its
/// own: fallible functions return one of these, and callers test it before using it.
template<typename T, typename Error>
class Result
{
public:
    Result(T value)
        : _result(std::move(value))
        , _isError(false)
    {
    }
    // Not constructible from a value when T and Error are the same type.
    template<typename E = Error, typename = std::enable_if_t<!std::is_same_v<E, T>>>
    Result(Error error)
        : _error(std::move(error))
        , _isError(true)
    {
    }

    Result(Result &&other)
        : _isError(other._isError)
    {
        if (_isError)
            new (&_error) Error(std::move(other._error));
        else
            new (&_result) T(std::move(other._result));
    }

    Result(const Result &other)
        : _isError(other._isError)
    {
        if (_isError)
            new (&_error) Error(other._error);
        else
            new (&_result) T(other._result);
    }

    Result &operator=(Result &&other)
    {
        if (&other != this) {
            this->~Result();
            new (this) Result(std::move(other));
        }
        return *this;
    }

    Result &operator=(const Result &other)
    {
        if (&other != this) {
            this->~Result();
            new (this) Result(other);
        }
        return *this;
    }

    ~Result()
    {
        if (_isError)
            _error.~Error();
        else
            _result.~T();
    }

    explicit operator bool() const { return !_isError; }

    const T &operator*() const &
    {
        QIV_ASSERT(!_isError);
        return _result;
    }
    T operator*() &&
    {
        QIV_ASSERT(!_isError);
        return std::move(_result);
    }

    const T *operator->() const
    {
        QIV_ASSERT(!_isError);
        return &_result;
    }

    const T &get() const
    {
        QIV_ASSERT(!_isError);
        return _result;
    }

    const Error &error() const &
    {
        QIV_ASSERT(_isError);
        return _error;
    }
    Error error() &&
    {
        QIV_ASSERT(_isError);
        return std::move(_error);
    }

private:
    union {
        T _result;
        Error _error;
    };
    bool _isError;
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
