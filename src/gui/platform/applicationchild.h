#pragma once

#include <QCoreApplication>
#include <QPointer>

namespace Qiv {

/// The one object of type T, made on first use with `args` as a child of the application, so that
/// it goes with the application (before the application's D-Bus connection does); made anew if it
/// was deleted.
template<typename T, typename... Args>
T &applicationChild(const Args &...args)
{
    static QPointer<T> object;
    if (!object)
        object = new T(args..., QCoreApplication::instance());
    return *object;
}

} // namespace Qiv
