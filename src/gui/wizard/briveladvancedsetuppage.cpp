#include "wizard/briveladvancedsetuppage.h"

#include "common/utility.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "dialogs/elidedlabel.h"
#include "folders/folderman.h"
#include "folders/folderpaths.h"
#include "helpers/guiutility.h"
#include "jobs/dav/davxml.h"
#include "jobs/dav/propfindjob.h"
#include "settings/selectivesyncdialog.h"
#include "style/basetheme.h"
#include "style/buttonstyle.h"
#include "style/iconutils.h"
#include "style/qprogressindicator.h"
#include "style/widgetlook.h"
#include "wizard/brivelwizard.h"
#include "wizard/wizardcommon.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSpinBox>
#include <QStorageInfo>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace Qiv {

namespace {
// Name of the wizard's dynamic property that holds the local folder. initializePage() reads it as
// a proposal and writes the folder it settles on back to it.
const char localFolderC[] = "localFolder";
constexpr int columnMargin = 65;
constexpr int topSpacing = 16;
constexpr int groupSpacing = 12;
constexpr QSize iconShown(32, 32);

/// The theme's SVG icon in the style's icon colour, rendered at `rendered` and shown at 32 x 32.
QPixmap tintedIcon(const QString &path, const QSize &rendered)
{
    QPixmap pixmap = QPixmap::fromImage(Ui::IconUtils::drawSvgWithCustomFillColor(
        path, QColor::fromString(BaseTheme::instance()->iconDarkColor()), nullptr, rendered));
    // The ratio makes the larger rendering take up the shown size: 64 pixels over 32 gives 2, so
    // the icon is sharp on a high-density screen. Only the width counts, so the rendered size has
    // to be square like the shown one.
    pixmap.setDevicePixelRatio(qreal(rendered.width()) / iconShown.width());
    return pixmap;
}

/// A widget that keeps its place in the layout while hidden.
template<typename Widget>
Widget *keepingPlace(Widget *widget)
{
    // Returns the widget it was given, so it can wrap a new widget in the constructor's
    // initialiser list. The rows below the resolution choices then stay put when updateStatus()
    // shows or hides them.
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
    return widget;
}
} // namespace

BrivelAdvancedSetupPage::BrivelAdvancedSetupPage(BrivelWizard *wizard)
    : QWizardPage(wizard)
    , _vuWizard(wizard)
    , _topLabel(new QLabel(this))
    , _bottomLabel(new QLabel(this))
    , _lServerIcon(new QLabel(this))
    , _userNameLabel(new ElidedLabel(this))
    , _serverAddressLabel(new QLabel(this))
    , _syncLogoLabel(new QLabel(this))
    , _lLocal(new QLabel(this))
    , _localFolderDescriptionLabel(new QLabel(tr("Local Folder"), this))
    , _pathLabel(new ElidedLabel(this))
    , _lFreeSpace(new QLabel(this))
    , _pbSelectLocalFolder(new QPushButton(tr("Choose different folder"), this))
    , _rSyncEverything(new QRadioButton(tr("Synchronize everything from server"), this))
    , _lSyncEverythingSizeLabel(new QLabel(this))
    , _rSelectiveSync(new QRadioButton(tr("Choose what to sync"), this))
    , _lSelectiveSyncSizeLabel(new QLabel(this))
    , _confCheckBoxSize(new QCheckBox(tr("Ask before syncing folders larger than"), this))
    , _confSpinBox(new QSpinBox(this))
    , _confTrailingSizeLabel(new QLabel(tr("MB"), this))
    , _syncModeLabel(keepingPlace(new QLabel(this)))
    , _rKeepLocal(keepingPlace(new QRadioButton(tr("Keep local data"), this)))
    , _cbSyncFromScratch(keepingPlace(new QRadioButton(tr("Erase local folder and start a clean sync"), this)))
    , _syncModeGroup(new QButtonGroup(this))
    , _resolutionGroup(new QButtonGroup(this))
    , _errorLabel(new QLabel(this))
    , _resultLayout(new QHBoxLayout)
    , _progressIndi(new QProgressIndicator(this))
{
    nameWidgets();
    configureWidgets();
    layOutPage();

    // Makes the choice to erase the local folder readable through the wizard's field() under this
    // name.
    registerField(QStringLiteral("VuSyncFromScratch"), _cbSyncFromScratch);
    WidgetLook::initErrorLabel(_errorLabel);
    WizardCommon::setupCustomization(_topLabel, _bottomLabel);
    // The cast gives the braced list one element type; with ElidedLabel and QLabel pointers mixed
    // it could not be deduced.
    for (QLabel *hint : {static_cast<QLabel *>(_pathLabel), _lFreeSpace, _lSyncEverythingSizeLabel,
             _lSelectiveSyncSizeLabel, _serverAddressLabel})
        WidgetLook::customizeHintLabel(hint);

    connect(_pbSelectLocalFolder, &QPushButton::clicked, this, &BrivelAdvancedSetupPage::slotSelectFolder);
    // clicked() is emitted for the user's clicks but not for setChecked(), so setRadioChecked()
    // can change the buttons without running these slots again.
    connect(_rSyncEverything, &QAbstractButton::clicked, this, &BrivelAdvancedSetupPage::slotSyncEverythingClicked);
    connect(_rSelectiveSync, &QAbstractButton::clicked, this, &BrivelAdvancedSetupPage::slotSelectiveSyncClicked);
    setButtonText(QWizard::FinishButton, tr("Connect"));
    const int iconSide = Theme::isHidpi() ? 128 : 64;
    // Stands in until initializePage() replaces it through setAvatarIcon().
    _lServerIcon->setPixmap(Theme::instance()->applicationIcon().pixmap(iconSide, iconSide));
    customizeStyle();
}

