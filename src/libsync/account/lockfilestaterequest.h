#pragma once

#include <QObject>
#include <QString>

namespace Qiv {

/// The outcome of one lock or unlock request made with Account::setLockFileState. It reports
/// exactly once, with succeeded or failed, and is deleted later; it belongs to the account, so a
/// caller that goes away first simply hears nothing.
class LockFileStateRequest : public QObject
{
    Q_OBJECT
public:
    LockFileStateRequest(const QString &serverRelativePath, QObject *parent)
        : QObject(parent)
        , _serverRelativePath(serverRelativePath)
    {
    }

    /// The file of the request, server-relative with its leading "/".
    [[nodiscard]] QString serverRelativePath() const { return _serverRelativePath; }

Q_SIGNALS:
    void succeeded();
    void failed(const QString &message);

private:
    QString _serverRelativePath;
};

} // namespace Qiv
