#include "style/yubfileiconprovider.h"

#include "style/basetheme.h"
#include "style/moreoptionsbuttonstylehelper.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace Qiv {

namespace {
constexpr int folderIconSize = 64;
}

QIcon YubFileIconProvider::icon(const QFileInfo &info) const
{
    const BaseTheme *theme = BaseTheme::instance();
    if (info.isDir()) {
        QImage image(folderIconSize, folderIconSize, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QSvgRenderer renderer(theme->folderIcon(QStringLiteral("qtwidget")));
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        return QIcon(
            MoreOptionsButtonStyleHelper::tintPixmap(QPixmap::fromImage(image), QColor(theme->iconDarkColor())));
    }
    if (!info.suffix().isEmpty()) {
        // Without an icon theme the platform has no icon for the type: the vendor file icon then.
        const QIcon platform = QFileIconProvider::icon(info);
        if (!platform.pixmap(QSize(folderIconSize, folderIconSize)).isNull())
            return platform;
    }
    return QIcon(QStringLiteral(":/client/theme/yub/yub-file.svg"));
}

} // namespace Qiv
