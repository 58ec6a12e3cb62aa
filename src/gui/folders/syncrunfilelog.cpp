#include "folders/syncrunfilelog.h"

#include "discovery/syncfileitem.h"
#include "filesystembase.h"
#include "platform/filesystem.h"

#include <QDir>
#include <QStandardPaths>
#include <QStringConverter>

namespace Qiv {

namespace {

/// The item lines written out together: a crash loses at most the lines held back.
constexpr int itemLinesPerWrite = 10;

/// The log file of the folder: its own, or a free name when other folders' logs take the plain one.
QString chooseLogFile(const QString &directory, const QString &folderPath)
{
    const QStringList parts = folderPath.split(QLatin1Char('/'));
    const qsizetype n = parts.size();
    QString name = n >= 2 ? parts.at(n - 2) : folderPath;
    qsizetype depth = 2;
    while (true) {
        const QString candidate = directory + QLatin1Char('/') + name + QStringLiteral("_sync.log");
        if (!FileSystem::fileExists(candidate))
            return candidate;
        QFile file(candidate);
        QString firstLine;
        if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            firstLine = QString::fromUtf8(file.readLine());
            if (firstLine.endsWith(QLatin1Char('\n')))
                firstLine.chop(1);
        } else
            qWarning() << "error while opening the file" << candidate;
        if (firstLine == folderPath)
            return candidate;
        ++depth;
        if (depth <= n)
            name = parts.at(n - depth) + QLatin1Char('_') + name;
        else
            name += QStringLiteral("_1");
    }
}

/// The first time of day ("10:10:12") in a server's date, else the date as it is.
QString timeOfDay(const QByteArray &date)
{
    const auto isDigit = [&date](qsizetype i) { return date.at(i) >= '0' && date.at(i) <= '9'; };
    for (qsizetype i = 0; i + 8 <= date.size(); ++i) {
        if (isDigit(i) && isDigit(i + 1) && date.at(i + 2) == ':' && isDigit(i + 3) && isDigit(i + 4)
            && date.at(i + 5) == ':' && isDigit(i + 6) && isDigit(i + 7))
            return QString::fromLatin1(date.mid(i, 8));
    }
    return QString::fromLatin1(date);
}

} // namespace

SyncRunFileLog::SyncRunFileLog() = default;
SyncRunFileLog::~SyncRunFileLog() = default;

QString SyncRunFileLog::dateTimeStr(const QDateTime &dateTime)
{
    return dateTime.toString(Qt::ISODate);
}

void SyncRunFileLog::writeLine(const QString &line)
{
    _out << line << QLatin1Char('\n');
    _out.flush();
    _itemLinesHeldBack = 0;
}

void SyncRunFileLog::start(const QString &folderPath)
{
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // mkpath: on a fresh account the parent of the data folder may not exist either.
    QDir().mkpath(directory);

    const QString fileName = chooseLogFile(directory, folderPath);
    bool exists = FileSystem::fileExists(fileName);
    if (exists && FileSystem::getSize(fileName) > maxLogSize) {
        const QString rotated = fileName + QStringLiteral(".1");
        QFile::remove(rotated);
        QFile::rename(fileName, rotated);
        exists = false;
    }

    _out.setDevice(nullptr);
    _file = std::make_unique<QFile>(fileName);
    // The log names every synced path: only its owner may read it.
    if (!_file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        qWarning() << "error while opening the file" << fileName;
    _out.setDevice(_file.get());
    _out.setEncoding(QStringConverter::Utf8);

    if (!exists) {
        writeLine(folderPath);
        writeLine(
            QStringLiteral("# timestamp | duration | file | instruction | dir | modtime | etag | size | fileId | "
                           "status | errorString | http result code | other size | other modtime | X-Request-ID"));
        FileSystem::setFileHidden(fileName, true);
    }
    _totalDuration.start();
    _lapDuration.start();
    writeLine(QStringLiteral("#=#=#=# Syncrun started ") + dateTimeStr(QDateTime::currentDateTimeUtc()));
}

void SyncRunFileLog::logItem(const SyncFileItem &item)
{
    if (item._direction == SyncFileItem::None || item._instruction == TirvoEnums::TIRVO_INSTRUCTION_IGNORE)
        return;

    const QString timeStamp = timeOfDay(item.responseTimeStamp());
    const QString file = item._instruction == TirvoEnums::TIRVO_INSTRUCTION_RENAME
        ? item._file + QStringLiteral(" -> ") + item.renameTarget()
        : item.destination();

    const QChar bar = QLatin1Char('|');
    // A write for every item would cost a large sync a system call per file.
    _out << timeStamp + bar + bar + file + bar + QString::number(int(item._instruction)) + bar
            + QString::number(int(item._direction)) + bar + QString::number(item._modtime) + bar
            + QString::fromUtf8(item._etag) + bar + QString::number(item._size) + bar + QString::fromUtf8(item._fileId)
            + bar + QString::number(int(item._status)) + bar + item.errorString() + bar
            + QString::number(item._httpErrorCode) + bar + QString::number(item._previousSize) + bar
            + QString::number(item._previousModtime) + bar + QString::fromUtf8(item.requestId()) + bar
         << QLatin1Char('\n');
    if (++_itemLinesHeldBack >= itemLinesPerWrite) {
        _out.flush();
        _itemLinesHeldBack = 0;
    }
}

void SyncRunFileLog::logLap(const QString &name)
{
    // The lap timer is read first: it started after the total timer, so the step never exceeds the
    // total.
    const qint64 lap = _lapDuration.restart();
    const qint64 total = _totalDuration.elapsed();
    writeLine(
        QStringLiteral("#=#=#=#=# %1 %2 (last step: %3 msec, total: %4 msec)")
            .arg(name, dateTimeStr(QDateTime::currentDateTimeUtc()), QString::number(lap), QString::number(total)));
}

void SyncRunFileLog::finish()
{
    const qint64 lap = _lapDuration.elapsed();
    const qint64 total = _totalDuration.elapsed();
    writeLine(QStringLiteral("#=#=#=# Syncrun finished %1 (last step: %2 msec, total: %3 msec)")
                  .arg(dateTimeStr(QDateTime::currentDateTimeUtc()), QString::number(lap), QString::number(total)));
    _out.setDevice(nullptr);
    if (_file)
        _file->close();
}

} // namespace Qiv
