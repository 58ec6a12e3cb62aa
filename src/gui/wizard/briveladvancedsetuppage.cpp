#include "wizard/briveladvancedsetuppage.h"

#include "common/utility.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "folders/folderman.h"
#include "jobs/dav/davxml.h"
#include "jobs/dav/propfindjob.h"
#include "style/basetheme.h"
#include "style/qprogressindicator.h"
#include "wizard/brivelwizard.h"
#include "wizard/selectivesyncchooser.h"
#include "wizard/wizardcommon.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStorageInfo>
#include <QTimer>
#include <QVBoxLayout>

namespace Qiv {

namespace {
const char localFolderC[] = "localFolder";
} // namespace

BrivelAdvancedSetupPage::BrivelAdvancedSetupPage(BrivelWizard *wizard)
    : QWizardPage(wizard)
    , _vuWizard(wizard)
    , _serverAddressLabel(new QLabel(this))
    , _userNameLabel(new QLabel(this))
    , _pathLabel(new QLabel(this))
    , _pbSelectLocalFolder(new QPushButton(tr("Choose different folder"), this))
    , _lFreeSpace(new QLabel(this))
    , _rSyncEverything(new QRadioButton(tr("Synchronize everything from server"), this))
    , _lSyncEverythingSizeLabel(new QLabel(this))
    , _rSelectiveSync(new QRadioButton(tr("Choose what to sync"), this))
    , _lSelectiveSyncSizeLabel(new QLabel(this))
    , _confCheckBoxSize(new QCheckBox(tr("Ask before syncing folders larger than"), this))
    , _confSpinBox(new QSpinBox(this))
    , _syncModeLabel(new QLabel(this))
    , _rKeepLocal(new QRadioButton(tr("Keep local data"), this))
    , _cbSyncFromScratch(new QCheckBox(tr("Erase local folder and start a clean sync"), this))
    , _errorLabel(new QLabel(this))
    , _resultLayout(new QHBoxLayout)
    , _progressIndi(new QProgressIndicator(this))
{
    _serverAddressLabel->setObjectName(QStringLiteral("serverAddressLabel"));
    _userNameLabel->setObjectName(QStringLiteral("userNameLabel"));
    _pathLabel->setObjectName(QStringLiteral("pathLabel"));
    _syncModeLabel->setObjectName(QStringLiteral("syncModeLabel"));
    _syncModeLabel->setWordWrap(true);
    _syncModeLabel->setTextFormat(Qt::RichText);
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _errorLabel->setWordWrap(true);
    _errorLabel->setTextFormat(Qt::PlainText);
    _confSpinBox->setRange(0, 999999);
    _confSpinBox->setSuffix(QStringLiteral(" MB"));
    _rKeepLocal->setChecked(true);
    _rSyncEverything->setChecked(true);

    const auto layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const auto account = new QVBoxLayout;
    account->addWidget(_userNameLabel, 0, Qt::AlignHCenter);
    account->addWidget(_serverAddressLabel, 0, Qt::AlignHCenter);
    layout->addLayout(account);
    const auto local = new QVBoxLayout;
    local->addWidget(_pathLabel, 0, Qt::AlignHCenter);
    local->addWidget(_lFreeSpace, 0, Qt::AlignHCenter);
    local->addWidget(_pbSelectLocalFolder, 0, Qt::AlignHCenter);
    layout->addLayout(local);
    const auto strategy = new QGridLayout;
    strategy->addWidget(_rSyncEverything, 0, 0);
    strategy->addWidget(_lSyncEverythingSizeLabel, 0, 1);
    strategy->addWidget(_rSelectiveSync, 1, 0);
    strategy->addWidget(_lSelectiveSyncSizeLabel, 1, 1);
    strategy->addWidget(_confCheckBoxSize, 2, 0);
    strategy->addWidget(_confSpinBox, 2, 1);
    layout->addLayout(strategy);
    layout->addWidget(_syncModeLabel);
    layout->addWidget(_rKeepLocal);
    layout->addWidget(_cbSyncFromScratch);
    layout->addWidget(_errorLabel);
    WizardCommon::addBusyIndicator(_resultLayout, _progressIndi);
    layout->addLayout(_resultLayout);
    layout->addStretch();

    registerField(QStringLiteral("VuSyncFromScratch"), _cbSyncFromScratch);
    WizardCommon::initErrorLabel(_errorLabel);

    connect(_pbSelectLocalFolder, &QPushButton::clicked, this, &BrivelAdvancedSetupPage::slotSelectFolder);
    connect(_rSyncEverything, &QAbstractButton::clicked, this, &BrivelAdvancedSetupPage::slotSyncEverythingClicked);
    connect(_rSelectiveSync, &QAbstractButton::clicked, this, &BrivelAdvancedSetupPage::slotSelectiveSyncClicked);
    _rSelectiveSync->setEnabled(SelectiveSyncChooser::current() != nullptr);
    setButtonText(QWizard::FinishButton, tr("Connect"));
    customizeStyle();
}

void BrivelAdvancedSetupPage::initializePage()
{
    _rSelectiveSync->setEnabled(SelectiveSyncChooser::current() != nullptr);
    _creating = false;
    _setupError.clear();
    _lSelectiveSyncSizeLabel->clear();
    _lSyncEverythingSizeLabel->clear();

    // The proposal becomes a free name; a folder given on the command line is taken as it is.
    const FolderMan *folderMan = FolderMan::instance();
    QString folder = localFolder();
    if (!folder.isEmpty())
        folder = folderMan->findGoodPathForNewSyncFolder(folder, serverUrl(), FolderMan::NewPathOnly);
    if (const QString overrideLocalDir = ConfigFile().overrideLocalDir(); !overrideLocalDir.isEmpty())
        folder = folderMan->findGoodPathForNewSyncFolder(overrideLocalDir, serverUrl(), FolderMan::ExistingPathAllowed);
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

    if (Theme::instance()->wizardSelectiveSyncDefaultNothing() && SelectiveSyncChooser::current()) {
        _selectiveSyncBlacklist = QStringList {QStringLiteral("/")};
        setRadioChecked(_rSelectiveSync);
        QTimer::singleShot(0, this, &BrivelAdvancedSetupPage::slotSelectiveSyncClicked);
    }

    const auto [confirm, limit] = ConfigFile().newBigFolderSizeLimit();
    _storedConfirmBigFolder = confirm;
    _storedBigFolderLimit = limit;
    _confCheckBoxSize->setChecked(confirm);
    _confSpinBox->setValue(int(limit));

    setUserInformation();
    customizeStyle();
}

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

bool BrivelAdvancedSetupPage::isConfirmBigFolderChecked() const
{
    return _rSyncEverything->isChecked() && _confCheckBoxSize->isChecked();
}

void BrivelAdvancedSetupPage::setRemoteFolder(const QString &remoteFolder)
{
    if (!remoteFolder.isEmpty())
        _remoteFolder = remoteFolder;
}

bool BrivelAdvancedSetupPage::isComplete() const
{
    return !_creating && _folderAcceptable;
}

int BrivelAdvancedSetupPage::nextId() const
{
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
        const auto [kind, message] = FolderMan::instance()->checkPathValidityForNewFolder(folder, serverUrl());
        problem = message;
        _folderAcceptable = message.isEmpty() || kind == FolderMan::PathAlreadySyncedForAccount;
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
    _syncModeLabel->setVisible(notEmpty);
    _rKeepLocal->setVisible(notEmpty);
    _cbSyncFromScratch->setVisible(notEmpty);

    _pathLabel->setText(folder.isEmpty() ? tr("Choose where to sync your files") : QDir::toNativeSeparators(folder));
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
    while (!QFileInfo::exists(path) && QFileInfo(path).dir().path() != path)
        path = QFileInfo(path).dir().path();
    return QStorageInfo(QDir::toNativeSeparators(path)).bytesAvailable();
}

void BrivelAdvancedSetupPage::slotSelectFolder()
{
    const QString dir = QFileDialog::getExistingDirectory(nullptr, tr("Local Sync Folder"), QDir::homePath());
    if (!dir.isEmpty())
        _vuWizard->setProperty(localFolderC, dir);
    updateStatus();
}

void BrivelAdvancedSetupPage::setRadioChecked(QRadioButton *radio)
{
    radio->setCheckable(true);
    radio->setChecked(true);
}

void BrivelAdvancedSetupPage::slotSyncEverythingClicked()
{
    _lSelectiveSyncSizeLabel->clear();
    setRadioChecked(_rSyncEverything);
    _selectiveSyncBlacklist.clear();
    updateStatus();
}

void BrivelAdvancedSetupPage::slotSelectiveSyncClicked()
{
    SelectiveSyncChooser *chooser = SelectiveSyncChooser::current();
    if (!chooser)
        return;
    chooser->choose(_vuWizard->account(), _remoteFolder, _selectiveSyncBlacklist, this,
        [this](const SelectiveSyncChooser::Answer &answer) {
            bool apply = false;
            if (answer.result == QDialog::Accepted) {
                _selectiveSyncBlacklist = answer.blackList;
                apply = true;
            } else if (answer.result == QDialog::Rejected
                && _selectiveSyncBlacklist == QStringList {QStringLiteral("/")}) {
                _selectiveSyncBlacklist = answer.oldBlackList;
                apply = true;
            }
            if (!apply) {
                updateStatus();
                return;
            }
            if (!_selectiveSyncBlacklist.isEmpty()) {
                const QSignalBlocker blocker(_rSelectiveSync);
                setRadioChecked(_rSelectiveSync);
                _lSelectiveSyncSizeLabel->setText(answer.estimatedSize > 0
                        ? QStringLiteral("(%1)").arg(Utility::octetsToString(answer.estimatedSize))
                        : QString());
            } else {
                setRadioChecked(_rSyncEverything);
                _lSelectiveSyncSizeLabel->clear();
            }
            updateStatus();
        });
}

void BrivelAdvancedSetupPage::slotQuotaRetrieved(const QVariantMap &result)
{
    _rSize = qint64(result.value(QStringLiteral("size")).toDouble());
    _lSyncEverythingSizeLabel->setText(QStringLiteral("(%1)").arg(Utility::octetsToString(_rSize)));
    updateStatus();
}

void BrivelAdvancedSetupPage::slotQuotaRetrievedWithError()
{
    _rSize = -1;
    _lSyncEverythingSizeLabel->clear();
    updateStatus();
}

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

