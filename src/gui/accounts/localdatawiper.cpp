#include "accounts/localdatawiper.h"

namespace Qiv {

namespace {
LocalDataWiper *programWiper = nullptr;
} // namespace

LocalDataWiper::LocalDataWiper(QObject *parent)
    : QObject(parent)
{
    programWiper = this;
}

LocalDataWiper::~LocalDataWiper()
{
    if (programWiper == this)
        programWiper = nullptr;
}

LocalDataWiper *LocalDataWiper::instance()
{
    return programWiper;
}

} // namespace Qiv

#include "moc_localdatawiper.cpp"
