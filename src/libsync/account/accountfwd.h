#pragma once

#include <QSharedPointer>

namespace Qiv {

class Account;
/// The shared handle through which the jobs, the engine and the services hold their account; the
/// header for code that only passes an account on.
using AccountPtr = QSharedPointer<Account>;

} // namespace Qiv
