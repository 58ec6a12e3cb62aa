#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

namespace Qiv {

/// The tray window. Until the tray host is built it has no window: it is never open, and it only
/// opens the links that the tray's lists hand it.
class Systray : public QObject
{
    Q_OBJECT
public:
    static Systray *instance();

    [[nodiscard]] bool isOpen() const { return _isOpen; }
    void setOpen(bool open) { _isOpen = open; }

public Q_SLOTS:
    /// Opens a local file (a "file:" URL) with the desktop's handler when it lies inside a sync
    /// folder, other URLs in the browser (http and https only); anything else is refused and logged.
    void openUrlInBrowser(const QUrl &url);
    void openSettings();

Q_SIGNALS:
    void showErrorMessageDialog(const QString &error);

private:
    bool _isOpen = false;
};

} // namespace Qiv
