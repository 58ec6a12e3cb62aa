#include "config/logger.h"

#include "loglinestart.h"

#include <QDir>
#include <QFileInfo>
#include <QLatin1StringView>
#include <QLocale>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextStream>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace Qiv {

Q_LOGGING_CATEGORY(lcPermanentLog, "corvyn.log.permanent", QtDebugMsg)

namespace {

constexpr int CrashLogSize = 20;
constexpr qint64 LinesPerLogFile = 50000;
constexpr qint64 MaxPermanentDeleteLogSize = 10240;
constexpr qint64 CompressionChunkSize = 1024 * 1024;
constexpr auto MainLogBaseName = "merrix.log";
constexpr auto PermanentDeleteLogBaseName = "permanent_delete.log";
constexpr auto CrashLogFileName = "Palvor Merrix-crash.log";
constexpr auto TemporaryLogDirName = "PalvorMerrix-logdir";

QtMessageHandler s_originalMessageHandler = nullptr;

/// Whether QT_MESSAGE_PATTERN replaces the logger's pattern, as it does for Qt's own formatting.
bool s_patternFromEnvironment = false;

/// The line that qFormatLogMessage makes of a message above debug level under the logger's pattern (the
/// part of the pattern that names the function is for debug messages only), without parsing the
/// pattern for every line.
QString formatWithOwnPattern(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Never destroyed, since messages may come while the program ends.
    static auto *const lineStart = new LogLineStart(QStringLiteral("yyyy-MM-dd hh:mm:ss:"));
    const QLatin1StringView file(context.file ? context.file : "unknown");
    QString line;
    line.reserve(48 + qsizetype(qstrlen(context.category)) + file.size() + message.size());
    lineStart->append(line, type, context.category, QDateTime::currentMSecsSinceEpoch());
    line += u' ';
    line += file;
    line += u':';
    line += QString::number(context.line);
    line += QLatin1StringView(" ]:\t");
    line += message;
    return line;
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    Logger::instance()->doLog(type, context, message);
}

/// True when `path` is a real folder (not a link) owned by this user that nobody else may enter.
bool isPrivateFolder(const QString &path)
{
    struct stat info
    {
    };
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

/// Creates the folder `path` (mode 0700) or takes over the existing one, provided it is a real folder
/// of this user; a link or another user's folder planted under the name is refused.
bool makePrivateFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QByteArray encodedPath = QFile::encodeName(path);
    if (::mkdir(encodedPath.constData(), S_IRWXU) != 0 && errno != EEXIST)
        return false;
    const int fd = ::open(encodedPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info
    {
    };
    const bool isOurs = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && ::fchmod(fd, S_IRWXU) == 0;
    ::close(fd);
    return isOurs;
}

/// Opens `path` for writing, truncated, without following a link planted under that name.
bool openWithoutFollowingLinks(QFile &file, const QString &path)
{
    if (path.isEmpty())
        return false;
    const int fd = ::open(
        QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    if (file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    return false;
}

/// Writes `originalName` gzip-compressed to `targetName`; true only when every byte arrived.
bool compressLog(const QString &originalName, const QString &targetName)
{
    QFile original(originalName);
    if (!original.open(QIODevice::ReadOnly))
        return false;
    gzFile compressed = gzopen(QFile::encodeName(targetName).constData(), "wb");
    if (!compressed)
        return false;
    bool complete = true;
    while (complete && !original.atEnd()) {
        const QByteArray data = original.read(CompressionChunkSize);
        complete = !data.isEmpty() && gzwrite(compressed, data.constData(), unsigned(data.size())) == data.size();
    }
    // Closing writes the last block: a failure there leaves an incomplete archive too.
    return gzclose(compressed) == Z_OK && complete;
}

void compressAndReplace(const QString &fileName)
{
    const QString compressedName = fileName + QStringLiteral(".gz");
    if (compressLog(fileName, compressedName))
        QFile::remove(fileName);
    else
        QFile::remove(compressedName);
}

QDateTime wallClock()
{
    return QDateTime::currentDateTime();
}

} // namespace

Logger *Logger::instance()
{
    static Logger log;
    return &log;
}

Logger::Logger(QObject *parent)
    : QObject(parent)
    , _crashLog(CrashLogSize)
    , _clock(wallClock)
{
    s_patternFromEnvironment = !qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN");
    setMessagePattern(QString::fromLatin1(messagePattern));
    s_originalMessageHandler = qInstallMessageHandler(messageHandler);
}

Logger::~Logger()
{
    qInstallMessageHandler(nullptr);
    _permanentDeleteLogFile.close();
    _logFile.close();
}

void Logger::setMessagePattern(const QString &pattern)
{
    qSetMessagePattern(pattern);
    _ownPattern = !s_patternFromEnvironment && pattern == QLatin1StringView(messagePattern);
}

void Logger::postGuiLog(const QString &title, const QString &message)
{
    Q_EMIT guiLog(title, message);
}

void Logger::postGuiMessage(const QString &title, const QString &message)
{
    Q_EMIT guiMessage(title, message);
}

void Logger::doLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Messages handled since the last size rotation of the main log.
    static qint64 linesCounter = 0;

    const QString line = type != QtDebugMsg && _ownPattern ? formatWithOwnPattern(type, context, message)
                                                           : qFormatLogMessage(type, context, message);
    {
        QMutexLocker locker(&_mutex);

        // Only files of the log folder rotate: a log file named by the user (--logfile) has no
        // successor and keeps growing rather than falling silent.
        if (!_logFile.fileName().isEmpty() && !_logDirectory.isEmpty() && linesCounter >= LinesPerLogFile) {
            linesCounter = 0;
            closeNoLock();
            enterNextLogFileNoLock(QString::fromLatin1(MainLogBaseName), LogType::Log);
        }
        ++linesCounter;

        _crashLogIndex = (_crashLogIndex + 1) % CrashLogSize;
        _crashLog[_crashLogIndex] = line;

        // The line goes to the file's own buffer as UTF-8 at once: a text stream in between would
        // gather it as text first and convert it at every flush.
        QByteArray bytes;
        if (_logFile.isOpen() || _permanentDeleteLogFile.isOpen()) {
            bytes = line.toUtf8();
            bytes += '\n';
        }
        if (_logFile.isOpen()) {
            _logFile.write(bytes);
            const int linesBefore = _linesSinceFlush++;
            const bool isProblem = type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
            if (_doFileFlush || linesBefore >= 9 || isProblem) {
                _logFile.flush();
                _linesSinceFlush = 0;
            }
        }

        if (_permanentDeleteLogFile.isOpen() && context.category
            && std::strcmp(context.category, lcPermanentLog().categoryName()) == 0) {
            _permanentDeleteLogFile.write(bytes);
            _permanentDeleteLogFile.flush();
            if (_permanentDeleteLogFile.size() > MaxPermanentDeleteLogSize)
                enterNextLogFileNoLock(QString::fromLatin1(PermanentDeleteLogBaseName), LogType::DeleteLog);
        }

        if (type == QtFatalMsg) {
            dumpCrashLog();
            closeNoLock();
            s_originalMessageHandler(type, context, message);
        }
    }
    Q_EMIT logWindowLog(line);
}

void Logger::closeNoLock()
{
    _logFile.close();
}

QString Logger::logFile() const
{
    QMutexLocker locker(&_mutex);
    return _logFile.fileName();
}

bool Logger::isLoggingToFile() const
{
    QMutexLocker locker(&_mutex);
    return _logFile.isOpen();
}

void Logger::setLogFile(const QString &name)
{
    QMutexLocker locker(&_mutex);
    setLogFileNoLock(name);
}

void Logger::setLogFileNoLock(const QString &name)
{
    openLogFileNoLock(_logFile, name);
}

void Logger::setPermanentDeleteLogFile(const QString &name)
{
    QMutexLocker locker(&_mutex);
    setPermanentDeleteLogFileNoLock(name);
}

void Logger::setPermanentDeleteLogFileNoLock(const QString &name)
{
    openLogFileNoLock(_permanentDeleteLogFile, name);
}

void Logger::openLogFileNoLock(QFile &file, const QString &name)
{
    // The file being written stays open with what it holds: a second launch applying the same
    // options must not empty the running program's log.
    if (file.isOpen() && !name.isEmpty() && name != QLatin1String("-") && file.fileName() == name)
        return;
    file.close(); // writes out what it buffers
    if (name.isEmpty())
        return;

    bool opened = false;
    if (name == QLatin1String("-")) {
        opened = file.open(stdout, QIODevice::WriteOnly);
    } else {
        file.setFileName(name);
        opened = file.open(QIODevice::WriteOnly);
    }
    if (!opened) {
        if (!_logFileErrorShown) {
            _logFileErrorShown = true;
            Q_EMIT guiMessage(tr("Error"),
                tr("<nobr>File \"%1\"<br/>cannot be opened for writing.<br/><br/>"
                   "The log output <b>cannot</b> be saved!</nobr>")
                    .arg(name));
        }
        return;
    }
    _logFileErrorShown = false;
}

void Logger::enterNextLogFile(const QString &baseFileName, LogType type)
{
    QMutexLocker locker(&_mutex);
    enterNextLogFileNoLock(baseFileName, type);
}

void Logger::enterNextLogFileNoLock(const QString &baseFileName, LogType type)
{
    if (_logDirectory.isEmpty())
        return;

    QDir dir(_logDirectory);
    if (!dir.exists())
        dir.mkpath(QStringLiteral("."));

    const QDateTime now = _clock();
    QString newLogName
        = QLocale::c().toString(now, QStringLiteral("yyyyMMdd_HHmm")) + QStringLiteral("_%1").arg(baseFileName);

    const QStringList oldFiles = dir.entryList(
        {QStringLiteral("*brivel.log.*"), QStringLiteral("*%1.*").arg(baseFileName)}, QDir::Files, QDir::Name);

    if (_logExpire > 0) {
        const qint64 expireSeconds = qint64(_logExpire) * 60 * 60;
        for (const QString &oldFile : oldFiles) {
            if (QFileInfo(dir.filePath(oldFile)).lastModified().addSecs(expireSeconds) < now)
                dir.remove(oldFile);
        }
    }

    // The next free index among the files of the same minute.
    const QRegularExpression indexExpression(
        QRegularExpression::anchoredPattern(QRegularExpression::escape(newLogName) + QStringLiteral("\\.(\\d+).*")));
    qint64 index = 0;
    const QStringList sameMinuteFiles = dir.entryList({QStringLiteral("%1.*").arg(newLogName)}, QDir::Files);
    for (const QString &name : sameMinuteFiles) {
        const QRegularExpressionMatch match = indexExpression.match(name);
        if (!match.hasMatch())
            continue;
        bool fits = false;
        const int usedIndex = match.captured(1).toInt(&fits);
        index = std::max(index, (fits ? usedIndex : 0) + qint64(1));
    }
    newLogName += QLatin1Char('.') + QString::number(index);
    const QString newLogPath = dir.filePath(newLogName);

    QString previousLog;
    if (type == LogType::Log) {
        previousLog = _logFile.fileName();
        setLogFileNoLock(newLogPath);
    } else {
        previousLog = _permanentDeleteLogFile.fileName();
        setPermanentDeleteLogFileNoLock(newLogPath);
    }

    // At the first file of this type, the newest file left by an earlier run is compressed.
    if (previousLog.isEmpty() && !oldFiles.isEmpty() && !oldFiles.last().endsWith(QLatin1String(".gz")))
        previousLog = dir.absoluteFilePath(oldFiles.last());

    if (!previousLog.isEmpty())
        compressAndReplace(previousLog);
}

void Logger::dumpCrashLog()
{
    QMutexLocker locker(&_mutex);
    const QString path = crashLogFilePath();
    QFile crashLog;
    if (openWithoutFollowingLinks(crashLog, path)) {
        QTextStream out(&crashLog);
        for (int i = 1; i <= CrashLogSize; ++i)
            out << _crashLog[(_crashLogIndex + i) % CrashLogSize] << '\n';
    }
    qDebug() << "crash log written in" << path;
}

void Logger::setLogDir(const QString &dir)
{
    _logDirectory = dir;
}

QString Logger::logDir() const
{
    return _logDirectory;
}

void Logger::setLogExpire(int expireHours)
{
    _logExpire = expireHours;
}

void Logger::setLogFlush(bool flush)
{
    _doFileFlush = flush;
}

void Logger::setClock(Clock clock)
{
    QMutexLocker locker(&_mutex);
    _clock = clock ? std::move(clock) : Clock(wallClock);
}

QString Logger::privateTemporaryFolderPath()
{
    // The user's runtime folder; shared temporary folders are avoided so that no other user can
    // plant files or links where the crash log and the temporary logs go.
    const QString path = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return isPrivateFolder(path) ? path : QString();
}

QString Logger::crashLogFilePath()
{
    const QString folder = privateTemporaryFolderPath();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QString::fromLatin1(CrashLogFileName));
}

QString Logger::temporaryFolderLogDirPath()
{
    const QString folder = privateTemporaryFolderPath();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QString::fromLatin1(TemporaryLogDirName));
}

