#pragma once

#include <QObject>
#include <QString>

namespace Qiv {

/// The tray window. Until the tray host is built there is none: instance() is null, and nothing
/// is connected to it.
class Systray : public QObject
{
    Q_OBJECT
public:
    static Systray *instance() { return nullptr; }

Q_SIGNALS:
    void showErrorMessageDialog(const QString &error);
};

} // namespace Qiv
