#include "folders/folderman.h"

#include "config/configfile.h"
#include "socketapi/socketapi.h"

#include <QLoggingCategory>
#include <QSettings>

namespace Qiv {

Q_LOGGING_CATEGORY(lcFolderMan, "corvyn.gui.folder.manager", QtInfoMsg)

FolderMan *FolderMan::_instance = nullptr;

FolderMan::FolderMan(QObject *parent)
    : QObject(parent)
    , _socketApi(std::make_unique<SocketApi>())
{
    _instance = this;
}

FolderMan::~FolderMan()
{
    if (_instance == this)
        _instance = nullptr;
}

FolderMan *FolderMan::instance()
{
    return _instance;
}

int FolderMan::setupFolders()
{
    qCInfo(lcFolderMan) << "Setup folders from settings file: sync folders are not available in this version";
    return 0;
}

int FolderMan::unloadAndDeleteAllFolders()
{
    return 0;
}

void FolderMan::setSyncEnabled(bool enabled)
{
    _syncEnabled = enabled;
}

void FolderMan::slotScheduleAppRestart()
{
    _appRestartRequired = true;
    qCInfo(lcFolderMan) << "Application restart requested!";
}

void FolderMan::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    const auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    for (const QString &accountId : settings->childGroups()) {
        settings->beginGroup(accountId);
        for (const auto folderGroup : {"Folders", "Multifolders", "FoldersWithPlaceholders"}) {
            const QString groupName = QString::fromLatin1(folderGroup);
            if (!settings->childGroups().contains(groupName))
                continue;
            settings->beginGroup(groupName);
            qCInfo(lcFolderMan) << "FolderDefinition::maxSettingsVersion:" << maxFolderSettingsVersion;
            const QString groupPath = settings->group();
            const int groupVersion = settings->value(QStringLiteral("version"), 1).toInt();
            if (groupVersion >= 2) {
                qCInfo(lcFolderMan) << "Ignoring group:" << groupPath << "version:" << groupVersion;
                deleteKeys->append(groupPath);
            } else {
                for (const QString &alias : settings->childGroups()) {
                    const int version = settings->value(alias + QStringLiteral("/version"), 1).toInt();
                    if (version > maxFolderSettingsVersion) {
                        qCInfo(lcFolderMan) << "Ignoring folder:" << alias << "version:" << version;
                        ignoreKeys->append(groupPath + QLatin1Char('/') + alias);
                    }
                }
            }
            settings->endGroup();
        }
        settings->endGroup();
    }
}

} // namespace Qiv

#include "moc_folderman.cpp"
