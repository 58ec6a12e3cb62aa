#pragma once

#include <QString>

class QIcon;
class QLabel;
class QLocale;
class QMimeType;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace Qiv {

/// One version of a file as the conflict dialogs show it: a tool button with the file type's icon
/// beside a column of its modification time, its size and a link that opens it. Both are Tab stops;
/// the link opens by a click, Enter or Space, through UrlOpener::current(). The widgets are
/// children of the parent given to the constructor and laid out in `layout()`.
class FileVersionView
{
public:
    /// Makes the widgets; `objectPrefix` ("localVersion", "remoteVersion") names them
    /// "<prefix>Button", "<prefix>Mtime", "<prefix>Size" and "<prefix>Link".
    FileVersionView(QWidget *parent, const QString &objectPrefix);

    /// Shows the file at `path`: its time in the text date format, its size in IEC units with two
    /// decimals in the locale of the parent, and a link "<a href=URL>linkText</a>" between no-break
    /// spaces, whose URL is escaped (linkText is markup); the link and the button, which opens the
    /// file too, take linkText as their accessible name. A missing file shows an empty time and zero
    /// bytes.
    void show(const QString &path, const QString &linkText, const QIcon &icon);

    /// The desktop icon of the type, else Qt's own generic file image.
    static QIcon iconForType(const QMimeType &type);

    QVBoxLayout *layout() const { return _layout; }
    QToolButton *button() const { return _button; }
    QLabel *mtimeLabel() const { return _mtime; }
    QLabel *sizeLabel() const { return _size; }
    QLabel *linkLabel() const { return _link; }

private:
    QVBoxLayout *_layout;
    QToolButton *_button;
    QLabel *_mtime;
    QLabel *_size;
    QLabel *_link;
};

} // namespace Qiv
