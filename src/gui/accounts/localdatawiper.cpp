/*
 * Gives the abstract wiper its constructor and its destructor out of line.
 */
#include "accounts/localdatawiper.h"

namespace Qiv {

LocalDataWiper::LocalDataWiper(QObject *parent)
    : QObject(parent)
{
}

LocalDataWiper::~LocalDataWiper() = default;

} // namespace Qiv

#include "moc_localdatawiper.cpp"
