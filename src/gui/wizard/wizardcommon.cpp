#include "wizard/wizardcommon.h"

#include "config/theme.h"
#include "style/basetheme.h"

#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QVBoxLayout>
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

void layOutScrolling(QWidget *page, const QString &name, QLayout *column, QLayout *below)
{
    const auto scrollArea = new QScrollArea(page);
    scrollArea->setObjectName(name);
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setWidgetResizable(true);
    scrollArea->viewport()->setAutoFillBackground(false);
    // A stop of its own would hold the focus where no ring shows it.
    scrollArea->setFocusPolicy(Qt::NoFocus);
    const auto pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(scrollArea);
    if (below)
        pageLayout->addLayout(below);
    const auto content = new QWidget;
    content->setLayout(column);
    scrollArea->setWidget(content);
    // The scroll area would paint the content in its own colour.
    content->setAutoFillBackground(false);
}

QString titleTemplate()
{
    return QStringLiteral("<font color=\"%1\" size=\"5\">").arg(headerColor()) + QStringLiteral("%1</font>");
}

QString subTitleTemplate()
{
    return QStringLiteral("<font color=\"%1\">").arg(headerColor()) + QStringLiteral("%1</font>");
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
