/*
 * Turns sizes, durations, dates, names and paths into the forms needed for display, requests and
 * the file system, and times work with a stop watch of named laps. Conflict names are built,
 * recognised and taken apart by the same literal markers, so makeConflictFileName(),
 * isConflictFile() and conflictFileBaseNameFromPattern() have to change together. The slash
 * helpers add or strip a single slash and are combined to cut a sync root off a remote path. The
 * system description and the case rule for file names are determined once per process and then
 * kept.
 */
#include "utility.h"

#include "version.h"

#include <QCollator>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTextStream>
#include <QThread>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <sys/statvfs.h>

namespace Qiv {

Q_LOGGING_CATEGORY(lcUtility, "corvyn.sync.utility", QtInfoMsg)

namespace {

// The platform word of the user agents.
constexpr auto platformWord = "Linux";

struct DurationUnit
{
    const char *text;
    quint64 msecs;
};

// Longest first, because durationUnitIndex() takes the first unit that fits and
// durationToDescriptiveString2() takes the following entry as the smaller part. A month counts as
// 30 days and a year as 365. The macro only marks the texts for translation; durationText() looks
// them up under the same context.
constexpr std::array<DurationUnit, 6> durationUnits = {{
    {QT_TRANSLATE_N_NOOP("Utility", "%n year(s)"), 365ULL * 24 * 3600 * 1000},
    {QT_TRANSLATE_N_NOOP("Utility", "%n month(s)"), 30ULL * 24 * 3600 * 1000},
    {QT_TRANSLATE_N_NOOP("Utility", "%n day(s)"), 24ULL * 3600 * 1000},
    {QT_TRANSLATE_N_NOOP("Utility", "%n hour(s)"), 3600ULL * 1000},
    {QT_TRANSLATE_N_NOOP("Utility", "%n minute(s)"), 60ULL * 1000},
    {QT_TRANSLATE_N_NOOP("Utility", "%n second(s)"), 1000ULL},
}};

// Index of the first unit whose length msecs reaches; seconds below a minute.
std::size_t durationUnitIndex(quint64 msecs)
{
    std::size_t i = 0;
    // The loop ends at the last index without testing it, so 0 ms still yields seconds; 90000 ms
    // is too short for an hour and stops at minutes.
    while (i < durationUnits.size() - 1 && msecs < durationUnits[i].msecs)
        ++i;
    return i;
}

QString durationText(std::size_t unit, quint64 count)
{
    // The count fits an int: even the largest quint64 of milliseconds is less than 585 million
    // years.
    return QCoreApplication::translate("Utility", durationUnits[unit].text, nullptr, int(count));
}

QStringView lastPathComponent(const QString &path)
{
    // Without a slash lastIndexOf() gives -1, so the view starts at 0 and covers the whole path.
    // It points into path, which has to outlive it.
    return QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString conflictTimestamp(const QDateTime &dt)
{
    return dt.toString(QStringLiteral("yyyy-MM-dd hhmmss"));
}

// Inserts marker before the extension of the last path component, or appends it.
QString insertBeforeExtension(const QString &fn, const QString &marker)
{
    const auto dot = fn.lastIndexOf(QLatin1Char('.'));
    const auto slash = fn.lastIndexOf(QLatin1Char('/'));
    // A dot that opens the name starts no extension: .profile gets the marker at its end, while in
    // d/a.tar.gz it goes before .gz. A dot in a folder name lies before the slash and is passed
    // over.
    if (dot > slash + 1)
        return fn.left(dot) + marker + fn.mid(dot);
    return fn + marker;
}

bool readCasePreservingFromEnvironment()
{
    const auto value = qgetenv("BRIVEL_TEST_CASE_PRESERVING");
    if (value.isEmpty()) {
        // Linux file systems compare names byte by byte.
        return false;
    }
    bool ok = false;
    const auto number = value.toLongLong(&ok);
    // Text that is not an integer counts like an unset variable: 1 gives true, 0 and yes give
    // false.
    return ok && number != 0;
}

} // namespace

QString Utility::normalizedName(const QString &name)
{
    // Form C joins a letter and its combining accent into one character where Unicode has one, so
    // that both spellings of a name compare equal.
    return name.normalized(QString::NormalizationForm_C);
}

QByteArray Utility::userAgentString()
{
    // Every request carries it. What it says of the system is read once per process: reading it
    // means reading files.
    static const QString system = QStringLiteral("%1-%2 ClientArchitecture: %3 OsArchitecture: %4")
                                      .arg(QSysInfo::productType(), QSysInfo::kernelVersion(),
                                          QSysInfo::buildCpuArchitecture(), QSysInfo::currentCpuArchitecture());
    // All values go in with one call, so a percent sign and digit inside one of them is not taken
    // for a further placeholder.
    return QStringLiteral("Mozilla/5.0 (%1) merrixdesk/%2 (%3, %4)")
        .arg(QLatin1String(platformWord), QStringLiteral(MERRIXDESK_VERSION_FULL), QCoreApplication::applicationName(),
            system)
        .toLatin1();
}

QByteArray Utility::friendlyUserAgentString()
{
    return QStringLiteral("%1 (%2 Desktop Client - %3)")
        .arg(QSysInfo::machineHostName(), QCoreApplication::applicationName(), QLatin1String(platformWord))
        .toUtf8();
}

QString Utility::platformName()
{
    return QSysInfo::prettyProductName();
}

QString Utility::octetsToString(qint64 octets)
{
    constexpr qint64 kb = 1024;
    constexpr qint64 mb = kb * 1024;
    constexpr qint64 gb = mb * 1024;
    constexpr qint64 tb = gb * 1024;

    QString format;
    double value = double(octets);
    bool wholeNumbersOnly = false;
    if (octets >= tb) {
        format = QCoreApplication::translate("Utility", "%L1 TB");
        value /= double(tb);
    } else if (octets >= gb) {
        format = QCoreApplication::translate("Utility", "%L1 GB");
        value /= double(gb);
    } else if (octets >= mb) {
        format = QCoreApplication::translate("Utility", "%L1 MB");
        value /= double(mb);
    } else if (octets >= kb) {
        format = QCoreApplication::translate("Utility", "%L1 KB");
        value /= double(kb);
        wholeNumbersOnly = true;
    } else {
        format = QCoreApplication::translate("Utility", "%L1 B");
        wholeNumbersOnly = true;
    }

    // Larger units show two significant digits up to 9.95 and whole numbers above; KB and B are
    // whole throughout. So 1536 gives 2 KB, 1572864 gives 1.5 MB, and 2097152 gives 2 MB because
    // the g format drops the trailing zero.
    if (!wholeNumbersOnly && value <= 9.95)
        return format.arg(value, 0, 'g', 2);
    return format.arg(qRound64(value));
}

QString Utility::compactFormatDouble(double value, int prec, const QString &unit)
{
    const QLocale locale = QLocale::system();
    const QString decimalPoint = locale.decimalPoint();
    QString str = locale.toString(value, 'f', prec);
    // Zeros are cut only behind a decimal point, otherwise 100 would shrink to 1. With two
    // decimals 1.50 becomes 1.5, and 2.00 loses its point as well.
    if (str.contains(decimalPoint)) {
        while (str.endsWith(QLatin1Char('0')))
            str.chop(1);
        if (str.endsWith(decimalPoint))
            str.chop(decimalPoint.size());
    }
    if (!unit.isEmpty())
        str += QLatin1Char(' ') + unit;
    return str;
}

QString Utility::durationToDescriptiveString1(quint64 msecs)
{
    const auto unit = durationUnitIndex(msecs);
    const auto length = durationUnits[unit].msecs;
    // Adding half a unit rounds to the nearest count: 90000 ms is (90000 + 30000) / 60000 = 2
    // minutes.
    return durationText(unit, (msecs + length / 2) / length);
}

QString Utility::durationToDescriptiveString2(quint64 msecs)
{
    const auto unit = durationUnitIndex(msecs);
    const auto lastUnit = durationUnits.size() - 1;
    // Seconds have no smaller unit, and unit + 1 would leave the array below. The fraction is
    // dropped here, so 1999 ms is one second.
    if (unit == lastUnit)
        return durationText(unit, msecs / durationUnits[unit].msecs);

    const auto majorCount = msecs / durationUnits[unit].msecs;
    const auto remainder = msecs % durationUnits[unit].msecs;
    const auto minorLength = durationUnits[unit + 1].msecs;
    // The smaller part is rounded: 3725000 ms is 1 hour with 125000 ms left, and (125000 + 30000)
    // / 60000 adds 2 minutes. A part that rounds to zero is left out.
    const auto minorCount = (remainder + minorLength / 2) / minorLength;
    if (minorCount == 0)
        return durationText(unit, majorCount);
    return QCoreApplication::translate("Utility", "%1 %2")
        .arg(durationText(unit, majorCount), durationText(unit + 1, minorCount));
}

QString Utility::timeAgoInWords(const QDateTime &dt, const QDateTime &from)
{
    const QDateTime now = from.isValid() ? from : QDateTime::currentDateTimeUtc();

    const auto days = dt.daysTo(now);
    if (days > 0)
        return QObject::tr("%nd", "delay in days after an activity", int(days));

    const auto secs = dt.secsTo(now);
    if (secs < 0)
        return QObject::tr("in the future");

    const auto hours = secs / 3600;
    if (hours > 0)
        return QObject::tr("%nh", "delay in hours after an activity", int(hours));

    // Half a minute rounds up, so 90 s shows 2 minutes. Below 30 s the count is 0, and the lines
    // after it tell "now" (under 5 s) from one minute.
    const auto minutes = (secs + 30) / 60;
    if (minutes != 0)
        return QObject::tr("%nmin", "delay in minutes after an activity", int(minutes));
    if (secs < 5)
        return QObject::tr("now");
    return QObject::tr("1min", "one minute after activity date and time");
}

QDateTime Utility::qDateTimeFromTime_t(qint64 t)
{
    qint64 msecs = 0;
    if (qMulOverflow(t, qint64(1000), &msecs))
        return {}; // no time that the milliseconds can hold
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
}

qint64 Utility::qDateTimeToTime_t(const QDateTime &t)
{
    return t.toMSecsSinceEpoch() / 1000;
}

QString Utility::formatFingerprint(const QByteArray &fmhash, bool colonSeparated)
{
    QByteArray hash;
    // An odd last character belongs to no pair and is dropped: a1b2c becomes a1:b2 with colons.
    const auto pairs = fmhash.size() / 2;
    for (qsizetype i = 0; i < pairs; ++i) {
        if (i > 0)
            hash.append(colonSeparated ? ':' : ' ');
        hash.append(fmhash.mid(i * 2, 2));
    }
    return QString::fromLatin1(hash.trimmed());
}

QString Utility::escape(const QString &in)
{
    return in.toHtmlEscaped();
}

qint64 Utility::freeDiskSpace(const QString &path)
{
    struct statvfs stat = {};
    // f_bavail leaves out the blocks reserved for privileged processes, and it counts in units of
    // f_frsize, not f_bsize.
    if (statvfs(QFile::encodeName(path).constData(), &stat) == 0)
        return qint64(stat.f_bavail) * qint64(stat.f_frsize);
    return -1;
}

int Utility::rand()
{
    // The bound is exclusive and the result is never negative, which the remainder in
    // writeRandomFile() relies on.
    return QRandomGenerator::global()->bounded(std::numeric_limits<int>::max());
}

bool Utility::writeRandomFile(const QString &fname, int size)
{
    const int length = size == -1 ? rand() % 102400 : size;
    QFile file(fname);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    QString text;
    text.reserve(length);
    for (int i = 0; i < length; ++i)
        text.append(QChar(char16_t(rand() & 0x7f)));
    // Declared after the file, the stream is destroyed first and flushes its buffer while the file
    // is still open.
    QTextStream out(&file);
    out << text;
    return true;
}

void Utility::sleep(int sec)
{
    QThread::sleep(sec);
}

void Utility::usleep(int usec)
{
    QThread::usleep(usec);
}

uint Utility::convertSizeToUint(size_t &convertVar)
{
    // A value that is too large is capped in the caller's variable too, so that it agrees with the
    // returned one.
    if (convertVar > std::numeric_limits<uint>::max())
        convertVar = std::numeric_limits<uint>::max();
    return uint(convertVar);
}

int Utility::convertSizeToInt(size_t &convertVar)
{
    if (convertVar > size_t(std::numeric_limits<int>::max()))
        convertVar = size_t(std::numeric_limits<int>::max());
    return int(convertVar);
}

void Utility::crash()
{
    std::abort();
}

QString Utility::versionOfInstalledBinary(const QString &)
{
    return {};
}

QString Utility::makeConflictFileName(const QString &fn, const QDateTime &dt, const QString &user)
{
    QString marker = QStringLiteral(" (conflicted copy ");
    if (!user.isEmpty()) {
        QString userName = sanitizeForFileName(user);
        // Parentheses are replaced because conflictFileBaseNameFromPattern() takes the first
        // closing one as the end of the marker: Ann (work) is written as Ann _work_.
        userName.replace(QLatin1Char('('), QLatin1Char('_'));
        userName.replace(QLatin1Char(')'), QLatin1Char('_'));
        marker += userName + QLatin1Char(' ');
    }
    marker += conflictTimestamp(dt) + QLatin1Char(')');
    return insertBeforeExtension(fn, marker);
}

QString Utility::makeCaseClashConflictFileName(const QString &filename, const QDateTime &datetime)
{
    return insertBeforeExtension(
        filename, QStringLiteral(" (case clash from ") + conflictTimestamp(datetime) + QLatin1Char(')'));
}

bool Utility::isConflictFile(const QString &name)
{
    // Only the last component counts: a plain file in a folder whose name holds a marker is not a
    // conflict file.
    const auto fileName = lastPathComponent(name);
    return fileName.contains(QLatin1String("_conflict-")) || fileName.contains(QLatin1String("(conflicted copy"))
        || isCaseClashConflictFile(name);
}

bool Utility::isCaseClashConflictFile(const QString &name)
{
    return lastPathComponent(name).contains(QLatin1String("(case clash from"));
}

// Cuts the marker and the space before it out of the name: "a (conflicted copy Ann).txt" and
// "a_conflict-1.txt" both give "a.txt". A name with neither marker, such as a case clash name,
// gives an empty array.
QByteArray Utility::conflictFileBaseNameFromPattern(const QByteArray &conflictName)
{
    auto copyMarker = conflictName.lastIndexOf("(conflicted copy");
    // The copy marker ends at its first ")": the user name inside has none.
    const auto copyMarkerEnd = copyMarker >= 0 ? conflictName.indexOf(')', copyMarker) : -1;
    auto conflictMarker = conflictName.lastIndexOf("_conflict-");
    // "_conflict-" inside the copy marker is part of the user name written there, not a marker.
    if (copyMarker >= 0 && conflictMarker > copyMarker && (copyMarkerEnd == -1 || conflictMarker < copyMarkerEnd))
        conflictMarker = conflictName.lastIndexOf("_conflict-", copyMarker);
    // The test for more than 0 keeps at() in range when the name begins with the marker.
    if (copyMarker > 0 && conflictName.at(copyMarker - 1) == ' ')
        --copyMarker;

    const auto at = std::max(conflictMarker, copyMarker);
    if (at == -1)
        return {};

    const auto lastDot = conflictName.lastIndexOf('.');
    const auto dotAfter = lastDot > at ? lastDot : conflictName.size();

    // The last dot may lie inside the user name, so a closed copy marker sets its own end: in "a
    // (conflicted copy j.doe)" the tail starts behind the bracket and is empty. Otherwise the tail
    // starts at the last dot after the marker, or is empty without one.
    auto tailStart = dotAfter;
    if (copyMarker > conflictMarker && copyMarkerEnd != -1)
        tailStart = copyMarkerEnd + 1;
    return conflictName.left(at) + conflictName.mid(tailStart);
}

QString Utility::sanitizeForFileName(const QString &name)
{
    static const QString forbidden = QStringLiteral("/?<>\\:*|\"");
    QString result;
    result.reserve(name.size());
    for (qsizetype i = 0; i < name.size();) {
        // Walk by code point so that format characters outside the basic plane are recognised too;
        // kept characters are copied as they were (an unpaired surrogate stays as it is).
        const bool pair = i + 1 < name.size() && name.at(i).isHighSurrogate() && name.at(i + 1).isLowSurrogate();
        const char32_t cp = pair ? QChar::surrogateToUcs4(name.at(i), name.at(i + 1)) : name.at(i).unicode();
        const qsizetype length = pair ? 2 : 1;
        const auto category = QChar::category(cp);
        // The range check has to come before the cast to char, which would fold a character such
        // as U+012F onto the slash.
        const bool dropped = category == QChar::Other_Control || category == QChar::Other_Format
            || (cp < 0x80 && forbidden.contains(QLatin1Char(char(cp))));
        if (!dropped)
            result.append(QStringView(name).mid(i, length));
        i += length;
    }
    return result;
}

QString Utility::leadingSlashPath(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
}

QString Utility::trailingSlashPath(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

QString Utility::noLeadingSlashPath(const QString &path)
{
    // A lone slash stays, so the root does not turn into an empty path.
    return path.size() > 1 && path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
}

QString Utility::noTrailingSlashPath(const QString &path)
{
    return path.size() > 1 && path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
}

QString Utility::fullRemotePathToRemoteSyncRootRelative(const QString &fullRemotePath, const QString &remoteSyncRoot)
{
    // The closing slash makes the prefix end at a folder border: root /A turns /A/b into b but
    // leaves /Ab/c unchanged. An empty root and "/" both end up as the single slash tested below.
    const auto root = trailingSlashPath(noLeadingSlashPath(remoteSyncRoot));
    const auto full = noLeadingSlashPath(fullRemotePath);
    if (root == QLatin1String("/"))
        return noLeadingSlashPath(noTrailingSlashPath(fullRemotePath));
    if (!full.startsWith(root))
        return fullRemotePath;
    return noLeadingSlashPath(noTrailingSlashPath(full.mid(root.size())));
}

QByteArray Utility::formUrlEncoded(const QUrlQuery &form)
{
    // QUrlQuery leaves a plus sign as it is, but form decoding reads it as a space, so a+b has to
    // go out as a%2Bb.
    return form.query(QUrl::FullyEncoded).toUtf8().replace('+', "%2B");
}

QUrl Utility::concatUrlPath(
    const QUrl &url, const QString &concatPath, const QUrlQuery &queryItems, QUrl::ParsingMode pathMode)
{
    // The path is read in the form in which setPath() takes it back. Mixing the two would encode
    // existing escapes twice or take a literal percent sign for an escape.
    QString path = pathMode == QUrl::DecodedMode ? url.path() : url.path(QUrl::FullyEncoded);
    if (!concatPath.isEmpty()) {
        // One slash is kept at the joint: /dav/ with /x and /dav with x both give /dav/x.
        const bool slashBefore = path.endsWith(QLatin1Char('/'));
        const bool slashAfter = concatPath.startsWith(QLatin1Char('/'));
        if (slashBefore && slashAfter)
            path.chop(1);
        else if (!slashBefore && !slashAfter)
            path += QLatin1Char('/');
        path += concatPath;
    }

    QUrl result = url;
    result.setPath(path, pathMode);
    result.setQuery(queryItems);
    return result;
}

QString Utility::fileNameForGuiUse(const QString &fName)
{
    // File managers here show a stored colon as it is.
    return fName;
}

bool Utility::isPathWindowsDrivePartitionRoot(const QString &)
{
    return false;
}

bool Utility::fsCasePreserving()
{
    // The environment is read at the first call; a variable set later has no effect.
    static const bool casePreserving = readCasePreservingFromEnvironment();
    return casePreserving;
}

bool Utility::fileNamesEqual(const QString &fn1, const QString &fn2)
{
    // Canonical paths are compared as the file system stores them: two names that differ only in
    // their Unicode form are two different files here, so they are not normalised.
    const auto canonical1 = QFileInfo(fn1).canonicalFilePath();
    // A path that does not exist has no canonical form, so two missing files are not equal. If
    // only the second is missing, its empty path differs from the first one below.
    if (canonical1.isEmpty())
        return false;
    const auto canonical2 = QFileInfo(fn2).canonicalFilePath();
    return canonical1.compare(canonical2, fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

void Utility::sortFilenames(QStringList &fileNames)
{
    QCollator collator;
    // Digits compare by their value, so file2 comes before file10.
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(fileNames.begin(), fileNames.end(), collator);
}

QByteArray Utility::normalizeEtag(QByteArray etag)
{
    // The suffix can stand inside the quotes or behind them, so it goes before the quotes do:
    // "abc-gzip" loses six characters at its end, the closing quote among them, and "abc"-gzip
    // loses five and then its quotes. Both give abc.
    if (!etag.isEmpty() && etag.startsWith('"') && etag.endsWith("-gzip\"")) {
        etag.chop(6);
        etag.remove(0, 1);
    }
    if (etag.endsWith("-gzip"))
        etag.chop(5);
    if (!etag.isEmpty() && etag.startsWith('"') && etag.endsWith('"')) {
        etag.chop(1);
        etag.remove(0, 1);
    }
    return etag;
}

void Utility::StopWatch::start()
{
    _startTime = QDateTime::currentDateTimeUtc();
    _timer.start();
}

void Utility::StopWatch::startIfIdle()
{
    if (!_timer.isValid())
        start();
}

quint64 Utility::StopWatch::stop()
{
    // Kept as a lap, the total stays readable through durationOfLap() until reset(). A watch that
    // was idle is started by addLapTime() first.
    const auto elapsed = addLapTime(QStringLiteral("_STOPWATCH_END"));
    _timer.invalidate();
    return elapsed;
}

quint64 Utility::StopWatch::addLapTime(const QString &lapName)
{
    startIfIdle();
    const auto elapsed = quint64(_timer.elapsed());
    _lapTimes.insert(lapName, elapsed);
    return elapsed;
}

void Utility::StopWatch::reset()
{
    _timer.invalidate();
    _startTime = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    _lapTimes.clear();
}

QDateTime Utility::StopWatch::startTime() const
{
    return _startTime;
}

QDateTime Utility::StopWatch::timeOfLap(const QString &lapName) const
{
    const auto msecs = durationOfLap(lapName);
    // 0 stands for an unknown lap, and a lap taken within the first millisecond looks the same;
    // both give an invalid time.
    if (msecs == 0)
        return {};
    return _startTime.addMSecs(qint64(msecs));
}

quint64 Utility::StopWatch::durationOfLap(const QString &lapName) const
{
    return _lapTimes.value(lapName, 0);
}

} // namespace Qiv
