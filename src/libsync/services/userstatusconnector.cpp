#include "services/userstatusconnector.h"

namespace Qiv {

UserStatusConnector::UserStatusConnector(QObject *parent)
    : QObject(parent)
{
}

UserStatusConnector::~UserStatusConnector() = default;

} // namespace Qiv

#include "moc_userstatusconnector.cpp"
