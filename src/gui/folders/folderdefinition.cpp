#include "folders/folderdefinition.h"

#include "creds/abstractcredentials.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QLoggingCategory>
#include <QSettings>

namespace Qiv {

Q_LOGGING_CATEGORY(lcFolderDefinition, "corvyn.gui.folder.definition", QtInfoMsg)

namespace {
const QString localPathKey = QStringLiteral("localPath");
const QString journalPathKey = QStringLiteral("journalPath");
const QString targetPathKey = QStringLiteral("targetPath");
const QString pausedKey = QStringLiteral("paused");
const QString ignoreHiddenFilesKey = QStringLiteral("ignoreHiddenFiles");
const QString virtualFilesModeKey = QStringLiteral("virtualFilesMode");
const QString versionKey = QStringLiteral("version");
const QString navigationPaneClsidKey = QStringLiteral("navigationPaneClsid");
const QString bookmarkKey = QStringLiteral("securityScopedBookmarkData");
const QString usePlaceholdersKey = QStringLiteral("usePlaceholders");
const QString localRootIdentityKey = QStringLiteral("localRootIdentity");

/// The characters a settings group name cannot hold, each with the word that stands for it.
const std::pair<const char *, const char *> aliasEscapes[] = {
    {"/", "__SLASH__"},
    {"\\", "__BSLASH__"},
    {"?", "__QMARK__"},
    {"%", "__PERCENT__"},
    {"*", "__STAR__"},
    {":", "__COLON__"},
    {"|", "__PIPE__"},
    {"\"", "__QUOTE__"},
    {"<", "__LESS_THAN__"},
    {">", "__GREATER_THAN__"},
    {"[", "__PAR_OPEN__"},
    {"]", "__PAR_CLOSE__"},
};
} // namespace

QString FolderDefinition::escapeAlias(const QString &alias)
{
    QString escaped = alias;
    for (const auto &[character, word] : aliasEscapes)
        escaped.replace(QLatin1String(character), QLatin1String(word));
    return escaped;
}

QString FolderDefinition::unescapeAlias(const QString &alias)
{
    QString unescaped = alias;
    for (const auto &[character, word] : aliasEscapes)
        unescaped.replace(QLatin1String(word), QLatin1String(character));
    return unescaped;
}

void FolderDefinition::save(QSettings &settings, const FolderDefinition &folder)
{
    settings.setValue(localPathKey, folder.localPath);
    settings.setValue(journalPathKey, folder.journalPath);
    settings.setValue(targetPathKey, folder.targetPath);
    settings.setValue(pausedKey, folder.paused);
    settings.setValue(ignoreHiddenFilesKey, folder.ignoreHiddenFiles);
    settings.setValue(virtualFilesModeKey, Vfs::modeToString(folder.virtualFilesMode));
    // 3 for WindowsCfApi, 2 for the other modes, Off included. load does not read this value.
    settings.setValue(versionKey, folder.virtualFilesMode == Vfs::WindowsCfApi ? 3 : 2);
    // Unset optional values are removed rather than skipped, as a value from an earlier save would
    // otherwise come back on the next load.
    if (folder.navigationPaneClsid.isNull())
        settings.remove(navigationPaneClsidKey);
    else
        settings.setValue(navigationPaneClsidKey, folder.navigationPaneClsid);
    if (folder.securityScopedBookmarkData.isEmpty())
        settings.remove(bookmarkKey);
    else
        settings.setValue(bookmarkKey, folder.securityScopedBookmarkData);
    if (folder.localRootIdentity.isValid())
        settings.setValue(localRootIdentityKey, folder.localRootIdentity.toString());
    else
        settings.remove(localRootIdentityKey);
}

bool FolderDefinition::load(QSettings &settings, const QString &escapedAlias, FolderDefinition *folder)
{
    folder->alias = unescapeAlias(escapedAlias);
    folder->localPath = settings.value(localPathKey).toString();
    folder->journalPath = settings.value(journalPathKey).toString();
    folder->targetPath = settings.value(targetPathKey).toString();
    folder->paused = settings.value(pausedKey, false).toBool();
    folder->ignoreHiddenFiles = settings.value(ignoreHiddenFilesKey, true).toBool();
    folder->navigationPaneClsid = settings.value(navigationPaneClsidKey).toUuid();

    folder->virtualFilesMode = Vfs::Off;
    const QString modeName = settings.value(virtualFilesModeKey).toString();
    if (!modeName.isEmpty()) {
        if (const auto mode = Vfs::modeFromString(modeName))
            folder->virtualFilesMode = *mode;
        else
            qCWarning(lcFolderDefinition) << "Unknown virtualFilesMode:" << modeName << "assuming 'off'";
    } else if (settings.value(usePlaceholdersKey, false).toBool()) {
        folder->virtualFilesMode = Vfs::WithSuffix;
        folder->upgradeVfsMode = true;
    }

    folder->securityScopedBookmarkData = settings.value(bookmarkKey).toByteArray();
    folder->localRootIdentity = SyncRootIdentity::fromString(settings.value(localRootIdentityKey).toString());
    folder->localPath = prepareLocalPath(folder->localPath);
    folder->targetPath = prepareTargetPath(folder->targetPath);
    return true;
}

// On Windows "C:\Data" becomes "C:/Data/"; a path that already ends with "/" gets no second one.
QString FolderDefinition::prepareLocalPath(const QString &path)
{
    QString result = QDir::fromNativeSeparators(path);
    if (!result.endsWith(QLatin1Char('/')))
        result.append(QLatin1Char('/'));
    return result;
}

QString FolderDefinition::prepareTargetPath(const QString &path)
{
    QString result = path;
    // Chopping comes before prepending so that "/" and an empty path both end up as "/". "Photos/"
    // becomes "/Photos"; only one trailing slash is removed.
    if (result.endsWith(QLatin1Char('/')))
        result.chop(1);
    if (!result.startsWith(QLatin1Char('/')))
        result.prepend(QLatin1Char('/'));
    return result;
}

QString FolderDefinition::absoluteJournalPath() const
{
    // filePath returns an absolute journalPath unchanged; a relative one is placed under
    // localPath.
    return QDir(localPath).filePath(journalPath);
}

// The account and its credentials are dereferenced unchecked, so both must be set.
QString FolderDefinition::defaultJournalPath(const AccountPtr &account) const
{
    return SyncJournalDb::makeDbName(localPath, account->url(), targetPath, account->credentials()->user());
}

} // namespace Qiv
