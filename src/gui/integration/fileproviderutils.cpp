/*
 * Supplies the paths and texts shared with File Provider extensions. The folder functions build on
 * each other, from the container through the domains folder and one domain's folder to its logs,
 * so a change to the container moves them all. With "/tmp" as temporary folder, a domain's logs
 * are in "/tmp/File Provider Domains/<identifier>/Logs".
 */
#include "integration/fileproviderutils.h"

#include "config/configfile.h"
#include "excludedfiles.h"

#include <QLoggingCategory>
#include <QRegularExpression>

namespace Qiv::Mac {

Q_LOGGING_CATEGORY(lcMacFileProviderUtils, "merrix.gui.macfileproviderutils", QtInfoMsg)

QString fileProviderSocketPath()
{
    return {};
}

namespace FileProviderUtils {

QString applicationGroupContainer()
{
    // Logged on each call, and therefore also whenever one of the folder functions below is used.
    qCWarning(lcMacFileProviderUtils)
        << "No app group identifier found in Info.plist, cannot determine application group container.";
    return QDir::tempPath();
}

QDir fileProviderDomainsSupportDirectory()
{
    return QDir(applicationGroupContainer() + QStringLiteral("/File Provider Domains"));
}

QDir fileProviderDomainSupportDirectory(const QString &domainIdentifier)
{
    return QDir(fileProviderDomainsSupportDirectory().filePath(domainIdentifier));
}

QDir fileProviderDomainLogDirectory(const QString &domainIdentifier)
{
    return QDir(fileProviderDomainSupportDirectory(domainIdentifier).filePath(QStringLiteral("Logs")));
}

bool isDomainIdentifier(const QString &identifier)
{
    // Upper-case digits are refused, so a UUID must be in lower case and without braces before it
    // is tested here.
    static const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return form.match(identifier).hasMatch();
}

QStringList activeIgnorePatterns()
{
    ExcludedFiles excludedFiles(QStringLiteral("/"));
    ConfigFile::setupDefaultExcludeFilePaths(excludedFiles);
    // The lists are read afresh on each call, so edits show up the next time. A failed read only
    // warns, and the patterns that are in force are still returned.
    if (!excludedFiles.reloadExcludeFiles())
        qCWarning(lcMacFileProviderUtils) << "Not every ignore list could be read";
    return excludedFiles.activeExcludePatterns();
}

} // namespace FileProviderUtils

} // namespace Qiv::Mac
