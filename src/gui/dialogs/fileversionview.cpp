#include "dialogs/fileversionview.h"

#include "config/theme.h"
#include "platform/urlopener.h"
#include "style/basetheme.h"
#include "utility.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMimeType>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace Qiv {

FileVersionView::FileVersionView(QWidget *parent, const QString &objectPrefix)
    : _layout(new QVBoxLayout)
    , _button(new QToolButton(parent))
    , _mtime(new QLabel(parent))
    , _size(new QLabel(parent))
    , _link(new QLabel(parent))
{
    _button->setObjectName(objectPrefix + QStringLiteral("Button"));
    _button->setIconSize(QSize(64, 64));
    _button->setAutoRaise(true);
    _mtime->setObjectName(objectPrefix + QStringLiteral("Mtime"));
    _size->setObjectName(objectPrefix + QStringLiteral("Size"));
    _link->setObjectName(objectPrefix + QStringLiteral("Link"));
    _link->setTextFormat(Qt::RichText);
    // A Tab stop of its own, opened by Enter or Space as by a click, through the program's opener.
    _link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    QObject::connect(
        _link, &QLabel::linkActivated, _link, [](const QString &url) { UrlOpener::current().openUrl(QUrl(url)); });

    auto row = new QHBoxLayout;
    row->addWidget(_button);
    auto details = new QVBoxLayout;
    details->addWidget(_mtime);
    details->addWidget(_size);
    // As wide as its text, so that the focus ring around the link frames the label.
    details->addWidget(_link, 0, Qt::AlignLeft);
    details->addStretch();
    row->addLayout(details);
    row->addStretch();
    _layout->addLayout(row);
}

void FileVersionView::show(const QString &path, const QString &linkText, const QIcon &icon)
{
    const QFileInfo info(path);
    const QDateTime mtime = info.fileTime(QFileDevice::FileModificationTime);
    _mtime->setText(mtime.isValid() ? mtime.toString(Qt::TextDate) : QString());
    _size->setText(_size->locale().formattedDataSize(info.size(), 2, QLocale::DataSizeIecFormat));
    // Coloured for the palette in use: the default link blue is unreadable on a dark background.
    // A no-break space on either side keeps room for the focus ring, which the label clips to its
    // text: the first letter would cover the ring's left side.
    QString link = QStringLiteral("\u00a0<a href=\"%1\">%2</a>\u00a0")
                       .arg(Utility::escape(QUrl::fromLocalFile(path).toString()), linkText);
    Theme::replaceLinkColorString(link, QColor(BaseTheme::instance()->linkColor()));
    _link->setText(link);
    _link->setAccessibleName(linkText);
    _button->setIcon(icon);
    // The icon opens the file as the link does: a screen reader names it so.
    _button->setAccessibleName(linkText);
}

QIcon FileVersionView::iconForType(const QMimeType &type)
{
    if (QIcon::hasThemeIcon(type.iconName()))
        return QIcon::fromTheme(type.iconName());
    return QIcon(QStringLiteral(":/qt-project.org/styles/commonstyle/images/file-128.png"));
}

} // namespace Qiv
