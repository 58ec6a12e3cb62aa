/*
 * Runs the account set-up dialog as a relay between its pages and the code that talks to the
 * server. Page requests leave as the wizard's own signals, and answers come back through
 * setAuthType(), successfulStep() and displayError(), which act on whichever page is current at
 * that moment. Every page change passes through slotCurrentPageChanged(), which sets the window
 * size and rebuilds the buttons. The login page picked by setAuthType() is shared state:
 * getCredentials() reads it, and so does the Back button rule of the folder options page.
 */
#include "wizard/brivelwizard.h"

#include "config/configfile.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "folders/folderman.h"
#include "helpers/guiutility.h"
#include "settings/folderwizard.h"
#include "style/basetheme.h"
#include "style/stylechangeevent.h"
#include "wizard/abstractcredswizardpage.h"
#include "wizard/briveladvancedsetuppage.h"
#include "wizard/brivelhttpcredspage.h"
#include "wizard/brivelsetuppage.h"
#include "wizard/dataprotectionpage.h"
#include "wizard/dataprotectionsettingspage.h"
#include "wizard/flow2authcredspage.h"
#include "wizard/termsofservicewizardpage.h"
#include "wizard/wizardcommon.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScreen>

namespace Qiv {

using namespace WizardCommon;

namespace {
constexpr QSize wizardSize(626, 460);
/// The folder options page shows the account and the local folder side by side above its choices.
constexpr QSize folderOptionsSize(680, 545);
} // namespace

// Null once the folder manager is destroyed, because the member is a QPointer; check the result
// before using it.
FolderMan *BrivelWizard::folderMan() const
{
    return _folderMan;
}

// Members are initialised in the order the class declares them, so the folder manager is already
// set when the page constructors receive this wizard, while _useFlow2 is not yet set at that
// point.
BrivelWizard::BrivelWizard(FolderMan *folderMan, QWidget *parent)
    : QWizard(parent)
    , _folderMan(folderMan)
    , _setupPage(new BrivelSetupPage(this))
    , _httpCredsPage(new BrivelHttpCredsPage(this))
    , _flow2CredsPage(new Flow2AuthCredsPage(this))
    , _termsOfServicePage(new TermsOfServiceWizardPage(this))
    , _advancedSetupPage(new BrivelAdvancedSetupPage(this))
    , _dataProtectionPage(new DataProtectionPage(this))
    , _dataProtectionSettingsPage(new DataProtectionSettingsPage(this))
    , _useFlow2(ConfigFile().forceLoginV2())
{
    // The desktop integration's foreground switch is not installed on this platform: its filter
    // would swallow the wizard's own show and close events.
    setObjectName(QStringLiteral("brivelWizard"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // QWizard's default page order follows the numeric ids, not the order of these calls.
    setPage(PageIdServer, _setupPage);
    setPage(PageIdPasswordLogin, _httpCredsPage);
    setPage(PageIdBrowserLogin, _flow2CredsPage);
    setPage(PageIdDataProtection, _dataProtectionPage);
    setPage(PageIdDataProtectionSettings, _dataProtectionSettingsPage);
    setPage(PageIdTermsOfService, _termsOfServicePage);
    setPage(PageIdFolderOptions, _advancedSetupPage);

    // Forwards every way of ending the dialog; successfulStep() removes exactly this connection
    // before it reports success itself.
    connect(this, &QDialog::finished, this, &BrivelWizard::basicSetupFinished);
    connect(this, &QWizard::currentIdChanged, this, &BrivelWizard::slotCurrentPageChanged);
    connect(_setupPage, &BrivelSetupPage::determineAuthType, this, &BrivelWizard::determineAuthType);
    connect(_httpCredsPage, &BrivelHttpCredsPage::connectToVuUrl, this, &BrivelWizard::connectToVuUrl);
    connect(_flow2CredsPage, &Flow2AuthCredsPage::connectToVuUrl, this, &BrivelWizard::connectToVuUrl);
    connect(_advancedSetupPage, &BrivelAdvancedSetupPage::createLocalAndRemoteFolders, this,
        &BrivelWizard::createLocalAndRemoteFolders);
    connect(this, &QWizard::customButtonClicked, this, &BrivelWizard::slotCustomButtonClicked);

    setWindowTitle(tr("Add %1 account").arg(Theme::instance()->appNameGUI()));
    setWizardStyle(QWizard::ModernStyle);
    setOption(QWizard::NoBackButtonOnStartPage);
    // The built-in Cancel would reject the dialog. CustomButton2 carries that label instead, and
    // slotCustomButtonClicked() makes it restart the wizard.
    setOption(QWizard::NoCancelButton);
    setButtonText(QWizard::CustomButton1, tr("Skip folders configuration"));
    setButtonText(QWizard::CustomButton2, tr("Cancel"));
    setButtonText(QWizard::NextButton, tr("Next", "Next button text in new account wizard"));
    setButtonText(QWizard::BackButton, tr("Back", "Next button text in new account wizard"));
    // A hidden Next button keeps its space in the row, so the remaining buttons don't shift on
    // pages that hide it.
    QSizePolicy nextPolicy = button(QWizard::NextButton)->sizePolicy();
    nextPolicy.setRetainSizeWhenHidden(true);
    button(QWizard::NextButton)->setSizePolicy(nextPolicy);

    connect(this, &BrivelWizard::styleChanged, _setupPage, &BrivelSetupPage::slotStyleChanged);
    connect(this, &BrivelWizard::styleChanged, _advancedSetupPage, &BrivelAdvancedSetupPage::slotStyleChanged);
    connect(this, &BrivelWizard::styleChanged, _flow2CredsPage, &Flow2AuthCredsPage::slotStyleChanged);
    connect(this, &BrivelWizard::styleChanged, _termsOfServicePage, &TermsOfServiceWizardPage::styleChanged);
    // The first colouring has to be done here, since changeEvent() reacts only to later style
    // changes.
    customizeStyle();
    // Coming back from the browser polls the login at once.
    connect(this, &BrivelWizard::onActivate, _flow2CredsPage, &Flow2AuthCredsPage::slotPollNow);

    // The size must be set first, because centerWindow() works out the position from the current
    // width and height.
    setFixedSize(Utility::fittedToScreen(this, wizardSize));
    centerWindow();
    // A click on the wizard's background gives it the keyboard, so that Enter and Escape reach its
    // buttons; it never takes the focus by Tab or from a field: each change of a page's completeness
    // hides the pages for a moment, and a wizard in the tab chain would take the focus from the field
    // being typed in.
    setFocusPolicy(Qt::ClickFocus);
}

QString BrivelWizard::localFolder() const
{
    return _advancedSetupPage->localFolder();
}

QStringList BrivelWizard::selectiveSyncBlacklist() const
{
    return _advancedSetupPage->selectiveSyncBlacklist();
}

bool BrivelWizard::useVirtualFileSync() const
{
    return _advancedSetupPage->useVirtualFileSync();
}

bool BrivelWizard::isConfirmBigFolderChecked() const
{
    return _advancedSetupPage->isConfirmBigFolderChecked();
}

bool BrivelWizard::useVirtualFileSyncByDefault()
{
    return false;
}

// The field is found by its registered name; under an unknown name QWizard only warns and the
// result is an empty string.
QString BrivelWizard::vuUrl() const
{
    return field(QStringLiteral("VuUrl")).toString().simplified();
}

void BrivelWizard::setVuUrl(const QString &url)
{
    _setupPage->setServerUrl(url);
}

AbstractCredentials *BrivelWizard::getCredentials() const
{
    return _credentialsPage ? _credentialsPage->getCredentials() : nullptr;
}

void BrivelWizard::setRemoteFolder(const QString &remoteFolder)
{
    _advancedSetupPage->setRemoteFolder(remoteFolder);
}

// The log type has no effect on the output, and the text appears only while debug output is
// enabled for the category.
void BrivelWizard::appendToConfigurationLog(const QString &msg, LogType)
{
    qCDebug(lcWizard) << "Setup-Log: " << msg;
}

// Also runs with id -1 while restart() resets the wizard, which the default case handles like an
// ordinary page.
void BrivelWizard::slotCurrentPageChanged(int id)
{
    qCDebug(lcWizard) << "Current Wizard page changed to " << id;
    adjustWizardSize();

    // button() returns a QAbstractButton, which has no setDefault(), hence the cast.
    const auto setDefaultNext = [this] {
        if (const auto next = qobject_cast<QPushButton *>(button(QWizard::NextButton)))
            next->setDefault(true);
    };
    const QList<QWizard::WizardButton> backNext = {QWizard::BackButton, QWizard::Stretch, QWizard::NextButton};

    switch (id) {
    case PageIdServer:
        // The layout comes before any hiding, as setButtonLayout() shows the buttons it places.
        setButtonLayout(backNext);
        setDefaultNext();
        _setupPage->setServerUrl(Theme::instance()->overrideServerUrl());
        // QWizard initialises a page when it is reached going forward, not when the user returns
        // with Back. This call covers the return, so on a forward visit the page is initialised
        // twice and must tolerate that.
        _setupPage->initializePage();
        button(QWizard::BackButton)->setVisible(false);
        break;
    case PageIdBrowserLogin:
    case PageIdTermsOfService:
        // Back is the only button laid out and is then hidden, so these pages show no wizard
        // button; the browser login moves on through successfulStep().
        setButtonLayout({QWizard::BackButton, QWizard::Stretch});
        button(QWizard::BackButton)->setVisible(false);
        break;
    case PageIdDataProtection:
    case PageIdDataProtectionSettings:
        // No new layout is set here: the previous page's layout stays, with its two navigation
        // buttons hidden.
        button(QWizard::BackButton)->setVisible(false);
        button(QWizard::NextButton)->setVisible(false);
        break;
    case PageIdFolderOptions:
        setButtonLayout(
            Utility::wizardButtonLayout(this, {QWizard::CustomButton1, QWizard::FinishButton}, QWizard::CustomButton2));
        setDefaultNext();
        // After setAuthType(LoginFlowV2) both pointers are equal and Back is disabled; after any
        // other login kind the password page is stored and Back is enabled.
        button(QWizard::BackButton)->setEnabled(_credentialsPage != _flow2CredsPage);
        break;
    default:
        setButtonLayout(backNext);
        setDefaultNext();
        break;
    }
}

void BrivelWizard::slotCustomButtonClicked(int which)
{
    if (which == QWizard::CustomButton1) {
        Q_EMIT skipFolderConfiguration();
    } else if (which == QWizard::CustomButton2) {
        // Back to the start; the clean-up of the visited pages stops and forgets the login.
        restart();
        // This flag belongs to the wizard and is no page field, so restart() itself doesn't reset
        // it; left true, it would carry over to the next login.
        _needsToAcceptTermsOfService = false;
    }
}

// Changes the size only; the window isn't centred again, so it stays where the user moved it.
void BrivelWizard::adjustWizardSize()
{
    // The consent pages give the window their own sizes as they are shown.
    if (currentId() == PageIdDataProtection || currentId() == PageIdDataProtectionSettings)
        return;
    setFixedSize(Utility::fittedToScreen(this, currentId() == PageIdFolderOptions ? folderOptionsSize : wizardSize));
}

// Any kind other than LoginFlowV2 leads to the password page. The type and the credentials page
// are stored before next(), because next() asks the current page for its successor and triggers
// slotCurrentPageChanged().
void BrivelWizard::setAuthType(DetermineAuthTypeJob::AuthType type)
{
    _setupPage->setAuthType(type);
    if (type == DetermineAuthTypeJob::LoginFlowV2)
        _credentialsPage = _flow2CredsPage;
    else
        _credentialsPage = _httpCredsPage;
    // Only the address page waits for the login kind; a late answer moves no other page.
    if (currentId() == PageIdServer)
        next();
}

void BrivelWizard::successfulStep()
{
    switch (currentId()) {
    case PageIdServer:
        qCWarning(lcWizard) << "Should not happen at this stage.";
        break;
    case PageIdPasswordLogin:
        _httpCredsPage->setConnected();
        break;
    case PageIdBrowserLogin:
        _flow2CredsPage->setConnected();
        break;
    case PageIdFolderOptions:
        _advancedSetupPage->directoriesCreated();
        break;
    default:
        break;
    }

    Utility::raiseDialog(this);
    // A nextId() of -1 marks the last page. The disconnect must precede the signal: the dialog is
    // still open here, and when done() later emits finished, a live connection would report the
    // end a second time. The connection isn't restored, so a wizard object serves one completed
    // set-up.
    if (currentPage() && currentPage()->nextId() == -1) {
        disconnect(this, &QDialog::finished, this, &BrivelWizard::basicSetupFinished);
        Q_EMIT basicSetupFinished(QDialog::Accepted);
    } else {
        next();
    }
}

void BrivelWizard::displayError(const QString &message)
{
    switch (currentId()) {
    case PageIdServer:
        _setupPage->setConnectionError(message);
        break;
    case PageIdPasswordLogin:
        _httpCredsPage->setErrorString(message);
        break;
    case PageIdFolderOptions:
        _advancedSetupPage->setErrorString(message);
        break;
    default:
        break;
    }
}

void BrivelWizard::bringToTop()
{
    Utility::raiseDialog(this);
}

// Falls back to the primary screen when the window's position lies on no screen, and leaves the
// window alone when there is none. On a 1920 by 1080 screen at the origin the centre is (959,
// 539), so a 626 by 460 window moves to (646, 309).
void BrivelWizard::centerWindow()
{
    QWidget *top = window();
    QScreen *screen = QGuiApplication::screenAt(top->pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QPoint centre = screen->geometry().center();
    top->move(centre.x() - top->width() / 2, centre.y() - top->height() / 2);
}

// The callback runs before this returns and must not be empty, since calling an empty
// std::function throws.
void BrivelWizard::askExperimentalVirtualFilesFeature(QWidget *, const std::function<void(bool)> &callback)
{
    callback(true);
}

// Starts from a copy of the current palette, so roles other than the three set here keep their
// colours.
void BrivelWizard::customizeStyle()
{
    QPalette palette = this->palette();
    const QColor background(BaseTheme::instance()->dialogBackgroundColor());
    palette.setColor(QPalette::Base, background);
    palette.setColor(backgroundRole(), background);
    palette.setColor(QPalette::Mid, background);
    setPalette(palette);
}

void BrivelWizard::changeEvent(QEvent *event)
{
    if (isStyleChangeEvent(event)) {
        customizeStyle();
        // Sent after the wizard's own palette is updated, so pages that restyle themselves in
        // response find the new colours.
        Q_EMIT styleChanged();
    } else if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        // ActivationChange arrives on losing activation too; the isActiveWindow() test lets only
        // the gain through.
        Q_EMIT onActivate();
    }
    QWizard::changeEvent(event);
}

// Closing a visible window emits wizardClosed twice, here and again from hideEvent() when the base
// class hides the dialog, so receivers must cope with repeats.
void BrivelWizard::closeEvent(QCloseEvent *event)
{
    Q_EMIT wizardClosed();
    QWizard::closeEvent(event);
}

// done() hides the dialog as well, so wizardClosed also accompanies a successful finish and
// doesn't by itself mean the user gave up.
void BrivelWizard::hideEvent(QHideEvent *event)
{
    QWizard::hideEvent(event);
    Q_EMIT wizardClosed();
}

} // namespace Qiv

#include "moc_brivelwizard.cpp"