// The object names are lookup keys for style sheets and findChild(). They mostly follow the
// members, but _pathLabel is called filePathLabel.
void BrivelAdvancedSetupPage::nameWidgets()
{
    _topLabel->setObjectName(QStringLiteral("topLabel"));
    _bottomLabel->setObjectName(QStringLiteral("bottomLabel"));
    _lServerIcon->setObjectName(QStringLiteral("lServerIcon"));
    _userNameLabel->setObjectName(QStringLiteral("userNameLabel"));
    _serverAddressLabel->setObjectName(QStringLiteral("serverAddressLabel"));
    _syncLogoLabel->setObjectName(QStringLiteral("syncLogoLabel"));
    _lLocal->setObjectName(QStringLiteral("lLocal"));
    _localFolderDescriptionLabel->setObjectName(QStringLiteral("localFolderDescriptionLabel"));
    _pathLabel->setObjectName(QStringLiteral("filePathLabel"));
    _lFreeSpace->setObjectName(QStringLiteral("lFreeSpace"));
    _pbSelectLocalFolder->setObjectName(QStringLiteral("pbSelectLocalFolder"));
    _rSyncEverything->setObjectName(QStringLiteral("rSyncEverything"));
    _rSelectiveSync->setObjectName(QStringLiteral("rSelectiveSync"));
    _lSyncEverythingSizeLabel->setObjectName(QStringLiteral("lSyncEverythingSizeLabel"));
    _lSelectiveSyncSizeLabel->setObjectName(QStringLiteral("lSelectiveSyncSizeLabel"));
    _syncModeLabel->setObjectName(QStringLiteral("syncModeLabel"));
    _rKeepLocal->setObjectName(QStringLiteral("rKeepLocal"));
    _cbSyncFromScratch->setObjectName(QStringLiteral("cbSyncFromScratch"));
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
}

