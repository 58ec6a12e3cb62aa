#pragma once

#include "updater/updater.h"

#include <QString>
#include <QUrl>

namespace Qiv {

/// The driver of the platform's update framework, which downloads and installs updates itself.
/// This platform has no such framework: autoUpdaterAllowed() is always false, so the program never
/// makes one, and the type exists for code that asks whether the updater in use is this one.
class SparkleUpdater : public Updater
{
    Q_OBJECT
    Q_PROPERTY(QString statusString READ statusString NOTIFY statusChanged)
    Q_PROPERTY(State state READ state NOTIFY statusChanged)
public:
    enum State {
        NotStarted = 0,
        Ready,
        Busy,
        UpdateFound,
    };
    Q_ENUM(State)

    explicit SparkleUpdater(const QUrl &url);

    /// Whether the update framework may run: only for an application that lies directly in the
    /// system's Applications folder, which none does on this platform.
    static bool autoUpdaterAllowed();

    bool handleStartup() override { return false; }
    [[nodiscard]] QString statusString() const { return _statusString; }
    [[nodiscard]] State state() const { return _state; }

Q_SIGNALS:
    void statusChanged();

public Q_SLOTS:
    void setUpdateUrl(const QUrl &url);
    void checkForUpdate() override;
    void backgroundCheckForUpdate() override;

private:
    QUrl _updateUrl;
    QString _statusString;
    State _state = NotStarted;
};

} // namespace Qiv
