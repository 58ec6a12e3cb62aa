/*
 * Applies looks to labels and busy indicators that the caller owns, keeping no state. Colours and
 * images are read once at the time of the call, so the hint colour and the link logo have to be
 * applied again after a palette or mode change.
 */
#include "style/widgetlook.h"

#include "config/theme.h"
#include "style/basetheme.h"
#include "style/iconutils.h"
#include "style/qprogressindicator.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPixmap>

namespace Qiv::WidgetLook {

void initErrorLabel(QLabel *label)
{
    label->setStyleSheet(QStringLiteral("border: 1px solid #eed3d7; border-radius: 5px; padding: 3px;"
                                        "background-color: #f2dede; color: #b94a48;"));
    label->setWordWrap(true);
    QSizePolicy policy = label->sizePolicy();
    // Keeps the space reserved, so the surrounding layout does not jump when the error appears.
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
    label->setVisible(false);
}

void customizeHintLabel(QLabel *label)
{
    QPalette palette = label->palette();
    // Both roles are set, so the hint colour holds whichever of them the text is drawn with.
    palette.setColor(QPalette::Text, QColor(BaseTheme::instance()->hintFontColor()));
    palette.setColor(QPalette::WindowText, QColor(BaseTheme::instance()->hintFontColor()));
    label->setPalette(palette);
}

void setExternalLinkLogo(QLabel *label)
{
    const QString logo = QStringLiteral(":/client/theme/yub/yub-external.svg");
    const QPalette &palette = label->palette();
    label->setPixmap(Theme::isDarkColor(palette.color(QPalette::Window))
            ? QPixmap::fromImage(Ui::IconUtils::drawSvgWithCustomFillColor(logo, palette.color(QPalette::WindowText)))
            : QPixmap(Theme::hidpiFileName(logo)));
}

void addBusyIndicator(QBoxLayout *layout, QProgressIndicator *indicator)
{
    QSizePolicy policy = indicator->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    indicator->setSizePolicy(policy);
    layout->addWidget(indicator);
    setBusy(layout, indicator, false);
}

void setBusy(QLayout *layout, QProgressIndicator *indicator, bool busy)
{
    // A disabled layout stops arranging its items, which affects any other widget placed in it
    // while the indicator is idle.
    layout->setEnabled(busy);
    indicator->setVisible(busy);
    if (busy)
        indicator->startAnimation();
    else
        indicator->stopAnimation();
}

} // namespace Qiv::WidgetLook