void BrivelAdvancedSetupPage::configureWidgets()
{
    // These labels show names, addresses, paths and messages, in which markup has to appear as it
    // is written.
    for (QLabel *label : {static_cast<QLabel *>(_userNameLabel), _serverAddressLabel, _localFolderDescriptionLabel,
             static_cast<QLabel *>(_pathLabel), _errorLabel})
        label->setTextFormat(Qt::PlainText);
    for (QLabel *label : {static_cast<QLabel *>(_userNameLabel), _serverAddressLabel, _localFolderDescriptionLabel,
             static_cast<QLabel *>(_pathLabel), _lFreeSpace})
        label->setAlignment(Qt::AlignHCenter);
    // A long display name ends in an ellipsis within its column.
    _userNameLabel->setElideMode(Qt::ElideRight);
    _userNameLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _serverAddressLabel->setWordWrap(true);
    _pathLabel->setWordWrap(true);
    _pathLabel->setElideMode(Qt::ElideMiddle);
    // A long path is shortened to its column, never widens it; the lines of a wrapped text get their
    // height.
    QSizePolicy pathPolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    pathPolicy.setHeightForWidth(true);
    _pathLabel->setSizePolicy(pathPolicy);
    _lFreeSpace->setWordWrap(true);
    _syncModeLabel->setWordWrap(true);
    // Rich text, so updateStatus() has to escape the folder names it puts into this label.
    _syncModeLabel->setTextFormat(Qt::RichText);
    _lLocal->setBuddy(_pbSelectLocalFolder);
    _pbSelectLocalFolder->setMinimumHeight(40);
    _pbSelectLocalFolder->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Secondary));
    _confSpinBox->setRange(0, 999999);
    _confSpinBox->setFocusPolicy(Qt::StrongFocus);
    _cbSyncFromScratch->setToolTip(
        tr("<html><head/><body><p>If this box is checked, existing content in the local folder will be erased to "
           "start a clean sync from the server.</p><p>Do not check this if the local content should be uploaded to "
           "the servers folder.</p></body></html>"));

    // Two choices, each exactly one of its buttons: what to sync, and what becomes of local data.
    _syncModeGroup->addButton(_rSyncEverything);
    _syncModeGroup->addButton(_rSelectiveSync);
    _resolutionGroup->addButton(_rKeepLocal);
    _resolutionGroup->addButton(_cbSyncFromScratch);
    _rSyncEverything->setChecked(true);
    _rKeepLocal->setChecked(true);
    // A selection is chosen in its dialog, not by the click alone.
    _rSelectiveSync->setCheckable(false);
    // The big-folder controls are never shown: they only carry the confirmation setting from the
    // configuration to the page's result.
    for (QWidget *bigFolder :
        std::initializer_list<QWidget *> {_confCheckBoxSize, _confSpinBox, _confTrailingSizeLabel})
        bigFolder->hide();
}

// Stacks the page from top to bottom in the order of the calls. The helpers return layouts without
// a parent, which addLayout() takes over together with the layouts nested in them.
void BrivelAdvancedSetupPage::layOutPage()
{
    const auto layout = new QVBoxLayout;
    // The choices line up with the wizard's buttons below them, clear of the window's edge.
    const int side = style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    layout->setContentsMargins(side, 0, side, 0);
    layout->addWidget(_topLabel);
    // The account and the folder stand clear of the window's top edge.
    layout->addSpacing(topSpacing);

    const auto columns = accountAndFolderColumns();
    layout->addLayout(columns);

    const auto strategy = syncChoices();
    layout->addSpacing(groupSpacing);
    layout->addLayout(strategy);
    layout->addSpacing(groupSpacing);

    const auto resolution = new QVBoxLayout;
    resolution->setContentsMargins(0, 0, 0, 0);
    resolution->addWidget(_syncModeLabel);
    resolution->addWidget(_rKeepLocal);
    resolution->addWidget(_cbSyncFromScratch);
    layout->addLayout(resolution);
    layout->addWidget(_errorLabel);
    WidgetLook::addBusyIndicator(_resultLayout, _progressIndi);
    layout->addLayout(_resultLayout);
    // Takes up the spare height, so the choices stay together at the top and _bottomLabel sits at
    // the lower edge.
    layout->addStretch();
    layout->addWidget(_bottomLabel);
    // On a small screen or at a large scale the page scrolls rather than grow past the screen.
    WizardCommon::layOutScrolling(this, QStringLiteral("folderOptionsScrollArea"), layout);
}

QHBoxLayout *BrivelAdvancedSetupPage::accountAndFolderColumns()
{
    const auto account = new QVBoxLayout;
    account->setContentsMargins(0, 0, 0, 0);
    account->addWidget(_lServerIcon, 0, Qt::AlignHCenter);
    account->addWidget(_userNameLabel);
    account->addWidget(_serverAddressLabel);
    account->addStretch();
    const auto local = new QVBoxLayout;
    local->setContentsMargins(0, 0, 0, 0);
    local->addWidget(_lLocal, 0, Qt::AlignHCenter);
    local->addWidget(_localFolderDescriptionLabel);
    local->addWidget(_pathLabel);
    local->addWidget(_lFreeSpace);
    local->addWidget(_pbSelectLocalFolder, 0, Qt::AlignHCenter);
    local->addStretch();
    const auto columns = new QHBoxLayout;
    columns->setContentsMargins(columnMargin, 0, columnMargin, 0);
    // The stretch factors 4, 1 and 4 keep the account and the folder equally wide: 900 pixels
    // split into about 400, 100 and 400, leaving the spacing aside. The arrows are aligned to the
    // top to stay level with the two icons.
    columns->addLayout(account, 4);
    columns->addWidget(_syncLogoLabel, 1, Qt::AlignHCenter | Qt::AlignTop);
    columns->addLayout(local, 4);
    return columns;
}

