/*
 * Connects the program to the desktop through plain files: an autostart entry for each application
 * name, the GTK bookmark list, and a JSON grant that identifies a folder by device and inode. No
 * state is kept in memory, so each call looks at the disk again. Both kinds of desktop file are
 * written through one atomic helper, and the login item calls check the application name before
 * they build a path from it. A grant made for a folder can later be resolved to learn whether the
 * same folder is still at that path.
 */
#include "desktopplatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

Q_LOGGING_CATEGORY(lcDesktopPlatform, "corvyn.common.desktopplatform", QtInfoMsg)

namespace Qiv {

namespace {

constexpr auto grantKind = "merrixdesk-folder-grant";
constexpr int grantVersion = 1;

QString configHome()
{
    // The XDG base directory rules ignore a relative XDG_CONFIG_HOME.
    const auto xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

// The application name becomes a file name: anything that could leave the autostart folder is refused.
bool isPlainFileName(const QString &name)
{
    // Dots within a name are fine, as in "a..b"; just the two names that stand for folders are
    // refused.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString autostartEntryPath(const QString &appName)
{
    return configHome() + QStringLiteral("/autostart/") + appName + QStringLiteral(".desktop");
}

// The program's icon is installed under the name of its desktop entry, which the graphical
// application knows; a program without one goes by its name.
QString iconName(const QString &appName)
{
    // Reading the value as a property by name needs Qt Core alone. A plain QCoreApplication has no
    // such property, which gives an empty text and so the fallback below.
    const QString desktopFileName = QCoreApplication::instance()
        ? QCoreApplication::instance()->property("desktopFileName").toString()
        : QString();
    return desktopFileName.isEmpty() ? appName : desktopFileName;
}

// A string value of a desktop entry: escapes keep the value on its one line.
QString desktopEntryValue(const QString &value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        // The backslash needs its own escape: otherwise the "\n" in a text such as "C:\new" would
        // be read back as a line break.
        switch (c.unicode()) {
        case '\\':
            escaped += QLatin1String("\\\\");
            break;
        case '\n':
            escaped += QLatin1String("\\n");
            break;
        case '\r':
            escaped += QLatin1String("\\r");
            break;
        case '\t':
            escaped += QLatin1String("\\t");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// One argument of an Exec key: always quoted, with the characters that stay special inside
// quotes escaped and field codes disarmed.
QString execArgument(const QString &argument)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        // For example, the path /opt/a$b 5% becomes "/opt/a\$b 5%%", quotes included. A single
        // percent sign would start a field code, which the launcher replaces.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

bool isDisabledEntry(const QByteArray &contents)
{
    for (const auto &rawLine : contents.split('\n')) {
        // Trimming also removes a carriage return, so files with Windows line ends match too.
        const auto line = rawLine.trimmed();
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return true;
    }
    return false;
}

bool writeFileAtomically(const QString &path, const QByteArray &contents, QString *errorString)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *errorString = QCoreApplication::translate("DesktopPlatform", "Cannot create the folder of %1").arg(path);
        return false;
    }
    // QSaveFile writes to a temporary file that replaces the target in commit(). If any of the
    // three steps fails, the later ones are skipped and an existing file keeps its old contents.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.commit()) {
        *errorString = file.errorString();
        return false;
    }
    return true;
}

// Tells what is at a path apart from the path itself: a folder renamed within its file system
// keeps this pair, while another folder put in its place has a different one.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
};

Result<FileIdentity, QString> fileIdentity(const QString &path)
{
    struct stat st = {};
    // stat() follows symbolic links, so a link gets the identity of the folder it points to.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return FileIdentity {quint64(st.st_dev), quint64(st.st_ino)};
}

} // namespace

DesktopPlatform::LoginItemStatus DesktopPlatform::loginItemStatus(const QString &appName)
{
    if (!isPlainFileName(appName))
        return LoginItemStatus::NotRegistered;
    QFile entry(autostartEntryPath(appName));
    if (!entry.open(QIODevice::ReadOnly))
        return LoginItemStatus::NotRegistered;
    // An entry that exists but is switched off counts as not registered, just like a missing or
    // unreadable one.
    return isDisabledEntry(entry.readAll()) ? LoginItemStatus::NotRegistered : LoginItemStatus::Enabled;
}

bool DesktopPlatform::registerLoginItem(const QString &appName, const QString &displayName, QString *errorString)
{
    if (!isPlainFileName(appName)) {
        *errorString = QCoreApplication::translate("DesktopPlatform", "Invalid application name: %1").arg(appName);
        return false;
    }
    // The program path is escaped twice, first as a quoted argument and then as a string value,
    // because readers undo the two layers in the reverse order. A $ in the path therefore stands
    // as \\$ in the file. The single arg() call fills all places in one pass, so a "%2" in the
    // display name stays as it is. Writing over a disabled entry enables it again.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Exec=%2 --background\n"
                                         "Icon=%3\n"
                                         "Terminal=false\n"
                                         "StartupNotify=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(desktopEntryValue(displayName),
                                  desktopEntryValue(execArgument(QCoreApplication::applicationFilePath())),
                                  desktopEntryValue(iconName(appName)));
    return writeFileAtomically(autostartEntryPath(appName), entry.toUtf8(), errorString);
}

