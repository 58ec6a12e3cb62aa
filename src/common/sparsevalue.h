#pragma once

#include <QSharedData>
#include <QSharedDataPointer>

namespace Qiv {

/// A value that most of its holders leave at its default, kept behind one pointer that stays null
/// while it has the default: a holder of the default pays for the pointer only. Reading never
/// allocates; edit() does, once, and so does assigning a value other than the default. Copies share
/// the value until one of them changes it. A reference that reading returns is valid until the
/// holder is changed or destroyed. T is default-constructible, copyable and comparable.
template<typename T>
class SparseValue
{
public:
    SparseValue() = default;
    SparseValue(const T &value) { *this = value; }

    SparseValue &operator=(const T &value)
    {
        if (value == defaultValue())
            _value.reset();
        else
            _value = new Shared(value);
        return *this;
    }

    [[nodiscard]] const T &operator*() const { return _value ? static_cast<const T &>(*_value) : defaultValue(); }
    const T *operator->() const { return &**this; }

    /// The value to change in place, no longer shared with any copy.
    [[nodiscard]] T &edit()
    {
        if (!_value)
            _value = new Shared;
        return *_value.data();
    }

    bool operator==(const SparseValue &other) const { return **this == *other; }

private:
    struct Shared : QSharedData, T
    {
        Shared() = default;
        explicit Shared(const T &value)
            : T(value)
        {
        }
    };

    static const T &defaultValue()
    {
        static const T value;
        return value;
    }

    QSharedDataPointer<Shared> _value;
};

} // namespace Qiv