QVBoxLayout *BrivelAdvancedSetupPage::syncChoices()
{
    const auto strategy = new QVBoxLayout;
    strategy->setSpacing(16);
    strategy->setContentsMargins(0, 0, 0, 0);
    const auto everything = new QHBoxLayout;
    everything->setContentsMargins(0, 0, 0, 0);
    everything->addWidget(_rSyncEverything);
    everything->addWidget(_lSyncEverythingSizeLabel);
    // The stretch at the end of the row keeps the size text right beside its button instead of
    // spreading the two over the width.
    everything->addStretch();
    strategy->addLayout(everything);
    const auto selective = new QHBoxLayout;
    selective->setContentsMargins(0, 8, 0, 0);
    selective->addWidget(_rSelectiveSync);
    selective->addWidget(_lSelectiveSyncSizeLabel);
    selective->addStretch();
    strategy->addLayout(selective);
    return strategy;
}

void BrivelAdvancedSetupPage::initializePage()
{
    WidgetLook::initErrorLabel(_errorLabel);
    _creating = false;
    _setupError.clear();
    _lSelectiveSyncSizeLabel->clear();
    _lSyncEverythingSizeLabel->clear();

    // The proposal becomes a free name; a folder given on the command line is taken as it is.
    const FolderMan *folderMan = _vuWizard->folderMan();
    QString folder = localFolder();
    if (!folder.isEmpty())
        folder = folderMan->folderPaths()->findGoodPathForNewSyncFolder(folder, serverUrl(), FolderPaths::NewPathOnly);
    if (const QString overrideLocalDir = ConfigFile().overrideLocalDir(); !overrideLocalDir.isEmpty())
        folder = folderMan->folderPaths()->findGoodPathForNewSyncFolder(
            overrideLocalDir, serverUrl(), FolderPaths::ExistingPathAllowed);
    _vuWizard->setProperty(localFolderC, folder);

    updateStatus();
    QTimer::singleShot(0, this, [this] {
        if (const auto finish = wizard() ? wizard()->button(QWizard::FinishButton) : nullptr)
            finish->setFocus();
    });

    const auto job = new PropfindJob(_vuWizard->account(), _remoteFolder, this);
    job->setProperties({DavXml::propertyNamespaces().vu + ":size"});
    connect(job, &PropfindJob::result, this, &BrivelAdvancedSetupPage::slotQuotaRetrieved);
    connect(job, &PropfindJob::finishedWithError, this, &BrivelAdvancedSetupPage::slotQuotaRetrievedWithError);
    job->start();

    if (Theme::instance()->wizardSelectiveSyncDefaultNothing()) {
        _selectiveSyncBlacklist = QStringList {QStringLiteral("/")};
        setRadioChecked(_rSelectiveSync);
        QTimer::singleShot(0, this, &BrivelAdvancedSetupPage::slotSelectiveSyncClicked);
    }

    const auto [confirm, limit] = ConfigFile().newBigFolderSizeLimit();
    _storedConfirmBigFolder = confirm;
    _storedBigFolderLimit = limit;
    _confCheckBoxSize->setChecked(confirm);
    _confSpinBox->setValue(int(limit));

    setAvatarIcon();
    setUserInformation();
    customizeStyle();
}

// Works on a copy of the account's address. The user name in it makes two accounts on the same
// server give different addresses in the folder checks.
QUrl BrivelAdvancedSetupPage::serverUrl() const
{
    const AccountPtr account = _vuWizard->account();
    QUrl url = account->url();
    if (account->credentials())
        url.setUserName(account->credentials()->user());
    return url;
}

QString BrivelAdvancedSetupPage::localFolder() const
{
    return _vuWizard->property(localFolderC).toString();
}

// The confirmation counts only while everything is synced; with a selection the answer is false,
// whatever the hidden check box holds.
bool BrivelAdvancedSetupPage::isConfirmBigFolderChecked() const
{
    return _rSyncEverything->isChecked() && _confCheckBoxSize->isChecked();
}

