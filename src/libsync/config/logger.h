#pragma once

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QTextStream>
#include <functional>
#include <memory>

namespace Qiv {

/// Deletions of local and remote items are logged here; these lines also go to the permanent delete log.
Q_DECLARE_LOGGING_CATEGORY(lcPermanentLog)

/// The process-wide sink of every log message.
///
/// Installs itself as Qt's message handler, formats each message with one line pattern, writes it to
/// the current log file, keeps the last lines in memory for a crash dump, copies the deletion lines into
/// the permanent delete log, rotates, compresses and expires log files, and hands user notices to the GUI.
/// Any thread may log; all file work is serialised on a recursive mutex.
class Logger : public QObject
{
    Q_OBJECT

public:
    enum class LogType {
        Log = 0, // the main log
        DeleteLog = 1, // the permanent delete log
    };
    Q_ENUM(LogType)

    /// Source of the current local time used for file name stamps and expiry.
    using Clock = std::function<QDateTime()>;

    static Logger *instance();
    ~Logger() override;

    /// Handles one message; called by the installed message handler.
    void doLog(QtMsgType type, const QMessageLogContext &context, const QString &message);

    /// Replaces the pattern that lines are formatted with (qSetMessagePattern). The logger sets
    /// its own when it is made; a program that wants another sets it here, not with Qt directly,
    /// for the logger makes the lines of its own pattern itself.
    void setMessagePattern(const QString &pattern);

    /// Writes the main log to the file (emptied first), "-" for standard output, or to no file for
    /// an empty name. The file being written stays open with its content when named again.
    void setLogFile(const QString &name);
    void setPermanentDeleteLogFile(const QString &name);
    [[nodiscard]] QString logFile() const;
    [[nodiscard]] bool isLoggingToFile() const;

    /// Writes the last lines logged to the crash log (crashLogFilePath()).
    void dumpCrashLog();

    void setLogDir(const QString &dir);
    [[nodiscard]] QString logDir() const;
    void setLogExpire(int expireHours);
    void setLogFlush(bool flush);

    /// Replaces the clock (an empty function restores the wall clock).
    void setClock(Clock clock);

    /// The per-user private folder (mode 0700) that holds the crash log and the temporary log folder.
    /// Empty when no such folder can be had.
    [[nodiscard]] static QString privateTemporaryFolderPath();
    [[nodiscard]] static QString crashLogFilePath();
    [[nodiscard]] static QString temporaryFolderLogDirPath();
    void setupTemporaryFolderLogDir();
    void disableTemporaryFolderLogDir();
    [[nodiscard]] bool isLoggingToTemporaryFolder() const;

    /// Turns the debug level of all of the program's categories on or off.
    void setLogDebug(bool debug);
    void addLogRule(const QSet<QString> &rules);
    void setLogRules(const QSet<QString> &rules);
    [[nodiscard]] QSet<QString> logRules() const;

    void postGuiLog(const QString &title, const QString &message);
    void postGuiMessage(const QString &title, const QString &message);

    /// The pattern of the logger's lines (see qSetMessagePattern).
    static constexpr auto messagePattern = "%{time yyyy-MM-dd hh:mm:ss:zzz} [ %{type} %{category} %{file}:%{line} ]"
                                           "%{if-debug}\t[ %{function} ]%{endif}:\t%{message}";
    /// The filter rule that setLogDebug(true) adds: debug messages of all of the program's categories.
    static constexpr auto debugLogRule = "corvyn.*.debug=true";

public Q_SLOTS:
    void enterNextLogFile(const QString &baseFileName, Qiv::Logger::LogType type);

Q_SIGNALS:
    void logWindowLog(const QString &line);
    void guiLog(const QString &title, const QString &message);
    void guiMessage(const QString &title, const QString &message);

private:
    explicit Logger(QObject *parent = nullptr);

    void setLogFileNoLock(const QString &name);
    void setPermanentDeleteLogFileNoLock(const QString &name);
    void enterNextLogFileNoLock(const QString &baseFileName, LogType type);
    void closeNoLock();
    /// Closes `stream` and its file, then opens `file` under `name` ("-" is the standard output).
    void openLogFileNoLock(QFile &file, std::unique_ptr<QTextStream> &stream, const QString &name);

    QFile _logFile;
    bool _doFileFlush = false;
    int _linesSinceFlush = 0;
    int _logExpire = 0;
    std::unique_ptr<QTextStream> _logStream;
    mutable QRecursiveMutex _mutex;
    QString _logDirectory;
    bool _temporaryFolderLogDir = false;
    QSet<QString> _logRules;
    QList<QString> _crashLog;
    int _crashLogIndex = 0;
    QFile _permanentDeleteLogFile;
    std::unique_ptr<QTextStream> _permanentDeleteLogStream;
    bool _logFileErrorShown = false;
    Clock _clock;
    /// Whether the pattern in force is the logger's own (messagePattern).
    bool _ownPattern = false;
};

} // namespace Qiv