bool DesktopPlatform::unregisterLoginItem(const QString &appName, QString *errorString)
{
    if (!isPlainFileName(appName)) {
        *errorString = QCoreApplication::translate("DesktopPlatform", "Invalid application name: %1").arg(appName);
        return false;
    }
    QFile entry(autostartEntryPath(appName));
    // A missing entry is already the wanted state, so it counts as success and leaves the error
    // text untouched.
    if (!entry.exists() || entry.remove())
        return true;
    *errorString = entry.errorString();
    return false;
}

bool DesktopPlatform::addSidebarFavourite(const QString &folderPath)
{
    const QString listPath = configHome() + QStringLiteral("/gtk-3.0/bookmarks");
    const auto url = QUrl::fromLocalFile(QFileInfo(folderPath).absoluteFilePath()).toEncoded();

    QByteArray contents;
    QFile list(listPath);
    if (list.exists()) {
        // Going on with empty contents would make the write below replace the user's whole list
        // with one line.
        if (!list.open(QIODevice::ReadOnly)) {
            qCWarning(lcDesktopPlatform) << "Cannot read the sidebar favourites" << listPath << list.errorString();
            return false;
        }
        contents = list.readAll();
        list.close();
    }
    // An empty line still splits into one empty part, so constFirst() has an element to read.
    for (const auto &line : contents.split('\n')) {
        // A line is the URL, optionally followed by a space and a label.
        if (line.split(' ').constFirst() == url)
            return true;
    }
    // Without this, the new URL would be joined to a last line that has no line break.
    if (!contents.isEmpty() && !contents.endsWith('\n'))
        contents += '\n';
    contents += url + '\n';

    QString error;
    if (!writeFileAtomically(listPath, contents, &error)) {
        qCWarning(lcDesktopPlatform) << "Cannot write the sidebar favourites" << listPath << error;
        return false;
    }
    return true;
}

Result<QByteArray, QString> DesktopPlatform::createFolderGrant(const QString &path)
{
    // The path is stored in absolute form, so it does not depend on the working directory at the
    // time of resolving. The folder must exist now, since its identity is read from the disk.
    const auto absolutePath = QFileInfo(path).absoluteFilePath();
    const auto identity = fileIdentity(absolutePath);
    if (!identity)
        return identity.error();
    const QJsonObject grant {
        {QStringLiteral("kind"), QLatin1String(grantKind)},
        {QStringLiteral("version"), grantVersion},
        {QStringLiteral("path"), absolutePath},
        // Decimal texts: JSON numbers cannot hold every 64-bit inode exactly.
        {QStringLiteral("device"), QString::number(identity->device)},
        {QStringLiteral("inode"), QString::number(identity->inode)},
    };
    return QJsonDocument(grant).toJson(QJsonDocument::Compact);
}

Result<DesktopPlatform::ResolvedFolderGrant, QString> DesktopPlatform::resolveFolderGrant(const QByteArray &data)
{
    QJsonParseError parseError;
    const auto document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return parseError.errorString();
    const auto grant = document.object();
    // JSON that is not an object gives an empty one, and a missing version reads as 0, so both are
    // refused here.
    if (grant.value(QStringLiteral("kind")).toString() != QLatin1String(grantKind)
        || grant.value(QStringLiteral("version")).toInt() != grantVersion) {
        return QCoreApplication::translate("DesktopPlatform", "The data is no folder grant of a known version");
    }

    ResolvedFolderGrant resolved;
    resolved.path = grant.value(QStringLiteral("path")).toString();
    // A missing or relative path is returned as it was read, without looking at the disk.
    if (resolved.path.isEmpty() || !QDir::isAbsolutePath(resolved.path))
        return resolved;

    const auto identity = fileIdentity(resolved.path);
    // A folder that is gone makes the grant stale and is not an error, so the caller still learns
    // the path. The failure test comes first because the identity may be read only when there is
    // one.
    resolved.stale = !identity || QString::number(identity->device) != grant.value(QStringLiteral("device")).toString()
        || QString::number(identity->inode) != grant.value(QStringLiteral("inode")).toString();
    return resolved;
}

bool DesktopPlatform::startAccess(const QString &path)
{
    const QFileInfo info(path);
    // This only checks and acquires nothing. A symbolic link whose target is missing counts as not
    // existing.
    return info.exists() && info.isReadable();
}

QString DesktopPlatform::userHomeDirectory()
{
    // sysconf() gives -1 when the system names no limit, hence the fallback size.
    auto bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (bufferSize <= 0)
        bufferSize = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(bufferSize));
    struct passwd entry = {};
    struct passwd *found = nullptr;
    // A user without an entry gives return value 0 with a null result, so both are tested. The
    // lookup goes by the effective user and not by HOME, so it can differ from QDir::homePath().
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    // The folder name points into the local buffer and has to be converted before that buffer is
    // destroyed.
    return QFile::decodeName(found->pw_dir);
}

} // namespace Qiv