// An empty name keeps the folder set before. The texts on the page follow at the next
// updateStatus().
void BrivelAdvancedSetupPage::setRemoteFolder(const QString &remoteFolder)
{
    if (!remoteFolder.isEmpty())
        _remoteFolder = remoteFolder;
}

// The wizard asks again only after completeChanged(), so code that changes _creating or
// _folderAcceptable has to emit it afterwards, or the finish button keeps its old state.
bool BrivelAdvancedSetupPage::isComplete() const
{
    return !_creating && _folderAcceptable;
}

int BrivelAdvancedSetupPage::nextId() const
{
    // No page follows, so the wizard offers its finish button here, which the constructor labels
    // "Connect".
    return -1;
}

void BrivelAdvancedSetupPage::updateStatus()
{
    const QString folder = localFolder();
    QString problem;
    if (folder.isEmpty()) {
        _folderAcceptable = false;
        problem = tr("Please choose a folder to sync your files.");
    } else {
        const auto [kind, message]
            = _vuWizard->folderMan()->folderPaths()->checkPathValidityForNewFolder(folder, serverUrl());
        problem = message;
        _folderAcceptable = message.isEmpty() || kind == FolderPaths::PathAlreadySyncedForAccount;
    }

    QString resolution;
    if (!_remoteFolder.isEmpty() && _remoteFolder != QLatin1String("/")) {
        resolution
            = Utility::escape(tr("%1 folder \"%2\" is synced to local folder \"%3\"")
                                  .arg(Theme::instance()->appName(), _remoteFolder, QDir::toNativeSeparators(folder)));
        _rSyncEverything->setText(tr("Sync the folder \"%1\"").arg(_remoteFolder));
    }

    bool notEmpty = false;
    if (!folder.isEmpty()
        && !QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty()) {
        if (!resolution.isEmpty())
            resolution += QStringLiteral(" ");
        resolution += tr("Warning: The local folder is not empty. Pick a resolution!");
        notEmpty = true;
    }
    for (QWidget *resolutionWidget : std::initializer_list<QWidget *> {_syncModeLabel, _rKeepLocal, _cbSyncFromScratch})
        resolutionWidget->setVisible(notEmpty);

    _pathLabel->setText(folder.isEmpty() ? tr("Choose where to sync your files") : QDir::toNativeSeparators(folder));
    _pathLabel->setToolTip(QDir::toNativeSeparators(folder));
    // The label shortens a text on resizing: the new one is fitted to the width it has now.
    QResizeEvent fit(_pathLabel->size(), _pathLabel->size());
    QCoreApplication::sendEvent(_pathLabel, &fit);
    _lFreeSpace->setVisible(!folder.isEmpty());
    if (!folder.isEmpty()) {
        //: %1 gets replaced with the size and a matching unit. Example: 3 MB or 5 GB
        const qint64 available = availableLocalSpace();
        _lFreeSpace->setText(tr("%1 free space").arg(Utility::octetsToString(available)));
        // A selection's size is unknown, so only syncing everything can report a shortage.
        const qint64 required = _rSyncEverything->isChecked() ? _rSize : -1;
        if (available <= required)
            problem = tr("There isn't enough free space in the local folder!");
    }
    _syncModeLabel->setText(resolution);
    // A problem of the folder itself comes first; otherwise the last attempt's error stays in view.
    showError(problem.isEmpty() ? _setupError : problem);
    Q_EMIT completeChanged();
}

qint64 BrivelAdvancedSetupPage::availableLocalSpace() const
{
    // A folder still to be made lives on the volume of its nearest existing parent.
    QString path = localFolder();
    // Climbs until a folder exists or the path is its own parent, as at the root. For
    // /data/new/sub with only /data there, it goes to /data/new and then to /data.
    while (!QFileInfo::exists(path) && QFileInfo(path).dir().path() != path)
        path = QFileInfo(path).dir().path();
    return QStorageInfo(QDir::toNativeSeparators(path)).bytesAvailable();
}

void BrivelAdvancedSetupPage::slotSelectFolder()
{
    Utility::openDirectoryDialog(
        nullptr, tr("Local Sync Folder"), QUrl::fromLocalFile(QDir::homePath()), this, [this](const QUrl &chosen) {
            // An empty address means no folder was picked, and the old one stays. A chosen folder
            // is taken as it is, without the search for a free name that initializePage() makes.
            if (!chosen.isEmpty())
                _vuWizard->setProperty(localFolderC, chosen.toLocalFile());
            updateStatus();
        });
}

