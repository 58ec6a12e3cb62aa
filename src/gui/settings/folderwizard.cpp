/*
 * Assembles the wizard from its pages and adapts its colours and page height as theme, texts and
 * size change. The constructor registers the pages, and a cancelled initial choice on the first
 * one rejects the whole wizard. Layout requests of the path pages, like a page too low for its
 * wrapped text, end in relayoutHeader(). Palette and theme changes go through changeEvent() to
 * customizeStyle(), which the constructor also calls once the pages are in place.
 */
#include "settings/folderwizard.h"

#include "config/theme.h"
#include "helpers/guiutility.h"
#include "settings/folderwizardpathpages.h"
#include "settings/folderwizardselectivesync.h"
#include "style/basetheme.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFrame>
#include <QTimer>

namespace Qiv {

Q_LOGGING_CATEGORY(lcWizard, "corvyn.gui.wizard", QtInfoMsg)

FolderWizard::FolderWizard(const AccountPtr &account, FolderMan *folderMan, QWidget *parent)
    : QWizard(parent)
    , _folderWizardSourcePage(new FolderWizardLocalPath(account, folderMan))
    , _folderWizardSelectiveSyncPage(new FolderWizardSelectiveSync(account, folderMan))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setPage(Page_Source, _folderWizardSourcePage);
    _folderWizardSourcePage->installEventFilter(this);
    // QWizard's default order follows the page ids, so without Page_Target it goes from 0 straight
    // to 2, and _folderWizardTargetPage stays null.
    if (!Theme::instance()->singleSyncFolder()) {
        _folderWizardTargetPage = new FolderWizardRemotePath(account, folderMan);
        setPage(Page_Target, _folderWizardTargetPage);
        _folderWizardTargetPage->installEventFilter(this);
    }
    setPage(Page_SelectiveSync, _folderWizardSelectiveSyncPage);

    setWindowTitle(tr("Add Folder Sync Connection"));
    setOptions({});
    setButtonLayout(
        Utility::wizardButtonLayout(this, {QWizard::NextButton, QWizard::FinishButton}, QWizard::CancelButton));
    setButtonText(QWizard::FinishButton, tr("Add Sync Connection"));
    button(QWizard::NextButton)->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));

    adjustWizardSize();
    setWizardStyle(QWizard::ModernStyle);
    customizeStyle();

    connect(_folderWizardSourcePage, &FolderWizardLocalPath::initialFolderSelectionCanceled, this, &QWizard::reject);
}

void FolderWizard::adjustWizardSize()
{
    setFixedSize(576, 704);
}

void FolderWizard::customizeStyle()
{
    const QColor background(BaseTheme::instance()->dialogBackgroundColor());
    QPalette palette = this->palette();
    for (const auto role : {QPalette::Base, QPalette::Window, QPalette::Mid})
        palette.setBrush(QPalette::All, role, QBrush(background));
    setPalette(palette);

    if (auto frame = qobject_cast<QFrame *>(_folderWizardSourcePage->parentWidget())) {
        frame->setObjectName(QStringLiteral("FolderWizardPageFrame"));
        const QString styleSheet
            = QStringLiteral("QFrame#%1 { background-color: %2; }").arg(frame->objectName(), background.name());
        // Setting a style sheet makes Qt polish the frame and its children anew, so an unchanged
        // one is not set again.
        if (frame->styleSheet() != styleSheet)
            frame->setStyleSheet(styleSheet);
    }
}

void FolderWizard::relayoutHeader()
{
    // The value stays the same; the setter is called because QWizard updates its layout in it.
    setTitleFormat(titleFormat());
}

bool FolderWizard::eventFilter(QObject *watched, QEvent *event)
{
    // Delayed to a later turn of the event loop, so that the header is not laid out from within
    // the request being delivered.
    if (event->type() == QEvent::LayoutRequest)
        QTimer::singleShot(0, this, &FolderWizard::relayoutHeader);
    return QWizard::eventFilter(watched, event);
}

void FolderWizard::resizeEvent(QResizeEvent *event)
{
    QWizard::resizeEvent(event);
    if (QWizardPage *page = currentPage()) {
        // heightForWidth() gives -1 for a page whose height does not depend on its width, and the
        // comparison then fails. A page 400 high that needs 450 gets 450 as its minimum.
        const int height = page->heightForWidth(page->width());
        if (page->height() < height) {
            page->setMinimumSize(page->minimumSizeHint().width(), height);
            relayoutHeader();
        }
    }
}

void FolderWizard::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ThemeChange || event->type() == QEvent::PaletteChange)
        customizeStyle();
    QWizard::changeEvent(event);
}

} // namespace Qiv

#include "moc_folderwizard.cpp"
