#include "settings/legalnotice.h"

#include "config/theme.h"
#include "helpers/guiutility.h"
#include "style/stylechangeevent.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace Qiv {

LegalNotice::LegalNotice(QDialog *parent)
    : QDialog(parent)
    , _header(new QLabel(this))
    , _notice(new QLabel(this))
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("Qiv__LegalNotice"));
    resize(591, 360);
    auto verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    _header->setObjectName(QStringLiteral("header"));
    QFont font = _header->font();
    font.setPointSize(13);
    // font() gives a copy, so the new size takes effect only once it is set back.
    _header->setFont(font);
    _header->setAlignment(Qt::AlignCenter);
    verticalLayout->addWidget(_header);
    _notice->setObjectName(QStringLiteral("notice"));
    verticalLayout->addWidget(_notice);
    auto horizontalLayout = new QHBoxLayout;
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    // The expanding spacer pushes the Close button to the right edge.
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto closeButton = new QPushButton(tr("Close"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    horizontalLayout->addWidget(closeButton);
    verticalLayout->addLayout(horizontalLayout);
    setWindowTitle(tr("Legal notice"));
    _header->setText(tr("Legal notice"));

    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    // The label emits linkActivated() only while it does not open links itself, which
    // customizeStyle() makes sure of.
    connect(_notice, &QLabel::linkActivated, this,
        [](const QString &link) { Utility::openBrowser(QUrl(link, QUrl::TolerantMode)); });
    customizeStyle();
}

void LegalNotice::changeEvent(QEvent *event)
{
    if (isStyleChangeEvent(event))
        customizeStyle();
    // The base class gets every event, including those handled above.
    QDialog::changeEvent(event);
}

void LegalNotice::customizeStyle()
{
    QString notice = tr("<p>Copyright the merrixdesk developers and contributors.</p>");
    notice += QStringLiteral("<p>&nbsp;</p>");
    notice += Theme::instance()->aboutDetails();
    // Changes the string in place. The notice is put together anew on each call, so the
    // replacement starts from the original text, not from colours set earlier.
    Theme::replaceLinkColorStringBackgroundAware(notice);

    // Adds text selection and keyboard access to the links; by default a label offers them to the
    // mouse only.
    _notice->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextBrowserInteraction);
    _notice->setText(notice);
    _notice->setWordWrap(true);
    // Links open in the browser, http and https only.
    _notice->setOpenExternalLinks(false);
}

} // namespace Qiv

#include "moc_legalnotice.cpp"