// setChecked() has no effect on a button that is not checkable, so that is switched on first.
// Choosing the other button makes the selective one uncheckable again, so its next click only
// opens the dialog.
void BrivelAdvancedSetupPage::setRadioChecked(QRadioButton *radio)
{
    radio->setCheckable(true);
    radio->setChecked(true);
    if (radio != _rSelectiveSync)
        _rSelectiveSync->setCheckable(false);
}

void BrivelAdvancedSetupPage::slotSyncEverythingClicked()
{
    _lSelectiveSyncSizeLabel->clear();
    setRadioChecked(_rSyncEverything);
    // An empty blacklist leaves nothing out. updateStatus() comes last, because with this button
    // checked the server's size counts against the free space again.
    _selectiveSyncBlacklist.clear();
    updateStatus();
}

void BrivelAdvancedSetupPage::slotSelectiveSyncClicked()
{
    const auto dialog = new SelectiveSyncDialog(
        _vuWizard->account(), _remoteFolder, _selectiveSyncBlacklist, _vuWizard->folderMan(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setStyleSheet(QStringLiteral("QDialog { background-color: %1; } QWidget { background-color: %1; }")
                              .arg(BaseTheme::instance()->dialogBackgroundColor()));
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        if (result == QDialog::Accepted) {
            _selectiveSyncBlacklist = dialog->createBlackList();
        } else if (result == QDialog::Rejected && _selectiveSyncBlacklist == QStringList {QStringLiteral("/")}) {
            _selectiveSyncBlacklist = dialog->oldBlackList();
        } else {
            updateStatus();
            return;
        }
        if (!_selectiveSyncBlacklist.isEmpty()) {
            const QSignalBlocker blocker(_rSelectiveSync);
            setRadioChecked(_rSelectiveSync);
            const qint64 estimatedSize = dialog->estimatedSize();
            _lSelectiveSyncSizeLabel->setText(
                estimatedSize > 0 ? QStringLiteral("(%1)").arg(Utility::octetsToString(estimatedSize)) : QString());
        } else {
            setRadioChecked(_rSyncEverything);
            _lSelectiveSyncSizeLabel->clear();
        }
        updateStatus();
    });
    dialog->open();
}

void BrivelAdvancedSetupPage::slotQuotaRetrieved(const QVariantMap &result)
{
    // A missing or unreadable size becomes 0. Whole numbers up to 2^53 pass through the double
    // exactly.
    _rSize = qint64(result.value(QStringLiteral("size")).toDouble());
    _lSyncEverythingSizeLabel->setText(QStringLiteral("(%1)").arg(Utility::octetsToString(_rSize)));
    updateStatus();
}

void BrivelAdvancedSetupPage::slotQuotaRetrievedWithError()
{
    // -1 marks the size as unknown, so updateStatus() does not hold an earlier size against the
    // free space.
    _rSize = -1;
    _lSyncEverythingSizeLabel->clear();
    updateStatus();
}

// Returning false keeps the wizard on this page. The first pass with a folder only starts the
// setup and returns false; a later one returns true once directoriesCreated() has set _created.
bool BrivelAdvancedSetupPage::validatePage()
{
    if (localFolder().isEmpty()) {
        setErrorString(tr("Please choose a folder to sync your files."));
        return false;
    }
    if (_created) {
        _creating = false;
        Q_EMIT completeChanged();
        stopSpinner();
        return true;
    }

    // Has to come before the busy state is set, because setErrorString() clears _creating and
    // stops the spinner.
    setErrorString(QString());
    _creating = true;
    startSpinner();
    Q_EMIT completeChanged();

    // The big-folder settings are the program's, not this account's: only what the user changed
    // here is written, and a selection leaves them alone.
    if (_rSyncEverything->isChecked()) {
        const bool confirm = _confCheckBoxSize->isChecked();
        const qint64 limit = _confSpinBox->value();
        if (confirm != _storedConfirmBigFolder || limit != _storedBigFolderLimit)
            ConfigFile().setNewBigFolderSizeLimit(confirm, limit);
    }

    // Emitted last: a directly connected receiver may report back through directoriesCreated() or
    // setErrorString() before this returns, and the busy state set above would otherwise overwrite
    // its outcome.
    Q_EMIT createLocalAndRemoteFolders(localFolder(), _remoteFolder);
    return false;
}

