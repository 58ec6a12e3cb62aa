#include "wizard/wizardcommon.h"

#include "config/theme.h"
#include "style/basetheme.h"
#include "style/iconutils.h"
#include "style/qprogressindicator.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVariant>

namespace Qiv::WizardCommon {

namespace {
// The theme's title colour is a dark blue: on a dark palette the titles take the light text colour.
QString headerColor()
{
    const Theme *theme = Theme::instance();
    return theme->darkMode() ? BaseTheme::instance()->trayFontColor() : theme->wizardHeaderTitleColor().name();
}
} // namespace

QString titleTemplate()
{
    return QStringLiteral("<font color=\"%1\" size=\"5\">").arg(headerColor()) + QStringLiteral("%1</font>");
}

QString subTitleTemplate()
{
    return QStringLiteral("<font color=\"%1\">").arg(headerColor()) + QStringLiteral("%1</font>");
}

void initErrorLabel(QLabel *label)
{
    label->setStyleSheet(QStringLiteral("border: 1px solid #eed3d7; border-radius: 5px; padding: 3px;"
                                        "background-color: #f2dede; color: #b94a48;"));
    label->setWordWrap(true);
    QSizePolicy policy = label->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
    label->setVisible(false);
}

void customizeHintLabel(QLabel *label)
{
    QPalette palette = label->palette();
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
    layout->setEnabled(busy);
    indicator->setVisible(busy);
    if (busy)
        indicator->startAnimation();
    else
        indicator->stopAnimation();
}

void setupCustomMedia(const QVariant &media, QLabel *label)
{
    if (!label)
        return;
    const auto pixmap = media.value<QPixmap>();
    if (!pixmap.isNull()) {
        label->setPixmap(pixmap);
        label->setAlignment(Qt::AlignTop | Qt::AlignRight);
        label->setVisible(true);
    } else if (const QString text = media.toString(); !text.isEmpty()) {
        label->setText(text);
        label->setTextFormat(Qt::RichText);
        label->setOpenExternalLinks(true);
        label->setVisible(true);
    }
}

void setupCustomization(QLabel *topLabel, QLabel *bottomLabel)
{
    topLabel->hide();
    bottomLabel->hide();
    Theme *theme = Theme::instance();
    if (const QVariant top = theme->customMedia(Theme::vUSetupTop); !top.isNull())
        setupCustomMedia(top, topLabel);
    setupCustomMedia(theme->customMedia(Theme::vUSetupBottom), bottomLabel);
}

} // namespace Qiv::WizardCommon