void Logger::setupTemporaryFolderLogDir()
{
    const QString path = temporaryFolderLogDirPath();
    if (!makePrivateFolder(path)) {
        qWarning() << "Could not set up a private temporary log folder" << path;
        return;
    }
    setLogDebug(true);
    setLogExpire(4);
    setLogDir(path);
    _temporaryFolderLogDir = true;
}

void Logger::disableTemporaryFolderLogDir()
{
    if (!_temporaryFolderLogDir)
        return;
    {
        QMutexLocker locker(&_mutex);
        enterNextLogFileNoLock(QString::fromLatin1(MainLogBaseName), LogType::Log);
    }
    setLogDir(QString());
    setLogDebug(false);
    {
        QMutexLocker locker(&_mutex);
        setLogFileNoLock(QString());
    }
    _temporaryFolderLogDir = false;
}

bool Logger::isLoggingToTemporaryFolder() const
{
    return _temporaryFolderLogDir;
}

void Logger::setLogDebug(bool debug)
{
    const QString rule = QString::fromLatin1(debugLogRule);
    if (debug) {
        addLogRule({rule});
    } else {
        QSet<QString> rules = _logRules;
        rules.remove(rule);
        setLogRules(rules);
    }
}

void Logger::addLogRule(const QSet<QString> &rules)
{
    setLogRules(_logRules + rules);
}

void Logger::setLogRules(const QSet<QString> &rules)
{
    _logRules = rules;
    QString filterRules;
    for (const QString &rule : rules)
        filterRules += rule + QLatin1Char('\n');
    qDebug() << filterRules;
    QLoggingCategory::setFilterRules(filterRules);
}

QSet<QString> Logger::logRules() const
{
    return _logRules;
}

} // namespace Qiv

#include "moc_logger.cpp"