// Records the success and ends the busy state, but does not move the wizard on; that takes another
// call of validatePage().
void BrivelAdvancedSetupPage::directoriesCreated()
{
    _creating = false;
    _created = true;
    stopSpinner();
    Q_EMIT completeChanged();
}

// Also ends a running attempt, so the user can change the folder and try again. The text is kept
// in _setupError, from which updateStatus() shows it again; an empty text clears it.
void BrivelAdvancedSetupPage::setErrorString(const QString &text)
{
    _setupError = text;
    showError(text);
    _creating = false;
    Q_EMIT completeChanged();
    stopSpinner();
}

// Only displays the text and leaves _setupError alone, so updateStatus() can show a folder problem
// without losing the last attempt's error. The wizard's size is adjusted because the label takes
// up room only while it has a text.
void BrivelAdvancedSetupPage::showError(const QString &text)
{
    _errorLabel->setText(text);
    _errorLabel->setVisible(!text.isEmpty());
    _vuWizard->adjustWizardSize();
}

void BrivelAdvancedSetupPage::setUserInformation()
{
    const QUrl serverUrl = _vuWizard->account()->url();
    if (serverUrl.isValid())
        _serverAddressLabel->setText(serverUrl.toString().mid(serverUrl.scheme().length() + 3));
    const QString displayName = _vuWizard->account()->davDisplayName();
    _userNameLabel->setText(displayName);
    _userNameLabel->setToolTip(displayName);
}

void BrivelAdvancedSetupPage::setAvatarIcon()
{
    _lServerIcon->setPixmap(tintedIcon(BaseTheme::instance()->avatarRoundIcon(), iconShown * 2));
}

void BrivelAdvancedSetupPage::startSpinner()
{
    WidgetLook::setBusy(_resultLayout, _progressIndi, true);
}

void BrivelAdvancedSetupPage::stopSpinner()
{
    WidgetLook::setBusy(_resultLayout, _progressIndi, false);
}

// The tinted pixmaps and the style sheets have their colours fixed when they are made, so a change
// of style has to build them again.
void BrivelAdvancedSetupPage::slotStyleChanged()
{
    customizeStyle();
}

void BrivelAdvancedSetupPage::customizeStyle()
{
    const BaseTheme *theme = BaseTheme::instance();
    // The indicator takes the colour that stands out from the window: white on a dark one, black
    // on a light one.
    _progressIndi->setColor(Theme::isDarkColor(palette().window().color()) ? Qt::white : Qt::black);
    const auto font = [theme](const char *weight, const QString &color) {
        return theme->fontStyleSheet(
            QStringLiteral("Open Sans"), theme->fontSizeMediumPx(), QLatin1String(weight), color);
    };
    const QString regular = font("400", theme->fontColor());
    // The page's own sheet covers its radio buttons and check boxes by type; the labels do not
    // match these selectors and get sheets of their own below.
    setStyleSheet(
        QStringLiteral("QRadioButton {") + regular + QStringLiteral("} QCheckBox {") + regular + QStringLiteral("}"));
    _userNameLabel->setStyleSheet(regular);
    _localFolderDescriptionLabel->setStyleSheet(regular);
    const QString secondary = font("400", theme->secondaryFontColor());
    for (QLabel *label : {_serverAddressLabel, static_cast<QLabel *>(_pathLabel), _lFreeSpace})
        label->setStyleSheet(secondary);
    _syncModeLabel->setStyleSheet(font("600", theme->fontColor()));
    _pbSelectLocalFolder->setMinimumHeight(40);

    // The arrows are rendered at 32 pixels and the folder at 64, yet both show at 32 x 32 through
    // the ratio set in tintedIcon(). The fixed size keeps the arrows' label from growing with its
    // column.
    _syncLogoLabel->setPixmap(tintedIcon(theme->syncArrowsIcon(), iconShown));
    _syncLogoLabel->setFixedSize(iconShown);
    _lLocal->setPixmap(tintedIcon(theme->folderIcon(QStringLiteral("qtwidget")), iconShown * 2));
}

} // namespace Qiv

#include "moc_briveladvancedsetuppage.cpp"