    Q_EMIT createLocalAndRemoteFolders(localFolder(), _remoteFolder);
    return false;
}

void BrivelAdvancedSetupPage::directoriesCreated()
{
    _creating = false;
    _created = true;
    stopSpinner();
    Q_EMIT completeChanged();
}

void BrivelAdvancedSetupPage::setErrorString(const QString &text)
{
    _setupError = text;
    showError(text);
    _creating = false;
    Q_EMIT completeChanged();
    stopSpinner();
}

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
    _userNameLabel->setText(_vuWizard->account()->davDisplayName());
}

void BrivelAdvancedSetupPage::startSpinner()
{
    WizardCommon::setBusy(_resultLayout, _progressIndi, true);
}

void BrivelAdvancedSetupPage::stopSpinner()
{
    WizardCommon::setBusy(_resultLayout, _progressIndi, false);
}

void BrivelAdvancedSetupPage::slotStyleChanged()
{
    customizeStyle();
}

void BrivelAdvancedSetupPage::customizeStyle()
{
    const BaseTheme *theme = BaseTheme::instance();
    _progressIndi->setColor(Theme::isDarkColor(palette().window().color()) ? Qt::white : Qt::black);
    const auto font = [theme](const char *weight, const QString &color) {
        return theme->fontStyleSheet(
            QStringLiteral("Open Sans"), theme->fontSizeMediumPx(), QLatin1String(weight), color);
    };
    const QString regular = font("400", theme->fontColor());
    setStyleSheet(
        QStringLiteral("QRadioButton {") + regular + QStringLiteral("} QCheckBox {") + regular + QStringLiteral("}"));
    _userNameLabel->setStyleSheet(regular);
    const QString secondary = font("400", theme->secondaryFontColor());
    _serverAddressLabel->setStyleSheet(secondary);
    _pathLabel->setStyleSheet(secondary);
    _lFreeSpace->setStyleSheet(secondary);
    _syncModeLabel->setStyleSheet(font("600", theme->fontColor()));
    _pbSelectLocalFolder->setMinimumHeight(40);
}

} // namespace Qiv

#include "moc_briveladvancedsetuppage.cpp"
