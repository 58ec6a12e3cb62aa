#include "style/yubfileiconprovider.h"

#include "style/basetheme.h"
#include "style/iconutils.h"
#include "style/moreoptionsbuttonstylehelper.h"

#include <QImage>
#include <QMimeDatabase>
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
    // The platform's icon of the type where its icon theme has one; without an icon theme the
    // platform would give a blank sheet, unseen on a light window: the vendor file icon then.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    if (!info.suffix().isEmpty()
        && (QIcon::hasThemeIcon(type.iconName()) || QIcon::hasThemeIcon(type.genericIconName())))
        return QFileIconProvider::icon(info);
    // In the icon colour of the mode, as the folder icon: the file's own navy is unseen on a dark
    // window.
    return QIcon(
        QPixmap::fromImage(Ui::IconUtils::drawSvgWithCustomFillColor(QStringLiteral(":/client/theme/yub/yub-file.svg"),
            QColor(theme->iconDarkColor()), nullptr, QSize(folderIconSize, folderIconSize))));
}

} // namespace Qiv
